// Decoded images to pixmaps (colour spaces, /Decode, soft masks) and the
// extraction of image XObjects.
#include "image/image_pixmap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec_fixtures.h"
#include "core/filters.h"
#include "image/extract.h"
#include "image/pixmap_colorspace.h"
#include "pixmap_builders.h"

namespace pagewren::image {
namespace {

using testing::dict;
using testing::empty_store;
using testing::fixture;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(const Pixmap& p) { return Bytes(p.bytes().begin(), p.bytes().end()); }

// Nothing here checks that the samples fill w x h pixels of comps components; each caller has to
// supply matching bytes. A component count of 0 passes through unchanged, which the refusal tests
// rely on.
DecodedImage decoded(Bytes samples, std::uint32_t w, std::uint32_t h, std::uint8_t comps, std::uint8_t bits) {
  DecodedImage d;
  d.samples = std::move(samples);
  d.width = w;
  d.height = h;
  d.components = comps;
  d.bits_per_component = bits;
  return d;
}

std::optional<core::ColorSpace> space(core::DocumentStore& store, std::string_view text) {
  return core::colorspace::resolve(store, pagewren::testing::MiniParser(text).parse(), nullptr, 0);
}

// Runs each image through its colour space and /Decode pairs and compares the whole pixmap. The
// resulting space need not be the one named: Indexed and Separation both come out as RGB, even
// where Separation's alternate space is DeviceGray.
TEST(ColourSpacePixmapTest, Table) {
  auto store = empty_store();
  struct Case {
    const char* what;
    DecodedImage image;
    const char* colorspace;  // nullptr: none
    // One pair per component, in order; components past the end of the list keep their samples, as
    // the CMYK row with a single pair shows.
    pixmap::DecodePairs decode;
    PixmapColorspace cs;
    Bytes expected;
  };
  // Indexed: sample 9 is beyond the highest index 3, so it is clamped and shows 0000FF. In the
  // 1-bit row 0x80 holds the samples 1 and 0; [1 0] turns them into the indices 0 and 1, hence red
  // and then green. Separation: 0xFFFF is tint 1, which the function maps to gray 0 (black), and
  // tint 0 gives white.
  const Case cases[] = {
      {"gray /Decode [1 0] inverts", decoded({0, 128, 255}, 3, 1, 1, 8), "/DeviceGray", {{1, 0}},
       PixmapColorspace::Gray, {255, 127, 0}},
      {"one pair maps only cyan", decoded({0, 0, 0, 0}, 1, 1, 4, 8), "/DeviceCMYK", {{1, 0}},
       PixmapColorspace::CMYK, {255, 0, 0, 0}},
      {"DeviceRGB with 4 components is CMYK", decoded({1, 2, 3, 4}, 1, 1, 4, 8), "/DeviceRGB", {},
       PixmapColorspace::CMYK, {1, 2, 3, 4}},
      {"indexed sample 9 shows entry 3", decoded({9}, 1, 1, 1, 8), "[/Indexed /DeviceRGB 3 <000000 FF0000 00FF00 0000FF>]",
       {}, PixmapColorspace::RGB, {0, 0, 255}},
      {"indexed 1-bit /Decode [1 0] swaps", decoded({0x80}, 2, 1, 1, 1), "[/Indexed /DeviceRGB 1 <FF0000 00FF00>]",
       {{1, 0}}, PixmapColorspace::RGB, {255, 0, 0, 0, 255, 0}},
      {"separation of 16-bit samples", decoded({0xFF, 0xFF, 0, 0}, 2, 1, 1, 16),
       "[/Separation /Black /DeviceGray << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>]", {},
       PixmapColorspace::RGB, {0, 0, 0, 255, 255, 255}},
  };
  for (const Case& c : cases) {
    // A null colour space reaches the conversion as nullopt, leaving the component count as the
    // only guide.
    auto cs = c.colorspace ? space(*store, c.colorspace) : std::nullopt;
    auto p = pixmap::from_decoded_in_colorspace(c.image, cs, c.decode);
    ASSERT_TRUE(p) << c.what << ": " << p.error().display();
    EXPECT_EQ(p->colorspace, c.cs) << c.what;
    EXPECT_FALSE(p->alpha) << c.what;
    EXPECT_EQ(bytes_of(*p), c.expected) << c.what;
  }
  // A DeviceN without colorants matches an image of 0 components; it has to end in an error and
  // not in an empty pixmap.
  auto zero = pixmap::from_decoded_in_colorspace(decoded({}, 1, 1, 0, 8), space(*store, "[/DeviceN [] /DeviceGray 5]"), {});
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().display(), "decode error in Pixmap: unsupported component count");
  // Without a colour space the count alone must pick Gray, RGB or CMYK, and 2 fits none of them.
  auto two = pixmap::from_decoded_in_colorspace(decoded({1, 2}, 1, 1, 2, 8), std::nullopt, {});
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().display(), "decode error in Pixmap: unsupported component count");
}

