// The facade's table finding: strategy names, one interpretation feeding
// words and paths in the text page's space (rotation included), and the
// word list shared by every table of a page.
#include "api/tables.h"

#include <gtest/gtest.h>

#include <string>

#include "../text/text_test_doc.h"

namespace pagewren::api {
namespace {

// Two ruled grids of 2 x 2 cells 100 wide and 25 high, with a word in
// each cell of their top rows, on a page with the given extra entries (such
// as "/Rotate 90").
Page two_grids_page(const std::string& extra = "") {
  auto b = testdoc::one_page();
  std::string content;
  for (int top : {700, 400}) {
    const int bottom = top - 50;
    for (int y : {top, top - 25, bottom})
      content += "100 " + std::to_string(y) + " m 300 " + std::to_string(y) + " l S ";
    for (int x : {100, 200, 300})
      content += std::to_string(x) + " " + std::to_string(bottom) + " m " + std::to_string(x) + " " +
                 std::to_string(top) + " l S ";
    content += "BT /F1 10 Tf 120 " + std::to_string(top - 17) + " Td (left" + std::to_string(top) +
               ") Tj 100 0 Td (right) Tj ET ";
  }
  b.add(3,
        "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]" + extra + "/Contents 4 0 R/Resources<</Font<</F1 5 0 R>>>>>>")
      .add(4, testdoc::stream("", content))
      .add(5, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>");
  return Page{testdoc::open(b), 0, core::ObjectRef{3, 0}};
}

TEST(TablesFacade, StrategyNames) {
  struct Case {
    const char* name;
    TableStrategy strategy;
  } cases[] = {{"text", TableStrategy::Text},
               {"TeXt", TableStrategy::Text},
               {"lines_strict", TableStrategy::LinesStrict},
               {"LINES_STRICT", TableStrategy::LinesStrict},
               {"lines", TableStrategy::Lines},
               {"grid", TableStrategy::Lines},
               {"", TableStrategy::Lines},
               {"text ", TableStrategy::Lines}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_table_strategy(c.name), c.strategy);
  }
}

TEST(TablesFacade, TablesShareThePageWords) {
  const Page page = two_grids_page();
  ASSERT_TRUE(page.store);
  std::vector<ApiTable> tables = find_tables(page, {});
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables[0].table.bbox, (core::Rect{100, 92, 300, 142}));
  EXPECT_EQ(tables[1].table.bbox, (core::Rect{100, 392, 300, 442}));
  EXPECT_EQ(tables[0].words.get(), tables[1].words.get());
  EXPECT_EQ(tables[0].words->size(), 4u);
  EXPECT_EQ(tables[0].table.header, (text::tables::CellTexts{"left700", "right"}));
  // Dropping one table leaves the other's texts intact.
  ApiTable lower = std::move(tables[1]);
  tables.clear();
  EXPECT_EQ(lower.words.use_count(), 1);
  EXPECT_EQ(table_extract(lower), (std::vector<text::tables::CellTexts>{{"left400", "right"}, {{}, {}}}));
}

TEST(TablesFacade, RotatedPage) {
  // A quarter turn puts the rules and the words into the same upright
  // space: the page's x becomes y, its y becomes x, so the lower grid now
  // comes first (equal tops, further left) and its top row is its right
  // column.
  const std::vector<ApiTable> tables = find_tables(two_grids_page("/Rotate 90"), {});
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables[0].table.bbox, (core::Rect{350, 100, 400, 300}));
  EXPECT_EQ(tables[1].table.bbox, (core::Rect{650, 100, 700, 300}));
  EXPECT_EQ(table_extract(tables[0]), (std::vector<text::tables::CellTexts>{{{}, "left400"}, {{}, "right"}}));
}

TEST(TablesFacade, UnreadablePage) {
  Page page = two_grids_page();
  page.page_ref = core::ObjectRef{99, 0};
  EXPECT_TRUE(find_tables(page, {}).empty());
  EXPECT_TRUE(find_tables(Page{}, {}).empty());
}

}  // namespace
}  // namespace pagewren::api
