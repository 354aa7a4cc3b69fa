#include "text/tables/finder.h"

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
    tables = ruling_tables(paths, options);
  }
  core::stable_sort_total(tables.begin(), tables.end(), [](const FoundTable& t) { return t.bbox.x0 + 0.0; });
  core::stable_sort_total(tables.begin(), tables.end(), [](const FoundTable& t) { return t.bbox.y0 + 0.0; });
  if (tables.empty()) return tables;
  const WordSet word_set(words);
  for (FoundTable& table : tables)
    if (!table.cells.empty()) table.header = row_cell_texts(table.cells.front(), word_set);
  return tables;
}

}  // namespace pagewren::text::tables
