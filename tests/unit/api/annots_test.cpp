// The annotation facade: handles, listings, the text of an appearance, and
// the error kinds the binding raises.
#include "api/annots.h"

#include <gtest/gtest.h>

#include <string>

#include "../text/text_test_doc.h"

namespace pagewren::api {
namespace {

// The handle points at the first page, object 3, which is turned by 90 degrees, so its text space
// measures 792 by 612. Object 4 makes this a two-page document, in which index 1 is the last valid
// one.
Page two_pages() {
  auto b = testdoc::one_page();
  b.add(2, "<</Type/Pages/Kids[3 0 R 4 0 R]/Count 2>>")
      .add(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Rotate 90>>")
      .add(4, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]>>");
  return Page{testdoc::open(b), 0, core::ObjectRef{3, 0}};
}

TEST(AnnotFacade, CreateListAndRead) {
  const Page page = two_pages();
  auto free = add_freetext_annot(page, {100, 100, 300, 150}, "Hello box", 12, {0, 0, 1}, std::nullopt, 0);
  ASSERT_TRUE(free) << free.error().display();
  EXPECT_EQ(free->page, (core::ObjectRef{3, 0}));
  EXPECT_EQ(free->type_string(), "FreeText");
  EXPECT_EQ(free->info().content, "Hello box");
  EXPECT_EQ(free->info().name, "vorn-A0");
  // The text of the appearance, in the rotated page's text space.
  EXPECT_EQ(free->get_textbox({0, 0, 792, 612}), "Hello box");
  // A rectangle that misses the text gives an empty string, not an error.
  EXPECT_EQ(free->get_textbox({0, 0, 10, 10}), "");

  // The note brings a popup with it, so the counts below tell whether the listings leave the popup
  // out.
  auto note = add_text_annot(page, {10, 10}, "n", "");
  ASSERT_TRUE(note);
  auto listed = annots(page);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);  // the popup is not listed
  EXPECT_EQ(annot_xrefs(page), (std::vector<std::uint32_t>{free->annot.num, note->annot.num}));
  EXPECT_EQ(annot_names(page), (std::vector<std::string>{"vorn-A0", "vorn-A1"}));
  EXPECT_EQ((*listed)[1].get_textbox({0, 0, 792, 612}), "");

  // The handle in note is kept across the deletion. It can still be asked for its type, which
  // falls back to the generic name, while an edit through it fails because its object is no longer
  // a dictionary.
  ASSERT_TRUE(delete_annot(page, note->annot.num));
  EXPECT_EQ(annot_xrefs(page), (std::vector<std::uint32_t>{free->annot.num}));
  EXPECT_EQ(note->type_string(), "Annot");
  auto refused = annot::set_flags(*note, 4);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ApiErrorKind::Syntax);
  EXPECT_EQ(refused.error().display(), "invalid argument: annotation is not a dictionary");
}

TEST(AnnotFacade, PagesThatAreGone) {
  // Object 3 still exists and only the index 7 is wrong, so these calls have to check the index
  // and not just the object reference. The calls that return plain vectors answer with an empty
  // one.
  const Page gone{two_pages().store, 7, core::ObjectRef{3, 0}};
  auto made = add_caret_annot(gone, {0, 0});
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().kind, ApiErrorKind::Unsupported);
  EXPECT_EQ(made.error().display(), "unsupported: page index out of range");
  EXPECT_EQ(annots(gone).error().display(), "page index 7 out of range");
  EXPECT_TRUE(annot_xrefs(gone).empty());
  EXPECT_TRUE(annot_names(gone).empty());
  EXPECT_EQ(delete_annot(gone, 5).error().display(), "invalid argument: page index out of range");
  EXPECT_EQ(AnnotHandle::make(gone.store, 2, {9, 0}).error().display(), "page index 2 out of range");
  EXPECT_EQ(annot_kind_name(AnnotKind::Other), "Annot");
}

}  // namespace
}  // namespace pagewren::api
