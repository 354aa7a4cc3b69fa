/*
 * Runs the image decoders on small inputs and checks sample counts, colour spaces, sample bytes
 * and exact error texts. Image dictionaries are written as PDF text and parsed by dict(), while
 * JPEG and JPX data comes from files read by fixture(). Every test opens its own store with
 * nothing but a catalog, so the dictionaries have to carry all they need themselves. A decoder
 * returns either a value or an error, so an ASSERT on the result comes before its fields or its
 * error are read and leaves the test when it is the other kind.
 */
#include "image/codecs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec_fixtures.h"
#include "core/filters.h"
#include "image/dct.h"
#include "image/jpx.h"

namespace pagewren::image {
namespace {

using testing::dict;
using testing::empty_store;
using testing::fixture;
using Bytes = std::vector<std::uint8_t>;

// Goes through the iterators so that each char becomes an unsigned byte; samples of 0x80 and above
// then compare as 128 to 255.
Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(RawSamplesTest, Table) {
  auto store = empty_store();
  struct Case {
    const char* dict;
    std::string data;
    std::uint8_t components, bits;
    // Empty where the samples are not plain gray, RGB or CMYK values: palette indices, DeviceN
    // components, or a colour space name that could not be resolved.
    std::optional<PixmapColorspace> color;
    // Length of the decoded samples, which may be shorter than data: the 2 x 1 RGB case passes 8
    // bytes and keeps 2 * 3 = 6.
    std::size_t size;
  };
  // Rows are padded to whole bytes, so 9 one-bit pixels take 2 bytes, and 3 x 2 pixels of 16 bits
  // take 12. Without /BPC the depth is 8, except for a mask, which has 1. In the last case a false
  // /ImageMask does not hide the true /IM. DeviceN counts its names (3 here), not the components
  // of its alternate space, and an ICCBased array without its stream counts as RGB.
  const Case cases[] = {
      {"<< /W 4 /H 2 /BPC 1 /IM true >>", "\xA0\x50", 1, 1, PixmapColorspace::Gray, 2},
      {"<< /Width 1 /Height 1 /BitsPerComponent 8.0 >>", "x", 1, 8, PixmapColorspace::Gray, 1},
      {"<< /W 2 /H 1 /BPC 8 /CS /RGB >>", "abcdefgh", 3, 8, PixmapColorspace::RGB, 6},
      {"<< /W 1 /H 1 /ColorSpace [/Indexed /DeviceRGB 255 <00>] >>", "xy", 1, 8, std::nullopt, 1},
      {"<< /W 1 /H 1 /ColorSpace [/DeviceN [/A /B /C] /DeviceCMYK 5] >>", "xyz", 3, 8, std::nullopt, 3},
      {"<< /W 1 /H 1 /ColorSpace [/ICCBased << /N 4 >>] >>", "wxyz", 4, 8, PixmapColorspace::CMYK, 4},
      {"<< /W 1 /H 1 /ColorSpace [/ICCBased] >>", "xyz", 3, 8, PixmapColorspace::RGB, 3},
      {"<< /W 1 /H 1 /ColorSpace /CS0 >>", "x", 1, 8, std::nullopt, 1},
      {"<< /W 3 /H 2 /BPC 16 /CS /G >>", std::string(12, 'a'), 1, 16, PixmapColorspace::Gray, 12},
      {"<< /ImageMask false /IM true /W 9 /H 1 >>", "ab", 1, 1, PixmapColorspace::Gray, 2},
  };
  for (const Case& c : cases) {
    auto out = codecs::decode_raw_samples(*store, dict(c.dict), c.data);
    ASSERT_TRUE(out) << c.dict << ": " << out.error().display();
    EXPECT_EQ(out->components, c.components) << c.dict;
    EXPECT_EQ(out->bits_per_component, c.bits) << c.dict;
    EXPECT_EQ(out->color, c.color) << c.dict;
    EXPECT_EQ(out->samples.size(), c.size) << c.dict;
  }
  struct Failure {
    const char* dict;
    std::string data;
    std::string error;
  };
  // The texts are compared whole, so rewording an error breaks these cases. 16385 * 16384 is
  // 268,451,840 pixels, only 16,384 more than 2^28, and is refused for its size although no data
  // is given. The last case needs 2 * 3 = 6 bytes and has 5.
  const Failure failures[] = {
      {"<< /Width 0 /Height 2 >>", "", "decode error in Image: zero image dimension"},
      {"<< /Width -1 /Height 2 >>", "", "decode error in Image: missing or invalid /Width"},
      {"<< /Width 2 >>", "", "decode error in Image: missing or invalid /Height"},
      {"<< /Width 16385 /Height 16384 >>", "", "limit exceeded: image pixel count exceeds cap"},
      {"<< /Width 1 /Height 1 /BitsPerComponent 3 >>", "x", "decode error in Image: unsupported /BitsPerComponent"},
      {"<< /Width 1 /Height 1 /BitsPerComponent 32 >>", "x", "decode error in Image: unsupported /BitsPerComponent"},
      {"<< /W 2 /H 1 /BPC 8 /CS /RGB >>", "abcde", "decode error in Image: truncated sample data"},
  };
  for (const Failure& f : failures) {
    auto out = codecs::decode_raw_samples(*store, dict(f.dict), f.data);
    ASSERT_FALSE(out) << f.dict;
    EXPECT_EQ(out.error().display(), f.error) << f.dict;
  }
}

// The same kind of name that yields no colour in the table above is resolved here, because the
// resources are passed as the last argument. /CS1 leads to an ICCBased array, whose /N of 1 makes
// it gray.
TEST(RawSamplesTest, NamedColourSpaceThroughResources) {
  auto store = empty_store();
  const auto resources = dict("<< /ColorSpace << /CS0 /DeviceRGB /CS1 [/ICCBased << /N 1 >>] >> >>");
  auto rgb = codecs::decode_raw_samples(*store, dict("<< /W 1 /H 1 /CS /CS0 >>"), "abc", &resources);
  ASSERT_TRUE(rgb);
  EXPECT_EQ(rgb->components, 3);
  EXPECT_EQ(rgb->color, PixmapColorspace::RGB);
  auto gray = codecs::decode_raw_samples(*store, dict("<< /W 1 /H 1 /CS /CS1 >>"), "a", &resources);
  ASSERT_TRUE(gray);
  EXPECT_EQ(gray->color, PixmapColorspace::Gray);
}

TEST(ImageStreamTest, FiltersStopAtTheImageFilter) {
  auto store = empty_store();
  const std::string jpeg = fixture("jpeg_gray.jpg");
  const std::string flated = core::filters::deflate_encode(jpeg);
  // The trailing Flate is not applied: the JPEG decoder gets the first
  // Flate's output.
  auto out = codecs::decode_image_stream(
      *store, dict("<< /Width 32 /Height 16 /Filter [/FlateDecode /DCTDecode /FlateDecode] >>"), flated);
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(out->width, 32u);
  EXPECT_EQ(out->components, 1);
  // Asked for directly, an unknown filter is an unsupported image; the same name met in a stream's
  // filter list fails as a Core error instead.
  auto unknown = codecs::decode_image_xobject(*store, "XYZDecode", "", core::Dictionary());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(), "unsupported: decode_image_xobject");
  auto bad_filter = codecs::decode_image_stream(*store, dict("<< /W 1 /H 1 /Filter /XYZDecode >>"), "x");
  ASSERT_FALSE(bad_filter);
  EXPECT_EQ(bad_filter.error().kind, ImageErrorKind::Core);
  // Inline images name their filters under /F.
  auto inline_flate = codecs::decode_image_stream(*store, dict("<< /W 2 /H 1 /F /Fl >>"),
                                                  core::filters::deflate_encode("ab"));
  ASSERT_TRUE(inline_flate) << inline_flate.error().display();
  // With neither /BPC nor /CS the image is 8-bit gray, so 2 x 1 pixels are exactly the two
  // inflated bytes.
  EXPECT_EQ(inline_flate->samples, bytes("ab"));
}

TEST(DctTest, DecodeArraysAndAdobeInversion) {
  auto store = empty_store();
  const std::string cmyk = fixture("jpeg_cmyk_adobe.jpg");
  // The comparison below depends on this marker being in the file, so its absence ends the test.
  ASSERT_TRUE(dct::has_adobe_app14(cmyk));
  EXPECT_FALSE(dct::has_adobe_app14(fixture("jpeg_gray.jpg")));
  auto inverted = dct::decode_dct(*store, cmyk, core::Dictionary());
  ASSERT_TRUE(inverted) << inverted.error().display();
  EXPECT_EQ(inverted->components, 4);
  EXPECT_EQ(inverted->color, PixmapColorspace::CMYK);
  // With /Decode [1 0 1 0 1 0 1 0] the array is applied once: no second
  // inversion, so the samples are the stored (un-inverted) values.
  auto decoded = dct::decode_dct(*store, cmyk, dict("<< /Decode [1 0 1 0 1 0 1 0] >>"));
  ASSERT_TRUE(decoded);
  // The loop indexes both vectors by the length of one, so the lengths have to match first.
  ASSERT_EQ(decoded->samples.size(), inverted->samples.size());
  // An inversion maps v to 255 - v, which never equals v for a byte, so one inversion more on
  // either side fails at the first sample.
  for (std::size_t i = 0; i < decoded->samples.size(); ++i)
    ASSERT_EQ(decoded->samples[i], inverted->samples[i]) << i;

  std::vector<std::uint8_t> gray = {0, 128, 255};
  // Each byte becomes 255 * (0.2 + v / 255 * 0.6), rounded: 0 gives 51, 128 gives 127.8 and so
  // 128, and 255 gives 204. Truncating would give 127 in the middle.
  dct::apply_decode_array(gray, 1, std::vector<double>{0.2, 0.8});
  EXPECT_EQ(gray, (std::vector<std::uint8_t>{51, 128, 204}));
  std::vector<std::uint8_t> same = {0, 128, 255};
  dct::apply_decode_array(same, 1, std::vector<double>{0, 1});
  EXPECT_EQ(same, (std::vector<std::uint8_t>{0, 128, 255}));
  // One entry that is not a number voids the whole array. A /Decode of the wrong type still takes
  // precedence over a valid /D, which is read only when /Decode is absent.
  EXPECT_FALSE(dct::read_decode_array(*store, dict("<< /Decode [0 1 /x] >>")));
  EXPECT_FALSE(dct::read_decode_array(*store, dict("<< /Decode /x /D [1 0] >>")));
  EXPECT_TRUE(dct::read_decode_array(*store, dict("<< /D [1 0] >>")));
}

TEST(DecodedSamplesTest, EqualPils) {
  auto store = empty_store();
  // The .pil file with the same stem holds the expected samples. They are compared byte for byte
  // with no tolerance, so a decoder that rounds differently fails here.
  for (const char* name : {"jpeg_gray", "jpeg_rgb", "jpeg_cmyk_adobe"}) {
    auto out = dct::decode_dct(*store, fixture(std::string(name) + ".jpg"), core::Dictionary());
    ASSERT_TRUE(out) << name << ": " << out.error().display();
    EXPECT_EQ(out->samples, bytes(fixture(std::string(name) + ".pil"))) << name;
  }
  for (const char* name : {"jpx_rgb.jp2", "jpx_rgba.jp2", "jpx_gray.j2k"}) {
    auto out = decode_jpx(fixture(name));
    ASSERT_TRUE(out) << name << ": " << out.error().display();
    // These names carry their own extension, as both .jp2 and .j2k occur; cutting at the first dot
    // turns jpx_rgb.jp2 into jpx_rgb.
    const std::string stem = std::string(name).substr(0, std::string(name).find('.'));
    EXPECT_EQ(out->samples, bytes(fixture(stem + ".pil"))) << name;
  }
}

TEST(DctTest, Errors) {
  auto store = empty_store();
  const std::string gray = fixture("jpeg_gray.jpg");
  struct Case {
    std::string data;
    std::string error;
  };
  // Cutting 50 bytes off the end leaves the start of the JPEG intact, so that case gets past the
  // header check and fails in the decoding itself. Empty input reports the same header error as
  // data that is no JPEG.
  const Case cases[] = {
      {fixture("jpeg_wide.jpg"), "decode error in DCTDecode: invalid JPEG header"},
      {fixture("jpeg_two_components.jpg"), "decode error in DCTDecode: unsupported JPEG component count"},
      {gray.substr(0, gray.size() - 50), "decode error in DCTDecode: JPEG decode failed"},
      {"not a jpeg", "decode error in DCTDecode: invalid JPEG header"},
      {"", "decode error in DCTDecode: invalid JPEG header"},
  };
  for (const Case& c : cases) {
    auto out = dct::decode_dct(*store, c.data, core::Dictionary());
    ASSERT_FALSE(out) << c.error;
    EXPECT_EQ(out.error().display(), c.error);
  }
}

}  // namespace
}  // namespace pagewren::image
