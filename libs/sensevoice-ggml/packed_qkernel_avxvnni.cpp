#include "libs/sensevoice-ggml/packed_kernels.hpp"
#include "libs/sensevoice-ggml/packed_qkernel.inc"

namespace dk::sensevoice_ggml::packed_detail {

static_assert(kQR == kQuantAvx256Rows && 2 * kQLanes == kQuantAvx256Width);

DK_PACKED_DEFINE_QKERNELS(avxvnni)

}  // namespace dk::sensevoice_ggml::packed_detail
