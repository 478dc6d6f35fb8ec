#include "libs/sensevoice-ggml/tests/fixtures.hpp"

#include "libs/sherpa/testing/speech_fixture.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

namespace fs = std::filesystem;

namespace dk::sensevoice_ggml::testing {
namespace {

const fs::path& cache_root() {
  static const fs::path root = fs::path(DK_BINARY_DIR) / "test-fixtures" / "sensevoice-ggml";
  return root;
}

// Runs `make` unless `dir` already holds a finished result for `key`; one process at a time.
bool made_once(const fs::path& dir, const std::string& key, const std::function<bool()>& make) {
  fs::create_directories(dir);
  const int lock = ::open((dir / ".lock").c_str(), O_RDWR | O_CREAT, 0644);
  if (lock < 0) return false;
  ::flock(lock, LOCK_EX);
  const fs::path stamp = dir / ".done";
  bool ok = false;
  {
    std::ifstream in(stamp);
    std::string have((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ok = have == key;
  }
  if (!ok) {
    fs::remove(stamp);
    ok = make();
    if (ok) std::ofstream(stamp) << key;
  }
  ::flock(lock, LOCK_UN);
  ::close(lock);
  return ok;
}

std::string file_key(const fs::path& p) {
  std::error_code ec;
  const auto t = fs::last_write_time(p, ec);
  return p.string() + "@" + std::to_string(ec ? 0 : t.time_since_epoch().count());
}

std::optional<ModelFiles> generated_model(const std::string& name, const std::vector<std::string>& args) {
  const fs::path dir = cache_root() / name;
  const fs::path tools = fs::path(DK_SOURCE_DIR) / "tools" / "sensevoice_models";
  std::vector<std::string> argv = {"/usr/bin/python3", (tools / "make_models.py").string(), "--out", dir.string(),
                                   "--silero", DK_SILERO_VAD_FILE};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string key;
  for (const std::string& a : argv) key += a + " ";
  key += file_key(tools / "make_models.py") + " " + file_key(tools / "gguf_file.py") + " " + file_key(DK_SILERO_VAD_FILE);
  if (!made_once(dir, key, [&] { return dk::sherpa::testing::run_program(argv); })) {
    std::fprintf(stderr, "could not generate the %s test model\n", name.c_str());
    return std::nullopt;
  }
  return ModelFiles{(dir / "model.gguf").string(), (dir / "model.onnx").string(), (dir / "tokens.txt").string()};
}

}  // namespace

std::optional<ModelFiles> reduced_model(const std::string& ftype) {
  std::vector<std::string> args = {"--blocks", "3", "--tp-blocks", "2", "--vocab", "600"};
  if (ftype == "f32") return generated_model("reduced-model", args);
  args.insert(args.end(), {"--ftype", ftype});
  return generated_model("reduced-model-" + ftype, args);
}

std::optional<ModelFiles> tiny_model() {
  return generated_model("tiny-model", {"--width", "64", "--ffn", "128", "--blocks", "2", "--tp-blocks", "1",
                                        "--vocab", "600", "--no-onnx"});
}

std::optional<ModelFiles> full_model(const std::string& ftype, bool onnx) {
  std::vector<std::string> args;
  if (ftype != "f32") args = {"--ftype", ftype};
  if (!onnx) args.emplace_back("--no-onnx");
  return generated_model((ftype == "f32" ? "full-model" : "full-model-" + ftype) + (onnx ? "" : "-gguf"), args);
}

std::optional<std::vector<float>> speech(const std::vector<std::string>& texts, double gap_s) {
  TempDir dir;
  auto made = dk::sherpa::testing::make_speech(dir.path(), texts, gap_s);
  if (!made) return std::nullopt;
  return std::move(made->samples);
}

std::vector<double> to_pcm16_range(const std::vector<float>& samples) {
  std::vector<double> out(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) out[i] = static_cast<double>(samples[i]) * 32768.0;
  return out;
}

TempDir::TempDir() {
  const fs::path base = cache_root() / "tmp";
  fs::create_directories(base);
  path_ = (base / "XXXXXX").string();
  if (!::mkdtemp(path_.data())) path_.clear();
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) fs::remove_all(path_, ec);
}

std::vector<char> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::vector<char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace dk::sensevoice_ggml::testing
