/*
 * Answers questions about the standard 14 fonts by name: how wide a glyph, character or string is,
 * what the font-level metrics are, and which embedded face can stand in for a font. For widths, an
 * exact font name selects a WidthTable, and a shared slot map turns a glyph name into an index
 * into that table's lists. Loosely written font names go through lower-casing and substring tests
 * to one of the 14, and the choice of a face builds on that result plus the descriptor flags. The
 * width and metrics tables are constants and the slot map is built on first use, so no call has to
 * come before another.
 */
#include "fonts/standard_fonts.h"

#include <string>
#include <unordered_map>

#include "core/embedded.h"
#include "core/utf8.h"
#include "fonts/detail/font_tables_data.h"
#include "fonts/encodings.h"
#include "fonts/glyph_list.h"

PAGEWREN_DECLARE_EMBEDDED(liberation_sans_regular)
PAGEWREN_DECLARE_EMBEDDED(liberation_sans_bold)
PAGEWREN_DECLARE_EMBEDDED(liberation_sans_italic)
PAGEWREN_DECLARE_EMBEDDED(liberation_sans_bolditalic)
PAGEWREN_DECLARE_EMBEDDED(liberation_serif_regular)
PAGEWREN_DECLARE_EMBEDDED(liberation_serif_bold)
PAGEWREN_DECLARE_EMBEDDED(liberation_serif_italic)
PAGEWREN_DECLARE_EMBEDDED(liberation_serif_bolditalic)
PAGEWREN_DECLARE_EMBEDDED(liberation_mono_regular)
PAGEWREN_DECLARE_EMBEDDED(liberation_mono_bold)
PAGEWREN_DECLARE_EMBEDDED(liberation_mono_italic)
PAGEWREN_DECLARE_EMBEDDED(liberation_mono_bolditalic)
PAGEWREN_DECLARE_EMBEDDED(noto_sans_math)
PAGEWREN_DECLARE_EMBEDDED(noto_sans_symbols2)
PAGEWREN_DECLARE_EMBEDDED(noto_sans_symbols)

