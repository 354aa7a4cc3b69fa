#pragma once
// Widths of codes 0..255 read from an embedded font program, for simple
// fonts whose dictionary has no /Widths: TrueType/OpenType faces through
// FreeType (advances straight from hhea/hmtx), bare CFF programs through
// FreeType with the font matrix read by our own small Top DICT reader.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace pagewren::fonts::program {

using GlyphNames = std::array<std::optional<std::string>, 256>;
using Widths = std::array<std::optional<double>, 256>;

// What the Top DICT of a bare CFF program says about the font.
struct CffTopDict {
  std::array<double, 6> font_matrix{0.001, 0.0, 0.0, 0.001, 0.0, 0.0};
  bool cid_keyed = false;  // has a ROS operator
};

// Reads the first Top DICT of a bare CFF program; nothing when the bytes
// are not a CFF program we can read.
std::optional<CffTopDict> read_cff_top_dict(std::span<const std::uint8_t> bytes);

// Widths for codes 0..255 in thousandths of an em, or nothing when the
// bytes parse neither as a TrueType/OpenType face nor as a bare CFF program.
// `names` are the glyph names of the font's encoding; `symbolic` is the
// descriptor's Symbolic flag; `has_encoding_key` tells whether the font
// dictionary has an /Encoding entry at all.
std::optional<Widths> program_widths(std::span<const std::uint8_t> bytes, const GlyphNames& names, bool symbolic,
                                     bool has_encoding_key);

// The height a font program gives its text, in thousandths of an em: a
// TrueType/OpenType face's OS/2 typographic ascender and descender (its
// hhea values when OS/2 has none), a Type 1 or CFF program's font box as
// FreeType reads it. Nothing when the bytes are neither.
struct VerticalMetrics {
  double ascent = 0.0;
  double descent = 0.0;  // below the baseline: negative
};
std::optional<VerticalMetrics> program_vertical_metrics(std::span<const std::uint8_t> bytes);

}  // namespace pagewren::fonts::program
