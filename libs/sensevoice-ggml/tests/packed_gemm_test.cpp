// The packed matrix kernels against a plain reference, across shapes that exercise every blocking
// remainder and the bias and ReLU epilogue.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

#include "ggml-backend.h"
#include "ggml-cpu.h"
#include "ggml.h"
#include "libs/sensevoice-ggml/packed_gemm.hpp"

namespace {

using dk::sensevoice_ggml::pack_weights;
using dk::sensevoice_ggml::packable;
using dk::sensevoice_ggml::packed_gemm_available;
using dk::sensevoice_ggml::packed_kernels;
using dk::sensevoice_ggml::packed_linear;
using dk::sensevoice_ggml::select_packed_kernel;

// Computes `y` on three threads, so that the work is split unevenly.
bool compute(ggml_context* ctx, ggml_tensor* y) {
  ggml_cgraph* gf = ggml_new_graph(ctx);
  ggml_build_forward_expand(gf, y);
  return ggml_graph_compute_with_ctx(ctx, gf, 3) == GGML_STATUS_SUCCESS;
}

// bias[j] + x[t] . w[j] (k values each, row-major) in double, ReLU applied when `relu`.
double plain_product(const std::vector<float>& x, const std::vector<float>& w, const float* bias, int64_t k,
                     int64_t t, int64_t j, bool relu) {
  double sum = bias[j];
  for (int64_t i = 0; i < k; ++i) sum += static_cast<double>(x[t * k + i]) * w[j * k + i];
  return relu && sum < 0 ? 0 : sum;
}

// Every kernel this CPU runs, with single- and half-precision weights, over shapes that leave
// partial frame blocks, partial frame tiles, a partial group of panels and depths that are not a
// multiple of the depth block.
TEST(PackedGemm, MatchesAPlainProduct) {
  const std::vector<std::string_view> kernels = packed_kernels();
  if (kernels.empty()) GTEST_SKIP() << "no AVX2 or AVX-512 on this CPU";
  struct Shape {
    int64_t k, m, n;
    bool relu;
  };
  const Shape shapes[] = {{64, 32, 1, false},    {560, 64, 11, true},   {96, 96, 12, false},
                          {131, 32, 13, true},   {512, 64, 100, false}, {777, 160, 197, true},
                          {1031, 96, 5, false}};
  std::mt19937 rng(3);
  std::normal_distribution<float> dist(0.0f, 1.0f);
  for (const auto& [s, wtype] : [&] {
         std::vector<std::pair<Shape, ggml_type>> all;
         for (ggml_type t : {GGML_TYPE_F32, GGML_TYPE_F16})
           for (const Shape& shape : shapes) all.emplace_back(shape, t);
         return all;
       }()) {
    SCOPED_TRACE(testing::Message() << s.k << "x" << s.m << " n=" << s.n << " " << ggml_type_name(wtype));
    ggml_init_params params{64 * 1024 * 1024, nullptr, false};
    ggml_context* ctx = ggml_init(params);
    ggml_tensor* x = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, s.k, s.n);
    ggml_tensor* w = ggml_new_tensor_2d(ctx, wtype, s.k, s.m);
    ggml_tensor* b = ggml_new_tensor_1d(ctx, GGML_TYPE_F32, s.m);
    std::vector<float> wd(static_cast<std::size_t>(s.k * s.m));
    for (float& v : wd) v = dist(rng);
    if (wtype == GGML_TYPE_F16) {
      // The reference uses the values the file holds: half precision, widened exactly.
      ggml_fp32_to_fp16_row(wd.data(), static_cast<ggml_fp16_t*>(w->data), ggml_nelements(w));
      ggml_fp16_to_fp32_row(static_cast<const ggml_fp16_t*>(w->data), wd.data(), ggml_nelements(w));
    } else {
      std::memcpy(w->data, wd.data(), wd.size() * sizeof(float));
    }
    for (ggml_tensor* t : {x, b}) {
      float* d = static_cast<float*>(t->data);
      for (int64_t i = 0; i < ggml_nelements(t); ++i) d[i] = dist(rng);
    }
    ASSERT_TRUE(packable(w));
    pack_weights(w);
    const std::vector<float> xd(static_cast<const float*>(x->data), static_cast<const float*>(x->data) + s.k * s.n);
    const float* bd = static_cast<const float*>(b->data);
    std::vector<float> first;
    for (std::string_view kernel : kernels) {
      SCOPED_TRACE(kernel);
      ASSERT_TRUE(select_packed_kernel(kernel));
      ggml_tensor* y = packed_linear(ctx, x, w, b, s.relu);
      ASSERT_TRUE(compute(ctx, y));
      const float* yd = static_cast<const float*>(y->data);
      for (int64_t t = 0; t < s.n; ++t) {
        for (int64_t j = 0; j < s.m; ++j) {
          const double ref = plain_product(xd, wd, bd, s.k, t, j, s.relu);
          ASSERT_NEAR(yd[t * s.m + j], ref, 1e-3 * std::sqrt(static_cast<double>(s.k))) << t << "," << j;
        }
      }
      // The kernels sum in the same order, so a machine's choice never changes a transcript.
      if (first.empty()) {
        first.assign(yd, yd + s.m * s.n);
      } else {
        ASSERT_EQ(std::memcmp(first.data(), yd, first.size() * sizeof(float)), 0);
      }
    }
    ggml_free(ctx);
  }
  select_packed_kernel(kernels.front());
}

