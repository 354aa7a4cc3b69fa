/*
 * Checks how pages are found and how their attributes are read. page_refs walks the tree from the
 * catalog's /Pages and falls back to a scan of the objects when that tree cannot be read. The
 * attribute functions go the other way: they start at a page and climb through /Parent for boxes,
 * rotation and resources. Both directions are bounded by the limits given when the store is
 * opened, and both must end on cyclic links. Edits made through the store have to show in the next
 * call.
 */
#include "core/pagetree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../support/test_pdf.h"

namespace pagewren::core::pagetree {
namespace {


// Keeps the order but drops the generations, so tests that use it compare object numbers alone.
std::vector<std::uint32_t> numbers(const std::vector<ObjectRef>& refs) {
  std::vector<std::uint32_t> out;
  for (auto r : refs) out.push_back(r.num);
  return out;
}

// Replaces the catalog, object 1. The argument is raw dictionary text, and an empty string gives a
// catalog without /Pages.
testpdf::PdfBuilder catalog_with(std::string pages_entry) {
  testpdf::PdfBuilder b = testpdf::rooted();
  b.add(1, "<< /Type /Catalog " + pages_entry + " >>");
  return b;
}

TEST(PageRefs, DocumentOrderDuplicatesAndCycles) {
  auto b = catalog_with("/Pages 2 0 R");
  b.add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 3 0 R 2 0 R 6 0 R /Junk] /Count 3 >>")
      .add(3, "<< /Type /Page /Parent 2 0 R >>")
      .add(4, "<< /Type /Pages /Kids [5 0 R 4 0 R] /Parent 2 0 R >>")  // cycles back to itself
      .add(5, "<< /Type /Page /Parent 4 0 R >>")
      .add(6, "<< /Type /Page /Parent 2 0 R >>");
  auto store = b.open();
  // The first visit decides the place: 3 is listed once, 4 contributes 5 and its link to itself is
  // skipped, and the root's link to itself adds nothing.
  EXPECT_EQ(numbers(page_refs(*store)), (std::vector<std::uint32_t>{3, 5, 6}));
}

// The list is kept between calls while the document is unchanged, and an
// edit, an undo or a change deep in the tree is seen by the next call.
TEST(PageRefs, KeptUntilTheNextEdit) {
  auto b = catalog_with("/Pages 2 0 R");
  b.add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>")
      .add(3, "<< /Type /Page /Parent 2 0 R >>")
      .add(4, "<< /Type /Pages /Kids [5 0 R] /Parent 2 0 R >>")
      .add(5, "<< /Type /Page /Parent 4 0 R >>");
  auto store = b.open();
  // Taken before the first edit so that the end of the test can return to it.
  const EditState unedited = store->edit_state_snapshot();
  EXPECT_EQ(numbers(page_refs(*store)), (std::vector<std::uint32_t>{3, 5}));
  const std::uint64_t loads = store->file_loads();
  EXPECT_EQ(numbers(page_refs(*store)), (std::vector<std::uint32_t>{3, 5}));
  // An unchanged load count shows that the second call read nothing more from the file.
  EXPECT_EQ(store->file_loads(), loads);

  // A new page under the intermediate node, the root untouched.
  auto added = store->add_object(PdfObject(Dictionary{}));
  ASSERT_TRUE(added);
  Dictionary page;
  page.set("Type", PdfObject::name("Page"));
  // The object is created first to obtain its number and filled in afterwards. It has no /Parent,
  // which does not matter here because the list follows /Kids downwards.
  ASSERT_TRUE(store->update_object(added->num, PdfObject(page)));
  // A copy of node 4 is changed and written back. Only this node names the new page, so a kept
  // list that watched the root alone would miss it.
  Dictionary node = *store->load_object(4).value()->as_dict();
  node.set("Kids", PdfObject(Array{PdfObject(ObjectRef{5, 0}), PdfObject(*added)}));
  ASSERT_TRUE(store->update_object(4, PdfObject(std::move(node))));
  EXPECT_EQ(numbers(page_refs(*store)), (std::vector<std::uint32_t>{3, 5, added->num}));

  // A page that becomes an empty node.
  Dictionary empty_node;
  empty_node.set("Type", PdfObject::name("Pages"));
  empty_node.set("Kids", PdfObject(Array{}));
  ASSERT_TRUE(store->update_object(5, PdfObject(std::move(empty_node))));
  EXPECT_EQ(numbers(page_refs(*store)), (std::vector<std::uint32_t>{3, added->num}));

  // Going back to an earlier state must invalidate the list just like a new edit; otherwise the
  // added page would remain in it.
  store->restore_edit_state(unedited);
  EXPECT_EQ(numbers(page_refs(*store)), (std::vector<std::uint32_t>{3, 5}));
}

TEST(PageRefs, NodeClassification) {
  auto b = catalog_with("/Pages 2 0 R");
  b.add(2, "<< /Kids [3 0 R 5 0 R 7 0 R] >>")             // no /Type, has /Kids: intermediate
      .add(3, "<< /Kids [4 0 R] >>")
      .add(4, "<< /MediaBox [0 0 10 10] >>")             // no /Type, no /Kids: a page
      .add(5, "<< /Type /Page /Kids [6 0 R] >>")         // /Type /Page wins over /Kids
      .add(6, "<< /Type /Page >>")
      .add(7, "<< /Type /Pages /Kids 8 0 R >>")          // indirect /Kids array is followed
      .add(8, "[9 0 R]")
      .add(9, "<< /Type /Page >>");
  auto store = b.open();
  // 6 is missing because 5 counts as a page, so its /Kids are not entered.
  EXPECT_EQ(numbers(page_refs(*store)), (std::vector<std::uint32_t>{4, 5, 9}));
}

// The scan for /Type /Page objects stands in for a catalog or tree that
// cannot be read; a readable tree whose /Kids is empty lists no page (all
// pages of the document were removed), whatever page objects remain.
TEST(PageRefs, ScanFallback) {
  // The scan goes by object number, although 5 is added before 3 below. It leaves out 4, a /Pages
  // node, and takes in 6, a stream whose dictionary says /Type /Page.
  const std::vector<std::uint32_t> scanned{3, 5, 6};
  struct Case {
    const char* pages_entry;
    const char* tree;
    std::vector<std::uint32_t> pages;
    // True when the tree is readable and empty. This tells a document whose pages were all removed
    // from one whose tree is damaged, where the scan supplies the pages.
    bool lists_none;
  };
  const Case cases[] = {
      {"", "<< /Type /Pages /Kids [] >>", scanned, false},                                  // no /Pages
      {"/Pages << /Type /Pages /Kids [5 0 R] >>", "<< /Type /Pages /Kids [] >>", scanned, false},  // inline
      {"/Pages 2 0 R", "<< /Type /Pages /Kids [] /Count 0 >>", {}, true},                   // emptied tree
      {"/Pages 2 0 R", "<< /Type /Pages /Kids 7 0 R /Count 0 >>", {}, true},                // empty kids object
      {"/Pages 2 0 R", "<< /Type /Pages /Count 0 >>", scanned, false},                       // no /Kids
      {"/Pages 2 0 R", "<< /Type /Pages /Kids [9 0 R] /Count 1 >>", scanned, false},         // kid missing
      {"/Pages 2 0 R", "[/Type /Pages]", scanned, false},                                    // not a dictionary
      {"/Pages 8 0 R", "<< /Type /Pages /Kids [] >>", scanned, false},                       // root missing
  };
  for (const Case& c : cases) {
    auto b = catalog_with(c.pages_entry);
    // Object 7 is the empty array that one case uses as its /Kids. Objects 8 and 9 are left
    // undefined, so references to them fail to resolve.
    b.add(2, c.tree)
        .add(5, "<< /Type /Page >>")
        .add(3, "<< /Type /Page >>")
        .add(4, "<< /Type /Pages >>")
        .stream(6, "/Type /Page", "x")
        .add(7, "[]");
    auto store = b.open();
    EXPECT_EQ(numbers(page_refs(*store)), c.pages) << c.pages_entry << " " << c.tree;
    EXPECT_EQ(lists_no_page(*store), c.lists_none) << c.pages_entry << " " << c.tree;
  }
  // Scan results carry generation 0 whatever the object's generation.
  auto b = catalog_with("");
  b.add(3, "<< /Type /Page >>");
  for (auto r : page_refs(*b.open())) EXPECT_EQ(r.gen, 0);
}

TEST(PageRefs, DepthLimitAndPageCap) {
  auto b = catalog_with("/Pages 2 0 R");
  // The root is at depth 0, 3 and 10 at depth 1, 4 and 11 at depth 2, and 12 at depth 3.
  // Unlimited, the order would be 12, 11, 10.
  b.add(2, "<< /Type /Pages /Kids [3 0 R 10 0 R] >>")
      .add(3, "<< /Type /Pages /Kids [4 0 R 11 0 R] >>")
      .add(4, "<< /Type /Pages /Kids [12 0 R] >>")
      .add(10, "<< /Type /Page >>")
      .add(11, "<< /Type /Page >>")
      .add(12, "<< /Type /Page >>");
  Limits shallow;
  shallow.max_recursion_depth = 2;  // pages at depth 3 are lost
  EXPECT_EQ(numbers(page_refs(*b.open(shallow))), (std::vector<std::uint32_t>{11, 10}));
  Limits capped;
  // The cap keeps the first pages in document order, 12 and 11, and drops 10.
  capped.max_objects = 2;
  EXPECT_EQ(numbers(page_refs(*b.open(capped))), (std::vector<std::uint32_t>{12, 11}));
}

TEST(PageRefs, DeepChainDoesNotOverflowTheStack) {
  auto b = catalog_with("/Pages 2 0 R");
  const std::uint32_t levels = 20000;
  // Nodes 2 to 19999 each have the next object as their one kid, so the page lies 19998 levels
  // below the root. A walk that calls itself would need a stack frame per level.
  for (std::uint32_t n = 2; n < levels; ++n) b.add(n, "<< /Type /Pages /Kids [" + std::to_string(n + 1) + " 0 R] >>");
  b.add(levels, "<< /Type /Page >>");
  Limits deep;
  // Raised well above the chain's length so that the depth limit does not end the walk early.
  deep.max_recursion_depth = 100000;
  EXPECT_EQ(numbers(page_refs(*b.open(deep))), (std::vector<std::uint32_t>{levels}));
}

// A document whose root node carries the given attributes and whose one
// page (object 3) carries its own.
StoreHandle one_page(std::string root_attrs, std::string page_attrs, Limits limits = {}) {
  auto b = catalog_with("/Pages 2 0 R");
  // A /Parent is added when the page text has none, so a test can supply a broken one without
  // writing the key twice. Objects 4 to 7 serve as targets for indirect values: a box, a number, a
  // resource dictionary and a font.
  b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 " + root_attrs + " >>")
      .add(3, "<< /Type /Page " + std::string(page_attrs.find("/Parent") == std::string::npos ? "/Parent 2 0 R " : "") +
                  page_attrs + " >>")
      .add(4, "[0 0 100 200]")
      .add(5, "300")
      .add(6, "<< /Font << /F1 7 0 R >> >>")
      .add(7, "<< /Type /Font >>");
  return b.open(limits);
}

// The page that one_page writes; the self-parent documents below use the same number.
constexpr ObjectRef kPage{3, 0};

// A missing or malformed /MediaBox, such as three numbers or a name among them, gives 612 by 792.
// Swapped corners are put in order, and references are followed for the array as well as its
// elements. A missing, null or malformed /CropBox gives the media box.
TEST(PageBoxes, MediaBoxAndCropBox) {
  struct Case {
    const char* root;
    const char* page;
    Rect media;
    // The crop box is clipped to the media box: [50 -20 150 80] in a 100 by 100 page becomes 50,
    // 0, 100, 80. Boxes that do not overlap give zeros, while one that touches at x = 100 keeps
    // its position with zero width.
    Rect crop;
  } cases[] = {
      {"/MediaBox [0 0 595 842]", "", {0, 0, 595, 842}, {0, 0, 595, 842}},
      {"/MediaBox [0 0 595 842]", "/MediaBox [612 792 0 0]", {0, 0, 612, 792}, {0, 0, 612, 792}},
      {"", "/MediaBox [0 0 612]", {0, 0, 612, 792}, {0, 0, 612, 792}},
      {"", "", {0, 0, 612, 792}, {0, 0, 612, 792}},
      {"", "/MediaBox 4 0 R", {0, 0, 100, 200}, {0, 0, 100, 200}},
      {"", "/MediaBox [0 0 5 0 R 400]", {0, 0, 300, 400}, {0, 0, 300, 400}},
      {"", "/MediaBox [0 0 /A 400]", {0, 0, 612, 792}, {0, 0, 612, 792}},
      {"/CropBox [10 10 50 50]", "/MediaBox [0 0 100 100]", {0, 0, 100, 100}, {10, 10, 50, 50}},
      {"", "/MediaBox [0 0 100 100] /CropBox [50 -20 150 80]", {0, 0, 100, 100}, {50, 0, 100, 80}},
      {"", "/MediaBox [0 0 100 100] /CropBox [200 200 300 300]", {0, 0, 100, 100}, {0, 0, 0, 0}},
      {"", "/MediaBox [0 0 100 100] /CropBox [100 0 200 100]", {0, 0, 100, 100}, {100, 0, 100, 100}},
      {"", "/MediaBox [0 0 100 100] /CropBox (bad)", {0, 0, 100, 100}, {0, 0, 100, 100}},
      {"", "/MediaBox [0 0 100 100] /CropBox null", {0, 0, 100, 100}, {0, 0, 100, 100}},
  };
  for (const auto& c : cases) {
    auto store = one_page(c.root, c.page);
    EXPECT_EQ(mediabox(*store, kPage), c.media) << c.root << " | " << c.page;
    EXPECT_EQ(cropbox(*store, kPage), c.crop) << c.root << " | " << c.page;
  }
}

TEST(PageBoxes, OtherBoxesAreNotInheritedNorClipped) {
  auto store = one_page("/TrimBox [1 1 2 2] /MediaBox [0 0 100 100]",
                        "/CropBox [10 10 90 90] /BleedBox [-5 -5 200 200] /ArtBox [0 0 1]");
  // /TrimBox stands on the root and is not inherited, so the page's crop box is used. The
  // three-number /ArtBox falls back the same way, and /BleedBox may reach beyond the media box.
  EXPECT_EQ(page_box(*store, kPage, "TrimBox"), (Rect{10, 10, 90, 90}));
  EXPECT_EQ(page_box(*store, kPage, "BleedBox"), (Rect{-5, -5, 200, 200}));
  EXPECT_EQ(page_box(*store, kPage, "ArtBox"), (Rect{10, 10, 90, 90}));
}

// The matrix turns the page and moves it back to the origin. For 90 degrees on a 100 by 200 page,
// x' = 200 - y and y' = x, so (0, 0) goes to (200, 0) and (100, 200) to (0, 100). Angles wrap at
// 360: 450 acts as 90 and -90 as 270. Values that are not integers or not multiples of 90,
// including the huge negative one, leave the page unturned.
TEST(PageBoxes, RotationMatrix) {
  struct Case {
    const char* rotate;
    Matrix m;
  } cases[] = {
      {"", {1, 0, 0, 1, 0, 0}},
      {"/Rotate 0", {1, 0, 0, 1, 0, 0}},
      {"/Rotate 90", {0, 1, -1, 0, 200, 0}},
      {"/Rotate 180", {-1, 0, 0, -1, 100, 200}},
      {"/Rotate 270", {0, -1, 1, 0, 0, 100}},
      {"/Rotate -90", {0, -1, 1, 0, 0, 100}},
      {"/Rotate 450", {0, 1, -1, 0, 200, 0}},
      {"/Rotate 45", {1, 0, 0, 1, 0, 0}},
      {"/Rotate 90.0", {1, 0, 0, 1, 0, 0}},
      {"/Rotate /R90", {1, 0, 0, 1, 0, 0}},
      {"/Rotate -9223372036854775807", {1, 0, 0, 1, 0, 0}},
  };
  for (const auto& c : cases) {
    auto store = one_page("/MediaBox [0 0 100 200]", c.rotate);
    EXPECT_EQ(rotation_matrix(*store, kPage), c.m) << c.rotate;
  }
  // Inherited from the root node.
  auto store = one_page("/MediaBox [0 0 100 200] /Rotate 90", "");
  EXPECT_EQ(rotation_matrix(*store, kPage), (Matrix{0, 1, -1, 0, 200, 0}));
}

TEST(PageAttributes, InheritedLookup) {
  auto store = one_page("/Resources 6 0 R /Rotate 90", "/Rotate null /Foo 5 0 R");
  auto rot = inherited_attribute(*store, kPage, "Rotate");
  ASSERT_TRUE(rot);
  EXPECT_EQ(rot->as_int(), 90);  // a null on the page lets the ancestor through
  auto foo = inherited_attribute(*store, kPage, "Foo");
  ASSERT_TRUE(foo);
  EXPECT_EQ(foo->as_int(), 300);  // resolved
  // The root does carry /Count 1, so finding nothing shows that the climb stops at the page for
  // this key.
  EXPECT_FALSE(inherited_attribute(*store, kPage, "Count"));  // not inheritable: page only
  auto res = resources(*store, kPage);
  ASSERT_TRUE(res);
  EXPECT_TRUE(res->contains("Font"));

  // A page that is its own parent.
  auto b = catalog_with("/Pages 3 0 R");
  b.add(3, "<< /Type /Page /Parent 3 0 R >>");
  // The lookup has to notice that it is back at the same object, or it would not end.
  EXPECT_FALSE(inherited_attribute(*b.open(), kPage, "Resources"));

  Limits none;
  // At depth 0 not even the page's own dictionary is read, so its /Rotate is not found.
  none.max_recursion_depth = 0;
  EXPECT_FALSE(inherited_attribute(*one_page("", "/Rotate 90", none), kPage, "Rotate"));
}

// The box is read from the store after the edit, so the file's 100 by 100 must not come back.
TEST(PageAttributes, EditsAreSeen) {
  auto store = one_page("", "/MediaBox [0 0 100 100]");
  Dictionary page = *store->load_object(3).value()->as_dict();
  page.set("MediaBox", PdfObject(Array{0, 0, 50, 60}));
  ASSERT_TRUE(store->update_object(3, PdfObject(std::move(page))));
  EXPECT_EQ(mediabox(*store, kPage), (Rect{0, 0, 50, 60}));
}

struct ResourceCase {
  const char* name;
  const char* root;
  const char* page;
  std::variant<bool, ResourceLookupIssue, NoResources> want;  // bool: found, with `inherited`
};

// A missing or null /Resources lets the parent's through. A value of the wrong type or a reference
// that leads nowhere does not: it is reported, although the root has a usable dictionary in those
// cases.
TEST(PageResources, CheckedLookup) {
  const ResourceCase cases[] = {
      {"own", "", "/Resources << /Font << >> >>", false},
      {"inherited", "/Resources 6 0 R", "", true},
      {"null passes", "/Resources 6 0 R", "/Resources null", true},
      {"indirect own", "", "/Resources 6 0 R", false},
      {"wrong type", "/Resources 6 0 R", "/Resources 0", ResourceLookupIssue::WrongType},
      {"missing target", "/Resources 6 0 R", "/Resources 99 0 R", ResourceLookupIssue::ReferenceUnresolved},
      {"none", "", "", NoResources{}},
      {"parent invalid", "", "/Parent 2", ResourceLookupIssue::ParentInvalid},
  };
  for (const auto& c : cases) {
    auto store = one_page(c.root, c.page);
    ResourceLookup got = resources_checked(*store, kPage);
    // The alternative held by want selects the check: a found dictionary with its inherited flag,
    // a specific issue, or no resources at all.
    if (auto* inherited = std::get_if<bool>(&c.want)) {
      auto* found = std::get_if<ResourcesFound>(&got);
      ASSERT_NE(found, nullptr) << c.name;
      EXPECT_EQ(found->inherited, *inherited) << c.name;
    } else if (auto* issue = std::get_if<ResourceLookupIssue>(&c.want)) {
      ASSERT_TRUE(std::holds_alternative<ResourceLookupIssue>(got)) << c.name;
      EXPECT_EQ(std::get<ResourceLookupIssue>(got), *issue) << c.name;
    } else {
      EXPECT_TRUE(std::holds_alternative<NoResources>(got)) << c.name;
    }
  }
  // /Resources 0 also hides the ancestor's dictionary from the plain lookup.
  EXPECT_FALSE(resources(*one_page("/Resources 6 0 R", "/Resources 0"), kPage));

  auto b = catalog_with("/Pages 3 0 R");
  b.add(3, "<< /Type /Page /Parent 3 0 R >>");
  // The plain lookup finds nothing for such a page; this one names the cycle as the reason.
  EXPECT_EQ(std::get<ResourceLookupIssue>(resources_checked(*b.open(), kPage)), ResourceLookupIssue::ParentCycle);

  Limits one;
  // One level covers the page itself. The resources are on its parent, a second level, so the
  // lookup reports the limit and not that there are none.
  one.max_recursion_depth = 1;
  EXPECT_EQ(std::get<ResourceLookupIssue>(resources_checked(*one_page("/Resources 6 0 R", "", one), kPage)),
            ResourceLookupIssue::DepthExceeded);
  Limits zero;
  zero.max_recursion_depth = 0;
  EXPECT_EQ(std::get<ResourceLookupIssue>(resources_checked(*one_page("", "/Resources << >>", zero), kPage)),
            ResourceLookupIssue::DepthExceeded);

  // The codes are compared as exact text, so renaming an enum value must not alter them.
  EXPECT_EQ(issue_code(ResourceLookupIssue::ParentCycle), "page_resource_parent_cycle");
  EXPECT_EQ(issue_code(ResourceLookupIssue::WrongType), "page_resources_wrong_type");
}

// Names ignore case and surrounding white space, including U+00A0 and U+3000. The suffixes -l and
// -landscape swap the sides: a4 gives 842 by 595. Ledger is wide already, so ledger-l equals
// tabloid. White space before the suffix, or a suffix without a name, is refused.
TEST(PaperSize, Names) {
  using Size = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
  struct Case {
    const char* name;
    Size want;
  } cases[] = {
      {"letter", Size({612, 792})},     {"Letter", Size({612, 792})},
      {" a4-L ", Size({842, 595})},     {"A4-landscape", Size({842, 595})},
      {"ledger-l", Size({792, 1224})},  {"tabloid", Size({792, 1224})},
      {"\xC2\xA0" "a0\xE3\x80\x80", Size({2384, 3370})},
      {"", std::nullopt},               {"   ", std::nullopt},
      {"a7", std::nullopt},             {"-l", std::nullopt},
      {"a4 -l", std::nullopt},          {"\xC3\x84" "4", std::nullopt},
      // Ill-formed UTF-8 is no white space: an overlong space, a cut-off
      // ideographic space.
      {"\xC0\xA0" "a4", std::nullopt},  {"a4\xE3\x80", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(paper_size(c.name), c.want) << c.name;
}

TEST(ResolveDict, Kinds) {
  auto store = one_page("", "");
  // Object 6 is a dictionary, 5 a number, and 99 does not exist; the last two both give no
  // dictionary.
  EXPECT_TRUE(resolve_dict(*store, {6, 0}));
  EXPECT_FALSE(resolve_dict(*store, {5, 0}));
  EXPECT_FALSE(resolve_dict(*store, {99, 0}));
}

}  // namespace
}  // namespace pagewren::core::pagetree
