// The fax and JBIG2 codecs and the bilevel sink.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "codec_fixtures.h"
#include "image/bitpack_sink.h"
#include "image/ccitt.h"
#include "image/jbig2.h"
#include "image/jpx.h"

namespace pagewren::image {
namespace {

using testing::dict;
using testing::empty_store;
using testing::fax_picture_bits;
using testing::fixture;
using Bytes = std::vector<std::uint8_t>;

TEST(BitPackSinkTest, PacksRowsAndCutsLongOnes) {
  // Rows are 10 pixels wide and at most 100 of them are kept. The first row is 111, then 0, then
  // only six of the twenty set pixels: 11101111 11, padded with zero bits to 0xEF 0xC0. The next
  // row starts on a fresh byte.
  BitPackSink sink(10, 100);
  sink.push_run(true, 3);
  sink.push_pixel(false);
  sink.push_run(true, 20);  // cut at the row width
  EXPECT_TRUE(sink.end_row());
  // A chunk is eight pixels, so one gives 0xFF, and the two pixels never pushed come out as zeros.
  sink.push_chunk(true, 1);
  EXPECT_TRUE(sink.end_row());
  EXPECT_EQ(sink.bytes(), (Bytes{0xEF, 0xC0, 0xFF, 0x00}));
  BitPackSink capped(8, 1);
  EXPECT_TRUE(capped.end_row());
  // With a cap of one row the second end_row fails, and limited() tells the caller that the cap
  // was the cause.
  EXPECT_FALSE(capped.end_row());
  EXPECT_TRUE(capped.limited());
}

TEST(CcittTest, FixturesDecodeToThePicture) {
  auto store = empty_store();
  struct Case {
    const char* file;
    const char* parms;
  };
  // /K picks the coding: below zero is Group 4, zero is one-dimensional Group 3, above zero mixes
  // one- and two-dimensional rows. Every coding of the picture has to give the same bits.
  const Case cases[] = {
      {"fax_g4.bin", "<< /K -1 /Columns 40 /Rows 20 >>"},
      {"fax_g3_1d.bin", "<< /K 0 /Columns 40 /Rows 20 >>"},
      {"fax_g3_2d.bin", "<< /K 4 /Columns 40 /Rows 20 >>"},
      {"fax_g3_2d_aligned.bin", "<< /K 4 /Columns 40 /Rows 20 /EncodedByteAlign true >>"},
      {"fax_g4.bin", "<< /K -1 /Columns 40 >>"},  // rows from the data
  };
  for (const Case& c : cases) {
    auto out = decode_ccitt(*store, fixture(c.file), dict(std::string("<< /DecodeParms ") + c.parms + " >>"));
    ASSERT_TRUE(out) << c.file << ": " << out.error().display();
    EXPECT_EQ(out->width, 40u) << c.file;
    EXPECT_EQ(out->height, 20u) << c.file;
    EXPECT_EQ(out->samples, fax_picture_bits()) << c.file << " " << c.parms;
  }
  // BlackIs1 inverts.
  auto inverted = decode_ccitt(*store, fixture("fax_g4.bin"),
                               dict("<< /DecodeParms << /K -1 /Columns 40 /Rows 20 /BlackIs1 true >> >>"));
  ASSERT_TRUE(inverted);
  Bytes expected = fax_picture_bits();
  // Flipping whole bytes is enough because 40 columns fill exactly five bytes, so no row ends in
  // padding bits that would need separate treatment.
  for (std::uint8_t& b : expected) b = static_cast<std::uint8_t>(~b);
  EXPECT_EQ(inverted->samples, expected);
}

TEST(CcittTest, ParametersAndRowCounts) {
  auto store = empty_store();
  const std::string g4 = fixture("fax_g4.bin");
  struct Case {
    std::string dict;
    // Empty means the decode has to succeed, and only then is rows compared.
    std::string error;
    std::uint32_t rows = 0;
  };
  // The data holds 20 rows: asking for 21 is an error, asking for 19 stops early. Parameters may
  // sit in an array behind a null, and keys missing from them are taken from the stream
  // dictionary, with /Height serving when /Rows is absent. The last case wants 40 * 20,000,000 =
  // 800,000,000 pixels, which is over the cap.
  const Case cases[] = {
      {"<< /DecodeParms << /K -1 /Columns 0 >> >>", "decode error in CCITTFaxDecode: invalid /Columns"},
      {"<< /DecodeParms << /K -1 /Columns 40 /Rows 21 >> >>", "decode error in CCITTFaxDecode: fewer rows than declared"},
      {"<< /DecodeParms << /K -1 /Columns 40 /Rows 19 >> >>", "", 19},
      {"<< /DecodeParms [null << /K -1 /Columns 40 >>] /Height 20 >>", "", 20},
      {"<< /DecodeParms << /K -1 >> /Columns 40 /Rows 20 >>", "", 20},
      {"<< /DecodeParms << /K -1 /Columns 40 >> /Height 20 >>", "", 20},
      {"<< /DecodeParms << /K -1 /Columns 40 /Rows 20000000 >> >>", "limit exceeded: image pixel count exceeds cap"},
  };
  for (const Case& c : cases) {
    auto out = decode_ccitt(*store, g4, dict(c.dict));
    if (!c.error.empty()) {
      ASSERT_FALSE(out) << c.dict;
      EXPECT_EQ(out.error().display(), c.error) << c.dict;
    } else {
      ASSERT_TRUE(out) << c.dict << ": " << out.error().display();
      EXPECT_EQ(out->height, c.rows) << c.dict;
    }
  }
  // /BlackIs1 5 is no boolean, yet its presence in the parameter dictionary keeps the true in the
  // outer one from being used, so the flag ends up false.
  auto flags = ccitt_params(*store, dict("<< /DecodeParms << /BlackIs1 5 >> /BlackIs1 true /Columns 1728.0 >>"));
  ASSERT_TRUE(flags);
  EXPECT_FALSE(flags->black_is_1) << "the parameter dictionary has the key";
  EXPECT_EQ(flags->columns, 1728u) << "a Real /Columns counts as absent";
  // A decode with no declared row count takes the rows it finds, but finding none is an error, so
  // no image of height 0 comes out.
  auto none = decode_ccitt(*store, "", dict("<< /DecodeParms << /K -1 /Columns 8 >> >>"));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "decode error in CCITTFaxDecode: no rows decoded");
}

TEST(CcittTest, WhiteRowsAndTheRowCap) {
  auto store = empty_store();
  // Group 4: each V0 code (a 1 bit) repeats the reference line, all white.
  auto two = decode_ccitt(*store, std::string(1, '\xC0'), dict("<< /DecodeParms << /K -1 /Columns 16 /Rows 2 >> >>"));
  ASSERT_TRUE(two) << two.error().display();
  // 0xC0 starts with two 1 bits, one for each row. White is a set bit unless /BlackIs1 is true, so
  // two rows of 16 pixels give four bytes of 0xFF.
  EXPECT_EQ(two->samples, (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
  // A megabyte of white rows without a row count stops at the pixel cap.
  auto bomb = decode_ccitt(*store, std::string(1 << 20, '\xFF'), dict("<< /DecodeParms << /K -1 >> >>"));
  // Each of the 8 * 2^20 one bits stands for a row, which at the default 1728 columns makes over
  // 14 billion pixels. No declared size gives this away beforehand, so the cap has to act on the
  // rows as they are decoded.
  ASSERT_FALSE(bomb);
  EXPECT_EQ(bomb.error().display(), "limit exceeded: image pixel count exceeds cap");
  // Garbage after complete rows keeps those rows.
  std::string g4 = fixture("fax_g4.bin");
  auto cut = decode_ccitt(*store, g4.substr(0, g4.size() / 2) + std::string(8, '\0'),
                          dict("<< /DecodeParms << /K -1 /Columns 40 >> >>"));
  ASSERT_TRUE(cut) << cut.error().display();
  // The count is only bounded, since the row where the zeros break the code depends on the cut.
  // The short result is accepted because /Rows is absent; with a declared count, too few rows is
  // an error.
  EXPECT_GE(cut->height, 1u);
  EXPECT_LT(cut->height, 20u);
}

TEST(Jbig2Test, PagesAndGlobals) {
  auto store = empty_store();
  auto white = decode_jbig2(*store, fixture("jbig2_white.bin"), core::Dictionary());
  ASSERT_TRUE(white) << white.error().display();
  EXPECT_EQ(white->width, 8u);
  // Two bytes at a width of eight pixels are two rows. White comes out as set bits, as from the
  // fax decoder, although JBIG2 itself codes black as 1.
  EXPECT_EQ(white->samples, (Bytes{0xFF, 0xFF}));
  auto picture = decode_jbig2(*store, fixture("jbig2_mmr.bin"), core::Dictionary());
  ASSERT_TRUE(picture) << picture.error().display();
  EXPECT_EQ(picture->samples, fax_picture_bits());
  // Globals naming a dictionary: decoded without globals.
  auto doc = testpdf::rooted().add(1, "<< /Type /Catalog >>").add(12, "<< /A 1 >>").open();
  auto dict_globals =
      decode_jbig2(*doc, fixture("jbig2_white.bin"), dict("<< /DecodeParms << /JBIG2Globals 12 0 R >> >>"));
  ASSERT_TRUE(dict_globals) << dict_globals.error().display();
  // An empty globals stream changes nothing.
  auto with_stream = testpdf::rooted().add(1, "<< /Type /Catalog >>").stream(12, "", "").open();
  auto globals = decode_jbig2(*with_stream, fixture("jbig2_mmr.bin"), dict("<< /DecodeParms << /JBIG2Globals 12 0 R >> >>"));
  ASSERT_TRUE(globals) << globals.error().display();
  EXPECT_EQ(globals->samples, fax_picture_bits());
  auto missing = decode_jbig2(*with_stream, fixture("jbig2_mmr.bin"), dict("<< /DecodeParms << /JBIG2Globals 40 0 R >> >>"));
  EXPECT_TRUE(missing) << "an unresolvable reference in a lenient store reads as null";
  // A page larger than the image keeps the image's size: here 40 x 20 cut
  // to 12 x 4; a page of 8 x 2^22 pixels is decoded for an image of 8 x 2^20
  // (cut to it), but one of 8 x 2^25 is refused for an image of 8 x 6.
  auto cut = decode_jbig2(*store, fixture("jbig2_mmr.bin"), dict("<< /Width 12 /Height 4 >>"));
  ASSERT_TRUE(cut) << cut.error().display();
  EXPECT_EQ(std::pair(cut->width, cut->height), std::pair(12u, 4u));
  const Bytes full = fax_picture_bits();
  Bytes top;
  // A source row is 40 / 8 = 5 bytes, so row y starts at y * 5. Twelve pixels are one byte and the
  // high four bits of the next; the mask 0xF0 clears the other four, as the decoder has to.
  for (int y = 0; y < 4; ++y) top.insert(top.end(), {full[y * 5], static_cast<std::uint8_t>(full[y * 5 + 1] & 0xF0)});
  EXPECT_EQ(cut->samples, top);
  // The length 30 is passed because the bytes contain zeros, at which a plain literal would end.
  // Bytes 15 to 18 are the height, high byte first: 0x02000000 is 2^25 rows.
  const std::string tall("\x00\x00\x00\x00\x30\x00\x01\x00\x00\x00\x13\x00\x00\x00\x08\x02\x00\x00\x00"
                         "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00",
                         30);
  auto small = decode_jbig2(*store, tall, dict("<< /Width 8 /Height 6 >>"));
  ASSERT_FALSE(small) << "a page of 2^28 pixels is far more than an 8 x 6 image may allocate";
  EXPECT_EQ(small.error().display(), "unsupported: JBIG2Decode");
  std::string less_tall = tall;
  // The height becomes 0x00400000, or 4,194,304 rows. That is four times the 1,048,576 rows the
  // image declares, and still accepted.
  less_tall[15] = '\x00';
  less_tall[16] = '\x40';  // 8 x 2^22
  auto tall_image = decode_jbig2(*store, less_tall, dict("<< /Width 8 /Height 1048576 >>"));
  ASSERT_TRUE(tall_image) << tall_image.error().display();
  EXPECT_EQ(std::pair(tall_image->width, tall_image->height), std::pair(8u, 1048576u));
  // A larger image does not stretch the page.
  auto larger = decode_jbig2(*store, fixture("jbig2_mmr.bin"), dict("<< /Width 400 /Height 300 >>"));
  ASSERT_TRUE(larger) << larger.error().display();
  EXPECT_EQ(larger->samples, fax_picture_bits());
  // Segments that ask for more than any page holds are refused before
  // jbig2dec decodes them (it would read on past the few bytes given).
  const std::pair<std::string, const char*> costly[] = {
      {std::string("\x00\x00\x00\x01\x00\x00\x01\x00\x00\x00\x12"  // symbol dictionary
                   "\x04\x00\x03\xff\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00",
                   29),
       "limit exceeded: JBIG2 symbol count exceeds cap"},
      {std::string("\x00\x00\x00\x02\x26\x00\x01\x00\x00\x00\x18"  // generic region, 65536 x 65536
                   "\x00\x01\x00\x00\x00\x01\x00\x00",
                   19) + std::string(16, '\0'),
       "limit exceeded: image pixel count exceeds cap"},
      {std::string("\x00\x00\x00\x03\x06\x00\x01\x00\x00\x00\x19"  // text region, 2^28 instances
                   "\x00\x00\x00\x0a\x00\x00\x00\x0a",
                   19) + std::string(11, '\0') + std::string("\x10\x00\x00\x00\x00\x00", 6),
       "limit exceeded: JBIG2 symbol count exceeds cap"},
      {std::string("\x00\x00\x00\x04\x10\x00\x01\x00\x00\x00\x07"  // 2^20 patterns of 16 x 16
                   "\x00\x10\x10\x00\x10\x00\x00",
                   18),
       "limit exceeded: image pixel count exceeds cap"},
  };
  // Each input is tried as image data and as globals, since segments can arrive either way. In the
  // second call the image data is a good page, so the error has to come from the globals. The
  // empty dictionary declares no image size, so these caps hold without one. The generic region
  // has 65536 * 65536 = 2^32 pixels, which would wrap to 0 in 32 bits, so the product must be
  // counted in a wider type.
  for (const auto& [bytes, text] : costly) {
    auto out = decode_jbig2(*store, bytes, core::Dictionary());
    ASSERT_FALSE(out) << text;
    EXPECT_EQ(out.error().display(), text);
    const core::Bytes as_globals(bytes);
    auto global = decode_jbig2_data(fixture("jbig2_white.bin"), &as_globals);
    ASSERT_FALSE(global) << text;
    EXPECT_EQ(global.error().display(), text);
  }
  // Given the image's size, a region far larger than it (5000 x 5000 for
  // 10 x 10) is refused as well.
  const std::string region = std::string("\x00\x00\x00\x02\x26\x00\x01\x00\x00\x00\x18"
                                         "\x00\x00\x13\x88\x00\x00\x13\x88",
                                         19) +
                             std::string(16, '\0');
  // 0x1388 is 5000, so the region asks for 25,000,000 pixels against the 100 of the image.
  auto big = decode_jbig2(*store, region, dict("<< /Width 10 /Height 10 >>"));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().display(), "limit exceeded: image pixel count exceeds cap");
  // Symbol sizes come from the coded data, read on past its end: the
  // bitmaps allocated are bounded by the image's size, and these 40 bytes,
  // which kept jbig2dec busy for a minute, fail at once.
  const std::string symbols("\x79\x70\x65\x33\x00\x00\x00\x00\x00\x00\x14\x46\x00\x00\xff\x00\x00\x00\x00\x00"
                            "\x01\x78\x72\x65\x66\x00\x00\x00\x2f\x88\x00\x01\x00\x00\x00\x45\x20\x00\x6e\x25",
                            40);
  auto busy = decode_jbig2(*store, symbols, dict("<< /Width 1000 /Height 1000 >>"));
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().display(), "unsupported: JBIG2Decode");
  // The first input is a segment header that announces 0x13 = 19 bytes of data with none
  // following; the second is shorter than a header.
  for (std::string bad : {std::string("\x00\x00\x00\x00\x30\x00\x01\x00\x00\x00\x13", 11), std::string("junk")}) {
    auto out = decode_jbig2(*store, bad, core::Dictionary());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().display(), "unsupported: JBIG2Decode");
  }
}

