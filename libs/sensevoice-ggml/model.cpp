#include "libs/sensevoice-ggml/model.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "ggml-alloc.h"
#include "ggml-backend.h"
#include "ggml-cpu.h"
#include "ggml.h"
#include "gguf.h"
#include "libs/sensevoice-ggml/frontend.hpp"
#include "libs/sensevoice-ggml/packed_gemm.hpp"

namespace dk::sensevoice_ggml {
namespace {

constexpr int kFsmnKernel = 11;
constexpr int kQueryRows = 16;
constexpr int kVadState = 128;

// A refusal of the file: caught at the load boundary and turned into the error text.
struct BadModel : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct GgufCloser {
  void operator()(gguf_context* g) const { gguf_free(g); }
};
struct GgmlCloser {
  void operator()(ggml_context* c) const { ggml_free(c); }
};

int read_int(const gguf_context* g, const char* key, int lo, int hi) {
  const int64_t id = gguf_find_key(g, key);
  if (id < 0) throw BadModel(std::string("missing key ") + key);
  int64_t v = 0;
  switch (gguf_get_kv_type(g, id)) {
    case GGUF_TYPE_INT32: v = gguf_get_val_i32(g, id); break;
    case GGUF_TYPE_UINT32: v = gguf_get_val_u32(g, id); break;
    case GGUF_TYPE_INT64: v = gguf_get_val_i64(g, id); break;
    case GGUF_TYPE_UINT64: {
      const uint64_t u = gguf_get_val_u64(g, id);
      v = u > static_cast<uint64_t>(hi) ? static_cast<int64_t>(hi) + 1 : static_cast<int64_t>(u);
      break;
    }
    default: throw BadModel(std::string("key ") + key + " is not an integer");
  }
  if (v < lo || v > hi) throw BadModel(std::string("key ") + key + " out of range");
  return static_cast<int>(v);
}

bool is_matrix_type(ggml_type t) {
  switch (t) {
    case GGML_TYPE_F32: case GGML_TYPE_F16: case GGML_TYPE_Q4_0: case GGML_TYPE_Q4_1:
    case GGML_TYPE_Q5_0: case GGML_TYPE_Q5_1: case GGML_TYPE_Q8_0: case GGML_TYPE_Q2_K:
    case GGML_TYPE_Q3_K: case GGML_TYPE_Q4_K: case GGML_TYPE_Q5_K: case GGML_TYPE_Q6_K:
      return true;
    default:
      return false;
  }
}

// Builds the weight tensors from the file's tensor table: the requested ones are declared here
// with their expected shape, then all are allocated at once and filled from the file.
class Loader {
 public:
  Loader(const std::string& path, gguf_context* g, ggml_context* meta) : path_(path), g_(g), meta_(meta) {}

  // A matrix used by ggml_mul_mat keeps the file's type; its shape must match exactly. With
  // `rows` above ne1, zero rows are appended up to that.
  void matrix(ggml_tensor** out, const std::string& name, int64_t ne0, int64_t ne1, int64_t rows = 0) {
    const ggml_tensor* src = find(name, {ne0, ne1});
    if (!is_matrix_type(src->type)) throw BadModel("tensor " + name + " has an unsupported type");
    declare(out, name, src, src->type, {ne0, std::max(ne1, rows)});
  }

  // Everything else is read as F32 (from F32 or F16) with the given logical shape, which may be
  // longer than the file's (then zero-filled).
  void f32(ggml_tensor** out, const std::string& name, std::initializer_list<int64_t> file_ne,
           std::initializer_list<int64_t> ne) {
    const ggml_tensor* src = find(name, file_ne);
    if (src->type != GGML_TYPE_F32 && src->type != GGML_TYPE_F16) {
      throw BadModel("tensor " + name + " must be F32 or F16");
    }
    declare(out, name, src, GGML_TYPE_F32, ne);
  }

  // A tensor read as F32 (from F32 or F16) straight into `out`, for weights used outside ggml.
  void vector(std::vector<float>* out, const std::string& name, std::initializer_list<int64_t> file_ne) {
    const ggml_tensor* src = find(name, file_ne);
    if (src->type != GGML_TYPE_F32 && src->type != GGML_TYPE_F16) {
      throw BadModel("tensor " + name + " must be F32 or F16");
    }
    out->resize(static_cast<std::size_t>(ggml_nelements(src)));
    pending_.push_back({name, src->type, GGML_TYPE_F32, {}, nullptr, nullptr, out});
  }

