#include "text/bidi.h"

#include <fribidi.h>

#include <algorithm>
#include <limits>

#include "text/layout_util.h"

namespace pagewren::text::layout {
namespace {

// The first code point of a glyph's text; U+FFFD (a neutral) for none.
std::uint32_t first_code_point(const LayoutGlyph& g) {
  if (g.text.empty()) return 0xFFFD;
  std::size_t at = 0;
  return core::next_code_point(g.text, at);
}

}  // namespace

bool starts_left_to_right(std::span<const std::uint32_t> idx, std::span<const LayoutGlyph> glyphs) {
  for (std::uint64_t gi : idx) {
    bool rtl = false, letter = false;
    for_each_code_point(glyphs[gi].text, [&](std::uint32_t cp) {
      if (rtl || letter) return;
      if (is_rtl(cp)) {
        rtl = true;
      } else if (is_letter(cp)) {
        letter = true;
      }
    });
    if (rtl) return false;
    if (letter) return true;
  }
  return true;
}

bool order_runs_of_ltr_line(std::vector<std::uint32_t>& idx, std::span<const LayoutGlyph> glyphs) {
  const std::size_t n = idx.size();
  if (n < 2 || n > static_cast<std::size_t>(std::numeric_limits<FriBidiStrIndex>::max())) return false;
  std::vector<FriBidiChar> chars(n);
  for (std::size_t k = 0; k < n; ++k) chars[k] = first_code_point(glyphs[idx[k]]);
  std::vector<FriBidiCharType> types(n);
  std::vector<FriBidiBracketType> brackets(n);
  std::vector<FriBidiLevel> levels(n);
  const auto len = static_cast<FriBidiStrIndex>(n);
  fribidi_get_bidi_types(chars.data(), len, types.data());
  fribidi_get_bracket_types(chars.data(), len, types.data(), brackets.data());
  FriBidiParType base = FRIBIDI_PAR_LTR;
  const FriBidiLevel top = fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), len, &base, levels.data());
  if (top <= 1) return false;  // 0: failure; 1: every level is 0
  // Runs at or above each level, from the highest down, are reversed: the
  // visual order of a line laid out left to right back into logical order.
  for (FriBidiLevel level = static_cast<FriBidiLevel>(top - 1); level >= 1; --level) {
    for (std::size_t k = 0; k < n;) {
      if (levels[k] < level) {
        ++k;
        continue;
      }
      std::size_t e = k;
      while (e < n && levels[e] >= level) ++e;
      std::reverse(idx.begin() + static_cast<std::ptrdiff_t>(k), idx.begin() + static_cast<std::ptrdiff_t>(e));
      std::reverse(levels.begin() + static_cast<std::ptrdiff_t>(k), levels.begin() + static_cast<std::ptrdiff_t>(e));
      k = e;
    }
  }
  return true;
}

}  // namespace pagewren::text::layout
