#include "libs/sensevoice-ggml/packed_gemm.hpp"

#include <cpuid.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <string_view>
#include <vector>

#include "ggml.h"
#include "libs/sensevoice-ggml/packed_kernels.hpp"

namespace dk::sensevoice_ggml {
namespace {

namespace pd = packed_detail;

constexpr int kPanel = 32;           // output channels per panel
constexpr int64_t kChunk = 96;       // frames per tile, a multiple of every kernel height
constexpr int64_t kGroup = 2;        // panels per tile
constexpr int64_t kScoreChunk = 48;  // frames per tile of attention scores, whose tiles span every key
constexpr int64_t kArgmaxColumns = 1024;  // vocabulary entries scored at a time for the best token

struct MicroKernel {
  const char* name;
  int rows;   // frames per call
  int width;  // output channels per call: a whole panel or half of one
  int depth;  // input indices per block: the kernel's slice of a panel (32 KB) stays in L1
  pd::TileFn fn;
  pd::TileHalfFn fn_half;
  pd::FsmnFn fsmn;
  pd::SoftmaxFn softmax;
  pd::NormFn layer_norm;
  bool (*supported)();
};

// F16C and AVX-VNNI read from CPUID: clang's __builtin_cpu_supports knows neither name.
bool has_f16c() {
  unsigned a, b, c, d;
  return __get_cpuid(1, &a, &b, &c, &d) && (c & bit_F16C);
}
bool has_avxvnni_bit() {
  unsigned a, b, c, d;
  return __get_cpuid_count(7, 1, &a, &b, &c, &d) && (a & (1u << 4));
}

bool has_avx512() { return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("fma"); }
bool has_avx2() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && has_f16c(); }

constexpr MicroKernel kKernels[] = {
    {"avx512", pd::kAvx512Rows, pd::kAvx512Width, 256, pd::tile_avx512, pd::tile_half_avx512, pd::fsmn_avx512,
     pd::softmax_avx512, pd::layer_norm_avx512, has_avx512},
    {"avx2", pd::kAvx2Rows, pd::kAvx2Width, 512, pd::tile_avx2, pd::tile_half_avx2, pd::fsmn_avx2, pd::softmax_avx2,
     pd::layer_norm_avx2, has_avx2},
};
static_assert(kChunk % pd::kAvx512Rows == 0 && kChunk % pd::kAvx2Rows == 0);
static_assert(kScoreChunk % pd::kAvx512Rows == 0 && kScoreChunk % pd::kAvx2Rows == 0);

// The integer kernels for block-quantised weights, a separate choice from the float kernels: a
// CPU may have AVX-512 without VNNI, or AVX-VNNI without AVX-512.
struct QuantKernel {
  const char* name;
  int rows;   // frames per call
  int width;  // output channels per call
  pd::QuantTileFn q8, q4, k4;
  pd::QuantizeRowsFn quantize, quantize_k;
  bool (*supported)();
};

bool has_avx512vnni() {
  return has_avx512() && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vnni") && has_f16c();
}
bool has_avx512bw() { return has_avx512() && __builtin_cpu_supports("avx512bw") && has_f16c(); }
bool has_avxvnni() { return has_avx2() && has_avxvnni_bit(); }

constexpr QuantKernel kQuantKernels[] = {
    {"avx512vnni", pd::kQuantAvx512Rows, pd::kQuantAvx512Width, pd::qtile_q8_avx512vnni, pd::qtile_q4_avx512vnni,
     pd::qtile_k4_avx512vnni, pd::quantize_rows_avx512vnni, pd::quantize_rows_k_avx512vnni, has_avx512vnni},
    {"avx512bw", pd::kQuantAvx512Rows, pd::kQuantAvx512Width, pd::qtile_q8_avx512bw, pd::qtile_q4_avx512bw,
     pd::qtile_k4_avx512bw, pd::quantize_rows_avx512bw, pd::quantize_rows_k_avx512bw, has_avx512bw},
    {"avxvnni", pd::kQuantAvx256Rows, pd::kQuantAvx256Width, pd::qtile_q8_avxvnni, pd::qtile_q4_avxvnni,
     pd::qtile_k4_avxvnni, pd::quantize_rows_avxvnni, pd::quantize_rows_k_avxvnni, has_avxvnni},
    {"avx2", pd::kQuantAvx256Rows, pd::kQuantAvx256Width, pd::qtile_q8_avx2, pd::qtile_q4_avx2,
     pd::qtile_k4_avx2, pd::quantize_rows_avx2, pd::quantize_rows_k_avx2, has_avx2},
};
static_assert(kChunk % pd::kQuantAvx512Rows == 0 && kChunk % pd::kQuantAvx256Rows == 0);

constexpr int64_t kQuantDepth = 512;  // inputs per kernel call: the panel slice stays in L1

// The first kernel of a table, fastest first, that this CPU runs.
template <typename Kernel, std::size_t N>
const Kernel* best_of(const Kernel (&table)[N]) {
  for (const Kernel& k : table) {
    if (k.supported()) return &k;
  }
  return nullptr;
}

std::atomic<const QuantKernel*>& active_quant_kernel() {
  static std::atomic<const QuantKernel*> active{best_of(kQuantKernels)};
  return active;
}

// The kernel for products of weights already packed: with "ggml" chosen since, the best one.
const QuantKernel& packed_quant_kernel() {
  const QuantKernel* k = active_quant_kernel().load(std::memory_order_relaxed);
  return k ? *k : *best_of(kQuantKernels);
}

std::atomic<const MicroKernel*>& active_kernel() {
  static std::atomic<const MicroKernel*> active{best_of(kKernels)};
  return active;
}

// out = x * W (+ bias, then ReLU): x is n rows of k values; W is k x m, read as panels of 32
// columns, panel p starting at w + p * panel_step and its row i at + i * ldw (in elements: floats,
// or half-precision values when `half`).
struct Gemm {
  const float* x;
  int64_t ldx;
  const void* w;
  int64_t ldw, panel_step;
  const float* bias;  // m values, or null
  bool relu;
  float* out;
  int64_t ldo;
  int64_t k, n, m;
  int64_t chunk = kChunk, group = kGroup;
  // With softmax_valid > 0 (tiles then span whole rows), each finished row becomes
  // softmax(softmax_scale * row) over its first softmax_valid values.
  int64_t softmax_valid = 0;
  float softmax_scale = 1.0f;
  bool half = false;

