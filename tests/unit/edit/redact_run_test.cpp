// The redaction run of a page: Redact annotations become areas and fills,
// and go; the store is marked; a refused image changes nothing.
#include "edit/redact_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/writer.h"
#include "edit/annot.h"
#include "edit_test_support.h"

namespace pagewren::edit::redact {
namespace {

using testing::object_text;
using testing::one_page;
using testing::page_content;

// In Helvetica 10 this line runs from x = 100 to 160.59, with "two" from 119.46 to 135.02 and
// glyph boxes from y = 698 to 708. The areas in the cases below are chosen against these numbers,
// so a change of text, font or position means working them out again.
const std::string kText = "BT /F1 10 Tf 100 700 Td (one two three) Tj ET";

// Page 3 with Helvetica /F1 (object 5), content 4 and the annotations
// `annots` (object numbers from 10 up, listed in order).
testpdf::PdfBuilder annotated_page(const std::vector<std::string>& annots, const std::string& content = kText,
                                   const std::string& resources = "") {
  // The place of an entry in `annots` fixes its object number: the first is 10, the second 11. The
  // cases refer to annotations by these numbers, so inserting an entry shifts the ones after it.
  std::string list;
  for (std::size_t i = 0; i < annots.size(); ++i) list += std::to_string(10 + i) + " 0 R ";
  testpdf::PdfBuilder b = one_page("/Resources << /Font << /F1 5 0 R >> " + resources + " >> /Contents 4 0 R /Annots [" +
                                   list + "]");
  b.stream(4, "", content).add(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (std::size_t i = 0; i < annots.size(); ++i) b.add(10 + static_cast<std::uint32_t>(i), annots[i]);
  return b;
}

// The caller's entries must bring the /Rect. Without /IC the fill is black.
std::string redact(const std::string& entries) { return "<< /Type /Annot /Subtype /Redact " + entries + " >>"; }

// Gives the object numbers in the order of page_annot_refs, so comparing the result with a vector
// checks the order as well as the members.
std::vector<std::uint32_t> listed(core::DocumentStore& store) {
  std::vector<std::uint32_t> out;
  for (core::ObjectRef r : annot::page_annot_refs(store, {3, 0})) out.push_back(r.num);
  return out;
}

TEST(RedactRun, AnnotationsBecomeFillsAndGo) {
  struct Case {
    const char* name;
    std::vector<std::string> annots;
    std::string content;  // of the page after the run
    // Object numbers still listed in /Annots after the run; the loop expects the other annotations
    // to be deleted and counted.
    std::vector<std::uint32_t> kept;
  };
  // Content that no area touches is still written anew: one operator to a line, and Tj turned into
  // TJ with an array.
  const std::string untouched = "BT\n/F1 10 Tf\n100 700 Td\n[(one two three)] TJ\nET\n";
  // The page's content is wrapped in q ... Q before the fills.
  const std::string wrapped = "q\n" + untouched + "Q\n";
  // The fill takes its origin and size from the sorted corners: [110 70 10 20] gives 10 20 100 50.
  // One number of /IC is grey and three are RGB, clamped to 0..1, so [2 0.25 -1] becomes 1 0.25 0;
  // four numbers fall back to black. In the case of the middle word the area from 120 to 134 takes
  // "two", and the number -1556 stands in for its width; the small area at the origin meets no
  // text and still gets its fill. The last area covers the whole line, so no TJ is left.
  const std::vector<Case> cases = {
      {"reversed corners, no /IC", {redact("/Rect [110 70 10 20]")}, wrapped + "q\n0 0 0 rg\n10 20 100 50 re\nf\nQ\n", {}},
      {"one number of /IC is grey", {redact("/Rect [10 20 110 70] /IC [0.5]")},
       wrapped + "q\n0.5 0.5 0.5 rg\n10 20 100 50 re\nf\nQ\n", {}},
      {"four numbers of /IC are black", {redact("/Rect [10 20 110 70] /IC [0 1 1 0]")},
       wrapped + "q\n0 0 0 rg\n10 20 100 50 re\nf\nQ\n", {}},
      {"components are clamped", {redact("/Rect [10 20 110 70] /IC [2 0.25 -1]")},
       wrapped + "q\n1 0.25 0 rg\n10 20 100 50 re\nf\nQ\n", {}},
      {"the middle word goes; two areas in /Annots order; other annotations stay",
       {redact("/Rect [120 690 134 720] /IC [1 0 0]"), "<< /Type /Annot /Subtype /Square /Rect [300 300 305 305] >>",
        redact("/Rect [0 0 1.5 2]")},
       "q\nBT\n/F1 10 Tf\n100 700 Td\n[(one )-1556 ( three)] TJ\nET\nQ\n"
       "q\n1 0 0 rg\n120 690 14 30 re\nf\nQ\nq\n0 0 0 rg\n0 0 1.5 2 re\nf\nQ\n",
       {11}},
      {"a /Rect by reference is followed",
       {redact("/Rect 9 0 R")}, "q\nBT\n/F1 10 Tf\n100 700 Td\nET\nQ\nq\n0 0 0 rg\n90 690 110 30 re\nf\nQ\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A run changes its store, so each case opens a new one. Object 9 is present in every case,
    // though just the last one refers to it.
    auto store = annotated_page(c.annots).add(9, "[90 690 200 720]").open();
    auto n = apply_redactions(store, 0);
    ASSERT_TRUE(n) << n.error().display();
    // This count holds because the annotations that go in these cases are all Redact ones. Others
    // that go along with an area are not counted, as the test of popups and replies shows.
    EXPECT_EQ(*n, c.annots.size() - c.kept.size());
    EXPECT_EQ(page_content(*store), c.content);
    EXPECT_EQ(listed(*store), c.kept);
    for (std::uint32_t i = 0; i < c.annots.size(); ++i) {
      const bool kept = std::find(c.kept.begin(), c.kept.end(), 10 + i) != c.kept.end();
      // A deleted object reads back as null. Comparing the two truth values checks both
      // directions: a kept annotation must still have a body, and one that went must have none.
      EXPECT_EQ(object_text(*store, 10 + i) == "null", !kept) << 10 + i;
    }
    EXPECT_TRUE(store->redacted());
    // An incremental save appends to the old file and leaves its earlier bytes in place, removed
    // text included, so it must be refused once a redaction has run.
    EXPECT_FALSE(core::writer::can_save_incrementally(*store));
    // The page list and the record of content owners outlive the run (worked
    // out again for every page, they made a long document's run quadratic).
    EXPECT_NE(store->derived_value({0, 0}, core::DerivedKind::PageList), nullptr);
    EXPECT_NE(store->derived_value({0, 0}, core::DerivedKind::ContentOwners), nullptr);
  }
}

// Annotation 10 is sound and comes before the malformed 11. A run that applied them one after the
// other would already have changed the page on reaching the second, so the rectangles have to be
// checked before the first change.
TEST(RedactRun, AMalformedRectChangesNothing) {
  // A /Rect of three or five numbers would cover nothing while the
  // annotation that marked the area went.
  for (const char* rect : {"/Rect [90 690 200]", "/Rect [90 690 200 720 5]", "/Rect [90 690 200 (x)]", "/Rect 7"}) {
    SCOPED_TRACE(rect);
    auto store = annotated_page({redact("/Rect [0 0 10 10]"), redact(rect)}).open();
    auto n = apply_redactions(store, 0);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().kind, core::CoreErrorKind::RedactionFailed);
    // What follows "has" depends on the malformed value, so just the part that names the
    // annotation is compared.
    EXPECT_NE(n.error().display().find("Redact annotation 11 0 R has "), std::string::npos) << n.error().display();
    EXPECT_EQ(listed(*store), (std::vector<std::uint32_t>{10, 11}));
    EXPECT_FALSE(store->redacted());
  }
}

// Annotations go for two reasons. Some have a /Rect that overlaps the area (11, 13, 18, 21); for
// 13 the overlap is just 10 by 10, from 190 to 200. Others hang on one that goes: 14 through
// /Popup, 15 through /IRT, and 16 through its /IRT to 15, so replies are followed along the chain
// even where they lie far outside the area.
TEST(RedactRun, AnnotationsOverAnAreaGoWithTheirPopupsAndReplies) {
  // The area is (100, 100, 200, 200). Objects from 10 up in /Annots order.
  const std::vector<std::string> annots = {
      redact("/Rect [100 100 200 200]"),
      // 11: a widget whose field value is its own; 12: its appearance.
      "<< /Type /Annot /Subtype /Widget /FT /Tx /T (Name) /V (Filled value) /Rect [150 150 300 170] "
      "/AP << /N 12 0 R >> >>",
      testpdf::stream("/Type /XObject /Subtype /Form /BBox [0 0 150 20]", "BT (Filled value) Tj ET"),
      // 13: a free text reaching into the area, 14: its popup, 15: a reply
      // to it and 16: a reply to the reply.
      "<< /Type /Annot /Subtype /FreeText /Rect [190 190 400 220] /Contents (secret note) /Popup 14 0 R >>",
      "<< /Type /Annot /Subtype /Popup /Rect [400 400 500 500] /Parent 13 0 R >>",
      "<< /Type /Annot /Subtype /Text /Rect [500 500 520 520] /IRT 13 0 R /Contents (reply) >>",
      "<< /Type /Annot /Subtype /Text /Rect [500 540 520 560] /IRT 15 0 R /Contents (reply to reply) >>",
      // 17: a stamp with its corners only touching the area's, 18: a link
      // inside it, 19: a popup over it whose parent stays, 20: that parent.
      "<< /Type /Annot /Subtype /Stamp /Rect [200 200 260 260] >>",
      "<< /Type /Annot /Subtype /Link /Rect [120 120 130 130] >>",
      "<< /Type /Annot /Subtype /Popup /Rect [100 100 200 200] /Parent 20 0 R >>",
      "<< /Type /Annot /Subtype /Text /Rect [0 0 20 20] /Popup 19 0 R >>",
      // 21: a rectangle by reference.
      "<< /Type /Annot /Subtype /Square /Rect 22 0 R >>",
  };
  // Given the vector, annotated_page would list the appearance form 12 as an annotation. So it is
  // called with none, and object 3 is defined again below with a list of its own.
  auto b = annotated_page({});
  std::string list;
  for (std::uint32_t n : {10, 11, 13, 14, 15, 16, 17, 18, 19, 20, 21}) {
    list += std::to_string(n) + " 0 R ";  // 12 is no annotation
  }
  b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
           "/Contents 4 0 R /Annots [" + list + "] >>");
  // The /Popup, /Parent, /IRT, /AP and /Rect references in the vector rely on this numbering from
  // 10.
  for (std::size_t i = 0; i < annots.size(); ++i) b.add(10 + static_cast<std::uint32_t>(i), annots[i]);
  b.add(22, "[110 110 115 115]");
  auto store = b.open();
  auto n = apply_redactions(store, 0);
  ASSERT_TRUE(n) << n.error().display();
  // Nine objects go, but the result counts Redact annotations, and there is one.
  EXPECT_EQ(*n, 1u);
  EXPECT_EQ(testing::key_text(*store, 3, "Annots"), "[17 0 R 19 0 R 20 0 R]");
  // Form 12 is not in /Annots, yet it must go with widget 11: its content draws the same field
  // value that the widget held in /V.
  for (std::uint32_t gone : {10, 11, 12, 13, 14, 15, 16, 18, 21}) EXPECT_EQ(object_text(*store, gone), "null") << gone;
}

TEST(RedactRun, PagesWithoutRedactionsAndBadPages) {
  {
    SCOPED_TRACE("no Redact annotation: nothing changes");
    // The second entry is an array that merely contains the name /Redact. It must not be taken for
    // an annotation of that subtype.
    auto store = annotated_page({"<< /Type /Annot /Subtype /Square /Rect [0 0 5 5] >>", "[/Redact]"}).open();
    const auto before = core::writer::write_full(*store, {});
    auto n = apply_redactions(store, 0);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 0u);
    // Comparing two full writes catches a change to any object that is written, not just to the
    // page.
    EXPECT_EQ(*before, *core::writer::write_full(*store, {}));
    EXPECT_FALSE(store->redacted());
    EXPECT_TRUE(core::writer::can_save_incrementally(*store));
  }
  {
    SCOPED_TRACE("no content");
    // The page has no /Contents. The result is the empty content, a line break and the fill,
    // without a q ... Q pair, since there is no graphics state to undo. The corners 1 2 and 3 4
    // give a fill of 2 by 2.
    auto store = one_page("/Annots [10 0 R]").add(10, redact("/Rect [1 2 3 4]")).open();
    ASSERT_TRUE(apply_redactions(store, 0));
    EXPECT_EQ(page_content(*store), "\nq\n0 0 0 rg\n1 2 2 2 re\nf\nQ\n");
  }
  // Page indices start at 0, so 1 is already past the end of this one-page document.
  auto store = annotated_page({redact("/Rect [0 0 1 1]")}).open();
  EXPECT_EQ(apply_redactions(store, 1).error().display(), "invalid argument: page index out of range");
}

TEST(RedactRun, ARefusedImageLeavesAnnotationsAndSavingMode) {
  const std::string jpeg = testpdf::stream(
      "/Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /DCTDecode", "not a jpeg");
  // The image is 100 by 100 and the area takes a quarter of it, so its samples would have to be
  // decoded to be blanked. An image covered whole would simply be dropped and the run would
  // succeed.
  auto store = annotated_page({redact("/Rect [0 0 50 50]")}, kText + " q 100 0 0 100 0 0 cm /Im0 Do Q",
                              "/XObject << /Im0 7 0 R >>")
                   .add(7, jpeg)
                   .open();
  const auto before = core::writer::write_full(*store, {});
  ASSERT_TRUE(before);
  auto n = apply_redactions(store, 0);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().display(),
            "redaction failed (fail-closed): image 7 0 R under rect cannot be decoded (decode error in DCTDecode: "
            "invalid JPEG header)");
  EXPECT_EQ(*before, *core::writer::write_full(*store, {}));
  EXPECT_FALSE(store->redacted());
  // The annotation must survive a refused run, as it is the mark of what is still to be redacted.
  EXPECT_EQ(listed(*store), std::vector<std::uint32_t>{10});
}

}  // namespace
}  // namespace pagewren::edit::redact

