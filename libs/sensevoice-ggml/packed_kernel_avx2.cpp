#include "libs/sensevoice-ggml/packed_kernels.hpp"
#include "libs/sensevoice-ggml/packed_kernel.inc"

namespace dk::sensevoice_ggml::packed_detail {

static_assert(kR == kAvx2Rows && 2 * kLanes == kAvx2Width);

DK_PACKED_DEFINE_KERNELS(avx2)

}  // namespace dk::sensevoice_ggml::packed_detail

// The integer kernels without VNNI share this file's flags.
#include "libs/sensevoice-ggml/packed_qkernel.inc"

namespace dk::sensevoice_ggml::packed_detail {

static_assert(kQR == kQuantAvx256Rows && 2 * kQLanes == kQuantAvx256Width);

DK_PACKED_DEFINE_QKERNELS(avx2)

}  // namespace dk::sensevoice_ggml::packed_detail
