#pragma once
// UTF-8 helpers shared by every layer that turns PDF bytes into text.
#include <string>

#include "core/object.h"

namespace pagewren::core {

// Appends `cp` as UTF-8; a surrogate or a value past U+10FFFF becomes U+FFFD.
void append_utf8(std::string& out, char32_t cp);

// Bytes as UTF-8 text, each ill-formed sequence (its longest valid prefix)
// replaced by one U+FFFD.
std::string utf8_lossy(BytesView in);

// UTF-16BE code units as UTF-8: surrogate pairs joined, an unpaired
// surrogate replaced by U+FFFD; an odd final byte is left out.
std::string utf16be_to_utf8(BytesView in);

// Valid UTF-8: no overlongs, no surrogates, nothing past U+10FFFF.
bool is_valid_utf8(BytesView s);

}  // namespace pagewren::core
