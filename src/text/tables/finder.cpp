/*
 * Finds the tables of a page by one of two routes, word alignment or ruling lines, then sorts them
 * and reads their header rows. The ruling route narrows step by step from edges to merged edges,
 * grid lines, cells, cell groups and tables, and returns empty as soon as a stage leaves too
 * little. cell_words goes the other way, from finished tables back to the page's characters, with
 * one CellLookup per table to decide where words must be cut.
 */
#include "text/tables/finder.h"

#include <algorithm>

#include "core/numeric.h"
#include "text/tables/alignment.h"
#include "text/tables/cell_text.h"
#include "text/tables/edge_index.h"
#include "text/tables/edges.h"
#include "text/tables/ruling.h"

namespace pagewren::text::tables {

namespace {

std::vector<FoundTable> ruling_tables(std::span<const content::interp::CapturedPath> paths,
                                      const TableOptions& options) {
  const double s = options.snap_tolerance;
  std::vector<FoundTable> tables;
  const RulingEdges edges = edges_from_paths(paths, options.line_max_thickness, options.min_line_length);
  if (edges.horizontal.empty() || edges.vertical.empty()) return tables;
  const std::vector<RulingEdge> h = merge_edges(edges.horizontal, s);
  const std::vector<RulingEdge> v = merge_edges(edges.vertical, s);
  if (h.size() < 2 || v.size() < 2) return tables;
  const std::vector<double> rows = grid_lines(h, s);
  const std::vector<double> cols = grid_lines(v, s);
  // Two lines bound one slot, so fewer than two in either direction leave no grid. This is checked
  // again because several merged edges can share one position.
  if (rows.size() < 2 || cols.size() < 2) return tables;
  // Every stage after this one is sized by the grid.
  if (rows.size() - 1 > kMaxGridSlots / (cols.size() - 1)) return tables;

  const EdgeIndex h_index(h);
  const EdgeIndex v_index(v);
  std::vector<Rect> cells = find_cells(cols, rows, h_index, v_index, s);
  if (cells.empty()) return tables;
  for (const std::vector<Rect>& group : group_cells(std::move(cells)))
    if (auto table = ruling_table(group, h_index, v_index, s)) tables.push_back(std::move(*table));
  return tables;
}

}  // namespace

std::vector<FoundTable> find_tables(std::span<const TextWord> words,
                                    std::span<const content::interp::CapturedPath> paths, const TableOptions& options) {
  std::vector<FoundTable> tables;
  if (options.strategy == TableStrategy::Text) {
    if (auto table = text_alignment_grid(words, options.snap_tolerance)) tables.push_back(std::move(*table));
  } else {
    // Lines and LinesStrict both come here.
    tables = ruling_tables(paths, options);
  }
  // The minor key is sorted first: the second sort is stable, so tables with equal tops keep their
  // left-to-right order.
  core::stable_sort_total(tables.begin(), tables.end(), [](const FoundTable& t) { return t.bbox.x0 + 0.0; });
  core::stable_sort_total(tables.begin(), tables.end(), [](const FoundTable& t) { return t.bbox.y0 + 0.0; });
  fill_headers(tables, words);
  return tables;
}

void fill_headers(std::span<FoundTable> tables, std::span<const TextWord> words) {
  if (tables.empty()) return;
  // One word set serves the headers of every table.
  const WordSet word_set(words);
  for (FoundTable& table : tables)
    if (!table.cells.empty()) table.header = row_cell_texts(table.cells.front(), word_set);
}

namespace {

// A table's grid for looking up the cell that holds a point.
class CellLookup {
 public:
  explicit CellLookup(const FoundTable& t) : cols_(t.cols), rows_(t.rows) {
    // Tested before subtracting, since the size is unsigned and an empty list would wrap around.
    const std::size_t nc = cols_.size() < 2 ? 0 : cols_.size() - 1;
    const std::size_t nr = rows_.size() < 2 ? 0 : rows_.size() - 1;
    // Dividing avoids a product that could overflow: for 1000 columns the quotient is 1048, so
    // 1049 rows are refused. After an early return cell_of_ stays empty and at() answers kNone for
    // every point, so this table cuts no words.
    if (nc == 0 || nr == 0 || nr > kMaxGridSlots / nc) return;
    // slot() searches by bisection, which needs ascending lines.
    if (!std::is_sorted(cols_.begin(), cols_.end()) || !std::is_sorted(rows_.begin(), rows_.end())) return;
    cell_of_.assign(nr * nc, kNone);
    for (std::size_t i = 0; i < t.spans.size(); ++i) {
      const TableCell& c = t.spans[i];
      // Spans are cut to the grid so that no write leaves cell_of_; where spans overlap, the later
      // one wins.
      for (std::uint64_t r = c.row; r < c.row + c.row_span && r < nr; ++r)
        for (std::uint64_t k = c.col; k < c.col + c.col_span && k < nc; ++k) cell_of_[r * nc + k] = i;
    }
    cols_count_ = nc;
  }

  // The index of the cell holding (x, y), or kNone.
  std::size_t at(double x, double y) const {
    // A filled cell_of_ also guarantees at least two lines per axis, which slot() relies on.
    if (cell_of_.empty()) return kNone;
    const std::size_t c = slot(cols_, x), r = slot(rows_, y);
    if (c == kNone || r == kNone) return kNone;
    return cell_of_[r * cols_count_ + c];
  }

  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

 private:
  // The slot between two grid lines that holds v (edges belong to the slot
  // after them, the last edge to the last slot).
  static std::size_t slot(const std::vector<double>& lines, double v) {
    // The negated form turns NaN away as well.
    if (!(v >= lines.front() && v <= lines.back())) return kNone;
    const auto it = std::upper_bound(lines.begin(), lines.end(), v);
    const std::size_t k = static_cast<std::size_t>(it - lines.begin());
    return k == 0 ? kNone : std::min(k - 1, lines.size() - 2);
  }

  std::vector<double> cols_, rows_;
  std::vector<std::size_t> cell_of_;
  std::size_t cols_count_ = 0;
};

}  // namespace

std::vector<TextWord> cell_words(const TextPage& page, std::span<const FoundTable> tables) {
  std::vector<CellLookup> grids;
  grids.reserve(tables.size());
  for (const FoundTable& t : tables) grids.emplace_back(t);
  const auto centre = [](const TextChar& c) {
    return Point{(c.bbox.x0 + c.bbox.x1) * 0.5, (c.bbox.y0 + c.bbox.y1) * 0.5};
  };
  return serialize::words(page, [&](const TextChar& a, const TextChar& b) {
    const Point p = centre(a), q = centre(b);
    for (const CellLookup& g : grids) {
      // Comparing cell indices rather than slots keeps text whole inside a merged cell, whose
      // slots share one index. A character outside the table gives kNone, so a word crossing the
      // outer border is cut as well.
      if (g.at(p.x, p.y) != g.at(q.x, q.y)) return true;
    }
    return false;
  });
}

}  // namespace pagewren::text::tables
