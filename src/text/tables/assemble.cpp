/*
 * Turns a slot grid into cells greedily: a row-major scan takes each occupied, unclaimed slot as a
 * corner, grows a rectangle from it and claims the slots inside, so no two cells overlap. Each
 * cell is stored twice, in the slot grid and in the list of spans.
 */
#include "text/tables/assemble.h"

#include <algorithm>
#include <utility>

namespace pagewren::text::tables {

FoundTable assemble_table(std::vector<double> cols, std::vector<double> rows, const SlotGrid& grid,
                          const MergeTest& merge_right, const MergeTest& merge_down) {
  const std::uint64_t m = grid.rows;
  const std::uint64_t n = grid.cols;
  FoundTable table;
  table.cells.assign(m, std::vector<CellSlot>(n));
  std::vector<bool> claimed(m * n, false);
  table.spans.reserve(static_cast<std::size_t>(std::count(grid.occupied.begin(), grid.occupied.end(), true)));
  auto free_slot = [&](std::uint64_t r, std::uint64_t c) { return grid.at(r, c) && !claimed[r * n + c]; };

  for (std::uint64_t r = 0; r < m; ++r) {
    for (std::uint64_t c = 0; c < n; ++c) {
      if (!free_slot(r, c)) continue;
      std::uint64_t w = 1;
      while (c + w < n && free_slot(r, c + w) && merge_right(r, c + w)) ++w;
      std::uint64_t h = 1;
      while (r + h < m) {
        bool grows = true;
        // One failing slot rejects the whole row, and the width never shrinks: with w = 2, a free
        // (r + 1, c) beside an unoccupied (r + 1, c + 1) leaves h at 1.
        for (std::uint64_t j = c; j < c + w && grows; ++j) grows = free_slot(r + h, j) && merge_down(r + h, j);
        if (!grows) break;
        ++h;
      }
      for (std::uint64_t i = r; i < r + h; ++i)
        for (std::uint64_t j = c; j < c + w; ++j) claimed[i * n + j] = true;
      const Rect box{cols[c], rows[r], cols[c + w], rows[r + h]};
      // Only the corner slot gets the rectangle; the other slots of a merged cell stay empty.
      table.cells[r][c] = box;
      table.spans.push_back(TableCell{box, r, c, h, w});
    }
  }
  table.row_count = m;
  table.col_count = n;
  if (!cols.empty() && !rows.empty()) table.bbox = Rect{cols.front(), rows.front(), cols.back(), rows.back()};
  table.cols = std::move(cols);
  table.rows = std::move(rows);
  return table;
}

}  // namespace pagewren::text::tables