// Attention against a plain softmax(q k^T * scale) v per head, with and without padded keys, and
// scores far apart (a scale that makes most weights vanish).
TEST(PackedGemm, AttentionMatchesAPlainComputation) {
  const std::vector<std::string_view> kernels = packed_kernels();
  if (kernels.empty()) GTEST_SKIP() << "no AVX2 or AVX-512 on this CPU";
  constexpr int64_t kWidth = 96, kHeads = 3, kHeadWidth = kWidth / kHeads;
  ASSERT_TRUE(dk::sensevoice_ggml::packed_attention_fits(kWidth, kHeads));
  ASSERT_FALSE(dk::sensevoice_ggml::packed_attention_fits(kWidth, 2));
  std::mt19937 rng(5);
  std::normal_distribution<float> dist(0.0f, 1.0f);
  struct Case {
    int64_t n;
    float scale;
  };
  for (const auto [n, scale] : {Case{1, 0.3f}, Case{37, 0.3f}, Case{64, 0.3f}, Case{131, 0.3f}, Case{131, 5.0f}}) {
    SCOPED_TRACE(testing::Message() << "n=" << n << " scale=" << scale);
    ggml_init_params params{64 * 1024 * 1024, nullptr, false};
    ggml_context* ctx = ggml_init(params);
    ggml_tensor* qkv[3];
    for (ggml_tensor*& t : qkv) {
      t = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, kWidth, n);
      for (int64_t i = 0; i < ggml_nelements(t); ++i) static_cast<float*>(t->data)[i] = dist(rng);
    }
    auto at = [&](int which, int64_t t, int64_t c) {
      return static_cast<double>(static_cast<const float*>(qkv[which]->data)[t * kWidth + c]);
    };
    for (std::string_view kernel : kernels) {
      SCOPED_TRACE(kernel);
      ASSERT_TRUE(select_packed_kernel(kernel));
      ggml_tensor* y = dk::sensevoice_ggml::packed_attention(ctx, qkv[0], qkv[1], qkv[2], kHeads, scale);
      ASSERT_TRUE(compute(ctx, y));
      const float* yd = static_cast<const float*>(y->data);
      for (int64_t h = 0; h < kHeads; ++h) {
        for (int64_t t = 0; t < n; ++t) {
          std::vector<double> p(static_cast<std::size_t>(n));
          double top = -1e300, sum = 0.0;
          for (int64_t j = 0; j < n; ++j) {
            double dot = 0.0;
            for (int64_t c = h * kHeadWidth; c < (h + 1) * kHeadWidth; ++c) dot += at(0, t, c) * at(1, j, c);
            p[j] = dot * scale;
            top = std::max(top, p[j]);
          }
          for (double& e : p) sum += (e = std::exp(e - top));
          for (int64_t c = h * kHeadWidth; c < (h + 1) * kHeadWidth; ++c) {
            double ref = 0.0;
            for (int64_t j = 0; j < n; ++j) ref += p[j] / sum * at(2, j, c);
            ASSERT_NEAR(yd[t * kWidth + c], ref, 1e-4) << "head " << h << ", frame " << t << ", value " << c;
          }
        }
      }
    }
    ggml_free(ctx);
  }
  select_packed_kernel(kernels.front());
}

