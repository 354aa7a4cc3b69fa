// Page labels read from the /PageLabels number tree.
#include "edit/pagelabel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "../../support/test_pdf.h"

namespace pagewren::edit::pagelabel {
namespace {


// One page; the catalog's /PageLabels is `labels`; objects 10.. are extra.
core::StoreHandle with_labels(const std::string& labels, const std::vector<std::string>& extra = {}) {
  testpdf::PdfBuilder b = testpdf::rooted();
  b.add(1, "<< /Type /Catalog /Pages 2 0 R /PageLabels " + labels + " >>")
      .add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>");
  for (std::size_t i = 0; i < extra.size(); ++i) b.add(static_cast<std::uint32_t>(10 + i), extra[i]);
  return b.open();
}

TEST(PageLabel, LabelsOfPagesByRule) {
  struct Case {
    std::string labels;
    std::vector<std::string> extra;
    std::vector<std::pair<std::uint64_t, std::string>> expect;
  };
  const Case cases[] = {
      {"<< /Nums [0 << /S /r >> 4 << /S /D >>] >>", {}, {{0, "i"}, {3, "iv"}, {4, "1"}, {10, "7"}}},
      {"<< /Nums [0 << /S /A /St 27 >>] >>", {}, {{0, "AA"}, {25, "ZZ"}, {26, "AAA"}}},
      {"<< /Nums [0 << /S /R /St 1999 >>] >>", {}, {{0, "MCMXCIX"}, {2001, "MMMM"}}},
      {"<< /Nums [0 << /S /R /St 0 >> 5 << /S /a /St -2 >>] >>", {}, {{0, "0"}, {5, "-2"}, {8, "a"}}},
      // Prefix alone without a style; nothing at all gives the empty text.
      {"<< /Nums [0 << /P (A-) >> 3 << >>] >>", {}, {{0, "A-"}, {2, "A-"}, {3, ""}}},
      // Before the first range: empty; far beyond the pages: the last range.
      {"<< /Nums [2 << /S /D >>] >>", {}, {{0, ""}, {1, ""}, {2, "1"}, {1000, "999"}}},
      // /S /Roman reads as R; an empty name as no style.
      {"<< /Nums [0 << /S /Roman >> 2 << /S / /P (x) >>] >>", {}, {{1, "II"}, {2, "x"}}},
      // Equal keys: the first met governs.
      {"<< /Nums [0 << /S /D /P (a) >> 0 << /S /D /P (b) >>] >>", {}, {{0, "a1"}}},
      // Odd item ignored; real and reference keys skipped; value by reference.
      {"<< /Nums [0 10 0 R 1.0 << /P (r) >> 11 0 R << /P (q) >> 5] >>",
       {"<< /S /D /P (p) >>", "3"},
       {{0, "p1"}, {1, "p2"}, {5, "p6"}}},
      // /Kids after /Nums; a UTF-16 prefix.
      {"<< /Kids [10 0 R] >>", {"<< /Nums [0 << /P <FEFF00E9> /S /D >>] >>"}, {{0, "\xC3\xA9" "1"}}},
      // A node that lists itself as its kid ends without looping.
      {"10 0 R", {"<< /Kids [10 0 R 10 0 R] /Nums [0 << /S /D >>] >>"}, {{0, "1"}}},
      // Not a number tree.
      {"(labels)", {}, {{0, ""}}},
  };
  for (const Case& c : cases) {
    auto store = with_labels(c.labels, c.extra);
    for (const auto& [page, label] : c.expect)
      EXPECT_EQ(get_page_label(*store, page), label) << c.labels << " page " << page;
  }
}

TEST(PageLabel, TreeDepthIsBounded) {
  // A chain of nodes 10 -> 11 -> ... whose rule sits at the given level.
  for (const auto& [depth, label] : std::vector<std::pair<int, std::string>>{{50, "1"}, {51, ""}}) {
    std::vector<std::string> extra;
    for (int level = 1; level < depth; ++level) extra.push_back("<< /Kids [" + std::to_string(10 + level) + " 0 R] >>");
    extra.push_back("<< /Nums [0 << /S /D >>] >>");
    auto store = with_labels("<< /Kids [10 0 R] >>", extra);
    EXPECT_EQ(get_page_label(*store, 0), label) << depth;
  }
}

TEST(PageLabel, RulesAreSortedStably) {
  auto store = with_labels("<< /Nums [4 << /S /D >> 0 << /S /r /P (x) >> -1 << >>] >>");
  const auto rules = get_page_labels(*store);
  ASSERT_EQ(rules.size(), 3u);
  EXPECT_EQ(rules[0].start_page, 0u);
  EXPECT_EQ(rules[0].prefix, "x");
  EXPECT_EQ(rules[0].style, 'r');
  EXPECT_EQ(rules[1].start_page, 4u);
  EXPECT_EQ(rules[2].start_page, std::numeric_limits<std::uint64_t>::max());
  EXPECT_FALSE(rules[2].has_style);
}

TEST(PageLabel, NumberTexts) {
  struct Case {
    char style;
    std::int64_t value;
    std::string text;
  };
  const Case cases[] = {
      {'D', 42, "42"},      {'D', -7, "-7"},         {'r', 4, "iv"},
      {'R', 3999, "MMMCMXCIX"}, {'a', 1, "a"},       {'A', 52, "ZZ"},
      {'A', 53, "AAA"},     {'x', 5, "5"},           {'r', 0, "0"},
      // Huge values would make texts of millions of characters: decimal.
      {'R', std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
      {'a', 1LL << 40, "1099511627776"},
  };
  for (const Case& c : cases) EXPECT_EQ(number_text(c.style, c.value), c.text) << c.style << " " << c.value;
}

TEST(PageLabel, ValueArithmeticDoesNotOverflow) {
  auto store = with_labels("<< /Nums [0 << /S /D /St 9223372036854775807 >>] >>");
  EXPECT_EQ(get_page_label(*store, 1), "-9223372036854775808");
}

}  // namespace
}  // namespace pagewren::edit::pagelabel