  int64_t chunks() const { return (n + chunk - 1) / chunk; }
  int64_t tiles() const { return chunks() * ((m / kPanel + group - 1) / group); }
};

// Tiles are (up to) `chunk` frames by `group` panels, consecutive tiles sharing their panels so a
// thread keeps its weights in cache while the frames stream by. Within a tile the input dimension
// is walked in blocks of the kernel's depth, each panel slice applied to every block of frames
// while it is in L1; the partial sums live in the output.
void run_tiles(const MicroKernel& mk, const Gemm& g, int64_t begin, int64_t end) {
  const int64_t chunks = g.chunks(), panels = g.m / kPanel;
  for (int64_t tile = begin; tile < end; ++tile) {
    const int64_t group = tile / chunks, t0 = (tile % chunks) * g.chunk;
    const int64_t rows = std::min(g.chunk, g.n - t0);
    const int64_t c_end = std::min(panels, (group + 1) * g.group) * kPanel;
    for (int64_t k0 = 0; k0 < g.k; k0 += mk.depth) {
      const int64_t kc = std::min<int64_t>(mk.depth, g.k - k0);
      const bool last = k0 + kc == g.k;
      for (int64_t c = group * g.group * kPanel; c < c_end; c += mk.width) {
        const int64_t at = (c / kPanel) * g.panel_step + k0 * g.ldw + c % kPanel;
        const float* bias = last && g.bias ? g.bias + c : nullptr;
        for (int64_t r0 = 0; r0 < rows; r0 += mk.rows) {
          const float* x = g.x + (t0 + r0) * g.ldx + k0;
          float* out = g.out + (t0 + r0) * g.ldo + c;
          const int n_rows = static_cast<int>(std::min<int64_t>(mk.rows, rows - r0));
          if (g.half) {
            mk.fn_half(x, g.ldx, static_cast<const uint16_t*>(g.w) + at, g.ldw, kc, out, g.ldo, n_rows, bias,
                       g.relu && last, k0 > 0);
          } else {
            mk.fn(x, g.ldx, static_cast<const float*>(g.w) + at, g.ldw, kc, out, g.ldo, n_rows, bias,
                  g.relu && last, k0 > 0);
          }
        }
      }
    }
    if (g.softmax_valid > 0) mk.softmax(g.out + t0 * g.ldo, g.ldo, rows, g.softmax_valid, g.m, g.softmax_scale);
  }
}

// Splits `batches` products of `per_batch` tiles each evenly over the threads by tiles;
// run(b, lo, hi) computes tiles [lo, hi) of the b-th.
template <typename Run>
void share_tiles(int ith, int nth, int64_t batches, int64_t per_batch, Run run) {
  const int64_t tiles = batches * per_batch;
  if (per_batch == 0) return;
  const int64_t per = (tiles + nth - 1) / nth;
  const int64_t begin = std::min<int64_t>(tiles, per * ith), end = std::min<int64_t>(tiles, begin + per);
  for (int64_t b = begin / per_batch; b * per_batch < end; ++b) {
    run(b, std::max(begin, b * per_batch) - b * per_batch, std::min(end, (b + 1) * per_batch) - b * per_batch);
  }
}

// The float products: product(b) describes the b-th.
template <typename Product>
void run_share(int ith, int nth, int64_t batches, Product product) {
  const MicroKernel& mk = *active_kernel().load(std::memory_order_relaxed);
  share_tiles(ith, nth, batches, product(0).tiles(),
              [&](int64_t b, int64_t lo, int64_t hi) { run_tiles(mk, product(b), lo, hi); });
}

bool is_quantized(ggml_type t) { return t == GGML_TYPE_Q8_0 || t == GGML_TYPE_Q4_0 || t == GGML_TYPE_Q4_K; }

// Inputs per quantisation block of a weight type.
int64_t quant_block(ggml_type t) { return t == GGML_TYPE_Q4_K ? 256 : 32; }

// Bytes per panel and block: the same as the file's blocks (see packed_qkernel.inc).
int64_t quant_block_bytes(ggml_type t) {
  return kPanel * (t == GGML_TYPE_Q8_0 ? 34 : t == GGML_TYPE_Q4_0 ? 18 : 144);
}

// A quantised row for weights of type t: k values, then per block a float scale and an int32 sum
// (Q8_0 activations), or per super-block a float scale and 8 int16 sub-block sums (Q8_K); whole
// cache lines.
int64_t quantized_row_bytes(int64_t k, ggml_type t) {
  const int64_t meta = t == GGML_TYPE_Q4_K ? (4 + 16) * (k / 256) : 8 * (k / 32);
  return (k + meta + 63) / 64 * 64;
}

// out = x * W^T (+ bias, then ReLU) with x quantised per row (quantize_op) and W packed by
// pack_quantized; tiles as in run_tiles, the depth walked in runs of kQuantDepth blocks.
struct QGemm {
  const int8_t* x;
  int64_t ldx;  // bytes per quantised row
  const uint8_t* w;
  ggml_type type;
  const float* bias;
  bool relu;
  float* out;
  int64_t ldo;
  int64_t k, n, m;

