// Flattening the page tree and the CropBox setter.
#include "edit/page_ops.h"

#include <gtest/gtest.h>

#include <string>

#include "../../support/test_pdf.h"
#include "core/pagetree.h"
#include "core/serialize.h"

namespace pagewren::edit::page_ops {
namespace {

using core::ObjectRef;

// The object stored under `num`, in PDF syntax.
std::string text_of(core::DocumentStore& store, std::uint32_t num) {
  auto t = store.xref_object(num);
  return t ? *t : "<error>";
}

std::string key_of(core::DocumentStore& store, std::uint32_t num, std::string_view key) {
  auto v = store.xref_get_key(num, key);
  if (!v) return "<error>";
  return v->value_or("<absent>");
}

// Catalog 1, root 2, intermediate node 3 (carrying the given entries), leaves
// 4 and 5 under it with the given entries of their own.
testpdf::PdfBuilder nested(const std::string& mid, const std::string& leaf4 = "", const std::string& leaf5 = "") {
  testpdf::PdfBuilder b = testpdf::rooted();
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .add(2, "<< /Type /Pages /Kids [3 0 R] /Count 2 /MediaBox [0 0 1 1] /Resources << /Font << >> >> >>")
      .add(3, "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R] /Count 2 " + mid + " >>")
      .add(4, "<< /Type /Page /Parent 3 0 R " + leaf4 + " >>")
      .add(5, "<< /Type /Page /Parent 3 0 R " + leaf5 + " >>");
  return b;
}

TEST(FlattenPageTree, PushesInheritedAttributesIntoLeaves) {
  auto store = nested("/MediaBox [0 0 300 400] /Rotate 90", "/Rotate 0", "/Rotate null").open();
  const std::string before_mid = text_of(*store, 3);
  auto root = flatten_page_tree(store);
  ASSERT_TRUE(root) << root.error().display();
  EXPECT_EQ(root->root, (ObjectRef{2, 0}));
  EXPECT_EQ(key_of(*store, 2, "Kids"), "[4 0 R 5 0 R]");
  EXPECT_EQ(key_of(*store, 2, "Count"), "2");
  EXPECT_EQ(key_of(*store, 2, "MediaBox"), "<absent>");
  EXPECT_EQ(key_of(*store, 2, "Resources"), "<absent>");
  for (std::uint32_t leaf : {4u, 5u}) {
    EXPECT_EQ(key_of(*store, leaf, "MediaBox"), "[0 0 300 400]") << leaf;
    EXPECT_EQ(key_of(*store, leaf, "Parent"), "2 0 R") << leaf;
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
    EXPECT_NE(root.error().display().find(c.text), std::string::npos) << root.error().display();
  }
}

TEST(SetCropbox, ClipsToTheMediaBox) {
  struct Case {
    core::Rect rect;
    std::string stored;
  };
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
  PageTreeRoot root{store, {2, 0}};
  auto past = set_page_entry(root, 2, "Rotate", core::PdfObject(90));
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().display(), "unsupported: page index out of range");
  auto leaf = set_page_entry(root, 1, "Rotate", core::PdfObject(90));
  ASSERT_FALSE(leaf);
  EXPECT_NE(leaf.error().display().find("page leaf is not a dictionary"), std::string::npos);
  ASSERT_TRUE(set_page_entry(root, 0, "Rotate", core::PdfObject(90)));
  EXPECT_EQ(key_of(*store, 3, "Rotate"), "90");
}

}  // namespace
}  // namespace pagewren::edit::page_ops
