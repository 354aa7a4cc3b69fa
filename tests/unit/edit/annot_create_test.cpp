// Annotation creation: the dictionary of every kind, ids, the popup of a
// text annotation, the attached file, and what a refused creation leaves.
#include "edit/annot_create.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/serialize.h"
#include "edit/annot_props.h"
#include "edit_test_support.h"

namespace pagewren::edit::annot {
namespace {

using core::ObjectRef;
using testing::key_text;
using testing::object_text;
using testing::one_page;
using testing::squeeze;
using testing::stream_text;

// The object stored under the number, without its /AP, /P and /NM (the
// parts every creation adds).
std::string body(core::DocumentStore& store, std::uint32_t num) {
  auto d = core::resolve_dict(store, {num, 0});
  // The entries are removed from a resolved copy. The tests read /P, /Type and /NM from the store
  // after this call and still find them.
  if (!d) return "<none>";
  d->remove("AP");
  d->remove("P");
  d->remove("NM");
  // /Type goes as well, so the expected texts below leave it out and the tests check it
  // separately.
  d->remove("Type");
  std::string out;
  core::serialize::write_object(out, core::PdfObject(std::move(*d)));
  return out;
}

std::string appearance(core::DocumentStore& store, std::uint32_t num) {
  const std::string ap = key_text(store, num, "AP");
  // The actual text is part of the returned string, so a failed comparison shows what /AP held.
  if (ap.rfind("<</N ", 0) != 0) return "<no /AP /N: " + ap + ">";
  // "<</N " is five characters long, so the rest begins with the object number, and stoul stops at
  // the space after it.
  return stream_text(store, static_cast<std::uint32_t>(std::stoul(ap.substr(5))));
}

TEST(AnnotCreate, EntriesOfEveryKind) {
  using Make = std::function<core::Result<ObjectRef>(core::DocumentStore&)>;
  // entries is the dictionary as body writes it, without the parts that body removes.
  struct Case {
    const char* what;
    Make make;
    std::string entries;
  };
  // Input points count from the top left with y going down. The page is 792 high, so y = 10 is
  // written as 782 and y = 30 as 762. The corners keep their order: the top pair first, then the
  // bottom pair.
  const core::Quad quad{{10, 10}, {50, 10}, {10, 30}, {50, 30}};
  // Stroked shapes get a /Rect larger than their points. The line runs from (10, 782) to (50, 762)
  // and gains 4 on each side, giving [6 758 54 786]; ink and polylines gain 1. Shapes without
  // points get an all-zero rectangle.
  const std::vector<Case> cases = {
      {"freetext",
       [&](auto& s) { return add_freetext_annot(s, 0, {10, 20, 110, 70}, "hi", 11, {1, 0.5, 0}, Rgb{0, 0, 1}, 1); },
       "<</C [1.0 0.5 0.0]/Contents (hi)/DA (1 0.5 0 rg /Helv 11 Tf)/IC [0.0 0.0 1.0]/Q 1 /Rect [10.0 722.0 "
       "110.0 772.0]/Subtype /FreeText>>"},
      {"highlight", [&](auto& s) { return add_text_markup_annot(s, 0, {&quad, 1}, AnnotKind::Highlight, {1, 1, 0}); },
       "<</C [1.0 1.0 0.0]/QuadPoints [10.0 782.0 50.0 782.0 10.0 762.0 50.0 762.0]/Rect [10.0 762.0 50.0 782.0] "
       "/Subtype /Highlight>>"},
      {"no quads", [&](auto& s) { return add_text_markup_annot(s, 0, {}, AnnotKind::Squiggly, {0, 0, 0}); },
       "<</C [0.0 0.0 0.0]/QuadPoints []/Rect [0.0 0.0 0.0 0.0]/Subtype /Squiggly>>"},
      {"square, clamped colour",
       [&](auto& s) { return add_square_or_circle(s, 0, {10, 20, 110, 70}, Rgb{2, -1, 0.5}, std::nullopt, AnnotKind::Square); },
       "<</BS <</S /S /Type /Border /W 1.0>>/Border [0 0 1.0]/C [1.0 0.0 0.5]/Rect [10.0 722.0 110.0 772.0] "
       "/Subtype /Square>>"},
      // No colour, no /C: nothing is stroked.
      {"circle without colour",
       [&](auto& s) { return add_square_or_circle(s, 0, {0, 0, 10, 10}, std::nullopt, Rgb{0, 1, 0}, AnnotKind::Circle); },
       "<</BS <</S /S /Type /Border /W 1.0>>/Border [0 0 1.0]/IC [0.0 1.0 0.0]/Rect [0.0 782.0 "
       "10.0 792.0]/Subtype /Circle>>"},
      {"line", [&](auto& s) { return add_line_annot(s, 0, Rgb{0, 0, 0}, {10, 10}, {50, 30}); },
       "<</BS <</S /S /Type /Border /W 1.0>>/Border [0 0 1.0]/C [0.0 0.0 0.0]/L [10.0 782.0 50.0 762.0]/Rect "
       "[6.0 758.0 54.0 786.0]/Subtype /Line>>"},
      {"polygon without points",
       [&](auto& s) { return add_poly_annot(s, 0, {}, std::nullopt, std::nullopt, AnnotKind::Polygon); },
       "<</BS <</S /S /Type /Border /W 1.0>>/Border [0 0 1.0]/C []/Rect [0.0 0.0 0.0 0.0]/Subtype "
       "/Polygon /Vertices []>>"},
      {"polyline", [&](auto& s) {
         // The points need a named array that lives through the call. They end up at (0, 792) and
         // (10, 787), so /Rect becomes [-1 786 11 793].
         const core::Point pts[] = {{0, 0}, {10, 5}};
         return add_poly_annot(s, 0, pts, Rgb{0, 0, 1}, std::nullopt, AnnotKind::PolyLine);
       },
       "<</BS <</S /S /Type /Border /W 1.0>>/Border [0 0 1.0]/C [0.0 0.0 1.0]/Rect [-1.0 786.0 11.0 793.0] "
       "/Subtype /PolyLine /Vertices [0.0 792.0 10.0 787.0]>>"},
      {"ink without strokes", [&](auto& s) { return add_ink_annot(s, 0, {}, std::nullopt); },
       "<</BS <</S /S /Type /Border /W 1.0>>/Border [0 0 1.0]/C []/InkList []/Rect [0.0 0.0 0.0 0.0] "
       "/Subtype /Ink>>"},
      {"ink", [&](auto& s) { return add_ink_annot(s, 0, {{{0, 0}, {4, 2}}, {}}, Rgb{0, 0, 0}); },
       "<</BS <</S /S /Type /Border /W 1.0>>/Border [0 0 1.0]/C [0.0 0.0 0.0]/InkList [[0.0 792.0 4.0 790.0] []] "
       "/Rect [-1.0 789.0 5.0 793.0]/Subtype /Ink>>"},
      {"empty stamp", [&](auto& s) { return add_stamp_annot(s, 0, {0, 0, 100, 40}, ""); },
       "<</BS <</S /S /Type /Border /W 1.0>>/Border [0 0 1.0]/C [1.0 0.0 0.0]/Contents (Draft)/Name /Draft /Rect "
       "[0.0 752.0 100.0 792.0]/Subtype /Stamp>>"},
      {"caret", [&](auto& s) { return add_caret_annot(s, 0, {0, 0}); },
       "<</C [0.0 0.0 1.0]/Rect [-1.0 777.5 19.0 791.5]/Subtype /Caret>>"},
      {"redact", [&](auto& s) { return add_redact_annot(s, 0, {10, 20, 110, 70}, std::nullopt, std::nullopt); },
       "<</IC [0.0 0.0 0.0]/QuadPoints [10.0 772.0 110.0 772.0 10.0 722.0 110.0 722.0]/Rect [10.0 722.0 110.0 "
       "772.0]/Subtype /Redact>>"},
      {"redact with text",
       [&](auto& s) { return add_redact_annot(s, 0, {0, 0, 10, 10}, Rgb{1, 0, 0}, std::string("gone")); },
       "<</DA (0 0 0 rg /Helv 11 Tf)/IC [1.0 0.0 0.0]/OverlayText (gone)/QuadPoints [0.0 792.0 10.0 792.0 0.0 "
       "782.0 10.0 782.0]/Rect [0.0 782.0 10.0 792.0]/Subtype /Redact>>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new document for each case, so the id is the first one each time and /Annots holds just
    // the new annotation.
    auto store = one_page().open();
    auto made = c.make(*store);
    ASSERT_TRUE(made) << made.error().display();
    EXPECT_EQ(squeeze(body(*store, made->num)), squeeze(c.entries));
    // Object 3 is the page in these documents, and the same number is used to read its /Annots.
    EXPECT_EQ(key_text(*store, made->num, "P"), "3 0 R");
    EXPECT_EQ(key_text(*store, made->num, "Type"), "/Annot");
    EXPECT_EQ(key_text(*store, made->num, "NM"), "(vorn-A0)");
    EXPECT_EQ(key_text(*store, 3, "Annots"), "[" + std::to_string(made->num) + " 0 R]");
  }
}

TEST(AnnotCreate, AppearancesOfCreatedAnnotations) {
  auto store = one_page().open();
  auto line = add_line_annot(*store, 0, Rgb{0, 0, 0}, {10, 10}, {50, 30});
  ASSERT_TRUE(line);
  // The same flip as in the dictionary: y = 10 becomes 782 and y = 30 becomes 762.
  EXPECT_EQ(appearance(*store, line->num), "1 w\n0 0 0 RG\n10 782 m\n50 762 l\nS\n");
  // Without a colour (/C []) a line strokes nothing.
  auto bare = add_line_annot(*store, 0, std::nullopt, {10, 10}, {50, 30});
  ASSERT_TRUE(bare);
  // Only a saved and restored graphics state, so the appearance stream exists but paints nothing.
  EXPECT_EQ(appearance(*store, bare->num), "q\nQ\n");
  auto redact = add_redact_annot(*store, 0, {10, 20, 110, 70}, Rgb{1, 0, 0}, std::string("x"));
  ASSERT_TRUE(redact);
  // The outline is 1 wide and drawn around its path, so the path is moved in by half of that: 10 +
  // 0.5, 722 + 0.5, then 100 - 1 by 49. It stays inside /Rect. The stroke is black although the
  // fill colour passed in is red.
  EXPECT_EQ(appearance(*store, redact->num), "1 w\n0 0 0 RG\n10.5 722.5 99 49 re\nS\n");
  // /BBox is /Rect, the matrix the identity.
  const std::string ap = key_text(*store, redact->num, "AP");
  const auto n = static_cast<std::uint32_t>(std::stoul(ap.substr(5)));
  EXPECT_EQ(key_text(*store, n, "BBox"), "[10.0 722.0 110.0 772.0]");
  EXPECT_EQ(key_text(*store, n, "Matrix"), "[1 0 0 1 0 0]");
}

TEST(AnnotCreate, TextAnnotationWithPopup) {
  // The page already has a link annotation, which must stay first in the list.
  auto store = one_page("/Annots [9 0 R]").add(9, "<< /Subtype /Link /Rect [0 0 1 1] >>").open();
  // The empty third argument selects the default icon, /Note.
  auto made = add_text_annot(*store, 0, "hi", "", {100, 100});
  ASSERT_TRUE(made);
  const std::uint32_t text = made->num;
  // The point is the top left corner of an icon 18 wide and 20 high: 792 - 100 = 692 at the top
  // and 672 at the bottom.
  EXPECT_EQ(key_text(*store, text, "Rect"), "[100.0 672.0 118.0 692.0]");
  EXPECT_EQ(key_text(*store, text, "Name"), "/Note");
  EXPECT_EQ(key_text(*store, text, "C"), "[1.0 1.0 0.0]");
  const std::string popup_ref = key_text(*store, text, "Popup");
  const auto popup = static_cast<std::uint32_t>(std::stoul(popup_ref));
  // The popup follows its text annotation directly, after what the page had before.
  EXPECT_EQ(key_text(*store, 3, "Annots"), "[9 0 R " + std::to_string(text) + " 0 R " + popup_ref + "]");
  // The popup starts at the right edge of the icon, x = 118, with the same top, and is 200 wide
  // and 120 high. It has no /NM.
  EXPECT_EQ(squeeze(object_text(*store, popup)),
            squeeze("<</Parent " + std::to_string(text) + " 0 R /Rect [118.0 572.0 318.0 692.0]/Subtype /Popup /Type /Annot>>"));
  EXPECT_EQ(key_text(*store, text, "NM"), "(vorn-A0)");
  auto next = add_caret_annot(*store, 0, {1, 1});
  ASSERT_TRUE(next);
  // The popup used up no id, so the next annotation gets number 1 and not 2.
  EXPECT_EQ(key_text(*store, next->num, "NM"), "(vorn-A1)");
}

TEST(AnnotCreate, IdsFillTheFirstGapOfThePage) {
  // Numbers 0 and 2 are taken on this page, the latter written in UTF-16, so ids have to be
  // compared as decoded text and not as raw bytes.
  auto store = one_page("/Annots [10 0 R 11 0 R 12 0 R]")
                   .add(10, "<< /Subtype /Square /NM (vorn-A0) >>")
                   .add(11, "<< /Subtype /Square /NM <FEFF0076006F0072006E002D00410032> >>")  // vorn-A2
                   .add(12, "<< /Subtype /Popup /NM (vorn-A1) >>")  // popups are not listed
                   .open();
  // The search takes the lowest free number, so 1 is used before 3.
  auto made = add_caret_annot(*store, 0, {0, 0});
  ASSERT_TRUE(made);
  EXPECT_EQ(key_text(*store, made->num, "NM"), "(vorn-A1)");

  // An /NM the caller put there stays; a widget counts with W.
  core::Dictionary d;
  d.set("NM", core::PdfObject::string("mine"));
  auto kept = create_annot(*store, 0, d, AnnotKind::Square);
  ASSERT_TRUE(kept);
  EXPECT_EQ(key_text(*store, kept->num, "NM"), "(mine)");
  auto widget = create_annot(*store, 0, {}, AnnotKind::Widget);
  ASSERT_TRUE(widget);
  // Widgets have a count of their own: W0 is free although A0 to A2 are in use.
  EXPECT_EQ(key_text(*store, widget->num, "NM"), "(vorn-W0)");
  EXPECT_EQ(key_text(*store, widget->num, "Subtype"), "/Widget");

  // Without an argument annot_stem reads the prefix, and with one it sets it. The setting outlives
  // the call, so the old value is kept for later.
  const std::string before = annot_stem();
  annot_stem(std::string_view("x"));
  auto other = add_caret_annot(*store, 0, {0, 0});
  // Restored before the assertion, since a failure there would leave the test and hand the changed
  // prefix to the tests after it.
  annot_stem(before);
  ASSERT_TRUE(other);
  // Ids with the other prefix do not count, so the numbering starts again at 0.
  EXPECT_EQ(key_text(*store, other->num, "NM"), "(x-A0)");
}

// A document whose store of derived values is full (a long document after
// a render, say) cannot keep the page's ids: each creation must work on a
// record it holds itself.
TEST(AnnotCreate, IdsOfAPageTheDocumentCannotKeep) {
  auto store = one_page().open();
  ASSERT_TRUE(store);
  // Fills every slot with values under other references and another kind, from 1001 upwards, so
  // nothing is left for the ids of this page.
  for (std::uint32_t n = 1; n <= core::DocumentStore::kMaxDerivedValues; ++n)
    store->keep_derived_value({1000 + n, 0}, core::DerivedKind::FontBuiltinEncoding, std::make_shared<int>(0));
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    auto made = add_caret_annot(*store, 0, {0, 0});
    ASSERT_TRUE(made);
    ids.push_back(key_text(*store, made->num, "NM"));
  }
  // Each creation has to see the ids given before it. If one worked from an outdated set, the same
  // number would appear twice.
  EXPECT_EQ(ids, (std::vector<std::string>{"(vorn-A0)", "(vorn-A1)", "(vorn-A2)"}));
}

TEST(AnnotCreate, AttachedFile) {
  auto store = one_page().open();
  // The name is UTF-8, with two bytes for the accented letter, to force a Unicode string in the
  // file specification.
  auto made = add_file_annot(*store, 0, "hello", "h\xC3\xA9.txt", {10, 10}, std::string("a note"));
  ASSERT_TRUE(made);
  const std::uint32_t annot = made->num;
  // The embedded file, the file specification and the annotation are consecutive.
  const std::uint32_t file = annot - 2, filespec = annot - 1;
  EXPECT_EQ(key_text(*store, annot, "FS"), std::to_string(filespec) + " 0 R");
  EXPECT_EQ(key_text(*store, annot, "Name"), "/PushPin");
  // The same 18 by 20 icon as for a text annotation, with its top at 792 - 10 = 782.
  EXPECT_EQ(key_text(*store, annot, "Rect"), "[10.0 762.0 28.0 782.0]");
  EXPECT_EQ(key_text(*store, file, "Length"), "5");
  EXPECT_EQ(key_text(*store, file, "Params"), "<</Size 5>>");
  // The data is stored uncompressed, so /Length and /Size are both the 5 bytes of the content.
  EXPECT_EQ(key_text(*store, file, "Filter"), "<absent>");
  EXPECT_EQ(stream_text(*store, file), "hello");
  auto filespec_dict = core::resolve_dict(*store, {filespec, 0});
  ASSERT_TRUE(filespec_dict);
  // UTF-16 with its two-byte mark and six characters of two bytes each: 2 + 12 = 14. The length is
  // passed because the string would otherwise end at its first zero byte.
  EXPECT_EQ(filespec_dict->get("F")->as_string()->bytes, std::string("\xFE\xFF\x00h\x00\xE9\x00.\x00t\x00x\x00t", 14));
  // Both names hold the same text, so a reader that knows only /F finds it too.
  EXPECT_EQ(*filespec_dict->get("F"), *filespec_dict->get("UF"));
  EXPECT_EQ(squeeze(key_text(*store, filespec, "EF")),
            squeeze("<</F " + std::to_string(file) + " 0 R /UF " + std::to_string(file) + " 0 R>>"));
  EXPECT_EQ(key_text(*store, filespec, "Desc"), "(a note)");
}

TEST(AnnotCreate, RefusedCreationsChangeNothing) {
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    std::function<core::Result<ObjectRef>(core::DocumentStore&)> make;
    std::string error;
  };
  // The document has one page, so 1 is the first index out of range. The bad numbers also sit in
  // later places, such as the second ink stroke, so checking only the first point would not be
  // enough.
  const std::vector<Case> cases = {
      {"page past the end", [](auto& s) { return add_caret_annot(s, 1, {0, 0}); },
       "unsupported: page index out of range"},
      {"create_annot past the end", [](auto& s) { return create_annot(s, 1, {}, AnnotKind::Square); },
       "unsupported: page index out of range"},
      {"file past the end", [](auto& s) { return add_file_annot(s, 5, "x", "x", {0, 0}, std::nullopt); },
       "unsupported: page index out of range"},
      {"NaN point", [&](auto& s) { return add_text_annot(s, 0, "x", "", {nan, 0}); },
       "invalid argument: non-finite number"},
      {"infinite rect", [&](auto& s) { return add_redact_annot(s, 0, {0, 0, inf, 1}, std::nullopt, std::nullopt); },
       "invalid argument: non-finite number"},
      {"NaN font size",
       [&](auto& s) { return add_freetext_annot(s, 0, {0, 0, 1, 1}, "x", nan, {0, 0, 0}, std::nullopt, 0); },
       "invalid argument: non-finite number"},
      {"NaN in the second stroke", [&](auto& s) { return add_ink_annot(s, 0, {{{1, 1}}, {{nan, 1}}}, std::nullopt); },
       "invalid argument: non-finite number"},
      {"NaN file point", [&](auto& s) { return add_file_annot(s, 0, "x", "x", {0, inf}, std::nullopt); },
       "invalid argument: non-finite number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto store = one_page().open();
    // Taken before the call, to show below that not even an object number was used up.
    const std::uint32_t length = store->xref_length();
    auto made = c.make(*store);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().display(), c.error);
    // Arguments have to be checked before the first write. An attached file adds two objects ahead
    // of its annotation, and a late refusal would leave those behind.
    EXPECT_TRUE(store->change_set_entries().empty());
    EXPECT_EQ(store->xref_length(), length);
  }
}

TEST(AnnotCreate, IndirectAnnotsBecomeDirect) {
  // The page refers to its list through object 9, which is empty.
  auto store = one_page("/Annots 9 0 R").add(9, "[]").open();
  auto made = add_caret_annot(*store, 0, {0, 0});
  ASSERT_TRUE(made);
  EXPECT_EQ(key_text(*store, 3, "Annots"), "[" + std::to_string(made->num) + " 0 R]");
  // The new list is written into the page itself, and the old array object keeps its contents.
  EXPECT_EQ(object_text(*store, 9), "[]");
}

}  // namespace
}  // namespace pagewren::edit::annot
