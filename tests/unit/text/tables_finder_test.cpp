// The table finder on generated pages: ruled grids drawn in pieces, boxes,
// several tables, merged cells, the text strategy, and hostile geometry
// that must end quickly with no table rather than work through huge grids.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tables_test_util.h"
#include "text/tables/cell_text.h"
#include "text/tables/finder.h"

namespace pagewren::text::tables {
namespace {

using namespace testing;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TableOptions lines() { return TableOptions{}; }

// One word centred in every slot of a grid, named by row and column.
std::vector<TextWord> words_in_slots(const std::vector<double>& xs, const std::vector<double>& ys) {
  std::vector<TextWord> words;
  for (std::size_t r = 0; r + 1 < ys.size(); ++r)
    for (std::size_t c = 0; c + 1 < xs.size(); ++c) {
      // Each word is 10 wide and 8 high about the slot's centre: the slot 100 to 200 by 600 to 650
      // gets 145 to 155 by 621 to 629, well clear of the rules.
      const double cx = (xs[c] + xs[c + 1]) / 2, cy = (ys[r] + ys[r + 1]) / 2;
      words.push_back(word("r" + std::to_string(r) + "c" + std::to_string(c), cx - 5, cy - 4, cx + 5, cy + 4));
    }
  return words;
}

TEST(TableFinder, GridOfSeparateSegments) {
  const std::vector<double> xs{100, 200, 300, 400};
  const std::vector<double> ys{600, 650, 700};
  const auto words = words_in_slots(xs, ys);
  const auto tables = find_tables(words, paths_of(grid_items(xs, ys)), lines());
  ASSERT_EQ(tables.size(), 1u);
  const FoundTable& t = tables[0];
  EXPECT_EQ(t.row_count, 2u);
  EXPECT_EQ(t.col_count, 3u);
  EXPECT_EQ(t.cols, xs);
  EXPECT_EQ(t.rows, ys);
  EXPECT_EQ(t.bbox, (Rect{100, 600, 400, 700}));
  ASSERT_EQ(t.spans.size(), 6u);
  for (const TableCell& c : t.spans) EXPECT_EQ(c.row_span * c.col_span, 1u);
  // Row 0 is the one with the smallest y, 600 to 650, since y grows down the page here.
  EXPECT_EQ(t.header, (CellTexts{"r0c0", "r0c1", "r0c2"}));
  // The same page with the strict strategy.
  TableOptions strict;
  strict.strategy = TableStrategy::LinesStrict;
  const auto again = find_tables(words, paths_of(grid_items(xs, ys)), strict);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].spans, t.spans);
}

TEST(TableFinder, BoxesAndGrids) {
  struct Case {
    const char* name;
    std::vector<PathItem> items;
    std::vector<Rect> boxes;  // of the tables found, in order
  };
  // The lower grid is added first, and below it the right one of two neighbours, so the expected
  // order must come from the finder: by top edge, then by left edge.
  std::vector<PathItem> two_grids = grid_items({0, 50, 100}, {300, 320, 340});
  for (const PathItem& p : grid_items({0, 50, 100}, {100, 120})) two_grids.push_back(p);
  std::vector<PathItem> side_by_side = grid_items({300, 350, 400}, {100, 120});
  for (const PathItem& p : grid_items({0, 50, 100}, {100, 120})) side_by_side.push_back(p);
  // A table needs at least two columns but only one row. Two boxes side by side therefore qualify,
  // while one box, or two stacked ones, make a single column.
  const Case cases[] = {
      {"no paths", {}, {}},
      {"horizontal rules only", {line(0, 0, 100, 0), line(0, 20, 100, 20)}, {}},
      {"one box", {rect(0, 0, 100, 50)}, {}},
      {"two boxes side by side", {rect(0, 0, 100, 50), rect(100, 0, 200, 50)}, {{0, 0, 200, 50}}},
      {"two boxes stacked", {rect(0, 0, 100, 50), rect(0, 50, 100, 100)}, {}},
      {"two grids, upper first", two_grids, {{0, 100, 100, 120}, {0, 300, 100, 340}}},
      {"same top, left first", side_by_side, {{0, 100, 100, 120}, {300, 100, 400, 120}}},
      {"curves only", {curve(0, 0, 100, 50), curve(100, 0, 200, 50)}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Rect> boxes;
    for (const FoundTable& t : find_tables({}, paths_of(c.items), lines())) boxes.push_back(t.bbox);
    EXPECT_EQ(boxes, c.boxes);
  }
}

TEST(TableFinder, TwoBoxesSideBySideAreOneRow) {
  const auto tables = find_tables({}, paths_of({rect(0, 0, 100, 50), rect(100, 0, 200, 50)}), lines());
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0].row_count, 1u);
  EXPECT_EQ(tables[0].col_count, 2u);
  // A cell without words still holds its place in the header, as nullopt, so the header has one
  // entry per column.
  EXPECT_EQ(tables[0].header, (CellTexts{std::nullopt, std::nullopt}));
}

