// Flattening: the placement of an appearance over its rectangle, form
// flattening (widget states, hidden widgets, /AcroForm) and bake (which
// annotations are drawn, which stay, what is deleted).
#include "edit/flatten.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/writer.h"
#include "edit/bake.h"
#include "edit_test_support.h"

namespace pagewren::edit::flatten {
namespace {

using testing::content_numbers;
using testing::key_text;
using testing::object_text;
using testing::squeeze;
using testing::stream_text;

// The box corners go through the matrix, and the rectangle's size over the size of their bounding
// box gives the scale. The translation then brings the scaled lower left corner onto the
// rectangle's: a box from 10 10 to 110 30 over 0 0 200 40 has scale 2 and offset 0 - 2 * 10 = -20.
// The quarter turn sends x, y to -y, x, so its box spans -20 to 0 across, and tx is 100 + 20 =
// 120.
TEST(FlattenPlacement, TheTransformedBoxIsMappedOntoTheRectangle) {
  struct Case {
    const char* name;
    core::Rect rect;
    core::Rect bbox;  // zeros: none
    core::Matrix matrix;
    Placement expected;
  };
  const core::Matrix id{};
  // The two cases without a usable box have no size to divide by. They fall back to scale 1 at the
  // rectangle's lower left corner.
  const std::vector<Case> cases = {
      {"same size", {100, 100, 200, 120}, {0, 0, 100, 20}, id, {1, 1, 100, 100}},
      {"reversed rectangle", {200, 120, 100, 100}, {0, 0, 100, 20}, id, {1, 1, 100, 100}},
      {"reversed box still lands on the rectangle", {100, 100, 200, 120}, {100, 20, 0, 0}, id, {1, 1, 100, 100}},
      {"scaled, box not at the origin", {0, 0, 200, 40}, {10, 10, 110, 30}, id, {2, 2, -20, -20}},
      {"no box", {5, 6, 50, 60}, {}, id, {1, 1, 5, 6}},
      {"box without width", {5, 6, 50, 60}, {0, 0, 0, 20}, id, {1, 1, 5, 6}},
      {"turned by its matrix", {100, 100, 120, 200}, {0, 0, 100, 20}, {0, 1, -1, 0, 0, 0}, {1, 1, 120, 100}},
      {"matrix that shrinks", {0, 0, 100, 20}, {0, 0, 100, 20}, {0.5, 0, 0, 0.5, 0, 0}, {2, 2, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Placement p = placement(c.rect, c.bbox, c.matrix);
    EXPECT_DOUBLE_EQ(p.sx, c.expected.sx);
    EXPECT_DOUBLE_EQ(p.sy, c.expected.sy);
    EXPECT_DOUBLE_EQ(p.tx, c.expected.tx);
    EXPECT_DOUBLE_EQ(p.ty, c.expected.ty);
  }
}

// Appearance stream `num` with a box and a word.
std::string appearance(const std::string& bbox = "[0 0 100 20]") {
  // The default box is 100 by 20, so a /Rect of that size is placed at scale 1 and the expected cm
  // operands are simply its lower left corner.
  return testpdf::stream("/Type /XObject /Subtype /Form /BBox " + bbox, "0 g 0 0 10 10 re f");
}

// The text appended on top of page `page`: its last content stream.
std::string appended(core::DocumentStore& store, std::uint32_t page = 3) {
  const std::vector<std::uint32_t> n = content_numbers(store, page);
  return n.empty() ? "<none>" : stream_text(store, n.back());
}

// The boxes match the rectangles in size, so each drawn widget has scale 1 and only its corner
// shows in the cm line. Object 12 reaches its appearances through the separate dictionary 17,
// which checks that an indirect /AP is followed and later deleted too.
TEST(FormFlatten, WidgetsAreDrawnInTheirStateAndTheFormGoes) {
  // 10: text field; 11: check box on /Yes; 12: a widget without /AS; 13:
  // /AS names a missing state; 14: hidden; 15: no /AP; 16: a square (stays);
  // and a widget written directly into /Annots (stays).
  auto store = testing::one_page("/Contents 4 0 R /Annots [10 0 R 11 0 R 12 0 R 13 0 R 14 0 R 15 0 R 16 0 R "
                                 "<< /Subtype /Widget /Rect [0 0 1 1] >>]")
                   .add(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 9 0 R >>")
                   .add(9, "<< /Fields [10 0 R 11 0 R] /NeedAppearances true >>")
                   .stream(4, "", "BT ET")
                   .add(10, "<< /Subtype /Widget /FT /Tx /Rect [100 100 200 120] /AP << /N 20 0 R /D 21 0 R >> >>")
                   .add(11, "<< /Subtype /Widget /FT /Btn /Rect [0 0 10 10] /AS /Yes "
                            "/AP << /N << /Off 22 0 R /Yes 23 0 R >> >> >>")
                   .add(12, "<< /Subtype /Widget /Rect [20 0 30 10] /AP 17 0 R >>")
                   .add(17, "<< /N << /Off 24 0 R /Yes 25 0 R >> >>")
                   .add(13, "<< /Subtype /Widget /Rect [40 0 50 10] /AS /Yes /AP << /N << /Off 26 0 R /On 27 0 R >> >> >>")
                   .add(14, "<< /Subtype /Widget /Rect [60 0 70 10] /F 2 /AP << /N 28 0 R >> >>")
                   .add(15, "<< /Subtype /Widget /Rect [80 0 90 10] >>")
                   .add(16, "<< /Subtype /Square /Rect [0 0 5 5] /AP << /N 29 0 R >> >>")
                   .add(20, appearance())
                   .add(21, appearance())
                   .add(22, appearance("[0 0 10 10]"))
                   .add(23, appearance("[0 0 10 10]"))
                   .add(24, appearance("[0 0 10 10]"))
                   .add(25, appearance("[0 0 10 10]"))
                   .add(26, appearance("[0 0 10 10]"))
                   .add(27, appearance("[0 0 10 10]"))
                   .add(28, appearance())
                   .add(29, appearance())
                   .open();
  // The highest object in the document is 29, so the first stream created while flattening gets
  // number 30.
  ASSERT_TRUE(form::form_flatten(*store));
  // The form asks for new appearances: the check box (11) is drawn as a
  // viewer draws it then, from a new stream (30) with its check; 13 (no
  // field type) names a state it has no entry for and shows nothing.
  EXPECT_EQ(appended(*store),
            "q\n1 0 0 1 100 100 cm\n/Fm0 Do\nQ\n"
            "q\n1 0 0 1 0 0 cm\n/Fm1 Do\nQ\n"
            "q\n1 0 0 1 20 0 cm\n/Fm2 Do\nQ\n");
  // Resource names count up in drawing order, and only drawn appearances get one. Object 12 has no
  // /AS, and its entry is 24, the /Off state.
  EXPECT_EQ(squeeze(key_text(*store, 3, "Resources")),
            squeeze("<< /XObject << /Fm0 20 0 R /Fm1 30 0 R /Fm2 24 0 R>>>>"));
  // Character 4 of ZapfDingbats, the font behind /ZaDb here, is the check mark. Only this fragment
  // is compared; on a mismatch the whole stream is printed.
  EXPECT_NE(stream_text(*store, 30).find("/ZaDb 5 Tf\n3.03 3 Td\n(4) Tj"), std::string::npos) << stream_text(*store, 30);
  // The direct widget was written with /Subtype first and reads back with /Rect first, so the
  // expectation has to use the order in which the store lists keys.
  EXPECT_EQ(squeeze(key_text(*store, 3, "Annots")), squeeze("[16 0 R << /Rect [0 0 1 1] /Subtype /Widget>>]"));
  // Drawn streams stay; the widgets, their other states, the hidden one's
  // appearance and the form go.
  for (std::uint32_t n : {20, 24, 29, 16, 30}) EXPECT_NE(object_text(*store, n), "null") << n;
  // A deleted object reads back as null. Both old states of the check box, 22 and 23, are in this
  // list because the new stream 30 was drawn in their place.
  for (std::uint32_t n : {10, 11, 12, 13, 14, 15, 17, 21, 22, 23, 25, 26, 27, 28, 9}) {
    EXPECT_EQ(object_text(*store, n), "null") << n;
  }
  EXPECT_EQ(key_text(*store, 1, "AcroForm"), "<absent>");
  // The page's own content is kept under the placements.
  EXPECT_EQ(content_numbers(*store).size(), 4u);
}

TEST(FormFlatten, DocumentsWithoutWidgets) {
  {
    SCOPED_TRACE("the form goes all the same");
    // The second add of object 1 replaces the catalog that one_page wrote, which is how these
    // tests give the document a form.
    auto store = testing::one_page().add(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 9 0 R >>").add(9, "<< >>").open();
    ASSERT_TRUE(form::form_flatten(*store));
    EXPECT_EQ(key_text(*store, 1, "AcroForm"), "<absent>");
    EXPECT_EQ(object_text(*store, 9), "null");
  }
  // The catalog is an array here, so there is no dictionary to take /AcroForm from. The call has
  // to report that as an error even though the document has no pages to flatten.
  auto store = testpdf::rooted()
                   .add(1, "[/Catalog]")
                   .add(2, "<< /Type /Pages /Kids [] /Count 0 >>")
                   .open();
  auto done = form::form_flatten(*store);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().display(), "invalid argument: catalog is not a dictionary");
}

// With annotations baked, one is drawn when it is listed by reference, is neither hidden nor
// no-view, is not a popup, and its /N refers to a stream. Whatever fails one of these conditions
// stays in /Annots unchanged; widgets follow the second flag instead.
TEST(Bake, WhatIsDrawnWhatStaysAndWhatGoes) {
  // 10, 11: squares with appearances (drawn); 12: hidden; 13: no-view; 14:
  // popup; 15: /N a state dictionary; 16: /N a direct stream; 17: a widget;
  // 18: a link with an appearance (drawn).
  auto make = [] {
    // Baking changes the store, so each block below opens its own copy of this document. Object 13
    // has /F 36, which is 32 for no-view plus 4 for print: the print flag does not get it drawn.
    return testing::one_page("/Contents 4 0 R /Annots [10 0 R 11 0 R 12 0 R 13 0 R 14 0 R 15 0 R 16 0 R 17 0 R 18 0 R "
                             "<< /Subtype /Square /Rect [0 0 1 1] /AP << /N 20 0 R >> >>]")
        .add(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [17 0 R] >> >>")
        .stream(4, "", "BT ET")
        .add(10, "<< /Subtype /Square /Rect [100 100 200 120] /AP << /N 20 0 R >> /Popup 14 0 R >>")
        .add(11, "<< /Subtype /Square /Rect [0 0 200 40] /AP 19 0 R >>")
        .add(19, "<< /N 21 0 R >>")
        .add(12, "<< /Subtype /Square /Rect [0 0 10 10] /F 2 /AP << /N 22 0 R >> >>")
        .add(13, "<< /Subtype /Square /Rect [0 0 10 10] /F 36 /AP << /N 22 0 R >> >>")
        .add(14, "<< /Subtype /Popup /Rect [0 0 10 10] /Parent 10 0 R /AP << /N 22 0 R >> >>")
        .add(15, "<< /Subtype /Square /Rect [0 0 10 10] /AP << /N << /On 22 0 R >> >> >>")
        .add(16, "<< /Subtype /Square /Rect [0 0 10 10] /AP << /N " + appearance() + " >> >>")
        .add(17, "<< /Subtype /Widget /Rect [300 300 400 320] /AP << /N 23 0 R >> >>")
        .add(18, "<< /Subtype /Link /Rect [0 50 100 70] /AP << /N 24 0 R >> >>")
        .add(20, appearance())
        .add(21, appearance())
        .add(22, appearance())
        .add(23, appearance())
        .add(24, appearance());
  };
  {
    SCOPED_TRACE("neither flag changes nothing");
    auto store = make().open();
    // The whole file is written before and after and compared byte for byte, which catches a
    // change in any object, not just on the page.
    const auto before = core::writer::write_full(*store, {});
    ASSERT_TRUE(bake::bake(*store, false, false));
    EXPECT_EQ(*before, *core::writer::write_full(*store, {}));
  }
  {
    SCOPED_TRACE("annotations only");
    auto store = make().open();
    ASSERT_TRUE(bake::bake(*store, true, false));
    // Object 11 covers 200 by 40 with a box of 100 by 20, hence the scale of 2, and finds its /N
    // through the indirect /AP in 19. The link 18 sits at 0 50 at scale 1.
    EXPECT_EQ(appended(*store),
              "q\n1 0 0 1 100 100 cm\n/Fm0 Do\nQ\nq\n2 0 0 2 0 0 cm\n/Fm1 Do\nQ\nq\n1 0 0 1 0 50 cm\n/Fm2 Do\nQ\n");
    // Kept entries hold their order. The last one has a usable appearance but is written directly
    // into the array, and the widget 17 stays because the second flag is false.
    EXPECT_EQ(squeeze(key_text(*store, 3, "Annots")),
              squeeze("[12 0 R 13 0 R 14 0 R 15 0 R 16 0 R 17 0 R << /AP << /N 20 0 R>> /Rect [0 0 1 1] "
                      "/Subtype /Square>>]"));
    for (std::uint32_t n : {10, 11, 18}) EXPECT_EQ(object_text(*store, n), "null") << n;
    // No appearance may be deleted here: 20, 21 and 24 are now drawn by the page, 22 is still used
    // by annotations that stayed, and 23 belongs to the widget.
    for (std::uint32_t n : {20, 21, 22, 23, 24}) EXPECT_NE(object_text(*store, n), "null") << n;
    EXPECT_NE(key_text(*store, 1, "AcroForm"), "<absent>");
  }
  {
    SCOPED_TRACE("both: in /Annots order, the widget among the others; the form goes");
    auto store = make().open();
    ASSERT_TRUE(bake::bake(*store, true, true));
    // The widget stands before the link in /Annots, so it takes /Fm2 and the link moves on to
    // /Fm3. Drawing all widgets in a separate pass would change this order, and with it what
    // covers what.
    EXPECT_EQ(appended(*store),
              "q\n1 0 0 1 100 100 cm\n/Fm0 Do\nQ\nq\n2 0 0 2 0 0 cm\n/Fm1 Do\nQ\nq\n1 0 0 1 300 300 cm\n/Fm2 Do\nQ\n"
              "q\n1 0 0 1 0 50 cm\n/Fm3 Do\nQ\n");
    EXPECT_EQ(key_text(*store, 1, "AcroForm"), "<absent>");
    EXPECT_EQ(object_text(*store, 17), "null");
    // One appended stream for the page, wrapped with the page's own.
    EXPECT_EQ(content_numbers(*store).size(), 4u);
  }
  {
    SCOPED_TRACE("a page whose annotations all go loses /Annots");
    // /Annots is a reference here, so the array is a separate object. Once it would be empty, the
    // key itself is taken off the page rather than left pointing to an empty array.
    auto store = testing::one_page("/Annots 9 0 R")
                     .add(9, "[10 0 R]")
                     .add(10, "<< /Subtype /Stamp /Rect [0 0 10 10] /AP << /N 20 0 R >> >>")
                     .add(20, appearance())
                     .open();
    ASSERT_TRUE(bake::bake(*store, true, true));
    EXPECT_EQ(key_text(*store, 3, "Annots"), "<absent>");
    // The rectangle is 10 by 10 and the box 100 by 20, so the two directions scale apart: 10 / 100
    // = 0.1 and 10 / 20 = 0.5.
    EXPECT_EQ(appended(*store), "q\n0.1 0 0 0.5 0 0 cm\n/Fm0 Do\nQ\n");
  }
}

// Stream 20 is the appearance of a hidden widget on page 3 and of a visible one on page 4. The
// first use alone would make it deletable, so the decision has to take in what every page draws;
// otherwise /Fm0 on page 4 would name a deleted object.
TEST(Bake, AStreamSharedWithAHiddenWidgetStaysWhenAnotherPageDrawsIt) {
  auto store = testpdf::rooted()
                   .add(1, "<< /Type /Catalog /Pages 2 0 R >>")
                   .add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>")
                   .add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [10 0 R] >>")
                   .add(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [11 0 R] >>")
                   .add(10, "<< /Subtype /Widget /F 2 /Rect [0 0 100 20] /AP << /N 20 0 R >> >>")
                   .add(11, "<< /Subtype /Widget /Rect [0 0 100 20] /AP << /N 20 0 R >> >>")
                   .add(20, appearance())
                   .open();
  ASSERT_TRUE(form::form_flatten(*store));
  // Nothing is drawn on page 3, so it gets no content stream, not even an empty one, while its
  // hidden widget is still removed.
  EXPECT_EQ(content_numbers(*store, 3).size(), 0u);
  EXPECT_EQ(appended(*store, 4), "q\n1 0 0 1 0 0 cm\n/Fm0 Do\nQ\n");
  EXPECT_NE(object_text(*store, 20), "null");
  EXPECT_EQ(object_text(*store, 10), "null");
}

}  // namespace
}  // namespace pagewren::edit::flatten
