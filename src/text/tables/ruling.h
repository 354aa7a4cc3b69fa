#pragma once
// Cells and tables from ruling lines: the boxes of the page's grid closed by
// ruling edges on all four sides, the groups of cells that touch at a
// corner, and for each group its own grid, its occupied slots and the tests
// that tell a divider from a merged cell.
//
// Pure functions; they never fail. Work is bounded for hostile grids: the
// cell search precomputes how far every border reaches (one query per pair
// of grid lines) and then takes at most a few searches per top-left corner,
// the grouping compares only corners that can lie within 1e-6 of one
// another, and occupancy is one pass over the cells. The caller keeps the
// grid within kMaxGridSlots; a group grid beyond it yields no table.
#include <array>
#include <optional>
#include <span>
#include <vector>

#include "core/geometry.h"
#include "text/tables/assemble.h"
#include "text/tables/edge_index.h"
#include "text/tables/records.h"

namespace pagewren::text::tables {

// The cells whose four sides are ruled, left line by left line, top line by
// top line within one: for each pair (column line i, row line j) the
// nearest bottom line k that has a left side and some right line closing the
// box, with the nearest such right line.
std::vector<Rect> find_cells(std::span<const double> cx, std::span<const double> cy, const EdgeIndex& horizontal,
                             const EdgeIndex& vertical, double snap_tolerance);
std::vector<Rect> find_cells(std::span<const double> cx, std::span<const double> cy,
                             std::span<const RulingEdge> horizontal, std::span<const RulingEdge> vertical,
                             double snap_tolerance);

// (x0, y0), (x0, y1), (x1, y0), (x1, y1).
std::array<core::Point, 4> cell_corners(const Rect& cell);

// Cells linked when a corner of one and a corner of the other differ by
// less than 1e-6 in x and in y, grouped transitively. Groups come out in the
// order of their first cell, a group's cells in the order given.
std::vector<std::vector<Rect>> group_cells(std::vector<Rect> cells);

// A group's own grid: column and row positions and the occupied slots.
struct GroupGrid {
  std::vector<double> xs;
  std::vector<double> ys;
  SlotGrid slots;
};

// The grid of one group: its cells' x and y values without those within s
// of a value taken before, sorted; a slot is occupied when its centre lies
// in some cell grown by s. None for fewer than three x or two y values, a
// grid beyond kMaxGridSlots or no occupied slot.
std::optional<GroupGrid> group_grid(std::span<const Rect> group, double snap_tolerance);

// Whether the slot (r, c) belongs to the cell on its left: the ruling along
// xs[c] within row r covers less than half the row's height. Likewise merge
// down across ys[r] within column c, against half the column's width.
bool ruling_merge_right(const GroupGrid& grid, const EdgeIndex& vertical, double snap_tolerance, std::uint64_t r,
                        std::uint64_t c);
bool ruling_merge_down(const GroupGrid& grid, const EdgeIndex& horizontal, double snap_tolerance, std::uint64_t r,
                       std::uint64_t c);

// The table of one group, header still empty; none where group_grid gives
// none.
std::optional<FoundTable> ruling_table(std::span<const Rect> group, const EdgeIndex& horizontal,
                                       const EdgeIndex& vertical, double snap_tolerance);

}  // namespace pagewren::text::tables
