// The packed matrix kernel against a plain reference, across frame counts that exercise every
// micro-kernel height and the bias and ReLU epilogue.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "ggml-backend.h"
#include "ggml-cpu.h"
#include "ggml.h"
#include "libs/sensevoice-ggml/packed_gemm.hpp"

namespace {

using dk::sensevoice_ggml::pack_weights;
using dk::sensevoice_ggml::packable;
using dk::sensevoice_ggml::packed_gemm_available;
using dk::sensevoice_ggml::packed_linear;

TEST(PackedGemm, MatchesAPlainProduct) {
  if (!packed_gemm_available()) GTEST_SKIP() << "no AVX-512 on this CPU";
  struct Shape {
    int64_t k, m, n;
    bool relu;
  };
  const Shape shapes[] = {{64, 32, 1, false}, {560, 64, 11, true}, {96, 96, 12, false},
                          {128, 32, 13, true}, {512, 64, 100, false}};
  std::mt19937 rng(3);
  std::normal_distribution<float> dist(0.0f, 1.0f);
  for (const Shape& s : shapes) {
    SCOPED_TRACE(testing::Message() << s.k << "x" << s.m << " n=" << s.n);
    ggml_init_params params{64 * 1024 * 1024, nullptr, false};
    ggml_context* ctx = ggml_init(params);
    ggml_tensor* x = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, s.k, s.n);
    ggml_tensor* w = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, s.k, s.m);
    ggml_tensor* b = ggml_new_tensor_1d(ctx, GGML_TYPE_F32, s.m);
    for (ggml_tensor* t : {x, w, b}) {
      float* d = static_cast<float*>(t->data);
      for (int64_t i = 0; i < ggml_nelements(t); ++i) d[i] = dist(rng);
    }
    const std::vector<float> wd(static_cast<float*>(w->data), static_cast<float*>(w->data) + s.k * s.m);
    ASSERT_TRUE(packable(w));
    pack_weights(w);
    ggml_tensor* y = packed_linear(ctx, x, w, b, s.relu);
    ggml_cgraph* gf = ggml_new_graph(ctx);
    ggml_build_forward_expand(gf, y);
    ASSERT_EQ(ggml_graph_compute_with_ctx(ctx, gf, 3), GGML_STATUS_SUCCESS);

    const float* xd = static_cast<const float*>(x->data);
    const float* bd = static_cast<const float*>(b->data);
    const float* yd = static_cast<const float*>(y->data);
    for (int64_t t = 0; t < s.n; ++t) {
      for (int64_t j = 0; j < s.m; ++j) {
        double ref = bd[j];
        for (int64_t i = 0; i < s.k; ++i) ref += static_cast<double>(xd[t * s.k + i]) * wd[j * s.k + i];
        if (s.relu && ref < 0) ref = 0;
        ASSERT_NEAR(yd[t * s.m + j], ref, 1e-3 * std::sqrt(static_cast<double>(s.k))) << t << "," << j;
      }
    }
    ggml_free(ctx);
  }
}

TEST(PackedGemm, TakesOnlyWholePanelsOfSinglePrecision) {
  ggml_init_params params{1024 * 1024, nullptr, true};
  ggml_context* ctx = ggml_init(params);
  EXPECT_EQ(packable(ggml_new_tensor_2d(ctx, GGML_TYPE_F32, 64, 64)), packed_gemm_available());
  EXPECT_FALSE(packable(ggml_new_tensor_2d(ctx, GGML_TYPE_F32, 64, 48)));
  EXPECT_FALSE(packable(ggml_new_tensor_2d(ctx, GGML_TYPE_F16, 64, 64)));
  EXPECT_FALSE(packable(ggml_new_tensor_2d(ctx, GGML_TYPE_Q8_0, 64, 64)));
  ggml_free(ctx);
}

}  // namespace
