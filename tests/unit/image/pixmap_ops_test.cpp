/*
 * Checks the operations that change a pixmap in place and those that only measure it, each on a
 * few pixels with results worked out by hand. Copies of a Pixmap share one sample buffer, so many
 * tests keep a second copy. A real change must give the changed pixmap its own buffer and leave
 * the copy as it was, while a call that changes nothing must leave the buffer shared. The
 * measuring functions are tested for how they treat alpha, empty pixmaps and very many colours.
 */
#include "image/pixmap_ops.h"

#include <gtest/gtest.h>

#include "pixmap_builders.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace pagewren::image {
namespace {

using testing::Bytes;
using testing::bytes_of;
using testing::make;

TEST(PixmapOpsTest, Gamma) {
  // The alpha bytes are all 7, a value that gamma would visibly change if it were applied to them.
  Pixmap g = make(3, 1, PixmapColorspace::Gray, true, {128, 7, 0, 7, 255, 7});
  Pixmap shared = g;
  ASSERT_TRUE(pixmap::gamma_with(g, 1.0));
  EXPECT_FALSE(g.samples.unique()) << "gamma 1.0 leaves a shared buffer shared";
  // With gamma 2, 128 becomes 255 * (128/255)^2 = 64.25, stored as 64; 0 and 255 stay where they
  // are.
  ASSERT_TRUE(pixmap::gamma_with(g, 2.0));
  EXPECT_EQ(bytes_of(g), (Bytes{64, 7, 0, 7, 255, 7}));
  EXPECT_EQ(bytes_of(shared), (Bytes{128, 7, 0, 7, 255, 7}));
  // Anything to the power 0 is 1, and that includes 0, so every gray value turns to 255.
  ASSERT_TRUE(pixmap::gamma_with(g, 0.0));
  EXPECT_EQ(bytes_of(g), (Bytes{255, 7, 255, 7, 255, 7}));
  // A NaN exponent counts as success and gives 0 for every sample, so no NaN is ever converted to
  // a byte.
  Pixmap nan = make(2, 1, PixmapColorspace::Gray, false, {0, 200});
  ASSERT_TRUE(pixmap::gamma_with(nan, std::nan("")));
  EXPECT_EQ(bytes_of(nan), (Bytes{0, 0}));
}

TEST(PixmapOpsTest, Tint) {
  struct Case {
    PixmapColorspace cs;
    Bytes in;
    // Packed as 0xRRGGBB.
    std::uint32_t black, white;
    Bytes out;
  };
  // Each channel becomes black + (white - black) * v / 255 with the colours' own channel values.
  // Swapping black and white thus inverts, 128 giving 127, and 0 with 0xFFFFFF changes nothing.
  // CMYK is left alone whatever the colours.
  const Case cases[] = {
      {PixmapColorspace::RGB, {10, 20, 30}, 0, 0xFF0000, {10, 0, 0}},
      {PixmapColorspace::Gray, {10}, 0, 0xFF0000, {10}},
      {PixmapColorspace::RGB, {0, 128, 255}, 0xFFFFFF, 0, {255, 127, 0}},
      {PixmapColorspace::RGB, {1, 255, 0}, 0x808080, 0, {128, 0, 128}},
      {PixmapColorspace::CMYK, {1, 2, 3, 4}, 0xFFFFFF, 0, {1, 2, 3, 4}},
      {PixmapColorspace::RGB, {9, 99, 199}, 0, 0xFFFFFF, {9, 99, 199}},
  };
  for (const Case& c : cases) {
    Pixmap p = make(1, 1, c.cs, false, c.in);
    ASSERT_TRUE(pixmap::tint_with(p, c.black, c.white));
    EXPECT_EQ(bytes_of(p), c.out) << std::hex << c.black << " " << c.white;
  }
  // "(-128 x 1) / 255 truncates to 0": black mid-grey keeps byte 1 at 128.
  Pixmap p = make(1, 1, PixmapColorspace::RGB, false, {1, 1, 1});
  ASSERT_TRUE(pixmap::tint_with(p, 0x808080, 0));
  EXPECT_EQ(bytes_of(p), (Bytes{128, 128, 128}));
}

TEST(PixmapOpsTest, Shrink) {
  Pixmap p = make(5, 3, PixmapColorspace::Gray, false, Bytes(15, 4));
  // Each step halves both sides and drops an odd last column or row: 5 x 3 becomes 2 x 1.
  ASSERT_TRUE(pixmap::shrink(p, 1));
  EXPECT_EQ(p.width, 2u);
  EXPECT_EQ(p.height, 1u);
  EXPECT_EQ(p.stride, 2u);
  // With a height of 1 there is nothing left to halve, so the call succeeds and the width stays 2.
  ASSERT_TRUE(pixmap::shrink(p, 1));
  EXPECT_EQ(p.width, 2u);
  Pixmap q = make(8, 2, PixmapColorspace::RGB, true, Bytes(64, 8));
  // Three halvings are asked for, but a height of 2 allows one. The stride is packed again: 4
  // pixels of 4 bytes make 16.
  ASSERT_TRUE(pixmap::shrink(q, 3));
  EXPECT_EQ(q.width, 4u);
  EXPECT_EQ(q.height, 1u);
  EXPECT_EQ(q.stride, 16u);
  Pixmap block = make(2, 2, PixmapColorspace::Gray, false, {1, 2, 2, 2});
  Pixmap kept = block;
  // A factor of 0 is accepted and leaves the size as it is.
  ASSERT_TRUE(pixmap::shrink(block, 0));
  EXPECT_EQ(block.width, 2u);
  ASSERT_TRUE(pixmap::shrink(block, 1));
  // The average truncates: (1 + 2 + 2 + 2) / 4 = 1.75 gives 1.
  EXPECT_EQ(bytes_of(block), (Bytes{1}));
  EXPECT_EQ(bytes_of(kept), (Bytes{1, 2, 2, 2})) << "a sharer keeps the old buffer";
  // Alpha is averaged like colour.
  Pixmap ga = make(2, 2, PixmapColorspace::Gray, true, {0, 0, 255, 255, 255, 255, 255, 255});
  ASSERT_TRUE(pixmap::shrink(ga, 1));
  // Both come to 765 / 4 = 191.25. Weighting the gray by its alpha would have given 255 instead,
  // as the one black pixel is fully transparent.
  EXPECT_EQ(bytes_of(ga), (Bytes{191, 191}));
}

TEST(PixmapOpsTest, ColourCounts) {
  // The two pixels differ in alpha only, and alpha does not make a separate colour.
  Pixmap rgba = make(2, 1, PixmapColorspace::RGB, true, {1, 2, 3, 0, 1, 2, 3, 255});
  EXPECT_EQ(pixmap::color_count(rgba), 1u);
  Pixmap four = make(4, 1, PixmapColorspace::RGB, false, {255, 0, 0, 0, 0, 255, 255, 0, 0, 255, 0, 0});
  EXPECT_EQ(pixmap::color_count(four), 2u);
  auto [ratio, color] = pixmap::color_topusage(four);
  EXPECT_DOUBLE_EQ(ratio, 0.75);
  EXPECT_EQ(color, (Bytes{255, 0, 0}));
  Pixmap none = make(0, 0, PixmapColorspace::CMYK, false, {});
  EXPECT_EQ(pixmap::color_count(none), 0u);
  // An empty pixmap has no top colour; it reports the full ratio and zero bytes, one for each of
  // the 4 CMYK components, so callers still get a colour of the right length.
  auto [r0, c0] = pixmap::color_topusage(none);
  EXPECT_DOUBLE_EQ(r0, 1.0);
  EXPECT_EQ(c0, Bytes(4, 0));
  Pixmap gray = make(3, 1, PixmapColorspace::Gray, false, {5, 6, 6});
  EXPECT_EQ(pixmap::color_count(gray), 2u);
  EXPECT_EQ(pixmap::color_topusage(gray).second, Bytes{6});
}

TEST(PixmapOpsTest, ColourCountsPastTheHashTable) {
  // More distinct colours than the counting table takes: RGB counts in a
  // direct table, CMYK through a sorted list.
  for (PixmapColorspace cs : {PixmapColorspace::RGB, PixmapColorspace::CMYK}) {
    const std::uint32_t w = 1024, h = 1024;
    const unsigned n = components(cs);
    Bytes px(std::size_t{w} * h * n);
    for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
      const std::uint32_t v = i < 100 ? 0 : static_cast<std::uint32_t>(i);
      // Writes v big-endian into the n components. Indices below 2^20 fit into three bytes, so no
      // two values collide even in RGB.
      for (unsigned k = 0; k < n; ++k) px[n * i + k] = static_cast<std::uint8_t>(v >> (8 * (n - 1 - k)));
    }
    Pixmap p = make(w, h, cs, false, std::move(px));
    // The first 100 pixels share colour 0 and the rest are all different: 1 + (w * h - 100)
    // colours. Colour 0 is thus also the clear winner below, with 100 pixels.
    EXPECT_EQ(pixmap::color_count(p), std::uint64_t{w} * h - 99);
    auto [ratio, color] = pixmap::color_topusage(p);
    EXPECT_EQ(color, Bytes(n, 0));
    EXPECT_DOUBLE_EQ(ratio, 100.0 / (double(w) * h));
  }
}

