#pragma once
// A free-standing font handle for measuring text: metrics-only (one of the
// standard 14 fonts) or backed by a TrueType/OpenType program, one face of
// it (face 0 unless another is chosen). A program gives the name, coverage,
// glyph boxes, glyph count and the widths (its own advances, hmtx or CFF
// widths as the font's horizontal metrics carry them); font-level metrics
// (ascender, descender, box, style flags) come from the standard font the
// given name classifies to. Immutable and safe to share between threads.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fonts/error.h"
#include "fonts/standard_fonts.h"

namespace pagewren::fonts {

class Font {
 public:
  // Metrics-only handle for a standard name or alias ("helv", "tibi", ...);
  // unplaced names become Helvetica.
  static Font standard(std::string_view name);

  // Program-backed handle of face `face_index`; fails when the bytes are
  // not a TrueType or OpenType (sfnt) font or have no such face. The bytes
  // are copied and shared by copies.
  static std::expected<Font, FontError> from_program(std::span<const std::uint8_t> program,
                                                     std::string_view name, std::uint32_t face_index = 0);

  // The number of faces of a font file (1 for a single font); 0 when the
  // bytes are no sfnt font.
  static std::uint32_t face_count(std::span<const std::uint8_t> program);

  bool has_glyph(std::uint32_t code_point) const;
  // Widths of a program-backed handle are its glyphs' advances (a
  // character the face lacks measures as its glyph 0). A metrics-only
  // handle reads the standard font's table: codes 32..126 directly, 160..255
  // through their WinAnsi glyph names, everything else (128..159 and all
  // code points above 255 included) takes the default width.
  double glyph_advance(std::uint32_t code_point) const;  // em
  double text_length(std::string_view utf8_text, double size) const;
  std::vector<double> char_lengths(std::string_view utf8_text, double size) const;
  std::array<double, 4> glyph_bbox(std::uint32_t code_point) const;  // em, y up
  std::vector<std::uint32_t> valid_codepoints() const;
  std::uint32_t glyph_count() const;

  // Fields.
  bool has_program() const { return program_ != nullptr; }
  std::span<const std::uint8_t> program() const {
    return program_ ? std::span<const std::uint8_t>(*program_) : std::span<const std::uint8_t>();
  }
  std::uint32_t face_index() const { return face_index_; }
  std::string_view standard_name() const { return standard_name_; }
  const WidthTable& widths() const { return *widths_; }
  const std::string& name() const { return name_; }
  const std::array<double, 4>& bbox() const { return metrics_.bbox; }
  double ascender() const { return metrics_.ascender; }
  double descender() const { return metrics_.descender; }
  bool serif() const { return metrics_.serif; }
  bool bold() const { return metrics_.bold; }
  bool italic() const { return metrics_.italic; }
  bool monospaced() const { return metrics_.monospaced; }

 private:
  Font() = default;

  // Advances in em of characters, from the program (one parse for all of
  // them); nothing when there is no program that parses.
  std::optional<std::vector<double>> program_advances(std::span<const char32_t> chars) const;

  std::shared_ptr<const std::vector<std::uint8_t>> program_;
  std::uint32_t face_index_ = 0;
  std::string_view standard_name_;
  const WidthTable* widths_ = nullptr;
  std::string name_;
  StandardMetrics metrics_{};
};

}  // namespace pagewren::fonts