TEST(Jbig2Test, RefusedSegmentKeepsWhatWasDecoded) {
  // The MMR page, then an intermediate generic region (type 36), which
  // jbig2dec does not implement: the first region is kept, marked damaged.
  auto store = empty_store();
  // The length 0x12 = 18 matches the 8 + 9 + 1 bytes after the header, and the region is 0x28 by
  // 0x14, 40 x 20 like the picture. Neither a cut-off segment nor a size cap gets in first, so the
  // refusal comes from the segment type.
  const std::string intermediate = std::string("\x00\x00\x00\x02\x24\x00\x01\x00\x00\x00\x12"
                                               "\x00\x00\x00\x28\x00\x00\x00\x14",
                                               19) +
                                   std::string(9, '\0') + std::string("\x01", 1);
  auto partial = decode_jbig2(*store, fixture("jbig2_mmr.bin") + intermediate, core::Dictionary());
  ASSERT_TRUE(partial) << partial.error().display();
  EXPECT_EQ(partial->samples, fax_picture_bits());
  ASSERT_TRUE(partial->damage.has_value());
  EXPECT_EQ(*partial->damage, "JBIG2Decode: page decoded in part");
  // The same page without the added segment carries no damage mark, which ties the mark above to
  // that segment.
  auto whole = decode_jbig2(*store, fixture("jbig2_mmr.bin"), core::Dictionary());
  ASSERT_TRUE(whole) << whole.error().display();
  EXPECT_FALSE(whole->damage.has_value());
}

