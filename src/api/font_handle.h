#pragma once
// Free-standing font handles for measuring text, outside any document: one
// of the standard 14 fonts by name, or a TrueType/OpenType program given as
// bytes or as a file, plus the glyph-name conversions.
//
// Reading a font file takes regular files only and at most kMaxFontFileBytes;
// the file is opened without blocking, so a FIFO or a device fails at once
// instead of waiting or streaming without end. Handles are immutable and may
// be shared between threads.
#include <cstdint>
#include <string>
#include <string_view>

#include "api/error.h"
#include "core/object.h"
#include "fonts/font.h"

namespace pagewren::api {

using Font = fonts::Font;

inline constexpr std::uint64_t kMaxFontFileBytes = std::uint64_t{256} << 20;

// The metrics-only handle of the standard font `name` classifies to
// (Helvetica when it places nowhere). Never fails.
Font standard_font(std::string_view name);

// A program-backed handle of one face of the program; its widths are the
// program's, its font-level metrics those of the standard font of `name`. Unsupported "font program: not a TrueType
// (/FontFile2) or OpenType-CFF (/FontFile3) sfnt" for bytes that are not an
// sfnt font.
Result<Font> font_from_program(core::BytesView program, std::string_view name, std::uint32_t face_index = 0);

// The font file at `path` read whole. Io with the reason for a file that
// cannot be opened or read, is not a regular file or exceeds the size limit.
Result<core::Bytes> read_font_file(const std::string& path);

// The first code point of a glyph name's text, U+FFFD when it has none.
std::uint32_t glyph_name_to_unicode(std::string_view name);

// The glyph name of a code point ("uniXXXX" when the glyph list has none);
// empty for a value that is not a Unicode scalar value.
std::string unicode_to_glyph_name(std::uint32_t code_point);

}  // namespace pagewren::api