TEST(PixmapOpsTest, RectanglesClipAndKeepAlpha) {
  Pixmap p = make(4, 2, PixmapColorspace::RGB, false, Bytes(24, 0));
  // The rectangle is x0, y0, x1, y1 with the far edges excluded. Clipped to the pixmap it covers x
  // 0 and 1 of row 0, so the red bytes are 0 and 3.
  auto hit = pixmap::set_rect(p, {-5, -5, 2, 1}, Bytes{255, 0, 0});
  ASSERT_TRUE(hit);
  EXPECT_TRUE(*hit);
  Bytes expected(24, 0);
  expected[0] = expected[3] = 255;
  EXPECT_EQ(bytes_of(p), expected);
  Pixmap shared = p;
  // Starting at x = 4, just past the last column, leaves nothing to fill; that is reported as
  // false and not as an error.
  auto miss = pixmap::set_rect(p, {4, 0, 9, 2}, Bytes{255});
  ASSERT_TRUE(miss);
  EXPECT_FALSE(*miss);
  EXPECT_FALSE(p.samples.unique()) << "an empty rectangle does not unshare";
  // 4294967297 is 2^32 + 1. Cut to 32 bits it would be 1 and fill one pixel only; byte 21, the
  // last pixel of row 1, shows that the edge is clipped at full width.
  ASSERT_TRUE(pixmap::set_rect(p, {0, 1, 4294967297LL, 2}, Bytes{7}));
  EXPECT_EQ(p.bytes()[21], 7);
  EXPECT_EQ(p.bytes()[22], 0) << "missing colour bytes are 0";

  Pixmap a = make(2, 1, PixmapColorspace::RGB, true, {1, 2, 3, 40, 5, 6, 7, 80});
  // The colour has more bytes than the pixmap has colour components; the extra ones are ignored
  // and alpha stays 40.
  ASSERT_TRUE(pixmap::set_rect(a, {0, 0, 1, 1}, Bytes{9, 9, 9, 9, 9}));
  EXPECT_EQ(bytes_of(a), (Bytes{9, 9, 9, 40, 5, 6, 7, 80}));
  ASSERT_TRUE(pixmap::invert_rect(a, {0, 0, 2, 1}));
  EXPECT_EQ(bytes_of(a), (Bytes{246, 246, 246, 40, 250, 249, 248, 80}));
  ASSERT_TRUE(pixmap::invert_rect(a, {0, 0, 2, 1}));
  EXPECT_EQ(bytes_of(a), (Bytes{9, 9, 9, 40, 5, 6, 7, 80}));
  ASSERT_TRUE(pixmap::set_alpha(a, 128));
  EXPECT_EQ(bytes_of(a), (Bytes{9, 9, 9, 128, 5, 6, 7, 128}));
  // Unlike set_rect and invert_rect, clearing writes the alpha bytes too.
  ASSERT_TRUE(pixmap::clear_with(a, 0));
  EXPECT_EQ(bytes_of(a), Bytes(8, 0));
  Pixmap rgb = make(1, 1, PixmapColorspace::RGB, false, {1, 2, 3});
  // Without an alpha channel the call succeeds and changes nothing.
  ASSERT_TRUE(pixmap::set_alpha(rgb, 128));
  EXPECT_EQ(bytes_of(rgb), (Bytes{1, 2, 3}));
}

