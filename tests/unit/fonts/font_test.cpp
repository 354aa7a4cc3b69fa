/*
 * Exercises Font in its two forms: a handle made by Font::standard, which has only built-in
 * metrics, and one made by Font::from_program, which also holds a font file. With a program, the
 * name, glyph coverage, glyph boxes and text lengths come from the file, while the ascender and
 * width table still follow the name passed in. Tests that need a real program take an embedded
 * Liberation face, and the name tests patch a copy of its bytes in place. The last tests cover
 * rejected input and use of one font from several threads.
 */
#include "fonts/font.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace pagewren::fonts {
namespace {

// The result is dereferenced unchecked, so the tests depend on this face being embedded. The span
// only refers to the bytes and does not own them.
std::span<const std::uint8_t> liberation_sans_bold() {
  return *fontsubst::embedded_face_for("Helvetica-Bold", 0);
}

TEST(FontStandard, HelveticaAlias) {
  const Font f = Font::standard("helv");
  EXPECT_EQ(f.name(), "Helvetica");
  EXPECT_EQ(f.standard_name(), "Helvetica");
  EXPECT_EQ(f.ascender(), 0.718);
  EXPECT_EQ(f.descender(), -0.207);
  EXPECT_EQ(f.bbox(), (std::array<double, 4>{-0.166, -0.225, 1.0, 0.931}));
  EXPECT_EQ(f.glyph_count(), 315u);
  EXPECT_FALSE(f.serif() || f.bold() || f.italic() || f.monospaced());
  EXPECT_FALSE(f.has_program());
  // Widths are fractions of the font size: H 0.722, e 0.556, l 0.222 twice and o 0.556 add up to
  // 2.278, and 2.278 * 11 = 25.058.
  EXPECT_NEAR(f.text_length("Hello", 11), 25.058, 1e-9);
  const std::vector<double> lengths = f.char_lengths("Hello", 11);
  const double expected[] = {7.942, 6.116, 2.442, 2.442, 6.116};
  ASSERT_EQ(lengths.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(lengths[i], expected[i], 1e-9);
  EXPECT_EQ(f.text_length("", 11), 0);
  EXPECT_TRUE(f.char_lengths("", 11).empty());
}

TEST(FontStandard, CourierAndUnplacedNames) {
  const Font c = Font::standard("Courier-BoldOblique");
  EXPECT_TRUE(c.bold() && c.italic() && c.monospaced() && !c.serif());
  // The string is UTF-8 and has 8 bytes but 4 characters: i, W, U+2014 and U+4E00. The length is 4
  // * 0.6 * 10 = 24, so characters are counted and not bytes.
  EXPECT_NEAR(c.text_length("iW\xE2\x80\x94\xE4\xB8\x80", 10), 24, 1e-9);  // 0.6 em each
  const Font g = Font::standard("Garamond");
  EXPECT_EQ(g.name(), "Helvetica");
  // An unknown name falls back to Helvetica, and the equal addresses show that the width table is
  // shared.
  EXPECT_EQ(&g.widths(), std_widths::table_for("Helvetica"));
}

TEST(FontStandard, CoverageAdvanceAndBoxes) {
  const Font h = Font::standard("Helvetica");
  const Font s = Font::standard("Symbol");
  EXPECT_TRUE(h.has_glyph(0x41));
  EXPECT_TRUE(h.has_glyph(0xFF));
  EXPECT_FALSE(h.has_glyph(0x100));
  EXPECT_FALSE(h.has_glyph(0x80));
  // The Symbol handle claims even a CJK character that Helvetica's range would refuse. Surrogates
  // are refused by both.
  EXPECT_TRUE(s.has_glyph(0x4E00));
  EXPECT_FALSE(s.has_glyph(0xD800));
  EXPECT_FALSE(h.has_glyph(0xD800));
  EXPECT_DOUBLE_EQ(h.glyph_advance(0x41), 0.667);
  EXPECT_DOUBLE_EQ(h.glyph_advance(0xE9), 0.556);
  // 0.278 is the default width, so an advance is returned even for characters that has_glyph
  // denies.
  EXPECT_DOUBLE_EQ(h.glyph_advance(0x4E00), 0.278);
  // Outside 32..126 and 160..255 the default width applies, even for
  // characters the table lists under another code (WinAnsi 128..159).
  EXPECT_DOUBLE_EQ(h.glyph_advance(0x2014), 0.278);
  EXPECT_DOUBLE_EQ(h.glyph_advance(0x2013), 0.278);
  EXPECT_DOUBLE_EQ(h.glyph_advance(0x80), 0.278);
  EXPECT_DOUBLE_EQ(h.glyph_advance(0xD800), 0.278);
  // Without a program there are no outlines to measure. A covered character gets the box of the
  // whole font, an uncovered one gets zeros.
  EXPECT_EQ(h.glyph_bbox(0x41), h.bbox());
  EXPECT_EQ(h.glyph_bbox(0x100), (std::array<double, 4>{0, 0, 0, 0}));
}

TEST(FontStandard, ValidCodepoints) {
  const auto helv = Font::standard("Helvetica").valid_codepoints();
  // binary_search needs ascending input, which is why the order is checked before the first
  // lookup.
  const auto has = [](const std::vector<std::uint32_t>& v, std::uint32_t c) {
    return std::binary_search(v.begin(), v.end(), c);
  };
  EXPECT_TRUE(std::is_sorted(helv.begin(), helv.end()));
  EXPECT_TRUE(has(helv, 0x20AC));
  EXPECT_TRUE(has(helv, 0x2122));
  EXPECT_TRUE(has(helv, 0x41));
  // This fits the encoding table, where WinAnsi codes 160 and 173 carry the names space and
  // hyphen, which stand for U+0020 and U+002D.
  EXPECT_FALSE(has(helv, 0xA0));
  EXPECT_FALSE(has(helv, 0xAD));
  EXPECT_EQ(helv.back(), 0x2122u);
  const auto symbol = Font::standard("Symbol").valid_codepoints();
  // The whole built-in encodings: Symbol's upper half (summation, the
  // delimiter pieces up to integralex) and ZapfDingbats' 202 glyphs.
  EXPECT_EQ(symbol.size(), 189u);
  EXPECT_TRUE(has(symbol, 0x2211));
  EXPECT_EQ(symbol.back(), 0xF8F5u);
  EXPECT_EQ(Font::standard("ZapfDingbats").valid_codepoints().size(), 202u);
}

TEST(FontProgram, LiberationSansBold) {
  auto f = Font::from_program(liberation_sans_bold(), "helv");
  // The assertion must come before the first f->, since a failed load holds an error and no font.
  ASSERT_TRUE(f) << f.error().display();
  EXPECT_EQ(f->name(), "Liberation Sans Bold");
  EXPECT_EQ(f->standard_name(), "Helvetica");  // widths and metrics follow the given name
  EXPECT_EQ(&f->widths(), std_widths::table_for("Helvetica"));
  EXPECT_EQ(f->glyph_count(), 2620u);
  EXPECT_EQ(f->ascender(), 0.718);
  EXPECT_TRUE(f->has_program());
  EXPECT_EQ(f->program().size(), liberation_sans_bold().size());
  EXPECT_EQ(f->glyph_bbox(0x20), (std::array<double, 4>{0, 0, 0, 0}));
  const auto a = f->glyph_bbox(0x41);
  // Outline coordinates are divided by the 2048 units per em of this face, so boxes are in the
  // same em fractions as the metrics.
  EXPECT_DOUBLE_EQ(a[0], 51 / 2048.0);
  EXPECT_DOUBLE_EQ(a[1], 0);
  EXPECT_DOUBLE_EQ(a[2], 1425 / 2048.0);
  EXPECT_DOUBLE_EQ(a[3], 1409 / 2048.0);
  EXPECT_EQ(f->glyph_bbox(0x4E00), (std::array<double, 4>{0, 0, 0, 0}));
  EXPECT_EQ(f->glyph_bbox(0x110000), (std::array<double, 4>{0, 0, 0, 0}));
  EXPECT_TRUE(f->has_glyph(0x41));
  EXPECT_TRUE(f->has_glyph(0x100));  // the program covers it, unlike the metrics-only handle
  EXPECT_FALSE(f->has_glyph(0x4E00));
  EXPECT_FALSE(f->has_glyph(0xDC00));
  // The advances add up to 5007 units, which gives about 24.45 at size 10. The Helvetica width
  // table would give 22.78, so the two sources cannot be confused.
  EXPECT_NEAR(f->text_length("Hello", 10), (1479 + 1139 + 569 + 569 + 1251) * 10 / 2048.0, 1e-9);  // the program's advances
}

TEST(FontProgram, ValidCodepointsMatchCoverage) {
  auto f = Font::from_program(liberation_sans_bold(), "helv");
  ASSERT_TRUE(f);
  const auto cps = f->valid_codepoints();
  EXPECT_EQ(cps.size(), 2327u);
  EXPECT_TRUE(std::is_sorted(cps.begin(), cps.end()));
  // In a sorted list equal values are neighbours, so finding no equal pair proves there are no
  // duplicates.
  EXPECT_TRUE(std::adjacent_find(cps.begin(), cps.end()) == cps.end());
  // Comparing the two answers for each code catches both a listed character without a glyph and a
  // glyph that is not listed.
  for (std::uint32_t c = 0; c < 0x3000; ++c) {
    ASSERT_EQ(f->has_glyph(c), std::binary_search(cps.begin(), cps.end(), c)) << c;
  }
}

TEST(FontProgram, NameComesFromProgramMetricsFromGivenName) {
  // Family name from the program wins over the given name.
  auto f = Font::from_program(*fontsubst::embedded_face_for("Courier", 64), "Courier");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->name(), "Liberation Mono Italic");
  EXPECT_TRUE(f->monospaced());
}

// The name records of an sfnt program, for tests that alter them in place.
struct NameRecord {
  std::size_t at;  // offset of the record (platform, encoding, language, name ID, length, offset)
  std::uint16_t platform, encoding, name_id;
  std::size_t text;  // offset of the record's bytes
};

// Reads a big-endian value without a bounds check, so the caller must keep at + 1 inside the
// buffer.
std::uint16_t be16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}
std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(be16(b, at)) << 16 | be16(b, at + 2);
}

