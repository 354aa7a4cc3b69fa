// Cells from ruling lines: the border and coverage queries, the cell
// search, grouping by corners, group grids, assembly with spans.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "tables_test_util.h"
#include "text/tables/assemble.h"
#include "text/tables/edge_index.h"
#include "text/tables/ruling.h"

namespace pagewren::text::tables {
namespace {

using namespace testing;
using E = RulingEdge;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(TableEdgeIndex, Borders) {
  const EdgeIndex index(std::vector<E>{{10, 0, 100}, {50, 20, 40}, {50, 60, 80}, {kNaN, 0, 100}});
  struct Case {
    const char* name;
    double at, from, to, s;
    bool border;
  };
  const Case cases[] = {
      {"on the edge", 10, 0, 100, 3, true},
      {"position within s", 13, 0, 100, 3, true},
      {"position beyond s", 13.5, 0, 100, 3, false},
      {"reaching s short at both ends", 10, -3, 103, 3, true},
      {"beyond s at the end", 10, 0, 103.5, 3, false},
      {"second run of a position", 50, 60, 80, 3, true},
      {"across the gap of a position", 50, 20, 80, 3, false},
      {"NaN position matches nothing", kNaN, 0, 100, 3, false},
      {"NaN tolerance", 10, 0, 100, kNaN, false},
      {"negative tolerance", 10, 0, 100, -1, false},
      {"zero tolerance, exact", 10, 0, 100, 0, true},
      {"infinite tolerance", 1e9, 0, 100, kInf, true},
      {"infinite position", kInf, 0, 100, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(index.border(c.at, c.from, c.to, c.s), c.border);
  }
}

TEST(TableEdgeIndex, Coverage) {
  const EdgeIndex index(std::vector<E>{{100, 0, 10}, {100, 5, 12}, {102, 30, 40}, {200, 0, 100}});
  struct Case {
    const char* name;
    double at, from, to;
    double coverage;
  };
  const Case cases[] = {
      // Overlapping edges count twice; the segment is grown by s = 3.
      {"overlapping edges", 100, 0, 20, 10 + 7},
      {"two positions within s", 101, 0, 40, 10 + 7 + 10},
      {"partial overlap", 100, 8, 9, (10 - 5) + (12 - 5)},
      {"touching only", 100, 15, 20, 0},
      {"nothing near", 150, 0, 100, 0},
      {"inverted segment", 200, 50, 40, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(index.coverage(c.at, c.from, c.to, 3), c.coverage);
  }
}

TEST(TableCells, FullGrid) {
  const std::vector<double> xs{0, 100, 200, 300};
  const std::vector<double> ys{0, 20, 40};
  const RulingEdges e = edges_from_paths(paths_of(grid_items(xs, ys)), 3, 3);
  const auto h = merge_edges(e.horizontal, 3);
  const auto v = merge_edges(e.vertical, 3);
  const auto cells = find_cells(xs, ys, h, v, 3);
  // Left line by left line, top line by top line within one.
  EXPECT_EQ(cells, (std::vector<Rect>{{0, 0, 100, 20},
                                      {0, 20, 100, 40},
                                      {100, 0, 200, 20},
                                      {100, 20, 200, 40},
                                      {200, 0, 300, 20},
                                      {200, 20, 300, 40}}));
  const auto groups = group_cells(cells);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0], cells);
}

TEST(TableCells, RulesShortOfTheFrame) {
  // Inner rules stopping 3 short of the frame still close cells; 4 short
  // they do not.
  for (const double gap : {3.0, 4.0}) {
    SCOPED_TRACE(gap);
    std::vector<E> h{{0, 0, 200}, {50, gap, 200 - gap}, {100, 0, 200}};
    std::vector<E> v{{0, 0, 100}, {200, 0, 100}};
    const auto cells = find_cells(std::vector<double>{0, 200}, std::vector<double>{0, 50, 100}, h, v, 3);
    EXPECT_EQ(cells.size(), gap == 3.0 ? 2u : 1u);
  }
}

TEST(TableCells, NearestBottomWithAClosingRightLine) {
  // The line at x = 100 rules the lower row only and the middle rule stops
  // at x = 100: from (0, 0) the first bottom line has no closing right side,
  // the second is closed by the line at x = 200.
  std::vector<E> h{{0, 0, 200}, {20, 0, 100}, {40, 0, 200}};
  std::vector<E> v{{0, 0, 40}, {100, 20, 40}, {200, 0, 40}};
  const auto cells = find_cells(std::vector<double>{0, 100, 200}, std::vector<double>{0, 20, 40}, h, v, 3);
  EXPECT_EQ(cells, (std::vector<Rect>{{0, 0, 200, 40}, {0, 20, 100, 40}}));
}

TEST(TableCells, GroupingByCorners) {
  struct Case {
    const char* name;
    std::vector<Rect> cells;
    std::vector<std::size_t> group_sizes;
  };
  const Case cases[] = {
      {"shared edge", {{0, 0, 10, 10}, {10, 0, 20, 10}}, {2}},
      {"one corner only", {{0, 0, 10, 10}, {10, 10, 20, 20}}, {2}},
      {"apart", {{0, 0, 10, 10}, {30, 0, 40, 10}}, {1, 1}},
      {"corners less than 1e-6 apart", {{-10, -10, 0, 0}, {9e-7, -9e-7, 10, 10}}, {2}},
      {"corners 1e-6 apart", {{-10, -10, 0, 0}, {1e-6, 0, 10, 10}}, {1, 1}},
      {"near in x only", {{0, 0, 10, 10}, {10, 20, 20, 30}}, {1, 1}},
      {"linked through a third", {{0, 0, 10, 10}, {50, 50, 60, 60}, {10, 10, 50, 50}}, {3}},
      {"groups in order of their first cell", {{100, 0, 110, 10}, {0, 0, 10, 10}, {110, 0, 120, 10}}, {2, 1}},
      {"NaN corners link nothing", {{kNaN, 0, kNaN, 10}, {kNaN, 0, kNaN, 10}}, {1, 1}},
      {"infinite corners are never close", {{0, 0, kInf, 10}, {kInf, 0, kInf, 10}}, {1, 1}},
      // The last two cells, far from the others, put x and y values at
      // 10 - 9e-7, so that 10 - 4e-7 and 10 + 4e-7 fall on both sides of a
      // step of 1e-6 from there: the close corners lie in diagonal buckets.
      {"diagonal neighbours",
       {{0, 0, 10 - 4e-7, 10 - 4e-7},
        {10 + 4e-7, 10 + 4e-7, 20, 20},
        {10 - 9e-7, 100, 30, 110},
        {100, 10 - 9e-7, 110, 30}},
       {2, 1, 1}},
      {"anti-diagonal neighbours",
       {{0, 10 + 4e-7, 10 - 4e-7, 20},
        {10 + 4e-7, 0, 20, 10 - 4e-7},
        {10 - 9e-7, 100, 30, 110},
        {100, 10 - 9e-7, 110, 30}},
       {2, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto groups = group_cells(c.cells);
    std::vector<std::size_t> sizes;
    for (const auto& g : groups) sizes.push_back(g.size());
    EXPECT_EQ(sizes, c.group_sizes);
  }
  const auto ordered = group_cells(std::vector<Rect>{{100, 0, 110, 10}, {0, 0, 10, 10}, {110, 0, 120, 10}});
  EXPECT_EQ(ordered[0], (std::vector<Rect>{{100, 0, 110, 10}, {110, 0, 120, 10}}));
}

TEST(TableCells, GroupGrid) {
  // One box: two x values, no table; two boxes side by side: one row of
  // two; two stacked: one column, no table.
  EXPECT_FALSE(group_grid(std::vector<Rect>{{0, 0, 10, 10}}, 3));
  EXPECT_FALSE(group_grid(std::vector<Rect>{{0, 0, 10, 10}, {0, 10, 10, 20}}, 3));
  const auto row = group_grid(std::vector<Rect>{{0, 0, 10, 10}, {10, 0, 20, 10}}, 3);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->xs, (std::vector<double>{0, 10, 20}));
  EXPECT_EQ(row->ys, (std::vector<double>{0, 10}));
  EXPECT_EQ(row->slots.occupied, (std::vector<bool>{true, true}));

  // Values within s of one taken before are dropped, the first kept.
  const auto near = group_grid(std::vector<Rect>{{0, 0, 10, 10}, {12, 0, 20, 10}}, 3);
  ASSERT_TRUE(near);
  EXPECT_EQ(near->xs, (std::vector<double>{0, 10, 20}));

  // Two grids touching at a corner: slots neither covers stay empty.
  const auto corner =
      group_grid(std::vector<Rect>{{0, 0, 10, 10}, {10, 0, 20, 10}, {20, 10, 30, 20}, {30, 10, 40, 20}}, 3);
  ASSERT_TRUE(corner);
  EXPECT_EQ(corner->slots.occupied, (std::vector<bool>{true, true, false, false, false, false, true, true}));
}

TEST(TableCells, DividerMissingInTheFirstRow) {
  // Rows 20 high; the divider at x = 100 is drawn in the second row only.
  std::vector<PathItem> items{line(0, 0, 200, 0), line(0, 20, 200, 20),  line(0, 40, 200, 40),
                              line(0, 0, 0, 40),  line(200, 0, 200, 40), line(100, 20, 100, 40)};
  const RulingEdges e = edges_from_paths(paths_of(items), 3, 3);
  const auto h = merge_edges(e.horizontal, 3);
  const auto v = merge_edges(e.vertical, 3);
  const EdgeIndex hi(h), vi(v);
  // The divider below reaches s into the grown segment of the first row.
  EXPECT_DOUBLE_EQ(vi.coverage(100, 0, 20, 3), 3);
  const auto cells = find_cells(grid_lines(v, 3), grid_lines(h, 3), hi, vi, 3);
  EXPECT_EQ(cells, (std::vector<Rect>{{0, 0, 200, 20}, {0, 20, 100, 40}, {100, 20, 200, 40}}));
  const auto groups = group_cells(cells);
  ASSERT_EQ(groups.size(), 1u);
  const auto table = ruling_table(groups[0], hi, vi, 3);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->spans,
            (std::vector<TableCell>{
                {{0, 0, 200, 20}, 0, 0, 1, 2}, {{0, 20, 100, 40}, 1, 0, 1, 1}, {{100, 20, 200, 40}, 1, 1, 1, 1}}));
  EXPECT_FALSE(table->cells[0][1]);
}

TEST(TableCells, CoverageOfHalfIsADivider) {
  // A divider along x = 50 covering exactly half the grown segment (the
  // row is 20 high, s = 0): not merged; a little less: merged.
  for (const double length : {10.0, 9.5}) {
    SCOPED_TRACE(length);
    const EdgeIndex v(std::vector<E>{{50, 0, length}});
    GroupGrid grid{{0, 50, 100}, {0, 20}, SlotGrid{1, 2, {true, true}}};
    EXPECT_EQ(ruling_merge_right(grid, v, 0, 0, 1), length < 10.0);
  }
}

TEST(TableAssemble, Spans) {
  auto never = [](std::uint64_t, std::uint64_t) { return false; };
  auto always = [](std::uint64_t, std::uint64_t) { return true; };
  const std::vector<double> cols{0, 1, 2, 3};
  const std::vector<double> rows{0, 1, 2};

  const FoundTable plain = assemble_table(cols, rows, SlotGrid{2, 3, std::vector<bool>(6, true)}, never, never);
  EXPECT_EQ(plain.spans.size(), 6u);
  EXPECT_EQ(plain.cells[1][2], (Rect{2, 1, 3, 2}));
  EXPECT_EQ(plain.bbox, (Rect{0, 0, 3, 2}));
  EXPECT_EQ(plain.row_count, 2u);
  EXPECT_EQ(plain.col_count, 3u);

  // Merging right across row 0 only.
  const FoundTable wide = assemble_table(
      cols, rows, SlotGrid{2, 3, std::vector<bool>(6, true)}, [](std::uint64_t r, std::uint64_t) { return r == 0; },
      never);
  ASSERT_EQ(wide.spans.size(), 4u);
  EXPECT_EQ(wide.spans[0], (TableCell{{0, 0, 3, 1}, 0, 0, 1, 3}));
  EXPECT_FALSE(wide.cells[0][1]);
  EXPECT_FALSE(wide.cells[0][2]);

  // A two-column cell stops growing down where one column may not merge.
  const FoundTable partial = assemble_table(
      cols, rows, SlotGrid{2, 3, std::vector<bool>(6, true)},
      [](std::uint64_t r, std::uint64_t c) { return r == 0 && c == 1; },
      [](std::uint64_t, std::uint64_t c) { return c == 0; });
  EXPECT_EQ(partial.spans[0], (TableCell{{0, 0, 2, 1}, 0, 0, 1, 2}));

  // A slot claimed from above stops growth to the right.
  const FoundTable claimed = assemble_table(
      cols, rows, SlotGrid{2, 3, std::vector<bool>(6, true)}, [](std::uint64_t r, std::uint64_t) { return r == 1; },
      [](std::uint64_t, std::uint64_t c) { return c == 1; });
  EXPECT_EQ(claimed.spans, (std::vector<TableCell>{{{0, 0, 1, 1}, 0, 0, 1, 1},
                                                   {{1, 0, 2, 2}, 0, 1, 2, 1},
                                                   {{2, 0, 3, 1}, 0, 2, 1, 1},
                                                   {{0, 1, 1, 2}, 1, 0, 1, 1},
                                                   {{2, 1, 3, 2}, 1, 2, 1, 1}}));

  // Unoccupied slots get no cell.
  const FoundTable sparse =
      assemble_table(cols, rows, SlotGrid{2, 3, {true, false, true, false, false, true}}, always, always);
  EXPECT_EQ(sparse.spans, (std::vector<TableCell>{{{0, 0, 1, 1}, 0, 0, 1, 1}, {{2, 0, 3, 2}, 0, 2, 2, 1}}));
}

}  // namespace
}  // namespace pagewren::text::tables
