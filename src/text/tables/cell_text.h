#pragma once
// Cell text: the words of the page that belong to a rectangle (those whose
// box centre lies inside it, borders included), put into lines and reading
// order and joined with single spaces. Every text a table yields (the
// header, extract, cell records, the renderings) comes from here.
//
// The word list is read, never changed, and no word is copied: lines hold
// pointers into it. A WordSet indexes the words by the height of their
// centres once, so that each cell looks only at the words level with it;
// the results equal those of a scan of the whole list.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "text/output/words.h"
#include "text/tables/records.h"

namespace pagewren::text::tables {

using WordRefs = std::vector<const TextWord*>;
// Lines of a cell, top down; each line's words left to right, never empty.
using CellLines = std::vector<WordRefs>;
using CellTexts = std::vector<std::optional<std::string>>;

// The page's words with their centres indexed by height.
class WordSet {
 public:
  explicit WordSet(std::span<const TextWord> words);

  std::span<const TextWord> words() const { return words_; }
  bool empty() const { return words_.empty(); }

  // The words whose centre lies inside `rect` (normalised per axis; NaN on
  // either axis: none), in the order of the word list.
  WordRefs in_rect(const Rect& rect) const;

 private:
  std::span<const TextWord> words_;
  std::vector<double> centre_y_;        // ascending; words with a NaN centre height are left out
  std::vector<std::size_t> by_height_;  // word indices in that order
};

// The functions below take either a WordSet or the plain word list (which
// they index for the one call).

WordRefs words_in_rect(const Rect& rect, std::span<const TextWord> words);

// The words of `rect` grouped into lines along the writing direction of
// the first word's line (for upright text: sorted by (centre height, x0)),
// a word joining the current line while its centre lies within half its
// height (at least 0.5) of the line's first word across that direction.
CellLines cell_lines(const Rect& rect, const WordSet& words);
CellLines cell_lines(const Rect& rect, std::span<const TextWord> words);

// The texts of the cell's words, line after line, joined by single spaces;
// none when no word lies inside.
std::optional<std::string> cell_text(const Rect& rect, const WordSet& words);
std::optional<std::string> cell_text(const Rect& rect, std::span<const TextWord> words);

// One text per slot: the cell text of its rectangle, none without one.
CellTexts row_cell_texts(std::span<const CellSlot> row, const WordSet& words);
CellTexts row_cell_texts(std::span<const CellSlot> row, std::span<const TextWord> words);

// row_cell_texts of every row of a cell grid.
std::vector<CellTexts> extract_grid(const std::vector<std::vector<CellSlot>>& cells, const WordSet& words);
std::vector<CellTexts> extract_grid(const std::vector<std::vector<CellSlot>>& cells, std::span<const TextWord> words);

}  // namespace pagewren::text::tables