TEST(TableFinder, MinimumLineLength) {
  TableOptions options;
  // The longest rule this grid can have is 200, so none reaches 1000 and no edges are left to
  // build cells from.
  options.min_line_length = 1000;
  EXPECT_TRUE(find_tables({}, paths_of(grid_items({0, 100, 200}, {0, 50})), options).empty());
}

TEST(TableFinder, MergedCellInTheHeader) {
  // The divider between the first two columns is missing in row 0.
  std::vector<PathItem> items;
  for (double y : {0.0, 20.0, 40.0}) items.push_back(line(0, y, 300, y));
  for (double x : {0.0, 200.0, 300.0}) items.push_back(line(x, 0, x, 40));
  // This divider starts at y 20, so the slots 0 to 100 and 100 to 200 are open to each other in
  // row 0 and separate in row 1.
  items.push_back(line(100, 20, 100, 40));
  // "Both" is centred at x 100, right on the missing divider, so its text must go to the merged
  // cell from 0 to 200 and not to one of two halves.
  const std::vector<TextWord> words{word("Both", 80, 6, 120, 14), word("Last", 240, 6, 260, 14)};
  const auto tables = find_tables(words, paths_of(items), lines());
  ASSERT_EQ(tables.size(), 1u);
  const FoundTable& t = tables[0];
  // The span is one row by two columns. The slot it covers stays empty in cells, and the header
  // marks it nullopt to keep "Last" in column 2.
  EXPECT_EQ(t.spans[0], (TableCell{{0, 0, 200, 20}, 0, 0, 1, 2}));
  EXPECT_FALSE(t.cells[0][1]);
  EXPECT_EQ(t.header, (CellTexts{"Both", std::nullopt, "Last"}));
}

TEST(TableFinder, TextStrategy) {
  const std::vector<TextWord> words{word("a", 0, 0, 20, 10), word("b", 100, 0, 120, 10), word("c", 0, 10, 20, 20),
                                    word("d", 100, 10, 120, 20)};
  TableOptions text;
  text.strategy = TableStrategy::Text;
  // Paths play no part.
  const auto tables = find_tables(words, paths_of({rect(0, 0, 100, 50), rect(100, 0, 200, 50)}), text);
  ASSERT_EQ(tables.size(), 1u);
  // The boxes would make one row of two columns. Two rows show that the alignment of the words was
  // used: they start at x 0 and 100 and at y 0 and 10.
  EXPECT_EQ(tables[0].row_count, 2u);
  EXPECT_EQ(tables[0].col_count, 2u);
  EXPECT_EQ(tables[0].header, (CellTexts{"a", "b"}));
  EXPECT_TRUE(find_tables(words, {}, lines()).empty());
}