// The FSMN memory against a plain per-channel sum, for inputs shorter and longer than the taps and
// rows with a stride (values taken from a wider product).
TEST(PackedGemm, FsmnMatchesAPlainSum) {
  const std::vector<std::string_view> kernels = packed_kernels();
  if (kernels.empty()) GTEST_SKIP() << "no AVX2 or AVX-512 on this CPU";
  constexpr int64_t kWidth = 64, kTaps = 11, kStride = 3 * kWidth;
  std::mt19937 rng(7);
  std::normal_distribution<float> dist(0.0f, 1.0f);
  for (const int64_t n : {int64_t{1}, int64_t{3}, int64_t{40}}) {
    SCOPED_TRACE(testing::Message() << "n=" << n);
    ggml_init_params params{16 * 1024 * 1024, nullptr, false};
    ggml_context* ctx = ggml_init(params);
    ggml_tensor* wide = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, kStride, n);
    ggml_tensor* taps = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, kTaps, kWidth);
    for (ggml_tensor* t : {wide, taps}) {
      for (int64_t i = 0; i < ggml_nelements(t); ++i) static_cast<float*>(t->data)[i] = dist(rng);
    }
    const std::vector<float> w(static_cast<float*>(taps->data), static_cast<float*>(taps->data) + kTaps * kWidth);
    const float* vd = static_cast<const float*>(wide->data) + kWidth;
    dk::sensevoice_ggml::pack_fsmn(taps);
    ggml_tensor* v = ggml_view_2d(ctx, wide, kWidth, n, wide->nb[1], kWidth * sizeof(float));
    for (std::string_view kernel : kernels) {
      SCOPED_TRACE(kernel);
      ASSERT_TRUE(select_packed_kernel(kernel));
      ggml_tensor* y = dk::sensevoice_ggml::packed_fsmn(ctx, v, taps);
      ASSERT_TRUE(compute(ctx, y));
      const float* yd = static_cast<const float*>(y->data);
      for (int64_t t = 0; t < n; ++t) {
        for (int64_t c = 0; c < kWidth; ++c) {
          double ref = vd[t * kStride + c];
          for (int64_t j = 0; j < kTaps; ++j) {
            const int64_t src = t + j - kTaps / 2;
            if (src >= 0 && src < n) ref += static_cast<double>(w[c * kTaps + j]) * vd[src * kStride + c];
          }
          ASSERT_NEAR(yd[t * kWidth + c], ref, 1e-4) << "frame " << t << ", channel " << c;
        }
      }
    }
    ggml_free(ctx);
  }
  select_packed_kernel(kernels.front());
}

// Layer normalisation against a plain two-pass computation, on rows with an offset mean and a
// stride (a view into wider rows).
TEST(PackedGemm, LayerNormMatchesAPlainComputation) {
  const std::vector<std::string_view> kernels = packed_kernels();
  if (kernels.empty()) GTEST_SKIP() << "no AVX2 or AVX-512 on this CPU";
  EXPECT_FALSE(dk::sensevoice_ggml::packed_layer_norm_fits(40));
  std::mt19937 rng(9);
  std::normal_distribution<float> dist(3.0f, 2.0f);
  for (const int64_t width : {int64_t{16}, int64_t{560}}) {
    SCOPED_TRACE(testing::Message() << "width " << width);
    ASSERT_TRUE(dk::sensevoice_ggml::packed_layer_norm_fits(width));
    constexpr int64_t kRows = 7;
    ggml_init_params params{16 * 1024 * 1024, nullptr, false};
    ggml_context* ctx = ggml_init(params);
    ggml_tensor* wide = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, width + 16, kRows);
    ggml_tensor* w = ggml_new_tensor_1d(ctx, GGML_TYPE_F32, width);
    ggml_tensor* b = ggml_new_tensor_1d(ctx, GGML_TYPE_F32, width);
    for (ggml_tensor* t : {wide, w, b}) {
      for (int64_t i = 0; i < ggml_nelements(t); ++i) static_cast<float*>(t->data)[i] = dist(rng);
    }
    ggml_tensor* x = ggml_view_2d(ctx, wide, width, kRows, wide->nb[1], 0);
    const float* wd = static_cast<const float*>(w->data);
    const float* bd = static_cast<const float*>(b->data);
    for (std::string_view kernel : kernels) {
      SCOPED_TRACE(kernel);
      ASSERT_TRUE(select_packed_kernel(kernel));
      ggml_tensor* y = dk::sensevoice_ggml::packed_layer_norm(ctx, x, w, b, 1e-5f);
      ASSERT_TRUE(compute(ctx, y));
      for (int64_t t = 0; t < kRows; ++t) {
        const float* row = static_cast<const float*>(wide->data) + t * (width + 16);
        double mean = 0.0, var = 0.0;
        for (int64_t c = 0; c < width; ++c) mean += row[c] / static_cast<double>(width);
        for (int64_t c = 0; c < width; ++c) var += (row[c] - mean) * (row[c] - mean) / static_cast<double>(width);
        for (int64_t c = 0; c < width; ++c) {
          const double ref = (row[c] - mean) / std::sqrt(var + 1e-5) * wd[c] + bd[c];
          ASSERT_NEAR(static_cast<const float*>(y->data)[t * width + c], ref, 1e-4) << t << "," << c;
        }
      }
    }
    ggml_free(ctx);
  }
  select_packed_kernel(kernels.front());
}