// Walks the table directory to the name table and lists its records with absolute offsets, so that
// a test can overwrite bytes directly. It trusts the counts and offsets it reads and is meant for
// well-formed fonts only.
std::vector<NameRecord> name_records(const std::vector<std::uint8_t>& font) {
  std::vector<NameRecord> out;
  for (std::size_t i = 0, n = be16(font, 4); i < n; ++i) {
    // The directory follows a 12-byte header in entries of 16 bytes, so entry 2 starts at 44.
    const std::size_t dir = 12 + 16 * i;
    if (std::string(font.begin() + dir, font.begin() + dir + 4) != "name") continue;
    const std::size_t table = be32(font, dir + 8);
    const std::size_t strings = table + be16(font, table + 4);
    for (std::size_t k = 0, count = be16(font, table + 2); k < count; ++k) {
      const std::size_t r = table + 6 + 12 * k;
      // A record stores its text position relative to the string storage, so strings is added to
      // make it absolute.
      out.push_back({r, be16(font, r), be16(font, r + 2), be16(font, r + 6), strings + be16(font, r + 10)});
    }
  }
  return out;
}

TEST(FontProgram, NameRecordsDecodeWithoutFailing) {
  const auto original = liberation_sans_bold();
  const std::vector<std::uint8_t> base(original.begin(), original.end());
  const auto records = name_records(base);
  ASSERT_FALSE(records.empty());
  // EXPECT is used because a gtest ASSERT cannot appear in a function that returns a value. A
  // failed load yields an empty name, which then fails the comparison too.
  const auto name_of = [](const std::vector<std::uint8_t>& font) {
    auto f = Font::from_program(font, "tiro");
    EXPECT_TRUE(f);
    return f ? f->name() : std::string();
  };

  // An unpaired high surrogate in the Windows family name becomes U+FFFD.
  std::vector<std::uint8_t> surrogate = base;
  for (const NameRecord& r : records) {
    if (r.platform == 3 && r.name_id == 1) {
      // The first UTF-16BE unit, the L, becomes D800. The next unit is i and not a low surrogate,
      // so only the L is replaced and the rest of the name survives. The length stays the same, so
      // no other offset in the file moves.
      surrogate[r.text] = 0xD8;
      surrogate[r.text + 1] = 0x00;
    }
  }
  EXPECT_EQ(name_of(surrogate), "\xEF\xBF\xBDiberation Sans Bold");

  // Without Unicode records the Macintosh ones serve, decoded as Mac Roman
  // (0xA5 is a bullet there).
  std::vector<std::uint8_t> mac = base;
  for (const NameRecord& r : records) {
    // The name ID is the 16-bit value at offset 6 of the record, so its low byte is at 7.
    if (r.platform == 3) mac[r.at + 7] = 0xFF;  // name ID 255: no longer 1, 2 or 4
    if (r.platform == 1 && r.name_id == 1) mac[r.text] = 0xA5;
  }
  EXPECT_EQ(name_of(mac), "\xE2\x80\xA2iberation Sans Bold");

  // No family and no full name: the given name.
  std::vector<std::uint8_t> unnamed = base;
  for (const NameRecord& r : records) unnamed[r.at + 7] = 0xFF;
  EXPECT_EQ(name_of(unnamed), "tiro");
}