  bool has(const std::string& name) const { return ggml_get_tensor(meta_, name.c_str()) != nullptr; }

  // Allocates every declared tensor in one CPU buffer and reads the data.
  void load(Model& m) {
    const size_t n = pending_.size();
    ggml_init_params params{n * ggml_tensor_overhead() + 1024, nullptr, true};
    m.ctx = ggml_init(params);
    if (!m.ctx) throw BadModel("out of memory");
    for (auto& p : pending_) {
      if (p.vec) continue;
      p.dst = ggml_new_tensor(m.ctx, p.type, static_cast<int>(p.ne.size()), p.ne.data());
      ggml_set_name(p.dst, p.name.c_str());
      *p.out = p.dst;
    }
    m.buffer = ggml_backend_alloc_ctx_tensors_from_buft(m.ctx, ggml_backend_cpu_buffer_type());
    if (!m.buffer) throw BadModel("cannot allocate the weights");
    ggml_backend_buffer_set_usage(m.buffer, GGML_BACKEND_BUFFER_USAGE_WEIGHTS);

    std::ifstream in(path_, std::ios::binary);
    in.seekg(0, std::ios::end);
    const uint64_t file_size = static_cast<uint64_t>(in.tellg());
    const uint64_t data_offset = gguf_get_data_offset(g_);
    std::vector<char> raw;
    for (auto& p : pending_) {
      const int64_t id = gguf_find_tensor(g_, p.name.c_str());
      const uint64_t offset = data_offset + gguf_get_tensor_offset(g_, id);
      const uint64_t size = gguf_get_tensor_size(g_, id);
      if (offset > file_size || size > file_size - offset) throw BadModel("file is truncated");
      in.seekg(static_cast<std::streamoff>(offset));
      // The weights live in host memory: read (or convert) straight into place, zeros after.
      char* dst = p.vec ? reinterpret_cast<char*>(p.vec->data()) : static_cast<char*>(p.dst->data);
      const std::size_t capacity = p.vec ? p.vec->size() * sizeof(float) : ggml_nbytes(p.dst);
      const std::size_t filled = p.src_type == p.type ? size : size / sizeof(ggml_fp16_t) * sizeof(float);
      if (filled > capacity) throw BadModel("tensor " + p.name + " has the wrong size");
      if (p.src_type == p.type) {
        if (!in.read(dst, static_cast<std::streamsize>(size))) throw BadModel("file is truncated");
      } else {
        raw.resize(size);
        if (!in.read(raw.data(), static_cast<std::streamsize>(size))) throw BadModel("file is truncated");
        ggml_fp16_to_fp32_row(reinterpret_cast<const ggml_fp16_t*>(raw.data()), reinterpret_cast<float*>(dst),
                              static_cast<int64_t>(size / sizeof(ggml_fp16_t)));
      }
      std::memset(dst + filled, 0, capacity - filled);
    }
  }

 private:
  struct Pending {
    std::string name;
    ggml_type src_type;
    ggml_type type;
    std::vector<int64_t> ne;
    ggml_tensor** out = nullptr;
    ggml_tensor* dst = nullptr;
    std::vector<float>* vec = nullptr;  // set instead of `out` for a tensor read into a vector
  };

  const ggml_tensor* find(const std::string& name, std::initializer_list<int64_t> ne) const {
    const ggml_tensor* t = ggml_get_tensor(meta_, name.c_str());
    if (!t) throw BadModel("missing tensor " + name);
    int dims = 0;
    for (int64_t e : ne) {
      if (t->ne[dims++] != e) throw BadModel("tensor " + name + " has the wrong shape");
    }
    for (; dims < GGML_MAX_DIMS; ++dims) {
      if (t->ne[dims] != 1) throw BadModel("tensor " + name + " has the wrong shape");
    }
    return t;
  }

  // The tensor is created, and `*out` set, in `load`.
  void declare(ggml_tensor** out, const std::string& name, const ggml_tensor* src, ggml_type type,
               std::initializer_list<int64_t> ne) {
    pending_.push_back({name, src->type, type, std::vector<int64_t>(ne), out, nullptr, nullptr});
  }