// The integer kernels for Q8_0, Q4_0 and Q4_K weights against a plain product of the weights and
// the activations as ggml quantises them for these types (Q8_0 blocks of 32, Q8_K super-blocks of
// 256), and against ggml's own quantised product, over shapes that leave
// partial frame blocks and tiles, a partial group of panels and a depth that is not a whole run of
// blocks; and every kernel this CPU runs gives the same bits. The extreme cases hold values of one
// magnitude with the signs lined up, so that nearly every quantised value is at its type's extreme
// (127, or 15 for 4 bits) and every product of a row has one sign: where a 16-bit partial sum
// taken one step too far would saturate.
TEST(PackedGemm, QuantizedMatchesAPlainProduct) {
  const std::vector<std::string_view> kernels = dk::sensevoice_ggml::quant_kernels();
  if (kernels.empty()) GTEST_SKIP() << "no AVX2 on this CPU";
  struct Shape {
    int64_t k, m, n;
    bool relu;
    bool extremes = false;
  };
  const Shape shapes[] = {{32, 32, 1, false},    {64, 64, 7, true},      {544, 96, 13, false},
                          {768, 96, 11, true},   {512, 160, 97, true},   {2048, 64, 20, false},
                          {96, 32, 200, true},   {256, 64, 9, false, true}, {2048, 96, 13, false, true}};
  std::mt19937 rng(11);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::bernoulli_distribution coin;
  for (const ggml_type wtype : {GGML_TYPE_Q8_0, GGML_TYPE_Q4_0, GGML_TYPE_Q4_K}) {
    const auto* traits = ggml_get_type_traits(wtype);
    const ggml_type xtype = ggml_get_type_traits_cpu(wtype)->vec_dot_type;
    for (const Shape& s : shapes) {
      if (s.k % ggml_blck_size(wtype) != 0) continue;
      SCOPED_TRACE(testing::Message() << s.k << "x" << s.m << " n=" << s.n << " " << ggml_type_name(wtype)
                                      << (s.extremes ? " extremes" : ""));
      ggml_init_params params{64 * 1024 * 1024, nullptr, false};
      ggml_context* ctx = ggml_init(params);
      ggml_tensor* x = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, s.k, s.n);
      ggml_tensor* w = ggml_new_tensor_2d(ctx, wtype, s.k, s.m);
      ggml_tensor* b = ggml_new_tensor_1d(ctx, GGML_TYPE_F32, s.m);
      for (ggml_tensor* t : {x, b}) {
        float* d = static_cast<float*>(t->data);
        for (int64_t i = 0; i < ggml_nelements(t); ++i) d[i] = normal(rng);
      }
      std::vector<float> wd(static_cast<std::size_t>(s.k * s.m));
      for (float& v : wd) v = normal(rng);
      if (s.extremes) {
        // One sign per row; in the weights, the first of each 32 values opposite (so that 4-bit
        // types, whose largest value maps to -8 or to their minimum, put the rest at 15).
        for (int64_t t = 0; t < s.n; ++t) {
          std::fill_n(static_cast<float*>(x->data) + t * s.k, s.k, coin(rng) ? 1.0f : -1.0f);
        }
        for (int64_t j = 0; j < s.m; ++j) {
          const float sign = coin(rng) ? 1.0f : -1.0f;
          for (int64_t i = 0; i < s.k; ++i) wd[j * s.k + i] = i % 32 == 0 ? -sign : sign;
        }
      }
      // Weights as the file holds them, and the values they stand for.
      ggml_quantize_chunk(wtype, wd.data(), w->data, 0, s.m, s.k, nullptr);
      traits->to_float(w->data, wd.data(), ggml_nelements(w));
      // The activations' values after ggml's own quantisation of each row for this weight type.
      std::vector<float> xd(static_cast<std::size_t>(s.k * s.n));
      std::vector<char> xq(ggml_row_size(xtype, s.k));
      for (int64_t t = 0; t < s.n; ++t) {
        ggml_get_type_traits_cpu(xtype)->from_float(static_cast<const float*>(x->data) + t * s.k, xq.data(), s.k);
        if (xtype == GGML_TYPE_Q8_K) {  // ggml has no conversion back: a float scale, 256 values, 16 sums
          for (int64_t i = 0; i < s.k; ++i) {
            const char* block = xq.data() + (i / 256) * ggml_type_size(GGML_TYPE_Q8_K);
            float d;
            std::memcpy(&d, block, sizeof d);
            xd[t * s.k + i] = d * static_cast<float>(static_cast<int8_t>(block[4 + i % 256]));
          }
        } else {
          ggml_get_type_traits(xtype)->to_float(xq.data(), xd.data() + t * s.k, s.k);
        }
      }
      // ggml's own product of the same file blocks, which quantises the activations itself.
      ggml_tensor* ggml_y = ggml_add(ctx, ggml_mul_mat(ctx, ggml_dup_tensor(ctx, w), x), b);
      std::memcpy(ggml_y->src[0]->src[0]->data, w->data, ggml_nbytes(w));
      if (s.relu) ggml_y = ggml_relu(ctx, ggml_y);
      ASSERT_TRUE(compute(ctx, ggml_y));
      ASSERT_TRUE(packable(w));
      pack_weights(w);
      const float* bd = static_cast<const float*>(b->data);
      std::vector<float> first;
      for (std::string_view kernel : kernels) {
        SCOPED_TRACE(kernel);
        ASSERT_TRUE(dk::sensevoice_ggml::select_quant_kernel(kernel));
        ggml_tensor* y = packed_linear(ctx, x, w, b, s.relu);
        ASSERT_TRUE(compute(ctx, y));
        const float* yd = static_cast<const float*>(y->data);
        for (int64_t t = 0; t < s.n; ++t) {
          for (int64_t j = 0; j < s.m; ++j) {
            const double ref = plain_product(xd, wd, bd, s.k, t, j, s.relu);
            ASSERT_NEAR(yd[t * s.m + j], ref, 1e-4 * std::sqrt(static_cast<double>(s.k))) << t << "," << j;
            // The same integer sums as ggml's: only the order of the float sums differs.
            ASSERT_NEAR(yd[t * s.m + j], static_cast<const float*>(ggml_y->data)[t * s.m + j],
                        1e-5 * std::sqrt(static_cast<double>(s.k)))
                << t << "," << j;
          }
        }
        if (first.empty()) {
          first.assign(yd, yd + s.m * s.n);
        } else {
          ASSERT_EQ(std::memcmp(first.data(), yd, first.size() * sizeof(float)), 0);
        }
      }
      ggml_free(ctx);
    }
  }
  dk::sensevoice_ggml::select_quant_kernel(kernels.front());
}

