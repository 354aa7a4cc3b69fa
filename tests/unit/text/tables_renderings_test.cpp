// Cell records and the Markdown and HTML renderings of found tables.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tables_test_util.h"
#include "text/tables/assemble.h"
#include "text/tables/renderings.h"

namespace pagewren::text::tables {
namespace {

using namespace testing;

auto never = [](std::uint64_t, std::uint64_t) { return false; };

// A table of unit-spaced slots 10 wide and 10 high, every slot occupied,
// with merges chosen by the tests; header filled as the finder does.
FoundTable grid_table(std::uint64_t rows, std::uint64_t cols, const std::vector<TextWord>& words,
                      const MergeTest& right = never, const MergeTest& down = never) {
  std::vector<double> xs, ys;
  for (std::uint64_t c = 0; c <= cols; ++c) xs.push_back(10.0 * static_cast<double>(c));
  for (std::uint64_t r = 0; r <= rows; ++r) ys.push_back(10.0 * static_cast<double>(r));
  FoundTable t = assemble_table(xs, ys, SlotGrid{rows, cols, std::vector<bool>(rows * cols, true)}, right, down);
  if (!t.cells.empty()) t.header = row_cell_texts(t.cells.front(), words);
  return t;
}

// A word centred in slot (r, c) of grid_table, `dy` below the slot's middle.
TextWord in_slot(std::string text, int r, int c, double dy = 0) {
  const double x = 10.0 * c + 2, y = 10.0 * r + 3 + dy;
  return word(std::move(text), x, y, x + 6, y + 4);
}

TEST(TableMarkdown, Cells) {
  using Row = std::vector<std::optional<std::string>>;
  struct Case {
    const char* name;
    Row row;
    std::size_t column;
    std::string cell;
  };
  const Case cases[] = {
      {"plain", {"a"}, 0, "a"},
      {"bar escaped", {"a|b"}, 0, "a\\|b"},
      {"line feeds become spaces", {"a\nb"}, 0, "a b"},
      {"trimmed", {" \t a b\xE3\x80\x80"}, 0, "a b"},
      {"white space only", {" \xC2\xA0 "}, 0, ""},
      {"absent", {std::nullopt}, 0, ""},
      {"missing column", {"a"}, 3, ""},
      {"nothing else escaped", {"<b>*x*</b> &amp; `y`"}, 0, "<b>*x*</b> &amp; `y`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(markdown_cell(c.row, c.column), c.cell);
  }
}

TEST(TableMarkdown, Grid) {
  const std::vector<TextWord> words{in_slot("a", 0, 0), in_slot("b", 0, 1), in_slot("c", 1, 0), in_slot("d", 1, 1)};
  EXPECT_EQ(to_markdown(grid_table(2, 2, words), words), "| a | b |\n| --- | --- |\n| c | d |\n");
  // A cell with only a white-space word and an empty slot: "|  |".
  const std::vector<TextWord> blank{in_slot("\xC2\xA0", 0, 0), in_slot("x", 1, 0)};
  EXPECT_EQ(to_markdown(grid_table(2, 2, blank), blank), "|  |  |\n| --- | --- |\n| x |  |\n");
  // Two lines in one cell are one Markdown line.
  const std::vector<TextWord> lines{in_slot("c", 0, 0, 3), in_slot("a", 0, 0, -3), word("b", 7, 0, 9, 4)};
  EXPECT_EQ(to_markdown(grid_table(1, 1, lines), lines), "| a b c |\n| --- |\n");
  EXPECT_EQ(text_grid(grid_table(1, 1, lines), lines), to_markdown(grid_table(1, 1, lines), lines));
}

TEST(TableMarkdown, NoColumnsOrRows) {
  FoundTable no_columns;
  no_columns.row_count = 2;
  no_columns.cells.resize(2);
  EXPECT_EQ(to_markdown(no_columns, std::vector<TextWord>{}), "");
  EXPECT_EQ(to_html(no_columns, std::vector<TextWord>{}), "<table></table>");
  EXPECT_EQ(to_markdown(FoundTable{}, std::vector<TextWord>{}), "");
  EXPECT_EQ(to_html(FoundTable{}, std::vector<TextWord>{}), "<table></table>");
}

TEST(TableHtml, SpansAndEmptySlots) {
  // A cell of two columns and three rows at the top left of a 3 x 3 grid,
  // and one slot of the right column without any cell.
  std::vector<double> xs{0, 10, 20, 30}, ys{0, 10, 20, 30};
  SlotGrid grid{3, 3, {true, true, true, true, true, false, true, true, true}};
  const FoundTable t = assemble_table(
      xs, ys, grid, [](std::uint64_t, std::uint64_t c) { return c == 1; },
      [](std::uint64_t, std::uint64_t c) { return c < 2; });
  ASSERT_EQ(t.spans[0], (TableCell{{0, 0, 20, 30}, 0, 0, 3, 2}));
  EXPECT_EQ(to_html(t, std::vector<TextWord>{}),
            "<table><tr><td colspan=\"2\" rowspan=\"3\"></td><td></td></tr>"
            "<tr><td></td></tr><tr><td></td></tr></table>");
}

TEST(TableHtml, HeaderRowTags) {
  // One header text among absent entries: the whole first row is th.
  const std::vector<TextWord> one{in_slot("h", 0, 1), in_slot("v", 1, 0)};
  EXPECT_EQ(to_html(grid_table(2, 2, one), one),
            "<table><tr><th></th><th>h</th></tr><tr><td>v</td><td></td></tr></table>");
  // No header text at all: td.
  const std::vector<TextWord> none{in_slot("v", 1, 0)};
  EXPECT_EQ(to_html(grid_table(2, 2, none), none),
            "<table><tr><td></td><td></td></tr><tr><td>v</td><td></td></tr></table>");
}

TEST(TableHtml, Escaping) {
  struct Case {
    const char* text;
    const char* html;
  } cases[] = {{"x<y", "x&lt;y"}, {"a&b", "a&amp;b"},       {"\"q\"", "&quot;q&quot;"},
               {"it's", "it's"},  {"</td>", "&lt;/td&gt;"}, {"\\|", "\\|"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::vector<TextWord> words{in_slot(c.text, 0, 0)};
    EXPECT_EQ(to_html(grid_table(1, 1, words), words), std::string("<table><tr><th>") + c.html + "</th></tr></table>");
  }
}

TEST(TableHtml, LinesInACell) {
  // Lines "a b" and "c": <br> in HTML, one line in Markdown.
  const std::vector<TextWord> words{in_slot("c", 0, 0, 3), in_slot("a", 0, 0, -3), word("b", 7, 0, 9, 4)};
  const FoundTable t = grid_table(1, 1, words);
  EXPECT_EQ(to_html(t, words), "<table><tr><th>a b<br>c</th></tr></table>");
  EXPECT_EQ(to_markdown(t, words), "| a b c |\n| --- |\n");
}

TEST(TableRecords, Cells) {
  const std::vector<TextWord> words{in_slot("x", 0, 0), in_slot(" ", 1, 1), in_slot("a", 1, 0),
                                    in_slot("b", 1, 0, 0.2)};
  const FoundTable t = grid_table(2, 2, words);
  const auto records = cell_records(t.spans, words);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].text, "x");
  EXPECT_EQ(records[1].text, "");  // no words
  EXPECT_EQ(records[2].text, "a b");
  EXPECT_EQ(records[3].text, "");  // white space only
  EXPECT_EQ(records[3].cell, t.spans[3]);
  // A page without words: every text absent.
  for (const CellRecord& r : cell_records(t.spans, std::vector<TextWord>{})) EXPECT_FALSE(r.text);
}

TEST(TableRecords, OneByOne) {
  const FoundTable t = grid_table(1, 1, {});
  EXPECT_EQ(t.cols.size(), 2u);
  EXPECT_EQ(t.rows.size(), 2u);
  ASSERT_EQ(t.spans.size(), 1u);
  EXPECT_EQ(t.spans[0].row_span, 1u);
  EXPECT_EQ(t.spans[0].col_span, 1u);
  EXPECT_EQ(t.bbox, t.spans[0].box);
  EXPECT_EQ(t.header, (CellTexts{std::nullopt}));
}

}  // namespace
}  // namespace pagewren::text::tables