  int64_t blocks() const { return k / quant_block(type); }
  int64_t chunks() const { return (n + kChunk - 1) / kChunk; }
  int64_t tiles() const { return chunks() * ((m / kPanel + kGroup - 1) / kGroup); }
};

void run_qtiles(const QuantKernel& qk, const QGemm& g, int64_t begin, int64_t end) {
  const int64_t chunks = g.chunks(), panels = g.m / kPanel, nb = g.blocks();
  const int64_t depth = kQuantDepth / quant_block(g.type), block_bytes = quant_block_bytes(g.type);
  const pd::QuantTileFn fn = g.type == GGML_TYPE_Q8_0 ? qk.q8 : g.type == GGML_TYPE_Q4_0 ? qk.q4 : qk.k4;
  // The Q4_K kernel walks a whole tile's rows itself (packed_qkernel.inc).
  const int64_t step = g.type == GGML_TYPE_Q4_K ? kChunk : qk.rows;
  for (int64_t tile = begin; tile < end; ++tile) {
    const int64_t group = tile / chunks, t0 = (tile % chunks) * kChunk;
    const int64_t rows = std::min(kChunk, g.n - t0);
    const int64_t c_end = std::min(panels, (group + 1) * kGroup) * kPanel;
    for (int64_t b0 = 0; b0 < nb; b0 += depth) {
      const int64_t b1 = std::min(nb, b0 + depth);
      const bool last = b1 == nb;
      for (int64_t c = group * kGroup * kPanel; c < c_end; c += qk.width) {
        const uint8_t* w = g.w + (c / kPanel) * nb * block_bytes;
        const float* bias = last && g.bias ? g.bias + c : nullptr;
        for (int64_t r0 = 0; r0 < rows; r0 += step) {
          const int n_rows = static_cast<int>(std::min<int64_t>(step, rows - r0));
          fn(g.x + (t0 + r0) * g.ldx, g.ldx, g.k, nb, w, block_bytes, c % kPanel, b0, b1,
             g.out + (t0 + r0) * g.ldo + c, g.ldo, n_rows, bias, g.relu && last, b0 > 0);
        }
      }
    }
  }
}

const float* data(const ggml_tensor* t) { return static_cast<const float*>(t->data); }
float* data(ggml_tensor* t) { return static_cast<float*>(t->data); }
int64_t row_stride(const ggml_tensor* t) { return static_cast<int64_t>(t->nb[1] / sizeof(float)); }

struct Flags {
  bool relu;
};
constexpr Flags kPlain{false};
constexpr Flags kRelu{true};


// The activations' quantisation: of Q8_0 (for Q8_0 and Q4_0 weights), or of Q8_K (for Q4_K).
struct RowFormat {
  bool super_blocks;
};
constexpr RowFormat kRowsQ8_0{false};
constexpr RowFormat kRowsQ8_K{true};

// dst = (quantized_row_bytes(k), n) int8; src[0] = x (k, n), rows of any stride; userdata = format.
void quantize_op(ggml_tensor* dst, int ith, int nth, void* userdata) {
  const QuantKernel& qk = packed_quant_kernel();
  const ggml_tensor* x = dst->src[0];
  const int64_t n = x->ne[1], per = (n + nth - 1) / nth;
  const int64_t t0 = std::min(n, per * ith), t1 = std::min(n, t0 + per);
  const pd::QuantizeRowsFn quantize = static_cast<const RowFormat*>(userdata)->super_blocks ? qk.quantize_k : qk.quantize;
  quantize(data(x), row_stride(x), x->ne[0], t0, t1, static_cast<int8_t*>(dst->data), static_cast<int64_t>(dst->nb[1]));
}

// dst = (count * m, n); src[0] = quantised x, then per product a packed quantised W (k, m) and its
// bias (m).
void qlinear_op(ggml_tensor* dst, int ith, int nth, void* userdata) {
  const QuantKernel& qk = packed_quant_kernel();
  const ggml_tensor* x = dst->src[0];
  const ggml_tensor* w0 = dst->src[1];
  const int64_t k = w0->ne[0], n = x->ne[1], m = w0->ne[1];
  int64_t count = 0;
  while (1 + 2 * count < GGML_MAX_SRC && dst->src[1 + 2 * count]) ++count;
  const bool relu = static_cast<const Flags*>(userdata)->relu;
  const auto product = [&](int64_t i) {
    const ggml_tensor* w = dst->src[1 + 2 * i];
    return QGemm{static_cast<const int8_t*>(x->data), static_cast<int64_t>(x->nb[1]), static_cast<const uint8_t*>(w->data),
                 w->type, data(dst->src[2 + 2 * i]), relu, data(dst) + i * m, row_stride(dst), k, n, m};
  };
  share_tiles(ith, nth, count, product(0).tiles(),
              [&](int64_t b, int64_t lo, int64_t hi) { run_qtiles(qk, product(b), lo, hi); });
}

// dst = (count * m, n); src[0] = x (k, n), then per product a packed W (k, m) and its bias (m).
void linear_op(ggml_tensor* dst, int ith, int nth, void* userdata) {
  const ggml_tensor* x = dst->src[0];
  const int64_t k = x->ne[0], n = x->ne[1], m = dst->src[1]->ne[1];
  int64_t count = 0;
  while (1 + 2 * count < GGML_MAX_SRC && dst->src[1 + 2 * count]) ++count;
  const bool relu = static_cast<const Flags*>(userdata)->relu;
  run_share(ith, nth, count, [&](int64_t i) {
    const ggml_tensor* w = dst->src[1 + 2 * i];
    Gemm g{data(x), row_stride(x), w->data, kPanel, kPanel * k, data(dst->src[2 + 2 * i]), relu,
           data(dst) + i * m, row_stride(dst), k, n, m};
    g.half = w->type == GGML_TYPE_F16;
    return g;
  });
}

// dst = (n) int32: the index of the best of the first `valid` scores of each row of x * W^T + b;
// src[0] = x (k, n), src[1] = packed W (k, m) of any packed type, src[2] = bias; userdata = valid.
// Each thread scores its frames a few at a time and a block of the vocabulary at a time in a buffer
// of its own, keeping each frame's best so far, so neither the n x m scores nor one frame block's
// scores over the whole vocabulary ever exist.
void argmax_op(ggml_tensor* dst, int ith, int nth, void* userdata) {
  const ggml_tensor* x = dst->src[0];
  const ggml_tensor* w = dst->src[1];
  const float* bias = data(dst->src[2]);
  const int64_t k = x->ne[0], n = x->ne[1], m = w->ne[1], valid = reinterpret_cast<intptr_t>(userdata);
  const bool quantized = is_quantized(w->type);
  const std::size_t panel_bytes =
      quantized ? static_cast<std::size_t>(k / quant_block(w->type) * quant_block_bytes(w->type))
                : static_cast<std::size_t>(kPanel * k) * ggml_type_size(w->type);
  const int64_t row_bytes = quantized ? quantized_row_bytes(k, w->type) : 0;
  thread_local std::vector<float> scores;
  thread_local std::vector<int8_t> quantized_rows;
  scores.resize(static_cast<std::size_t>(kScoreChunk * kArgmaxColumns));
  quantized_rows.resize(static_cast<std::size_t>(kScoreChunk * row_bytes));
  int32_t* best = static_cast<int32_t*>(dst->data);
  for (int64_t t0 = ith * kScoreChunk; t0 < n; t0 += nth * kScoreChunk) {
    const int64_t rows = std::min(kScoreChunk, n - t0);
    if (quantized) {
      const QuantKernel& qk = packed_quant_kernel();
      (w->type == GGML_TYPE_Q4_K ? qk.quantize_k : qk.quantize)(data(x) + t0 * row_stride(x), row_stride(x), k, 0,
                                                                 rows, quantized_rows.data(), row_bytes);
    }
    std::vector<float> top(static_cast<std::size_t>(rows));
    for (int64_t c0 = 0; c0 < valid; c0 += kArgmaxColumns) {
      const int64_t cols = std::min(kArgmaxColumns, m - c0);
      const char* panels = static_cast<const char*>(w->data) + c0 / kPanel * panel_bytes;
      if (quantized) {
        const QGemm g{quantized_rows.data(), row_bytes, reinterpret_cast<const uint8_t*>(panels), w->type, bias + c0,
                      false, scores.data(), kArgmaxColumns, k, rows, cols};
        run_qtiles(packed_quant_kernel(), g, 0, g.tiles());
      } else {
        Gemm g{data(x) + t0 * row_stride(x), row_stride(x), panels, kPanel, kPanel * k, bias + c0, false,
               scores.data(), kArgmaxColumns, k, rows, cols};
        g.half = w->type == GGML_TYPE_F16;
        run_tiles(*active_kernel().load(std::memory_order_relaxed), g, 0, g.tiles());
      }
      const int64_t end = std::min(cols, valid - c0);
      for (int64_t t = 0; t < rows; ++t) {
        const float* row = scores.data() + t * kArgmaxColumns;
        const int64_t at = std::max_element(row, row + end) - row;
        // Strictly greater: on ties the earlier block's index stands.
        if (c0 == 0 || row[at] > top[static_cast<std::size_t>(t)]) {
          top[static_cast<std::size_t>(t)] = row[at];
          best[t0 + t] = static_cast<int32_t>(c0 + at);
        }
      }
    }
  }
}

// dst = (head width, keys, heads): each head's keys as panels of 32 keys, zeros past the last key;
// src[0] = keys (width, n).
void pack_keys_op(ggml_tensor* dst, int ith, int nth, void*) {
  const ggml_tensor* keys = dst->src[0];
  const int64_t dk = dst->ne[0], n_keys = dst->ne[1], heads = dst->ne[2], n = keys->ne[1];
  const int64_t panels = n_keys / kPanel, ld = row_stride(keys);
  for (int64_t item = ith; item < heads * panels; item += nth) {
    const int64_t h = item / panels, p = item % panels;
    float* panel = data(dst) + (h * panels + p) * kPanel * dk;
    for (int j = 0; j < kPanel; ++j) {
      const int64_t key = p * kPanel + j;
      const float* src = data(keys) + key * ld + h * dk;
      for (int64_t i = 0; i < dk; ++i) panel[i * kPanel + j] = key < n ? src[i] : 0.0f;
    }
  }
}

// dst = (width, n) holding each head's values as panels of 32 channels (for every frame, 32
// consecutive values), so the weighted sum reads them contiguously whatever the row stride of
// the source; src[0] = values (width, n).
void pack_values_op(ggml_tensor* dst, int ith, int nth, void*) {
  const ggml_tensor* v = dst->src[0];
  const int64_t width = v->ne[0], n = v->ne[1], ld = row_stride(v), panels = width / kPanel;
  const int64_t per = (n + nth - 1) / nth, t0 = std::min(n, per * ith), t1 = std::min(n, t0 + per);
  for (int64_t p = 0; p < panels; ++p) {
    for (int64_t t = t0; t < t1; ++t) {
      std::memcpy(data(dst) + (p * n + t) * kPanel, data(v) + t * ld + p * kPanel, kPanel * sizeof(float));
    }
  }
}

// dst = (width, n): the heads' weighted values side by side; src[0] = queries (width, n), src[1] =
// packed keys, src[2] = packed values; userdata = the scale. A work item is one head and a block of
// query rows: its scores (one row per query over every key) become weights in a buffer of the
// thread's own and are applied to the values at once, so the scores of the whole utterance, which
// grow with the square of its length, never exist.
void attention_op(ggml_tensor* dst, int ith, int nth, void* userdata) {
  const MicroKernel& mk = *active_kernel().load(std::memory_order_relaxed);
  const ggml_tensor* q = dst->src[0];
  const ggml_tensor* keys = dst->src[1];
  const ggml_tensor* v = dst->src[2];
  const int64_t dk = keys->ne[0], n_keys = keys->ne[1], heads = keys->ne[2], n = q->ne[1];
  const int64_t blocks = (n + kScoreChunk - 1) / kScoreChunk;
  float scale;
  std::memcpy(&scale, &userdata, sizeof scale);
  thread_local std::vector<float> weights;
  weights.resize(static_cast<std::size_t>(kScoreChunk * n_keys));
  for (int64_t item = ith; item < heads * blocks; item += nth) {
    const int64_t h = item / blocks, t0 = (item % blocks) * kScoreChunk, rows = std::min(kScoreChunk, n - t0);
    Gemm scores{data(q) + t0 * row_stride(q) + h * dk, row_stride(q), data(keys) + h * n_keys * dk, kPanel,
                kPanel * dk, nullptr, false, weights.data(), n_keys, dk, rows, n_keys};
    scores.chunk = kScoreChunk;
    scores.group = n_keys / kPanel;
    scores.softmax_valid = n;
    scores.softmax_scale = scale;
    run_tiles(mk, scores, 0, scores.tiles());
    const Gemm context{weights.data(), n_keys, data(v) + h * dk * n, kPanel, kPanel * n, nullptr, false,
                       data(dst) + t0 * row_stride(dst) + h * dk, row_stride(dst), n, rows, dk};
    run_tiles(mk, context, 0, context.tiles());
  }
}

// dst = (width, n); src[0] = values (width, n), src[1] = taps (packed by pack_fsmn).
void fsmn_op(ggml_tensor* dst, int ith, int nth, void*) {
  const MicroKernel& mk = *active_kernel().load(std::memory_order_relaxed);
  const ggml_tensor* v = dst->src[0];
  const ggml_tensor* w = dst->src[1];
  const int64_t n = v->ne[1], per = (n + nth - 1) / nth;
  const int64_t t0 = std::min(n, per * ith), t1 = std::min(n, t0 + per);
  mk.fsmn(data(v), row_stride(v), data(w), static_cast<int>(w->ne[0]), v->ne[0], n, t0, t1, data(dst),
          row_stride(dst));
}

// dst = (width, n); src[0] = x (width, n), src[1] = weight, src[2] = bias; userdata = epsilon.
void layer_norm_op(ggml_tensor* dst, int ith, int nth, void* userdata) {
  const MicroKernel& mk = *active_kernel().load(std::memory_order_relaxed);
  const ggml_tensor* x = dst->src[0];
  const int64_t n = x->ne[1], per = (n + nth - 1) / nth;
  const int64_t t0 = std::min(n, per * ith), t1 = std::min(n, t0 + per);
  float eps;
  std::memcpy(&eps, &userdata, sizeof eps);
  mk.layer_norm(data(x), row_stride(x), x->ne[0], t0, t1, data(dst->src[1]), data(dst->src[2]), eps, data(dst),
                row_stride(dst));
}

// A float carried in the user-data pointer itself: nothing has to outlive the graph.
void* float_bits(float f) {
  void* bits = nullptr;
  std::memcpy(&bits, &f, sizeof f);
  return bits;
}

}  // namespace

