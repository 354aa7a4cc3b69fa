// Flattening the page tree, the page-order edits and the CropBox setter.
#include "edit/page_ops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "edit_test_support.h"
#include "core/pagetree.h"
#include "core/serialize.h"

namespace pagewren::edit::page_ops {
namespace {

using core::ObjectRef;
using testing::key_text;
using testing::object_text;
using testing::stream_text;

// The object stored under `num`, in PDF syntax.
std::string text_of(core::DocumentStore& store, std::uint32_t num) {
  // A failed lookup becomes a marker text, so a comparison fails with a readable message instead
  // of dereferencing an error.
  auto t = store.xref_object(num);
  return t ? *t : "<error>";
}

// Keeps two outcomes apart: "<error>" when the lookup itself fails and "<absent>" when the object
// was read but lacks the key.
std::string key_of(core::DocumentStore& store, std::uint32_t num, std::string_view key) {
  auto v = store.xref_get_key(num, key);
  if (!v) return "<error>";
  return v->value_or("<absent>");
}

// Catalog 1, root 2, intermediate node 3 (carrying the given entries), leaves
// 4 and 5 under it with the given entries of their own.
testpdf::PdfBuilder nested(const std::string& mid, const std::string& leaf4 = "", const std::string& leaf5 = "") {
  testpdf::PdfBuilder b = testpdf::rooted();
  // The root carries its own /MediaBox and /Resources, so a test can tell a value taken from the
  // nearer node 3 from one that has to come from the root.
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .add(2, "<< /Type /Pages /Kids [3 0 R] /Count 2 /MediaBox [0 0 1 1] /Resources << /Font << >> >> >>")
      .add(3, "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R] /Count 2 " + mid + " >>")
      .add(4, "<< /Type /Page /Parent 3 0 R " + leaf4 + " >>")
      .add(5, "<< /Type /Page /Parent 3 0 R " + leaf5 + " >>");
  return b;
}

TEST(FlattenPageTree, PushesInheritedAttributesIntoLeaves) {
  // Leaf 4 overrides /Rotate with 0 and leaf 5 has an explicit null, which separates a real value
  // that happens to be zero from a missing one.
  auto store = nested("/MediaBox [0 0 300 400] /Rotate 90", "/Rotate 0", "/Rotate null").open();
  const std::string before_mid = text_of(*store, 3);
  auto root = flatten_page_tree(store);
  ASSERT_TRUE(root) << root.error().display();
  EXPECT_EQ(root->root, (ObjectRef{2, 0}));
  EXPECT_EQ(key_of(*store, 2, "Kids"), "[4 0 R 5 0 R]");
  EXPECT_EQ(key_of(*store, 2, "Count"), "2");
  // Once the leaves hold the values, the root gives them up. If they stayed, a page added later
  // without its own box would silently inherit them.
  EXPECT_EQ(key_of(*store, 2, "MediaBox"), "<absent>");
  EXPECT_EQ(key_of(*store, 2, "Resources"), "<absent>");
  for (std::uint32_t leaf : {4u, 5u}) {
    // The box of node 3 wins over the root's [0 0 1 1], because the search goes upwards and stops
    // at the nearest holder.
    EXPECT_EQ(key_of(*store, leaf, "MediaBox"), "[0 0 300 400]") << leaf;
    // Leaves pointed at node 3 before; they must now name the root, which lists them directly in
    // /Kids.
    EXPECT_EQ(key_of(*store, leaf, "Parent"), "2 0 R") << leaf;
    // Neither the leaves nor node 3 have resources, so these come from two levels up.
    EXPECT_EQ(key_of(*store, leaf, "Resources"), "<</Font <<>>>>") << leaf;
  }
  EXPECT_EQ(key_of(*store, 4, "Rotate"), "0");   // its own value stays
  EXPECT_EQ(key_of(*store, 5, "Rotate"), "90");  // null counts as absent
  EXPECT_EQ(text_of(*store, 3), before_mid);     // intermediate node unchanged
  EXPECT_EQ(root_kids(*root), (std::vector<ObjectRef>{{4, 0}, {5, 0}}));
}

TEST(FlattenPageTree, ReferencedResourcesBecomeDirectCopies) {
  testpdf::PdfBuilder b = testpdf::rooted();
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /Resources 6 0 R >>")
      .add(3, "<< /Type /Page /Parent 2 0 R >>")
      .add(6, "<< /XObject << /Im1 7 0 R >> >>");
  auto store = b.open();
  ASSERT_TRUE(flatten_page_tree(store));
  // Only the outer reference 6 0 R is resolved. The reference to 7 0 R inside it is kept as it is,
  // so each page gets its own dictionary while the image itself stays shared.
  EXPECT_EQ(key_of(*store, 3, "Resources"), "<</XObject <</Im1 7 0 R>>>>");
}

TEST(FlattenPageTree, AncestorCycleAndDepthLimit) {
  // Node 3 lists itself as its own parent: the walk stops without a value.
  testpdf::PdfBuilder cyclic = testpdf::rooted();
  cyclic.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .add(2, "<< /Type /Pages /Kids [4 0 R] /Count 1 >>")
      .add(3, "<< /Type /Pages /Parent 3 0 R >>")
      .add(4, "<< /Type /Page /Parent 3 0 R >>");
  auto store = cyclic.open();
  // The damaged ancestry is not an error: the page is kept and simply ends up without the
  // attribute.
  auto flat = flatten_page_tree(store);
  ASSERT_TRUE(flat) << flat.error().display();
  EXPECT_EQ(key_of(*store, 4, "MediaBox"), "<absent>");

  // A recursion-depth limit of 2 searches the leaf and its parent only.
  core::Limits limits;
  limits.max_recursion_depth = 2;
  testpdf::PdfBuilder chain = testpdf::rooted();
  chain.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 1 1] >>")
      .add(3, "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R] /Count 1 /Rotate 90 >>")
      .add(4, "<< /Type /Page /Parent 3 0 R >>");
  // The limit belongs to the opened store, which is how it reaches the ancestor search.
  auto shallow = chain.open(limits);
  auto flat2 = flatten_page_tree(shallow);
  ASSERT_TRUE(flat2) << flat2.error().display();
  EXPECT_EQ(key_of(*shallow, 4, "Rotate"), "90");
  EXPECT_EQ(key_of(*shallow, 4, "MediaBox"), "<absent>");  // held by the grandparent
}

TEST(FlattenPageTree, BrokenCatalogs) {
  struct Case {
    std::string catalog;
    std::string trailer;
    std::string text;
  };
  // The first case describes a complete page tree, but inline. It is still refused, because
  // PageTreeRoot identifies the root by reference and the later edits address it that way.
  const Case cases[] = {
      {"<< /Type /Catalog /Pages << /Type /Pages /Kids [3 0 R] /Count 1 >> >>", "/Root 1 0 R",
       "catalog /Pages is not an indirect reference"},
      {"<< /Type /Catalog >>", "/Root 1 0 R", "catalog /Pages is not an indirect reference"},
      {"[1 2 3]", "/Root 1 0 R", "/Root is not a dictionary"},
  };
  for (const Case& c : cases) {
    testpdf::PdfBuilder b = testpdf::rooted();
    b.add(1, c.catalog).add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .add(3, "<< /Type /Page /Parent 2 0 R >>").trailer(c.trailer);
    auto store = b.open();
    auto root = flatten_page_tree(store);
    ASSERT_FALSE(root) << c.catalog;
    EXPECT_EQ(root.error().kind, core::CoreErrorKind::Xref) << c.catalog;
    // Only part of the message is matched, so whatever else the error display adds around it does
    // not matter here.
    EXPECT_NE(root.error().display().find(c.text), std::string::npos) << root.error().display();
  }
}

TEST(SetCropbox, ClipsToTheMediaBox) {
  struct Case {
    core::Rect rect;
    std::string stored;
  };
  // The rectangle is put in order and then cut to [0 0 612 792]. Corners 100,100 and 50,50 swap to
  // 50,50,100,100; a bottom edge of -5 becomes 0 while the other sides stay. A rectangle wholly
  // outside, such as 700,800 to 900,1000, has no overlap and is stored as all zeros.
  const Case cases[] = {
      {{-10, -10, 700, 900}, "[0.0 0.0 612.0 792.0]"},
      {{100, 100, 50, 50}, "[50.0 50.0 100.0 100.0]"},
      {{700, 800, 900, 1000}, "[0.0 0.0 0.0 0.0]"},
      {{10, -5, 20, 30}, "[10.0 0.0 20.0 30.0]"},
  };
  for (const Case& c : cases) {
    testpdf::PdfBuilder b = testpdf::rooted();
    b.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792] >>")
        .add(3, "<< /Type /Page /Parent 2 0 R >>");
    auto store = b.open();
    // The box sits on the root in this document, so flattening first gives leaf 3 its own copy.
    auto root = flatten_page_tree(store);
    ASSERT_TRUE(root);
    ASSERT_TRUE(set_cropbox(*root, 0, c.rect));
    EXPECT_EQ(key_of(*store, 3, "CropBox"), c.stored);
  }
}

