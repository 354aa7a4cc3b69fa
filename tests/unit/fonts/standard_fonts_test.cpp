/*
 * Pins down how a font name leads to a standard font, its metrics, its character widths and an
 * embedded face to draw with. Some lookups match loosely and others need the exact name, and the
 * tests fix which is which, along with the fallback for an unknown name. Widths go from a name to
 * a table, then by character or glyph name to thousandths of the font size, which text_width adds
 * up and scales.
 */
#include "fonts/standard_fonts.h"

#include <gtest/gtest.h>

#include <cstring>

namespace pagewren::fonts {
namespace {

using fontsubst::canonical_standard_name;
using fontsubst::standard_font_for;
using std_widths::char_width;
using std_widths::table_for;
using std_widths::text_width;
using std_widths::width_for_glyph_name;

TEST(StandardFonts, Classification) {
  struct Case {
    std::string_view name;
    std::optional<std::string_view> standard;
  };
  // Matching ignores case and a prefix before a plus sign, even a doubled one as in
  // A+B+helvetica-oblique. Where two families could match, the order of the rules decides:
  // SymbolDingbats has to give Symbol. A name that matches nothing, or has nothing after its plus
  // sign, gives no font instead of a default.
  const Case cases[] = {
      {"ABCDEF+Arial,BoldItalic", "Helvetica-BoldOblique"},
      {"TimesNewRomanPS-BoldMT", "Times-Bold"},
      {"DejaVuSansMono", "Courier"},
      {"Microsoft Sans Serif", "Times-Roman"},
      {"SymbolMT", "Symbol"},
      {"ZapfDingbatsITC", "ZapfDingbats"},
      {"Garamond", std::nullopt},
      {"ABC+", std::nullopt},
      {"A+B+helvetica-oblique", "Helvetica-Oblique"},
      {"CourierNew,Bold", "Courier-Bold"},
      {"SymbolDingbats", "Symbol"},
  };
  for (const Case& c : cases) EXPECT_EQ(standard_font_for(c.name), c.standard) << c.name;
  for (std::string_view name : kStandardFontNames) EXPECT_EQ(standard_font_for(name), name);
}

TEST(StandardFonts, CanonicalNames) {
  // Short aliases and full names match in any case. Unlike standard_font_for, this lookup has to
  // come back with a name: Garamond and the empty string both give Helvetica.
  EXPECT_EQ(canonical_standard_name("helv"), "Helvetica");
  EXPECT_EQ(canonical_standard_name("HELV"), "Helvetica");
  EXPECT_EQ(canonical_standard_name("tibi"), "Times-BoldItalic");
  EXPECT_EQ(canonical_standard_name("zadb"), "ZapfDingbats");
  EXPECT_EQ(canonical_standard_name("times"), "Times-Roman");
  EXPECT_EQ(canonical_standard_name("courier-boldoblique"), "Courier-BoldOblique");
  EXPECT_EQ(canonical_standard_name("Garamond"), "Helvetica");
  EXPECT_EQ(canonical_standard_name(""), "Helvetica");
  for (std::string_view name : kStandardFontNames) {
    std::string upper(name);
    // toupper needs a value that fits an unsigned char (or EOF), so a plain char, which may be
    // negative, is cast first.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(canonical_standard_name(name), name);
    EXPECT_EQ(canonical_standard_name(upper), name);
  }
}

TEST(StandardFonts, Metrics) {
  const StandardMetrics& helv = fontsubst::standard_metrics("Helvetica");
  // The box is in fractions of the em, -0.166 being -166 thousandths, whereas the width tables
  // below count whole thousandths.
  EXPECT_EQ(helv.bbox, (std::array<double, 4>{-0.166, -0.225, 1.0, 0.931}));
  EXPECT_EQ(helv.glyph_count, 315u);
  const StandardMetrics& cbo = fontsubst::standard_metrics("Courier-BoldOblique");
  EXPECT_TRUE(cbo.bold && cbo.italic && cbo.monospaced && !cbo.serif);
  EXPECT_EQ(cbo.bbox, fontsubst::standard_metrics("Courier").bbox);
  EXPECT_EQ(fontsubst::standard_metrics("Symbol").glyph_count, 190u);
  EXPECT_EQ(fontsubst::standard_metrics("ZapfDingbats").ascender, 0.82);
  EXPECT_TRUE(fontsubst::standard_metrics("Times-Italic").serif);
  // Comparing addresses shows that the fallback is the shared Helvetica entry itself and not an
  // equal copy.
  EXPECT_EQ(&fontsubst::standard_metrics("helvetica"), &helv);  // exact names only
}

TEST(StandardWidths, TablesAndTellingRows) {
  // The arrays run in parallel: index i picks a face and its widths. The emdash check below
  // singles out index 4, Times-Italic, so the order matters too.
  const char* faces[] = {"Helvetica", "Helvetica-Bold", "Times-Roman", "Times-Bold", "Times-Italic", "Times-BoldItalic"};
  const int quotesingle[] = {191, 238, 180, 278, 214, 278};
  const int W[] = {944, 944, 944, 1000, 833, 889};
  const int m[] = {833, 889, 778, 833, 722, 778};
  const int space[] = {278, 278, 250, 250, 250, 250};
  const int euro[] = {556, 556, 500, 500, 500, 500};
  for (int i = 0; i < 6; ++i) {
    const WidthTable* t = table_for(faces[i]);
    ASSERT_NE(t, nullptr) << faces[i];
    EXPECT_EQ(char_width(*t, '\''), quotesingle[i]) << faces[i];
    EXPECT_EQ(char_width(*t, 'W'), W[i]) << faces[i];
    EXPECT_EQ(char_width(*t, 'm'), m[i]) << faces[i];
    EXPECT_EQ(char_width(*t, ' '), space[i]) << faces[i];
    EXPECT_EQ(width_for_glyph_name(*t, "Euro"), euro[i]) << faces[i];
    EXPECT_EQ(width_for_glyph_name(*t, "emdash"), i == 4 ? 889 : 1000) << faces[i];
    EXPECT_EQ(width_for_glyph_name(*t, "bullet"), 350) << faces[i];
  }
  // Styles with equal widths share one table, compared here by pointer. table_for matches no
  // aliases, so a caller with a loose name has to expect null.
  EXPECT_EQ(table_for("Helvetica-Oblique"), table_for("Helvetica"));
  EXPECT_EQ(table_for("Courier-BoldOblique"), table_for("Courier"));
  EXPECT_EQ(table_for("helvetica"), nullptr);
  EXPECT_EQ(table_for("Arial"), nullptr);
}

TEST(StandardWidths, WidthByGlyphName) {
  const WidthTable& helv = *table_for("Helvetica");
  const WidthTable& cour = *table_for("Courier");
  const WidthTable& symb = *table_for("Symbol");
  EXPECT_EQ(width_for_glyph_name(helv, "emdash"), 1000);
  EXPECT_EQ(width_for_glyph_name(helv, "quotesingle"), 191);
  EXPECT_EQ(width_for_glyph_name(helv, "hyphen"), 333);
  EXPECT_EQ(width_for_glyph_name(helv, "eacute"), 556);
  EXPECT_FALSE(width_for_glyph_name(helv, "alpha"));
  EXPECT_FALSE(width_for_glyph_name(helv, ""));
  // Courier answers 600 even for alpha, which Helvetica lacks, but a made-up glyph name still
  // gives no width.
  EXPECT_EQ(width_for_glyph_name(cour, "alpha"), 600);
  EXPECT_FALSE(width_for_glyph_name(cour, "nosuchglyphname"));
  EXPECT_EQ(width_for_glyph_name(symb, "space"), 600);
  EXPECT_FALSE(width_for_glyph_name(symb, "alpha"));
  EXPECT_EQ(width_for_glyph_name(*table_for("ZapfDingbats"), "zero"), 788);
}

TEST(StandardWidths, CharWidth) {
  const WidthTable& helv = *table_for("Helvetica");
  EXPECT_EQ(char_width(helv, 0xE9), 556);    // eacute
  EXPECT_EQ(char_width(helv, 0xA0), 278);    // no latin entry: default
  EXPECT_EQ(char_width(helv, 0xAD), 333);    // hyphen
  // Characters beyond Latin-1 are measured by their glyph names.
  EXPECT_EQ(char_width(helv, 0x2014), 1000);  // emdash
  EXPECT_EQ(char_width(helv, 0x2019), 222);   // quoteright
  EXPECT_EQ(char_width(helv, 0x20AC), 556);   // Euro
  EXPECT_EQ(char_width(helv, 0x4E00), 278);   // unknown: default
  EXPECT_EQ(char_width(helv, 0x05), 278);
  EXPECT_EQ(char_width(helv, 0x110000), 278);
  EXPECT_EQ(char_width(*table_for("Times-Italic"), 0x2014), 889);
  EXPECT_EQ(char_width(*table_for("Courier"), 0x4E00), 600);
  EXPECT_EQ(char_width(*table_for("Symbol"), 0x3B1), 600);
  EXPECT_EQ(char_width(*table_for("ZapfDingbats"), 'a'), 788);
}

TEST(StandardWidths, TextWidth) {
  // H 722, e 556, l 222 twice and o 556 make 2278 thousandths; times 10 / 1000 that is 22.78.
  // Courier's six bytes are three characters of 600, hence 18. Arial has no table, so each
  // character counts 500: 3 * 500 * 10 / 1000 = 15.
  EXPECT_NEAR(text_width("Helvetica", "Hello", 10), 22.78, 1e-9);
  EXPECT_NEAR(text_width("Courier", "a\xC3\xA9\xE2\x80\x94", 10), 18, 1e-9);
  EXPECT_NEAR(text_width("Arial", "abc", 10), 15, 1e-9);
  EXPECT_EQ(text_width("Helvetica", "", 10), 0);
  // Malformed UTF-8 measures a replacement character per bad byte.
  EXPECT_NEAR(text_width("Arial", "\xff\xfe", 10), 10, 1e-9);
}

TEST(SubstituteFaces, ChoiceByNameAndFlags) {
  const auto face_name = [](std::optional<std::span<const std::uint8_t>> face) -> std::string {
    if (!face) return "none";
    // The TrueType name table holds the full name in UTF-16BE on Windows
    // records; find it by searching the ASCII spelling in the Mac records.
    const std::string_view bytes(reinterpret_cast<const char*>(face->data()), face->size());
    // Order matters because find matches substrings: Liberation Sans also occurs inside Liberation
    // Sans Bold Italic. With the longer names first, a styled face is not reported as the plain
    // one.
    for (const char* n : {"Liberation Sans Bold Italic", "Liberation Serif Bold Italic", "Liberation Mono Bold Italic",
                          "Liberation Sans Bold", "Liberation Serif Bold", "Liberation Mono Bold",
                          "Liberation Sans Italic", "Liberation Serif Italic", "Liberation Mono Italic",
                          "Liberation Sans", "Liberation Serif", "Liberation Mono"}) {
      if (bytes.find(n) != std::string_view::npos) return n;
    }
    return "unknown";
  };
  struct Case {
    std::string_view name;
    std::uint32_t flags;
    std::string expected;
  };
  // Flag bits add to what the name says: 262144 makes Arial bold, 64 makes Courier italic. For an
  // unknown family they also choose the face: Garamond with 2 becomes serif, and with 65, which is
  // 64 + 1, italic monospaced. Symbol and ZapfDingbats get no face even with a flag set.
  const Case cases[] = {
      {"Helvetica-Oblique", 0, "Liberation Sans Italic"},
      {"Arial", 262144, "Liberation Sans Bold"},
      {"Courier", 64, "Liberation Mono Italic"},
      {"Times-BoldItalic", 0, "Liberation Serif Bold Italic"},
      {"Symbol", 0, "none"},
      {"ZapfDingbats", 262144, "none"},
      {"Garamond", 2, "Liberation Serif"},
      {"Garamond", 65, "Liberation Mono Italic"},
      {"Garamond", 0, "none"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(face_name(fontsubst::embedded_face_for(c.name, c.flags)), c.expected) << c.name << " " << c.flags;
  }
  const auto sans = fontsubst::embedded_face_for("Helvetica", 0);
  ASSERT_TRUE(sans);
  EXPECT_GT(sans->size(), 100000u);
  // memcmp looks at all four bytes of the TrueType version, where a C string comparison would stop
  // at the leading zero.
  EXPECT_EQ(std::memcmp(sans->data(), "\x00\x01\x00\x00", 4), 0);
}

}  // namespace
}  // namespace pagewren::fonts
