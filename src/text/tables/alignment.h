#pragma once
// The text strategy of the table finder: one grid read from the way the
// page's words line up. Words whose vertical centres lie close together form
// a row band, words whose left edges lie close together a column band, the
// grid lines run between neighbouring bands, a slot holding a word's centre
// is occupied, and a word reaching well across a grid line joins the slots
// on its two sides.
//
// Pure; never fails. A grid of more than kMaxGridSlots slots yields no
// table; below that the work is n log n in the words plus linear in the
// slots.
#include <optional>
#include <span>
#include <vector>

#include "text/output/words.h"
#include "text/tables/records.h"

namespace pagewren::text::tables {

// A band of aligned words: the key of its first word and the smallest low
// and largest high of its words.
struct AlignmentBand {
  double key = 0.0;
  double low = 0.0;
  double high = 0.0;

  friend bool operator==(const AlignmentBand&, const AlignmentBand&) = default;
};

// The grid lines around and between bands given in order: low of the first
// minus 1, the midpoints between each band's high and the next band's low,
// high of the last plus 1. `bands` must not be empty.
std::vector<double> grid_boundaries(std::span<const AlignmentBand> bands);

// The one table of the words' alignment grid (its header still empty), or
// none: fewer than two words, row bands or column bands, a grid beyond
// kMaxGridSlots, or no occupied slot.
std::optional<FoundTable> text_alignment_grid(std::span<const TextWord> words, double snap_tolerance);

}  // namespace pagewren::text::tables