TEST(FontProgram, RejectsBytesThatAreNotAFont) {
  const std::string junk = "this is not a font program at all";
  const auto bytes = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(junk.data()), junk.size());
  auto f = Font::from_program(bytes, "helv");
  // error() may be read only when the result holds no font.
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().display(),
            "unsupported font program: not a TrueType (/FontFile2) or OpenType-CFF (/FontFile3) sfnt");
  EXPECT_FALSE(Font::from_program({}, "helv"));
  // 64 bytes hold the 12-byte header, three whole directory entries and a quarter of the fourth.
  EXPECT_FALSE(Font::from_program(liberation_sans_bold().first(64), "helv"));  // truncated directory
}

TEST(FontProgram, SharedAcrossThreads) {
  auto f = Font::from_program(liberation_sans_bold(), "helv");
  ASSERT_TRUE(f);
  const Font font = *f;  // copies share the program
  // Equal data pointers show that copying a Font does not copy the program's bytes.
  EXPECT_EQ(font.program().data(), f->program().data());
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i) {
    // The threads capture font and ok by reference, so they must be joined before this function
    // returns.
    threads.emplace_back([&] {
      bool good = true;
      // Once good is false it stays false, so a thread adds 1 to ok only if all its 50 rounds
      // succeed.
      for (int k = 0; k < 50; ++k) good = good && font.has_glyph(0x41) && font.glyph_bbox(0x41)[2] > 0;
      ok += good;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 4);
}

}  // namespace
}  // namespace pagewren::fonts
