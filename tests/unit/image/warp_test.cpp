/*
 * Checks the resampling of a source quad into an upright pixmap, and the order in which bad input
 * is refused. The quad lists its corners as top left, top right, bottom left, bottom right of the
 * result, in source coordinates where pixel centres lie at halves. Results carry an alpha channel
 * even when the source has none.
 */
#include "image/warp.h"

#include <gtest/gtest.h>

#include "pixmap_builders.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace pagewren::image {
namespace {

using testing::Bytes;
using testing::bytes_of;
using testing::make;

TEST(WarpTest, FullAreaQuadReproducesTheSource) {
  const Pixmap src = make(2, 2, PixmapColorspace::RGB, false, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120});
  auto out = warp::warp_quad(src, {0, 0, 2, 0, 0, 2, 2, 2}, 2, 2);
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->alpha);
  EXPECT_EQ(out->n, 4);
  EXPECT_EQ(Bytes(out->bytes().begin(), out->bytes().end()),
            (Bytes{10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255, 100, 110, 120, 255}));
  // Counter-clockwise listing (mirror image) is accepted too.
  auto mirrored = warp::warp_quad(src, {2, 0, 0, 0, 2, 2, 0, 2}, 2, 2);
  ASSERT_TRUE(mirrored);
  // The first corner is now the source's top right, so the first result pixel is the second source
  // pixel.
  EXPECT_EQ(mirrored->bytes()[0], 40);
}

TEST(WarpTest, ChecksInOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Pixmap src = make(2, 2, PixmapColorspace::Gray, false, {1, 2, 3, 4});
  Pixmap broken = src;
  // A row of 2 gray pixels takes 2 bytes, so a stride of 3 contradicts the storage. Only the copy
  // is altered; src stays valid for the other rows.
  broken.stride = 3;
  struct Case {
    const Pixmap* source;
    warp::QuadCoords quad;
    std::uint32_t w, h;
    std::string error;
  };
  // The fourth quad crosses itself, because its edges run in the order first, second, fourth,
  // third corner. The fifth has three corners on the line y = 0.
  const Case cases[] = {
      {&src, {0, 0, nan, 0, 0, 2, 2, 2}, 2, 2, "invalid argument: warp quad must be finite"},
      {&src, {0, 0, 2, 0, 0, inf, 2, 2}, 2, 2, "invalid argument: warp quad must be finite"},
      {&src, {0, 0, 0, 0, 0, 0, 0, 0}, 2, 2, "invalid argument: degenerate warp quad"},
      {&src, {0, 0, 2, 2, 0, 2, 2, 0}, 2, 2, "invalid argument: warp quad must be convex and nondegenerate"},
      {&src, {0, 0, 1, 0, 0, 2, 2, 0}, 2, 2, "invalid argument: warp quad must be convex and nondegenerate"},
      {&src, {0, 0, 2, 0, 0, 2, 4, 4}, 2, 2, ""},  // convex kite
      {&src, {0, 0, 2, 0, 0, 2, 2, 2}, 20000, 20000, "limit exceeded: image pixel count exceeds cap"},
      {&broken, {0, 0, 2, 0, 0, 2, 2, 2}, 2, 2, "invalid argument: invalid warp source storage"},
      {&broken, {0, 0, 2, 0, 0, 2, 2, 2}, 0, 5, ""},  // empty result before the source is examined
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    auto out = warp::warp_quad(*c.source, c.quad, c.w, c.h);
    if (c.error.empty()) {
      EXPECT_TRUE(out) << "case " << i << ": " << out.error().display();
    } else {
      ASSERT_FALSE(out) << "case " << i;
      EXPECT_EQ(out.error().display(), c.error) << "case " << i;
    }
  }
}

TEST(WarpTest, EmptyAndClampedResults) {
  const Pixmap src = make(2, 1, PixmapColorspace::Gray, false, {0, 200});
  // A zero width is a valid request: the height is kept and no bytes are stored.
  auto empty = warp::warp_quad(src, {0, 0, 2, 0, 0, 1, 2, 1}, 0, 5);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->width, 0u);
  EXPECT_EQ(empty->height, 5u);
  EXPECT_TRUE(empty->alpha);
  EXPECT_EQ(empty->bytes().size(), 0u);
  // Far outside the source: every sample clamps to the nearest edge pixel.
  auto outside = warp::warp_quad(src, {100, 100, 200, 100, 100, 200, 200, 200}, 2, 2);
  ASSERT_TRUE(outside);
  EXPECT_EQ(Bytes(outside->bytes().begin(), outside->bytes().end()), (Bytes{200, 255, 200, 255, 200, 255, 200, 255}));
  // Halfway between the two pixel centres: the mean, rounded half away from zero.
  const Pixmap ab = make(2, 1, PixmapColorspace::Gray, true, {0, 0, 255, 255});
  // The single result pixel has its centre at x = 1.0, midway between the source centres 0.5 and
  // 1.5. Gray and alpha both average 0 and 255 to 127.5 and round to 128.
  auto mid = warp::warp_quad(ab, {0.5, 0, 1.5, 0, 0.5, 1, 1.5, 1}, 1, 1);
  ASSERT_TRUE(mid);
  EXPECT_EQ(Bytes(mid->bytes().begin(), mid->bytes().end()), (Bytes{128, 128}));
}

}  // namespace
}  // namespace pagewren::image