// Converted colours are remembered by sample tuple: whatever the order and
// repetition of the tuples (more than the remembered ones, so slots are
// reused), each pixel gets the colour of its own samples.
TEST(ColourSpacePixmapTest, RepeatedTuplesKeepTheirOwnColours) {
  auto store = empty_store();
  // DeviceN has two components and Lab three, so tuples of both lengths are covered. The exponent
  // 1.5 makes the DeviceN conversion non-linear.
  const char* spaces[] = {
      "[/DeviceN [/A /B] /DeviceRGB << /FunctionType 2 /Domain [0 1] /C0 [0 0.5 1] /C1 [1 0.25 0] /N 1.5 >>]",
      "[/Lab << /WhitePoint [0.9505 1 1.089] /Range [-100 100 -100 100] >>]",
  };
  for (const char* text : spaces) {
    auto cs = space(*store, text);
    ASSERT_TRUE(cs) << text;
    const unsigned n = cs->components();
    const std::uint32_t w = 97, h = 211;
    Bytes samples(std::size_t{w} * h * n);
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < samples.size(); i += n) {
      // Unsigned arithmetic wraps modulo 2^32, so the sequence is the same on every run and a
      // failing pixel can be reproduced.
      x = x * 1103515245u + 12345u;
      // Runs of one tuple, a few tuples that come back, and many distinct.
      const std::uint32_t pick = (i / n) % 7 < 3 ? 42 : (x >> 8);
      // The low bytes of pick become the tuple, lowest first: 42 gives {42, 0} or {42, 0, 0}. The
      // 24 bits left by x >> 8 are enough for three components.
      for (unsigned c = 0; c < n; ++c) samples[i + c] = static_cast<std::uint8_t>(pick >> (8 * c));
    }
    // samples is passed as a copy because the loop below still needs it to work out the expected
    // colours.
    auto p = pixmap::from_decoded_in_colorspace(decoded(samples, w, h, static_cast<std::uint8_t>(n), 8), cs, {});
    ASSERT_TRUE(p) << text;
    ASSERT_EQ(p->bytes().size(), std::size_t{w} * h * 3);
    std::vector<float> comps(n);
    for (std::size_t px = 0; px < std::size_t{w} * h; ++px) {
      // comps has to be refilled for every pixel, as lab_from_unit rewrites it in place. DeviceN
      // takes the 0 to 1 values as they are, so only Lab needs that extra step.
      for (unsigned c = 0; c < n; ++c) comps[c] = samples[px * n + c] / 255.0f;
      if (const auto* lab = cs->get<core::colorspace::Lab>()) core::colorspace::lab_from_unit(*lab, comps);
      const auto want = core::colorspace::to_rgb8(*cs, comps);
      // ASSERT stops at the first wrong byte; a general mismatch would otherwise report up to
      // 61401 failures for each space.
      for (unsigned k = 0; k < 3; ++k) ASSERT_EQ(p->bytes()[px * 3 + k], want[k]) << text << " pixel " << px;
    }
  }
}