  std::string path_;
  gguf_context* g_;
  ggml_context* meta_;
  std::vector<Pending> pending_;
};

// Walks the key/value and tensor sections of a GGUF file before ggml reads it: ggml aborts the whole process on
// some malformed headers (an empty key) instead of refusing the file. Only what ggml would abort on
// is refused here; everything else is left to ggml's own checks, which fail cleanly.
std::optional<std::string> gguf_header_problem(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  const uint64_t size = static_cast<uint64_t>(in.tellg());
  in.seekg(0);
  uint64_t at = 0;
  auto read = [&](void* out, uint64_t n) {
    if (n > size - at || !in.read(static_cast<char*>(out), static_cast<std::streamsize>(n))) return false;
    at += n;
    return true;
  };
  auto skip = [&](uint64_t n) {
    if (n > size - at) return false;
    at += n;
    in.seekg(static_cast<std::streamoff>(at));
    return static_cast<bool>(in);
  };
  auto u32 = [&](uint32_t& v) { return read(&v, 4); };
  auto u64 = [&](uint64_t& v) { return read(&v, 8); };
  constexpr uint64_t kFixedSize[] = {1, 1, 2, 2, 4, 4, 4, 1, 0, 0, 8, 8, 8};  // by GGUF value type
  constexpr uint32_t kUint32 = 4, kString = 8, kArray = 9, kTypes = 13;
  constexpr std::string_view kAlignment = "general.alignment";
  char magic[4];
  uint32_t version = 0;
  uint64_t n_tensors = 0, n_kv = 0;
  if (!read(magic, 4) || std::memcmp(magic, "GGUF", 4) != 0 || !u32(version) || !u64(n_tensors) || !u64(n_kv))
    return std::nullopt;
  for (uint64_t i = 0; i < n_kv; ++i) {
    uint64_t key_size = 0;
    if (!u64(key_size)) return std::nullopt;
    if (key_size == 0) return "a metadata key is empty";
    // ggml also aborts when the alignment key holds anything but a 32-bit unsigned integer.
    std::string key;
    if (key_size == kAlignment.size()) {
      key.resize(key_size);
      if (!read(key.data(), key_size)) return std::nullopt;
    } else if (!skip(key_size)) {
      return std::nullopt;
    }
    uint32_t type = 0;
    if (!u32(type) || type >= kTypes) return std::nullopt;
    if (key == kAlignment && type != kUint32) return "general.alignment is not a 32-bit unsigned integer";
    uint64_t count = 1;
    if (type == kArray) {
      if (!u32(type) || type >= kTypes || type == kArray || !u64(count)) return std::nullopt;
    }
    if (type == kString) {
      for (uint64_t k = 0; k < count; ++k) {
        uint64_t n = 0;
        if (!u64(n) || !skip(n)) return std::nullopt;
      }
    } else if (count > (size - at) / kFixedSize[type] || !skip(count * kFixedSize[type])) {
      return std::nullopt;
    }
  }
  // ggml divides by the second to fourth dimension of each tensor when it checks the element count,
  // so a zero there would end the process on a division by zero.
  constexpr uint32_t kMaxDims = 4;
  for (uint64_t i = 0; i < n_tensors; ++i) {
    uint64_t name_size = 0;
    uint32_t n_dims = 0;
    if (!u64(name_size) || !skip(name_size) || !u32(n_dims) || n_dims > kMaxDims) return std::nullopt;
    for (uint32_t d = 0; d < n_dims; ++d) {
      int64_t ne = 0;
      if (!read(&ne, 8)) return std::nullopt;
      if (d > 0 && ne == 0) return "a tensor has a dimension of zero";
    }
    if (!skip(4 + 8)) return std::nullopt;  // type and offset
  }
  return std::nullopt;
}

}  // namespace

Model::~Model() {
  if (buffer) ggml_backend_buffer_free(buffer);
  if (ctx) ggml_free(ctx);
}

Result<std::unique_ptr<Model>> load_model(const std::string& path) {
  auto model = std::make_unique<Model>();
  try {
    if (auto problem = gguf_header_problem(path)) throw BadModel(*problem);
    ggml_context* meta_raw = nullptr;
    gguf_init_params params{true, &meta_raw};
    std::unique_ptr<gguf_context, GgufCloser> g(gguf_init_from_file(path.c_str(), params));
    std::unique_ptr<ggml_context, GgmlCloser> meta(meta_raw);
    if (!g || !meta) throw BadModel("not a readable GGUF file");
    {
      // Refuse a truncated download before allocating anything.
      std::ifstream in(path, std::ios::binary | std::ios::ate);
      const uint64_t file_size = in ? static_cast<uint64_t>(in.tellg()) : 0;
      uint64_t end = gguf_get_data_offset(g.get());
      for (int64_t i = 0; i < gguf_get_n_tensors(g.get()); ++i) {
        end = std::max<uint64_t>(end, gguf_get_data_offset(g.get()) + gguf_get_tensor_offset(g.get(), i) +
                                          gguf_get_tensor_size(g.get(), i));
      }
      if (end > file_size) throw BadModel("file is truncated");
    }

    const int64_t arch = gguf_find_key(g.get(), "general.architecture");
    if (arch < 0 || gguf_get_kv_type(g.get(), arch) != GGUF_TYPE_STRING ||
        std::strcmp(gguf_get_val_str(g.get(), arch), "SenseVoiceSmall") != 0) {
      throw BadModel("not a SenseVoiceSmall model");
    }
    HParams& hp = model->hparams;
    hp.n_state = read_int(g.get(), "encoder.output_size", 1, 8192);
    hp.n_head = read_int(g.get(), "encoder.attention_heads", 1, 256);
    hp.n_ffn = read_int(g.get(), "encoder.linear_units", 1, 65536);
    hp.n_blocks = read_int(g.get(), "encoder.num_blocks", 1, 1024);
    hp.n_tp_blocks = read_int(g.get(), "encoder.tp_blocks", 0, 1024);
    hp.n_vocab = read_int(g.get(), "tokenizer.vocab_size", 1, 1 << 20);
    if (hp.n_state % hp.n_head != 0) throw BadModel("width not divisible by the head count");

    const int64_t tok = gguf_find_key(g.get(), "tokenizer.ggml.tokens");
    if (tok < 0 || gguf_get_kv_type(g.get(), tok) != GGUF_TYPE_ARRAY ||
        gguf_get_arr_type(g.get(), tok) != GGUF_TYPE_STRING) {
      throw BadModel("missing vocabulary");
    }
    const size_t n_tokens = gguf_get_arr_n(g.get(), tok);
    model->vocab.reserve(n_tokens);
    for (size_t i = 0; i < n_tokens; ++i) {
      std::string piece = gguf_get_arr_str(g.get(), tok, i);
      // Older converters kept SentencePiece's word-boundary mark.
      for (size_t at; (at = piece.find("\xE2\x96\x81")) != std::string::npos;) piece.replace(at, 3, " ");
      model->vocab.push_back(std::move(piece));
    }

    Loader l(path, g.get(), meta.get());
    const int64_t d = hp.n_state, ff = hp.n_ffn;
    l.f32(&model->embed, "embed.weight", {kFeatureWidth, kQueryRows}, {kFeatureWidth, kQueryRows});
    std::vector<std::string> prefixes{"encoder.encoders0.0"};
    for (int i = 0; i + 1 < hp.n_blocks; ++i) prefixes.push_back("encoder.encoders." + std::to_string(i));
    for (int i = 0; i < hp.n_tp_blocks; ++i) prefixes.push_back("encoder.tp_encoders." + std::to_string(i));
    model->blocks.resize(prefixes.size());
    for (size_t i = 0; i < prefixes.size(); ++i) {
      EncoderBlock& b = model->blocks[i];
      const std::string& p = prefixes[i];
      b.d_in = i == 0 ? kFeatureWidth : static_cast<int>(d);
      const int64_t din = b.d_in;
      l.f32(&b.norm1_w, p + ".norm1.weight", {din}, {din});
      l.f32(&b.norm1_b, p + ".norm1.bias", {din}, {din});
      l.matrix(&b.q_w, p + ".self_attn.linear_q.weight", din, d);
      l.f32(&b.q_b, p + ".self_attn.linear_q.bias", {d}, {d});
      l.matrix(&b.k_w, p + ".self_attn.linear_k.weight", din, d);
      l.f32(&b.k_b, p + ".self_attn.linear_k.bias", {d}, {d});
      l.matrix(&b.v_w, p + ".self_attn.linear_v.weight", din, d);
      l.f32(&b.v_b, p + ".self_attn.linear_v.bias", {d}, {d});
      l.matrix(&b.out_w, p + ".self_attn.linear_out.weight", d, d);
      l.f32(&b.out_b, p + ".self_attn.linear_out.bias", {d}, {d});
      l.f32(&b.fsmn, p + ".self_attn.fsmn_block.weight", {kFsmnKernel, 1, d}, {kFsmnKernel, d});
      l.matrix(&b.w1_w, p + ".feed_forward.w_1.weight", d, ff);
      l.f32(&b.w1_b, p + ".feed_forward.w_1.bias", {ff}, {ff});
      l.matrix(&b.w2_w, p + ".feed_forward.w_2.weight", ff, d);
      l.f32(&b.w2_b, p + ".feed_forward.w_2.bias", {d}, {d});
      l.f32(&b.norm2_w, p + ".norm2.weight", {d}, {d});
      l.f32(&b.norm2_b, p + ".norm2.bias", {d}, {d});
    }
    l.f32(&model->after_norm_w, "encoder.after_norm.weight", {d}, {d});
    l.f32(&model->after_norm_b, "encoder.after_norm.bias", {d}, {d});
    l.f32(&model->tp_norm_w, "encoder.tp_norm.weight", {d}, {d});
    l.f32(&model->tp_norm_b, "encoder.tp_norm.bias", {d}, {d});
    // The CTC projection gets whole panels of outputs, so the packed kernel takes it too.
    const int64_t vocab_rows = whole_panels(hp.n_vocab);
    l.matrix(&model->ctc_w, "ctc.ctc_lo.weight", d, hp.n_vocab, vocab_rows);
    l.f32(&model->ctc_b, "ctc.ctc_lo.bias", {hp.n_vocab}, {vocab_rows});

    // The detector's weights are optional (files made before it was added lack them), but when
    // present they must be complete and well formed.
    struct VadTensor {
      const char* name;
      std::initializer_list<int64_t> ne;
      std::vector<float>* dst;
    };
    VadWeights& v = model->vad;
    std::vector<float> out_b(1);
    const VadTensor vad_tensors[] = {
        {"_model.stft.forward_basis_buffer.weight", {256, 1, 258}, &v.stft_basis},
        {"_model.encoder.0.reparam_conv.weight", {3, 129, 128}, &v.conv_w[0]},
        {"_model.encoder.0.reparam_conv.bias", {128}, &v.conv_b[0]},
        {"_model.encoder.1.reparam_conv.weight", {3, 128, 64}, &v.conv_w[1]},
        {"_model.encoder.1.reparam_conv.bias", {64}, &v.conv_b[1]},
        {"_model.encoder.2.reparam_conv.weight", {3, 64, 64}, &v.conv_w[2]},
        {"_model.encoder.2.reparam_conv.bias", {64}, &v.conv_b[2]},
        {"_model.encoder.3.reparam_conv.weight", {3, 64, 128}, &v.conv_w[3]},
        {"_model.encoder.3.reparam_conv.bias", {128}, &v.conv_b[3]},
        {"_model.decoder.rnn.weight_ih", {kVadState, 4 * kVadState}, &v.w_ih},
        {"_model.decoder.rnn.weight_hh", {kVadState, 4 * kVadState}, &v.w_hh},
        {"_model.decoder.rnn.bias_ih", {4 * kVadState}, &v.b_ih},
        {"_model.decoder.rnn.bias_hh", {4 * kVadState}, &v.b_hh},
        {"_model.decoder.decoder.2.weight", {1, kVadState, 1}, &v.out_w},
        {"_model.decoder.decoder.2.bias", {1}, &out_b},
    };
    model->has_vad = l.has(vad_tensors[0].name);
    if (model->has_vad) {
      for (const VadTensor& t : vad_tensors) l.vector(t.dst, t.name, t.ne);
    }

    l.load(*model);
    for (EncoderBlock& b : model->blocks) {
      ggml_tensor* matrices[] = {b.q_w, b.k_w, b.v_w, b.out_w, b.w1_w, b.w2_w};
      b.packed = std::all_of(std::begin(matrices), std::end(matrices), [](const ggml_tensor* w) { return packable(w); });
      if (b.packed) {
        for (ggml_tensor* w : matrices) pack_weights(w);
        pack_fsmn(b.fsmn);
      }
    }
    model->ctc_packed = packable(model->ctc_w);
    if (model->ctc_packed) pack_weights(model->ctc_w);

    if (model->has_vad) v.out_b = out_b[0];
  } catch (const std::exception& e) {  // BadModel, and running out of memory
    return std::unexpected(Error{e.what()});
  }
  return model;
}

}  // namespace dk::sensevoice_ggml