// The best score per frame without the scores kept whole: the same index as the argmax of the full
// product for every packed weight type and kernel, over more frames than one thread's share and more columns
// than one block of the vocabulary, with the padding columns (scored highest here) left out and a
// tie across two blocks of columns won by the first.
TEST(PackedGemm, ArgmaxMatchesTheFullProduct) {
  if (!packed_gemm_available()) GTEST_SKIP() << "no AVX2 or AVX-512 on this CPU";
  constexpr int64_t kK = 256, kM = 2112, kValid = 2090, kN = 301, kTied = 7;
  std::mt19937 rng(13);
  std::normal_distribution<float> dist(0.0f, 1.0f);
  std::vector<ggml_type> types = {GGML_TYPE_F32, GGML_TYPE_F16};
  const std::vector<std::string_view> quant_kernels = dk::sensevoice_ggml::quant_kernels();
  if (!quant_kernels.empty()) {
    types.insert(types.end(), {GGML_TYPE_Q8_0, GGML_TYPE_Q4_0, GGML_TYPE_Q4_K});
  }
  for (const ggml_type wtype : types) {
    SCOPED_TRACE(ggml_type_name(wtype));
    ggml_init_params params{64 * 1024 * 1024, nullptr, false};
    ggml_context* ctx = ggml_init(params);
    ggml_tensor* x = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, kK, kN);
    ggml_tensor* w = ggml_new_tensor_2d(ctx, wtype, kK, kM);
    ggml_tensor* b = ggml_new_tensor_1d(ctx, GGML_TYPE_F32, kM);
    for (ggml_tensor* t : {x, b}) {
      for (int64_t i = 0; i < ggml_nelements(t); ++i) static_cast<float*>(t->data)[i] = dist(rng);
    }
    std::vector<float> wd(static_cast<std::size_t>(kK * kM));
    for (float& v : wd) v = dist(rng);
    // Column 1500 repeats column 100, and frame kTied points along them: both score far above the rest.
    std::copy_n(wd.begin() + 100 * kK, kK, wd.begin() + 1500 * kK);
    static_cast<float*>(b->data)[1500] = static_cast<float*>(b->data)[100];
    for (int64_t i = 0; i < kK; ++i) static_cast<float*>(x->data)[kTied * kK + i] = 4.0f * wd[100 * kK + i];
    ggml_quantize_chunk(wtype, wd.data(), w->data, 0, kM, kK, nullptr);
    for (int64_t j = kValid; j < kM; ++j) static_cast<float*>(b->data)[j] = 1e6f;
    pack_weights(w);
    const bool quantized = wtype != GGML_TYPE_F32 && wtype != GGML_TYPE_F16;
    for (std::string_view kernel : quantized ? quant_kernels : packed_kernels()) {
      SCOPED_TRACE(kernel);
      ASSERT_TRUE(quantized ? dk::sensevoice_ggml::select_quant_kernel(kernel) : select_packed_kernel(kernel));
      ggml_tensor* full = packed_linear(ctx, x, w, b, false);
      ggml_tensor* best = dk::sensevoice_ggml::packed_linear_argmax(ctx, x, w, b, kValid);
      ASSERT_TRUE(compute(ctx, full));
      ASSERT_TRUE(compute(ctx, best));
      for (int64_t t = 0; t < kN; ++t) {
        const float* row = static_cast<const float*>(full->data) + t * kM;
        ASSERT_EQ(static_cast<const int32_t*>(best->data)[t], std::max_element(row, row + kValid) - row) << t;
      }
      EXPECT_EQ(static_cast<const int32_t*>(best->data)[kTied], 100);
    }
    ggml_free(ctx);
  }
  select_packed_kernel(packed_kernels().front());
  if (!quant_kernels.empty()) dk::sensevoice_ggml::select_quant_kernel(quant_kernels.front());
}