bool packed_gemm_available() { return active_kernel().load() != nullptr; }

namespace {

template <typename Kernel, std::size_t N>
std::vector<std::string_view> supported_names(const Kernel (&table)[N]) {
  std::vector<std::string_view> names;
  for (const Kernel& k : table) {
    if (k.supported()) names.emplace_back(k.name);
  }
  return names;
}

template <typename Kernel, std::size_t N>
bool select_in(const Kernel (&table)[N], std::atomic<const Kernel*>& active, std::string_view name) {
  for (const Kernel& k : table) {
    if (name == k.name && k.supported()) {
      active.store(&k);
      return true;
    }
  }
  return false;
}

}  // namespace

std::vector<std::string_view> packed_kernels() { return supported_names(kKernels); }

bool select_packed_kernel(std::string_view name) { return select_in(kKernels, active_kernel(), name); }

std::vector<std::string_view> quant_kernels() { return supported_names(kQuantKernels); }

bool select_quant_kernel(std::string_view name) {
  if (name == "ggml") {
    active_quant_kernel().store(nullptr);
    return true;
  }
  return select_in(kQuantKernels, active_quant_kernel(), name);
}

int64_t whole_panels(int64_t n) { return (n + kPanel - 1) / kPanel * kPanel; }

bool packable(const ggml_tensor* w) {
  const bool shape = ggml_is_contiguous(w) && w->ne[1] % kPanel == 0 && w->ne[2] == 1 && w->ne[3] == 1;
  if (is_quantized(w->type)) {
    return shape && active_quant_kernel().load() != nullptr && w->ne[0] % quant_block(w->type) == 0;
  }
  return shape && packed_gemm_available() && (w->type == GGML_TYPE_F32 || w->type == GGML_TYPE_F16);
}

