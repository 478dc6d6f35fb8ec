// A single-precision matrix product for the encoder's weight matrices on AVX-512 machines.
//
// ggml's generic F32 kernels compute each output as a dot product of two rows; for the encoder's
// shapes (hundreds of frames times 512 to 2048 channels) an outer-product kernel over weights packed
// once at load time is about twice as fast. The weights are rearranged in place into panels of 32
// output channels (for every input index, 32 consecutive values), so a packed tensor keeps its size
// and shape but must only be used through `packed_linear`.
#pragma once

struct ggml_context;
struct ggml_tensor;

namespace dk::sensevoice_ggml {

// True when the CPU runs the packed kernel (AVX-512F).
bool packed_gemm_available();

// Whether `w` (F32, ne = (k, m), contiguous) has a shape the packed kernel takes.
bool packable(const ggml_tensor* w);

// Rearranges the data of `w` (host memory) into panels. Call once, before any use.
void pack_weights(ggml_tensor* w);

// y = x * W^T + b (ReLU applied when `relu`), for x of ne = (k, n) and packed W of ne = (k, m);
// the result has ne = (m, n).
ggml_tensor* packed_linear(ggml_context* ctx, ggml_tensor* x, ggml_tensor* w, ggml_tensor* b, bool relu);

}  // namespace dk::sensevoice_ggml
