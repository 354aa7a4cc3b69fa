// Font files for embedding: the FontFile record of built fonts, names,
// whole-font CID maps and their limits, the ToUnicode CMap and the objects
// of a composite font.
#include "edit/fontfile.h"

#include <gtest/gtest.h>

#include <string>

#include "../fonts/sfnt_builder.h"
#include "edit_test_support.h"

namespace pagewren::edit::fontfile {
namespace {

using fonts::sfnt::tag;
using testing::be16;
using testing::be32;
using testing::key_text;

// Metrics are converted from font units to thousandths of the em: with 2048 units, an advance of
// 1229 becomes 1229 * 1000 / 2048 = 600.09765625. The box is scaled the same way.
TEST(FontFile, RecordOfBuiltFonts) {
  testing::SynthFont f;
  f.units_per_em = 2048;
  f.glyphs.assign(3, testing::simple_glyph());
  f.metrics = {{0, 0}, {1229, 0}, {2048, 0}};
  // The angle is a 16.16 fixed-point number, so -12 degrees is stored as -12 * 65536.
  f.italic_fixed = -12 * 65536;
  f.fixed_pitch = true;
  f.ps_name = "My Font-Bold";
  auto font = parse_font(f.build(), 0);
  ASSERT_TRUE(font) << font.error().display();
  EXPECT_EQ(font->widths, (std::vector<double>{0.0, 600.09765625, 1000.0}));
  EXPECT_EQ(font->base_name, "MyFont-Bold");
  EXPECT_EQ(font->italic_angle, -12.0);
  EXPECT_TRUE(font->fixed_pitch);
  EXPECT_EQ(font->bbox, (std::array<double, 4>{-50 * 1000 / 2048.0, -250 * 1000 / 2048.0, 950 * 1000 / 2048.0,
                                               900 * 1000 / 2048.0}));
  EXPECT_EQ(font->cap_height, font->ascent);  // no OS/2: the ascender
  EXPECT_FALSE(font->embed_whole);

  // Flags 32 + 64 (italic) + 1 (fixed pitch); an upright proportional font 32.
  auto store = testing::one_page().open();
  // Each call adds five objects. The descriptor is the second of them, so it is object 5 after
  // this call and object 10 after the next one.
  auto ref = embed_type0(*font, *store, {{1, 'a'}});
  ASSERT_TRUE(ref) << ref.error().display();
  EXPECT_EQ(key_text(*store, 5, "Flags"), "97");
  // The value reads as a slash, six tag letters, a plus sign and the name. Cutting 7 characters
  // removes the slash and the tag, which depends on the characters embedded.
  EXPECT_EQ(key_text(*store, 5, "FontName").substr(7), "+MyFont-Bold");
  f.italic_fixed = 0;
  f.fixed_pitch = false;
  auto upright = parse_font(f.build(), 0);
  ASSERT_TRUE(embed_type0(*upright, *store, {{1, 'a'}}));
  EXPECT_EQ(key_text(*store, 10, "Flags"), "32");

  // unitsPerEm 0 keeps font units.
  f.units_per_em = 0;
  // There is no em to divide by, so the values are passed through: 1229 stays 1229.
  auto raw = parse_font(f.build(), 0);
  EXPECT_EQ(raw->widths[1], 1229.0);
  EXPECT_EQ(raw->bbox[0], -50.0);
}

TEST(FontFile, Names) {
  struct Case {
    const char* what;
    std::optional<std::string> ps_name;
    std::string expected;
  };
  // When nothing usable is left of the name, or there is none, Embedded takes its place, so the
  // font dictionary never gets an empty name.
  const std::vector<Case> cases = {
      {"spaces and delimiters dropped", "Open Sans (Bold)/x", "OpenSansBoldx"},
      {"all non-ASCII", "\xC3\xA9\xC3\xA9", "Embedded"},
      {"no name table", std::nullopt, "Embedded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::SynthFont f;
    f.ps_name = c.ps_name;
    auto font = parse_font(f.build(), 0);
    ASSERT_TRUE(font);
    EXPECT_EQ(font->base_name, c.expected);
  }
  // Macintosh-only names do not count.
  testing::SynthFont mac;
  // The table is built by hand: a 6-byte header and one 12-byte record put the text at offset 18.
  // The record is for platform 1, Macintosh, and name 6, the PostScript name, with 4 bytes of
  // text.
  mac.extra[tag("name")] = be16(0) + be16(1) + be16(18) + be16(1) + be16(0) + be16(0) + be16(6) + be16(4) + be16(0) + "Name";
  EXPECT_EQ(parse_font(mac.build(), 0)->base_name, "Embedded");
  EXPECT_EQ(font_name::sanitize_pdf_name("a#b%c(d)e/f<g>h[i]j{k}l m\x01n~"), "abcdefghijklmn~");
}

TEST(FontFile, WholeFontCidMaps) {
  testing::SynthFont f;
  f.glyphs.assign(4, testing::simple_glyph());
  // The entries are out of order on purpose of the check below: CIDs are handed out from 1 by
  // rising code point, so a gets 1, b gets 2 and U+1F600 gets 3.
  f.cmap = {{'b', 2}, {'a', 1}, {0x1F600, 3}, {'z', 0}};  // z maps to glyph 0: not used
  auto font = parse_font(f.build(), 0);
  auto map = build_cid_map(*font);
  ASSERT_TRUE(map) << map.error().display();
  EXPECT_EQ(*map, (CidMap{{1, 'a'}, {2, 'b'}, {3, 0x1F600}}));

  struct Case {
    const char* what;
    std::string cmap;
    std::string error;  // empty: accepted
  };
  // One group covers first to last, with glyph ids from 1. A declared count, when given, is
  // written in place of the real number of groups.
  const auto f12 = [](std::uint32_t first, std::uint32_t last, std::optional<std::uint32_t> declared = {}) {
    return testing::cmap_table({{3, 10, testing::format12_subtable({{first, last, 1}}, declared)}});
  };
  // CIDs have two bytes and 0 is kept for missing characters, which leaves 1 to 65535. A range of
  // 65,535 code points fills this exactly, and one more is refused. The third case declares a
  // million groups where the table holds one.
  const std::vector<Case> cases = {
      {"65,535 code points", f12(0x10000, 0x10000 + 65534), ""},
      {"one more", f12(0x10000, 0x10000 + 65535), "unsupported: insert_font: cmap range exceeds two-byte CID capacity"},
      {"group count past the table", f12(0x41, 0x41, 1000000), "unsupported: insert_font: truncated cmap groups"},
      {"no Unicode subtable", testing::cmap_table({{1, 0, std::string(262, '\0')}}),
       "unsupported: insert_font: Unicode cmap empty or exceeds two-byte CID capacity"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::SynthFont g;
    g.extra[tag("cmap")] = c.cmap;
    auto parsed = parse_font(g.build(), 0);
    // Parsing accepts all four fonts; a bad cmap is reported only when the CID map is built from
    // it.
    ASSERT_TRUE(parsed);
    auto m = build_cid_map(*parsed);
    if (c.error.empty()) {
      ASSERT_TRUE(m) << m.error().display();
      EXPECT_EQ(m->size(), 65535u);
    } else {
      ASSERT_FALSE(m);
      EXPECT_EQ(m.error().display(), c.error);
    }
  }
}

TEST(FontFile, ToUnicodeBlocks) {
  CidMap map;
  // A CMap block may hold at most 100 entries, so 250 of them have to be split into 100, 100 and
  // 50.
  for (std::uint16_t cid = 1; cid <= 250; ++cid) map[cid] = 0x4E00 + cid;
  map[0] = 'x';  // the glyph of missing characters: no entry
  const std::string text = to_unicode_cmap(map);
  std::vector<std::string> counts;
  // The count of a block stands between the last line feed and the word beginbfchar, so the text
  // between the two is cut out.
  for (std::size_t at = text.find(" beginbfchar"); at != std::string::npos; at = text.find(" beginbfchar", at + 1))
    counts.push_back(text.substr(text.rfind('\n', at) + 1, at - text.rfind('\n', at) - 1));
  EXPECT_EQ(counts, (std::vector<std::string>{"100", "100", "50"}));
  // The search starts after the code space range, because <0000> rightly occurs in that range
  // itself.
  EXPECT_EQ(text.find("<0000>", text.find("endcodespacerange")), std::string::npos);
  // A code point above U+FFFF is written as a UTF-16 surrogate pair: 1F600 - 10000 = F600, whose
  // upper ten bits, 3D, give D83D and whose lower ten, 200, give DE00.
  EXPECT_NE(to_unicode_cmap({{7, 0x1F600}}).find("\n<0007> <D83DDE00>\n"), std::string::npos);
  // An empty map leaves the block out altogether instead of writing one with a count of 0.
  EXPECT_NE(to_unicode_cmap({}).find("endcodespacerange\nendcmap\n"), std::string::npos);
  EXPECT_TRUE(to_unicode_cmap({}).starts_with("/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"));
}

TEST(FontFile, EmptyMapAndTags) {
  testing::SynthFont f;
  f.glyphs.assign(5, testing::simple_glyph());
  auto font = parse_font(f.build(), 0);
  auto store = testing::one_page().open();
  // With no characters to show, the font is still written: /W is empty, and the program shrinks
  // from five glyphs to one.
  ASSERT_TRUE(embed_type0(*font, *store, {}));
  EXPECT_EQ(key_text(*store, 7, "W"), "[]");
  const std::string program = testing::stream_text(*store, 4);
  EXPECT_EQ(fonts::sfnt::Face::open(program, 0)->glyph_count(), 1);
  // The tag follows from the map alone, so equal maps always get equal tags. The same CID standing
  // for another character gives a different one.
  EXPECT_EQ(subset_tag({{3, 'A'}}), subset_tag({{3, 'A'}}));
  EXPECT_NE(subset_tag({{3, 'A'}}), subset_tag({{3, 'B'}}));
  const std::string tag6 = subset_tag({{3, 'A'}, {4, 'B'}});
  ASSERT_EQ(tag6.size(), 6u);
  for (char c : tag6) EXPECT_TRUE(c >= 'A' && c <= 'Z');
}

}  // namespace
}  // namespace pagewren::edit::fontfile
