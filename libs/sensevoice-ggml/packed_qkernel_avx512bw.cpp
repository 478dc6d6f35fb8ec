#include "libs/sensevoice-ggml/packed_kernels.hpp"
#include "libs/sensevoice-ggml/packed_qkernel.inc"

namespace dk::sensevoice_ggml::packed_detail {

static_assert(kQR == kQuantAvx512Rows && 2 * kQLanes == kQuantAvx512Width);

DK_PACKED_DEFINE_QKERNELS(avx512bw)

}  // namespace dk::sensevoice_ggml::packed_detail