TEST(PackedGemm, TakesOnlyWholePanelsAndBlocksOfItsTypes) {
  ggml_init_params params{1024 * 1024, nullptr, true};
  ggml_context* ctx = ggml_init(params);
  EXPECT_EQ(packable(ggml_new_tensor_2d(ctx, GGML_TYPE_F32, 64, 64)), packed_gemm_available());
  EXPECT_FALSE(packable(ggml_new_tensor_2d(ctx, GGML_TYPE_F32, 64, 48)));
  EXPECT_EQ(packable(ggml_new_tensor_2d(ctx, GGML_TYPE_F16, 64, 64)), packed_gemm_available());
  EXPECT_FALSE(packable(ggml_new_tensor_2d(ctx, GGML_TYPE_F16, 64, 48)));
  const bool quant = !dk::sensevoice_ggml::quant_kernels().empty();
  EXPECT_EQ(packable(ggml_new_tensor_2d(ctx, GGML_TYPE_Q8_0, 64, 64)), quant);
  EXPECT_EQ(packable(ggml_new_tensor_2d(ctx, GGML_TYPE_Q4_0, 64, 64)), quant);
  EXPECT_FALSE(packable(ggml_new_tensor_2d(ctx, GGML_TYPE_Q8_0, 64, 48)));
  EXPECT_EQ(packable(ggml_new_tensor_2d(ctx, GGML_TYPE_Q4_K, 512, 64)), quant);
  EXPECT_FALSE(packable(ggml_new_tensor_2d(ctx, GGML_TYPE_Q4_K, 544, 64)));
  EXPECT_FALSE(packable(ggml_new_tensor_2d(ctx, GGML_TYPE_Q4_1, 64, 64)));
  ggml_free(ctx);
}

}  // namespace
