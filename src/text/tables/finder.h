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
#include "text/textpage.h"
#include "text/tables/records.h"

namespace pagewren::text::tables {

// The strategies' tables sorted by the top of their box, then by its left,
// each with its header row filled from the words.
std::vector<FoundTable> find_tables(std::span<const TextWord> words,
                                    std::span<const content::interp::CapturedPath> paths, const TableOptions& options);

// The words that the cells of `tables` are read from: the page's words,
// each also cut between two of its characters whose centres lie on either
// side of a column or row edge of a table, so that every character counts
// in the cell holding its centre (text set right up to a rule runs on into
// the next cell as one word).
std::vector<TextWord> cell_words(const TextPage& page, std::span<const FoundTable> tables);

// Every table's header row, read from `words`.
void fill_headers(std::span<FoundTable> tables, std::span<const TextWord> words);

}  // namespace pagewren::text::tables