TEST(ColourSpacePixmapTest, SoftMasks) {
  Pixmap four = testing::make(4, 4, PixmapColorspace::Gray, false, Bytes(16, 7));
  // The 2 x 2 mask is stretched over the 4 x 4 pixmap, so each mask sample covers a block of 2 x 2
  // pixels: 10 lands on columns 0 and 1 of rows 0 and 1.
  auto masked = pixmap::apply_soft_mask(std::move(four), Bytes{10, 20, 30, 40}, 2, 2);
  ASSERT_TRUE(masked);
  const Bytes alpha = {10, 10, 20, 20, 10, 10, 20, 20, 30, 30, 40, 40, 30, 30, 40, 40};
  // Gray with alpha takes two bytes per pixel, so the alpha of pixel i is at 2 * i + 1.
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(masked->bytes()[2 * i + 1], alpha[i]) << i;
  // A pixmap that already has alpha is refused rather than having the two masks combined.
  auto twice = pixmap::apply_soft_mask(Pixmap(*masked), Bytes{1}, 1, 1);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().display(), "invalid argument: pixmap already has alpha");
  auto empty = pixmap::apply_soft_mask(testing::make(1, 1, PixmapColorspace::Gray, false, {1}), Bytes{}, 1, 1);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().display(), "invalid argument: empty soft-mask");
  // The mask claims 2 x 2 samples but has only two bytes: the first two pixels get 5 and 6, the
  // other two repeat 6.
  auto repeat = pixmap::apply_soft_mask(testing::make(2, 2, PixmapColorspace::Gray, false, Bytes(4, 0)), Bytes{5, 6}, 2, 2);
  ASSERT_TRUE(repeat);
  EXPECT_EQ(bytes_of(*repeat), (Bytes{0, 5, 0, 6, 0, 6, 0, 6})) << "a short mask repeats its last byte";
}

TEST(ImagePixmapTest, PathsByLastFilter) {
  auto store = empty_store();
  // An inline image found through its abbreviations: RGB, inverted.
  auto inv = codecs::image_pixmap_from_stream(*store, dict("<< /W 1 /H 1 /CS /RGB /D [1 0 1 0 1 0] >>"), std::string("\x00\x10\xff", 3));
  ASSERT_TRUE(inv) << inv.error().display();
  // The dictionary gives no bit depth, yet the three bytes are read as one pixel of 8-bit samples.
  // Each pair [1 0] yields 255 - v, so 0x10 (16) becomes 239.
  EXPECT_EQ(bytes_of(*inv), (Bytes{255, 239, 0}));
  // Inline /CS /CS0 naming DeviceRGB through the resources.
  const auto resources = dict("<< /ColorSpace << /CS0 /DeviceRGB >> >>");
  auto named = codecs::image_pixmap_from_stream(*store, dict("<< /W 1 /H 1 /CS /CS0 >>"), "abc", &resources);
  ASSERT_TRUE(named) << named.error().display();
  EXPECT_EQ(named->colorspace, PixmapColorspace::RGB);
  // Filters are undone in list order, so only the last one says what kind of data finally comes
  // out. A DCTDecode followed by another filter therefore does not count, while the inline short
  // forms /F and /DCT do.
  EXPECT_TRUE(codecs::ends_in_dct_or_jpx(*store, dict("<< /Filter [/FlateDecode /DCTDecode] >>")));
  EXPECT_FALSE(codecs::ends_in_dct_or_jpx(*store, dict("<< /Filter [/DCTDecode /FlateDecode] >>")));
  EXPECT_TRUE(codecs::ends_in_dct_or_jpx(*store, dict("<< /F /DCT >>")));
  // A trailing half pair is dropped.
  EXPECT_EQ(codecs::image_decode_pairs(*store, dict("<< /Decode [0 1 0.5] >>")), (pixmap::DecodePairs{{0, 1}}));
  // Entries that are not numbers are skipped before pairing, so 0 and 1 still meet in one pair.
  EXPECT_EQ(codecs::image_decode_pairs(*store, dict("<< /Decode [0 /x 1] >>")), (pixmap::DecodePairs{{0, 1}}));
  // A JPEG with an Indexed colour space keeps the JPEG's own components.
  auto jpeg = codecs::image_pixmap_from_stream(
      *store, dict("<< /Filter /DCTDecode /ColorSpace [/Indexed /DeviceRGB 1 <000000FFFFFF>] >>"),
      fixture("jpeg_gray.jpg"));
  ASSERT_TRUE(jpeg) << jpeg.error().display();
  // Applying the palette would have produced RGB; Gray shows that the samples were not used as
  // indices.
  EXPECT_EQ(jpeg->colorspace, PixmapColorspace::Gray);
}

