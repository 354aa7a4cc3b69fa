/*
 * Checks how the interpreter follows what a page draws beyond its own operators: nested forms,
 * image objects, hidden layers, annotation appearances and the joining of several content streams.
 * Most tests describe a page as a string of entries plus numbered object bodies, build a small
 * document from them in memory and run it through a capture entry point. The page is object 3, and
 * the objects it uses are numbered from 4 up. Bounds on nesting and repetition are seen through
 * the number of paths painted.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "../text/text_test_doc.h"
#include "content/interp.h"
#include "core/filters.h"

namespace pagewren::content::interp {
namespace {

using Objects = std::vector<std::pair<std::uint32_t, std::string>>;
using testdoc::stream;

// Holds the store next to the page dictionary because the capture calls take both. If the document
// does not open, the store tests false and the page stays empty; the helper itself reports
// nothing.
struct PageDoc {
  core::StoreHandle store;
  core::Dictionary page;
};

// Page 3 with the given entries (without << >>), plus the objects.
PageDoc make_doc(const std::string& page_entries, const Objects& objects, const std::string& pages_extra = {}) {
  // Objects 1 to 3 are built here, so `objects` must use other numbers. `pages_extra` goes into
  // the page tree node, from which the page can inherit.
  testpdf::PdfBuilder b;
  b.add(1, "<</Type/Catalog/Pages 2 0 R>>")
      .add(2, "<</Type/Pages/Kids[3 0 R]/Count 1" + pages_extra + ">>")
      .add(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]" + page_entries + ">>")
      .trailer("/Root 1 0 R");
  for (const auto& [n, body] : objects) b.add(n, body);
  PageDoc d;
  d.store = testdoc::open(b);
  if (d.store) d.page = testdoc::dict_of(*d.store, 3);
  return d;
}

// The box is far larger than what the tests draw, so its clip does not get in the way of the paths
// they count.
std::string form(const std::string& entries, const std::string& content) {
  return stream("/Type/XObject/Subtype/Form/BBox[0 0 1000 1000]" + entries, content);
}

// The form names itself in its own resources. The inner call is dropped because form 5 is still
// running; without that the rectangle would be painted again at each level.
TEST(Forms, SelfPaintingFormRunsOnce) {
  PageDoc d = make_doc("/Contents 4 0 R/Resources<</XObject<</Fm0 5 0 R>>>>",
                       {{4, stream("", "/Fm0 Do")}, {5, form("/Resources<</XObject<</Fm0 5 0 R>>>>", "0 0 1 1 re f /Fm0 Do")}});
  EXPECT_EQ(capture_page(d.store, d.page).paths.size(), 1u);
}

TEST(Forms, NestingStopsBelowSeventeenLevels) {
  Objects objs = {{4, stream("", "/X Do")}};
  // Forms 10 to 26 make a chain of 17, each painting one rectangle before it calls the next. A
  // count of 16 means that forms 10 to 25 ran and 26 did not.
  for (std::uint32_t i = 10; i < 27; ++i) {
    std::string res = i < 26 ? "/Resources<</XObject<</X " + std::to_string(i + 1) + " 0 R>>>>" : "";
    objs.emplace_back(i, form(res, "0 0 1 1 re f /X Do"));
  }
  PageDoc d = make_doc("/Contents 4 0 R/Resources<</XObject<</X 10 0 R>>>>", objs);
  EXPECT_EQ(capture_page(d.store, d.page).paths.size(), 16u);
}

TEST(Forms, FanOutIsBounded) {
  // Each level draws the next one four times: 4^16 runs if unbounded.
  Objects objs = {{4, stream("", "/X Do")}};
  // Each form has a number of its own, so the check for a form inside itself does not help here; a
  // limit on the number of runs has to.
  for (std::uint32_t i = 10; i < 27; ++i) {
    std::string res = "/Resources<</XObject<</X " + std::to_string(i + 1) + " 0 R>>>>";
    objs.emplace_back(i, form(res, "0 0 1 1 re f /X Do /X Do /X Do /X Do"));
  }
  PageDoc d = make_doc("/Contents 4 0 R/Resources<</XObject<</X 10 0 R>>>>", objs);
  // An unbounded walk would never end; ctest's time limit catches that,
  // and the path count shows the bound took effect.
  PageCapture c = capture_page(d.store, d.page);
  EXPECT_LE(c.paths.size(), kMaxFormRuns);
  // Each run paints one rectangle, so more than 16 paths means the walk branched after the first
  // chain down.
  EXPECT_GT(c.paths.size(), 16u);
}

TEST(Forms, MatrixBBoxResourcesAndState) {
  PageDoc d = make_doc(
      "/Contents 4 0 R/Resources<</XObject<</A 5 0 R/B 6 0 R/C 7 0 R/Img 8 0 R>>>>",
      {{4, stream("", "1 0 0 rg 2 w q 1 0 0 1 100 0 cm /A Do Q /B Do /C Do 0 0 1 1 re f")},
       // /Matrix scales by 2; inherits the caller's fill colour and width.
       {5, form("/Matrix[2 0 0 2 0 0]", "0 0 5 5 re f 0 g 0 0 1 1 re f")},
       // A five-number matrix counts as the identity.
       {6, form("/Matrix[2 0 0 2 0]", "0 0 5 5 re f")},
       // No /Resources: the caller's XObjects are found.
       {7, form("", "/Img Do")},
       {8, stream("/Type/XObject/Subtype/Image/Width 3/W 10/BitsPerComponent 8/ColorSpace/DeviceGray", "abc")}});
  PageCapture c = capture_page(d.store, d.page);
  ASSERT_EQ(c.paths.size(), 4u);
  EXPECT_EQ(c.paths[0].items[0].points[0], (Point{100, 0}));
  // The form's matrix applies first, then the page's: (5, 5) doubles to (10, 10) and moves by 100
  // to (110, 10).
  EXPECT_EQ(c.paths[0].items[0].points[1], (Point{110, 10}));
  EXPECT_EQ(c.paths[0].fill, 0xFF0000u);
  EXPECT_EQ(c.paths[0].width, 2.0);
  EXPECT_EQ(c.paths[1].fill, 0u);
  EXPECT_EQ(c.paths[2].items[0].points[1], (Point{5, 5}));
  EXPECT_EQ(c.paths[3].fill, 0xFF0000u);  // the form's colour change stays inside it
  ASSERT_EQ(c.images.size(), 1u);
  EXPECT_EQ(c.images[0].key, "Img");
  // The stream has both /Width 3 and /W 10, and the full name wins. It has no height, which stays
  // empty instead of becoming 0.
  EXPECT_EQ(c.images[0].width, 3u);
  EXPECT_FALSE(c.images[0].height);
  EXPECT_FALSE(c.images[0].is_inline);
}

TEST(Forms, ImageOperationsCarryTheObjectNumber) {
  const std::string img = "/Type/XObject/Subtype/Image/Width 1/Height 1/BitsPerComponent 8/ColorSpace/CS0";
  PageDoc d = make_doc("/Contents 4 0 R/Resources<</XObject<</I 12 0 R>>/ColorSpace<</CS0[/Indexed/DeviceRGB 0<000000>]>>>>",
                       {{4, stream("", "/I Do /K Do")}, {12, stream(img, "x")}});
  auto ops = capture_display_ops(d.store, d.page);
  // /K is not in the resources, so its Do records nothing.
  ASSERT_EQ(ops.size(), 1u);
  const auto& a = std::get<display::Image>(ops[0]);
  EXPECT_EQ(a.object_number, 12u);
  EXPECT_EQ(a.data, "x");

  SnapshotCapture s = capture_page_with_snapshots(new_interpreter(d.store), d.page, false);
  ASSERT_EQ(s.image_payloads.size(), 1u);
  ASSERT_TRUE(s.image_payloads[0]);
  // The image holds only the name /CS0; the payload is an array, as the definition in the page
  // resources is.
  EXPECT_TRUE(s.image_payloads[0]->is_array());
  EXPECT_EQ(s.image_marks, (std::vector<ImageMark>{{1, 0}}));
}

TEST(Forms, HiddenImageAndFormRecordNothing) {
  PageDoc d = make_doc("/Contents 4 0 R/Resources<</Properties<</L 9 0 R>>/XObject<</I 6 0 R/F 7 0 R/G 8 0 R>>>>",
                       {{4, stream("", "/OC /L BDC /I Do /F Do EMC /G Do")},
                        {6, stream("/Subtype/Image/Width 1/Height 1", "x")},
                        {7, form("", "0 0 1 1 re f")},
                        {8, form("/OC 9 0 R", "0 0 1 1 re f")},
                        {9, "<</Type/OCG/Name(L)>>"}},
                       "");
  // Turn layer 9 off through the catalog.
  testpdf::PdfBuilder b;
  // make_doc has a fixed catalog, so the same page is built by hand to add /OCProperties.
  b.add(1, "<</Type/Catalog/Pages 2 0 R/OCProperties<</OCGs[9 0 R]/D<</OFF[9 0 R]>>>>>>")
      .add(2, "<</Type/Pages/Kids[3 0 R]/Count 1>>")
      .add(3, "<</Type/Page/Parent 2 0 R/Contents 4 0 R/Resources<</Properties<</L 9 0 R>>/XObject<</I 6 0 R/F 7 0 R/G "
              "8 0 R>>>>>>")
      .add(4, stream("", "/OC /L BDC /I Do /F Do EMC /G Do"))
      .add(6, stream("/Subtype/Image/Width 1/Height 1", "x"))
      .add(7, form("", "0 0 1 1 re f"))
      .add(8, form("/OC 9 0 R", "0 0 1 1 re f"))
      .add(9, "<</Type/OCG/Name(L)>>")
      .trailer("/Root 1 0 R");
  auto store = testdoc::open(b);
  PageCapture c = capture_page(store, testdoc::dict_of(*store, 3));
  // The image and form 7 fall inside the hidden section. Form 8 is drawn after EMC and is hidden
  // through its own /OC entry.
  EXPECT_TRUE(c.images.empty());
  EXPECT_TRUE(c.paths.empty());
  // With the layer on, everything shows.
  EXPECT_EQ(capture_page(d.store, d.page).paths.size(), 2u);
}

TEST(Annotations, AppearancesMapOntoTheRectangle) {
  const std::string ap = stream("/BBox[0 0 100 50]", "0 0 100 50 re f");
  // Annotation 6 has flag 2 and annotation 7 flag 32, so neither shows. Annotation 8 offers named
  // states without an /AS to choose one, so nothing is drawn, while 9 picks /On. The last
  // annotation is a dictionary placed directly in the array.
  PageDoc d = make_doc("/Contents 4 0 R/Annots[5 0 R 6 0 R 7 0 R 8 0 R 9 0 R<</Rect[0 0 1 1]/AP<</N 10 0 R>>/F 4>>]",
                       {{4, stream("", "0 0 1 1 re S")},
                        {5, "<</Subtype/Square/Rect[60 45 10 20]/AP<</N 10 0 R>>/F 4>>"},
                        {6, "<</Rect[0 0 10 10]/AP<</N 10 0 R>>/F 2>>"},
                        {7, "<</Rect[0 0 10 10]/AP<</N 10 0 R>>/F 32>>"},
                        {8, "<</Rect[0 0 10 10]/AP<</N<</On 10 0 R>>>>>>"},
                        {9, "<</Rect[0 0 10 10]/AP<</N<</On 10 0 R>>>>/AS/On/F 11 0 R>>"},
                        {10, ap},
                        {11, "2"}});
  SnapshotCapture s = capture_page_with_snapshots(new_interpreter(d.store), d.page, true);
  ASSERT_EQ(s.capture.paths.size(), 4u);  // page stroke, annots 5, 9 and the direct one
  const CapturedPath& p = s.capture.paths[1];
  // The rectangle's corners are given in reverse and get sorted to 10..60 by 20..45. The 100 by 50
  // box then scales by 0.5 both ways, so (0, 0) lands on (10, 20) and (100, 50) on (60, 45).
  EXPECT_EQ(p.items[0].points[0], (Point{10, 20}));
  EXPECT_EQ(p.items[0].points[1], (Point{60, 45}));
  EXPECT_EQ(s.capture.paths[2].items[0].points[1], (Point{10, 10}));

  // Each digit is an operation's position in DisplayOp, with 0 save, 1 restore, 2 fill, 3 stroke
  // and 4 clip, so reordering the variant changes the string.
  std::string k;
  for (const DisplayOp& op : s.display_ops) k += std::to_string(op.index());
  // Each appearance: save, the form's own save and box clip, fill, restores.
  EXPECT_EQ(k, "3" "004211" "004211" "004211");

  SnapshotCapture without = capture_page_with_snapshots(new_interpreter(d.store), d.page, false);
  EXPECT_EQ(without.capture.paths.size(), 1u);
  EXPECT_EQ(without.display_ops.size(), 1u);

  PageCapture annots_only = capture_annotation_appearances(new_interpreter(d.store), d.page);
  EXPECT_EQ(annots_only.paths.size(), 3u);
}

// A box of zero width gives no usable scale onto the rectangle, and a rectangle of zero height
// leaves nothing to paint into. Either one drops the annotation.
TEST(Annotations, DegenerateBoxesAreSkipped) {
  PageDoc d = make_doc("/Annots[5 0 R 6 0 R]", {{5, "<</Rect[0 0 10 0]/AP<</N 7 0 R>>>>"},
                                                {6, "<</Rect[0 0 10 10]/AP<</N 8 0 R>>>>"},
                                                {7, stream("/BBox[0 0 10 10]", "0 0 1 1 re f")},
                                                {8, stream("/BBox[0 0 0 10]", "0 0 1 1 re f")}});
  EXPECT_TRUE(capture_annotation_appearances(new_interpreter(d.store), d.page).paths.empty());
}

TEST(EntryPoints, SnapshotKeysAndRecordingLists) {
  PageDoc d = make_doc("/Contents 4 0 R/Resources<</XObject<</Im 5 0 R>>>>",
                       {{4, stream("", "BI /W 1 /H 1 ID x EI /Im Do BI /W 1 /H 1 ID y EI")},
                        {5, stream("/Subtype/Image/Width 1/Height 1", "z")}});
  SnapshotCapture s = capture_page_with_snapshots(new_interpreter(d.store), d.page, false);
  ASSERT_EQ(s.capture.images.size(), 3u);
  // Snapshot runs name images by their place in the run, which gives inline images a key too; the
  // plain capture below keeps the resource name.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(s.capture.images[i].key, "snapshot-image-" + std::to_string(i));
  EXPECT_EQ(s.image_marks, (std::vector<ImageMark>{{1, 0}, {1, 1}, {1, 2}}));
  EXPECT_EQ(s.image_payloads.size(), 3u);
  EXPECT_TRUE(s.text_runs.empty());
  EXPECT_TRUE(capture_page(d.store, d.page).images[1].key == "Im");
}

TEST(EntryPoints, EmptyAndInheritedPages) {
  PageDoc empty = make_doc("", {});
  PageCapture c = capture_page(empty.store, empty.page);
  EXPECT_TRUE(c.paths.empty() && c.images.empty() && c.glyphs.empty());

  // Resources on the page tree node are used.
  PageDoc inherited = make_doc("/Contents 4 0 R", {{4, stream("", "/Im Do")},
                                                   {5, stream("/Subtype/Image/Width 7/Height 1", "z")}},
                               "/Resources<</XObject<</Im 5 0 R>>>>");
  c = capture_page(inherited.store, inherited.page);
  ASSERT_EQ(c.images.size(), 1u);
  EXPECT_EQ(c.images[0].width, 7u);
}

TEST(PageContents, JoinsStreams) {
  const std::string bad = "<</Filter/FlateDecode/Length 3>>stream\nxyz\nendstream";
  struct Case {
    std::string contents;
    std::string expected;
  };
  // A stream adds a newline in front of itself only when something has been joined already. So the
  // empty stream 7 leaves no trace at the start, where [7 8] gives "BT", but adds its newline
  // between 4 and 5. The catalog, the number, the inner array and the absent object 99 add neither
  // bytes nor newline.
  const std::vector<Case> cases = {
      {"/Contents 4 0 R", "q"},
      {"/Contents[4 0 R 5 0 R]", "q\nQ"},
      {"/Contents[6 0 R 4 0 R 5 0 R]", "q\nQ"},
      {"/Contents[7 0 R 8 0 R]", "BT"},
      {"/Contents[4 0 R 7 0 R 5 0 R]", "q\n\nQ"},
      {"/Contents[4 0 R 1 0 R 12 [1] 5 0 R 99 0 R]", "q\nQ"},
      {"/Contents 12", ""},
      {"/Contents null", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    PageDoc d = make_doc(c.contents, {{4, stream("", "q")}, {5, stream("", "Q")}, {6, bad}, {7, stream("", "")},
                                      {8, stream("", "BT")}});
    EXPECT_EQ(page_content_bytes(*d.store, d.page), c.expected) << c.contents;
  }
}

TEST(Hostile, SmallPagesFinishQuickly) {
  // Each string aims at a different cost: arrays that never close, one very long operator, a deep
  // graphics stack, deep marked content, and an inline image whose end is searched for in vain.
  const std::vector<std::string> contents = {
      std::string(200000, '['),
      std::string(200000, 'q') ,
      [] {
        std::string s;
        for (int i = 0; i < 100000; ++i) s += "q ";
        return s;
      }(),
      [] {
        std::string s;
        for (int i = 0; i < 100000; ++i) s += "/OC /x BDC ";
        return s;
      }(),
      "BI /W 1 ID " + std::string(100000, 'E'),
  };
  for (const std::string& content : contents) {
    PageDoc d = make_doc("/Contents 4 0 R", {{4, stream("", content)}});
    auto t0 = std::chrono::steady_clock::now();
    auto ops = capture_display_ops(d.store, d.page);
    // The operations are not looked at; the limit catches work that grows much faster than the
    // content.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  }
}

}  // namespace
}  // namespace pagewren::content::interp