TEST(SetPageEntry, IndexPastTheEndAndBrokenLeaf) {
  testpdf::PdfBuilder b = testpdf::rooted();
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>")
      .add(3, "<< /Type /Page /Parent 2 0 R >>")
      .add(4, "(not a page)");
  auto store = b.open();
  // The handle is built by hand without flattening. That works because the root already lists its
  // leaves directly.
  PageTreeRoot root{store, {2, 0}};
  // With two pages, index 2 is the first one past the end.
  auto past = set_page_entry(root, 2, "Rotate", core::PdfObject(90));
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().display(), "unsupported: page index out of range");
  // This index is in range, but object 4 is a string, so the failure comes from the leaf and not
  // from the index.
  auto leaf = set_page_entry(root, 1, "Rotate", core::PdfObject(90));
  ASSERT_FALSE(leaf);
  EXPECT_NE(leaf.error().display().find("page leaf is not a dictionary"), std::string::npos);
  // The broken neighbour does not stop an edit of the good page.
  ASSERT_TRUE(set_page_entry(root, 0, "Rotate", core::PdfObject(90)));
  EXPECT_EQ(key_of(*store, 3, "Rotate"), "90");
}


// Catalog 1, flat root 2, pages A = 3, B = 4, C = 5 sharing content 6.
testpdf::PdfBuilder three_pages() {
  // Each page has a different box, so a clone can be traced back to its source, and only C has an
  // annotation. The highest number used is 7, so the first object created by an edit is 8; the
  // expected numbers in the tests below depend on that.
  testpdf::PdfBuilder b = testpdf::rooted();
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>")
      .add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 1 1] /Contents 6 0 R >>")
      .add(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 2 2] /Contents 6 0 R >>")
      .add(5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 3 3] /Contents 6 0 R /Annots [7 0 R] >>")
      .stream(6, "", "q Q")
      .add(7, "<< /Type /Annot /Subtype /Text /Rect [0 0 1 1] >>");
  return b;
}

