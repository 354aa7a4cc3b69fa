#pragma once
// Byte classes of PDF syntax for the readers that look at raw bytes (the
// cross-reference readers and the repair scan).
#include <cstdint>

#include "core/object.h"

namespace pagewren::core::scan {

// NUL, TAB, LF, FF, CR, space.
inline bool is_white(char c) {
  switch (c) {
    case '\0': case '\t': case '\n': case '\f': case '\r': case ' ': return true;
    default: return false;
  }
}

// White space and the ten delimiters % ( ) / < > [ ] { }.
inline bool is_token_stop(char c) {
  switch (c) {
    case '%': case '(': case ')': case '/': case '<': case '>':
    case '[': case ']': case '{': case '}': return true;
    default: return is_white(c);
  }
}

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

inline void skip_white(BytesView s, std::uint64_t& p) {
  while (p < s.size() && is_white(s[p])) ++p;
}

}  // namespace pagewren::core::scan
