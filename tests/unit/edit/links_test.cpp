// Adding link annotations to a page, one at a time and several at once.
#include "edit/links.h"

#include <gtest/gtest.h>

#include "edit_test_support.h"

namespace pagewren::edit::links {
namespace {

using testing::key_text;
using testing::object_text;

// Runs the same four links through both entry points on identical documents, then compares the
// results object by object. The existing Annots entry must stay in front of the new ones.
TEST(Links, SeveralAtOnceAsOneAtATime) {
  const std::vector<NewLink> links = {
      {{1, 2, 3, 4}, Uri{"https://x"}}, {{5, 6, 7, 8}, Goto{0}}, {{0, 0, 1, 1}, Goto{9}}, {{0, 0, 2, 2}, NoTarget{}}};
  auto one = testing::one_page("/Annots [3 0 R]").open();
  auto batch = testing::one_page("/Annots [3 0 R]").open();
  ASSERT_TRUE(one && batch);
  for (const NewLink& l : links) ASSERT_TRUE(insert_link(*one, 0, l.rect, l.target));
  const auto added = insert_links(*batch, 0, links);
  ASSERT_TRUE(added) << added.error().display();
  ASSERT_EQ(added->size(), links.size());
  EXPECT_EQ(key_text(*batch, 3, "Annots"), "[3 0 R 4 0 R 5 0 R 6 0 R 7 0 R]");
  // Starts at 3 to compare the page itself as well as the four annotations, 4 to 7.
  for (std::uint32_t n = 3; n <= 7; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(object_text(*batch, n), object_text(*one, n));
  }
  // Object 5 is the second link, and page index 0 is object 3.
  EXPECT_EQ(key_text(*batch, 5, "Dest"), "[3 0 R /XYZ null null null]");
  EXPECT_EQ(key_text(*batch, 6, "Dest"), "<absent>");  // a page the document lacks
}

TEST(Links, NothingIsAddedOnFailureOrForNoLinks) {
  auto store = testing::one_page().open();
  ASSERT_TRUE(store);
  const NewLink link{{0, 0, 1, 1}, Uri{"u"}};
  // The document has one page, so index 1 is the first one out of range.
  const auto bad = insert_links(*store, 1, std::span(&link, 1));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "invalid argument: page index out of range");
  // An empty list succeeds with an empty result and writes nothing: no Annots array appears and
  // the store does not become dirty.
  const auto none = insert_links(*store, 0, {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(key_text(*store, 3, "Annots"), "<absent>");
  EXPECT_FALSE(store->is_dirty());
}

}  // namespace
}  // namespace pagewren::edit::links