// Gives the page order as bare object numbers; generations are dropped, as they are all 0 in these
// documents.
std::vector<std::uint32_t> kid_numbers(const PageTreeRoot& root) {
  std::vector<std::uint32_t> out;
  for (const ObjectRef& r : root_kids(root)) out.push_back(r.num);
  return out;
}

TEST(FlattenPageTree, AFlatTreeIsLeftUntouched) {
  auto store = three_pages().open();
  ASSERT_TRUE(flatten_page_tree(store));
  // An already flat tree must leave no pending change at all, not even a rewrite with equal
  // content.
  EXPECT_TRUE(store->change_set_entries().empty());
  // A nested tree is written once; flattening it again writes nothing more.
  auto nested_store = nested("/MediaBox [0 0 300 400] /Rotate 90").open();
  ASSERT_TRUE(flatten_page_tree(nested_store));
  const auto first = nested_store->change_set_entries();
  // Node 3 is missing from the count because it is dropped from the tree without being edited.
  EXPECT_EQ(first.size(), 3u);  // both leaves and the root
  auto again = flatten_page_tree(nested_store);
  ASSERT_TRUE(again);
  const auto second = nested_store->change_set_entries();
  ASSERT_EQ(second.size(), first.size());
  // Equal sizes alone would not reveal an entry rewritten with other content, so the objects are
  // compared one by one.
  for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(second[i].second.object, first[i].second.object) << i;
  EXPECT_EQ(kid_numbers(*again), (std::vector<std::uint32_t>{4, 5}));
}

