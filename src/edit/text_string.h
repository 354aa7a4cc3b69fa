#pragma once
// PDF text strings (titles, labels, names): the one rule by which the
// structure editor turns their bytes into UTF-8 text and UTF-8 text back into
// such bytes.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/object.h"

namespace pagewren::edit::edit_util {

// UTF-16 code units to UTF-8; an unpaired surrogate becomes U+FFFD (the unit
// after a lone high surrogate is decoded afresh).
std::string utf16_to_string(std::span<const std::uint16_t> units);
// Each byte as the code point of the same value (U+0000..U+00FF).
std::string latin1_to_string(core::BytesView bytes);

}  // namespace pagewren::edit::edit_util

namespace pagewren::edit::toc {

// The bytes taken two at a time, big-endian; an odd last byte is dropped.
std::vector<std::uint16_t> utf16be_units(core::BytesView bytes);
// FE FF and UTF-16BE after it; any other bytes one character per byte.
std::string text_string_to_utf8(core::BytesView bytes);

// The bytes of a text string for UTF-8 text: unchanged when every byte is
// ASCII, else FE FF and the UTF-16BE units of the whole text (characters past
// U+FFFF as surrogate pairs). Ill-formed UTF-8 is read as U+FFFD.
core::Bytes text_string_bytes(std::string_view utf8);
// The same bytes as a string object: literal form for ASCII, hexadecimal
// form for the UTF-16 encoding.
core::PdfString text_string_object(std::string_view utf8);

}  // namespace pagewren::edit::toc
