#pragma once
// Generated tables (tools/gen_font_tables.py). Internal to the fonts area.
#include <cstddef>
#include <cstdint>

namespace pagewren::fonts::detail {

// Text faces in table order: Helvetica, Helvetica-Bold, Times-Roman,
// Times-Bold, Times-Italic, Times-BoldItalic.
inline constexpr std::size_t kTextFaceCount = 6;

// Widths of the WinAnsi glyphs of codes 32..126, of codes 161..255 and of the
// 37 extra glyphs, in thousandths of an em.
extern const std::uint16_t kAsciiWidths[kTextFaceCount][95];
extern const std::uint16_t kLatinWidths[kTextFaceCount][95];
extern const std::uint16_t kExtraWidths[kTextFaceCount][37];

extern const char kDingbatsListText[];
extern const std::size_t kDingbatsListSize;

extern const char32_t kKangxiNfkd[0xE0];

}  // namespace pagewren::fonts::detail
