#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "ocr/paddle/boxes.h"

namespace pagewren::ocr::paddle::detect {
namespace {

struct Map {
  std::uint32_t w, h;
  std::vector<float> values;
  Map(std::uint32_t width, std::uint32_t height) : w(width), h(height), values(std::size_t{width} * height, 0.0f) {}
  Map& fill(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1, float v) {
    for (std::uint32_t y = y0; y < y1; ++y)
      for (std::uint32_t x = x0; x < x1; ++x) values[std::size_t{y} * w + x] = v;
    return *this;
  }
  std::vector<TextBox> boxes(const DetectorSettings& s = {}, float sx = 1, float sy = 1) const {
    return extract_boxes(values, h, w, s, sx, sy, 10000, 10000);
  }
};

// A 10 x 4 block of 0.9: the dilated region spans x 9..19, y 19..23; the
// rectangle is 10 x 4 about (14, 21); its window holds 40 pixels of which
// 27 are 0.9, so the score is 0.6075; the expansion is 64 / 28.
TEST(PaddleBoxes, WorkedBlock) {
  const auto boxes = Map(40, 40).fill(10, 20, 20, 24, 0.9f).boxes();
  ASSERT_EQ(boxes.size(), 1u);
  const TextBox& b = boxes[0];
  EXPECT_NEAR(b.score, 0.6075f, 1e-5);
  const float d = 64.0f / 28.0f;
  EXPECT_NEAR(b.quad[0].x, 14 - 5 - d, 1e-4);
  EXPECT_NEAR(b.quad[0].y, 21 - 2 - d, 1e-4);
  EXPECT_NEAR(b.quad[1].x, 14 + 5 + d, 1e-4);
  EXPECT_NEAR(b.quad[1].y, 21 - 2 - d, 1e-4);
  EXPECT_NEAR(b.quad[2].x, 14 + 5 + d, 1e-4);
  EXPECT_NEAR(b.quad[2].y, 21 + 2 + d, 1e-4);
  EXPECT_NEAR(b.quad[3].x, 14 - 5 - d, 1e-4);
  EXPECT_NEAR(b.quad[3].y, 21 + 2 + d, 1e-4);
  EXPECT_EQ(b.x0, 6);
  EXPECT_EQ(b.y0, 16);
  EXPECT_EQ(b.x1, 22);
  EXPECT_EQ(b.y1, 26);
  EXPECT_EQ(b.angle, 0.0f);
}

// The filters: size in map pixels, the score against box_thresh, and what
// switches them off.
TEST(PaddleBoxes, Filters) {
  struct Case {
    const char* name;
    Map map;
    DetectorSettings settings;
    std::size_t boxes;
  };
  DetectorSettings strict;
  strict.box_thresh = 0.7f;
  DetectorSettings open;
  open.min_box_side = 0;
  open.box_thresh = 0;
  DetectorSettings no_size;
  no_size.min_box_side = -1;
  DetectorSettings nan_bin;
  nan_bin.bin_thresh = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"one pixel is 2 x 2 after dilation", Map(20, 20).fill(5, 5, 6, 6, 0.9f), {}, 0},
      {"block diluted below box_thresh 0.7", Map(40, 40).fill(10, 20, 20, 24, 0.9f), strict, 0},
      {"top-row line: hull of two points, no thickness", Map(20, 20).fill(2, 0, 12, 1, 0.9f), {}, 0},
      {"top-row line passes with every filter off", Map(20, 20).fill(2, 0, 12, 1, 0.9f), open, 1},
      {"min_box_side below 0 lets a dot through its size", Map(20, 20).fill(5, 5, 6, 6, 0.9f), no_size, 0},
      {"NaN threshold: nothing is text", Map(40, 40).fill(10, 20, 20, 24, 0.9f), nan_bin, 0},
      {"empty map", Map(40, 40), {}, 0},
      {"two blocks, two boxes", Map(60, 40).fill(5, 5, 20, 10, 1.0f).fill(30, 20, 50, 26, 1.0f), {}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.map.boxes(c.settings).size(), c.boxes);
  }
  // With the size filter off, the dot's 2 x 2 dilated region is a 1 x 1
  // rectangle whose window holds only the dot's upper-left neighbour, which
  // is 0: the dot scores 0, below the default 0.5, and only box_thresh 0
  // keeps it.
  DetectorSettings dot = no_size;
  dot.box_thresh = 0;
  EXPECT_EQ(Map(20, 20).fill(5, 5, 6, 6, 0.9f).boxes(dot).size(), 1u);
}

// A tall block runs along its long side, downward: P0 is its top-right
// corner and the angle a quarter turn.
TEST(PaddleBoxes, TallBlockRunsDown) {
  const auto boxes = Map(40, 40).fill(10, 10, 14, 24, 1.0f).boxes();
  ASSERT_EQ(boxes.size(), 1u);
  const TextBox& b = boxes[0];
  EXPECT_NEAR(b.angle, std::numbers::pi_v<float> / 2, 1e-6);
  EXPECT_GT(b.quad[0].x, b.quad[3].x);  // P0 right of P3
  EXPECT_LT(b.quad[0].y, b.quad[1].y);  // P1 below P0
}

// A slanted stroke gets a turned rectangle; the scale factors map it to
// the raster and the bounds are clamped to it.
TEST(PaddleBoxes, SlantedStrokeScaledAndClamped) {
  Map map(60, 60);
  for (int i = 0; i < 30; ++i) map.fill(10 + i, 10 + i / 2, 12 + i, 14 + i / 2, 1.0f);
  const auto boxes = extract_boxes(map.values, map.h, map.w, {}, 2.0f, 3.0f, 80, 60);
  ASSERT_EQ(boxes.size(), 1u);
  const TextBox& b = boxes[0];
  EXPECT_GT(b.angle, 0.2f);
  EXPECT_LT(b.angle, 0.7f);
  EXPECT_GE(b.x0, 0);
  EXPECT_LE(b.x1, 80);
  EXPECT_LE(b.y1, 60);
  EXPECT_GT(b.quad[1].x, 80.0f);  // the quad itself is not clamped
}

// NaN values never make text but count in a score; a NaN score is below
// no threshold.
TEST(PaddleBoxes, NanValues) {
  Map map(40, 40);
  map.fill(10, 20, 20, 24, 0.9f);
  map.values[21 * 40 + 12] = std::numeric_limits<float>::quiet_NaN();
  const auto boxes = map.boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(std::isnan(boxes[0].score));
  // A map shorter than h x w reads what it has.
  EXPECT_TRUE(extract_boxes(std::vector<float>(10, 1.0f), 100, 100, {}, 1, 1, 100, 100).empty());
}

TEST(PaddleBoxes, Saturation) {
  EXPECT_EQ(saturate_i32(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(saturate_i32(1e20f), 2147483647);
  EXPECT_EQ(saturate_i32(-1e20f), -2147483647 - 1);
  EXPECT_EQ(round_u32(-3.0f), 0u);
  EXPECT_EQ(round_u32(2.5f), 3u);
  EXPECT_EQ(round_u32(1e20f), 4294967295u);
  EXPECT_EQ(round_u32(std::numeric_limits<float>::infinity()), 4294967295u);
}

}  // namespace
}  // namespace pagewren::ocr::paddle::detect
