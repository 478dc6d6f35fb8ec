// Test and benchmark fixtures made on demand and shared by the processes of one build: SenseVoice-shaped
// models with random weights (ONNX for sherpa-onnx, GGUF for our engine, the same weights in both).
// Each is made once under a lock and reused afterwards.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace dk::sensevoice_ggml::testing {

struct ModelFiles {
  std::string gguf;
  std::string onnx;
  std::string tokens;
};

// The reduced model (3 + 2 blocks of the real width, 600 tokens, Silero VAD v5 weights inside);
// nullopt when it cannot be generated (the reason is printed). `ftype` is the GGUF's matrix type as
// the published files have it ("f32", "f16", "q8_0", "q4_0" or "q4_k"); the ONNX twin holds the same values.
std::optional<ModelFiles> reduced_model(const std::string& ftype = "f32");
// A tiny model of the same layout (width 64, 2 + 1 blocks), GGUF only: for damaging files cheaply.
std::optional<ModelFiles> tiny_model();
// The full-size model (50 + 20 blocks, 25,055 tokens; about 1.9 GB for both files in F32): benchmarks.
// Without `onnx`, the GGUF file alone.
std::optional<ModelFiles> full_model(const std::string& ftype = "f32", bool onnx = true);

// 16 kHz mono speech of the texts with `gap_s` of silence around each, as samples in [-1, 1];
// nullopt without espeak-ng or sox.
std::optional<std::vector<float>> speech(const std::vector<std::string>& texts, double gap_s = 0.3);

// Samples in [-1, 1] scaled to the 16-bit range the engine decodes.
std::vector<double> to_pcm16_range(const std::vector<float>& samples);

// A fresh directory for one test's own files, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::vector<char> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<char>& bytes);

}  // namespace dk::sensevoice_ggml::testing