TEST(FlattenPageTree, ParentCycleThroughTheTreeEnds) {
  // The root's /Kids lead back to the root itself and an intermediate node
  // names its own child as parent.
  testpdf::PdfBuilder b = testpdf::rooted();
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .add(2, "<< /Type /Pages /Kids [3 0 R 2 0 R] /Count 2 /Parent 4 0 R >>")
      .add(3, "<< /Type /Pages /Kids [4 0 R] /Parent 4 0 R >>")
      .add(4, "<< /Type /Page /Parent 3 0 R >>");
  // Two loops have to end here: downwards, the root is its own kid; upwards, leaf 4 and node 3
  // name each other as parent.
  auto store = b.open();
  auto root = flatten_page_tree(store);
  ASSERT_TRUE(root) << root.error().display();
  // The root's entry for itself is skipped, so the single leaf appears once although /Count
  // claimed 2.
  EXPECT_EQ(kid_numbers(*root), (std::vector<std::uint32_t>{4}));
  // Deleting the last remaining page is allowed and leaves an empty tree.
  ASSERT_TRUE(delete_page(*root, 0));
  EXPECT_EQ(key_text(*store, 2, "Count"), "0");
}

TEST(PageOrder, MovesCopiesDeletesAndSelects) {
  // Each case starts from [A, B, C] = [3, 4, 5]; new leaves are 8 on.
  struct Case {
    const char* what;
    std::function<core::Status(const PageTreeRoot&)> edit;
    std::vector<std::uint32_t> kids;
  };
  // For a move, the target index applies after the page has been taken out: [3, 4, 5] without 3 is
  // [4, 5], and inserting at 2 gives [4, 5, 3]. Targets past the end, such as 99, mean the end. In
  // select, the first use of a page keeps its object and a repeat gets a clone, so {2, 0, 2} gives
  // 5, 3, 8. insert_kid never clones, so 4 is then listed twice.
  const Case cases[] = {
      {"move 0 -> 2", [](auto& r) { return move_page(r, 0, 2); }, {4, 5, 3}},
      {"move 2 -> 0", [](auto& r) { return move_page(r, 2, 0); }, {5, 3, 4}},
      {"move 0 -> 99", [](auto& r) { return move_page(r, 0, 99); }, {4, 5, 3}},
      {"copy 0 -> 99", [](auto& r) { return copy_page(r, 0, 99); }, {3, 4, 5, 8}},
      {"copy 2 -> 0", [](auto& r) { return copy_page(r, 2, 0); }, {8, 3, 4, 5}},
      {"delete 1", [](auto& r) { return delete_page(r, 1); }, {3, 5}},
      {"select 2 0 2", [](auto& r) { return select(r, {2, 0, 2}); }, {5, 3, 8}},
      {"select none", [](auto& r) { return select(r, {}); }, {}},
      {"insert kid past the end", [](auto& r) { return insert_kid(r, {4, 0}, 7); }, {3, 4, 5, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto store = three_pages().open();
    auto root = flatten_page_tree(store);
    ASSERT_TRUE(root);
    auto done = c.edit(*root);
    ASSERT_TRUE(done) << done.error().display();
    EXPECT_EQ(kid_numbers(*root), c.kids);
    // /Count has to follow /Kids after each edit, including down to 0 for the empty selection.
    EXPECT_EQ(key_text(*store, 2, "Count"), std::to_string(c.kids.size()));
  }
}

TEST(PageOrder, ClonesShareContentAndAnnotations) {
  auto store = three_pages().open();
  auto root = flatten_page_tree(store);
  ASSERT_TRUE(root);
  // Page C is asked for twice: the first use stays object 5, the second becomes the new leaf 8.
  ASSERT_TRUE(select(*root, {2, 2}));
  EXPECT_EQ(kid_numbers(*root), (std::vector<std::uint32_t>{5, 8}));
  // The clone copies the page dictionary only. Its references still lead to stream 6 and
  // annotation 7, so changing either object in place affects both pages.
  EXPECT_EQ(key_text(*store, 8, "Contents"), "6 0 R");
  EXPECT_EQ(key_text(*store, 8, "Annots"), "[7 0 R]");
  EXPECT_EQ(key_text(*store, 8, "Parent"), "2 0 R");
  EXPECT_EQ(key_text(*store, 8, "MediaBox"), "[0 0 3 3]");
}

TEST(PageOrder, BadIndicesChangeNothing) {
  struct Case {
    const char* what;
    std::function<core::Status(const PageTreeRoot&)> edit;
    std::string text;
  };
  // Index 3 is one past the last page. Unlike a target index, which is pulled back to the end, a
  // source index out of range is an error.
  const Case cases[] = {
      {"delete", [](auto& r) { return delete_page(r, 3); }, "unsupported: delete_page: index out of range"},
      {"copy", [](auto& r) { return copy_page(r, 3, 0); }, "unsupported: copy_page: from index out of range"},
      {"move", [](auto& r) { return move_page(r, 3, 0); }, "unsupported: move_page: from index out of range"},
      // The good first index must not leave a clone behind.
      {"select", [](auto& r) { return select(r, {0, 0, 5}); }, "unsupported: select: index out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto store = three_pages().open();
    auto root = flatten_page_tree(store);
    ASSERT_TRUE(root);
    // Creating a clone would raise this length, so comparing it afterwards shows whether a failed
    // edit left an object behind.
    const std::uint32_t length = store->xref_length();
    auto done = c.edit(*root);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().display(), c.text);
    EXPECT_EQ(kid_numbers(*root), (std::vector<std::uint32_t>{3, 4, 5}));
    EXPECT_EQ(store->xref_length(), length);
    // Flattening wrote nothing, since this tree is already flat, so an entry here could only stem
    // from the failed edit.
    EXPECT_TRUE(store->change_set_entries().empty());
  }
}

TEST(NewPage, AddsContentThenPage) {
  auto store = three_pages().open();
  auto root = flatten_page_tree(store);
  ASSERT_TRUE(root);
  auto page = new_page(*root, 0, 200, 100);
  ASSERT_TRUE(page) << page.error().display();
  // The empty content stream is created first and takes 8, so the page itself gets 9 and can refer
  // to it.
  EXPECT_EQ(page->num, 9u);
  EXPECT_EQ(kid_numbers(*root), (std::vector<std::uint32_t>{9, 3, 4, 5}));
  // The page carries its own box, an empty resource dictionary and the root as parent, so it does
  // not depend on inherited values.
  EXPECT_EQ(object_text(*store, 9),
            "<</Contents 8 0 R/MediaBox [0.0 0.0 200.0 100.0]/Parent 2 0 R/Resources <<>>/Type /Page>>");
  EXPECT_EQ(key_text(*store, 8, "Length"), "0");
  EXPECT_EQ(stream_text(*store, 8), "");

  // The cases are zero, negative, not a number and infinite. NaN needs its own check, because a
  // comparison such as w <= 0 is false for it. The first pair is spelled out so that the element
  // type of the list can be deduced.
  for (auto [w, h] : {std::pair{0.0, 10.0}, {10.0, -1.0}, {std::nan(""), 10.0}, {10.0, INFINITY}}) {
    auto bad = new_page(*root, 0, w, h);
    ASSERT_FALSE(bad) << w << " " << h;
    EXPECT_EQ(bad.error().display(), "unsupported: new_page: width and height must be positive and finite");
  }
  // The table started with length 8, for entries 0 to 7, and the one good call added two objects.
  // The refused calls must therefore fail before they create their content stream.
  EXPECT_EQ(store->xref_length(), 10u);
}

}  // namespace
}  // namespace pagewren::edit::page_ops
