#pragma once
// Minimal UTF-8 decoding for measuring text. Malformed sequences decode as
// U+FFFD, one per offending byte, so every input measures without failing.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pagewren::fonts::detail {

// Decodes the character at s[i] and advances i past it.
inline char32_t next_utf8(std::string_view s, std::size_t& i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) {
    ++i;
    return c;
  }
  std::size_t len;
  char32_t v;
  char32_t min;
  if ((c & 0xE0) == 0xC0) { len = 2; v = c & 0x1F; min = 0x80; }
  else if ((c & 0xF0) == 0xE0) { len = 3; v = c & 0x0F; min = 0x800; }
  else if ((c & 0xF8) == 0xF0) { len = 4; v = c & 0x07; min = 0x10000; }
  else { ++i; return 0xFFFD; }
  if (i + len > s.size()) { ++i; return 0xFFFD; }
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) { ++i; return 0xFFFD; }
    v = v << 6 | (b(i + k) & 0x3F);
  }
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) { ++i; return 0xFFFD; }
  i += len;
  return v;
}

template <class F>
void for_each_utf8(std::string_view s, F&& f) {
  std::size_t i = 0;
  while (i < s.size()) f(next_utf8(s, i));
}

}  // namespace pagewren::fonts::detail
