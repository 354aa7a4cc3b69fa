#pragma once
// Logical order for the mixed-direction lines of a page. Line grouping
// gives a line's glyphs in visual order, left to right; a line that reads
// left to right at base but holds runs of right-to-left text (a Hebrew word
// in an English sentence) gets each such run put back into logical order in
// place, by the embedding levels that the Unicode bidirectional algorithm
// (FriBidi) resolves for the line's characters.
//
// Works on one line's glyph indices; allocates per call, holds no state,
// thread-safe. Bounded by the line's length.
#include <cstdint>
#include <span>
#include <vector>

#include "text/layout.h"

namespace pagewren::text::layout {

// Whether the leftmost glyph holding a letter holds a left-to-right one (a
// line whose visual start is left-to-right text reads left to right).
bool starts_left_to_right(std::span<const std::uint32_t> idx, std::span<const LayoutGlyph> glyphs);

// Puts the right-to-left runs of a left-to-right line into logical order;
// true when anything moved.
bool order_runs_of_ltr_line(std::vector<std::uint32_t>& idx, std::span<const LayoutGlyph> glyphs);

}  // namespace pagewren::text::layout
