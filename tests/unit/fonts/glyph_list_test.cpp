/*
 * Checks the conversion between glyph names and Unicode text in both directions, and the parser
 * for the list format behind it. The first tests pin the sizes of the two built-in lists, so a
 * parser change that drops lines shows up at once. The others cover names resolved by list or by
 * rule, the fallbacks for unknown ones, and malformed list lines.
 */
#include "fonts/glyph_list.h"

#include <gtest/gtest.h>

namespace pagewren::fonts {
namespace {

using agl::glyph_name_to_text;
using agl::glyph_name_to_unicode;

TEST(GlyphList, ListsParseCompletely) {
  EXPECT_EQ(agl::glyph_list().size(), 4281u);
  EXPECT_EQ(agl::dingbats_list().size(), 201u);
  int multi = 0;
  for (const auto& [name, text] : agl::glyph_list()) multi += text.size() > 1;
  EXPECT_EQ(multi, 81);
}

TEST(GlyphList, NameToText) {
  struct Case {
    std::string_view name;
    std::optional<std::u32string> text;
  };
  // A suffix after the first dot is dropped, and underscores split a name into parts that must all
  // resolve: f_i gives fi, f_xyz gives nothing. The uni form takes groups of four hex digits, the
  // u form four to six, and surrogates fail in both. The dingbat a1 resolves only as a whole name,
  // not with a suffix or as a part.
  const Case cases[] = {
      {"A", U"A"},
      {"A.sc", U"A"},
      {"Euro", U"\u20AC"},
      {"euro", U"\u20AC"},
      {"f_i", U"fi"},
      {"f__i", U"fi"},
      {"___", std::nullopt},
      {"f_xyz", std::nullopt},
      {"uni0041", U"A"},
      {"uni0041.alt", U"A"},
      {"uni00e9", U"\u00E9"},
      {"uni00410042", U"AB"},
      {"uni", std::nullopt},
      {"uni004", std::nullopt},
      {"uniD83DDE00", std::nullopt},
      {"uni004G", std::nullopt},
      {"u0041", U"A"},
      {"u00041", U"A"},
      {"u000041", U"A"},
      {"u0000041", std::nullopt},
      {"uD800", std::nullopt},
      {"u110000", std::nullopt},
      {"u1F600", U"\U0001F600"},
      {"Uni0041", std::nullopt},
      {"U0041", std::nullopt},
      {"union", U"\u222A"},
      {"a1", U"\u2701"},
      {"a1.alt", std::nullopt},
      {"a1_a2", std::nullopt},
      {"notdef", std::nullopt},
      {".notdef", std::nullopt},
      {"notdef.x", std::nullopt},
      {"", std::nullopt},
      {"dalethatafpatah", U"\u05D3\u05B2"},
      {"A_uni0042.liga", U"AB"},
  };
  for (const Case& c : cases) EXPECT_EQ(glyph_name_to_text(c.name), c.text) << c.name;
}

TEST(GlyphList, FirstCodePoint) {
  EXPECT_EQ(glyph_name_to_unicode("f_i"), 0x66u);
  EXPECT_EQ(glyph_name_to_unicode("dalethatafpatah"), 0x5D3u);
  // This function reports failure as U+FFFD, whereas glyph_name_first_char returns an empty
  // optional.
  EXPECT_EQ(glyph_name_to_unicode("notdef"), 0xFFFDu);
  EXPECT_EQ(glyph_name_to_unicode(".notdef"), 0xFFFDu);
  EXPECT_EQ(glyph_name_to_unicode(""), 0xFFFDu);
  EXPECT_EQ(agl::glyph_name_first_char("a1"), U'\u2701');
  EXPECT_FALSE(agl::glyph_name_first_char("nosuchglyph"));
}

TEST(GlyphList, UnicodeToName) {
  EXPECT_EQ(agl::unicode_to_glyph_name(0x41), "A");
  EXPECT_EQ(agl::unicode_to_glyph_name(0x2126), "Ohm");
  EXPECT_EQ(agl::unicode_to_glyph_name(0x20AC), "Euro");
  EXPECT_EQ(agl::unicode_to_glyph_name(0xA0), "nbspace");
  EXPECT_EQ(agl::unicode_to_glyph_name(0xAD), "sfthyphen");
  // U+2701 has the dingbat name a1, yet the reverse lookup does not use it and builds a name from
  // at least four hex digits.
  EXPECT_EQ(agl::unicode_to_glyph_name(0x2701), "uni2701");
  EXPECT_EQ(agl::unicode_to_glyph_name(0x1E9E), "uni1E9E");
  EXPECT_EQ(agl::unicode_to_glyph_name(0x5), "controlENQ");  // the list names C0 controls
  EXPECT_EQ(agl::unicode_to_glyph_name(0x80), "uni0080");
  EXPECT_EQ(agl::unicode_to_glyph_name(0x1F600), "uni1F600");
  EXPECT_FALSE(agl::unicode_to_glyph_name(0xD800));
  EXPECT_FALSE(agl::unicode_to_glyph_name(0x110000));
  // listed_glyph_name never builds a name, so a character outside the list gives nothing.
  EXPECT_FALSE(agl::listed_glyph_name(0x1F600));
}

TEST(GlyphList, ParserRules) {
  const std::string text =
      "# comment\r\n"
      "  spaced ; 0041 \r\n"
      "multi;0041 +0042 zz -1 D800 110000 FFFFFFFFF 0043\n"
      "nosemicolon 0041\n"
      "empty;\n"
      "bad;xyz\n"
      "dup;0041\n"
      "dup;0042\n"
      "\n"
      "last;0044";
  const agl::GlyphNameMap m = agl::parse_glyph_list(text);
  // The four entries are spaced, multi, dup and last. A line without a semicolon or without a
  // usable value adds no entry.
  EXPECT_EQ(m.size(), 4u);
  EXPECT_EQ(m.at("spaced "), U"A");  // the name is not trimmed before ';'
  // Bad values are skipped one by one and do not spoil the line: +0042 is accepted, while zz, -1,
  // the surrogate and the two values beyond U+10FFFF drop out.
  EXPECT_EQ(m.at("multi"), U"ABC");
  EXPECT_EQ(m.at("dup"), U"B");
  EXPECT_EQ(m.at("last"), U"D");
}

}  // namespace
}  // namespace pagewren::fonts