TEST(ExtractTest, PassThroughAndPng) {
  const std::string cmyk = fixture("jpeg_cmyk_adobe.jpg");
  const std::string gray = fixture("jpeg_gray.jpg");
  // Objects 2 and 6 are JPEGs, the second one also deflated; 3 and 8 hold raw samples. Object 4 is
  // a stream of the wrong subtype, and 9 has the right subtype but no stream. Object 5 is named as
  // a soft mask without being added.
  auto doc = testpdf::rooted()
                 .add(1, "<< /Type /Catalog >>")
                 .stream(2, "/Type /XObject /Subtype /Image /Width 32 /Height 16 /BitsPerComponent 8 "
                            "/ColorSpace /DeviceCMYK /Filter /DCTDecode /SMask 5 0 R",
                         cmyk)
                 .stream(3, "/Subtype /Image /Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceRGB "
                            "/Filter /FlateDecode",
                         core::filters::deflate_encode(std::string("\x01\x02\x03\x04\x05\x06", 6)))
                 .stream(4, "/Subtype /Form /BBox [0 0 1 1]", "")
                 .stream(6, "/Subtype /Image /Width 32 /Height 16 /ColorSpace [/ICCBased 7 0 R] "
                            "/Filter [/FlateDecode /DCTDecode]",
                         core::filters::deflate_encode(gray))
                 .stream(7, "/N 1", "")
                 .stream(8, "/Subtype /Image /Width 2 /Height 1 /BitsPerComponent 8 "
                            "/ColorSpace [/Indexed /DeviceRGB 1 <FF000000FF00>]",
                         std::string("\x00\x01", 2))
                 .add(9, "<< /Subtype /Image >>")
                 .open();
  auto jpeg = getpixmap::extract_image(*doc, 2);
  ASSERT_TRUE(jpeg) << jpeg.error().display();
  EXPECT_EQ(jpeg->ext, "jpeg");
  EXPECT_EQ(jpeg->n, 4);
  // A plain JPEG is handed over byte for byte, not decoded and encoded again.
  EXPECT_EQ(jpeg->image, cmyk);
  // The number comes from the /SMask reference itself; no object 5 is needed to report it.
  EXPECT_EQ(jpeg->smask, 5u);
  EXPECT_EQ(jpeg->colorspace, "DeviceCMYK");
  EXPECT_EQ((std::array{jpeg->width, jpeg->height, jpeg->bpc}), (std::array{32, 16, 8}));

  auto png = getpixmap::extract_image(*doc, 3);
  ASSERT_TRUE(png) << png.error().display();
  // Flate samples are no image file by themselves, so they are wrapped in a PNG.
  EXPECT_EQ(png->ext, "png");
  EXPECT_EQ(png->n, 3);
  EXPECT_EQ(png->image.substr(0, 4), "\x89PNG");

  auto flated_jpeg = getpixmap::extract_image(*doc, 6);
  ASSERT_TRUE(flated_jpeg);
  EXPECT_EQ(flated_jpeg->ext, "jpeg");
  EXPECT_EQ(flated_jpeg->image, gray) << "the general filters are undone";
  // The name reported is the family of the colour space, not the space its profile stands for.
  EXPECT_EQ(flated_jpeg->colorspace, "ICCBased");
  // The dictionary of object 6 has no /BitsPerComponent, and the missing entry is reported as 0
  // instead of being read from the JPEG.
  EXPECT_EQ(flated_jpeg->bpc, 0);

  auto indexed = getpixmap::extract_image(*doc, 8);
  ASSERT_TRUE(indexed) << indexed.error().display();
  EXPECT_EQ(indexed->n, 3) << "the palette colours are kept";
  EXPECT_EQ(indexed->colorspace, "Indexed");

  auto form = getpixmap::extract_image(*doc, 4);
  ASSERT_FALSE(form);
  EXPECT_EQ(form.error().display(), "invalid argument: xref is not an image XObject");
  // The image subtype alone is not enough: object 9 passes as an image by its dictionary but has
  // no data to extract.
  auto not_stream = getpixmap::extract_image(*doc, 9);
  ASSERT_FALSE(not_stream);
  EXPECT_EQ(not_stream.error().display(), "invalid argument: object is not a stream");
  EXPECT_EQ(getpixmap::colorspace_components("CalGray"), 1);
  EXPECT_EQ(getpixmap::colorspace_components(""), 3);
}

}  // namespace
}  // namespace pagewren::image
