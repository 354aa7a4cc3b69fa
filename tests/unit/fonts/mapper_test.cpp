/*
 * Builds FontMapper objects from font dictionaries written as PDF text and checks their answers:
 * how a string splits into codes, and the CID, glyph id, width, vertical metrics and text of a
 * code. A MemoryReader holds the numbered objects that references such as 5 0 R lead to, and it is
 * filled before the mapper that needs them is built. Many tests are tables of dictionary fragments
 * with expected answers, while others compare the mapper with a plain recomputation over seeded
 * random input. The last tests embed font programs, feed in damaged or cyclic data and share one
 * mapper between threads.
 */
#include "fonts/mapper.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "fonts/program_widths.h"
#include "mapper_test_support.h"
#include "sfnt_builder.h"

namespace pagewren::fonts {
namespace {

using core::PdfObject;
using testing::bytes_of;
using testing::decoded_stream;
using testing::encoded_stream;
using testing::MemoryReader;
using testing::pdf;
using testing::pdf_dict;

// A file that cannot be opened gives an empty string instead of an error, so
// SymbolicCmapBeforeGlyphName and BareCff assert that the bytes are there before they test widths.
// Binary mode keeps the font bytes unchanged on platforms that translate line ends.
std::string read_fixture(std::string_view name) {
  std::ifstream in(std::string(PAGEWREN_FIXTURES) + "/fonts/" + std::string(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The default reader holds no objects, which is enough for fonts made of direct objects. It is a
// temporary that dies at the end of the calling expression, while the mapper is used afterwards,
// so the mapper has to take what it needs from the reader during construction.
FontMapper build(std::string_view font, const MemoryReader& r = MemoryReader()) {
  return FontMapper::from_font_dict(pdf_dict(font), r);
}

// Runs the reader to its end and keeps each code with the number of bytes it took, so a test can
// tell 0x0041 read from two bytes from 0x41 read from one.
std::vector<cmap::CharCode> split(const FontMapper& m, std::string_view bytes) {
  std::vector<cmap::CharCode> out;
  CodeReader reader = m.reader(bytes);
  while (auto c = FontMapper::next_code(reader)) out.push_back(*c);
  return out;
}

std::optional<std::u32string> text(const FontMapper& m, std::uint32_t code) { return m.to_unicode(code); }

// ---------------------------------------------------------------- composite

TEST(FontMapperComposite, IdentityWithoutDescendant) {
  const FontMapper m = build("<< /Type /Font /Subtype /Type0 /Encoding /Identity-H >>");
  EXPECT_TRUE(m.composite());
  EXPECT_FALSE(m.vertical_writing());
  EXPECT_TRUE(std::holds_alternative<cid_encoding::Identity>(m.encoding()));
  EXPECT_EQ(m.width(0x1234), 1000.0);
  EXPECT_EQ(m.cid_to_gid(), nullptr);
  // Without a /CIDToGIDMap the CID is the glyph id, and it is not cut to 16 bits, which would have
  // turned 70000 into 4464.
  EXPECT_EQ(m.glyph_id(70000), 70000u);
  // Glyph names come from the encoding of a simple font, so a composite font gives a null pointer
  // here.
  EXPECT_EQ(m.glyph_names(), nullptr);
  EXPECT_FALSE(m.to_unicode(0x41));
}

TEST(FontMapperComposite, EncodingNames) {
  // The kind is the position of the alternative in the CidEncoding variant: 0 is Identity and 2 is
  // Ucs2Collection. Reordering the alternatives changes these numbers without a compile error.
  struct Case {
    const char* encoding;
    std::size_t kind;  // CidEncoding index
    bool vertical;
  };
  // An unknown name counts as Identity, yet its ending still sets the writing direction, so /Foo-V
  // is vertical. The ending also matters for the UCS2 names: with -X the name is not taken as a
  // Ucs2Collection and lands in kind 3 beside /90ms-RKSJ-H. A string in place of a name, as in
  // (Identity-H), counts as Identity too.
  const Case cases[] = {
      {"/Identity-H", 0, false},   {"/Identity-V", 0, true},     {"/Identity", 0, false},
      {"/UniJIS-UCS2-V", 2, true}, {"/UniGB-UCS2-H", 2, false},  {"/Foo", 0, false},
      {"/90ms-RKSJ-H", 3, false},  {"/UniJIS-UCS2-X", 3, false}, {"(Identity-H)", 0, false},
      {"/Foo-V", 0, true},
  };
  for (const Case& c : cases) {
    const FontMapper m = build(std::string("<< /Subtype /Type0 /Encoding ") + c.encoding + " >>");
    EXPECT_EQ(m.encoding().index(), c.kind) << c.encoding;
    EXPECT_EQ(m.vertical_writing(), c.vertical) << c.encoding;
  }
  const FontMapper jis = build("<< /Subtype /Type0 /Encoding /UniJIS-UCS2-V >>");
  EXPECT_EQ(std::get<cid_encoding::Ucs2Collection>(jis.encoding()).collection, CidCollection::Japan1);
}

TEST(FontMapperComposite, Ucs2CollectionText) {
  const FontMapper jis = build("<< /Subtype /Type0 /Encoding /UniJIS-UCS2-H >>");
  EXPECT_EQ(text(jis, 0x4E00), U"\u4E00");
  EXPECT_EQ(text(jis, 0x41), U"A");
  EXPECT_NE(jis.cid_of_code(0x4E00), 0x4E00u);  // went through the collection's CMap
  // The explicit length is needed because the second byte is zero: a view made from the bare
  // literal would end there and hold one byte.
  EXPECT_EQ(split(jis, std::string_view("\x4E\x00", 2)), (std::vector<cmap::CharCode>{{0x4E00, 2}}));

  const FontMapper gb = build("<< /Subtype /Type0 /Encoding /UniGB-UCS2-H >>");
  // The expected text is worked out from the same data tables in two steps, code to CID and CID to
  // Unicode, so the test checks that the mapper joins those steps and does not depend on a
  // particular CID.
  const auto cid = fontdata::cid_for_code(CidCollection::Gb1, 0x4E00);
  ASSERT_TRUE(cid);
  EXPECT_EQ(gb.cid_of_code(0x4E00), *cid);
  const auto expected = fontdata::cid_to_unicode_table(CidCollection::Gb1).lookup(*cid);
  ASSERT_TRUE(expected);
  EXPECT_EQ(text(gb, 0x4E00), std::u32string(1, *expected));

  // Identity without a collection has no text without /ToUnicode.
  EXPECT_FALSE(build("<< /Subtype /Type0 /Encoding /Identity-H >>").to_unicode(0x4E00));
}

// Codes without /ToUnicode text read through the CIDs of the font's
// collection: the collection its /CIDSystemInfo names, or the one of its
// predefined CMap, which is read from the installed CMaps.
TEST(FontMapperComposite, CollectionText) {
  // The optional is dereferenced unchecked, so these helpers may be used just for characters that
  // the collection's chart has.
  const auto japan1 = [](char32_t u) { return *fontdata::cid_for_code(CidCollection::Japan1, u); };
  const auto gb1 = [](char32_t u) { return *fontdata::cid_for_code(CidCollection::Gb1, u); };
  // Despite its name this gives raw bytes, high byte first, not hex digits: CID 0x0022 becomes the
  // bytes 00 22. The CID must fit in 16 bits.
  const auto hex2 = [](std::uint32_t cid) {
    return std::string{static_cast<char>(cid >> 8), static_cast<char>(cid & 0xFF)};
  };
  MemoryReader r;
  // Maps code 0x0022 to X. In Japan1 the CID 0x0022 is the letter A, so an X in the result proves
  // that /ToUnicode was asked before the collection.
  r.put(5, decoded_stream("1 begincodespacerange <0000> <FFFF> endcodespacerange "
                          "1 beginbfchar <" + std::string("0022") + "> <0058> endbfchar"));
  const std::string japan1_cids = hex2(japan1(U'日')) + hex2(japan1(U'本')) + hex2(japan1(U'語')) + hex2(1);
  // The kanji and the kana take two bytes each, while the space, A and b take one, so the cases
  // that use this string also check that the CMap's mixed code lengths are followed.
  const std::string sjis = "\x93\xFA\x96\x7B\x8C\xEA Ab\x83\x65";  // 日本語 Abテ in Shift-JIS
  struct Case {
    const char* font;
    std::string bytes;
    std::u32string text;  // U+FFFD for a code without text
    bool vertical;
  };
  // The collection is used when the registry is Adobe and the ordering is a known one; an ordering
  // of Identity or another registry leaves the codes without text. /Registry and /Ordering may be
  // written as strings or as names. The trailing space in the expected texts comes from CID 1.
  const Case cases[] = {
      {"/Encoding /90ms-RKSJ-H", sjis, U"日本語 Abテ", false},
      {"/Encoding /90ms-RKSJ-V", sjis, U"日本語 Abテ", true},  // its parent, 90ms-RKSJ-H, through usecmap
      {"/Encoding /Identity-H /DescendantFonts [<< /CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) >> >>]",
       japan1_cids, U"日本語 ", false},
      {"/Encoding /Identity-V /DescendantFonts [<< /CIDSystemInfo << /Registry /Adobe /Ordering /Japan1 >> >>]",
       japan1_cids, U"日本語 ", true},
      {"/Encoding /Identity-H /DescendantFonts [<< /CIDSystemInfo << /Registry (Adobe) /Ordering (GB1) >> >>]",
       hex2(gb1(U'中')) + hex2(gb1(U'文')), U"中文", false},
      {"/Encoding /Identity-H /DescendantFonts [<< /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) >> >>]",
       japan1_cids, U"\uFFFD\uFFFD\uFFFD\uFFFD", false},
      {"/Encoding /Identity-H /DescendantFonts [<< /CIDSystemInfo << /Registry (Other) /Ordering (Japan1) >> >>]",
       hex2(japan1(U'日')), U"\uFFFD", false},
      // /ToUnicode answers first; codes it leaves out fall to the collection.
      {"/Encoding /Identity-H /ToUnicode 5 0 R /DescendantFonts [<< /CIDSystemInfo << /Registry (Adobe) "
       "/Ordering (Japan1) >> >>]",
       hex2(0x22) + hex2(japan1(U'本')), U"X本", false},
      // A name that is no file name of the CMap folder is not looked up.
      {"/Encoding /..#2F..#2FAdobe-Japan1#2F90ms-RKSJ-H", hex2(japan1(U'日')), U"\uFFFD", false},
  };
  for (const Case& c : cases) {
    const FontMapper m = build(std::string("<< /Subtype /Type0 ") + c.font + " >>", r);
    // A code without text adds one U+FFFD, so the comparison also shows which position failed and
    // how many codes were read.
    std::u32string got;
    CodeReader reader = m.reader(c.bytes);
    while (const auto code = FontMapper::next_code(reader)) got += m.to_unicode(code->code).value_or(U"\uFFFD");
    EXPECT_EQ(got, c.text) << c.font;
    EXPECT_EQ(m.vertical_writing(), c.vertical) << c.font;
  }
  const FontMapper rksj = build("<< /Subtype /Type0 /Encoding /90ms-RKSJ-H >>");
  EXPECT_EQ(rksj.collection(), CidCollection::Japan1);
  EXPECT_EQ(rksj.encoding().index(), 3u);
  // A predefined CMap takes the code 0x93FA to the CID, so the CID is the one the chart gives for
  // the character and not the code itself.
  EXPECT_EQ(rksj.cid_of_code(0x93FA), japan1(U'日'));
  // The literal is written in two parts because a hex escape takes in as many hex digits as
  // follow: without the break, the A would become part of the \xFA escape.
  EXPECT_EQ(split(rksj, "\x93\xFA" "A"), (std::vector<cmap::CharCode>{{0x93FA, 2}, {0x41, 1}}));
}

TEST(FontMapperComposite, EmbeddedEncodingCMap) {
  // Object 5 adds one entry to a parent, object 6 has a parent and nothing else, object 7 defines
  // one-byte codes and sets the writing mode in its stream dictionary, and object 8 has a filter
  // that cannot be decoded.
  MemoryReader r;
  r.put(5, decoded_stream("/Identity-H usecmap 1 begincidchar <0041> 7 endcidchar"));
  r.put(6, decoded_stream("/UniJIS-UCS2-H usecmap"));
  r.put(7, decoded_stream("1 begincodespacerange <00> <FF> endcodespacerange", "<< /WMode 1 >>"));
  r.put(8, encoded_stream("xx", "<< /Filter /NoSuchFilter >>"));

  const FontMapper a = build("<< /Subtype /Type0 /Encoding 5 0 R >>", r);
  ASSERT_TRUE(std::holds_alternative<cid_encoding::Embedded>(a.encoding()));
  // No entry of the CMap covers 0x1234, so its parent Identity-H answers and the CID equals the
  // code.
  EXPECT_EQ(a.cid_of_code(0x1234), 0x1234u);
  EXPECT_EQ(a.cid_of_code(0x41), 7u);  // the CMap's own entry wins over its parent
  // The CMap has no codespace of its own and reads two bytes at a time, as its parent does. The
  // odd byte at the end becomes a one-byte code and is not lost.
  EXPECT_EQ(split(a, "\x12\x34\x56"), (std::vector<cmap::CharCode>{{0x1234, 2}, {0x56, 1}}));
  EXPECT_FALSE(a.vertical_writing());

  const FontMapper b = build("<< /Subtype /Type0 /Encoding 6 0 R >>", r);
  ASSERT_TRUE(std::holds_alternative<cid_encoding::Embedded>(b.encoding()));
  const CMap& cm = *std::get<cid_encoding::Embedded>(b.encoding()).cmap;
  // Naming /UniJIS-UCS2-H as the parent puts neither entries nor ranges into the parsed CMap, and
  // 0x4E00 then passes through as its own CID.
  EXPECT_TRUE(cm.cid_entries.empty());
  EXPECT_TRUE(cm.codespace_ranges.empty());
  EXPECT_EQ(b.cid_of_code(0x4E00), 0x4E00u);

  const FontMapper c = build("<< /Subtype /Type0 /Encoding 7 0 R >>", r);
  // The vertical direction comes from /WMode in the stream dictionary; the CMap's text does not
  // mention it.
  EXPECT_TRUE(c.vertical_writing());
  EXPECT_EQ(split(c, "AB"), (std::vector<cmap::CharCode>{{0x41, 1}, {0x42, 1}}));

  // An /Encoding stream that does not decode counts as Identity.
  const FontMapper d = build("<< /Subtype /Type0 /Encoding 8 0 R >>", r);
  EXPECT_TRUE(std::holds_alternative<cid_encoding::Identity>(d.encoding()));
}

TEST(FontMapperComposite, CodeSplitting) {
  MemoryReader r;
  // One-byte codes run from 00 to 80, and two-byte codes have a first byte from 81 to 9F and a
  // second from 40 to FC. The cases below sit inside, outside and on the edge of these ranges.
  r.put(5, decoded_stream("2 begincodespacerange <00> <80> <8140> <9ffc> endcodespacerange"));
  r.put(6, decoded_stream("1 begincidrange <00> <ff> 0 endcidrange"));
  const FontMapper m = build("<< /Subtype /Type0 /Encoding 5 0 R >>", r);
  using V = std::vector<cmap::CharCode>;
  EXPECT_EQ(split(m, "\x81\x40"), (V{{0x8140, 2}}));
  EXPECT_EQ(split(m, "\x41"), (V{{0x41, 1}}));
  // No range starts with A0, so that byte is taken alone and reading goes on at the next one. Were
  // more bytes taken, the valid 41 would be swallowed.
  EXPECT_EQ(split(m, "\xA0\x41"), (V{{0xA0, 1}, {0x41, 1}}));
  // The first byte 82 fits the two-byte range but 00 lies below 40. The code still takes both
  // bytes, so the text that follows stays aligned.
  EXPECT_EQ(split(m, std::string_view("\x82\x00", 2)), (V{{0x8200, 2}}));
  EXPECT_EQ(split(m, "\x81"), (V{{0x81, 1}}));  // cut short, not dropped
  EXPECT_EQ(split(m, ""), V{});

  // A cidrange written with one-byte codes does not define a codespace. Without any codespace
  // range the mapper reads two bytes at a time, so ABC gives 0x4142 and the leftover 0x43.
  const FontMapper no_ranges = build("<< /Subtype /Type0 /Encoding 6 0 R >>", r);
  EXPECT_EQ(split(no_ranges, "ABC"), (V{{0x4142, 2}, {0x43, 1}}));
  const FontMapper identity = build("<< /Subtype /Type0 /Encoding /Identity-H >>");
  EXPECT_EQ(split(identity, std::string_view("\x00\x41\x42", 3)), (V{{0x0041, 2}, {0x42, 1}}));
  // Simple fonts read one byte per code whatever the bytes are.
  const FontMapper simple = build("<< /Subtype /Type1 /BaseFont /Helvetica >>");
  EXPECT_EQ(split(simple, "AB"), (V{{0x41, 1}, {0x42, 1}}));
}

// The precomputed splitter agrees with the plain codespace walk.
TEST(FontMapperComposite, SplitterMatchesCMapWalk) {
  MemoryReader r;
  // The ranges cover code lengths from one to four bytes, so the splitter is tried on codes that
  // begin alike in length but differ in how many bytes must follow.
  r.put(5, decoded_stream("4 begincodespacerange <00> <3f> <8140> <9ffc> <a0a0a0> <a0ffff> "
                          "<d0000000> <dfffffff> endcodespacerange"));
  const FontMapper m = build("<< /Subtype /Type0 /Encoding 5 0 R >>", r);
  const CMap& cm = *std::get<cid_encoding::Embedded>(m.encoding()).cmap;
  // The fixed seed makes the same strings come up on each run, so the round number printed on
  // failure is enough to find the string again.
  std::mt19937 rng(7);
  for (int round = 0; round < 2000; ++round) {
    std::string s(rng() % 12, '\0');
    // The bytes are picked to hit the ranges often: 00 and 20 are one-byte codes, 81 and 9F start
    // two bytes, A0 three and D5 four, while FF starts none. Strings have 0 to 11 bytes, so codes
    // cut short at the end come up as well.
    for (char& c : s) c = static_cast<char>(std::array{0x00, 0x20, 0x81, 0x9f, 0xa0, 0xd5, 0xff}[rng() % 7]);
    std::vector<cmap::CharCode> expected;
    // The plain walk moves pos past each code it returns and gives nothing at the end of the
    // bytes, which ends the loop.
    std::size_t pos = 0;
    while (auto c = cmap::next_code(cm.codespace_ranges, bytes_of(s), pos)) expected.push_back(*c);
    ASSERT_EQ(split(m, s), expected) << round;
  }
}

TEST(FontMapperComposite, HorizontalWidths) {
  // The fragment goes inside the descendant font's dictionary. Each pair holds a CID and the width
  // expected for it.
  struct Case {
    const char* descendant;
    std::vector<std::pair<std::uint32_t, double>> expect;
  };
  // /W mixes two forms: a first CID with a list of widths, and a first CID, a last CID and one
  // width. CIDs not covered take /DW, or 1000 without it. In [1 [-5 (x) 100001 7.5]] the three
  // unusable members become 0 but still use up CIDs 1 to 3, so 7.5 belongs to CID 4. A range such
  // as 5 3 whose last CID is below its first sets nothing, and a first CID of -1 does not wrap
  // round to 4294967295.
  const Case cases[] = {
      {"/W [1 [500 600] 10 20 700]", {{1, 500}, {2, 600}, {15, 700}, {25, 1000}, {3, 1000}}},
      {"/W [10 20 700 15 [300]]", {{15, 300}, {14, 700}}},
      {"/W [10 20 700 12 18 400]", {{15, 400}, {11, 700}}},
      {"/W [5 3 100]", {{4, 1000}, {5, 1000}}},
      {"/W [-1 [400]]", {{0, 1000}, {4294967295u, 1000}}},
      {"/DW 2000000", {{7, 0}}},
      {"/DW 500 /W [1 [-5 (x) 100001 7.5]]", {{1, 0}, {2, 0}, {3, 0}, {4, 7.5}, {5, 500}}},
      {"/W [1 [100] 1 [200]]", {{1, 200}}},                      // later settings of a CID win
      {"/W [(a) 3 /N 4 [250]]", {{4, 250}, {3, 1000}}},          // non-numbers are passed over
      {"/W [3 4 /N 5 6 300]", {{5, 300}, {3, 1000}}},            // 4 is re-read as a first CID
      {"/W [2.9 [310] 1e30 [1]]", {{2, 310}}},                   // CIDs truncate toward zero
      {"/W [4294967295 [1 2]]", {{4294967295u, 1}, {0, 2}}},     // consecutive CIDs wrap in 32 bits
      {"/W 9 0 R", {{1, 111}, {2, 222}}},                        // the array and its members resolve
  };
  // Object 9 is the /W array itself and its inner list refers on to object 10, so references are
  // followed at both levels: CID 1 gets the direct 111 and CID 2 the 222 behind the reference.
  MemoryReader r;
  r.put(9, pdf("[1 [111 10 0 R] ]"));
  r.put(10, PdfObject(222));
  for (const Case& c : cases) {
    const FontMapper m = build(std::string("<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [<< ") +
                                   c.descendant + " >>] >>",
                               r);
    for (const auto& [cid, w] : c.expect) EXPECT_EQ(m.width(cid), w) << c.descendant << " cid " << cid;
  }
}

// Many ranges go through an index; lookups agree with the last-range rule.
TEST(FontMapperComposite, ManyRangesMatchLinearSearch) {
  std::mt19937 rng(23);
  std::string w = "/W [";
  std::string w2 = "/W2 [";
  std::vector<std::tuple<std::uint32_t, std::uint32_t, double>> ranges;
  for (int i = 0; i < 3000; ++i) {
    // The highest possible last CID is 69999 + 49 = 70048, so a table of 70100 CIDs holds every
    // range and still ends with some that no range covers.
    const std::uint32_t first = rng() % 70000;  // some above 0xFFFF
    const std::uint32_t last = first + rng() % 50;
    const double width = rng() % 1000;
    ranges.emplace_back(first, last, width);
    w += std::to_string(first) + " " + std::to_string(last) + " " + std::to_string(int(width)) + " ";
    // /W2 gets the same ranges with the width negated as the vertical advance; the 1 and 2 are a
    // fixed origin that the test does not look at. One table of expected widths can then check
    // both arrays, and the defaults of 1000 and -1000 match in the same way.
    w2 += std::to_string(first) + " " + std::to_string(last) + " -" + std::to_string(int(width)) + " 1 2 ";
  }
  const FontMapper m = build("<< /Subtype /Type0 /Encoding /Identity-V /DescendantFonts [<< " + w + "] " + w2 +
                             "] >>] >>");
  // The ranges are kept as written, overlaps included, and are not merged. Their order has to
  // survive because it decides which one wins.
  ASSERT_EQ(m.cid_widths().ranges.size(), 3000u);
  // The width of every CID at once: ranges painted in order, so the last
  // range covering a CID decides it (the default where none does).
  constexpr std::uint32_t kCids = 70100;
  std::vector<double> painted(kCids, 1000);
  for (const auto& [first, last, width] : ranges) {
    for (std::uint32_t cid = first; cid <= last && cid < kCids; ++cid) painted[cid] = width;
  }
  // Looking at every third CID keeps the test short and still gives more than 23000 lookups on
  // both sides of 0xFFFF.
  for (std::uint32_t cid = 0; cid < kCids; cid += 3) {
    ASSERT_EQ(m.width(cid), painted[cid]) << cid;
    ASSERT_EQ(m.vertical_advance(cid), -painted[cid]) << cid;
  }
}

TEST(FontMapperComposite, DescendantForms) {
  MemoryReader r;
  // Object 3 is the whole /DescendantFonts array, object 4 a plain dictionary, and object 5 a
  // stream whose own dictionary is used as the descendant font.
  r.put(3, pdf("[4 0 R]"));
  r.put(4, pdf("<< /Subtype /CIDFontType2 /DW 333 >>"));
  r.put(5, decoded_stream("", "<< /DW 444 >>"));
  EXPECT_EQ(build("<< /Subtype /Type0 /DescendantFonts 3 0 R >>", r).width(1), 333);
  EXPECT_EQ(build("<< /Subtype /Type0 /DescendantFonts [4 0 R] >>", r).width(1), 333);
  EXPECT_EQ(build("<< /Subtype /Type0 /DescendantFonts [5 0 R] >>", r).width(1), 444);
  EXPECT_EQ(build("<< /Subtype /Type0 /DescendantFonts [<< /DW 555 >>] >>", r).width(1), 555);
  EXPECT_EQ(build("<< /Subtype /Type0 /DescendantFonts [] >>", r).width(1), 1000);
  EXPECT_EQ(build("<< /Subtype /Type0 /DescendantFonts [99 0 R] >>", r).width(1), 1000);
  // The first member decides. /X is no dictionary, and the usable font behind it is not tried, so
  // the default width of 1000 applies.
  EXPECT_EQ(build("<< /Subtype /Type0 /DescendantFonts [/X 4 0 R] >>", r).width(1), 1000);
  // /DW must be direct.
  r.put(6, PdfObject(777));
  EXPECT_EQ(build("<< /Subtype /Type0 /DescendantFonts [<< /DW 6 0 R >>] >>", r).width(1), 1000);
}

TEST(FontMapperComposite, VerticalMetrics) {
  const char* prefix = "<< /Subtype /Type0 /Encoding /Identity-V /DescendantFonts [<< ";
  const FontMapper plain = build(std::string(prefix) + ">>] >>");
  // Without metrics the origin lies at half the width, 1000 / 2 = 500, and at a height of 880, and
  // the advance is -1000, that is, downwards.
  EXPECT_EQ(plain.vertical_origin(5), (std::pair{500.0, 880.0}));
  EXPECT_EQ(plain.vertical_advance(5), -1000.0);

  const FontMapper dw2 = build(std::string(prefix) + "/DW2 [900 -1100] /W [5 [600]] >>] >>");
  // The horizontal origin follows the CID's own width from /W, 600 / 2 = 300, while 900 comes from
  // /DW2.
  EXPECT_EQ(dw2.vertical_origin(5), (std::pair{300.0, 900.0}));
  EXPECT_EQ(dw2.vertical_advance(5), -1100.0);
  // A /DW2 with a single number is ignored as a whole, so even its usable 900 does not count and
  // 880 stays.
  EXPECT_EQ(build(std::string(prefix) + "/DW2 [900] >>] >>").vertical().default_vy, 880.0);
  // An advance out of range becomes 0 and does not fall back to -1000.
  EXPECT_EQ(build(std::string(prefix) + "/DW2 [900 -200000] >>] >>").vertical().default_w1y, 0.0);

  // /W2 has the same two forms as /W, with three numbers (advance, origin x, origin y) where /W
  // has one. The list gives CID 10 -500 250 800 and CID 11 -600 260 810; the lone 1 would belong
  // to CID 12. Then 20 to 30 share one triple, and 25 is set again by a range of its own.
  const FontMapper w2 = build(std::string(prefix) +
                              "/W2 [10 [-500 250 800 -600 260 810 1] 20 30 -700 300 820 25 25 -1 2 3] >>] >>");
  EXPECT_EQ(w2.vertical_advance(10), -500.0);
  EXPECT_EQ(w2.vertical_origin(11), (std::pair{260.0, 810.0}));
  EXPECT_EQ(w2.vertical_advance(12), -1000.0);  // incomplete triple ignored
  EXPECT_EQ(w2.vertical_origin(21), (std::pair{300.0, 820.0}));
  EXPECT_EQ(w2.vertical_advance(25), -1.0);     // later range wins
  EXPECT_EQ(w2.vertical_origin(31), (std::pair{500.0, 880.0}));

  // Horizontal composite fonts have no vertical metrics, /W2 or not.
  const FontMapper h = build("<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [<< /W2 [1 1 -5 1 1] >>] >>");
  // In horizontal writing the answers are plain zeros, not the vertical defaults of -1000 and 880,
  // and the ranges of /W2 are not kept.
  EXPECT_EQ(h.vertical_advance(1), 0.0);
  EXPECT_EQ(h.vertical_origin(1), (std::pair{0.0, 0.0}));
  EXPECT_TRUE(h.vertical().ranges.empty());
}

TEST(FontMapperComposite, CidToGidMap) {
  MemoryReader r;
  // The map holds one 16-bit glyph id per CID, high byte first: 00 05 is glyph 5 and 01 02 is
  // glyph 0x0102. The odd byte 07 at the end is dropped.
  r.put(7, decoded_stream(std::string_view("\x00\x05\x01\x02\x07", 5)));
  r.put(8, decoded_stream(std::string_view("\x00\x01\x00\x02\x00\x03\x00\x04", 8)));
  const auto font = [](const char* map) {
    return std::string("<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [<< /CIDToGIDMap ") + map +
           " >>] >>";
  };
  const FontMapper five = build(font("7 0 R"), r);
  ASSERT_NE(five.cid_to_gid(), nullptr);
  EXPECT_EQ(*five.cid_to_gid(), (std::vector<std::uint16_t>{5, 0x0102}));
  const FontMapper four = build(font("8 0 R"), r);
  EXPECT_EQ(four.glyph_id(3), 4u);
  // The map covers CIDs 0 to 3. A CID past its end gets glyph 0 and is not passed through as its
  // own glyph id.
  EXPECT_EQ(four.glyph_id(4), 0u);
  // /Identity is treated as if there were no map at all, so no table is built and large CIDs pass
  // through unchanged.
  EXPECT_EQ(build(font("/Identity"), r).cid_to_gid(), nullptr);
  EXPECT_EQ(build(font("/Identity"), r).glyph_id(70000), 70000u);
}

// ---------------------------------------------------------------- ToUnicode

TEST(FontMapperUnicode, ToUnicodeRules) {
  MemoryReader r;
  r.put(4, decoded_stream("1 beginbfrange <20> <7e> <0041> endbfrange "
                          "2 beginbfchar <21> <0058> <05> <0000> endbfchar "
                          "1 beginbfchar <06> <> endbfchar "
                          "1 beginbfrange <0100> <0102> <00660069> endbfrange"));
  const FontMapper m = build("<< /Subtype /TrueType /Encoding /WinAnsiEncoding /ToUnicode 4 0 R >>", r);
  EXPECT_EQ(text(m, 0x20), U"A");
  // The range starts at 0x20 with U+0041, so 0x22 lies two further on and gives U+0043.
  EXPECT_EQ(text(m, 0x22), U"C");
  EXPECT_EQ(text(m, 0x21), U"X");          // the later bfchar wins over the range
  EXPECT_FALSE(text(m, 0x05));             // U+0000 falls through to the encoding (WinAnsi 0x05: none)
  EXPECT_FALSE(text(m, 0x06));             // an empty destination falls through too
  EXPECT_EQ(text(m, 0x101), U"fj");        // last character advanced
  EXPECT_EQ(text(m, 0xE9), U"\u00E9");     // not in the CMap: encoding name eacute
  // The CMap has no entry for 0x300, and the encoding of a simple font ends at 0xFF, so neither
  // source can answer.
  EXPECT_FALSE(text(m, 0x300));
}

TEST(FontMapperUnicode, ToUnicodeAbsentForms) {
  MemoryReader r;
  r.put(4, encoded_stream("junk", "<< /Filter /NoSuchFilter >>"));
  r.put(5, encoded_stream("\xFF\xD8", "<< /Filter /DCTDecode >>"));
  // A name, a stream with an unknown filter, an image stream, a reference to no object and an
  // array all count as no /ToUnicode. The null CMap alone would not prove the fallback, so the
  // text of 0x41 is also read through the encoding.
  for (const char* tu : {"/Identity-H", "4 0 R", "5 0 R", "99 0 R", "[1 2]"}) {
    const FontMapper m = build(std::string("<< /Subtype /Type1 /ToUnicode ") + tu + " >>", r);
    EXPECT_EQ(m.to_unicode_cmap(), nullptr) << tu;
    EXPECT_EQ(text(m, 0x41), U"A") << tu;
  }
}

TEST(FontMapperUnicode, ReusedBufferAndComposite) {
  MemoryReader r;
  r.put(4, decoded_stream("1 beginbfchar <0003> <00410042> endbfchar"));
  const FontMapper m = build("<< /Subtype /Type0 /Encoding /Identity-H /ToUnicode 4 0 R >>", r);
  // The buffer starts with old content to show that a hit replaces it and does not append to it. A
  // miss has to empty it as well, or a caller that reuses one buffer could take the last code's
  // text for the new one.
  std::u32string buf = U"junk";
  EXPECT_TRUE(m.to_unicode(3, buf));
  EXPECT_EQ(buf, U"AB");
  EXPECT_FALSE(m.to_unicode(4, buf));
  EXPECT_TRUE(buf.empty());
}

// Large maps take the dense table; both paths agree with a linear search
// from the last entry.
TEST(FontMapperUnicode, LargeMapMatchesLinearSearch) {
  std::mt19937 rng(19);
  // The two sizes lie on either side of the point where the mapper switches to its dense table, so
  // the same check runs over both lookup paths.
  for (int entries : {50, 6000}) {
    std::string cm;
    char buf[64];
    for (int i = 0; i < entries; ++i) {
      const auto next = [&](unsigned mod) { return static_cast<unsigned>(rng() % mod); };
      const unsigned lo = next(0x10100);  // some codes above 0xFFFF
      // About one entry in three is a range of up to 40 codes, and the rest are single characters.
      // The destinations stay below U+D800, so stepping through a range cannot run into
      // surrogates.
      if (next(3) == 0) {
        std::snprintf(buf, sizeof buf, "1 beginbfrange <%04X> <%04X> <%04X> endbfrange\n", lo, lo + next(40),
                      0x100 + next(0x8000));
      } else {
        std::snprintf(buf, sizeof buf, "1 beginbfchar <%04X> <%04X> endbfchar\n", lo, next(0x9000));
      }
      cm += buf;
    }
    MemoryReader r;
    r.put(4, decoded_stream(cm));
    const FontMapper m = build("<< /Subtype /Type0 /Encoding /Identity-H /ToUnicode 4 0 R >>", r);
    // The expected answers start from the parsed entries, not from the generated numbers, so this
    // test judges the lookup alone and not the CMap parser.
    const CMap& tu = *m.to_unicode_cmap();
    // The entries' own answer for every code, the last entry covering a
    // code deciding it (painted in entry order: one pass, not a search per
    // code).
    constexpr std::uint32_t kCodes = 0x10200;
    std::vector<std::optional<std::u32string>> painted(kCodes);
    for (const auto& e : tu.text_entries) {
      for (std::uint32_t code = e.first; code <= e.last && code < kCodes; ++code) {
        // A single code takes the entry's text as it stands. In a range the last character moves
        // on by the distance from the first code.
        const std::u32string t = e.first == e.last ? e.text : CMap::range_text(e.text, code - e.first);
        // Empty text and a lone U+0000 mean no text. Such an entry still overwrites what an
        // earlier one painted: the last entry decides even when it has nothing to give, and the
        // earlier text does not come back.
        painted[code] = (!t.empty() && !(t.size() == 1 && t[0] == 0)) ? std::optional(t) : std::nullopt;
      }
    }
    // The large map is checked at every code; for the small one a step of 13 is enough.
    for (std::uint32_t code = 0; code < kCodes; code += (entries > 100 ? 1 : 13)) {
      ASSERT_EQ(m.to_unicode(code), painted[code]) << entries << " code " << code;
    }
  }
}

// ---------------------------------------------------------------- simple fonts

TEST(FontMapperSimple, BaseEncodingChoice) {
  struct Case {
    const char* font;
    // The code indexes the table of glyph names directly, so it must stay below 256.
    std::uint32_t code;
    const char* name;  // nullptr: no name
  };
  MemoryReader r;
  // In /Differences a number sets the next code, and each name after it takes one code and moves
  // on. Codes outside 0 to 255 are counted but not stored: [-1 /X /Y] drops X and puts Y at 0, and
  // seven names from 250 on end with f at 255. A reference or a fraction is passed over without
  // moving the code. A name that is not UTF-8 is not stored but does use up its code, so /Q lands
  // on 66.
  r.put(4, pdf("<< /Differences [65 /Bee] >>"));
  r.put(5, pdf("[65 /Bee]"));
  r.put(6, decoded_stream("", "<< /Differences [65 /Stream] >>"));
  // The base encoding is the one /Encoding names, if it is known. Otherwise the font name decides:
  // Symbol and Zapf fonts use their own tables, and others the standard encoding, where 0x27 is
  // quoteright. A subset prefix such as ABCDEF+ is taken off first. A known encoding also beats
  // the font name, which is why Symbol with WinAnsiEncoding gives a at 0x61 and not alpha.
  const Case cases[] = {
      {"/BaseFont /ABCDEF+Symbol", 0x61, "alpha"},
      {"/BaseFont /MyZapfFont", 0x21, "a1"},
      {"/BaseFont /Symbol", 0xE5, "summation"},
      {"/BaseFont /ZapfDingbats", 0xA1, "a101"},
      {"/BaseFont /Helvetica", 0x27, "quoteright"},
      {"/BaseFont /Helvetica /Encoding /WinAnsiEncoding", 0x27, "quotesingle"},
      {"/BaseFont /Helvetica /Encoding /MacRomanEncoding", 0x80, "Adieresis"},
      {"/BaseFont /Helvetica /Encoding /PDFDocEncoding", 0x80, "bullet"},
      {"/BaseFont /Symbol /Encoding /Foo", 0x61, "alpha"},
      {"/BaseFont /Symbol /Encoding << /BaseEncoding /Foo >>", 0x61, "alpha"},
      {"/BaseFont /Symbol /Encoding << /BaseEncoding /WinAnsiEncoding >>", 0x61, "a"},
      {"/BaseFont /Symbol+ /Encoding /Foo", 0x61, "a"},  // the text after the plus is empty
      {"/Encoding << /Differences [32 /space /A 300 /B /C] >>", 32, "space"},
      {"/Encoding << /Differences [32 /space /A 300 /B /C] >>", 33, "A"},
      {"/Encoding << /Differences [32 /space /A 300 /B /C] >>", 34, "quotedbl"},
      {"/Encoding << /Differences [250 /a /b /c /d /e /f /g] >>", 255, "f"},
      {"/Encoding << /Differences [65 /X 9 0 R /Y] >>", 66, "Y"},
      {"/Encoding << /Differences [65 /X 1.5 /Y] >>", 66, "Y"},
      {"/Encoding << /Differences [-1 /X /Y] >>", 0, "Y"},
      {"/Encoding << /Differences 5 0 R >>", 65, "A"},   // must be direct
      {"/Encoding 4 0 R", 65, "Bee"},                    // a referenced dictionary is followed
      {"/Encoding 6 0 R", 65, "Stream"},                 // a stream's dictionary counts
      {"/Encoding << /Differences [65 /#FF] >>", 65, "A"},  // not UTF-8: skipped
      {"/Encoding << /Differences [65 /#FF /Q] >>", 66, "Q"},
      {"", 0x20, "space"},
      {"", 0x7F, nullptr},
  };
  for (const Case& c : cases) {
    const FontMapper m = build(std::string("<< /Subtype /Type1 ") + c.font + " >>", r);
    ASSERT_NE(m.glyph_names(), nullptr);
    const auto& name = (*m.glyph_names())[c.code];
    if (c.name == nullptr) {
      EXPECT_FALSE(name) << c.font;
    } else {
      EXPECT_EQ(name.value_or("<none>"), c.name) << c.font << " code " << c.code;
    }
  }
}

TEST(FontMapperSimple, TextFromGlyphNames) {
  // The three names test three outcomes: fi is in the glyph list, uni20AC carries its value in the
  // name, and notaglyph has no text at all.
  const FontMapper m = build("<< /Subtype /Type1 /Encoding << /Differences [1 /fi /uni20AC /notaglyph] >> >>");
  EXPECT_EQ(text(m, 0x41), U"A");
  EXPECT_EQ(text(m, 1), U"\uFB01");
  EXPECT_EQ(text(m, 2), U"\u20AC");
  EXPECT_FALSE(text(m, 3));
  EXPECT_FALSE(text(m, 256));
  // A simple font has no CID step, so glyph id and CID are the code itself.
  EXPECT_EQ(m.glyph_id(200), 200u);
  EXPECT_EQ(m.cid_of_code(200), 200u);
}

// Symbol and ZapfDingbats without /Encoding read their codes through the
// fonts' own encodings, the upper half included.
TEST(FontMapperSimple, SymbolicBuiltinText) {
  struct Case {
    const char* base_font;
    std::uint32_t code;
    std::u32string text;
  };
  // None of these fonts has an /Encoding. The name alone selects the table, with a subset prefix
  // or the ending MT as well.
  const Case cases[] = {
      {"Symbol", 0xE5, U"\u2211"},       {"Symbol", 0xD6, U"\u221A"},     {"Symbol", 0xA3, U"\u2264"},
      {"Symbol", 0x61, U"\u03B1"},       {"ABCDEF+SymbolMT", 0xB9, U"\u2260"},
      {"ZapfDingbats", 0xA1, U"\u2761"}, {"ZapfDingbats", 0x80, U"\u2768"}, {"ZapfDingbats", 0x34, U"\u2714"},
  };
  for (const Case& c : cases) {
    const FontMapper m = build(std::string("<< /Subtype /Type1 /BaseFont /") + c.base_font + " >>");
    EXPECT_EQ(text(m, c.code).value_or(U"<none>"), c.text) << c.base_font << " code " << c.code;
  }
  // Symbol's encoding has no glyph at 0xF0, and the gap gives no text instead of a character from
  // another encoding.
  EXPECT_FALSE(text(build("<< /Subtype /Type1 /BaseFont /Symbol >>"), 0xF0));
}

TEST(FontMapperSimple, DictionaryWidths) {
  // Each pair holds a code and its expected width; codes above 255 are allowed and test the
  // fallback.
  struct Case {
    const char* font;
    std::vector<std::pair<std::uint32_t, double>> expect;
  };
  MemoryReader r;
  r.put(4, PdfObject(250));
  r.put(5, pdf("<< /MissingWidth 123 >>"));
  // /Widths comes first, and its mere presence, even as an empty array, turns off the standard
  // font's widths: Helvetica's A is then 0 and not 667. Codes it does not cover take
  // /MissingWidth, or 0. A negative /FirstChar counts as 0, so in the third case the fifth member,
  // 250, belongs to code 4, and the members that are no usable number give 0. 4294967361 is 2^32 +
  // 65, so its low 32 bits give code 65.
  const Case cases[] = {
      {"/FirstChar 32 /Widths [500 600]", {{32, 500}, {33, 600}, {34, 0}, {31, 0}}},
      {"/FirstChar 32 /Widths [500 600] /FontDescriptor 5 0 R", {{34, 123}, {31, 123}, {300, 123}}},
      {"/FirstChar -3 /Widths [-5 200000 (x) null 4 0 R 99 0 R]",
       {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 250}, {5, 0}}},
      {"/BaseFont /Helvetica /FirstChar 32 /Widths [500]", {{65, 0}, {32, 500}}},
      {"/BaseFont /Helvetica /Widths []", {{65, 0}}},
      {"/BaseFont /Helvetica", {{65, 667}, {32, 278}, {0x7F, 0}}},
      {"/BaseFont /Helvetica /FontDescriptor << /MissingWidth 42 >>", {{0x7F, 42}, {300, 42}}},
      {"/BaseFont /Times-Bold", {{65, 722}}},
      {"/BaseFont /Symbol", {{0x61, 600}, {0x41, 600}}},  // flat widths
      {"/BaseFont /ZapfDingbats", {{0x21, 788}}},
      {"/BaseFont /Symbol /Encoding << /Differences [65 /A 66 /zcaron] >>", {{66, 600}}},
      {"/BaseFont /XYZ-Black /FontDescriptor << /Flags 2 /StemV 140 >>", {{65, 722}, {0x61, 500}}},  // Times-Bold A, a
      {"/BaseFont /ABCDEF+Arial,Bold", {{65, 722}}},
      {"/FirstChar 4294967361 /Widths [9]", {{65, 9}}},  // only the low 32 bits count
  };
  for (const Case& c : cases) {
    const FontMapper m = build(std::string("<< /Subtype /TrueType ") + c.font + " >>", r);
    for (const auto& [code, w] : c.expect) EXPECT_EQ(m.width(code), w) << c.font << " code " << code;
  }
}

TEST(FontMapperSimple, StandardFontSubstitutes) {
  struct Case {
    const char* font;
    const char* standard;
  };
  // With an unknown name the descriptor's /Flags choose the substitute: 1 is fixed pitch, 2 serif,
  // 64 italic and 262144 forced bold. Fixed pitch goes before serif, so flags of 3 with a slanted
  // /ItalicAngle give Courier-Oblique. Flags of -1 are not read as all bits set but ignored, which
  // leaves plain Helvetica.
  const Case cases[] = {
      {"/BaseFont /Helvetica", "Helvetica"},
      {"/BaseFont /ABCDEF+TimesNewRoman,Italic", "Times-Italic"},
      {"/BaseFont /XYZ-Black /FontDescriptor << /Flags 2 /StemV 140 >>", "Times-Bold"},
      {"/BaseFont /XYZ /FontDescriptor << /Flags 1 >>", "Courier"},
      {"/BaseFont /XYZ /FontDescriptor << /Flags 262144 >>", "Helvetica-Bold"},
      {"/BaseFont /XYZ /FontDescriptor << /Flags 64 >>", "Helvetica-Oblique"},
      {"/BaseFont /XYZ /FontDescriptor << /ItalicAngle -12 /Flags 3 >>", "Courier-Oblique"},
      {"/BaseFont /XYZ-BoldOblique", "Helvetica-BoldOblique"},
      {"/BaseFont /XYZ /FontDescriptor << /Flags -1 >>", "Helvetica"},
      {"", "Helvetica"},
  };
  for (const Case& c : cases) {
    const FontMapper m = build(std::string("<< /Subtype /Type1 ") + c.font + " >>");
    EXPECT_EQ(m.standard_font().value_or("<none>"), c.standard) << c.font;
  }
  // An empty /Widths array is enough to rule out a substitute, in line with the widths in
  // DictionaryWidths.
  EXPECT_FALSE(build("<< /Subtype /Type1 /BaseFont /Helvetica /Widths [] >>").standard_font());
}

TEST(FontMapperSimple, Type3Widths) {
  struct Case {
    const char* font;
    std::vector<std::pair<std::uint32_t, double>> expect;
  };
  // Type 3 widths are in the font's own glyph space and are scaled by the first matrix member
  // times 1000: 50 x 0.01 x 1000 = 500. The default of 0.001 leaves them as they are.
  // /MissingWidth is scaled too, so 7 becomes 70. The negative matrix would give -50 and -60, and
  // both become 0.
  const Case cases[] = {
      {"/FontMatrix [0.01 0 0 0.01 0 0] /Widths [50]", {{0, 500}, {1, 0}}},
      {"/FontMatrix [-0.001 0 0 0.001 0 0] /Widths [50 60]", {{0, 0}, {1, 0}}},
      {"/Widths [50]", {{0, 50}}},
      {"/FontMatrix [0.01 0 0 0.01 0 0] /FontDescriptor << /MissingWidth 7 >>", {{65, 70}, {0, 70}}},
      {"/BaseFont /Helvetica", {{65, 0}}},  // no standard font for Type 3
      {"/FontMatrix [0.01 0 0 0.01 0] /Widths [50]", {{0, 50}}},  // not six members: default matrix
  };
  for (const Case& c : cases) {
    const FontMapper m = build(std::string("<< /Subtype /Type3 ") + c.font + " >>");
    EXPECT_FALSE(m.standard_font()) << c.font;
    // The widths are products of decimal fractions that binary numbers cannot hold exactly, so the
    // comparison allows for rounding.
    for (const auto& [code, w] : c.expect) EXPECT_DOUBLE_EQ(m.width(code), w) << c.font << " code " << code;
  }
}

TEST(FontMapperSimple, FontMatrix) {
  MemoryReader r;
  r.put(4, pdf("[1 0 0 1 5 6]"));
  r.put(5, PdfObject(2.0));
  const auto fm = [&](const char* v) {
    return font::font_matrix(pdf_dict(std::string("<< /FontMatrix ") + v + " >>"), r);
  };
  // The default replaces the whole matrix, not just the unusable members. The array itself may be
  // reached through a reference, as with 4 0 R.
  const core::Matrix dflt{0.001, 0, 0, 0.001, 0, 0};
  EXPECT_EQ(fm("[0.5 0 0 0.5 1 2]"), (core::Matrix{0.5, 0, 0, 0.5, 1, 2}));
  EXPECT_EQ(fm("4 0 R"), (core::Matrix{1, 0, 0, 1, 5, 6}));
  EXPECT_EQ(fm("[5 0 R 0 0 1 0 0]"), dflt);  // members are not resolved
  EXPECT_EQ(fm("[1 0 0 1 0]"), dflt);
  EXPECT_EQ(fm("/X"), dflt);
  EXPECT_EQ(font::font_matrix(core::Dictionary(), r), dflt);
}

// ---------------------------------------------------------------- program widths

TEST(FontMapperProgram, TrueTypeAdvanceScaledByUnitsPerEm) {
  // Liberation Mono: 2048 units per em, every advance 1229.
  const auto face = fontsubst::embedded_face_for("Courier", 0);
  ASSERT_TRUE(face);
  MemoryReader r;
  r.put(5, decoded_stream(std::string_view(reinterpret_cast<const char*>(face->data()), face->size())));
  const FontMapper m = build(
      "<< /Subtype /TrueType /BaseFont /ABCDEF+LiberationMono /Encoding /WinAnsiEncoding "
      "/FontDescriptor << /Flags 32 /FontFile2 5 0 R >> >>",
      r);
  ASSERT_NE(m.program_widths(), nullptr);
  EXPECT_FALSE(m.standard_font());
  // 1229 x 1000 / 2048 = 600.09765625. Dividing by a power of two is exact in binary, so the test
  // can ask for equality.
  EXPECT_EQ(m.width(0x41), 600.09765625);
  EXPECT_EQ(m.width(0xE9), 600.09765625);  // eacute, found through the Unicode cmap
  EXPECT_EQ(m.width(0x00), 0.0);           // no glyph: missing width
}

TEST(FontMapperProgram, SymbolicCmapBeforeGlyphName) {
  // The fixture leads from code 0x41 to two glyphs of different widths, so the width alone shows
  // which lookup was used.
  const std::string ttf = read_fixture("symbolic.ttf");
  ASSERT_FALSE(ttf.empty());
  MemoryReader r;
  r.put(5, decoded_stream(ttf));
  // Symbolic: (3,0) at 0xF041 gives sym (700) though the encoding says A.
  const FontMapper sym = build("<< /Subtype /TrueType /FontDescriptor << /Flags 4 /FontFile2 5 0 R >> >>", r);
  // Flag 4 marks the font as symbolic, and the code is looked up at 0xF000 + 0x41.
  EXPECT_EQ(sym.width(0x41), 700.0);
  // Not symbolic: the name A comes first and the post table finds it.
  const FontMapper named = build("<< /Subtype /TrueType /FontDescriptor << /Flags 32 /FontFile2 5 0 R >> >>", r);
  EXPECT_EQ(named.width(0x41), 500.0);
  // No glyph is found for code 0x42, so it takes the missing width, which is 0 here.
  EXPECT_EQ(named.width(0x42), 0.0);
}

TEST(FontMapperProgram, BareCff) {
  const std::string cff = read_fixture("bare.cff");
  ASSERT_FALSE(cff.empty());
  const auto top = program::read_cff_top_dict(bytes_of(cff));
  ASSERT_TRUE(top);
  // A matrix of 0.0005 means 2000 units per em, unlike the usual 1000, so a width read without the
  // matrix would come out twice as large.
  EXPECT_EQ(top->font_matrix[0], 0.0005);
  EXPECT_FALSE(top->cid_keyed);

  MemoryReader r;
  r.put(5, decoded_stream(cff, "<< /Subtype /Type1C >>"));
  r.put(6, decoded_stream("not a font"));
  const FontMapper m = build("<< /Subtype /Type1 /FontDescriptor << /FontFile3 5 0 R >> >>", r);
  ASSERT_NE(m.program_widths(), nullptr);
  EXPECT_EQ(m.width(0x41), 600.0);  // 1200 units at a matrix of 0.0005
  EXPECT_EQ(m.width(0x42), 500.0);
  // The program has no glyph for this code, and no /MissingWidth is given, so the width is 0.
  EXPECT_EQ(m.width(0x43), 0.0);
  // With /Encoding the glyph name leads: Differences put B at 0x41.
  const FontMapper diff = build(
      "<< /Subtype /Type1 /Encoding << /Differences [65 /B] >> /FontDescriptor << /FontFile3 5 0 R >> >>", r);
  EXPECT_EQ(diff.width(0x41), 500.0);
  // FontFile2 that decodes wins even when it does not parse; then a standard font.
  const FontMapper bad = build(
      "<< /Subtype /Type1 /BaseFont /Courier /FontDescriptor << /FontFile2 6 0 R /FontFile3 5 0 R >> >>", r);
  EXPECT_EQ(bad.program_widths(), nullptr);
  EXPECT_EQ(bad.standard_font().value_or(""), "Courier");
  EXPECT_EQ(bad.width(0x41), 600.0);
}

// A CID font without /ToUnicode reads its codes through its embedded
// program: a TrueType program's Unicode map backwards (through
// /CIDToGIDMap), a name-keyed CFF program's glyph names, and for the
// glyphs the program leaves out the chart of its collection.
TEST(FontMapperProgram, CidFontTextWithoutToUnicode) {
  pagewren::testing::SynthFont synth;
  // Glyph ids run from 0 to 5. Glyph 5 exists but gets no entry in the Unicode map, which is
  // different from CID 6, for which there is no glyph.
  synth.glyphs.assign(6, pagewren::testing::simple_glyph());
  // Glyph 1 also carries a compatibility ideograph and glyph 3 CR: the
  // smallest telling value wins.
  synth.cmap = {{0x65E5, 1}, {0xF9FF, 1}, {0x672C, 2}, {0x0D, 3}, {0x41, 3}, {0xE000, 4}};
  MemoryReader r;
  r.put(5, decoded_stream(synth.build()));
  r.put(6, decoded_stream(std::string("\0\0\0\2\0\1\0\3", 8)));  // CIDs 0..3 to glyphs 0, 2, 1, 3
  r.put(7, decoded_stream(read_fixture("bare.cff"), "<< /Subtype /CIDFontType0C >>"));
  r.put(8, decoded_stream(read_fixture("cid_subset.cff"), "<< /Subtype /CIDFontType0C >>"));
  r.put(9, decoded_stream("not a font"));
  r.put(10, decoded_stream("1 begincodespacerange <0000> <FFFF> endcodespacerange 1 beginbfchar <0001> <0058> endbfchar"));
  const std::uint32_t nichi = *fontdata::cid_for_code(CidCollection::Japan1, U'日');
  struct Case {
    const char* descendant;
    std::vector<std::uint32_t> cids;
    std::u32string text;  // U+FFFD: no text
    const char* font_extra = "";
  };
  // The first case reads CIDs as glyph ids: 5 has no Unicode entry and 6 no glyph, so both end as
  // U+FFFD. In the second, the map swaps glyphs 1 and 2, which swaps the first two characters. In
  // the last, /ToUnicode covers code 1 alone and gives X where the program would have given 日.
  const Case cases[] = {
      {"/FontFile2 5 0 R", {1, 2, 3, 4, 5, 6}, U"日本A\uE000\uFFFD\uFFFD"},
      {"/FontFile2 5 0 R", {1, 2, 3}, U"本日A", ""},
      {"/FontFile3 7 0 R", {1, 2, 3}, U"AB\uFFFD"},           // glyph names of a name-keyed CFF
      {"/FontFile3 8 0 R", {1, 28}, U"\uFFFD\uFFFD"},        // CID-keyed CFF: no names, no map
      {"/FontFile2 9 0 R", {1}, U"\uFFFD"},
      {"/FontFile2 5 0 R", {1, 5}, U"X\uFFFD", "/ToUnicode 10 0 R"},  // /ToUnicode alone answers
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // The map is tied to the second row by its index, so a row put in before it would move the map
    // to a different case.
    const std::string map = i == 1 ? "/CIDToGIDMap 6 0 R " : "";
    const std::string font = std::string("<< /Subtype /Type0 /Encoding /Identity-H ") + c.font_extra +
                             " /DescendantFonts [<< /Subtype /CIDFontType2 " + map + "/FontDescriptor << " +
                             c.descendant + " >> >>] >>";
    const FontMapper m = build(font, r);
    std::u32string got;
    for (std::uint32_t cid : c.cids) got += m.to_unicode(cid).value_or(U"\uFFFD");
    EXPECT_EQ(got, c.text) << font;
  }
  // The program first, then the collection's chart for what it leaves out.
  const FontMapper both = build(
      "<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [<< /CIDSystemInfo << /Registry (Adobe) "
      "/Ordering (Japan1) >> /FontDescriptor << /FontFile2 5 0 R >> >>] >>", r);
  // In the Japan1 chart CID 3 is a quotation mark, so an A here can only come from the program.
  EXPECT_EQ(both.to_unicode(3), U"A");
  // This CID lies beyond the six glyphs of the program, so the collection's chart has to answer.
  EXPECT_EQ(both.to_unicode(nichi), U"日");
}

TEST(FontMapperProgram, CffTopDictReaderRejectsDamage) {
  const std::string cff = read_fixture("bare.cff");
  // Tries every shorter length, the empty one included. The result does not matter, since a cut
  // may leave the top dictionary whole; what counts is that the reader returns without reading
  // past the end.
  for (std::size_t cut = 0; cut < cff.size(); ++cut) (void)program::read_cff_top_dict(bytes_of(cff.substr(0, cut)));
  std::mt19937 rng(3);
  for (int round = 0; round < 500; ++round) {
    std::string s = cff;
    // Overwrites up to four bytes while the length stays the same, so offsets and counts inside
    // the program can point anywhere.
    for (int k = 0; k < 4; ++k) s[rng() % s.size()] = static_cast<char>(rng());
    (void)program::read_cff_top_dict(bytes_of(s));
    (void)program::program_widths(bytes_of(s), program::GlyphNames{}, false, false);
  }
  EXPECT_FALSE(program::read_cff_top_dict(bytes_of("")));
  EXPECT_FALSE(program::read_cff_top_dict(bytes_of("\x02\x00\x04\x01")));
}

// ---------------------------------------------------------------- robustness

TEST(FontMapperRobustness, MalformedDictionariesGiveDefaults) {
  MemoryReader r;
  // Objects 1 and 2 refer to each other. Resolving either must come to an end, and the value then
  // counts as absent.
  r.put(1, PdfObject(core::ObjectRef{2, 0}));
  r.put(2, PdfObject(core::ObjectRef{1, 0}));  // reference cycle
  // Puts the cycle wherever the mapper follows references: in the encoding, the descendants, the
  // width arrays, the descriptor and the font programs.
  const char* fonts[] = {
      "<< >>",
      "<< /Subtype 1 0 R /Encoding 1 0 R /DescendantFonts 1 0 R /ToUnicode 1 0 R >>",
      "<< /Subtype /Type0 /Encoding 1 0 R /DescendantFonts [1 0 R] /ToUnicode 1 0 R >>",
      "<< /Subtype /Type0 /DescendantFonts [<< /W [1 0 R 2 0 R] /W2 1 0 R /CIDToGIDMap 1 0 R >>] >>",
      "<< /Subtype /Type1 /Widths 1 0 R /FontDescriptor 1 0 R /FirstChar /X >>",
      "<< /Subtype /Type1 /FontDescriptor << /FontFile2 1 0 R /FontFile3 (x) >> >>",
      "<< /Subtype /#FF /BaseFont /#FE /Encoding << /Differences [1 0 R /a] >> >>",
  };
  for (const char* f : fonts) {
    const FontMapper m = build(f, r);
    EXPECT_GE(m.width(0x41), 0.0) << f;
    (void)m.to_unicode(0x41);
    (void)m.glyph_id(0x41);
    // Whatever the dictionary says, a string that is not empty must give at least one code, so no
    // shown text vanishes.
    EXPECT_EQ(split(m, "ABC").empty(), false) << f;
  }
  // A /Subtype that is not UTF-8 makes the font simple.
  EXPECT_FALSE(build("<< /Subtype /Type0#FF >>").composite());
}

TEST(FontMapperRobustness, SharedBetweenThreads) {
  MemoryReader r;
  // Code c maps to 0x4E00 + c. With c below 5000 the result is a single character, so comparing
  // buf[0] is enough.
  r.put(4, decoded_stream("1 beginbfrange <0000> <ffff> <4E00> endbfrange"));
  const FontMapper m = build(
      "<< /Subtype /Type0 /Encoding /Identity-H /ToUnicode 4 0 R /DescendantFonts [<< /W [0 [5 6 7]] >>] >>", r);
  // The threads read through the copy, so the shared tables are used by a mapper other than the
  // one that built them.
  const FontMapper copy = m;  // copies share tables
  std::vector<std::thread> threads;
  // The threads count mismatches in an atomic, and the result is checked once, after they have
  // ended.
  std::atomic<int> bad{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // Each thread needs its own buffer because to_unicode writes into it; the mapper itself is
      // only read.
      std::u32string buf;
      for (std::uint32_t c = 0; c < 5000; ++c) {
        if (!copy.to_unicode(c, buf) || buf[0] != 0x4E00 + c) ++bad;
        // The list [5 6 7] starts at CID 0, so CID 1 has width 6.
        if (copy.width(1) != 6.0) ++bad;
      }
    });
  }
  // The threads hold references to the mapper and the counter, so they must end before these go
  // out of scope; a thread destroyed without a join would also end the program.
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace pagewren::fonts
