#pragma once
// Loaded font programs for drawing glyphs. A GlyphFont is one of three
// kinds: an OpenType/TrueType face and a bare CFF program, both read by
// FreeType (its TrueType and CFF drivers only), or a Type 1 program read by
// type1_program.h. It answers the lookups that turn Unicode scalars, glyph
// names, character codes and CIDs into glyph ids, and outlines glyphs in
// their own units (FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING).
//
// Faces and CFF programs read the program bytes in place: the bytes must
// outlive the GlyphFont. A GlyphFont belongs to the thread that loaded it
// (FreeType faces live on the thread's library) and is not shared; its
// name index is built on first use. Hostile programs are bounded by
// FreeType's own checks and by the Type 1 limits.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/geometry.h"
#include "render/error.h"
#include "render/glyph_outline.h"
#include "render/type1_program.h"

namespace pagewren::render {

// The error text of a program no reader accepts.
inline constexpr std::string_view kGlyphFontError = "text::GlyphFont program";

class GlyphFont;

// Builds a GlyphFont from program bytes (face index 0 for PDF programs):
// an SFNT face, else a bare CFF program, else a Type 1 program. Fails with
// Unsupported kGlyphFontError.
Result<GlyphFont> load_glyph_font(std::span<const std::uint8_t> bytes, std::int64_t face_index = 0);

class GlyphFont {
 public:
  enum class Kind : std::uint8_t { Face, Cff, Type1 };

  GlyphFont(GlyphFont&&) noexcept;
  GlyphFont& operator=(GlyphFont&&) noexcept;
  ~GlyphFont();

  Kind kind() const { return kind_; }
  std::uint16_t units_per_em() const { return units_per_em_; }
  // Face and CFF glyph count; the Type 1 glyph names, at most 65535.
  std::uint32_t glyph_count() const { return glyph_count_; }
  // A CID-keyed CFF program's CID-to-glyph map, when it has one. FreeType
  // loads such a program's glyphs by CID, so its glyph id for a CID of the
  // charset is the CID (and glyph_count is the largest CID + 1).
  bool has_cid_map() const { return cid_map_.has_value(); }
  std::optional<std::uint16_t> glyph_for_cid(std::uint32_t cid) const;
  const type1::Type1Font* type1() const { return type1_.get(); }

  // Delivers a glyph's outline to a sink; false when the glyph has none.
  bool outline_into(std::uint16_t glyph, GlyphOutlineSink& sink) const;

  // Unicode scalar through the face's Unicode character maps (Face only).
  std::optional<std::uint16_t> glyph_index_for_char(std::uint32_t scalar) const;
  // Glyph name to glyph id (post table or CFF charset; the Type 1 order).
  std::optional<std::uint16_t> glyph_index_by_name(std::string_view name) const;
  // A code through the Windows symbol (3,0) map, tried as is and at 0xF000
  // + code, then the Macintosh Roman (1,0) map (Face only).
  std::optional<std::uint16_t> glyph_for_symbol_code(std::uint32_t code) const;
  // A code through a CFF program's own encoding (Cff only).
  std::optional<std::uint16_t> glyph_for_builtin_code(std::uint32_t code) const;

  struct Impl;

 private:
  friend Result<GlyphFont> load_glyph_font(std::span<const std::uint8_t> bytes, std::int64_t face_index);
  GlyphFont();

  Kind kind_ = Kind::Face;
  std::uint16_t units_per_em_ = 1;
  std::uint32_t glyph_count_ = 0;
  std::optional<std::unordered_map<std::uint16_t, std::uint16_t>> cid_map_;
  std::unique_ptr<type1::Type1Font> type1_;
  std::unique_ptr<Impl> impl_;  // the FreeType face and its lookup tables
};

// The outline of one glyph as a path in glyph space; none when the glyph
// has none (missing, empty, malformed, fewer than two path verbs).
std::optional<GlyphPath> outline_glyph(const GlyphFont& font, std::uint16_t glyph);

// Glyph space (units per em) to device pixels: scale(1/u) x M x D, each
// element rounded to a 32-bit float; none when u is 0 or not finite, an
// element is not finite or the determinant vanishes.
std::optional<core::Matrix> glyph_transform(double units_per_em, const core::Matrix& glyph_matrix,
                                            const core::Matrix& device);

}  // namespace pagewren::render
