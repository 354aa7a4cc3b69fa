// Two-column pages set by a real typesetter (troff, tests/fixtures/text/
// groff_twocol.tr: `groff -Tps groff_twocol.tr | ps2pdf - groff_twocol.pdf`):
// the lines of the text page, in block order, read column by column, with
// the title and a paragraph across the page as bands of their own.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/pagetree.h"
#include "order_test_util.h"

namespace pagewren::text::layout {
namespace {

TEST(TwoColumnsRealText, ReadColumnByColumn) {
  std::ifstream f(std::string(PAGEWREN_FIXTURES) + "/text/groff_twocol.pdf", std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  const std::string bytes = ss.str();
  ASSERT_FALSE(bytes.empty());
  auto store = core::DocumentStore::open(core::make_shared_bytes(core::Bytes(bytes.begin(), bytes.end())), true);
  ASSERT_TRUE(store.has_value());
  const std::vector<core::ObjectRef> pages = core::pagetree::page_refs(**store);
  ASSERT_EQ(pages.size(), 2u);

  // Each paragraph's marker word, in reading order.
  const std::vector<std::vector<std::string>> markers{
      {"Reading Order", "Alpha one", "Alpha two", "Bravo one", "Bravo two", "Charlie one", "Charlie three",
       "Delta one", "Delta two", "Echo one", "Foxtrot one", "Foxtrot six", "Golf one", "Hotel one", "India one"},
      {"Juliet one", "Juliet two", "Kilo one", "two ends the upper right", "Lima one", "Lima two", "Mike one",
       "two ends the lower left",
       "November one"},
  };
  for (std::size_t p = 0; p < pages.size(); ++p) {
    const TextPage page = text_page_for_page(*store, pages[p], 0);
    const std::string text = ordertest::page_lines(page);
    std::size_t at = 0;
    for (const std::string& m : markers[p]) {
      const std::size_t found = text.find(m);
      ASSERT_NE(found, std::string::npos) << m << "\n" << text;
      EXPECT_GE(found, at) << m << " out of order\n" << text;
      at = found;
    }
  }

  // The title is a block of its own, the first.
  const TextPage first = text_page_for_page(*store, pages[0], 0);
  ASSERT_FALSE(first.blocks.empty());
  ASSERT_EQ(first.blocks[0].lines.size(), 1u);
  EXPECT_EQ(ordertest::line_text(first.blocks[0].lines[0]), "Reading Order Across Two Columns");
}

}  // namespace
}  // namespace pagewren::text::layout
