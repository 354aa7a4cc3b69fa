// Annotation deletion and the deletion of replies: what leaves /Annots,
// what is deleted with the annotation, and what must survive.
#include "edit/annot_delete.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "edit/annot_popup.h"
#include "edit_test_support.h"

namespace pagewren::edit::annot {
namespace {

using testing::key_text;
using testing::object_text;
using testing::one_page;

// An object counts as gone only when the change set holds an entry for it that is marked deleted.
// One that was not touched has no entry and gives false, and so does one that was merely
// rewritten, so the kept lists accept both.
bool gone(core::DocumentStore& store, std::uint32_t num) {
  auto e = store.change_set_lookup(num);
  return e && e->is_deleted();
}

TEST(AnnotDelete, UnlinksAndDeletesWhatItOwns) {
  // The strings hold the text of the /Annots array before and after the call. The two number lists
  // name objects to look up in the change set; an object in neither list is left unchecked, such
  // as 20 in the file attachment row.
  struct Case {
    const char* what;
    std::string annots;
    std::uint32_t num;
    std::string annots_after;
    std::vector<std::uint32_t> deleted;
    std::vector<std::uint32_t> kept;
  };
  // Row one drops both "10 0 R" and "10 3 R", so entries match by object number whatever their
  // generation; 20 goes too, because 17, which also uses it, is not on the page's list. With 17
  // listed, 20 stays. An /N that is a dictionary of states is not followed, hence 20 survives 13.
  // Popup 15 names 14 as its /Parent, so it goes with 14 but not with 16. Where an appearance or
  // the list names the page itself, the entry leaves the list and object 3 survives.
  const std::vector<Case> cases = {
      {"listed twice, other generation too", "[10 0 R 11 0 R 10 3 R]", 10, "[11 0 R]", {10, 20}, {11}},
      {"file attachment", "[12 0 R]", 12, "[]", {12, 21, 22}, {}},
      {"states of a check box stay", "[13 0 R]", 13, "[]", {13}, {20}},
      {"popup goes along", "[14 0 R 15 0 R 11 0 R]", 14, "[11 0 R]", {14, 15}, {11}},
      {"another's popup stays", "[16 0 R 15 0 R 11 0 R]", 16, "[15 0 R 11 0 R]", {16}, {15, 14}},
      {"shared appearance stays", "[10 0 R 17 0 R]", 10, "[17 0 R]", {10}, {20}},
      {"not listed", "[11 0 R]", 10, "[11 0 R]", {}, {10, 20}},
      {"appearance naming the page", "[18 0 R]", 18, "[]", {18}, {3}},
      {"the page listed as its own annotation", "[3 0 R 11 0 R]", 3, "[11 0 R]", {}, {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every row gets the same objects and differs only in /Annots. Objects absent from a row's
    // list still exist in its document, which is what makes the unlisted 17 and the unlisted 10
    // meaningful cases.
    auto store = one_page("/Annots " + c.annots)
                     .add(10, "<< /Subtype /Square /AP << /N 20 0 R >> >>")
                     .add(11, "<< /Subtype /Circle >>")
                     .add(12, "<< /Subtype /FileAttachment /FS 21 0 R /AP << /D 20 0 R >> >>")
                     .add(13, "<< /Subtype /Widget /AP << /N << /On 20 0 R >> >> >>")
                     .add(14, "<< /Subtype /Text /Popup 15 0 R >>")
                     .add(15, "<< /Type /Annot /Subtype /Popup /Parent 14 0 R >>")
                     .add(16, "<< /Subtype /Text /Popup 15 0 R >>")
                     .add(17, "<< /Subtype /Square /AP << /N 20 0 R >> >>")
                     .add(18, "<< /Subtype /Square /AP << /N 3 0 R >> >>")
                     .stream(20, "", "0 0 m")
                     .add(21, "<< /Type /Filespec /F (a) /EF << /F 22 0 R /UF 22 0 R >> >>")
                     .stream(22, "/Type /EmbeddedFile", "bytes")
                     .open();
    // Success is expected in every row, also for an annotation that is not listed: that call is a
    // no-op and not an error.
    ASSERT_TRUE(delete_annot(*store, {3, 0}, c.num, 0));
    // An emptied list stays on the page as "[]"; the key is not removed.
    EXPECT_EQ(key_text(*store, 3, "Annots"), c.annots_after);
    for (std::uint32_t n : c.deleted) EXPECT_TRUE(gone(*store, n)) << n;
    for (std::uint32_t n : c.kept) EXPECT_FALSE(gone(*store, n)) << n;
  }
}

TEST(AnnotDelete, IndirectAnnotsAndPagesWithout) {
  // The list is held by object 9 and the page only refers to it.
  auto store = one_page("/Annots 9 0 R").add(9, "[10 0 R]").add(10, "<< /Subtype /Square >>").open();
  ASSERT_TRUE(delete_annot(*store, {3, 0}, 10, 0));
  EXPECT_EQ(key_text(*store, 3, "Annots"), "[]");
  // The shortened list is written into the page as a direct array, and object 9 keeps its old
  // text. Anything else that refers to 9 would therefore see no change.
  EXPECT_EQ(object_text(*store, 9), "[10 0 R]");

  auto bare = one_page().add(10, "<< /Subtype /Square >>").open();
  ASSERT_TRUE(delete_annot(*bare, {3, 0}, 10, 0));
  // Without /Annots nothing is written at all: no empty array appears on the page, and 10 itself
  // is not deleted.
  EXPECT_TRUE(bare->change_set_entries().empty());

  auto broken = one_page().add(10, "(a string)").open();
  // Object 10 is passed as the page as well. It resolves to a string, so the call fails instead of
  // treating the page as one without annotations.
  auto r = delete_annot(*broken, {10, 0}, 10, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "invalid argument: page is not a dictionary");
}

// One deletion after another reuses what the page's annotations hold; an
// edit made in between (an annotation rewritten, the page's list changed)
// is seen by the next deletion.
TEST(AnnotDelete, LaterDeletionsSeeEditsMadeBetween) {
  // Each scenario needs a document of its own, because deletions stay in the store's change set.
  // Annotations 10 and 17 share appearance 20; 19 with its appearance 21 exists but is not listed
  // yet.
  auto doc = [] {
    return one_page("/Annots [10 0 R 17 0 R 11 0 R]")
        .add(10, "<< /Subtype /Square /AP << /N 20 0 R >> >>")
        .add(11, "<< /Subtype /Circle >>")
        .add(17, "<< /Subtype /Square /AP << /N 20 0 R >> >>")
        .add(19, "<< /Subtype /Square /AP << /N 21 0 R >> >>")
        .stream(20, "", "0 0 m")
        .stream(21, "", "0 0 m")
        .open();
  };
  // 17 no longer shares the appearance: it goes with 10.
  auto store = doc();
  // Deleting the unrelated 11 comes first so that the next deletion on this page has earlier
  // results to reuse. Without it, the edit below would be seen on a first look and the test would
  // show nothing.
  ASSERT_TRUE(delete_annot(*store, {3, 0}, 11, 0));
  // 17 stays in the page's list but becomes an empty dictionary, so its reference to 20 is gone
  // and 10 is the last holder.
  ASSERT_TRUE(store->update_object(17, core::PdfObject(core::Dictionary{})));
  ASSERT_TRUE(delete_annot(*store, {3, 0}, 10, 0));
  EXPECT_TRUE(gone(*store, 20));
  // Untouched between the deletions, 17 keeps it.
  store = doc();
  ASSERT_TRUE(delete_annot(*store, {3, 0}, 11, 0));
  ASSERT_TRUE(delete_annot(*store, {3, 0}, 10, 0));
  EXPECT_FALSE(gone(*store, 20));
  // With 10 deleted before, 17 is now the only user of 20, so this deletion takes the appearance
  // along.
  ASSERT_TRUE(delete_annot(*store, {3, 0}, 17, 0));
  EXPECT_TRUE(gone(*store, 20));
  // An annotation listed meanwhile that shares 21 keeps it.
  store = doc();
  ASSERT_TRUE(delete_annot(*store, {3, 0}, 11, 0));
  auto page = *store->resolve({3, 0});
  // The page's dictionary is copied, changed and stored back whole, so its other entries such as
  // /MediaBox are carried over.
  core::Dictionary listed = *page->as_dict();
  // The new list replaces 17 and 10 by 19 and 22. Object 22 does not exist at this point; it is
  // written below, before the deletion that has to find it.
  listed.set("Annots", core::PdfObject(core::Array{core::PdfObject(core::ObjectRef{19, 0}),
                                                   core::PdfObject(core::ObjectRef{22, 0})}));
  ASSERT_TRUE(store->update_object(3, core::PdfObject(std::move(listed))));
  // 22 becomes a copy of 19 and so names the same appearance 21.
  ASSERT_TRUE(store->update_object(22, *store->resolve({19, 0}).value()));
  ASSERT_TRUE(delete_annot(*store, {3, 0}, 19, 0));
  // Results remembered from before the edit know neither 19 nor 22. Only a fresh look at the list
  // finds that 22 still uses 21.
  EXPECT_FALSE(gone(*store, 21));
  EXPECT_EQ(key_text(*store, 3, "Annots"), "[22 0 R]");
}

TEST(AnnotReplies, DirectRepliesAndTheirPopupsGo) {
  // 10 is the target with its popup 11; 12 and 13 reply to it (13 with its
  // popup 14); 15 replies to 12; 16 replies to 10 but names the target's
  // popup as its own; 17 lists no /IRT.
  auto store = one_page("/Annots [10 0 R 11 0 R 12 0 R 13 0 R 14 0 R 15 0 R 16 0 R 17 0 R 12 0 R]")
                   .add(10, "<< /Subtype /Text /Popup 11 0 R >>")
                   .add(11, "<< /Subtype /Popup /Parent 10 0 R >>")
                   .add(12, "<< /Subtype /Text /IRT 10 0 R >>")
                   .add(13, "<< /Subtype /Text /IRT 10 0 R /Popup 14 0 R >>")
                   .add(14, "<< /Subtype /Popup /Parent 13 0 R >>")
                   .add(15, "<< /Subtype /Text /IRT 12 0 R >>")
                   .add(16, "<< /Subtype /Text /IRT 10 0 R /Popup 11 0 R >>")
                   .add(17, "<< /Subtype /Text >>")
                   .open();
  // The target is given as store, page and annotation. It is not deleted itself; the call removes
  // what answers it.
  ASSERT_TRUE(delete_responses({store.get(), {3, 0}, {10, 0}}));
  // Both entries for 12 are gone and the rest keep their order. 15 stays although the annotation
  // it replies to was deleted, since only direct replies to 10 are taken. 11 stays although the
  // deleted 16 names it, because it is the target's own popup.
  EXPECT_EQ(key_text(*store, 3, "Annots"), "[10 0 R 11 0 R 15 0 R 17 0 R]");
  for (std::uint32_t n : {12u, 13u, 14u, 16u}) EXPECT_TRUE(gone(*store, n)) << n;
  for (std::uint32_t n : {10u, 11u, 15u, 17u}) EXPECT_FALSE(gone(*store, n)) << n;
}

TEST(AnnotReplies, CyclesEnd) {
  // Replies to each other, popups naming each other and the target; 12,
  // named as the target's popup, counts as its popup and stays.
  auto store = one_page("/Annots [10 0 R 11 0 R 12 0 R]")
                   .add(10, "<< /Subtype /Text /IRT 11 0 R /Popup 12 0 R >>")
                   .add(11, "<< /Subtype /Text /IRT 10 0 R /Popup 10 0 R >>")
                   .add(12, "<< /Subtype /Text /IRT 10 0 R /Popup 11 0 R /Parent 12 0 R >>")
                   .open();
  // 11 replies to 10 and is deleted, but its /Popup names the target, which must not go along with
  // it. 12 also carries /IRT 10 0 R, yet being the target's popup outweighs being a reply.
  ASSERT_TRUE(delete_responses({store.get(), {3, 0}, {10, 0}}));
  EXPECT_EQ(key_text(*store, 3, "Annots"), "[10 0 R 12 0 R]");
  EXPECT_TRUE(gone(*store, 11));
  EXPECT_FALSE(gone(*store, 10));
  EXPECT_FALSE(gone(*store, 12));
}

TEST(AnnotReplies, ManyRepliesInOnePass) {
  // Many replies sharing one appearance, which goes with the last of them.
  constexpr std::uint32_t kReplies = 2000;
  // The array is left open here and gets its closing bracket when the page is written.
  std::string annots = "[10 0 R";
  auto b = one_page();
  b.add(10, "<< /Subtype /Text >>");
  // Replies take the numbers 100 to 2099, clear of the target 10 and the shared appearance 11.
  for (std::uint32_t i = 0; i < kReplies; ++i) {
    annots += " " + std::to_string(100 + i) + " 0 R";
    b.add(100 + i, "<< /Subtype /Text /IRT 10 0 R /AP << /N 11 0 R >> >>");
  }
  b.stream(11, "", "0 0 m");
  // The page is object 3. It is given in full at this point because its /Annots text is complete
  // only after the loop.
  auto store = b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots " + annots + "] >>").open();
  ASSERT_TRUE(delete_responses({store.get(), {3, 0}, {10, 0}}));
  EXPECT_EQ(key_text(*store, 3, "Annots"), "[10 0 R]");
  // Checking the last reply, 2099, is enough here, since the list above already shows that none of
  // the 2000 remains on the page.
  EXPECT_TRUE(gone(*store, 100 + kReplies - 1));
  EXPECT_TRUE(gone(*store, 11));  // shared only among the replies
}

}  // namespace
}  // namespace pagewren::edit::annot
