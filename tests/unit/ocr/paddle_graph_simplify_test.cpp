// The model graph rewrites: what they fold, that the runtime computes the
// same from the rewritten graph as a plain reference computation of the
// original, and that models they do not fit, or bytes that are no model,
// are left alone.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ocr/paddle/graph_simplify.h"
#include "ocr/paddle/onnx_runtime.h"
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
}

TEST(PaddleGraphSimplify, ShippedModelsAreRewrittenAndTaken) {
  const std::string dir = testing::shipped_models();
  if (dir.empty()) GTEST_SKIP() << "the shipped models are not laid out (run scripts/install-deps)";
  PAGEWREN_NEED_RUNTIME();
  for (ModelKind kind : {ModelKind::Detection, ModelKind::Classification, ModelKind::Recognition}) {
    SCOPED_TRACE(std::string(model::file_name(kind)));
    const auto simpler = simplify::simplify_graph(read_bytes(dir + "/" + std::string(model::file_name(kind))));
    ASSERT_TRUE(simpler.has_value());
    EXPECT_GT(simpler->hard_swishes, 0u);
    // The runtime takes the rewritten graph itself (no fallback to the
    // file as it came).
    auto parsed = onnx::parse_onnx(simpler->bytes, kind);
    EXPECT_TRUE(parsed.has_value()) << parsed.error().display();
  }
}

}  // namespace
}  // namespace pagewren::ocr::paddle
