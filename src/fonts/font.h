#pragma once
// A free-standing font handle for measuring text: metrics-only (one of the
// standard 14 fonts) or backed by a TrueType/OpenType program. Widths and
// font-level metrics always come from the standard font the given name
// classifies to; a program contributes its name, coverage, glyph boxes and
// glyph count. Immutable and safe to share between threads.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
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

  // Program-backed handle; fails when the bytes are not a TrueType or
  // OpenType (sfnt) font. The bytes are copied and shared by copies.
  static std::expected<Font, FontError> from_program(std::span<const std::uint8_t> program,
                                                     std::string_view name);

  bool has_glyph(std::uint32_t code_point) const;
  // Widths come from the standard font's table: codes 32..126 directly,
  // 160..255 through their WinAnsi glyph names, everything else (128..159
  // and all code points above 255 included) takes the default width.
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

  std::shared_ptr<const std::vector<std::uint8_t>> program_;
  std::string_view standard_name_;
  const WidthTable* widths_ = nullptr;
  std::string name_;
  StandardMetrics metrics_{};
};

}  // namespace pagewren::fonts