namespace {

template <typename T>
void pack_panels(T* data, int64_t k, int64_t m) {
  std::vector<T> panel(static_cast<std::size_t>(kPanel * k));
  for (int64_t p = 0; p < m / kPanel; ++p) {
    T* rows = data + p * kPanel * k;  // 32 rows of k values, in place of the panel
    for (int64_t i = 0; i < k; ++i) {
      for (int j = 0; j < kPanel; ++j) panel[static_cast<std::size_t>(i * kPanel + j)] = rows[j * k + i];
    }
    std::memcpy(rows, panel.data(), panel.size() * sizeof(T));
  }
}

// Rearranges Q8_0, Q4_0 or Q4_K rows (ne = (k, m)) into the panels of packed_qkernel.inc, one panel
// at a time through a panel-sized buffer.
void pack_quantized(ggml_tensor* w) {
  const int64_t k = w->ne[0], m = w->ne[1], nb = k / quant_block(w->type);
  const int64_t in_block = quant_block_bytes(w->type) / kPanel, row_bytes = nb * in_block;
  const int64_t out_block = quant_block_bytes(w->type);
  // Byte i of group g of the 4-input groups: Q8_0 bytes are signed values, stored plus 128; a Q4_0
  // byte already holds inputs i and i + 16 of its block in its two nibbles, and a Q4_K byte inputs i
  // and i + 32 of its 64-input chunk.
  const int groups = w->type == GGML_TYPE_Q4_0 ? 4 : w->type == GGML_TYPE_Q8_0 ? 8 : 32;
  const uint8_t flip = w->type == GGML_TYPE_Q8_0 ? 0x80 : 0;
  const int head = w->type == GGML_TYPE_Q4_K ? 16 : 2;  // scales before the values, per channel
  std::vector<uint8_t> panel(static_cast<std::size_t>(kPanel * row_bytes));
  for (int64_t p = 0; p < m / kPanel; ++p) {
    uint8_t* rows = static_cast<uint8_t*>(w->data) + p * kPanel * row_bytes;  // 32 rows, in place of the panel
    for (int64_t b = 0; b < nb; ++b) {
      uint8_t* out = panel.data() + b * out_block;
      for (int j = 0; j < kPanel; ++j) {
        const uint8_t* block = rows + j * row_bytes + b * in_block;
        // Each scale field of the channels side by side: 2-byte halves, then Q4_K's 12 bytes.
        for (int h = 0; h < std::min(head, 4); h += 2) std::memcpy(out + h * kPanel + 2 * j, block + h, 2);
        for (int h = 4; h < head; ++h) out[4 * kPanel + (h - 4) * kPanel + j] = block[h];
        const uint8_t* qs = block + head;
        for (int g = 0; g < groups; ++g) {
          for (int i = 0; i < 4; ++i) out[head * kPanel + g * 4 * kPanel + j * 4 + i] = qs[4 * g + i] ^ flip;
        }
      }
    }
    std::memcpy(rows, panel.data(), panel.size());
  }
}

}  // namespace

