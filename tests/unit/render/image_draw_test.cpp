/*
 * Paints small images and stencil masks on tiny canvases, reads image dictionary entries, and
 * checks when decoded images are cached or decoded again. The paint tests compare canvas bytes
 * with worked values. The cache tests start with drawables of a chosen size, then use a small PDF
 * built in memory, whose image dictionary goes into display ops for draw_ops or prepare_image. A
 * cache carries its state from call to call, so the order of the keep, find and draw steps within
 * a test decides its expected hits and decode counts.
 */
#include "render/image_draw.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "../../support/test_pdf.h"
#include "core/parse.h"
#include "render/canvas_state.h"
#include "render/draw_ops.h"
#include "render/image_paint.h"
#include "render/shading.h"

namespace pagewren::render {
namespace {

namespace display = content::interp::display;
using core::Matrix;

// With the identity matrix there is no flip or scale, so an image matrix of {8, 0, 0, 1, 0, 0}
// fills an 8 by 1 canvas exactly.
Canvas blank(std::uint32_t w, std::uint32_t h) {
  auto c = Canvas::blank(w, h, Matrix{});
  EXPECT_TRUE(c);
  return std::move(*c);
}

std::array<std::uint8_t, 4> at(const Canvas& c, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = c.row(y) + std::size_t{x} * 4;
  return {p[0], p[1], p[2], p[3]};
}

// Builds a consistent 1 by 1 image: n is the colour components plus one for alpha, and the stride
// equals n because a row is one pixel. Gray with alpha therefore needs two bytes.
image::Pixmap pixmap(image::PixmapColorspace cs, bool alpha, std::vector<std::uint8_t> bytes) {
  image::Pixmap p;
  p.samples = *image::SampleBuffer::copy_of(bytes);
  p.width = 1;
  p.height = 1;
  p.colorspace = cs;
  p.alpha = alpha;
  p.n = static_cast<std::uint8_t>(image::components(cs) + (alpha ? 1 : 0));
  p.stride = p.n;
  return p;
}

// Input colour is not premultiplied, the canvas is: gray 200 with alpha 128 becomes 200 * 128 /
// 255 = 100.4, stored as 100. Opacity scales colour and alpha alike. Full black ink comes out as
// 35, 31, 32 and not as zero.
TEST(PaintPixmap, ConvertsEachSpaceToPremultipliedRgba) {
  using image::PixmapColorspace;
  const struct {
    const char* name;
    PixmapColorspace cs;
    bool alpha;
    std::vector<std::uint8_t> in;
    std::uint8_t opacity;
    std::array<std::uint8_t, 4> out;
  } cases[] = {
      {"gray", PixmapColorspace::Gray, false, {200}, 255, {200, 200, 200, 255}},
      {"gray with alpha", PixmapColorspace::Gray, true, {200, 128}, 255, {100, 100, 100, 128}},
      {"rgb", PixmapColorspace::RGB, false, {10, 20, 30}, 255, {10, 20, 30, 255}},
      {"rgb at half opacity", PixmapColorspace::RGB, false, {255, 0, 0}, 128, {128, 0, 0, 128}},
      {"cmyk white", PixmapColorspace::CMYK, false, {0, 0, 0, 0}, 255, {255, 255, 255, 255}},
      {"cmyk black", PixmapColorspace::CMYK, false, {0, 0, 0, 255}, 255, {35, 31, 32, 255}},
      {"cmyk cyan", PixmapColorspace::CMYK, false, {255, 0, 0, 0}, 255, {0, 173, 239, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Canvas canvas = blank(1, 1);
    ASSERT_TRUE(paint_pixmap(canvas, pixmap(c.cs, c.alpha, c.in), Matrix{1, 0, 0, 1, 0, 0}, c.opacity));
    EXPECT_EQ(at(canvas, 0, 0), c.out);
  }
}

// The refused call and the three that draw nothing share one canvas, so the scan at the end covers
// them together.
TEST(PaintPixmap, RefusalsAndNothingDrawn) {
  Canvas canvas = blank(2, 2);
  image::Pixmap empty = pixmap(image::PixmapColorspace::Gray, false, {0});
  empty.width = 0;
  auto zero = paint_pixmap(canvas, empty, Matrix{2, 0, 0, 2, 0, 0}, 255);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().message, "zero image dimension");
  // Short samples, a degenerate matrix and zero opacity draw nothing and
  // are not errors.
  image::Pixmap short_data = pixmap(image::PixmapColorspace::RGB, false, {1, 2, 3});
  // Two rows of one RGB pixel need 6 bytes, and the buffer holds 3.
  short_data.height = 2;
  EXPECT_TRUE(paint_pixmap(canvas, short_data, Matrix{2, 0, 0, 2, 0, 0}, 255));
  EXPECT_TRUE(paint_pixmap(canvas, pixmap(image::PixmapColorspace::Gray, false, {0}), Matrix{0, 0, 0, 0, 0, 0}, 255));
  EXPECT_TRUE(paint_pixmap(canvas, pixmap(image::PixmapColorspace::Gray, false, {0}), Matrix{2, 0, 0, 2, 0, 0}, 0));
  for (std::uint32_t y = 0; y < 2; ++y)
    for (std::uint32_t x = 0; x < 8; ++x) EXPECT_EQ(canvas.row(y)[x], 0) << y << "," << x;
}

TEST(PaintStencil, PolarityAndShortData) {
  // 0x0F over 8 pixels: with polarity 0 the first four are painted, with
  // polarity 1 the last four.
  const std::uint8_t bits[] = {0x0F};
  for (std::uint8_t polarity : {0, 1}) {
    SCOPED_TRACE(polarity);
    Canvas canvas = blank(8, 1);
    ASSERT_TRUE(paint_stencil(canvas, bits, 8, 1, 255, 0, 0, Matrix{8, 0, 0, 1, 0, 0}, 255, polarity));
    for (std::uint32_t x = 0; x < 8; ++x) {
      // For x = 2 the left side is true, so the pixel is painted with polarity 0 only; for x = 6
      // it is false, so with polarity 1 only.
      const bool painted = (x < 4) == (polarity == 0);
      EXPECT_EQ(at(canvas, x, 0), (painted ? std::array<std::uint8_t, 4>{255, 0, 0, 255}
                                           : std::array<std::uint8_t, 4>{0, 0, 0, 0}))
          << x;
    }
  }
  // Nine pixels need two bytes a row and there is one. Unlike a pixmap with too few samples, a
  // short stencil is an error.
  Canvas canvas = blank(9, 1);
  auto short_mask = paint_stencil(canvas, bits, 9, 1, 0, 0, 0, Matrix{9, 0, 0, 1, 0, 0}, 255, 0);
  ASSERT_FALSE(short_mask);
  EXPECT_EQ(short_mask.error().message, "stencil mask buffer too short");
}

core::Dictionary dict_of(const std::string& text) {
  auto object = core::parse::parse_object_at(text, 0);
  EXPECT_TRUE(object) << text;
  return *object->as_dict();
}

TEST(ImageEntries, StencilInversionAndFlags) {
  const struct {
    const char* dict;
    bool inverted;
  } cases[] = {
      {"<</Decode[1 0]>>", true},
      {"<</D[1 0]>>", true},
      {"<</Decode[0.5 0.4]>>", true},
      {"<</Decode[1 1]>>", false},
      {"<</Decode[0 1]>>", false},
      {"<</Decode[1]>>", false},
      {"<</Decode[(1) 0]>>", false},
      {"<</Decode 1>>", false},
      {"<<>>", false},
  };
  for (const auto& c : cases) EXPECT_EQ(stencil_inverted(dict_of(c.dict)), c.inverted) << c.dict;
  EXPECT_TRUE(dict_flag(dict_of("<</IM true>>"), "IM"));
  EXPECT_FALSE(dict_flag(dict_of("<</IM 1>>"), "IM"));
  EXPECT_FALSE(dict_flag(dict_of("<</IM 5 0 R>>"), "IM"));  // not resolved
  EXPECT_FALSE(dict_flag(dict_of("<<>>"), "ImageMask"));
}

std::shared_ptr<const DrawableImage> drawable_of(std::size_t bytes) {
  auto d = std::make_shared<DrawableImage>();
  d->stencil.emplace();
  d->stencil->samples.assign(bytes, 0);
  return d;
}

TEST(ImageCache, BoundedByBytesLeastRecentlyUsedFirst) {
  // An entry costs its samples plus 64 bytes, so 1064 here: two make 2128 and fit in 3000, a third
  // makes 3192 and pushes one out. A successful find() counts as a use and changes which entry
  // leaves next.
  ImageCache cache(3000);
  cache.keep(1, drawable_of(1000));
  cache.keep(2, drawable_of(1000));
  EXPECT_TRUE(cache.find(1));  // 1 is now the most recent
  cache.keep(3, drawable_of(1000));  // over the budget: 2 leaves
  EXPECT_TRUE(cache.find(1));
  EXPECT_FALSE(cache.find(2));
  EXPECT_TRUE(cache.find(3));
  EXPECT_LE(cache.held_bytes(), 3000u);
  // Larger than the whole budget: kept in the large slot, nothing dropped;
  // the next such drawable replaces it.
  cache.keep(4, drawable_of(5000));
  EXPECT_TRUE(cache.find(4));
  EXPECT_TRUE(cache.find(1));
  EXPECT_TRUE(cache.find(3));
  cache.keep(5, drawable_of(6000));
  EXPECT_FALSE(cache.find(4));
  EXPECT_TRUE(cache.find(5));
  cache.drop_large();
  EXPECT_FALSE(cache.find(5));
  cache.keep(3, drawable_of(10));  // kept again: replaces, not counted twice
  // Entry 1 costs 1064 and the new entry 3 costs 74, together 1138. The old entry 3 would add
  // another 1064 if it were still counted.
  EXPECT_EQ(cache.held_bytes(), 1000u + 10u + 2 * 64u);
}

struct Doc {
  core::StoreHandle store;
  core::Dictionary image;  // object 4's dictionary
};

// Object 4 is a 2 x 1 gray image (black, white); object 5 a 2 x 1 soft
// mask (opaque, clear) it may refer to.
Doc document(const std::string& image_entries) {
  testpdf::PdfBuilder b = testpdf::rooted();
  b.add(1, "<</Type/Catalog/Pages 2 0 R>>");
  b.add(2, "<</Type/Pages/Kids[]/Count 0>>");
  // The sample string is given its length because it starts with a zero byte, where a plain C
  // string would end and leave no samples.
  b.stream(4, "/Type/XObject/Subtype/Image/Width 2/Height 1/ColorSpace/DeviceGray/BitsPerComponent 8" + image_entries,
           std::string("\x00\xff", 2));
  b.stream(5, "/Type/XObject/Subtype/Image/Width 2/Height 1/ColorSpace/DeviceGray/BitsPerComponent 8",
           std::string("\xff\x00", 2));
  auto store = core::DocumentStore::open(b.bytes(), false);
  EXPECT_TRUE(store);
  auto stream = (*store)->resolve(4, 0);
  EXPECT_TRUE(stream && *stream);
  return Doc{*store, (*stream)->as_stream()->dict};
}

// A page whose image XObject 4 is drawn several times decodes it once; an
// inline image is decoded at each use, and an image at zero opacity not at
// all.
TEST(ImageCache, RepeatedImageDecodedOncePerRender) {
  Doc doc = document("");
  display::Image xobject{core::Bytes(std::string("\x00\xff", 2)), 4, doc.image, Matrix{4, 0, 0, 4, 0, 0}, 0, 255};
  display::Image inline_image = xobject;
  inline_image.object_number.reset();
  display::Image clear = xobject;
  clear.alpha = 0;
  std::vector<content::interp::DisplayOp> ops = {clear, xobject, xobject, xobject, inline_image, inline_image};
  Canvas canvas = blank(4, 4);
  DrawContext context;
  ASSERT_TRUE(draw_ops(canvas, *doc.store, ops, PaintOverride{}, context));
  // The clear image adds 0, the three uses of object 4 add 1, and the two inline uses, which have
  // no object number to be found by, add 2.
  EXPECT_EQ(context.images.decodes(), 3u);
  // Black on the left half, white on the right.
  EXPECT_EQ(at(canvas, 0, 2), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
  EXPECT_EQ(at(canvas, 3, 2), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
}

// An image larger than the whole budget is decoded once while it is placed
// again and again, and released before another image that may be as large
// is decoded.
TEST(ImageCache, ImageOverTheBudgetKeptUntilAnotherLargeOne) {
  Doc doc = document("");
  display::Image xobject{core::Bytes(std::string("\x00\xff", 2)), 4, doc.image, Matrix{}, 0, 255};
  display::Image inline_image = xobject;
  inline_image.object_number.reset();
  ImageCache cache(7);  // the 2 x 1 image costs more; its 2 x 1 x 4 bytes estimate is over it too
  auto first = prepare_image(*doc.store, xobject, cache);
  ASSERT_TRUE(first && first->pixmap);
  EXPECT_EQ(prepare_image(*doc.store, xobject, cache), first);
  EXPECT_EQ(prepare_image(*doc.store, xobject, cache), first);
  EXPECT_EQ(cache.decodes(), 1u);
  // The drawable is held in the large slot, which this count leaves out.
  EXPECT_EQ(cache.held_bytes(), 0u);
  // The estimate for this image, 8 bytes, is over the budget of 7 as well, so the large slot is
  // emptied before it is decoded.
  ASSERT_TRUE(prepare_image(*doc.store, inline_image, cache));
  EXPECT_FALSE(cache.find(4));
  // Holding on to first keeps the old drawable alive, so a newly decoded one cannot land at the
  // same address and compare equal by chance.
  EXPECT_NE(prepare_image(*doc.store, xobject, cache), first);
  EXPECT_EQ(cache.decodes(), 3u);
}

// A soft mask that cannot be used is ignored: the image still decodes, only without alpha.
TEST(PrepareImage, SoftMaskOnlyThroughAReferenceToOneComponent) {
  const struct {
    const char* entries;
    bool alpha;
  } cases[] = {
      {"/SMask 5 0 R", true},
      {"/SMask 9 0 R", false},  // missing object
      {"/SMask 2 0 R", false},  // not a stream
      {"/SMask<</Width 2/Height 1>>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entries);
    Doc doc = document(c.entries);
    display::Image op{core::Bytes(std::string("\x00\xff", 2)), std::nullopt, doc.image, Matrix{}, 0, 255};
    ImageCache cache;
    auto drawable = prepare_image(*doc.store, op, cache);
    ASSERT_TRUE(drawable && drawable->pixmap);
    EXPECT_EQ(drawable->pixmap->alpha, c.alpha);
    if (c.alpha) {
      const auto bytes = drawable->pixmap->bytes();
      // Gray and alpha alternate: opaque black is 0, 255 and clear white is 255, 0. White keeps
      // its 255 under zero alpha, so these samples are not yet premultiplied.
      EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), (std::vector<std::uint8_t>{0, 255, 255, 0}));
    }
  }
}

}  // namespace
}  // namespace pagewren::render
