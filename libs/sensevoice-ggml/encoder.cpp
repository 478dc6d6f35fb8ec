#include "libs/sensevoice-ggml/encoder.hpp"

#include <algorithm>
#include <cmath>

#include "ggml-alloc.h"
#include "ggml-backend.h"
#include "ggml-cpu.h"
#include "ggml.h"
#include "libs/sensevoice-ggml/frontend.hpp"
#include "libs/sensevoice-ggml/packed_gemm.hpp"

namespace dk::sensevoice_ggml {
namespace {

constexpr float kNormEps = 1e-5f;
constexpr int kFsmnPad = 5;
constexpr int kQueries = 4;
// Graph nodes per block, with room for ggml's own operators where the packed ones do not apply.
constexpr int kNodesPerBlock = 64;
constexpr int kNodesOutside = 64;

ggml_tensor* layer_norm(ggml_context* ctx, ggml_tensor* x, ggml_tensor* w, ggml_tensor* b) {
  if (packed_layer_norm_fits(x->ne[0])) return packed_layer_norm(ctx, x, w, b, kNormEps);
  return ggml_add(ctx, ggml_mul(ctx, ggml_norm(ctx, x, kNormEps), w), b);
}

ggml_tensor* linear(ggml_context* ctx, ggml_tensor* x, ggml_tensor* w, ggml_tensor* b) {
  return ggml_add(ctx, ggml_mul_mat(ctx, w, x), b);
}

ggml_tensor* block_linear(ggml_context* ctx, const EncoderBlock& blk, ggml_tensor* x, ggml_tensor* w, ggml_tensor* b,
                          bool relu = false) {
  if (blk.packed) return packed_linear(ctx, x, w, b, relu);
  ggml_tensor* y = linear(ctx, x, w, b);
  return relu ? ggml_relu(ctx, y) : y;
}

// Multi-head attention with ggml's own operators, for models the packed kernels do not take.
ggml_tensor* ggml_attention(ggml_context* ctx, ggml_tensor* q, ggml_tensor* k, ggml_tensor* v, int64_t heads,
                            float scale, ggml_tensor* key_mask, bool flash) {
  const int64_t d = q->ne[0], dk = d / heads, n = q->ne[1];
  ggml_tensor* Q = ggml_permute(ctx, ggml_reshape_3d(ctx, q, dk, heads, n), 0, 2, 1, 3);  // [dk, n, h]
  ggml_tensor* K = ggml_permute(ctx, ggml_reshape_3d(ctx, k, dk, heads, n), 0, 2, 1, 3);
  if (flash) {
    ggml_tensor* V = ggml_permute(ctx, ggml_reshape_3d(ctx, v, dk, heads, n), 0, 2, 1, 3);
    ggml_tensor* o = ggml_flash_attn_ext(ctx, Q, K, V, nullptr, scale, 0.0f, 0.0f);  // [dk, h, n]
    ggml_flash_attn_ext_set_prec(o, GGML_PREC_F32);
    return ggml_reshape_2d(ctx, o, d, n);
  }
  // The fast matrix kernels want the summed dimension in multiples of 16, so the keys (and values)
  // are padded with zeros and the padding masked out of the softmax.
  const int64_t pad = key_mask ? key_mask->ne[0] - n : 0;
  ggml_tensor* Vt = ggml_cont(ctx, ggml_permute(ctx, ggml_reshape_3d(ctx, v, dk, heads, n), 1, 2, 0, 3));
  if (pad > 0) {
    K = ggml_pad_ext(ctx, ggml_cont(ctx, K), 0, 0, 0, static_cast<int>(pad), 0, 0, 0, 0);
    Vt = ggml_pad_ext(ctx, Vt, 0, static_cast<int>(pad), 0, 0, 0, 0, 0, 0);
  }
  ggml_tensor* kq = ggml_mul_mat(ctx, K, ggml_cont(ctx, Q));  // [n_k, n_q, h]
  kq = ggml_soft_max_ext(ctx, kq, pad > 0 ? key_mask : nullptr, scale, 0.0f);
  ggml_tensor* o = ggml_mul_mat(ctx, Vt, kq);  // [dk, n, h]
  return ggml_cont_2d(ctx, ggml_permute(ctx, o, 0, 2, 1, 3), d, n);
}

// FSMN memory: depthwise cross-correlation of each channel over time, 5 zeros on either side, plus
// the input.
ggml_tensor* fsmn_memory(ggml_context* ctx, ggml_tensor* v, ggml_tensor* taps) {
  const int64_t d = v->ne[0], n = v->ne[1];
  ggml_tensor* vt = ggml_pad_ext(ctx, ggml_cont(ctx, ggml_transpose(ctx, v)), kFsmnPad, kFsmnPad, 0, 0, 0, 0, 0, 0);
  ggml_tensor* mem = ggml_ssm_conv(ctx, ggml_reshape_3d(ctx, vt, n + 2 * kFsmnPad, d, 1), taps);
  return ggml_add(ctx, ggml_reshape_2d(ctx, mem, d, n), v);
}

bool packed_attention_for(const EncoderBlock& b, const HParams& hp, bool flash) {
  return b.packed && !flash && packed_attention_fits(hp.n_state, hp.n_head);
}

// One SANM block: pre-norm multi-head self-attention plus the FSMN memory of the values, then a
// pre-norm ReLU feed-forward; residuals except around the attention of the 560-wide first block.
ggml_tensor* sanm_block(ggml_context* ctx, ggml_tensor* x, const EncoderBlock& b, const HParams& hp,
                        ggml_tensor* key_mask, bool flash) {
  const int64_t d = hp.n_state, heads = hp.n_head;
  ggml_tensor* y = layer_norm(ctx, x, b.norm1_w, b.norm1_b);
  const float scale = 1.0f / std::sqrt(static_cast<float>(d / heads));
  ggml_tensor *q, *k, *v, *att;
  if (packed_attention_for(b, hp, flash)) {
    // One operator for the three projections; the packed operators read their rows in place.
    ggml_tensor* qkv = packed_linear3(ctx, y, {b.q_w, b.k_w, b.v_w}, {b.q_b, b.k_b, b.v_b});
    const std::size_t row = qkv->nb[1], part = static_cast<std::size_t>(d) * sizeof(float);
    q = ggml_view_2d(ctx, qkv, d, qkv->ne[1], row, 0);
    k = ggml_view_2d(ctx, qkv, d, qkv->ne[1], row, part);
    v = ggml_view_2d(ctx, qkv, d, qkv->ne[1], row, 2 * part);
    att = packed_attention(ctx, q, k, v, heads, scale);
  } else {
    q = block_linear(ctx, b, y, b.q_w, b.q_b);
    k = block_linear(ctx, b, y, b.k_w, b.k_b);
    v = block_linear(ctx, b, y, b.v_w, b.v_b);
    att = ggml_attention(ctx, q, k, v, heads, scale, key_mask, flash);
  }
  att = block_linear(ctx, b, att, b.out_w, b.out_b);

  ggml_tensor* mem = b.packed ? packed_fsmn(ctx, v, b.fsmn) : fsmn_memory(ctx, v, b.fsmn);

  ggml_tensor* s = ggml_add(ctx, att, mem);
  ggml_tensor* x1 = b.d_in == d ? ggml_add(ctx, x, s) : s;
  ggml_tensor* h = block_linear(ctx, b, layer_norm(ctx, x1, b.norm2_w, b.norm2_b), b.w1_w, b.w1_b, true);
  return ggml_add(ctx, x1, block_linear(ctx, b, h, b.w2_w, b.w2_b));
}

// Sinusoidal position code of positions 1..n over 560 values (sines, then cosines), computed in
// single precision as the exported model does.
void add_positions(float* x, std::size_t n) {
  constexpr int half = kFeatureWidth / 2;
  const float increment = std::log(10000.0f) / static_cast<float>(half - 1);
  float inv[half];
  for (int j = 0; j < half; ++j) inv[j] = std::exp(static_cast<float>(j) * -increment);
  for (std::size_t p = 0; p < n; ++p) {
    float* row = x + p * kFeatureWidth;
    const float pos = static_cast<float>(p + 1);
    for (int j = 0; j < half; ++j) {
      const float angle = pos * inv[j];
      row[j] += std::sin(angle);
      row[half + j] += std::cos(angle);
    }
  }
}

}  // namespace

Encoder::Encoder(const Model& model)
    : model_(model), max_nodes_(kNodesPerBlock * static_cast<int>(model.blocks.size()) + kNodesOutside) {
  backend_ = ggml_backend_cpu_init();
  if (backend_) allocator_ = ggml_gallocr_new(ggml_backend_get_default_buffer_type(backend_));
  // Left uninitialised: a graph touches only the part it uses.
  graph_meta_size_ = ggml_tensor_overhead() * static_cast<std::size_t>(max_nodes_) +
                     ggml_graph_overhead_custom(static_cast<std::size_t>(max_nodes_), false);
  graph_meta_ = std::make_unique_for_overwrite<unsigned char[]>(graph_meta_size_);
}

Encoder::~Encoder() {
  if (allocator_) ggml_gallocr_free(allocator_);
  if (backend_) ggml_backend_free(backend_);
}

bool Encoder::run(std::vector<float> features, const EncoderOptions& options, std::vector<int>& ids,
                  std::vector<float>* logits) {
  ids.clear();
  if (!ok()) return false;
  const HParams& hp = model_.hparams;
  const std::size_t n_frames = features.size() / kFeatureWidth;
  const std::size_t n = n_frames + kQueries;
  const int rows[kQueries] = {options.language_query, 1, 2, options.textnorm_query};
  for (int row : rows) {
    if (row < 0 || row >= model_.embed->ne[1]) return false;
  }

  ggml_init_params params{graph_meta_size_, graph_meta_.get(), true};
  ggml_context* ctx = ggml_init(params);
  if (!ctx) return false;
  ggml_cgraph* gf = ggml_new_graph_custom(ctx, max_nodes_, false);
  ggml_tensor* x_in = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, kFeatureWidth, static_cast<int64_t>(n));
  ggml_set_input(x_in);
  ggml_tensor* key_mask = nullptr;
  // ggml's matrix kernels want the keys padded (to a multiple of 16; 32 here) and masked.
  const int64_t n_keys = whole_panels(static_cast<int64_t>(n));
  const bool ggml_attention_used = std::any_of(model_.blocks.begin(), model_.blocks.end(), [&](const EncoderBlock& b) {
    return !packed_attention_for(b, hp, options.flash_attn);
  });
  if (!options.flash_attn && ggml_attention_used && n_keys != static_cast<int64_t>(n)) {
    key_mask = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, n_keys, static_cast<int64_t>(n));
    ggml_set_input(key_mask);
  }
  ggml_tensor* x = x_in;
  const std::size_t n_main = static_cast<std::size_t>(hp.n_blocks);
  for (std::size_t i = 0; i < model_.blocks.size(); ++i) {
    x = sanm_block(ctx, x, model_.blocks[i], hp, key_mask, options.flash_attn);
    if (i + 1 == n_main) x = layer_norm(ctx, x, model_.after_norm_w, model_.after_norm_b);
  }
  x = layer_norm(ctx, x, model_.tp_norm_w, model_.tp_norm_b);
  ggml_tensor* out = nullptr;  // [vocab rows, n], when the scores are asked for
  ggml_tensor* best = nullptr;
  if (model_.ctc_packed && !logits) {
    // The scores of the whole utterance would be the largest working buffer by far.
    best = packed_linear_argmax(ctx, x, model_.ctc_w, model_.ctc_b, hp.n_vocab);
  } else {
    out = model_.ctc_packed ? packed_linear(ctx, x, model_.ctc_w, model_.ctc_b, false)
                            : linear(ctx, x, model_.ctc_w, model_.ctc_b);
    ggml_set_output(out);
    // The padding rows' scores are left out of the choice.
    best = ggml_argmax(ctx, ggml_view_2d(ctx, out, hp.n_vocab, out->ne[1], out->nb[1], 0));
  }
  ggml_set_output(best);
  ggml_build_forward_expand(gf, best);

  bool ok = ggml_gallocr_alloc_graph(allocator_, gf);
  if (ok) {
    // Input rows, made in place (the CPU back end's buffers are host memory): the four queries
    // [language, 1, 2, text normalisation], then the features, all scaled by sqrt(width), plus the
    // position code. The features are let go before the graph runs.
    float* input = static_cast<float*>(x_in->data);
    for (int i = 0; i < kQueries; ++i) {
      ggml_backend_tensor_get(model_.embed, input + i * kFeatureWidth,
                              static_cast<std::size_t>(rows[i]) * kFeatureWidth * sizeof(float),
                              kFeatureWidth * sizeof(float));
    }
    std::copy(features.begin(), features.begin() + static_cast<std::ptrdiff_t>(n_frames * kFeatureWidth),
              input + kQueries * kFeatureWidth);
    std::vector<float>().swap(features);
    const float in_scale = std::sqrt(static_cast<float>(hp.n_state));
    for (std::size_t i = 0; i < n * kFeatureWidth; ++i) input[i] *= in_scale;
    add_positions(input, n);
    if (key_mask) {
      std::vector<float> mask(static_cast<std::size_t>(ggml_nelements(key_mask)), 0.0f);
      for (std::size_t q = 0; q < n; ++q) {
        std::fill(mask.begin() + q * n_keys + n, mask.begin() + (q + 1) * n_keys, -INFINITY);
      }
      ggml_backend_tensor_set(key_mask, mask.data(), 0, ggml_nbytes(key_mask));
    }
    ggml_backend_cpu_set_n_threads(backend_, options.n_threads > 0 ? options.n_threads : 1);
    ggml_backend_cpu_set_abort_callback(backend_, options.abort_callback, options.abort_callback_data);
    ok = ggml_backend_graph_compute(backend_, gf) == GGML_STATUS_SUCCESS;
  }
  if (ok) {
    ids.resize(n);
    std::vector<int32_t> best_ids(n);
    ggml_backend_tensor_get(best, best_ids.data(), 0, ggml_nbytes(best));
    ids.assign(best_ids.begin(), best_ids.end());
    if (logits) {
      const std::size_t vocab = static_cast<std::size_t>(hp.n_vocab);
      logits->resize(n * vocab);
      for (std::size_t t = 0; t < n; ++t) {
        ggml_backend_tensor_get(out, logits->data() + t * vocab, t * out->nb[1], vocab * sizeof(float));
      }
    }
  }
  ggml_free(ctx);
  return ok;
}

}  // namespace dk::sensevoice_ggml