TEST(PixmapOpsTest, SetPixelChecksBeforeWriting) {
  Pixmap p = make(2, 1, PixmapColorspace::RGB, false, Bytes(6, 0));
  Pixmap shared = p;
  auto wrong = pixmap::set_pixel(p, 0, 0, Bytes{1, 2});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().display(), "invalid argument: pixel value length != n");
  // x = 2 equals the width, the first column outside.
  auto outside = pixmap::set_pixel(p, 2, 0, Bytes{1, 2, 3});
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().display(), "invalid argument: pixel coordinate out of range");
  // Both refusals come before the buffer is unshared, so a failed call leaves no copy behind.
  EXPECT_FALSE(p.samples.unique());
  ASSERT_TRUE(pixmap::set_pixel(p, 1, 0, Bytes{1, 2, 3}));
  EXPECT_EQ(bytes_of(p), (Bytes{0, 0, 0, 1, 2, 3}));
  EXPECT_EQ(bytes_of(shared), Bytes(6, 0));
}

TEST(PixmapOpsTest, MonochromeAndUnicolor) {
  EXPECT_TRUE(pixmap::is_monochrome(make(2, 1, PixmapColorspace::RGB, false, {0, 0, 0, 255, 255, 255})));
  // Every byte of the second pixel is 0 or 255, yet it is yellow: the components of a pixel have
  // to be judged together.
  EXPECT_FALSE(pixmap::is_monochrome(make(2, 1, PixmapColorspace::RGB, false, {0, 0, 0, 255, 255, 0})));
  EXPECT_TRUE(pixmap::is_monochrome(make(0, 0, PixmapColorspace::RGB, false, {})));
  // The alphas 0 and 255 do not count, only the colour 5 that both pixels have.
  EXPECT_TRUE(pixmap::is_unicolor(make(2, 1, PixmapColorspace::Gray, true, {5, 0, 5, 255})));
  EXPECT_FALSE(pixmap::is_unicolor(make(2, 1, PixmapColorspace::Gray, true, {5, 0, 6, 0})));
  EXPECT_TRUE(pixmap::is_unicolor(make(1, 1, PixmapColorspace::Gray, false, {5})));
}