TEST(JpxTest, ContainersAndChannels) {
  auto rgb = decode_jpx(fixture("jpx_rgb.jp2"));
  ASSERT_TRUE(rgb) << rgb.error().display();
  EXPECT_EQ(rgb->components, 3);
  EXPECT_EQ(rgb->color, PixmapColorspace::RGB);
  EXPECT_EQ(rgb->samples.size(), 24u * 12 * 3);
  auto rgba = decode_jpx(fixture("jpx_rgba.jp2"));
  ASSERT_TRUE(rgba) << rgba.error().display();
  EXPECT_EQ(rgba->components, 3) << "the alpha channel is dropped";
  auto gray = decode_jpx(fixture("jpx_gray.j2k"));
  ASSERT_TRUE(gray) << gray.error().display();
  EXPECT_EQ(gray->color, PixmapColorspace::Gray);
  // The right opening bytes alone do not make an image. In the last literal the escape ends before
  // garbage only because g is no hex digit; a text starting with a to f would be drawn into it.
  for (std::string bad : {std::string("abc"), std::string("jP  \r\n\x87\n", 8), std::string("\xFF\x4F\xFF\x51garbage")}) {
    auto out = decode_jpx(bad);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().display(), "unsupported: JPXDecode");
  }
  // The second argument counts the channels kept, so pixels here are 3 + 1 = 4 bytes wide and each
  // 9 is dropped.
  EXPECT_EQ(drop_last_channel(Bytes{1, 2, 3, 9, 4, 5, 6, 9}, 3), (Bytes{1, 2, 3, 4, 5, 6}));
}

}  // namespace
}  // namespace pagewren::image
