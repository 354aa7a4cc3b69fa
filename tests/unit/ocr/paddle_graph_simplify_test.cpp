// The model graph rewrites: what they fold, that the runtime computes the
// same from the rewritten graph as a plain reference computation of the
// original, and that models they do not fit, or bytes that are no model,
// are left alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ocr/paddle/graph_simplify.h"
#include "ocr/paddle/onnx_runtime.h"
#include "ocr/paddle/int8_tables.h"
#include "paddle_support.h"

namespace pagewren::ocr::paddle {
namespace {

std::vector<std::uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The parameters of conv_blocks.onnx, as tests/support/ocr_models.py
// writes them (block_weights there).
struct Block {
  std::vector<float> weights, bias;
  float s1, b1, s2, b2;
  int out_channels, in_per_group, kernel, pad;
};

std::vector<float> fixture_values(int n, int seed) {
  std::vector<float> v;
  for (int i = 0; i < n; ++i) v.push_back(static_cast<float>(((i * 37 + seed * 11) % 23) - 10) / 16.0f);
  return v;
}

std::vector<Block> fixture_blocks() {
  return {
      {fixture_values(4 * 9, 1), fixture_values(4, 2), 1.25f, -0.5f, 0.75f, 0.25f, 4, 1, 3, 1},
      {fixture_values(6 * 4, 3), fixture_values(6, 4), -0.8f, 0.3f, 1.5f, -0.125f, 6, 4, 1, 0},
      {fixture_values(6 * 9, 5), fixture_values(6, 6), 0.6f, 0.2f, 2.0f, 0.5f, 6, 1, 3, 1},
  };
}

constexpr int kHeight = 6, kWidth = 10;

// The blocks computed step by step as the original graph spells them.
std::vector<float> reference(std::vector<float> x, int channels) {
  for (const Block& b : fixture_blocks()) {
    const int groups = channels / b.in_per_group;
    const int out_per_group = b.out_channels / groups;
    std::vector<float> y(static_cast<std::size_t>(b.out_channels * kHeight * kWidth));
    for (int m = 0; m < b.out_channels; ++m)
      for (int r = 0; r < kHeight; ++r)
        for (int c = 0; c < kWidth; ++c) {
          double sum = b.bias[static_cast<std::size_t>(m)];
          const int group = m / out_per_group;
          for (int ci = 0; ci < b.in_per_group; ++ci)
            for (int kr = 0; kr < b.kernel; ++kr)
              for (int kc = 0; kc < b.kernel; ++kc) {
                const int rr = r + kr - b.pad, cc = c + kc - b.pad;
                if (rr < 0 || rr >= kHeight || cc < 0 || cc >= kWidth) continue;  // zero padding
                const int in_channel = group * b.in_per_group + ci;
                sum += double{b.weights[static_cast<std::size_t>(((m * b.in_per_group + ci) * b.kernel + kr) * b.kernel + kc)]} *
                       x[static_cast<std::size_t>((in_channel * kHeight + rr) * kWidth + cc)];
              }
          const double a = b.s1 * sum + b.b1;
          const double swish = a * std::clamp(a + 3.0, 0.0, 6.0) / 6.0;
          y[static_cast<std::size_t>((m * kHeight + r) * kWidth + c)] = static_cast<float>(b.s2 * swish + b.b2);
        }
    x = std::move(y);
    channels = b.out_channels;
  }
  return x;
}

Tensor fixture_input() {
  Tensor t;
  t.shape = {1, 4, kHeight, kWidth};
  for (int i = 0; i < 4 * kHeight * kWidth; ++i) t.values.push_back(2.5f * std::sin(0.37f * static_cast<float>(i)));
  return t;
}

void expect_reference_output(std::span<const std::uint8_t> bytes, const char* what) {
  SCOPED_TRACE(what);
  auto model = onnx::parse_onnx(bytes, ModelKind::Recognition);
  ASSERT_TRUE(model.has_value()) << model.error().display();
  const Tensor input = fixture_input();
  auto out = (*model)->run(input);
  ASSERT_TRUE(out.has_value()) << out.error().message;
  const std::vector<float> expected = reference(input.values, 4);
  ASSERT_EQ(out->values.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    ASSERT_NEAR(out->values[i], expected[i], 1e-4 * (1.0 + std::fabs(expected[i]))) << "value " << i;
}

TEST(PaddleGraphSimplify, FoldsConvBlocksAndComputesTheSame) {
  const std::vector<std::uint8_t> bytes = read_bytes(testing::fixture_models() + "/conv_blocks.onnx");
  const auto simpler = simplify::simplify_graph(bytes);
  ASSERT_TRUE(simpler.has_value());
  // Every hard-swish and every affine step on a convolution's output; on
  // the input side the pointwise convolution's (folded whole) and the
  // padded depthwise one's (made a depthwise 1 x 1 convolution); the last
  // step feeds the graph's output, no convolution.
  EXPECT_EQ(simpler->hard_swishes, 3u);
  EXPECT_EQ(simpler->output_affines, 3u);
  EXPECT_EQ(simpler->input_affines, 2u);
  EXPECT_LT(simpler->bytes.size(), bytes.size());
  // Nothing is left to fold in the rewritten graph.
  EXPECT_FALSE(simplify::simplify_graph(simpler->bytes).has_value());

  PAGEWREN_NEED_RUNTIME();
  expect_reference_output(simpler->bytes, "the rewritten graph");
  expect_reference_output(bytes, "the file as loaded");
}

// conv_slice.onnx as tests/support/ocr_models.py writes it (slice_weights
// there): a padded 3 x 3 convolution with a bias, columns 1 to 8 of its
// output, a 1 x 1 convolution without one.
float slice_value(int i, int seed) { return static_cast<float>(((i * 41 + seed * 7) % 29) - 14) / 8.0f; }

struct SliceStages {
  std::vector<float> first, cut, out;  // [6,6,10], [6,6,8], [5,6,8]
};

SliceStages slice_reference(const std::vector<float>& x) {
  SliceStages s;
  s.first.assign(6 * kHeight * kWidth, 0.0f);
  for (int m = 0; m < 6; ++m)
    for (int r = 0; r < kHeight; ++r)
      for (int c = 0; c < kWidth; ++c) {
        double sum = slice_value(m, 2);
        for (int ci = 0; ci < 4; ++ci)
          for (int kr = 0; kr < 3; ++kr)
            for (int kc = 0; kc < 3; ++kc) {
              const int rr = r + kr - 1, cc = c + kc - 1;
              if (rr < 0 || rr >= kHeight || cc < 0 || cc >= kWidth) continue;
              const int at = ((m * 4 + ci) * 3 + kr) * 3 + kc;
              const float w = m == 2 ? 0.0f : slice_value(at, 1);
              sum += double{w} * x[static_cast<std::size_t>((ci * kHeight + rr) * kWidth + cc)];
            }
        s.first[static_cast<std::size_t>((m * kHeight + r) * kWidth + c)] = static_cast<float>(sum);
      }
  for (int m = 0; m < 6; ++m)
    for (int r = 0; r < kHeight; ++r)
      for (int c = 1; c < 9; ++c) s.cut.push_back(s.first[static_cast<std::size_t>((m * kHeight + r) * kWidth + c)]);
  for (int m = 0; m < 5; ++m)
    for (int p = 0; p < kHeight * 8; ++p) {
      double sum = 0;
      for (int ci = 0; ci < 6; ++ci) sum += double{slice_value(m * 6 + ci, 3)} * s.cut[static_cast<std::size_t>(ci * kHeight * 8 + p)];
      s.out.push_back(static_cast<float>(sum));
    }
  return s;
}

std::pair<float, float> range_of(const std::vector<float>& v) {
  const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  return {*lo, *hi};
}

TEST(PaddleGraphSimplify, QuantizedConvsComputeCloseToFloat) {
  const std::vector<std::uint8_t> bytes = read_bytes(testing::fixture_models() + "/conv_slice.onnx");
  const Tensor input = fixture_input();
  const SliceStages ref = slice_reference(input.values);
  const auto [x_lo, x_hi] = range_of(input.values);
  const auto [first_lo, first_hi] = range_of(ref.first);
  const auto [cut_lo, cut_hi] = range_of(ref.cut);
  const auto [out_lo, out_hi] = range_of(ref.out);
  const simplify::Int8Conv table[] = {{"y0_Conv", x_lo, x_hi, first_lo, first_hi},
                                      {"y_Conv", cut_lo, cut_hi, out_lo, out_hi}};
  // No exact rewrite fits this graph; the 8-bit one is asked for.
  EXPECT_FALSE(simplify::simplify_graph(bytes).has_value());
  const auto quantized = simplify::simplify_graph(bytes, table);
  ASSERT_TRUE(quantized.has_value());
  EXPECT_EQ(quantized->int8_convs, 2u);
  EXPECT_EQ(quantized->hard_swishes + quantized->output_affines + quantized->input_affines, 0u);

  PAGEWREN_NEED_RUNTIME();
  // Opset 9 became 10 with the Slice's bounds as inputs: the runtime takes
  // the graph and slices the same columns.
  auto model = onnx::parse_onnx(quantized->bytes, ModelKind::Recognition);
  ASSERT_TRUE(model.has_value()) << model.error().display();
  auto out = (*model)->run(input);
  ASSERT_TRUE(out.has_value()) << out.error().message;
  EXPECT_EQ(out->shape, (std::vector<std::int64_t>{1, 5, kHeight, 8}));
  ASSERT_EQ(out->values.size(), ref.out.size());
  // 8-bit steps of the input, the weights and both outputs: within 2% of
  // the output's range everywhere.
  const float tolerance = 0.02f * (out_hi - out_lo);
  float worst = 0;
  for (std::size_t i = 0; i < ref.out.size(); ++i) worst = std::max(worst, std::fabs(out->values[i] - ref.out[i]));
  EXPECT_LE(worst, tolerance);
  EXPECT_GT(worst, 0.0f);  // it did run in 8 bits
}

// matmul_scores.onnx as tests/support/ocr_models.py writes it
// (matmul_weights there): [1, 4, 6] x [6, 7] + bias, then x [7, 5].
float matmul_value(int i, int seed) { return static_cast<float>(((i * 37 + seed * 11) % 23) - 11) / 6.0f; }

TEST(PaddleGraphSimplify, QuantizedMatMulsComputeCloseToFloat) {
  const std::vector<std::uint8_t> bytes = read_bytes(testing::fixture_models() + "/matmul_scores.onnx");
  Tensor input;
  input.shape = {1, 4, 6};
  for (int i = 0; i < 24; ++i) input.values.push_back(3.0f * std::sin(0.61f * static_cast<float>(i)) - 0.4f);
  std::vector<float> q(4 * 7), expected(4 * 5);
  for (int r = 0; r < 4; ++r) {
    for (int n = 0; n < 7; ++n) {
      double sum = matmul_value(n, 2);
      for (int k = 0; k < 6; ++k)
        sum += double{n == 3 ? 0.0f : matmul_value(k * 7 + n, 1)} * input.values[static_cast<std::size_t>(r * 6 + k)];
      q[static_cast<std::size_t>(r * 7 + n)] = static_cast<float>(sum);
    }
    for (int n = 0; n < 5; ++n) {
      double sum = 0;
      for (int k = 0; k < 7; ++k) sum += double{matmul_value(k * 5 + n, 3)} * q[static_cast<std::size_t>(r * 7 + k)];
      expected[static_cast<std::size_t>(r * 5 + n)] = static_cast<float>(sum);
    }
  }
  const std::string_view both[] = {"p_MatMul", "y_MatMul"};
  const auto quantized = simplify::simplify_graph(bytes, {}, both);
  ASSERT_TRUE(quantized.has_value());
  EXPECT_EQ(quantized->int8_matmuls, 2u);
  EXPECT_EQ(quantized->int8_convs, 0u);
  // Asked again of its own output: nothing is a float product any more.
  EXPECT_FALSE(simplify::simplify_graph(quantized->bytes, {}, both).has_value());

  PAGEWREN_NEED_RUNTIME();
  auto model = onnx::parse_onnx(quantized->bytes, ModelKind::Recognition);
  ASSERT_TRUE(model.has_value()) << model.error().display();
  auto out = (*model)->run(input);
  ASSERT_TRUE(out.has_value()) << out.error().message;
  EXPECT_EQ(out->shape, (std::vector<std::int64_t>{1, 4, 5}));
  ASSERT_EQ(out->values.size(), expected.size());
  // 8-bit steps of both inputs and both matrices: within 3% of the
  // output's range everywhere, the bias (added once, in float) kept.
  const auto [lo, hi] = range_of(expected);
  float worst = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) worst = std::max(worst, std::fabs(out->values[i] - expected[i]));
  EXPECT_LE(worst, 0.03f * (hi - lo));
  EXPECT_GT(worst, 0.0f);  // it did run in 8 bits
}

TEST(PaddleGraphSimplify, QuantizesOnlyWhatItCanSay) {
  const std::vector<std::uint8_t> slice = read_bytes(testing::fixture_models() + "/conv_slice.onnx");
  const std::vector<std::uint8_t> rec = read_bytes(testing::fixture_models() + "/ppocrv5_rec.onnx");
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    const std::vector<std::uint8_t>* model;
    simplify::Int8Conv conv;
    std::size_t quantized;
  } cases[] = {
      {"a node that is not there", &slice, {"z_Conv", -1, 1, -1, 1}, 0},
      {"a node that is no convolution", &slice, {"cut_Slice", -1, 1, -1, 1}, 0},
      {"an input range of no width", &slice, {"y0_Conv", 0, 0, -1, 1}, 0},
      {"a range that is not a number", &slice, {"y0_Conv", nan, 1, -1, 1}, 0},
      {"an endless range", &slice, {"y0_Conv", -1, 1, -inf, 1}, 0},
      {"a range off zero, widened to hold it", &slice, {"y0_Conv", 2, 3, 1, 5}, 1},
      // Opset 13 already: nothing to move.
      {"a model at opset 13", &rec, {"scores_Conv", 0, 1, -4, 4}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto out = simplify::simplify_graph(*c.model, std::span(&c.conv, 1));
    EXPECT_EQ(out ? out->int8_convs : 0u, c.quantized);
    if (out && c.quantized > 0) {
      PAGEWREN_NEED_RUNTIME();
      auto parsed = onnx::parse_onnx(out->bytes, ModelKind::Recognition);
      EXPECT_TRUE(parsed.has_value()) << parsed.error().display();
    }
  }
  // Matrix products: only a MatMul of a constant matrix it alone reads.
  const std::vector<std::uint8_t> scores = read_bytes(testing::fixture_models() + "/matmul_scores.onnx");
  struct ProductCase {
    const char* what;
    std::string_view node;
    std::size_t quantized;
  } products[] = {
      {"a product that is not there", "z_MatMul", 0},
      {"a node that is no product", "q_Add", 0},
      {"a product without a bias after it", "y_MatMul", 1},
      {"a product with its bias", "p_MatMul", 1},
  };
  for (const ProductCase& c : products) {
    SCOPED_TRACE(c.what);
    const auto out = simplify::simplify_graph(scores, {}, std::span(&c.node, 1));
    EXPECT_EQ(out ? out->int8_matmuls : 0u, c.quantized);
  }
  // Only the shipped models' own bytes get the shipped tables.
  for (ModelKind kind : {ModelKind::Detection, ModelKind::Classification, ModelKind::Recognition})
    for (const std::vector<std::uint8_t>* bytes : {&rec, &scores}) {
      const int8_tables::Tables t = int8_tables::tables_for(kind, *bytes);
      EXPECT_TRUE(t.convs.empty() && t.matmuls.empty());
    }
  EXPECT_TRUE(int8_tables::tables_for(ModelKind::Recognition, {}).convs.empty());
}

TEST(PaddleGraphSimplify, LeavesWhatItCannotFollowAlone) {
  // Models without the patterns.
  for (const char* name : {"ppocrv5_det.onnx", "ppocrv5_cls.onnx", "ppocrv5_rec.onnx"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(simplify::simplify_graph(read_bytes(testing::fixture_models() + "/" + name)).has_value());
  }
  // Cut short anywhere, or a byte broken anywhere: the reader never reads
  // past the bytes, and what it rewrites is still a model of whole fields.
  const std::vector<std::uint8_t> bytes = read_bytes(testing::fixture_models() + "/conv_blocks.onnx");
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    const auto cut = simplify::simplify_graph(std::span(bytes).first(n));
    if (cut) {
      EXPECT_FALSE(cut->bytes.empty());
    }
    std::vector<std::uint8_t> broken = bytes;
    broken[n] ^= 0xA5;
    (void)simplify::simplify_graph(broken);
  }
  EXPECT_FALSE(simplify::simplify_graph({}).has_value());
  // The same with a convolution to quantize.
  const std::vector<std::uint8_t> slice = read_bytes(testing::fixture_models() + "/conv_slice.onnx");
  const simplify::Int8Conv table[] = {{"y0_Conv", -3, 3, -9, 9}, {"y_Conv", -9, 9, -40, 40}};
  for (std::size_t n = 0; n < slice.size(); ++n) {
    const auto cut = simplify::simplify_graph(std::span(slice).first(n), table);
    if (cut) {
      EXPECT_FALSE(cut->bytes.empty());
    }
    std::vector<std::uint8_t> broken = slice;
    broken[n] ^= 0xA5;
    (void)simplify::simplify_graph(broken, table);
  }
}

TEST(PaddleGraphSimplify, ShippedModelsAreRewrittenAndTaken) {
  const std::string dir = testing::shipped_models();
  if (dir.empty()) GTEST_SKIP() << "the shipped models are not laid out (run scripts/install-deps)";
  PAGEWREN_NEED_RUNTIME();
  for (ModelKind kind : {ModelKind::Detection, ModelKind::Classification, ModelKind::Recognition}) {
    SCOPED_TRACE(std::string(model::file_name(kind)));
    const std::vector<std::uint8_t> bytes = read_bytes(dir + "/" + std::string(model::file_name(kind)));
    const int8_tables::Tables int8 = int8_tables::tables_for(kind, bytes);
    EXPECT_EQ(int8.convs.empty(), kind == ModelKind::Classification);
    EXPECT_EQ(int8.matmuls.empty(), kind != ModelKind::Recognition);
    const auto simpler = simplify::simplify_graph(bytes, int8.convs, int8.matmuls);
    ASSERT_TRUE(simpler.has_value());
    EXPECT_GT(simpler->hard_swishes, 0u);
    // Every convolution and product of the tables found and quantized.
    EXPECT_EQ(simpler->int8_convs, int8.convs.size());
    EXPECT_EQ(simpler->int8_matmuls, int8.matmuls.size());
    // The runtime takes the rewritten graph itself (no fallback to the
    // file as it came).
    auto parsed = onnx::parse_onnx(simpler->bytes, kind);
    EXPECT_TRUE(parsed.has_value()) << parsed.error().display();
  }
}

}  // namespace
}  // namespace pagewren::ocr::paddle
