#pragma once
// CJK radicals (U+2E80..U+2FDF) and the ideographs they stand for under
// compatibility composition (NFKC).
#include <algorithm>
#include <array>
#include <cstdint>

namespace pagewren::content {

struct RadicalMapping {
  std::uint32_t from;
  std::uint32_t to;
};

extern const std::array<RadicalMapping, 216> kRadicalMappings;

inline bool is_radical(char32_t c) { return c >= 0x2E80 && c <= 0x2FDF; }

// The NFKC form of a single radical; the character itself when it has none.
inline char32_t compose_radical(char32_t c) {
  auto it = std::lower_bound(kRadicalMappings.begin(), kRadicalMappings.end(), static_cast<std::uint32_t>(c),
                             [](const RadicalMapping& m, std::uint32_t v) { return m.from < v; });
  if (it != kRadicalMappings.end() && it->from == c) return static_cast<char32_t>(it->to);
  return c;
}

}  // namespace pagewren::content
