// The sfnt reader: directories of single fonts and collections, the metrics
// embedding needs, name records, and the character-map formats, on a real
// font, on built ones and on damaged bytes.
#include "fonts/sfnt.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "sfnt_builder.h"

namespace pagewren::fonts::sfnt {
namespace {

using testing::be16;
using testing::be32;

TEST(SfntFace, ReadsTheMetricsOfARealFont) {
  const std::string font = testing::liberation_sans();
  auto face = Face::open(font, 0);
  ASSERT_TRUE(face);
  EXPECT_EQ(face->units_per_em(), 2048);
  EXPECT_EQ(face->glyph_count(), 2620);
  EXPECT_EQ(face->bbox(), (std::array<std::int16_t, 4>{-1114, -621, 2666, 2007}));
  EXPECT_EQ(face->ascender(), 1854);
  EXPECT_EQ(face->descender(), -434);
  EXPECT_EQ(face->cap_height(), 1409);
  EXPECT_EQ(face->italic_angle(), 0.0);
  EXPECT_EQ(face->fixed_pitch(), false);
  EXPECT_EQ(face->advance(36), 1366);  // A
  EXPECT_EQ(face->advance(3), 569);    // space
  const auto unicode = face->unicode_subtables();
  ASSERT_EQ(unicode.size(), 2u);  // (0,3) and (3,1); the Macintosh one is not Unicode
  for (auto [cp, glyph] : std::vector<std::pair<char32_t, int>>{
           {U'A', 36}, {U'H', 43}, {U'\u20AC', 2088}, {U'\u03A9', 859}, {U'\u0436', 999}, {U'\U0001F600', 0}})
    EXPECT_EQ(unicode_glyph(unicode, cp), glyph) << static_cast<std::uint32_t>(cp);
  bool found = false;
  for (const NameRecord& r : face->names())
    if (r.platform == 3 && r.name_id == 6) found = utf16be_to_utf8(r.bytes) == "LiberationSans";
  EXPECT_TRUE(found);
}

TEST(SfntFace, MetricRulesOfBuiltFonts) {
  testing::SynthFont f;
  f.units_per_em = 0;  // taken as it is
  f.glyphs = {testing::simple_glyph(), testing::simple_glyph(), testing::simple_glyph()};
  f.metrics = {{100, 1}, {200, 2}, {300, 3}};
  f.hmetrics = 2;  // glyph 2 takes the last advance
  f.italic_fixed = -12 * 65536;
  f.fixed_pitch = true;
  f.ascender = 0;  // falls back to OS/2
  const std::string os2 = be16(1) + std::string(60, '\0') + be16(0) + std::string(4, '\0') + be16(700) + be16(0xFF38) +
                          be16(0) + be16(900) + be16(300);
  f.extra[tag("OS/2")] = os2;
  const std::string bytes = f.build();
  auto face = Face::open(bytes, 0);
  ASSERT_TRUE(face);
  EXPECT_EQ(face->units_per_em(), 0);
  EXPECT_EQ(face->advance(0), 100);
  EXPECT_EQ(face->advance(1), 200);
  EXPECT_EQ(face->advance(2), 200);
  EXPECT_EQ(face->italic_angle(), -12.0);
  EXPECT_EQ(face->fixed_pitch(), true);
  EXPECT_EQ(face->ascender(), 700);    // hhea 0 -> OS/2 typographic
  EXPECT_EQ(face->descender(), -200);  // hhea's own
  EXPECT_FALSE(face->cap_height());    // OS/2 version 1 has none

  // Version 4 with USE_TYPO_METRICS takes the typographic values; version
  // 2 and 90 bytes give a capital height.
  f.ascender = 800;
  std::string os2v4 = be16(4) + std::string(60, '\0') + be16(0x80) + std::string(4, '\0') + be16(650) + be16(0xFF00) +
                      be16(0) + be16(900) + be16(300) + std::string(10, '\0') + be16(555) + std::string(8, '\0');
  f.extra[tag("OS/2")] = os2v4;
  const std::string v4 = f.build();
  face = Face::open(v4, 0);
  ASSERT_TRUE(face);
  EXPECT_EQ(face->ascender(), 650);
  EXPECT_EQ(face->descender(), -256);
  EXPECT_EQ(face->cap_height(), 555);
}

TEST(SfntDirectory, CollectionsAndFaceIndexes) {
  const std::string font = testing::liberation_sans();
  const std::string ttc = testing::make_collection(font, 2);
  EXPECT_TRUE(is_collection(ttc));
  EXPECT_FALSE(is_collection(font));
  for (std::uint32_t i : {0u, 1u}) {
    auto face = Face::open(ttc, i);
    ASSERT_TRUE(face) << i;
    EXPECT_EQ(face->glyph_count(), 2620);
  }
  EXPECT_FALSE(Face::open(ttc, 2));
  EXPECT_FALSE(Face::open(font, 1));  // a single font has face 0 only
  EXPECT_FALSE(Face::open("ttcf" + be32(0x00010000) + be32(0xFFFFFFFF), 5));
}

TEST(SfntDirectory, TablesOutsideTheDataAreAbsent) {
  std::string font = testing::liberation_sans();
  auto dir = Directory::open(font, 0);
  ASSERT_TRUE(dir);
  ASSERT_TRUE(dir->table(tag("glyf")));
  // Point glyf's record past the end.
  for (const TableRecord& r : dir->records()) {
    if (r.tag != tag("glyf")) continue;
    const std::size_t at = 12 + 16 * static_cast<std::size_t>(&r - dir->records().data());
    font.replace(at + 12, 4, be32(0xFFFFFFF0));
  }
  dir = Directory::open(font, 0);
  ASSERT_TRUE(dir);
  EXPECT_FALSE(dir->table(tag("glyf")));
  EXPECT_TRUE(dir->table(tag("head")));
  EXPECT_FALSE(Face::open(font, 0));  // a cut-off file is no font
}

// Damaged and foreign bytes never crash the reader: every prefix of a real
// font and random data go through every query.
TEST(SfntFace, SurvivesTruncationAndNoise) {
  const std::string font = testing::liberation_sans();
  auto exercise = [](std::string_view bytes) {
    for (std::uint32_t index : {0u, 1u}) {
      auto face = Face::open(bytes, index);
      if (!face) continue;
      (void)face->advance(0);
      (void)face->advance(65535);
      (void)face->names();
      for (const CmapSubtable& s : face->cmap_subtables()) {
        (void)s.glyph(0x41);
        std::size_t visited = 0;
        s.for_each([&](std::uint32_t, std::uint16_t) { return ++visited < 70000; });
      }
    }
  };
  for (std::size_t len = 0; len < font.size(); len += len < 2048 ? 7 : 4099) exercise(std::string_view(font).substr(0, len));
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    std::string noise(static_cast<std::size_t>(rng() % 600), '\0');
    for (char& c : noise) c = static_cast<char>(rng());
    if (round % 2 == 0 && noise.size() >= 4) noise.replace(0, 4, be32(0x00010000));
    exercise(noise);
    std::string bent = font;
    for (int k = 0; k < 16; ++k) bent[rng() % 4096] = static_cast<char>(rng());
    exercise(bent);
  }
}

// Each format: lookups, and enumeration visiting every code once.
TEST(SfntCmap, FormatsLookUpAndEnumerate) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::pair<std::uint32_t, std::uint16_t>> lookups;
    std::size_t enumerated;  // codes visited
  };
  std::string f0 = be16(0) + be16(262) + be16(0) + std::string(256, '\0');
  f0[6 + 0x41] = 9;
  // Format 4: 'A'..'C' by delta, 'a'..'b' through idRangeOffset, final seg.
  std::string f4 = be16(4) + be16(0) + be16(0) + be16(6) + be16(4) + be16(1) + be16(2);
  f4 += be16(0x43) + be16(0x62) + be16(0xFFFF) + be16(0);                      // end codes, pad
  f4 += be16(0x41) + be16(0x61) + be16(0xFFFF);                                // start codes
  f4 += be16(static_cast<std::uint16_t>(10 - 0x41)) + be16(0) + be16(1);       // deltas
  f4 += be16(0) + be16(4) + be16(0);                                           // range offsets
  f4 += be16(20) + be16(21);                                                   // glyph ids of a, b
  const std::string f6 = be16(6) + be16(16) + be16(0) + be16(0x30) + be16(3) + be16(5) + be16(6) + be16(7);
  const std::string f10 = be16(10) + be16(0) + be32(24) + be32(0) + be32(0x10000) + be32(2) + be16(40) + be16(41);
  const std::string f12 = testing::format12_subtable({{0x41, 0x42, 50}, {0x1F600, 0x1F600, 7}});
  const std::string f13 = testing::format12_subtable({{0x30, 0x39, 60}}, std::nullopt, 13);
  const std::vector<Case> cases = {
      {"format 0", f0, {{0x41, 9}, {0x42, 0}, {0x141, 0}}, 256},
      {"format 4", f4, {{0x41, 10}, {0x43, 12}, {0x44, 0}, {0x61, 20}, {0x62, 21}, {0x10041, 0}}, 3 + 2 + 1},
      {"format 6", f6, {{0x30, 5}, {0x32, 7}, {0x33, 0}}, 3},
      {"format 10", f10, {{0x10000, 40}, {0x10001, 41}, {0x10002, 0}}, 2},
      {"format 12", f12, {{0x41, 50}, {0x42, 51}, {0x43, 0}, {0x1F600, 7}}, 3},
      {"format 13", f13, {{0x30, 60}, {0x39, 60}, {0x3A, 0}}, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CmapSubtable s(3, 10, c.bytes);
    for (auto [code, glyph] : c.lookups) EXPECT_EQ(s.glyph(code), glyph) << code;
    std::vector<std::uint32_t> codes;
    s.for_each([&](std::uint32_t code, std::uint16_t glyph) {
      codes.push_back(code);
      EXPECT_EQ(s.glyph(code), glyph) << code;
      return true;
    });
    EXPECT_EQ(codes.size(), c.enumerated);
  }
}