namespace pagewren::fonts {

namespace {

// The position of a name is its index into a table's extra widths, so order and count must match
// kExtraWidths: quoteright is 0, emdash 7, hungarumlaut 36.
constexpr std::string_view kExtraNames[37] = {
    "quoteright", "quoteleft", "quotedblleft", "quotedblright", "quotesinglbase",
    "quotedblbase", "endash", "emdash", "bullet", "ellipsis", "dagger", "daggerdbl",
    "perthousand", "guilsinglleft", "guilsinglright", "trademark", "Euro", "florin",
    "fraction", "fi", "fl", "dotlessi", "Scaron", "scaron", "Zcaron", "zcaron", "OE", "oe",
    "Ydieresis", "circumflex", "tilde", "breve", "dotaccent", "ring", "ogonek", "caron",
    "hungarumlaut",
};

// Gives the one-width fonts a real array, because WidthTable::ascii is a span of fixed extent 95
// and cannot be left empty the way latin and extra can.
template <std::uint16_t W>
constexpr std::array<std::uint16_t, 95> flat() {
  std::array<std::uint16_t, 95> a{};
  a.fill(W);
  return a;
}
constexpr auto kFlat600 = flat<600>();
constexpr auto kFlat788 = flat<788>();

using detail::kAsciiWidths;
using detail::kExtraWidths;
using detail::kLatinWidths;

// Index of the face in the generated tables.
enum Face { kHelv, kHelvBold, kTimes, kTimesBold, kTimesItalic, kTimesBoldItalic };

// The spans point into the generated arrays and copy nothing. any_known_glyph is false, so a glyph
// name without a slot has no width in these tables.
constexpr WidthTable text_table(std::string_view name, int face, std::uint16_t default_width) {
  return WidthTable{name,
                    std::span<const std::uint16_t, 95>(kAsciiWidths[face], 95),
                    std::span<const std::uint16_t>(kLatinWidths[face], 95),
                    std::span<const std::uint16_t>(kExtraWidths[face], 37),
                    default_width,
                    false};
}

constexpr WidthTable kHelveticaTable = text_table("Helvetica", kHelv, 278);
constexpr WidthTable kHelveticaBoldTable = text_table("Helvetica-Bold", kHelvBold, 278);
constexpr WidthTable kTimesRomanTable = text_table("Times-Roman", kTimes, 250);
constexpr WidthTable kTimesBoldTable = text_table("Times-Bold", kTimesBold, 250);
constexpr WidthTable kTimesItalicTable = text_table("Times-Italic", kTimesItalic, 250);
constexpr WidthTable kTimesBoldItalicTable = text_table("Times-BoldItalic", kTimesBoldItalic, 250);
// The one table with any_known_glyph set. Its latin and extra lists are empty, so names from those
// lists reach 600 through the glyph-list check in width_for_glyph_name.
constexpr WidthTable kCourierTable{"Courier", kFlat600, {}, {}, 600, true};
// By glyph name only the ASCII slots have a width here, since the other lists are empty and
// any_known_glyph is false; by character, char_width still gives 600 throughout.
constexpr WidthTable kSymbolTable{"Symbol", kFlat600, {}, {}, 600, false};
constexpr WidthTable kZapfDingbatsTable{"ZapfDingbats", kFlat788, {}, {}, 788, false};

// Where a glyph name's width lives in a table.
struct Slot {
  // The index counts from the start of the list that the kind selects and is not a character code:
  // the name "A", code 65, is Ascii with index 33.
  enum Kind : std::uint8_t { Ascii, Latin, Extra } kind;
  std::uint8_t index;
};

// Glyph name to slot: the WinAnsi names of codes 32..126 first, then the
// latin and extra lists (first occurrence wins). Built once.
const std::unordered_map<std::string_view, Slot>& glyph_slots() {
  // The keys are views, so the encoding table and kExtraNames must live as long as this map;
  // neither name is copied.
  static const std::unordered_map<std::string_view, Slot> map = [] {
    std::unordered_map<std::string_view, Slot> m;
    const EncodingTable& win = fontdata::winansi_glyph_names();
    for (int c = 32; c <= 126; ++c) m.try_emplace(win[c], Slot{Slot::Ascii, static_cast<std::uint8_t>(c - 32)});
    // i = 0 is code 161 and i = 94 is code 255, the same order in which latin_glyph_names() lists
    // them and the latin widths are stored.
    for (std::uint8_t i = 0; i < 95; ++i) m.try_emplace(win[161 + i], Slot{Slot::Latin, i});
    for (std::uint8_t i = 0; i < 37; ++i) m.try_emplace(kExtraNames[i], Slot{Slot::Extra, i});
    return m;
  }();
  return map;
}

// Works on ASCII letters alone, so the result does not depend on the locale and bytes of non-ASCII
// characters pass through unchanged.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool has(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// The four names go in the order regular, bold, italic, bold italic. They share one type, so
// swapped arguments would compile and quietly select the wrong style.
std::string_view pick(bool bold, bool italic, std::string_view regular, std::string_view b,
                      std::string_view i, std::string_view bi) {
  return bold ? (italic ? bi : b) : (italic ? i : regular);
}

// Kept apart from the rows because Helvetica-Oblique reuses its box. The trailing flags are serif,
// bold, italic and monospaced, in that order.
constexpr StandardMetrics kHelveticaMetrics{{-0.166, -0.225, 1.0, 0.931}, 0.718, -0.207, 315, false, false, false, false};

struct MetricsRow {
  std::string_view name;
  StandardMetrics metrics;
};

constexpr std::array<double, 4> kCourierBox{-0.023, -0.25, 0.715, 0.805};
constexpr std::array<double, 4> kHelvBoldBox{-0.17, -0.228, 1.003, 0.962};

// Helvetica must stay the first row: standard_metrics falls back to index 0 for a name it does not
// find.
constexpr MetricsRow kMetricsRows[] = {
    {"Helvetica", kHelveticaMetrics},
    {"Helvetica-Oblique", {kHelveticaMetrics.bbox, 0.718, -0.207, 315, false, false, true, false}},
    {"Helvetica-Bold", {kHelvBoldBox, 0.718, -0.207, 315, false, true, false, false}},
    {"Helvetica-BoldOblique", {kHelvBoldBox, 0.718, -0.207, 315, false, true, true, false}},
    {"Times-Roman", {{-0.168, -0.218, 1.0, 0.898}, 0.683, -0.217, 315, true, false, false, false}},
    {"Times-Bold", {{-0.168, -0.218, 1.0, 0.935}, 0.683, -0.217, 315, true, true, false, false}},
    {"Times-Italic", {{-0.169, -0.217, 1.01, 0.883}, 0.683, -0.217, 315, true, false, true, false}},
    {"Times-BoldItalic", {{-0.2, -0.218, 0.996, 0.921}, 0.683, -0.217, 315, true, true, true, false}},
    {"Courier", {kCourierBox, 0.629, -0.157, 315, false, false, false, true}},
    {"Courier-Oblique", {kCourierBox, 0.629, -0.157, 315, false, false, true, true}},
    {"Courier-Bold", {kCourierBox, 0.629, -0.157, 315, false, true, false, true}},
    {"Courier-BoldOblique", {kCourierBox, 0.629, -0.157, 315, false, true, true, true}},
    {"Symbol", {{-0.18, -0.293, 1.09, 1.01}, 1.01, -0.293, 190, false, false, false, false}},
    {"ZapfDingbats", {{-0.001, -0.143, 0.981, 0.82}, 0.82, -0.143, 202, false, false, false, false}},
};

}  // namespace

namespace std_widths {

// The latin list is the WinAnsi table's codes 161..255.
std::span<const std::string_view> latin_glyph_names() {
  return std::span<const std::string_view>(fontdata::winansi_glyph_names()).subspan(161, 95);
}
std::span<const std::string_view> extra_glyph_names() { return kExtraNames; }

const WidthTable* table_for(std::string_view name) {
  // The slanted styles share the upright widths, so the name in the returned table can differ from
  // the one asked for: Helvetica-Oblique gives the table named Helvetica.
  if (name == "Helvetica" || name == "Helvetica-Oblique") return &kHelveticaTable;
  if (name == "Helvetica-Bold" || name == "Helvetica-BoldOblique") return &kHelveticaBoldTable;
  if (name == "Times-Roman") return &kTimesRomanTable;
  if (name == "Times-Bold") return &kTimesBoldTable;
  if (name == "Times-Italic") return &kTimesItalicTable;
  if (name == "Times-BoldItalic") return &kTimesBoldItalicTable;
  if (name == "Courier" || name == "Courier-Bold" || name == "Courier-Oblique" ||
      name == "Courier-BoldOblique")
    return &kCourierTable;
  if (name == "Symbol") return &kSymbolTable;
  if (name == "ZapfDingbats") return &kZapfDingbatsTable;
  return nullptr;
}

// Finds the slot of the name, then reads the list of this table that the slot points to. A list
// the table leaves empty makes the switch break, and any_known_glyph decides: eacute has a Latin
// slot, so it is 600 in Courier by the default width but has no width in Symbol.
std::optional<double> width_for_glyph_name(const WidthTable& table, std::string_view glyph_name) {
  // Refused ahead of the lookup, because an empty entry in the WinAnsi table would otherwise give
  // the empty name a slot.
  if (glyph_name.empty()) return std::nullopt;
  const auto& slots = glyph_slots();
  if (auto it = slots.find(glyph_name); it != slots.end()) {
    const Slot s = it->second;
    switch (s.kind) {
      case Slot::Ascii: return table.ascii[s.index];
      case Slot::Latin:
        if (s.index < table.latin.size()) return table.latin[s.index];
        break;
      case Slot::Extra:
        if (s.index < table.extra.size()) return table.extra[s.index];
        break;
    }
  }
  if (table.any_known_glyph && agl::glyph_name_first_char(glyph_name)) return table.default_width;
  return std::nullopt;
}

// The argument is a Unicode value, not a WinAnsi code: 128..159 therefore take the glyph-name
// route at the end instead of being read as WinAnsi positions.
std::uint16_t char_width(const WidthTable& table, std::uint32_t c) {
  if (c >= 32 && c <= 126) return table.ascii[c - 32];
  if (c >= 160 && c <= 255) {
    // The latin list holds the WinAnsi names of 161..255 in code order; 160
    // (space there) is not in it.
    if (c >= 161 && table.latin.size() == 95) return table.latin[c - 161];
    return table.default_width;
  }
  if (auto name = agl::listed_glyph_name(c)) {
    // U+2014 is listed as emdash, whose slot is Extra 7, so the width comes from extra[7]. The
    // cast loses nothing, as the value was a 16-bit width before.
    if (auto w = width_for_glyph_name(table, *name)) return static_cast<std::uint16_t>(*w);
  }
  return table.default_width;
}

// Adds up thousandths of an em and scales once at the end: two Courier characters at size 10 give
// 10 / 1000 * 1200 = 12. Characters are measured singly, so kerning plays no part. The font name
// must be exact; an alias such as "helv" finds no table and counts 500 per character.
double text_width(std::string_view font_name, std::string_view text, double size) {
  const WidthTable* table = table_for(font_name);
  double sum = 0.0;
  core::for_each_code_point(text, [&](char32_t c) { sum += table ? char_width(*table, c) : 500.0; });
  return size / 1000.0 * sum;
}

}  // namespace std_widths

namespace fontsubst {

std::optional<std::string_view> standard_font_for(std::string_view name) {
  const std::size_t plus = name.rfind('+');
  // Cuts through the last plus sign: ABCDEF+Arial-BoldMT becomes Arial-BoldMT and ends as
  // Helvetica-Bold.
  if (plus != std::string_view::npos) name.remove_prefix(plus + 1);
  const std::string l = ascii_lower(name);
  const bool serif = has(l, "times") || has(l, "serif");
  const bool mono = has(l, "courier") || has(l, "mono");
  const bool symbol = has(l, "symbol");
  const bool dingbat = has(l, "zapf") || has(l, "dingbat");
  const bool bold = has(l, "bold");
  const bool italic = has(l, "italic") || has(l, "oblique");
  // The order of these tests settles names that match several groups: SansMono-Bold becomes
  // Courier-Bold, not Helvetica-Bold. Symbol and ZapfDingbats come in one style, so bold and
  // italic are ignored for them.
  if (symbol) return "Symbol";
  if (dingbat) return "ZapfDingbats";
  if (mono) return pick(bold, italic, "Courier", "Courier-Bold", "Courier-Oblique", "Courier-BoldOblique");
  if (serif) return pick(bold, italic, "Times-Roman", "Times-Bold", "Times-Italic", "Times-BoldItalic");
  if (has(l, "helvetica") || has(l, "arial") || has(l, "sans"))
    return pick(bold, italic, "Helvetica", "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique");
  return std::nullopt;
}

// Tries the exact aliases first, then classification, then Helvetica, so the result is one of the
// 14 names for whatever input. The four-letter aliases need the table because they contain none of
// the substrings standard_font_for looks for; without it "tibi" would end as Helvetica.
std::string_view canonical_standard_name(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kAliases[] = {
      {"helv", "Helvetica"},          {"heit", "Helvetica-Oblique"},
      {"hebo", "Helvetica-Bold"},     {"hebi", "Helvetica-BoldOblique"},
      {"cour", "Courier"},            {"cobo", "Courier-Bold"},
      {"coit", "Courier-Oblique"},    {"cobi", "Courier-BoldOblique"},
      {"tiro", "Times-Roman"},        {"tibo", "Times-Bold"},
      {"tiit", "Times-Italic"},       {"tibi", "Times-BoldItalic"},
      {"symb", "Symbol"},             {"zadb", "ZapfDingbats"},
      {"times", "Times-Roman"},       {"times-roman", "Times-Roman"},
      {"symbol", "Symbol"},           {"courier", "Courier"},
      {"helvetica", "Helvetica"},     {"zapfdingbats", "ZapfDingbats"},
  };
  const std::string l = ascii_lower(name);
  for (const auto& [alias, standard] : kAliases) {
    if (l == alias) return standard;
  }
  // Returning this is valid although l is a local: standard_font_for yields string literals, not
  // views into its argument.
  return standard_font_for(l).value_or("Helvetica");
}

// The comparison is case-sensitive, so aliases should go through canonical_standard_name first.
// The reference is to a constant table and stays valid.
const StandardMetrics& standard_metrics(std::string_view standard_name) {
  for (const MetricsRow& row : kMetricsRows) {
    if (row.name == standard_name) return row.metrics;
  }
  return kMetricsRows[0].metrics;
}

std::optional<std::span<const std::uint8_t>> embedded_face_for(std::string_view name, std::uint32_t flags) {
  // Bit values of the PDF font descriptor's Flags entry: bits 1, 2, 7 and 19, counted from 1.
  constexpr std::uint32_t kFixedPitch = 1, kSerif = 2, kItalic = 64, kForceBold = 262144;
  bool bold = (flags & kForceBold) != 0;
  bool italic = (flags & kItalic) != 0;
  enum { Sans, Serif, Mono } family;
  // A name that can be classified fixes the family, and the flags can only add bold or italic:
  // ArialMT with flags 64 gives the sans italic face. For other names family and style both come
  // from the flags, FixedPitch before Serif, so flags 3 gives the mono face.
  if (auto s = standard_font_for(name)) {
    if (*s == "Symbol" || *s == "ZapfDingbats") return std::nullopt;
    bold = bold || has(*s, "Bold");
    // Both words are needed: the Times names say Italic, the Helvetica and Courier names say
    // Oblique.
    italic = italic || has(*s, "Italic") || has(*s, "Oblique");
    family = s->starts_with("Courier") ? Mono : s->starts_with("Times") ? Serif : Sans;
  } else if (flags & kFixedPitch) {
    family = Mono;
  } else if (flags & kSerif) {
    family = Serif;
  } else {
    return std::nullopt;
  }
  switch (family) {
    case Sans:
      return bold ? (italic ? PAGEWREN_EMBEDDED(liberation_sans_bolditalic) : PAGEWREN_EMBEDDED(liberation_sans_bold))
                  : (italic ? PAGEWREN_EMBEDDED(liberation_sans_italic) : PAGEWREN_EMBEDDED(liberation_sans_regular));
    case Serif:
      return bold ? (italic ? PAGEWREN_EMBEDDED(liberation_serif_bolditalic) : PAGEWREN_EMBEDDED(liberation_serif_bold))
                  : (italic ? PAGEWREN_EMBEDDED(liberation_serif_italic) : PAGEWREN_EMBEDDED(liberation_serif_regular));
    // Mono leaves the switch for the return below, so the function ends in a return whatever the
    // value of family.
    case Mono: break;
  }
  return bold ? (italic ? PAGEWREN_EMBEDDED(liberation_mono_bolditalic) : PAGEWREN_EMBEDDED(liberation_mono_bold))
              : (italic ? PAGEWREN_EMBEDDED(liberation_mono_italic) : PAGEWREN_EMBEDDED(liberation_mono_regular));
}

std::span<const std::uint8_t> symbol_face(SymbolFace face) {
  switch (face) {
    case SymbolFace::Math: return PAGEWREN_EMBEDDED(noto_sans_math);
    case SymbolFace::Symbols2: return PAGEWREN_EMBEDDED(noto_sans_symbols2);
    // Symbols shares the final return with values outside the enumeration, so a span comes back in
    // either case.
    case SymbolFace::Symbols: break;
  }
  return PAGEWREN_EMBEDDED(noto_sans_symbols);
}

}  // namespace fontsubst
}  // namespace pagewren::fonts
