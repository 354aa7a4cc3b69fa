/*
 * Classifies and lower-cases single characters by asking utf8proc first and filling its gaps with
 * a range table and one special case.
 */
#include "markdown/unicode.h"

#include <utf8proc.h>

#include <algorithm>

#include "core/utf8.h"

namespace pagewren::markdown::unicode {

bool is_alphabetic(char32_t c) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_NL: return true;
    default: break;
  }
  const auto ranges = other_alphabetic_ranges();
  // Finds the first range that starts after c, so only the one before it can hold c. With ranges
  // 10-20 and 30-40, 25 leads to 10-20 and fails on its end.
  const auto it = std::upper_bound(ranges.begin(), ranges.end(), c,
                                   [](char32_t v, const CodeRange& r) { return v < r.first; });
  return it != ranges.begin() && c <= std::prev(it)->last;
}

bool is_numeric(char32_t c) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO: return true;
    default: return false;
  }
}

void append_lowercase(std::string& out, char32_t c) {
  if (c == 0x130) {
    out += "i\xCC\x87";  // U+0069 U+0307
    return;
  }
  core::append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
}

}  // namespace pagewren::markdown::unicode
