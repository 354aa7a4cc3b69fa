// Named destinations read from the /Names /Dests name tree.
#include "edit/names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../support/test_pdf.h"

namespace pagewren::edit::names {
namespace {

// Two pages; the catalog's /Names /Dests is `tree`; objects 10.. are extra.
core::StoreHandle with_dests(const std::string& tree, const std::vector<std::string>& extra) {
  testpdf::PdfBuilder b = testpdf::rooted();
  b.add(1, "<< /Type /Catalog /Pages 2 0 R /Names << /Dests " + tree + " >> >>")
      .add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>")
      .add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>")
      .add(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>");
  for (std::size_t i = 0; i < extra.size(); ++i) b.add(static_cast<std::uint32_t>(10 + i), extra[i]);
  return b.open();
}

// A kid that leads back to a node above it is not walked again, whether
// that node is the root or lies below it: every pair is listed once and
// every name is still found.
TEST(NameTree, KidsLeadingBackUpAreSkipped) {
  struct Case {
    const char* what;
    std::string tree;
    std::vector<std::string> extra;
  };
  const Case cases[] = {
      {"root lists itself", "10 0 R", {"<< /Names [(a) [3 0 R /Fit]] /Kids [10 0 R 11 0 R] >>",
                                       "<< /Names [(b) [4 0 R /Fit]] >>"}},
      {"kid lists the root", "10 0 R", {"<< /Names [(a) [3 0 R /Fit]] /Kids [11 0 R] >>",
                                        "<< /Names [(b) [4 0 R /Fit]] /Kids [10 0 R] >>"}},
      {"kid lists itself", "10 0 R", {"<< /Names [(a) [3 0 R /Fit]] /Kids [11 0 R] >>",
                                      "<< /Names [(b) [4 0 R /Fit]] /Kids [11 0 R] >>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    core::StoreHandle store = with_dests(c.tree, c.extra);
    const auto listed = resolve_names(*store);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].first, "a");
    EXPECT_EQ(listed[0].second.page, 0);
    EXPECT_EQ(listed[1].first, "b");
    EXPECT_EQ(listed[1].second.page, 1);
    const PageIndexMap map = page_index_map(*store);
    EXPECT_EQ(resolve_link(*store, core::BytesView("b"), map), 1u);
    EXPECT_EQ(resolve_link(*store, core::BytesView("c"), map), std::nullopt);
  }
}

}  // namespace
}  // namespace pagewren::edit::names