TEST(PixmapOpsTest, DigestCoversGeometryAndSamples) {
  const Pixmap a = make(2, 1, PixmapColorspace::RGB, false, {1, 2, 3, 4, 5, 6});
  const Pixmap b = make(2, 1, PixmapColorspace::RGB, false, {1, 2, 3, 4, 5, 6});
  const Pixmap c = make(2, 1, PixmapColorspace::RGB, false, {1, 2, 3, 4, 5, 7});
  // Same bytes as a, but 1 x 2 instead of 2 x 1, so only the geometry can tell the digests apart.
  const Pixmap d = make(1, 2, PixmapColorspace::RGB, false, {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(pixmap::digest(a), pixmap::digest(b));
  EXPECT_NE(pixmap::digest(a), pixmap::digest(c));
  EXPECT_NE(pixmap::digest(a), pixmap::digest(d));
  // The first half is FNV-1a 64 of the samples, little-endian.
  std::uint64_t h = 0xcbf29ce484222325ULL;
  // XOR comes before the multiplication, which is what makes this FNV-1a and not FNV-1; the
  // product wraps modulo 2^64.
  for (std::uint8_t v : Bytes{1, 2, 3, 4, 5, 6}) h = (h ^ v) * 0x100000001b3ULL;
  const auto dg = pixmap::digest(a);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(dg[k], static_cast<std::uint8_t>(h >> (8 * k)));
}

}  // namespace
}  // namespace pagewren::image