void pack_weights(ggml_tensor* w) {
  if (is_quantized(w->type)) {
    pack_quantized(w);
  } else if (w->type == GGML_TYPE_F16) {
    pack_panels(static_cast<uint16_t*>(w->data), w->ne[0], w->ne[1]);
  } else {
    pack_panels(static_cast<float*>(w->data), w->ne[0], w->ne[1]);
  }
}

void pack_fsmn(ggml_tensor* w) {
  const int64_t taps = w->ne[0], width = w->ne[1];
  float* data = static_cast<float*>(w->data);
  const std::vector<float> by_channel(data, data + taps * width);
  for (int64_t c = 0; c < width; ++c) {
    for (int64_t j = 0; j < taps; ++j) data[j * width + c] = by_channel[static_cast<std::size_t>(c * taps + j)];
  }
}

ggml_tensor* packed_fsmn(ggml_context* ctx, ggml_tensor* v, ggml_tensor* w) {
  ggml_tensor* args[] = {v, w};
  return ggml_custom_4d(ctx, GGML_TYPE_F32, v->ne[0], v->ne[1], 1, 1, args, 2, fsmn_op, GGML_N_TASKS_MAX, nullptr);
}

namespace {

// The products of `x` with `count` packed weights of one type and shape, side by side; quantised
// weights take x quantised once for all of them.
ggml_tensor* linear_n(ggml_context* ctx, ggml_tensor* x, ggml_tensor* const* w, ggml_tensor* const* b, int count,
                      bool relu) {
  const bool quantized = is_quantized(w[0]->type);
  if (quantized) {
    const RowFormat* format = w[0]->type == GGML_TYPE_Q4_K ? &kRowsQ8_K : &kRowsQ8_0;
    x = ggml_custom_4d(ctx, GGML_TYPE_I8, quantized_row_bytes(x->ne[0], w[0]->type), x->ne[1], 1, 1, &x, 1,
                       quantize_op, GGML_N_TASKS_MAX, const_cast<RowFormat*>(format));
  } else if (!ggml_is_contiguous(x)) {
    x = ggml_cont(ctx, x);
  }
  ggml_tensor* args[1 + 2 * 3] = {x};
  for (int i = 0; i < count; ++i) {
    args[1 + 2 * i] = w[i];
    args[2 + 2 * i] = b[i];
  }
  void* flags = const_cast<Flags*>(relu ? &kRelu : &kPlain);
  return ggml_custom_4d(ctx, GGML_TYPE_F32, count * w[0]->ne[1], x->ne[1], 1, 1, args, 1 + 2 * count,
                        quantized ? qlinear_op : linear_op, GGML_N_TASKS_MAX, flags);
}

}  // namespace

