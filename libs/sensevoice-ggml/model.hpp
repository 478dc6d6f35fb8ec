// Loading a SenseVoice-Small GGUF file (hyper-parameters, vocabulary, encoder and CTC weights, and the
// Silero VAD v5 weights that ship in the same file) onto ggml's CPU back end.
//
// Every tensor the network reads is checked for presence, type and exact shape before use, so a
// malformed or truncated file is refused with an error text instead of tripping a ggml assertion.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <vector>

struct ggml_context;
struct ggml_tensor;
struct ggml_backend_buffer;

namespace dk::sensevoice_ggml {

struct HParams {
  int n_vocab = 0;     // rows of the CTC projection
  int n_state = 0;     // encoder width (encoder.output_size)
  int n_head = 0;
  int n_ffn = 0;       // encoder.linear_units
  int n_blocks = 0;    // encoders0 plus the main blocks
  int n_tp_blocks = 0;
};

struct EncoderBlock {
  int d_in = 0;
  bool packed = false;  // the six matrices and the FSMN taps are rearranged for the packed kernels (packed_gemm.hpp)
  ggml_tensor* norm1_w = nullptr;
  ggml_tensor* norm1_b = nullptr;
  ggml_tensor* q_w = nullptr;
  ggml_tensor* q_b = nullptr;
  ggml_tensor* k_w = nullptr;
  ggml_tensor* k_b = nullptr;
  ggml_tensor* v_w = nullptr;
  ggml_tensor* v_b = nullptr;
  ggml_tensor* out_w = nullptr;
  ggml_tensor* out_b = nullptr;
  ggml_tensor* fsmn = nullptr;  // F32, (11, width): kernel taps fastest unless packed
  ggml_tensor* w1_w = nullptr;
  ggml_tensor* w1_b = nullptr;
  ggml_tensor* w2_w = nullptr;
  ggml_tensor* w2_b = nullptr;
  ggml_tensor* norm2_w = nullptr;
  ggml_tensor* norm2_b = nullptr;
};

// Silero VAD v5 (16 kHz branch), kept as plain F32 arrays in PyTorch layout: the step is small
// enough that a ggml graph per 32 ms window would cost more than the arithmetic.
struct VadWeights {
  std::vector<float> stft_basis;           // [258][256]
  std::vector<float> conv_w[4], conv_b[4];  // [out][in][3], [out]
  std::vector<float> w_ih, w_hh;           // [512][128]
  std::vector<float> b_ih, b_hh;           // [512]
  std::vector<float> out_w;                // [128]
  float out_b = 0.0f;
};

struct Model {
  HParams hparams;
  std::vector<std::string> vocab;  // id -> piece, U+2581 already turned into a space

  ggml_context* ctx = nullptr;            // tensor metadata of the weights
  ggml_backend_buffer* buffer = nullptr;  // the weights' data
  ggml_tensor* embed = nullptr;           // F32 (560, 16)
  std::vector<EncoderBlock> blocks;       // encoders0, encoders.*, then tp_encoders.*
  ggml_tensor* after_norm_w = nullptr;
  ggml_tensor* after_norm_b = nullptr;
  ggml_tensor* tp_norm_w = nullptr;
  ggml_tensor* tp_norm_b = nullptr;
  ggml_tensor* ctc_w = nullptr;  // (width, n_vocab rounded up to whole panels): zero rows after the vocabulary
  ggml_tensor* ctc_b = nullptr;
  bool ctc_packed = false;

  bool has_vad = false;
  VadWeights vad;

  Model() = default;
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;
  ~Model();
};

// Why a file was refused: a plain text for the log line.
struct Error {
  std::string message;
  std::string to_string() const { return message; }
};

template <class T>
using Result = std::expected<T, Error>;

// Loads the file; an error when it is missing, malformed, truncated or not a SenseVoice-Small model.
Result<std::unique_ptr<Model>> load_model(const std::string& path);

}  // namespace dk::sensevoice_ggml
