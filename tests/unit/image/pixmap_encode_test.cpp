/*
 * Checks the encoders against exact bytes: small pixmaps go through tobytes and encode_png_vec,
 * and the output is compared with files written out by hand or taken apart chunk by chunk. PAM
 * keeps every component, alpha and CMYK included, while the PNM formats drop alpha and turn CMYK
 * into RGB. The CMYK conversion is therefore tested on its own as well, and the expected PNM bytes
 * reuse its values. The last test covers the removal of alpha from the samples.
 */
#include "image/pixmap_encode.h"

#include <gtest/gtest.h>

#include "pixmap_builders.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pagewren::image {
namespace {

using testing::Bytes;
using testing::bytes_of;
using testing::make;

Bytes concat(std::string_view header, Bytes body) {
  Bytes out(header.begin(), header.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The chunk types of a PNG file, in order.
std::vector<std::string> chunk_types(const Bytes& png) {
  std::vector<std::string> types;
  // Starts behind the 8-byte signature. The loop condition keeps the length and type fields
  // readable, so a truncated tail ends the walk.
  for (std::size_t at = 8; at + 8 <= png.size();) {
    // PNG lengths are big-endian and count the chunk's data only.
    const std::uint32_t len = (std::uint32_t{png[at]} << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3];
    types.emplace_back(png.begin() + at + 4, png.begin() + at + 8);
    // The 12 bytes are length, type and CRC, 4 each. IHDR with 13 data bytes at offset 8 puts the
    // next chunk at 33.
    at += 12 + len;
  }
  return types;
}

TEST(PixmapEncodeTest, CmykToRgb) {
  EXPECT_EQ(pixmap::cmyk_to_rgb(0, 0, 0, 0), (std::array<std::uint8_t, 3>{255, 255, 255}));
  // Full black is not 0: the channels bottom out at 34, 31 and 31, the offsets used in the loop
  // below.
  EXPECT_EQ(pixmap::cmyk_to_rgb(0, 0, 0, 255), (std::array<std::uint8_t, 3>{34, 31, 31}));
  EXPECT_EQ(pixmap::cmyk_to_rgb(255, 0, 0, 0), (std::array<std::uint8_t, 3>{0, 255, 255}));
  // The fixed-point form of the same formula agrees for every k.
  for (unsigned k = 0; k < 256; ++k) {
    // The factors are about 221/255 and 224/255 scaled by 2^23, so kr runs from 34 at k = 255 up
    // to 255 at k = 0, and kg from 31 up to 255.
    const unsigned kr = (((255 - k) * 7270237u) >> 23) + 34, kg = (((255 - k) * 7368928u) >> 23) + 31;
    const auto rgb = pixmap::cmyk_to_rgb(10, 20, 30, static_cast<std::uint8_t>(k));
    // 245 is 255 - 10, the share left by cyan; 235 below is the same for magenta 20. Both
    // divisions truncate.
    EXPECT_EQ(rgb[0], 245 * kr / 255) << k;
    EXPECT_EQ(rgb[1], 235 * kg / 255) << k;
  }
}

TEST(PixmapEncodeTest, PnmAndPamBytes) {
  struct Case {
    Pixmap p;
    std::string format;
    Bytes expected;
  };
  // The colour space, not the format name, picks P5 or P6: RGB saved as "pgm" is still P6, and
  // Gray saved as "ppm" is P5. In the CMYK "pnm" row the black pixel becomes 34, 31, 31.
  const Case cases[] = {
      {make(2, 1, PixmapColorspace::RGB, false, {1, 2, 3, 4, 5, 6}), "PAM",
       concat("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n", {1, 2, 3, 4, 5, 6})},
      {make(2, 1, PixmapColorspace::RGB, true, {1, 2, 3, 9, 4, 5, 6, 9}), "pam",
       concat("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", {1, 2, 3, 9, 4, 5, 6, 9})},
      {make(2, 1, PixmapColorspace::RGB, true, {1, 2, 3, 9, 4, 5, 6, 9}), "ppm",
       concat("P6\n2 1\n255\n", {1, 2, 3, 4, 5, 6})},
      {make(1, 1, PixmapColorspace::RGB, false, {1, 2, 3}), "pgm", concat("P6\n1 1\n255\n", {1, 2, 3})},
      {make(2, 1, PixmapColorspace::Gray, true, {7, 0, 8, 0}), "pgm", concat("P5\n2 1\n255\n", {7, 8})},
      {make(1, 1, PixmapColorspace::Gray, false, {7}), "ppm", concat("P5\n1 1\n255\n", {7})},
      {make(2, 1, PixmapColorspace::CMYK, false, {0, 0, 0, 255, 0, 0, 0, 0}), "pnm",
       concat("P6\n2 1\n255\n", {34, 31, 31, 255, 255, 255})},
      {make(1, 1, PixmapColorspace::CMYK, true, {1, 2, 3, 4, 5}), "pam",
       concat("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 5\nMAXVAL 255\nTUPLTYPE CMYK_ALPHA\nENDHDR\n", {1, 2, 3, 4, 5})},
      {make(1, 1, PixmapColorspace::Gray, true, {1, 2}), "pam",
       concat("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n", {1, 2})},
  };
  for (const Case& c : cases) {
    auto out = pixmap::tobytes(c.p, c.format);
    ASSERT_TRUE(out) << c.format;
    EXPECT_EQ(*out, c.expected) << c.format;
  }
}

TEST(PixmapEncodeTest, FormatNames) {
  const Pixmap p = make(1, 1, PixmapColorspace::RGB, false, {1, 2, 3});
  // Prefixes, longer names and a trailing space must all fail, so the name has to match as a
  // whole; only its case is free.
  for (std::string_view bad : {"", "jpg", "pngg", "pn", "PNG "}) {
    auto out = pixmap::tobytes(p, bad);
    ASSERT_FALSE(out) << bad;
    EXPECT_EQ(out.error().display(), "unsupported: Pixmap::tobytes format");
  }
  EXPECT_EQ(*pixmap::tobytes(p, "PNG"), *pixmap::tobytes(p, "png"));
}

TEST(PixmapEncodeTest, PngHasOnlyTheImageChunks) {
  for (auto [cs, alpha] : {std::pair{PixmapColorspace::Gray, false}, std::pair{PixmapColorspace::Gray, true},
                           std::pair{PixmapColorspace::RGB, false}, std::pair{PixmapColorspace::RGB, true},
                           std::pair{PixmapColorspace::CMYK, false}, std::pair{PixmapColorspace::CMYK, true}}) {
    auto p = pixmap::new_blank(3, 2, cs, alpha, 200);
    ASSERT_TRUE(p);
    auto png = pixmap::encode_png_vec(*p);
    ASSERT_TRUE(png);
    ASSERT_GE(png->size(), 8u);
    EXPECT_EQ(Bytes(png->begin(), png->begin() + 8), (Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}));
    auto types = chunk_types(*png);
    ASSERT_GE(types.size(), 3u);
    EXPECT_EQ(types.front(), "IHDR");
    EXPECT_EQ(types.back(), "IEND");
    // Everything between the first and last chunk must be image data, so an added text, gamma or
    // resolution chunk fails here.
    for (std::size_t i = 1; i + 1 < types.size(); ++i) EXPECT_EQ(types[i], "IDAT");
    // IHDR: bit depth 8, colour type by space and alpha.
    const int type = (*png)[25];
    // Offset 25 follows the signature (8), chunk length and type (8), width and height (8) and the
    // depth byte at 24. PNG has no CMYK, so those pixmaps are expected as RGB: type 2, or 6 with
    // alpha.
    const int expected = cs == PixmapColorspace::Gray ? (alpha ? 4 : 0) : (alpha ? 6 : 2);
    EXPECT_EQ((*png)[24], 8);
    EXPECT_EQ(type, expected);
  }
  // A pixmap of zero width can be built, but PNG does not allow a zero dimension, so encoding has
  // to report an error.
  auto empty = pixmap::from_samples8(0, 3, PixmapColorspace::RGB, false, {});
  ASSERT_TRUE(empty);
  auto none = pixmap::encode_png_vec(*empty);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "decode error in Pixmap: PNG encode failed");
}

TEST(PixmapEncodeTest, ColourOnlySamples) {
  const Pixmap plain = make(1, 1, PixmapColorspace::RGB, false, {1, 2, 3});
  auto a = pixmap::color_only_samples(plain);
  ASSERT_TRUE(a);
  // The same address means that nothing was copied: without alpha the result points into the
  // pixmap's own buffer, and plain must outlive it.
  EXPECT_EQ(a->bytes.data(), plain.bytes().data());
  const Pixmap with_alpha = make(2, 1, PixmapColorspace::Gray, true, {1, 2, 3, 4});
  auto b = pixmap::color_only_samples(with_alpha);
  ASSERT_TRUE(b);
  EXPECT_EQ(Bytes(b->bytes.begin(), b->bytes.end()), (Bytes{1, 3}));
}

}  // namespace
}  // namespace pagewren::image
