// Content-stream rewrites: joining, wrapping, damaged streams, retargeting
// /Contents.
#include "edit/content_streams.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "edit_test_support.h"

namespace pagewren::edit::content_streams {
namespace {

using testing::content_numbers;
using testing::key_text;
using testing::one_page;
using testing::stream_text;

// Besides three streams, one of them empty, the array holds a number, a name and a reference to
// object 40, which is never added. Returning the builder lets a test add objects and open a fresh
// store.
testpdf::PdfBuilder three_streams() {
  return one_page("/Contents [4 0 R 5 0 R 6 0 R 9 /N 40 0 R]").stream(4, "", "A").stream(5, "", "").stream(6, "", "B");
}

// Parts are joined by a line feed, so the empty stream 5 leaves two in a row: "A", "", "B" become
// "A\n\nB". Object 40 adds no text and no separator.
TEST(Contents, CleanWrapAndRead) {
  for (bool wrap : {false, true}) {
    auto store = three_streams().open();
    const std::uint32_t next = store->xref_length();
    ASSERT_TRUE(wrap ? wrap_contents(*store, 0) : clean_contents(*store, 0));
    EXPECT_EQ(content_numbers(*store), std::vector<std::uint32_t>{next});
    EXPECT_EQ(stream_text(*store, next), wrap ? "q\nA\n\nB\nQ\n" : "A\n\nB");
    EXPECT_EQ(stream_text(*store, 4), "A");
  }
  auto empty = one_page().open();
  ASSERT_TRUE(wrap_contents(*empty, 0));
  EXPECT_EQ(testing::page_content(*empty), "q\n\nQ\n");
  auto store = three_streams().open();
  // Qualified to reach the function under test, not the testing helper of the same name. It lists
  // 40 although that object is missing.
  EXPECT_EQ(content_streams::content_numbers(*store, {3, 0}), (std::vector<std::uint32_t>{4, 5, 6, 40}));
  EXPECT_EQ(read_contents(*store, {3, 0}), "A\n\nB");
}

// Rewriting with a part missing would lose content, so both writers refuse before touching
// anything, while reading returns what it can decode.
TEST(Contents, DamagedStreamFailsAndChangesNothing) {
  auto store = one_page("/Contents [4 0 R 5 0 R]").stream(4, "", "A").stream(5, "/Filter /FlateDecode", "garbage").open();
  const std::uint32_t objects = store->xref_length();
  const std::string page = testing::object_text(*store, 3);
  EXPECT_FALSE(clean_contents(*store, 0));
  EXPECT_FALSE(wrap_contents(*store, 0));
  EXPECT_EQ(store->xref_length(), objects);
  EXPECT_EQ(testing::object_text(*store, 3), page);
  EXPECT_EQ(read_contents(*store, {3, 0}), "A");
}

TEST(Contents, SetContents) {
  auto store = three_streams().add(7, "<< /A 1 >>").open();
  const std::vector<std::pair<std::uint32_t, std::string>> bad = {
      {0, "invalid argument: bad xref"}, {99, "invalid argument: bad xref"}, {7, "invalid argument: xref is no stream"}};
  for (const auto& [xref, text] : bad) EXPECT_EQ(set_contents(*store, 0, xref).error().display(), text);
  EXPECT_EQ(set_contents(*store, 1, 5).error().display(), "unsupported: page index out of range");
  // Stream 6 is already in the list; the whole array is replaced by that single reference.
  ASSERT_TRUE(set_contents(*store, 0, 6));
  EXPECT_EQ(key_text(*store, 3, "Contents"), "6 0 R");
}

}  // namespace
}  // namespace pagewren::edit::content_streams
