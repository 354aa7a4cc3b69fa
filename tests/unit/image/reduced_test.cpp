// Images read at a reduced size: samples averaged over blocks, row by row,
// through Flate and its predictors, and the images this cannot read.
#include "image/reduced.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "codec_fixtures.h"
#include "core/filters.h"

namespace pagewren::image {
namespace {

using testing::dict;
using testing::empty_store;

// Returns a std::string because the tables keep their data in one, while the encoder yields
// core::Bytes.
std::string flate(std::string_view raw) {
  const core::Bytes packed = core::filters::deflate_encode(raw);
  return std::string(packed.begin(), packed.end());
}

TEST(DecodeReduced, BlocksAveraged) {
  auto store = empty_store();
  struct Case {
    const char* what;
    const char* dict;
    std::string data;
    std::uint32_t factor;
    std::uint32_t width, height;
    std::vector<std::uint8_t> samples;
  };
  // Output sizes round up, so 5 x 3 by 2 gives 3 x 2, and an edge block divides by the samples it
  // really has. Means round half up: the 4-bit row averages 255 and 0 to 127.5, stored as 128. In
  // the first row the left block is (0 + 10 + 40 + 50) / 4 = 25. The TIFF predictor adds the
  // sample to the left, so 10, 10 becomes 10, 20 and averages 15. Data holding a zero byte is
  // built with an explicit length, because a bare literal would end there.
  const Case cases[] = {
      {"gray 4 x 2 by 2", "<< /W 4 /H 2 /BPC 8 /CS /DeviceGray >>", std::string("\x00\x0A\x14\x1E\x28\x32\x3C\x46", 8), 2, 2, 1,
       {25, 45}},
      // The last block of a row and of a column holds what is left.
      {"edges", "<< /W 5 /H 3 /BPC 8 >>", "\x0A\x14\x1E\x28\x32" "\x0A\x14\x1E\x28\x32" "\x64\x64\x64\x64\x64", 2, 3, 2,
       {15, 35, 50, 100, 100, 100}},
      {"factor 1 keeps the samples", "<< /W 2 /H 1 /BPC 8 >>", "\x07\x09", 1, 2, 1, {7, 9}},
      // One bit a sample: 1 is 255.
      {"1 bit", "<< /W 8 /H 2 /BPC 1 /CS /DeviceGray >>", "\xF0\xF0", 2, 4, 1, {255, 255, 0, 0}},
      {"1 bit, a byte a block", "<< /W 16 /H 1 /BPC 1 >>", "\xF0\x0F", 8, 2, 1, {128, 128}},
      {"1 bit, a short last byte", "<< /W 12 /H 1 /BPC 1 >>", "\xFF\xC0", 8, 2, 1, {255, 128}},
      {"4 bits", "<< /W 2 /H 1 /BPC 4 >>", "\xF0", 2, 1, 1, {128}},
      {"16 bits: the high byte", "<< /W 2 /H 1 /BPC 16 >>", std::string("\x10\xFF\x20\x00", 4), 2, 1, 1, {24}},
      {"RGB per channel", "<< /W 2 /H 1 /BPC 8 /CS /DeviceRGB >>", std::string("\x00\x64\xC8\x0A\x6E\xD2", 6), 2, 1, 1,
       {5, 105, 205}},
      {"Flate", "<< /W 2 /H 2 /BPC 8 /Filter /FlateDecode >>", flate("\x0A\x14\x0F\x19"), 2, 1, 1, {18}},
      // A PNG Up row adds the row above: (10 + 20 + 15 + 25) / 4.
      {"Flate with a PNG predictor",
       "<< /W 2 /H 2 /BPC 8 /Filter [/FlateDecode] /DecodeParms << /Predictor 12 /Columns 2 >> >>",
       flate(std::string("\x00\x0A\x14\x02\x05\x05", 6)), 2, 1, 1, {18}},
      {"Flate with a TIFF predictor",
       "<< /W 2 /H 1 /BPC 8 /Filter /Fl /DecodeParms << /Predictor 2 /Columns 2 >> >>", flate("\x0A\x0A"), 2, 1, 1,
       {15}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto out = codecs::decode_reduced(*store, dict(c.dict), c.data, c.factor);
    ASSERT_TRUE(out) << out.error().display();
    EXPECT_EQ(out->width, c.width);
    EXPECT_EQ(out->height, c.height);
    // Samples of 1, 4 and 16 bits come out as 8-bit ones too, so callers need not look at the
    // source depth.
    EXPECT_EQ(out->bits_per_component, 8);
    EXPECT_EQ(out->samples, c.samples);
  }
}

TEST(DecodeReduced, WhatItCannotRead) {
  auto store = empty_store();
  struct Case {
    const char* what;
    const char* dict;
    std::string data;
    std::string error;
  };
  // Shared by the images that are refused for their kind; the last two rows fail on their data
  // instead and carry a decode error.
  const std::string unsupported = "unsupported: image too large to read reduced: ";
  // Averaging palette indexes would name an unrelated colour, hence the indexed refusal. A filter
  // array passes with a single Flate entry, as the test above shows, but not as a chain. A
  // predictor has to describe the image's own rows: 3 columns against a width of 2 is refused. The
  // row with missing data has 3 of the 4 bytes that 2 x 2 needs.
  const Case cases[] = {
      {"an indexed image", "<< /W 2 /H 1 /BPC 8 /CS [/Indexed /DeviceRGB 1 <000000FFFFFF>] >>", "\x00\x01",
       unsupported + "its colour space does not average"},
      {"a stencil mask", "<< /W 8 /H 1 /ImageMask true >>", "\xFF", unsupported + "a stencil mask"},
      {"another filter", "<< /W 2 /H 1 /Filter /DCTDecode >>", "xx", unsupported + "its filter"},
      {"two filters", "<< /W 2 /H 1 /Filter [/ASCIIHexDecode /FlateDecode] >>", "xx", unsupported + "its filter"},
      {"a predictor for other samples",
       "<< /W 2 /H 1 /BPC 8 /Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 3 >> >>", flate("\x00xyz"),
       unsupported + "its predictor does not match its samples"},
      {"rows missing", "<< /W 2 /H 2 /BPC 8 >>", "\x01\x02\x03", "decode error in Image: truncated sample data"},
      {"not deflate data", "<< /W 2 /H 1 /BPC 8 /Filter /FlateDecode >>", "not deflate",
       "decode error in FlateDecode: corrupt deflate data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto out = codecs::decode_reduced(*store, dict(c.dict), c.data, 2);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().display(), c.error);
  }
}

TEST(DecodeReduced, FactorWithinTheCap) {
  EXPECT_EQ(codecs::factor_within_cap(16384, 16384), 1u);  // exactly 2^28 pixels
  EXPECT_EQ(codecs::factor_within_cap(16385, 16384), 2u);
  EXPECT_EQ(codecs::factor_within_cap(20000, 20000), 2u);
  // 2^20 / 64 is 2^14 a side, which lands exactly on the cap; 63 would give 16645 a side and
  // exceed it.
  EXPECT_EQ(codecs::factor_within_cap(1u << 20, 1u << 20), 64u);
  // Hostile sizes are answered at once, with the smallest factor that fits
  // (an inline image 3333333333333333332 wide kept a renderer counting).
  const auto pixels = [](std::uint64_t w, std::uint64_t h, std::uint64_t f) {
    // The sides are rounded up like the decoder's blocks. The product needs 128 bits, since 2^40 x
    // 2^40 at factor 1 is already 2^80.
    return static_cast<unsigned __int128>((w + f - 1) / f) * ((h + f - 1) / f);
  };
  // Sizes added here must exceed the cap at factor 1. The check below divides by f - 1, which
  // would be zero for an answer of 1.
  for (const auto& [w, h] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
           {3333333333333333332ull, 2}, {1ull << 40, 1ull << 40}, {2, 1ull << 40}, {0xFFFFFFFFull, 0xFFFFFFFFull}, {1ull << 40, 1ull << 30}}) {
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    const std::uint32_t f = codecs::factor_within_cap(w, h);
    // The first size ends here: its width still takes over 776 million blocks at the largest
    // factor.
    if (pixels(w, h, 0xFFFFFFFFu) > image::kMaxPixels) {
      EXPECT_EQ(f, 0xFFFFFFFFu);  // nothing fits: the largest factor
    } else {
      // The pixel count never grows with the factor, so one that fits while its predecessor does
      // not is the smallest. For 2 x 2^40 that is 4096, giving 1 x 2^28.
      EXPECT_LE(pixels(w, h, f), image::kMaxPixels);
      EXPECT_GT(pixels(w, h, f - 1), image::kMaxPixels);
    }
  }
}

}  // namespace
}  // namespace pagewren::image
