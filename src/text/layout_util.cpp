/*
 * Decodes UTF-8 and classifies code points as letters, digits or right-to-left script for the
 * layout stages. The letter and digit tests settle ASCII by range and take utf8proc's general
 * categories for the rest.
 */
#include "text/layout_util.h"
#include "core/utf8.h"

#include <utf8proc.h>

namespace pagewren::text::layout {

std::vector<std::uint32_t> code_points(std::string_view s) {
  std::vector<std::uint32_t> out;
  out.reserve(s.size());
  for_each_code_point(s, [&](char32_t cp) { out.push_back(cp); });
  return out;
}

bool is_alphabetic(std::uint32_t cp) {
  if (cp < 0x80) return (cp | 0x20) >= 'a' && (cp | 0x20) <= 'z';
  // Line assembly passes 0xFFFFFFFF for a glyph without text; it ends here, before the cast to a
  // signed type.
  if (cp > 0x10FFFF) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    // Letter numbers such as the Roman numeral U+2160 also count in is_numeric, so the two classes
    // overlap.
    case UTF8PROC_CATEGORY_NL:
      return true;
    default:
      return false;
  }
}

bool is_numeric(std::uint32_t cp) {
  if (cp < 0x80) return cp >= '0' && cp <= '9';
  if (cp > 0x10FFFF) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

bool is_letter(std::uint32_t cp) {
  if (cp < 0x80) return (cp | 0x20) >= 'a' && (cp | 0x20) <= 'z';
  return cp >= 0xAA && is_alphabetic(cp);
}

bool is_alphanumeric(std::uint32_t cp) { return is_alphabetic(cp) || is_numeric(cp); }

bool is_rtl(std::uint32_t cp) {
  return (cp >= 0x0590 && cp <= 0x08FF && !(cp >= 0x0780 && cp <= 0x089F)) || (cp >= 0xFB1D && cp <= 0xFDFF) ||
         (cp >= 0xFE70 && cp <= 0xFEFF);
}

}  // namespace pagewren::text::layout
