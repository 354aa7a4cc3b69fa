#pragma once
// UTF-8 and Unicode helpers shared by every layer that turns PDF bytes into
// text: the one UTF-8 decoder, encoding, lossy conversion, validation, and
// the Unicode white-space test.
#include <cstddef>
#include <string>
#include <string_view>

#include "core/object.h"

namespace pagewren::core {

// Decodes the character at s[i] (i < s.size()) into `cp` and returns the
// index after it. An ill-formed sequence (a stray or truncated byte, an
// overlong form, a surrogate, a value past U+10FFFF) gives U+FFFD and
// consumes one byte, so every input decodes without failing.
inline std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& cp) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  if (c < 0x80) {
    cp = c;
    return i + 1;
  }
  std::size_t len;
  char32_t v;
  char32_t min;
  if ((c & 0xE0) == 0xC0) {
    len = 2, v = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, v = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, v = c & 0x07, min = 0x10000;
  } else {
    cp = 0xFFFD;
    return i + 1;
  }
  if (len > s.size() - i) {
    cp = 0xFFFD;
    return i + 1;
  }
  for (std::size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      cp = 0xFFFD;
      return i + 1;
    }
    v = v << 6 | (byte(i + k) & 0x3F);
  }
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
    cp = 0xFFFD;
    return i + 1;
  }
  cp = v;
  return i + len;
}

// Decodes the character at s[i] (i < s.size()) as decode_utf8 does and
// moves i past it.
inline char32_t next_code_point(std::string_view s, std::size_t& i) {
  char32_t cp;
  i = decode_utf8(s, i, cp);
  return cp;
}

// Calls f(cp) for each character of the UTF-8 text, decoded as decode_utf8
// decodes it.
template <class F>
void for_each_code_point(std::string_view s, F&& f) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    i = decode_utf8(s, i, cp);
    f(cp);
  }
}

// The Unicode White_Space property.
constexpr bool is_white_space(char32_t c) {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x85) return false;
  switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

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

// The text without the Unicode White_Space characters at both ends.
std::string_view trim_white_space(std::string_view s);

// The text in double quotes with escapes, as messages quote a caller's
// name: quote, backslash, tab, CR, LF and NUL by their short forms, other
// invisible characters and combining marks as \u{hex}; an ill-formed byte
// becomes U+FFFD.
std::string quoted(std::string_view text);

}  // namespace pagewren::core
