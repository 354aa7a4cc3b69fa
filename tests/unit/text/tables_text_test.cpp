// The text strategy's alignment grid, and cell text: which words belong to
// a rectangle, their lines and the joined text.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tables_test_util.h"
#include "text/tables/alignment.h"
#include "text/tables/cell_text.h"

namespace pagewren::text::tables {
namespace {

using namespace testing;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Four words in two lines of two: left edges 0 and 100, centres 10 apart.
std::vector<TextWord> two_by_two() {
  return {word("a", 0, 0, 20, 10), word("b", 100, 0, 120, 10), word("c", 0, 10, 20, 20), word("d", 100, 10, 120, 20)};
}

TEST(TableTextGrid, TwoByTwo) {
  const auto table = text_alignment_grid(two_by_two(), 3);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->row_count, 2u);
  EXPECT_EQ(table->col_count, 2u);
  EXPECT_EQ(table->rows, (std::vector<double>{-1, 10, 21}));
  EXPECT_EQ(table->cols, (std::vector<double>{-1, 60, 121}));
  EXPECT_EQ(table->spans.size(), 4u);
  for (const TableCell& c : table->spans) EXPECT_EQ(c.row_span * c.col_span, 1u);
  EXPECT_TRUE(table->header.empty());  // the finder fills it
}

TEST(TableTextGrid, NoTable) {
  struct Case {
    const char* name;
    std::vector<TextWord> words;
  };
  const Case cases[] = {
      {"no words", {}},
      {"one word", {word("a", 0, 0, 10, 10)}},
      {"one line", {word("a", 0, 0, 10, 10), word("b", 100, 0, 110, 10)}},
      {"one column", {word("a", 0, 0, 10, 10), word("b", 0, 50, 10, 60)}},
      {"NaN boxes", {word("a", kNaN, kNaN, kNaN, kNaN), word("b", kNaN, kNaN, kNaN, kNaN)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(text_alignment_grid(c.words, 3));
  }
}

TEST(TableTextGrid, BandThreshold) {
  // T = max(2 s, 3): centres exactly T apart stay in one band.
  struct Case {
    double s;
    double gap;
    std::size_t rows;
  };
  const Case cases[] = {{1, 3, 1}, {1, 3.5, 2}, {5, 10, 1}, {5, 10.5, 2}, {kNaN, 3, 1}, {kNaN, 3.5, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "s=" << c.s << " gap=" << c.gap);
    // A third column keeps the table alive when the rows merge.
    const std::vector<TextWord> words{word("a", 0, 0, 10, 2), word("b", 100, c.gap, 110, c.gap + 2),
                                      word("c", 200, 40, 210, 42)};
    const auto table = text_alignment_grid(words, c.s);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->row_count, c.rows + 1);
  }
}

TEST(TableTextGrid, WideWordMergesRight) {
  // "wide" reaches past the left edge of the second column by more than
  // 2 s, so it crosses the column line (110) by more than s on both sides.
  const std::vector<TextWord> words{word("wide", 0, 0, 120, 10), word("b", 100, 0, 130, 10), word("c", 0, 10, 20, 20)};
  const auto table = text_alignment_grid(words, 3);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->cols, (std::vector<double>{-1, 110, 131}));
  EXPECT_EQ(table->spans, (std::vector<TableCell>{{{-1, -1, 131, 10}, 0, 0, 1, 2}, {{-1, 10, 110, 21}, 1, 0, 1, 1}}));
  EXPECT_FALSE(table->cells[0][1]);
}

TEST(TableTextGrid, DownMergePerColumn) {
  // A tall word centred in the top band crosses the row line (41) in the
  // left column only: the left cell spans both rows, the right one does not.
  const std::vector<TextWord> words{word("a", 0, 0, 20, 10), word("b", 100, 0, 120, 10), word("tall", 0, -30, 20, 52),
                                    word("c", 0, 30, 20, 70), word("d", 100, 40, 120, 60)};
  const auto table = text_alignment_grid(words, 3);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->rows, (std::vector<double>{-31, 41, 71}));
  EXPECT_EQ(table->spans,
            (std::vector<TableCell>{
                {{-1, -31, 60, 71}, 0, 0, 2, 1}, {{60, -31, 121, 41}, 0, 1, 1, 1}, {{60, 41, 121, 71}, 1, 1, 1, 1}}));
}

