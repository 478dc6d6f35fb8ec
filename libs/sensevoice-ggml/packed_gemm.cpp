#include "libs/sensevoice-ggml/packed_gemm.hpp"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "ggml.h"

namespace dk::sensevoice_ggml {
namespace {

constexpr int kPanel = 32;  // output channels per panel: two 16-float vectors
constexpr int kRows = 12;   // frames per micro-kernel call: 24 accumulators in registers

// out[r][0..32) = bias + sum_k x[r][k] * panel[k][0..32) for R frames; optional ReLU.
template <int R>
__attribute__((target("avx512f,fma"))) void kernel(const float* x, int64_t x_stride, const float* panel,
                                                   int64_t k, const float* bias, bool relu, float* out,
                                                   int64_t out_stride) {
  __m512 acc[R][2];
  for (int r = 0; r < R; ++r) {
    acc[r][0] = _mm512_setzero_ps();
    acc[r][1] = _mm512_setzero_ps();
  }
  for (int64_t i = 0; i < k; ++i) {
    const __m512 b0 = _mm512_loadu_ps(panel + i * kPanel);
    const __m512 b1 = _mm512_loadu_ps(panel + i * kPanel + 16);
    for (int r = 0; r < R; ++r) {
      const __m512 a = _mm512_set1_ps(x[r * x_stride + i]);
      acc[r][0] = _mm512_fmadd_ps(a, b0, acc[r][0]);
      acc[r][1] = _mm512_fmadd_ps(a, b1, acc[r][1]);
    }
  }
  const __m512 bias0 = _mm512_loadu_ps(bias), bias1 = _mm512_loadu_ps(bias + 16);
  for (int r = 0; r < R; ++r) {
    __m512 v0 = _mm512_add_ps(acc[r][0], bias0), v1 = _mm512_add_ps(acc[r][1], bias1);
    if (relu) {
      v0 = _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(v0, _mm512_setzero_ps(), _CMP_GT_OQ), v0);
      v1 = _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(v1, _mm512_setzero_ps(), _CMP_GT_OQ), v1);
    }
    _mm512_storeu_ps(out + r * out_stride, v0);
    _mm512_storeu_ps(out + r * out_stride + 16, v1);
  }
}

using Kernel = void (*)(const float*, int64_t, const float*, int64_t, const float*, bool, float*, int64_t);

template <int... R>
constexpr auto make_table(std::integer_sequence<int, R...>) {
  return std::array<Kernel, sizeof...(R)>{&kernel<R + 1>...};
}
constexpr auto kKernels = make_table(std::make_integer_sequence<int, kRows>{});

struct Flags {
  bool relu;
};
constexpr Flags kPlain{false};
constexpr Flags kRelu{true};

// dst = (m, n); src[0] = x (k, n), src[1] = packed W (k, m), src[2] = bias (m).
void packed_linear_op(ggml_tensor* dst, int ith, int nth, void* userdata) {
  const ggml_tensor* x = dst->src[0];
  const ggml_tensor* w = dst->src[1];
  const ggml_tensor* b = dst->src[2];
  const bool relu = static_cast<const Flags*>(userdata)->relu;
  const int64_t k = x->ne[0], n = x->ne[1], m = w->ne[1];
  const int64_t panels = m / kPanel;
  const int64_t row_blocks = (n + kRows - 1) / kRows;
  // Work items: (panel, block of frames), panel-major so a thread reuses its panel from cache.
  const int64_t items = panels * row_blocks;
  const int64_t per = (items + nth - 1) / nth;
  const int64_t begin = std::min<int64_t>(items, per * ith), end = std::min<int64_t>(items, begin + per);
  const float* xd = static_cast<const float*>(x->data);
  const float* wd = static_cast<const float*>(w->data);
  const float* bd = static_cast<const float*>(b->data);
  float* out = static_cast<float*>(dst->data);
  const int64_t x_stride = x->nb[1] / sizeof(float), out_stride = dst->nb[1] / sizeof(float);
  for (int64_t item = begin; item < end; ++item) {
    const int64_t p = item / row_blocks, t0 = (item % row_blocks) * kRows;
    const int rows = static_cast<int>(std::min<int64_t>(kRows, n - t0));
    kKernels[rows - 1](xd + t0 * x_stride, x_stride, wd + p * kPanel * k, k, bd + p * kPanel, relu,
                       out + t0 * out_stride + p * kPanel, out_stride);
  }
}

}  // namespace

bool packed_gemm_available() {
  static const bool ok = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("fma");
  return ok;
}

bool packable(const ggml_tensor* w) {
  return packed_gemm_available() && w->type == GGML_TYPE_F32 && ggml_is_contiguous(w) && w->ne[1] % kPanel == 0 &&
         w->ne[2] == 1 && w->ne[3] == 1;
}

void pack_weights(ggml_tensor* w) {
  const int64_t k = w->ne[0], m = w->ne[1];
  float* data = static_cast<float*>(w->data);
  std::vector<float> panel(static_cast<std::size_t>(kPanel * k));
  for (int64_t p = 0; p < m / kPanel; ++p) {
    float* rows = data + p * kPanel * k;  // 32 rows of k values, in place of the panel
    for (int64_t i = 0; i < k; ++i) {
      for (int j = 0; j < kPanel; ++j) panel[static_cast<std::size_t>(i * kPanel + j)] = rows[j * k + i];
    }
    std::memcpy(rows, panel.data(), panel.size() * sizeof(float));
  }
}

ggml_tensor* packed_linear(ggml_context* ctx, ggml_tensor* x, ggml_tensor* w, ggml_tensor* b, bool relu) {
  if (!ggml_is_contiguous(x)) x = ggml_cont(ctx, x);
  ggml_tensor* args[] = {x, w, b};
  void* flags = const_cast<Flags*>(relu ? &kRelu : &kPlain);
  return ggml_custom_4d(ctx, GGML_TYPE_F32, w->ne[1], x->ne[1], 1, 1, args, 3, packed_linear_op, GGML_N_TASKS_MAX,
                        flags);
}

}  // namespace dk::sensevoice_ggml
