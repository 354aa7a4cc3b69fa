/*
 * Finds a cell's words through an index of centre heights, groups them into lines along the first
 * word's direction and joins their texts. Grid and row calls go down to cell_text, which takes its
 * lines from cell_lines, which in turn asks in_rect. Word sets and lines refer to the caller's
 * words, which must outlive them. The overloads taking a plain word list index it once per call,
 * so extract_grid shares one index among its rows.
 */
#include "text/tables/cell_text.h"

#include <algorithm>
#include <cmath>

#include "core/geometry.h"
#include "core/numeric.h"

namespace pagewren::text::tables {

namespace {

double centre_y(const TextWord& w) { return (w.bbox.y0 + w.bbox.y1) * 0.5; }
double centre_x(const TextWord& w) { return (w.bbox.x0 + w.bbox.x1) * 0.5; }

}  // namespace

WordSet::WordSet(std::span<const TextWord> words) : words_(words) {
  by_height_.reserve(words.size());
  // A NaN centre has no place in the ascending order that the binary searches of in_rect rely on.
  for (std::size_t i = 0; i < words.size(); ++i)
    if (!std::isnan(centre_y(words[i]))) by_height_.push_back(i);
  // Adding 0.0 turns -0.0 into +0.0, so both zeros give the same key.
  core::stable_sort_total(by_height_.begin(), by_height_.end(),
                          [&](std::size_t i) { return centre_y(words[i]) + 0.0; });
  centre_y_.reserve(by_height_.size());
  for (std::size_t i : by_height_) centre_y_.push_back(centre_y(words[i]));
}

WordRefs WordSet::in_rect(const Rect& rect) const {
  WordRefs out;
  if (std::isnan(rect.x0) || std::isnan(rect.x1) || std::isnan(rect.y0) || std::isnan(rect.y1)) return out;
  const double x0 = std::min(rect.x0, rect.x1);
  const double x1 = std::max(rect.x0, rect.x1);
  const double y0 = std::min(rect.y0, rect.y1);
  const double y1 = std::max(rect.y0, rect.y1);
  // Both borders count: for heights 10, 20, 20, 30 and a rectangle from 20 to 30, the range covers
  // the last three entries.
  const auto first = std::lower_bound(centre_y_.begin(), centre_y_.end(), y0);
  const auto last = std::upper_bound(first, centre_y_.end(), y1);
  std::vector<std::size_t> inside;
  for (auto it = first; it != last; ++it) {
    const std::size_t i = by_height_[static_cast<std::size_t>(it - centre_y_.begin())];
    const double cx = centre_x(words_[i]);
    if (x0 <= cx && cx <= x1) inside.push_back(i);
  }
  // Back from height order to word list order, which decides the first word in cell_lines and
  // breaks ties in its stable sorts.
  std::sort(inside.begin(), inside.end());
  out.reserve(inside.size());
  for (std::size_t i : inside) out.push_back(&words_[i]);
  return out;
}

WordRefs words_in_rect(const Rect& rect, std::span<const TextWord> words) { return WordSet(words).in_rect(rect); }

CellLines cell_lines(const Rect& rect, const WordSet& words) {
  WordRefs inside = words.in_rect(rect);
  CellLines lines;
  if (inside.empty()) return lines;
  // The cell's text runs the way its first word's line runs (on a page
  // turned 180 degrees, right to left and bottom up in the page as seen):
  // lines follow one another across that direction and words along it.
  const Point d = inside.front()->dir;
  const double dx = std::isfinite(d.x) ? d.x : 1.0, dy = std::isfinite(d.y) ? d.y : 0.0;
  // Where a word starts along the direction (its left edge for upright text).
  const auto along = [&](const TextWord* w) {
    const Rect& b = w->bbox;
    // The smaller projection is the start: for direction (-1, 0), a box from x 10 to 30 gives -30,
    // its right edge.
    return std::min(b.x0 * dx, b.x1 * dx) + std::min(b.y0 * dy, b.y1 * dy) + 0.0;
  };
  const auto across = [&](const TextWord* w) { return centre_y(*w) * dx - centre_x(*w) * dy + 0.0; };
  // The word's extent across the direction: its height for horizontal text.
  const auto thickness = [&](const TextWord* w) {
    return std::fabs(dy) < std::fabs(dx) ? w->bbox.y1 - w->bbox.y0 : w->bbox.x1 - w->bbox.x0;
  };
  // The second sort is stable, so words with equal positions across keep their order along the
  // line.
  core::stable_sort_total(inside.begin(), inside.end(), along);
  core::stable_sort_total(inside.begin(), inside.end(), across);
  double anchor = 0.0;
  for (const TextWord* w : inside) {
    const double mid = across(w);
    // The anchor stays at the line's first word, so a line cannot drift: with heights of 10 the
    // tolerance is 5, and of centres 100, 104 and 108 the third opens a new line.
    const double tolerance = core::max_num(std::fabs(thickness(w)), 1.0) * 0.5;
    if (lines.empty() || std::fabs(mid - anchor) > tolerance) {
      lines.emplace_back();
      anchor = mid;
    }
    lines.back().push_back(w);
  }
  // Words of one line may differ slightly in height and so still stand in that order; this puts
  // them in reading order.
  for (WordRefs& line : lines) core::stable_sort_total(line.begin(), line.end(), along);
  return lines;
}

CellLines cell_lines(const Rect& rect, std::span<const TextWord> words) { return cell_lines(rect, WordSet(words)); }

std::optional<std::string> cell_text(const Rect& rect, const WordSet& words) {
  const CellLines lines = cell_lines(rect, words);
  if (lines.empty()) return std::nullopt;
  std::string text;
  // A flag rather than a test for empty text, so that a first word without characters is still
  // followed by a space.
  bool first = true;
  for (const WordRefs& line : lines) {
    for (const TextWord* w : line) {
      if (!first) text += ' ';
      first = false;
      text += w->text;
    }
  }
  return text;
}

std::optional<std::string> cell_text(const Rect& rect, std::span<const TextWord> words) {
  return cell_text(rect, WordSet(words));
}

CellTexts row_cell_texts(std::span<const CellSlot> row, const WordSet& words) {
  CellTexts out;
  out.reserve(row.size());
  for (const CellSlot& slot : row) out.push_back(slot ? cell_text(*slot, words) : std::nullopt);
  return out;
}

CellTexts row_cell_texts(std::span<const CellSlot> row, std::span<const TextWord> words) {
  return row_cell_texts(row, WordSet(words));
}

std::vector<CellTexts> extract_grid(const std::vector<std::vector<CellSlot>>& cells, const WordSet& words) {
  std::vector<CellTexts> out;
  out.reserve(cells.size());
  for (const auto& row : cells) out.push_back(row_cell_texts(row, words));
  return out;
}

std::vector<CellTexts> extract_grid(const std::vector<std::vector<CellSlot>>& cells, std::span<const TextWord> words) {
  return extract_grid(cells, WordSet(words));
}

}  // namespace pagewren::text::tables
