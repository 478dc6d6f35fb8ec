#include "libs/sensevoice-ggml/packed_kernels.hpp"
#include "libs/sensevoice-ggml/packed_kernel.inc"

namespace dk::sensevoice_ggml::packed_detail {

static_assert(kR == kAvx2Rows && 2 * kLanes == kAvx2Width);

void tile_avx2(DK_PACKED_TILE_ARGS) { tile(x, ldx, w, ldw, kc, out, ld, rows, bias, relu, accumulate); }
void tile_half_avx2(DK_PACKED_TILE_HALF_ARGS) { tile(x, ldx, w, ldw, kc, out, ld, rows, bias, relu, accumulate); }
void fsmn_avx2(DK_PACKED_FSMN_ARGS) { fsmn(v, ldv, w, taps, width, n, t0, t1, out, ldo); }
void softmax_avx2(DK_PACKED_SOFTMAX_ARGS) { softmax_rows(rows, ld, count, n, padded, scale); }
void layer_norm_avx2(DK_PACKED_NORM_ARGS) { layer_norm_rows(x, ldx, width, t0, t1, w, b, eps, out, ldo); }

}  // namespace dk::sensevoice_ggml::packed_detail
