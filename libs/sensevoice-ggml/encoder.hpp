// The SenseVoice-Small encoder and CTC head as a ggml graph on the CPU back end, with greedy
// (per-frame argmax) decoding.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "libs/sensevoice-ggml/model.hpp"

struct ggml_backend;
struct ggml_gallocr;

namespace dk::sensevoice_ggml {

struct EncoderOptions {
  int language_query = 0;  // row of the query table for the language (0 = auto)
  int textnorm_query = 15;  // 14 with inverse text normalisation, 15 without
  int n_threads = 1;
  bool flash_attn = false;
  // Asked by the compute back end after each graph node: true stops the run (which then fails).
  bool (*abort_callback)(void* data) = nullptr;
  void* abort_callback_data = nullptr;
};

class Encoder {
 public:
  // The model must outlive the encoder.
  explicit Encoder(const Model& model);
  ~Encoder();
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  bool ok() const { return backend_ != nullptr && allocator_ != nullptr; }
  ggml_backend* backend() const { return backend_; }

  // Encodes the LFR frames of `features` (560 values each; released once read) and writes the
  // best token of each of the frames + 4 output frames to `ids`; with `logits` given, also the raw
  // scores (frame-major). False when the graph cannot be allocated or computed.
  bool run(std::vector<float> features, const EncoderOptions& options, std::vector<int>& ids,
           std::vector<float>* logits = nullptr);

 private:
  const Model& model_;
  ggml_backend* backend_ = nullptr;
  ggml_gallocr* allocator_ = nullptr;
  int max_nodes_;
  std::size_t graph_meta_size_ = 0;
  std::unique_ptr<unsigned char[]> graph_meta_;
};

}  // namespace dk::sensevoice_ggml