TEST(SfntCmap, HostileCountsAreCutToTheBytes) {
  // A group count of four billion over two groups' worth of bytes.
  const std::string huge = testing::format12_subtable({{0x41, 0x41, 5}, {0x42, 0x10FFFF, 6}}, 0xFFFFFFFFu);
  CmapSubtable s(3, 10, huge);
  EXPECT_EQ(s.glyph(0x41), 5);
  std::size_t n = 0;
  s.for_each([&](std::uint32_t, std::uint16_t) { return ++n < 100; });
  EXPECT_EQ(n, 100u);  // stopped by the callback, not run away
  // Overlapping groups: every code once.
  const std::string overlap = testing::format12_subtable({{0, 0xFFFF, 1}, {0, 0xFFFF, 1}, {0x10, 0x20, 1}});
  n = 0;
  CmapSubtable(3, 10, overlap).for_each([&](std::uint32_t, std::uint16_t) { return ++n, true; });
  EXPECT_EQ(n, 0x10000u);
  // A format 4 segment count its bytes cannot hold maps nothing.
  const std::string short4 = be16(4) + be16(0) + be16(0) + be16(20000) + std::string(12, '\0');
  EXPECT_EQ(CmapSubtable(3, 1, short4).glyph(0x41), 0);
  // Glyph ids past 16 bits are no glyph.
  EXPECT_EQ(CmapSubtable(3, 10, testing::format12_subtable({{0x41, 0x41, 70000}})).glyph(0x41), 0);
}

TEST(SfntText, Utf16NamesDecodeStrictly) {
  EXPECT_EQ(utf16be_to_utf8(be16('M') + be16(0xD83D) + be16(0xDE00)), "M\xF0\x9F\x98\x80");
  EXPECT_FALSE(utf16be_to_utf8(be16(0xD83D)));
  EXPECT_FALSE(utf16be_to_utf8(be16(0xDE00) + be16('a')));
  EXPECT_FALSE(utf16be_to_utf8("abc"));
}

}  // namespace
}  // namespace pagewren::fonts::sfnt