TEST(TableFinder, OptionsAreNotValidated) {
  const std::vector<double> xs{0, 100, 200}, ys{0, 50, 100};
  const auto paths = paths_of(grid_items(xs, ys));
  struct Case {
    const char* name;
    TableOptions options;
    std::size_t tables;
  };
  // The numbers are thickness, tolerance and minimum length. With ruled lines a comparison with
  // NaN fails, and no distance is at or below a tolerance of -1, so nothing matches. An infinite
  // tolerance pulls all positions into one cluster, leaving no two lines to enclose a slot. Zero
  // works because the segments of this grid meet at equal coordinates.
  const Case cases[] = {
      {"defaults", {}, 1},
      {"NaN tolerance", {3, kNaN, 3, TableStrategy::Lines}, 0},
      {"negative tolerance", {3, -1, 3, TableStrategy::Lines}, 0},
      {"infinite tolerance", {3, kInf, 3, TableStrategy::Lines}, 0},
      {"zero tolerance, exact grid", {3, 0, 3, TableStrategy::Lines}, 1},
      {"NaN thickness", {kNaN, 3, 3, TableStrategy::Lines}, 0},
      {"infinite thickness", {kInf, 3, 3, TableStrategy::Lines}, 1},
      {"NaN length", {3, 3, kNaN, TableStrategy::Lines}, 0},
      {"negative length", {3, 3, -1, TableStrategy::Lines}, 1},
      {"NaN tolerance, text: bands 3 apart", {3, kNaN, 3, TableStrategy::Text}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(find_tables(words_in_slots(xs, ys), paths, c.options).size(), c.tables);
  }
}

// ---- hostile geometry: each case must end with no table, quickly ----

TEST(TableFinderHostile, RulesAndTicks) {
  // 1000 full-width rules and 1000 short ticks 10 apart on a 14400-pt page:
  // alone, with a left side reaching every rule (every bottom line then has
  // a left side but no right one), and with both sides (999 stacked cells,
  // one column: no table).
  for (const int sides : {0, 1, 2}) {
    SCOPED_TRACE(sides);
    std::vector<PathItem> items;
    for (int i = 0; i < 1000; ++i) {
      items.push_back(line(0, 10.0 * i, 14400, 10.0 * i));
      // Each tick ends at y 4, 6 short of the second rule, so it adds a candidate column line
      // without closing a cell.
      items.push_back(line(10.0 * i + 5, 0, 10.0 * i + 5, 4));
    }
    if (sides > 0) items.push_back(line(0, 0, 0, 10000));
    if (sides > 1) items.push_back(line(14400, 0, 14400, 10000));
    EXPECT_TRUE(find_tables({}, paths_of(items), lines()).empty());
  }
}

TEST(TableFinderHostile, GridBeyondTheSlotLimit) {
  // Rules 4 pt apart both ways across 14400 pt: 3600 x 3600 slots.
  std::vector<PathItem> items;
  // 3600 slots need 3601 lines, hence the inclusive bound; both ways together that is 12,960,000
  // slots.
  for (int i = 0; i <= 3600; ++i) {
    items.push_back(line(0, 4.0 * i, 14400, 4.0 * i));
    items.push_back(line(4.0 * i, 0, 4.0 * i, 14400));
  }
  EXPECT_TRUE(find_tables({}, paths_of(items), lines()).empty());
}

TEST(TableFinderHostile, DiagonalWords) {
  std::vector<TextWord> words;
  // Each word starts 7 beyond the last in x and in y and is 5 wide and high, so no two overlap
  // either way. If each made its own row and column, 2000 words would ask for 4,000,000 slots.
  for (int i = 0; i < 2000; ++i) words.push_back(word("w", 7.0 * i, 7.0 * i, 7.0 * i + 5, 7.0 * i + 5));
  TableOptions text;
  text.strategy = TableStrategy::Text;
  EXPECT_TRUE(find_tables(words, {}, text).empty());
}

TEST(TableFinderHostile, HugeCoordinates) {
  std::vector<PathItem> items;
  for (const PathItem& p : grid_items({0, 1e301, 2e301}, {0, 1e301})) items.push_back(p);
  // Even the finite values overflow here: the distance from -1e308 to 1e308 exceeds the largest
  // double, about 1.8e308, and becomes infinite.
  for (const PathItem& p : grid_items({0, kInf, -kInf}, {kNaN, 1e308, -1e308})) items.push_back(p);
  // Whatever is found, the finder returns without failing.
  const std::vector<TextWord> words{word("x", 1e300, 1e300, 2e300, 2e300)};
  const auto tables = find_tables(words, paths_of(items), lines());
  EXPECT_LE(tables.size(), 2u);
}

}  // namespace
}  // namespace pagewren::text::tables
