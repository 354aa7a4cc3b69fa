#include "markdown/fonts.h"

#include <array>

#include "fonts/simple_encode.h"

namespace pagewren::markdown {

namespace {

constexpr std::array<std::string_view, 5> kStandardFaces = {"Helvetica", "Helvetica-Bold", "Helvetica-Oblique",
                                                            "Helvetica-BoldOblique", "Courier"};

// The standard faces are written with /WinAnsiEncoding.
bool winansi_shows(char32_t c) { return fonts::encode_char(fonts::EncodingId::WinAnsiEncoding, c).has_value(); }

// A standard role's answer: the character itself when WinAnsi shows it,
// else the fallback font when it has the glyph, else '?'.
std::pair<FontRole, char32_t> standard_rule(const FontSet& set, FontRole role, char32_t c) {
  if (winansi_shows(c)) return {role, c};
  if (set.cjk && cached_glyph(*set.cjk, c) != 0) return {FontRole::Cjk, c};
  return {role, U'?'};
}

double font_width(const CachedFont& font, char32_t c, double size) {
  const std::uint16_t g = cached_glyph(font, c);
  const auto& widths = font.file().widths;
  if (g >= widths.size()) return 0.0;
  return size * widths[g] / 1000.0;
}

}  // namespace

CachedFont::CachedFont(edit::FontFile file)
    : file_(std::make_unique<edit::FontFile>(std::move(file))), lookup_(*file_) {}

core::Result<FontSet> build_font_set(const Options& options) {
  FontSet set;
  for (std::size_t i = 0; i < kStandardFaces.size(); ++i) set.standard[i] = fonts::std_widths::table_for(kStandardFaces[i]);
  if (options.font) {
    auto parsed = edit::fontfile::parse_font(*options.font, 0);
    if (!parsed) return core::fail(std::move(parsed.error()));
    set.body.emplace(std::move(*parsed));
  }
  if (options.cjk_font) {
    auto parsed = edit::fontfile::parse_font(*options.cjk_font, 0);
    if (!parsed) return core::fail(std::move(parsed.error()));
    set.cjk.emplace(std::move(*parsed));
  }
  return set;
}

std::string_view standard_face(FontRole role) { return kStandardFaces[role_index(role) % kStandardFaces.size()]; }

double glyph_width(const FontSet& set, FontRole role, char32_t c, double size) {
  switch (role) {
    case FontRole::Body: return set.body ? font_width(*set.body, c, size) : 0.0;
    case FontRole::Cjk: return set.cjk ? font_width(*set.cjk, c, size) : 0.0;
    default: {
      // As std_widths::text_width measures one character.
      const fonts::WidthTable* table = set.standard[role_index(role)];
      const double w = table ? fonts::std_widths::char_width(*table, c) : 500.0;
      return size / 1000.0 * w;
    }
  }
}

std::pair<FontRole, char32_t> resolve_role(const FontSet& set, FontRole role, char32_t c) {
  switch (role) {
    case FontRole::Body:
      if (!set.body) return standard_rule(set, FontRole::Helvetica, c);
      if (cached_glyph(*set.body, c) != 0 || !set.cjk) return {FontRole::Body, c};
      return {cached_glyph(*set.cjk, c) != 0 ? FontRole::Cjk : FontRole::Body, c};
    case FontRole::Cjk:
      if (set.cjk) {
        cached_glyph(*set.cjk, c);  // the lookup fills the memo all the same
        return {FontRole::Cjk, c};
      }
      return {FontRole::Helvetica, winansi_shows(c) ? c : U'?'};
    default: return standard_rule(set, role, c);
  }
}

}  // namespace pagewren::markdown
