/*
 * Checks how a page box, a rotation and the render options become a canvas, and how the canvas
 * becomes a pixmap. target_size works out the size and position, and RenderTarget::create builds a
 * canvas with its transform and background. Tests that need known pixels write them straight into
 * the canvas as premultiplied RGBA, four bytes each, in place of drawing. into_pixmap then
 * consumes the target and converts those bytes to the colour space asked for, so it comes last. A
 * replay canvas starts from an existing pixmap instead and is given that pixmap again on the way
 * out.
 */
#include "render/target.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace pagewren::render {
namespace {

using core::Matrix;
using core::Rect;

// One row of the size table: the page box, rotation and options go in, and width and height are
// the canvas size in pixels they must give.
struct SizeCase {
  const char* name;
  Rect page;
  std::int64_t rotation;
  RenderOptions options;
  std::uint32_t width;
  std::uint32_t height;
};

RenderOptions dpi(std::uint32_t d) {
  RenderOptions o;
  o.dpi = d;
  return o;
}
// Sets only the matrix and leaves the resolution at its default, which the expected sizes show to
// be one pixel per point.
RenderOptions matrix(Matrix m) {
  RenderOptions o;
  o.matrix = m;
  return o;
}
// A clip in page space, at `dots` per inch.
RenderOptions clip(double x0, double y0, double x1, double y1, std::uint32_t dots = 72) {
  RenderOptions o = dpi(dots);
  o.clip = Rect{x0, y0, x1, y1};
  return o;
}

// The same under a quarter-turning matrix.
RenderOptions turned_clip(double x0, double y0, double x1, double y1) {
  RenderOptions o = matrix({0, 1, -1, 0, 0, 0});
  o.clip = Rect{x0, y0, x1, y1};
  return o;
}

const Rect kLetter{0, 0, 612, 792};

TEST(RenderTarget, Sizes) {
  const SizeCase cases[] = {
      {"letter 72", kLetter, 0, dpi(72), 612, 792},
      {"letter 144", kLetter, 0, dpi(144), 1224, 1584},
      {"rotate 90", kLetter, 90, dpi(72), 792, 612},
      {"rotate -90 reduces to 270", kLetter, -90, dpi(72), 792, 612},
      {"rotate 45 is 0", kLetter, 45, dpi(72), 612, 792},
      {"half", kLetter, 0, matrix({0.5, 0, 0, 0.5, 0, 0}), 306, 396},
      {"quarter", kLetter, 0, matrix({0.25, 0, 0, 0.25, 0, 0}), 153, 198},
      {"third rounds", kLetter, 0, matrix({0.3333, 0, 0, 0.3333, 0, 0}), 204, 264},
      {"quarter-turn matrix", kLetter, 0, matrix({0, 1, -1, 0, 0, 0}), 792, 612},
      {"mirroring matrix", kLetter, 0, matrix({-2, 0, 0, 1, 0, 0}), 1224, 792},
      {"45 degrees", kLetter, 0, matrix({0.6, 0.8, -0.8, 0.6, 0, 0}), 1001, 965},
      {"empty crop box", Rect{0, 0, 0, 0}, 0, dpi(72), 1, 1},
      {"clip", kLetter, 0, clip(10, 20, 110, 70), 100, 50},
      {"clip at 144 dpi: twice each side", kLetter, 0, clip(10, 20, 110, 70, 144), 200, 100},
      {"clip edges rounded outwards", kLetter, 0, clip(10.2, 10.7, 20.1, 20.9), 11, 11},
      {"clip at 150 dpi on pixel edges", kLetter, 0, clip(0, 0, 24, 36, 150), 50, 75},
      {"clip cut to the page", kLetter, 0, clip(-10, -10, 700, 900), 612, 792},
      {"clip on a turned page", kLetter, 90, clip(700, 10, 800, 60), 92, 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = RenderTarget::create(c.page, c.rotation, c.options);
    ASSERT_TRUE(t.has_value()) << t.error().display();
    EXPECT_EQ(t->canvas.width, c.width);
    EXPECT_EQ(t->canvas.height, c.height);
  }
}

// The expected matrices follow from the size of the box in pixels. At 144 dots and 90 degrees x is
// 2 * y - 40 and y is 2 * x - 20, which puts the corner (10, 20) at the origin. With the clip at
// 72 dots y is 792 - y and then less 20, hence the 772.
TEST(RenderTarget, Placement) {
  // Page point (x, y) lands at (x - xmin, ymax - y) unrotated, (y - ymin, x - xmin) at 90.
  auto t = RenderTarget::create(Rect{10, 20, 110, 220}, 0, dpi(72));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->canvas.transform, (Matrix{1, 0, 0, -1, -10, 220}));
  t = RenderTarget::create(Rect{10, 20, 110, 220}, 90, dpi(144));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->canvas.transform, (Matrix{0, 2, 2, 0, -40, -20}));
  // A turning matrix moves the turned page's top left to the origin, its
  // own translation dropped: page (0, 0) at the left of a quarter turn.
  t = RenderTarget::create(kLetter, 0, matrix({0, 1, -1, 0, 30, 40}));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->canvas.transform, (Matrix{0, 1, 1, 0, 0, 0}));
  // The clip moves device pixel (x0, y0) to the origin.
  t = RenderTarget::create(kLetter, 0, clip(10, 20, 110, 70));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->canvas.transform, (Matrix{1, 0, 0, -1, -10, 772}));
  // In page space whatever the scale, turn and box offset: (x0, y0) of the
  // clip at its device pixel, reported as the target's position.
  const struct {
    const char* name;
    Rect page;
    std::int64_t rotation;
    RenderOptions options;
    std::int64_t x, y;
    Matrix transform;
  } cases[] = {
      {"144 dpi", kLetter, 0, clip(10, 20, 110, 70, 144), 20, 40, Matrix{2, 0, 0, -2, -20, 1544}},
      {"offset crop box", Rect{100, 100, 512, 692}, 0, clip(10, 20, 110, 70), 10, 20, Matrix{1, 0, 0, -1, -110, 672}},
      {"offset box turned 90", Rect{100, 100, 512, 692}, 90, clip(10, 20, 110, 70), 10, 20,
       Matrix{0, 1, 1, 0, -110, -120}},
      {"turning matrix", kLetter, 0, turned_clip(10, 20, 110, 70), 722, 10, Matrix{0, 1, 1, 0, -722, -10}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // target_size tells the position without a canvas being made, and it has to agree with the
    // transform create builds. In the last case the quarter turn puts the clip's y range 20 to 70
    // at 792 - 70 = 722 to 772 across, so the position is 722, 10 and the transform moves back by
    // just that.
    const TargetSize size = target_size(c.page, c.rotation, c.options);
    EXPECT_EQ(size.x, c.x);
    EXPECT_EQ(size.y, c.y);
    auto made = RenderTarget::create(c.page, c.rotation, c.options);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->canvas.transform, c.transform);
  }
}

