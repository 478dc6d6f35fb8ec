// The encoder's dense arithmetic on AVX2 and AVX-512 machines, as ggml custom operators: matrix
// products with weights packed at load time, multi-head attention, the FSMN memory and layer
// normalisation.
//
// ggml's generic F32 kernels compute each output as a dot product of two rows; for the encoder's
// shapes (hundreds of frames times 512 to 2048 channels) an outer-product kernel over weights packed
// once at load time, blocked so that weights and frames stay in cache, is several times faster. The
// weights are rearranged in place into panels of 32 output channels (for every input index, 32
// consecutive values), so a packed tensor keeps its size and shape but must only be used through
// `packed_linear`. Half-precision weights (the published F16 files) stay half precision in memory
// and are widened exactly inside the kernel. The attention runs on the same kernel and fuses the
// softmax into the scores.
//
// Block-quantised weights (Q8_0 and Q4_0 files) stay quantised: they are rearranged in place into
// panels of the same size for integer kernels (packed_qkernel.inc), and the activations are
// quantised per row and block as ggml does for these types before each product, so a product costs
// integer dot products (VNNI where the CPU has it, vpmaddubsw otherwise) instead of float
// multiply-adds.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

struct ggml_context;
struct ggml_tensor;

namespace dk::sensevoice_ggml {

// True when the CPU runs a packed kernel (AVX-512F, or AVX2 with FMA and F16C).
bool packed_gemm_available();

// The kernels this CPU runs, fastest first; the first is in use unless another is selected.
std::vector<std::string_view> packed_kernels();

// Makes `name` (one of packed_kernels()) the kernel of every later product; false otherwise.
// Both kernels read the same packed layout and sum in the same order, so results are identical.
bool select_packed_kernel(std::string_view name);

// The integer kernels this CPU runs for quantised weights, fastest first ("avx512vnni", "avx512bw",
// "avxvnni", "avx2"), and the choice among them as for the float kernels. They compute identical
// results.
// "ggml" leaves the quantised products of models loaded afterwards to ggml's own kernels (the
// reference our kernels are compared with).
std::vector<std::string_view> quant_kernels();
bool select_quant_kernel(std::string_view name);

// `n` rounded up to whole panels of output channels.
int64_t whole_panels(int64_t n);

// Whether `w` (F32, F16, Q8_0 or Q4_0, ne = (k, m), contiguous) has a shape and type a packed
// kernel of this CPU takes.
bool packable(const ggml_tensor* w);

// Rearranges the data of `w` (host memory) into panels. Call once, before any use.
void pack_weights(ggml_tensor* w);

// y = x * W^T + b (ReLU applied when `relu`), for x of ne = (k, n) and packed W of ne = (k, m);
// the result has ne = (m, n).
ggml_tensor* packed_linear(ggml_context* ctx, ggml_tensor* x, ggml_tensor* w, ggml_tensor* b, bool relu);

// Three products of one shape (packed W of ne = (k, m) each) side by side in one operator: the
// result has ne = (3 * m, n), the i-th product in values [i * m, (i + 1) * m) of every row.
ggml_tensor* packed_linear3(ggml_context* ctx, ggml_tensor* x, const std::array<ggml_tensor*, 3>& w,
                            const std::array<ggml_tensor*, 3>& b);

// For each row of x (ne = (k, n)), the index of the largest of the first `valid` values of
// x * W^T + b (W packed, ne = (k, m)), the first on ties; the result has ne = (n) int32. The scores
// are made a few frames and a block of columns at a time and never kept whole.
ggml_tensor* packed_linear_argmax(ggml_context* ctx, ggml_tensor* x, ggml_tensor* w, ggml_tensor* b, int64_t valid);

// Rearranges FSMN taps (F32, ne = (taps, width), host memory, width a multiple of 32) tap-major,
// for packed_fsmn only. Call once, before any use.
void pack_fsmn(ggml_tensor* w);

// The FSMN memory v[t] + sum_j w[j] * v[t + j - taps / 2] per channel (frames outside the input as
// zeros) for v of ne = (width, n), rows of any stride, and taps packed by pack_fsmn.
ggml_tensor* packed_fsmn(ggml_context* ctx, ggml_tensor* v, ggml_tensor* w);

// Whether packed_attention takes `heads` heads over `width` values (head width a multiple of 32).
bool packed_attention_fits(int64_t width, int64_t heads);

// Multi-head scaled dot-product attention with the same kernels: q, k and v have ne = (width, n)
// (rows of any stride), head h taking values [h, h + 1) * width / heads; the result has their shape.
// The scores are made a block of query rows at a time, turned into weights (the softmax) while in
// cache and applied to the values at once: the working memory grows with the utterance's length,
// not with its square.
ggml_tensor* packed_attention(ggml_context* ctx, ggml_tensor* q, ggml_tensor* k, ggml_tensor* v, int64_t heads,
                              float scale);

// Whether packed_layer_norm takes rows of `width` values on this CPU.
bool packed_layer_norm_fits(int64_t width);

// (x - mean) / sqrt(variance + eps) * w + b over each row of x (ne = (width, n)) in one pass.
ggml_tensor* packed_layer_norm(ggml_context* ctx, ggml_tensor* x, ggml_tensor* w, ggml_tensor* b, float eps);

}  // namespace dk::sensevoice_ggml
