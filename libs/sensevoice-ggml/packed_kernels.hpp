// The packed micro-kernels, one per instruction set, each in its own file built with that set's
// flags (packed_kernel.inc); packed_gemm.cpp picks one at run time.
#pragma once

#include <cstdint>

namespace dk::sensevoice_ggml::packed_detail {

constexpr int kAvx2Rows = 6, kAvx2Width = 16;
constexpr int kAvx512Rows = 12, kAvx512Width = 32;

// See packed_kernel.inc.
#define DK_PACKED_TILE_ARGS                                                                                  \
  const float *x, int64_t ldx, const float *w, int64_t ldw, int64_t kc, float *out, int64_t ld, int rows, \
      const float *bias, bool relu, bool accumulate

#define DK_PACKED_FSMN_ARGS                                                                                     \
  const float *v, int64_t ldv, const float *w, int taps, int64_t width, int64_t n, int64_t t0, int64_t t1, float *out, \
      int64_t ldo

using TileFn = void (*)(DK_PACKED_TILE_ARGS);
void tile_avx2(DK_PACKED_TILE_ARGS);
void tile_avx512(DK_PACKED_TILE_ARGS);

// The same with the weights as IEEE half-precision bits.
#define DK_PACKED_TILE_HALF_ARGS                                                                                \
  const float *x, int64_t ldx, const uint16_t *w, int64_t ldw, int64_t kc, float *out, int64_t ld, int rows, \
      const float *bias, bool relu, bool accumulate

using TileHalfFn = void (*)(DK_PACKED_TILE_HALF_ARGS);
void tile_half_avx2(DK_PACKED_TILE_HALF_ARGS);
void tile_half_avx512(DK_PACKED_TILE_HALF_ARGS);

#define DK_PACKED_SOFTMAX_ARGS float *rows, int64_t ld, int64_t count, int64_t n, int64_t padded, float scale

using FsmnFn = void (*)(DK_PACKED_FSMN_ARGS);
void fsmn_avx2(DK_PACKED_FSMN_ARGS);
void fsmn_avx512(DK_PACKED_FSMN_ARGS);

#define DK_PACKED_NORM_ARGS                                                                                    \
  const float *x, int64_t ldx, int64_t width, int64_t t0, int64_t t1, const float *w, const float *b, float eps, \
      float *out, int64_t ldo

using SoftmaxFn = void (*)(DK_PACKED_SOFTMAX_ARGS);
void softmax_avx2(DK_PACKED_SOFTMAX_ARGS);
void softmax_avx512(DK_PACKED_SOFTMAX_ARGS);

using NormFn = void (*)(DK_PACKED_NORM_ARGS);
void layer_norm_avx2(DK_PACKED_NORM_ARGS);
void layer_norm_avx512(DK_PACKED_NORM_ARGS);

// The integer kernels for block-quantised weights (packed_qkernel.inc): frames per call (per step of
// its own walk for the Q4_K kernel, which takes a whole tile's), and output channels per call (two
// vectors of 32-bit lanes).
constexpr int kQuantAvx512Rows = 6, kQuantAvx512Width = 32;
constexpr int kQuantAvx256Rows = 3, kQuantAvx256Width = 16;

#define DK_QUANT_TILE_ARGS                                                                                        \
  const int8_t *x, int64_t ldx, int64_t meta, int64_t nb, const uint8_t *w, int64_t block_bytes, int64_t co,      \
      int64_t b0, int64_t b1, float *out, int64_t ld, int rows, const float *bias, bool relu, bool accumulate

#define DK_QUANTIZE_ROWS_ARGS const float *x, int64_t ldx, int64_t k, int64_t t0, int64_t t1, int8_t *out, int64_t ldo

using QuantTileFn = void (*)(DK_QUANT_TILE_ARGS);
using QuantizeRowsFn = void (*)(DK_QUANTIZE_ROWS_ARGS);
void qtile_q8_avx512vnni(DK_QUANT_TILE_ARGS);
void qtile_q4_avx512vnni(DK_QUANT_TILE_ARGS);
void quantize_rows_avx512vnni(DK_QUANTIZE_ROWS_ARGS);
void qtile_k4_avx512vnni(DK_QUANT_TILE_ARGS);
void quantize_rows_k_avx512vnni(DK_QUANTIZE_ROWS_ARGS);
void qtile_q8_avx512bw(DK_QUANT_TILE_ARGS);
void qtile_q4_avx512bw(DK_QUANT_TILE_ARGS);
void quantize_rows_avx512bw(DK_QUANTIZE_ROWS_ARGS);
void qtile_k4_avx512bw(DK_QUANT_TILE_ARGS);
void quantize_rows_k_avx512bw(DK_QUANTIZE_ROWS_ARGS);
void qtile_q8_avxvnni(DK_QUANT_TILE_ARGS);
void qtile_q4_avxvnni(DK_QUANT_TILE_ARGS);
void quantize_rows_avxvnni(DK_QUANTIZE_ROWS_ARGS);
void qtile_k4_avxvnni(DK_QUANT_TILE_ARGS);
void quantize_rows_k_avxvnni(DK_QUANTIZE_ROWS_ARGS);
void qtile_q8_avx2(DK_QUANT_TILE_ARGS);
void qtile_q4_avx2(DK_QUANT_TILE_ARGS);
void quantize_rows_avx2(DK_QUANTIZE_ROWS_ARGS);
void qtile_k4_avx2(DK_QUANT_TILE_ARGS);
void quantize_rows_k_avx2(DK_QUANTIZE_ROWS_ARGS);

}  // namespace dk::sensevoice_ggml::packed_detail
