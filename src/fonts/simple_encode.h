#pragma once
// Text into the single-byte codes of a simple font's encoding, for writing
// text with a font whose glyphs are chosen by code (standard 14 fonts and
// Type 1 page fonts).
//
// A character gets the code whose glyph name stands for it in the encoding
// (lowest code when several do); WinAnsi also keeps U+0020..U+007E and
// U+00A0..U+00FF as their own codes, as the Windows-1252 code page does.
// Pure functions over process-wide tables built once; thread-safe.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fonts/encodings.h"

namespace pagewren::fonts {

// The code of a character in the encoding, or nothing.
std::optional<std::uint8_t> encode_char(EncodingId encoding, char32_t c);

// UTF-8 text as codes, "?" for every character without one.
std::string encode_text(EncodingId encoding, std::string_view utf8);

}  // namespace pagewren::fonts
