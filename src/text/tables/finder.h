#pragma once
// The table finder: the tables of one page from its words and its painted
// paths (both in the space of the page's text page), ordered from the top of
// the page down.
//
// A pure computation: it reads no document, keeps no state and never fails;
// degenerate or hostile input (no paths, NaN or huge coordinates, grids of
// more than kMaxGridSlots slots, options that are zero, negative or NaN)
// yields fewer tables or none. It takes no locks and may run on any thread.
#include <span>
#include <vector>

#include "content/interp.h"
#include "text/output/words.h"
#include "text/tables/records.h"

namespace pagewren::text::tables {

// The strategies' tables sorted by the top of their box, then by its left,
// each with its header row filled from the words.
std::vector<FoundTable> find_tables(std::span<const TextWord> words,
                                    std::span<const content::interp::CapturedPath> paths, const TableOptions& options);

}  // namespace pagewren::text::tables