// Each case passes a different bound. 10000 dots per inch give 85000 by 110000 pixels. The second
// is 12240000 pixels wide but one row high, so its side is at fault and not its area. The third is
// 6120000000 wide, more than 32 bits hold, and must be refused before the width is narrowed to a
// small number that would pass.
TEST(RenderTarget, Limits) {
  const struct {
    const char* name;
    RenderOptions options;
    std::string error;
  } cases[] = {
      {"too many pixels", dpi(10000), "limit exceeded: render target too large"},
      {"side past the rasteriser", matrix({20000, 0, 0, 0.001, 0, 0}), "limit exceeded: render target too large"},
      {"width of 2^32", matrix({1e7, 0, 0, 1e-9, 0, 0}), "limit exceeded: render target too large"},
      {"clip off the page", clip(700, 800, 900, 1000), "invalid argument: clip does not overlap the page"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = RenderTarget::create(kLetter, 0, c.options);
    ASSERT_FALSE(t.has_value());
    EXPECT_EQ(t.error().display(), c.error);
  }
}

TEST(RenderTarget, Backgrounds) {
  // One dot per inch keeps the canvas to about 9 by 11 pixels. Byte 3 is the alpha of the first
  // pixel: 255 on the white background, 0 when the output is to have alpha.
  RenderOptions o = dpi(1);
  auto opaque = RenderTarget::create(kLetter, 0, o);
  ASSERT_TRUE(opaque);
  EXPECT_EQ(opaque->canvas.pixels[0], 255);
  EXPECT_EQ(opaque->canvas.pixels[3], 255);
  o.alpha = true;
  auto clear = RenderTarget::create(kLetter, 0, o);
  ASSERT_TRUE(clear);
  EXPECT_EQ(clear->canvas.pixels[3], 0);
}

// One premultiplied pixel converted into each output.
std::vector<std::uint8_t> convert(std::array<std::uint8_t, 4> px, PixmapColorspace cs, bool alpha) {
  RenderOptions o = dpi(72);
  o.alpha = alpha;
  o.colorspace = cs;
  auto t = RenderTarget::create(Rect{0, 0, 1, 1}, 0, o);
  EXPECT_TRUE(t);
  // A box of 1 by 1 at 72 dots is a single pixel, and the canvas holds it as four RGBA bytes
  // whatever the output colour space, so four bytes fill it in every case.
  std::memcpy(t->canvas.pixels.get(), px.data(), 4);
  auto pm = std::move(*t).into_pixmap();
  EXPECT_TRUE(pm);
  return std::vector<std::uint8_t>(pm->bytes().begin(), pm->bytes().end());
}

// Colours are divided by their alpha on the way out: 64 at alpha 128 is 64 * 255 / 128 = 127.5 and
// gives 128. A pixel with alpha 0 gives zeros and no division by zero. In CMYK pure black goes to
// the K channel alone, and red becomes full magenta and yellow.
TEST(RenderTarget, Conversion) {
  using V = std::vector<std::uint8_t>;
  EXPECT_EQ(convert({255, 0, 0, 255}, PixmapColorspace::Gray, false), V{76});
  EXPECT_EQ(convert({255, 0, 0, 255}, PixmapColorspace::RGB, false), (V{255, 0, 0}));
  EXPECT_EQ(convert({255, 0, 0, 255}, PixmapColorspace::CMYK, false), (V{0, 255, 255, 0}));
  EXPECT_EQ(convert({0, 0, 0, 255}, PixmapColorspace::CMYK, false), (V{0, 0, 0, 255}));
  EXPECT_EQ(convert({255, 255, 255, 255}, PixmapColorspace::CMYK, false), (V{0, 0, 0, 0}));
  EXPECT_EQ(convert({64, 0, 0, 128}, PixmapColorspace::RGB, true), (V{128, 0, 0, 128}));
  EXPECT_EQ(convert({0, 0, 0, 0}, PixmapColorspace::Gray, true), (V{0, 0}));
}

// Opaque RGB goes by a word-at-a-time copy; partly transparent pixels
// anywhere (first, middle, last) still come out unpremultiplied, and a
// canvas made where an earlier one was freed (its memory uncleared) starts
// all white, or all clear with alpha.
TEST(RenderTarget, RgbConversionAndReusedMemory) {
  using V = std::vector<std::uint8_t>;
  RenderOptions o = dpi(72);
  // The second round asks for a canvas of the same size after the first has been freed, which
  // makes it likely to get the same memory with the old pixels still in it.
  for (int round = 0; round < 2; ++round) {
    auto t = RenderTarget::create(Rect{0, 0, 3, 2}, 0, o);
    ASSERT_TRUE(t);
    EXPECT_EQ(V(t->canvas.pixels.get(), t->canvas.pixels.get() + 24), V(24, 255));
    const std::uint8_t px[24] = {64, 0, 0, 128, 1, 2, 3, 255, 4, 5, 6, 255,  //
                                 7, 8, 9, 255, 0, 32, 0, 64, 10, 20, 30, 128};
    std::memcpy(t->canvas.pixels.get(), px, 24);
    auto pm = std::move(*t).into_pixmap();
    ASSERT_TRUE(pm);
    // The output has three bytes a pixel. The alpha only divides and is then dropped, without
    // blending onto white: (0, 32, 0, 64) gives 0 128 0 and (10, 20, 30, 128) gives 20 40 60.
    EXPECT_EQ(V(pm->bytes().begin(), pm->bytes().end()),
              (V{128, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 128, 0, 20, 40, 60}));
  }
  o.alpha = true;
  auto clear = RenderTarget::create(Rect{0, 0, 3, 2}, 0, o);
  ASSERT_TRUE(clear);
  EXPECT_EQ(V(clear->canvas.pixels.get(), clear->canvas.pixels.get() + 24), V(24, 0));
}

TEST(RenderTarget, ReplayCanvasKeepsUntouchedPixelsExactly) {
  // (1, 2, 3, 7) does not survive premultiplication; untouched it comes back as it was.
  std::vector<std::uint8_t> samples = {1, 2, 3, 7, 200, 100, 50, 255};
  // The pixmap is given a copy, because the samples are compared with the result at the end.
  auto target = image::pixmap::from_samples8(2, 1, PixmapColorspace::RGB, true, std::vector<std::uint8_t>(samples));
  ASSERT_TRUE(target);
  auto canvas = RenderTarget::from_replay_target(*target, Matrix{});
  ASSERT_TRUE(canvas);
  EXPECT_EQ(canvas->canvas.pixels[4 + 0], 200);
  // The pixmap is passed again so that pixels nobody drew on can be taken from it. The canvas
  // alone could not give the first one back: 1 * 7 / 255 rounds to 0 when premultiplied. The
  // opaque second pixel is the same in both forms.
  auto out = std::move(*canvas).into_pixmap(&*target);
  ASSERT_TRUE(out);
  EXPECT_EQ(std::vector<std::uint8_t>(out->bytes().begin(), out->bytes().end()), samples);

  auto gray = image::pixmap::from_samples8(1, 1, PixmapColorspace::Gray, false, std::vector<std::uint8_t>{9});
  ASSERT_TRUE(gray);
  auto refused = RenderTarget::from_replay_target(*gray, Matrix{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "unsupported: replay target must be RGB or RGBA");
}

}  // namespace
}  // namespace pagewren::render
