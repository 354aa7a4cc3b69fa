#pragma once
// The standard 14 fonts: name classification, aliases, font-level metrics,
// width tables and the embedded substitute faces.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace pagewren::fonts {

// The 14 standard font names, in the order Times, Helvetica, Courier,
// Symbol, ZapfDingbats.
inline constexpr std::array<std::string_view, 14> kStandardFontNames = {
    "Times-Roman", "Times-Bold",     "Times-Italic",      "Times-BoldItalic",
    "Helvetica",   "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique",
    "Courier",     "Courier-Bold",   "Courier-Oblique",   "Courier-BoldOblique",
    "Symbol",      "ZapfDingbats"};

// Font-level metrics of a standard font, lengths in em.
struct StandardMetrics {
  std::array<double, 4> bbox;  // x0, y0, x1, y1
  double ascender;
  double descender;
  std::uint32_t glyph_count;
  bool serif;
  bool bold;
  bool italic;
  bool monospaced;
};

// Advance widths of a standard font in thousandths of an em.
struct WidthTable {
  std::string_view name;                     // the table's own font name
  std::span<const std::uint16_t, 95> ascii;  // codes 32..126 (39 quotesingle, 96 grave)
  // Widths of latin_glyph_names() / extra_glyph_names(), or empty.
  std::span<const std::uint16_t> latin;
  std::span<const std::uint16_t> extra;
  std::uint16_t default_width;
  bool any_known_glyph;  // every glyph-list name has default_width
};

namespace std_widths {

// Glyph names of the latin list (WinAnsi codes 161..255) and the extra list.
std::span<const std::string_view> latin_glyph_names();
std::span<const std::string_view> extra_glyph_names();

// One of the 14 names exactly selects its table; anything else none.
const WidthTable* table_for(std::string_view name);

std::optional<double> width_for_glyph_name(const WidthTable& table, std::string_view glyph_name);

// Width of one character. Codes 32..126 index the table directly; 160..255
// go through their WinAnsi glyph names; other characters are measured by
// their glyph-list name when the table knows it (an em dash is 1000 in
// Helvetica), else they take the default width.
std::uint16_t char_width(const WidthTable& table, std::uint32_t code_point);

// Width of UTF-8 text at a size; a name without a table counts 500 per character.
double text_width(std::string_view font_name, std::string_view text, double size);

}  // namespace std_widths

namespace fontsubst {

// Classifies any font name onto one of the 14 (subset prefix dropped).
std::optional<std::string_view> standard_font_for(std::string_view name);

// The standard name of a font name or alias ("helv", "tibi", ...);
// Helvetica when classification does not place it.
std::string_view canonical_standard_name(std::string_view name);

// Metrics of a standard name (exact); any other text gets Helvetica's.
const StandardMetrics& standard_metrics(std::string_view standard_name);

// The Liberation face standing in for a font, chosen from its name and its
// descriptor /Flags; none for Symbol, ZapfDingbats and unplaced names
// without FixedPitch or Serif.
std::optional<std::span<const std::uint8_t>> embedded_face_for(std::string_view name, std::uint32_t flags);

// The Noto faces that draw non-embedded Symbol and ZapfDingbats text.
enum class SymbolFace : std::uint8_t { Math, Symbols2, Symbols };
std::span<const std::uint8_t> symbol_face(SymbolFace face);

}  // namespace fontsubst
}  // namespace pagewren::fonts