TEST(TableCellText, Membership) {
  const std::vector<TextWord> words{word("left", 0, 0, 10, 10), word("edge", 15, 0, 25, 10),
                                    word("right", 30, 0, 40, 10), word("nan", kNaN, 0, 1, 10)};
  struct Case {
    const char* name;
    Rect rect;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"centre inside", {0, 0, 20, 10}, "left edge"},
      {"centre on the border belongs to both", {20, 0, 40, 10}, "edge right"},
      {"overlap without the centre", {8, 0, 12, 10}, std::nullopt},
      {"inverted rectangle", {20, 10, 0, 0}, "left edge"},
      {"NaN rectangle", {kNaN, 0, 40, 10}, std::nullopt},
      {"no word", {100, 100, 200, 200}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cell_text(c.rect, words), c.text);
  }
}

TEST(TableCellText, Lines) {
  struct Case {
    const char* name;
    std::vector<TextWord> words;
    std::vector<std::vector<std::string>> lines;
  };
  const Case cases[] = {
      {"equal to the tolerance joins",
       {word("a", 0, 9.5, 5, 10.5), word("b", 10, 10, 15, 11), word("c", 20, 10.5, 25, 11.5)},
       {{"a", "b"}, {"c"}}},
      {"compared with the first word of the line",
       {word("a", 0, 9.5, 5, 10.5), word("b", 10, 9.9, 15, 10.9), word("c", 20, 10.3, 25, 11.3)},
       {{"a", "b"}, {"c"}}},
      {"tall word tolerates more", {word("a", 0, 9.5, 5, 10.5), word("B", 10, 10, 15, 14)}, {{"a", "B"}}},
      {"left to right within a line", {word("2", 50, 0, 60, 10), word("1", 0, 0, 10, 10)}, {{"1", "2"}}},
      {"equal keys keep list order", {word("x", 0, 0, 10, 10), word("y", 0, 0, 10, 10)}, {{"x", "y"}}},
      {"lines top down",
       {word("c", 0, 20, 10, 30), word("a", 0, 0, 10, 10), word("b", 20, 0, 30, 10)},
       {{"a", "b"}, {"c"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CellLines lines = cell_lines(Rect{-100, -100, 100, 100}, c.words);
    std::vector<std::vector<std::string>> texts;
    for (const WordRefs& line : lines) {
      texts.emplace_back();
      for (const TextWord* w : line) texts.back().push_back(w->text);
    }
    EXPECT_EQ(texts, c.lines);
  }
  // Two lines join with a space, as one line does.
  EXPECT_EQ(
      cell_text(Rect{-100, -100, 100, 100},
                std::vector<TextWord>{word("c", 0, 20, 10, 30), word("a", 0, 0, 10, 10), word("b", 20, 0, 30, 10)}),
      "a b c");
}

TEST(TableCellText, RowsAndGrid) {
  const std::vector<TextWord> words{word("x", 0, 0, 10, 10), word("y", 0, 20, 10, 30)};
  const std::vector<CellSlot> row{Rect{0, 0, 10, 10}, std::nullopt, Rect{50, 0, 60, 10}};
  EXPECT_EQ(row_cell_texts(row, words), (CellTexts{"x", std::nullopt, std::nullopt}));
  const std::vector<std::vector<CellSlot>> grid{row, {Rect{0, 20, 10, 30}, std::nullopt, std::nullopt}};
  EXPECT_EQ(extract_grid(grid, words),
            (std::vector<CellTexts>{{"x", std::nullopt, std::nullopt}, {"y", std::nullopt, std::nullopt}}));
}

}  // namespace
}  // namespace pagewren::text::tables
