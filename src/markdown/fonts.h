#pragma once
// The faces of one conversion: the caller's body and fallback font
// programs, parsed once, with a memo of their glyph lookups, and the rules
// that say in which role a character is drawn and how wide it is. Roles 0
// to 4 measure with the standard-14 width tables; 5 and 6 with the fonts'
// own advances.
//
// A FontSet belongs to one conversion on one thread: lookups fill the memo.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "core/error.h"
#include "edit/fontfile.h"
#include "fonts/standard_fonts.h"
#include "markdown/options.h"

namespace pagewren::markdown {

// A parsed font program and the glyphs looked up in it so far (misses
// included, as glyph 0), so that its character map is searched once per
// distinct character.
class CachedFont {
 public:
  explicit CachedFont(edit::FontFile file);
  // A record shared with others (a system face parsed once per process).
  explicit CachedFont(std::shared_ptr<const edit::FontFile> file);
  const edit::FontFile& file() const { return *file_; }
  std::uint16_t glyph(char32_t c) const { return lookup_.glyph(static_cast<std::uint32_t>(c)); }

 private:
  std::shared_ptr<const edit::FontFile> file_;  // stays put: lookup_ reads it
  edit::fontfile::GlyphLookup lookup_;
};

// A covering face of the system, read when a character first needs it.
struct SystemFont {
  std::string_view path;
  bool tried = false;
  std::optional<CachedFont> font;
};

struct FontSet {
  std::optional<CachedFont> body;  // role 5
  std::optional<CachedFont> cjk;   // role 6
  // Roles 7 and 8: the faces a character falls back to when neither the
  // role asked for, nor `font`, nor `cjk_font` has it. Filled on first need.
  mutable std::array<SystemFont, 2> system{{{"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", false, {}},
                                            {"/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", false, {}}}};
  // Characters no face has, in order of first use (each once).
  mutable std::vector<char32_t> missing;
  // Width tables of Helvetica, Helvetica-Bold, Helvetica-Oblique,
  // Helvetica-BoldOblique and Courier (roles 0 to 4).
  std::array<const fonts::WidthTable*, 5> standard{};
};

// The loaded font of an embedded role (5 to 8); null when it has none.
const CachedFont* role_font(const FontSet& set, FontRole role);

// Parses `font` and then `cjk_font` (face 0); the parser's error unchanged.
core::Result<FontSet> build_font_set(const Options& options);

// The glyph of a character, 0 when the font has none.
inline std::uint16_t cached_glyph(const CachedFont& font, char32_t c) { return font.glyph(c); }

// Advance width in points of a character in a role at a size; 0 in role 5
// or 6 without that font or for a glyph beyond its width table.
double glyph_width(const FontSet& set, FontRole role, char32_t c, double size);

// The role a character requested in `role` is drawn in, and the character
// drawn. A face that lacks the character hands it on to `font`, then to
// `cjk_font`, then to the covering system face (the monospaced one for code,
// role 4); a character none of them has is noted in `missing` and drawn as
// '?' (in the body font: its missing-glyph shape).
std::pair<FontRole, char32_t> resolve_role(const FontSet& set, FontRole role, char32_t c);

// The standard face of roles 0 to 4.
std::string_view standard_face(FontRole role);

}  // namespace pagewren::markdown
