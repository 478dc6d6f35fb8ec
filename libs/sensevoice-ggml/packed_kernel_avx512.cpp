#include "libs/sensevoice-ggml/packed_kernels.hpp"
#include "libs/sensevoice-ggml/packed_kernel.inc"

namespace dk::sensevoice_ggml::packed_detail {

static_assert(kR == kAvx512Rows && 2 * kLanes == kAvx512Width);

DK_PACKED_DEFINE_KERNELS(avx512)

}  // namespace dk::sensevoice_ggml::packed_detail