namespace pagewren::edit::redact {
namespace {

// Pages 3 and 5 share content stream 4, page 7 has stream 8; each carries
// one Redact annotation (10, 11, 12) far from everything.
core::StoreHandle shared_content() {
  const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << >> ";
  const std::string nowhere = "<< /Type /Annot /Subtype /Redact /Rect [500 500 501 501] >>";
  // Page indices 0, 1 and 2 stand for objects 3, 5 and 7.
  return testpdf::rooted()
      .add(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .add(2, "<< /Type /Pages /Kids [3 0 R 5 0 R 7 0 R] /Count 3 >>")
      .add(3, page + "/Contents 4 0 R /Annots [10 0 R] >>")
      .add(5, page + "/Contents 4 0 R /Annots [11 0 R] >>")
      .add(7, page + "/Contents 8 0 R /Annots [12 0 R] >>")
      .stream(4, "", "0 0 10 10 re f")
      .stream(8, "", "0 0 20 20 re f")
      .add(10, nowhere)
      .add(11, nowhere)
      .add(12, nowhere)
      .open();
}

TEST(RedactRun, SharedContentFollowsEditsBetweenRuns) {
  {
    SCOPED_TRACE("edits that list no content: the shared stream stays until its last page is redacted");
    auto store = shared_content();
    // Page 7 is redacted first so that a record of content owners exists before the edits. The
    // runs that follow have to cope with a record made earlier.
    ASSERT_TRUE(apply_redactions(store, 2));
    ASSERT_TRUE(store->add_object(core::PdfObject(1)));
    // The new annotation has a /Contents of its own, a string. It shares the key with a page's
    // content but lists no stream, so stream 4 must still count as owned by pages 3 and 5.
    ASSERT_TRUE(store->update_object(11, core::PdfObject(core::Dictionary::from_entries(
                                             {{"Type", core::PdfObject::name("Annot")},
                                              {"Subtype", core::PdfObject::name("Redact")},
                                              {"Rect", core::PdfObject(core::Array{core::PdfObject(500), core::PdfObject(500),
                                                                                   core::PdfObject(501), core::PdfObject(501)})},
                                              {"Contents", core::PdfObject::string("note")}}))));
    ASSERT_TRUE(apply_redactions(store, 0));
    EXPECT_NE(object_text(*store, 4), "null");
    ASSERT_TRUE(apply_redactions(store, 1));
    EXPECT_EQ(object_text(*store, 4), "null");
  }
  SCOPED_TRACE("an edit that moves the other page off the shared stream: it goes with the first page");
  auto store = shared_content();
  ASSERT_TRUE(apply_redactions(store, 2));
  auto added = store->add_object(resources::new_stream_object("1 w"));
  ASSERT_TRUE(added);
  // Page 5 is changed through a resolved dictionary that is then stored with update_object, which
  // is how the edit reaches the store.
  auto page5 = core::resolve_dict(*store, {5, 0});
  ASSERT_TRUE(page5);
  page5->set("Contents", core::PdfObject(*added));
  ASSERT_TRUE(store->update_object(5, core::PdfObject(std::move(*page5))));
  ASSERT_TRUE(apply_redactions(store, 0));
  // With page 5 moved away, page 3 was the last to list stream 4. An owner record from before the
  // edit would still name page 5 and keep the unredacted stream in the document.
  EXPECT_EQ(object_text(*store, 4), "null");
  EXPECT_EQ(page_content(*store, 5), "1 w");
}

}  // namespace
}  // namespace pagewren::edit::redact