ggml_tensor* packed_linear(ggml_context* ctx, ggml_tensor* x, ggml_tensor* w, ggml_tensor* b, bool relu) {
  return linear_n(ctx, x, &w, &b, 1, relu);
}

ggml_tensor* packed_linear3(ggml_context* ctx, ggml_tensor* x, const std::array<ggml_tensor*, 3>& w,
                            const std::array<ggml_tensor*, 3>& b) {
  return linear_n(ctx, x, w.data(), b.data(), 3, false);
}

ggml_tensor* packed_linear_argmax(ggml_context* ctx, ggml_tensor* x, ggml_tensor* w, ggml_tensor* b, int64_t valid) {
  if (!ggml_is_contiguous(x)) x = ggml_cont(ctx, x);
  ggml_tensor* args[] = {x, w, b};
  return ggml_custom_4d(ctx, GGML_TYPE_I32, x->ne[1], 1, 1, 1, args, 3, argmax_op, GGML_N_TASKS_MAX,
                        reinterpret_cast<void*>(static_cast<intptr_t>(valid)));
}

bool packed_attention_fits(int64_t width, int64_t heads) {
  return packed_gemm_available() && heads > 0 && width % heads == 0 && (width / heads) % kPanel == 0;
}

ggml_tensor* packed_attention(ggml_context* ctx, ggml_tensor* q, ggml_tensor* k, ggml_tensor* v, int64_t heads,
                              float scale) {
  const int64_t width = q->ne[0], n = q->ne[1], n_keys = whole_panels(n);
  ggml_tensor* packed_k = ggml_custom_4d(ctx, GGML_TYPE_F32, width / heads, n_keys, heads, 1, &k, 1, pack_keys_op,
                                         GGML_N_TASKS_MAX, nullptr);
  ggml_tensor* packed_v =
      ggml_custom_4d(ctx, GGML_TYPE_F32, width, n, 1, 1, &v, 1, pack_values_op, GGML_N_TASKS_MAX, nullptr);
  ggml_tensor* args[] = {q, packed_k, packed_v};
  return ggml_custom_4d(ctx, GGML_TYPE_F32, width, n, 1, 1, args, 3, attention_op, GGML_N_TASKS_MAX,
                        float_bits(scale));
}

bool packed_layer_norm_fits(int64_t width) {
  return packed_gemm_available() && width % (pd::kAvx512Width / 2) == 0;  // whole vectors on any kernel
}

ggml_tensor* packed_layer_norm(ggml_context* ctx, ggml_tensor* x, ggml_tensor* w, ggml_tensor* b, float eps) {
  ggml_tensor* args[] = {x, w, b};
  return ggml_custom_4d(ctx, GGML_TYPE_F32, x->ne[0], x->ne[1], 1, 1, args, 3, layer_norm_op, GGML_N_TASKS_MAX,
                        float_bits(eps));
}

}  // namespace dk::sensevoice_ggml
