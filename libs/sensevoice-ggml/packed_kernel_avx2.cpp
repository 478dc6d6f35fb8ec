#include "libs/sensevoice-ggml/packed_kernels.hpp"
#include "libs/sensevoice-ggml/packed_kernel.inc"

namespace dk::sensevoice_ggml::packed_detail {

static_assert(kR == kAvx2Rows && 2 * kLanes == kAvx2Width);

DK_PACKED_DEFINE_KERNELS(avx2)

}  // namespace dk::sensevoice_ggml::packed_detail
