// Annotation properties, popups, attached files and the normal appearance
// as it stands: getters on odd dictionaries, setters' written entries.
#include "edit/annot_props.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/filters.h"
#include "edit/annot_apn.h"
#include "edit/annot_file.h"
#include "edit/annot_popup.h"
#include "edit/appearance.h"
#include "edit_test_support.h"

namespace pagewren::edit::annot {
namespace {

using testing::key_text;
using testing::object_text;
using testing::one_page;
using testing::squeeze;
using testing::stream_text;

// Keeps the store alive for the references taken from it. ref() hands out a bare pointer to the
// store, so an AnnotRef must not outlive the fixture it came from. The annotation is fixed as
// object 10 on page object 3.
struct Fixture {
  core::StoreHandle store;
  AnnotRef ref() const { return {store.get(), {3, 0}, {10, 0}}; }
};

// A page text passed in replaces the default completely, so a caller that sets a /MediaBox has to
// repeat /Annots if 10 is to stay listed.
Fixture annot(const std::string& dict, const std::string& page = "/Annots [10 0 R]") {
  return {one_page(page).add(10, dict).open()};
}

TEST(AnnotProps, Getters) {
  // Several entries are packed without white space between them, and /Rect gives its corners in
  // the wrong order.
  auto f = annot(
      "<< /Subtype /Square /Rect [100 200 50 150]/RD [1 2 3 4]/C [0.5]/IC [0 0 0 1]/Border [0 0 3]/F 4 "
      "/CA 0 /BM /Multiply /LE [/Circle /ROpenArrow]/Lang <FEFF00E9> /Name /Comment /Open true "
      "/Vertices [1 2 3 4 5] >>");
  const AnnotRef r = f.ref();
  EXPECT_EQ(annot_kind(r), AnnotKind::Square);
  EXPECT_EQ(rect(r), (core::Rect{50, 150, 100, 200}));
  // The last two insets come back negated, so adding the result corner by corner to a rectangle
  // moves each side inwards.
  EXPECT_EQ(rect_delta(r), (core::Rect{1, 2, -3, -4}));
  // /C has one number, grey 0.5, which fills red, green and blue alike.
  EXPECT_EQ(stroke_color(r)->g, 0.5);
  // /IC has four numbers and is read as CMYK; full black leaves blue at 0.
  EXPECT_EQ(fill_color(r)->b, 0.0);
  // The width is the third number of /Border, used because there is no /BS.
  EXPECT_EQ(border_width(r), 3.0);
  EXPECT_EQ(flags(r), 4);
  // A stored 0 has to stay distinct from a missing /CA, which reads as 1.0.
  EXPECT_EQ(opacity(r), 0.0);
  EXPECT_EQ(blendmode(r), "Multiply");
  // Line ends are reported as positions in a fixed list, where /Circle is 2 and /ROpenArrow is 7.
  EXPECT_EQ(line_ends(r), (std::pair<std::int64_t, std::int64_t>{2, 7}));
  EXPECT_EQ(language(r), "\xC3\xA9");
  EXPECT_EQ(icon_name(r), "Comment");
  EXPECT_TRUE(is_open(r));
  // The fifth number has no partner and is dropped.
  EXPECT_EQ(vertices(r), (std::vector<core::Point>{{1, 2}, {3, 4}}));
  // With only /Border [0 0 3] present, the style falls back to solid and the dashes stay empty.
  const AnnotBorder b = border_tuple(r);
  EXPECT_EQ(b.width, 3.0);
  EXPECT_EQ(b.style, "S");
  EXPECT_TRUE(b.dashes.empty());
}

TEST(AnnotProps, GettersOfUnusableValues) {
  // Wrong types, wrong lengths, references where values belong.
  auto f = annot(
      "<< /Subtype 5 /Rect 11 0 R /RD [1 2 3]/C [1 0]/F 4.5 /CA (x)/BM (Multiply)/LE [/Circle]/Lang /en "
      "/Name <FF> /Open 1 /BS << /W (x)/S /D /D [3 (x) 2.5] >> >>");
  const AnnotRef r = f.ref();
  EXPECT_EQ(annot_kind(r), AnnotKind::Other);
  EXPECT_EQ(rect(r), core::Rect{});
  // Three insets instead of four give no value at all, whereas the unusable /Rect above gives an
  // empty rectangle.
  EXPECT_FALSE(rect_delta(r));
  EXPECT_FALSE(stroke_color(r));
  EXPECT_EQ(flags(r), 0);
  EXPECT_EQ(opacity(r), 1.0);
  EXPECT_FALSE(blendmode(r));
  // A single line end is not applied to one side; both read as 0, which is none.
  EXPECT_EQ(line_ends(r), (std::pair<std::int64_t, std::int64_t>{0, 0}));
  EXPECT_EQ(language(r), "");
  EXPECT_FALSE(is_open(r));
  // Each /BS entry is judged on its own: the string width falls back to 1, the style D is kept,
  // and the dash array only loses its string, leaving 3 and 2.5.
  const AnnotBorder b = border_tuple(r);
  EXPECT_EQ(b.width, 1.0);
  EXPECT_EQ(b.style, "D");
  EXPECT_EQ(b.dashes, (std::vector<double>{3, 2.5}));

  // A deleted annotation reads as defaults and refuses every setter.
  auto gone = annot("null");
  EXPECT_EQ(rect(gone.ref()), core::Rect{});
  EXPECT_EQ(annot_kind(gone.ref()), AnnotKind::Other);
  EXPECT_EQ(border_width(gone.ref()), 1.0);
  // Getters hide the missing dictionary behind defaults, but a setter has nothing to write into
  // and must report it.
  auto refused = set_flags(gone.ref(), 4);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "invalid argument: annotation is not a dictionary");
}

TEST(AnnotProps, Setters) {
  using Set = std::function<core::Status(const AnnotRef&)>;
  // The set function gets the annotation; afterwards the entry named by key is compared as text,
  // with "<absent>" meaning that the key is not there.
  struct Case {
    const char* what;
    Set set;
    const char* key;
    std::string written;
  };
  // Values are brought into range before they are written: rectangle corners are sorted, colour
  // parts and opacity clamped to 0 to 1, and angles reduced to 0 to 359, so -1 becomes 359 and 720
  // becomes 0. Line end numbers outside the list, -1 and 12, become /None. Flags are stored as
  // given, even negative. An argument of nullopt leaves its entry alone, so the old /C and
  // /Contents survive, whereas an empty language removes /Lang.
  const std::vector<Case> cases = {
      {"rect", [](auto& r) { return set_rect(r, {10, 20, 5, 8}); }, "Rect", "[5.0 8.0 10.0 20.0]"},
      {"colours", [](auto& r) { return set_colors(r, Rgb{1.5, -0.2, 0.3}, std::nullopt); }, "C", "[1.0 0.0 0.3]"},
      {"colours keep a side", [](auto& r) { return set_colors(r, std::nullopt, std::nullopt); }, "C", "[0.5]"},
      {"border drops dashes", [](auto& r) { return set_border(r, 2); }, "BS", "<</S /S /Type /Border /W 2.0>>"},
      {"border array", [](auto& r) { return set_border(r, 2); }, "Border", "[0 0 2.0]"},
      {"flags", [](auto& r) { return set_flags(r, -7); }, "F", "-7"},
      {"opacity", [](auto& r) { return set_opacity(r, 1.7); }, "CA", "1.0"},
      {"blend mode", [](auto& r) { return set_blendmode(r, "Screen"); }, "BM", "/Screen"},
      {"line ends", [](auto& r) { return set_line_ends(r, 3, 12); }, "LE", "[/Diamond /None]"},
      {"line ends negative", [](auto& r) { return set_line_ends(r, -1, 4); }, "LE", "[/None /OpenArrow]"},
      {"language", [](auto& r) { return set_language(r, "de-DE"); }, "Lang", "(de-DE)"},
      {"language removed", [](auto& r) { return set_language(r, ""); }, "Lang", "<absent>"},
      {"rotation -1", [](auto& r) { return set_rotation(r, -1); }, "Rotate", "359"},
      {"rotation 720", [](auto& r) { return set_rotation(r, 720); }, "Rotate", "0"},
      {"info title only", [](auto& r) { return set_info(r, std::nullopt, std::string("T"), std::nullopt); }, "T",
       "(T)"},
      {"info keeps contents", [](auto& r) { return set_info(r, std::nullopt, std::string("T"), std::nullopt); },
       "Contents", "(old)"},
      {"info non-ASCII", [](auto& r) { return set_info(r, std::string("\xC3\xA9"), std::nullopt, std::nullopt); },
       "Contents", "(\\376\\377\\000\\351)"},
      {"name", [](auto& r) { return set_name(r, "Key"); }, "Name", "/Key"},
      {"open", [](auto& r) { return set_open(r, true); }, "Open", "true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The starting entries give the rows something to replace or keep. The dashed /BS in
    // particular shows that set_border writes a new border and does not merge into the old one.
    auto f = annot("<< /Subtype /Square /C [0.5]/Contents (old)/Lang (en)/BS << /W 1 /D [3 2]/S /D >> >>");
    ASSERT_TRUE(c.set(f.ref()));
    // Both sides go through squeeze, so the expected and the written text are compared in the same
    // form.
    EXPECT_EQ(squeeze(key_text(*f.store, 10, c.key)), squeeze(c.written));
    EXPECT_EQ(key_text(*f.store, 10, "AP"), "<absent>");  // nothing regenerated
  }
}

TEST(AnnotProps, NonFiniteSettersChangeNothing) {
  const double nan = std::nan("");
  auto f = annot("<< /Subtype /Square >>");
  // The braces run the five setters before the first check. The annotation has no /AP, yet
  // set_apn_matrix complains about the number, so numbers are checked before the appearance is
  // looked up.
  for (const core::Status& s : {set_rect(f.ref(), {0, 0, nan, 1}), set_border(f.ref(), nan),
                                set_opacity(f.ref(), nan), set_popup(f.ref(), {nan, 0, 1, 1}),
                                set_apn_matrix(f.ref(), {1, 0, 0, 1, nan, 0})}) {
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().display(), "invalid argument: non-finite number");
  }
  // Refusal has to come before any write: set_popup, for example, must not leave a new popup
  // object behind.
  EXPECT_TRUE(f.store->change_set_entries().empty());
}

TEST(AnnotProps, MillionItemVertices) {
  // Read once by the getter and once by update.
  std::string vertices = "<< /Subtype /Polygon /Vertices [";
  // Even positions give 1 and odd ones 2, so the million numbers form 500000 equal points (1, 2).
  for (int i = 0; i < 1000000; ++i) vertices += i % 2 ? "2 " : "1 ";
  auto f = annot(vertices + "] >>");
  // The call is qualified because the local string of the same name hides the function.
  const std::vector<core::Point> points = annot::vertices(f.ref());
  ASSERT_EQ(points.size(), 500000u);
  EXPECT_EQ(points.back(), (core::Point{1, 2}));
  // update builds the appearance stream from the entries of the annotation.
  ASSERT_TRUE(update(f.ref()));
  // The new stream, found in the change set: reading the annotation again
  // would parse its million numbers once more.
  std::string content;
  // The change set is expected to hold one stream, the new appearance. If there were several, the
  // last one visited would be the one checked.
  for (const auto& [num, entry] : f.store->change_set_entries())
    if (entry.object && entry.object->as_stream()) content = *entry.object->as_stream()->held_bytes();
  // With no border or colour given, the path is stroked 1 wide in black. The first vertex is a
  // move and each later one a line.
  EXPECT_TRUE(content.starts_with("1 w\n0 0 0 RG\n1 2 m\n1 2 l\n")) << content.substr(0, 40);
  // A polygon is closed with h before it is stroked.
  EXPECT_TRUE(content.ends_with("1 2 l\nh\nS\n"));
}

TEST(AnnotProps, OnlyAnnotationDictionariesAreWritten) {
  // A stream (a content stream a damaged /Annots lists) and a dictionary
  // with neither /Type /Annot nor a /Subtype are refused; an untyped
  // dictionary with a /Subtype is an annotation.
  auto store = one_page()
                   .stream(10, "/Subtype /Square", "body")
                   .add(11, "<< /Rect [0 0 9 9] /Count 2 >>")
                   .add(12, "<< /Subtype /Square >>")
                   .open();
  // Object 10 has a fitting /Subtype but is a stream; 11 is a plain dictionary that merely has a
  // /Rect. Either one would be damaged if a setter took it for an annotation.
  for (std::uint32_t n : {10u, 11u}) {
    SCOPED_TRACE(n);
    auto refused = set_flags({store.get(), {3, 0}, {n, 0}}, 2);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "invalid argument: object " + std::to_string(n) + " is not an annotation");
    EXPECT_EQ(key_text(*store, n, "F"), "<absent>");
  }
  // Writing 10 back as a plain dictionary would have lost its bytes, so these are checked as well
  // as the missing /F.
  EXPECT_EQ(stream_text(*store, 10), "body");
  // The page has no /Annots here. Setters look at the object and do not ask whether the page lists
  // it.
  ASSERT_TRUE(set_flags({store.get(), {3, 0}, {12, 0}}, 2));
  EXPECT_EQ(key_text(*store, 12, "F"), "2");
}

TEST(AnnotPopups, SetTwiceKeepsOnePopup) {
  auto f = annot("<< /Subtype /Square /Rect [0 0 10 10] >>", "/MediaBox [0 0 600 800]/Annots [10 0 R]");
  ASSERT_TRUE(set_popup(f.ref(), {10, 20, 110, 70}));
  const auto popup = popup_xref(f.ref());
  ASSERT_TRUE(popup);
  // The rectangle is given in page space with y down. On a page 800 high, 20 and 70 become 780 and
  // 730, and the lower value is written first.
  EXPECT_EQ(key_text(*f.store, popup->num, "Rect"), "[10.0 730.0 110.0 780.0]");
  // The link runs both ways: the annotation names the popup in /Popup and the popup names its
  // owner in /Parent.
  EXPECT_EQ(key_text(*f.store, popup->num, "Parent"), "10 0 R");
  EXPECT_EQ(popup_rect(f.ref()), (core::Rect{10, 20, 110, 70}));
  // The second call has to find the popup made by the first and only move it. The same reference
  // and the single entry in /Annots below show that.
  ASSERT_TRUE(set_popup(f.ref(), {0, 0, 5, 5}));
  EXPECT_EQ(popup_xref(f.ref()), popup);
  EXPECT_EQ(key_text(*f.store, 3, "Annots"), "[10 0 R " + std::to_string(popup->num) + " 0 R]");
  EXPECT_TRUE(has_popup(f.ref()));
}

TEST(AnnotPopups, OddPopups) {
  // Page space starts at the top-left corner of the crop box (here the
  // MediaBox), in x as in y, as for the creators.
  auto shifted = annot("<< /Subtype /Square >>", "/MediaBox [100 100 700 900]/Annots [10 0 R]");
  ASSERT_TRUE(set_popup(shifted.ref(), {10, 20, 110, 70}));
  // The box starts at (100, 100) and its top is 900: x becomes 10 + 100 and 110 + 100, y becomes
  // 900 - 70 and 900 - 20.
  EXPECT_EQ(key_text(*shifted.store, popup_xref(shifted.ref())->num, "Rect"), "[110.0 830.0 210.0 880.0]");
  EXPECT_EQ(popup_rect(shifted.ref()), (core::Rect{10, 20, 110, 70}));

  // /Popup null: present, no reference, no rectangle; a new popup is made.
  auto null_popup = annot("<< /Subtype /Square /Popup null >>");
  // has_popup asks only whether the key is there, while popup_xref wants a reference. Code that
  // needs the popup object must use the latter.
  EXPECT_TRUE(has_popup(null_popup.ref()));
  EXPECT_FALSE(popup_xref(null_popup.ref()));
  EXPECT_FALSE(popup_rect(null_popup.ref()));
  ASSERT_TRUE(set_popup(null_popup.ref(), {0, 0, 1, 1}));
  EXPECT_TRUE(popup_xref(null_popup.ref()));

  // A popup without /Rect reads as (0, top, 0, top).
  auto no_rect = one_page().add(10, "<< /Popup 11 0 R >>").add(11, "<< /Subtype /Popup >>").open();
  // The missing rectangle reads as zeros in user space, and y = 0 there is 792 on the page as
  // displayed.
  EXPECT_EQ(popup_rect({no_rect.get(), {3, 0}, {10, 0}}), (core::Rect{0, 792, 0, 792}));

  // /Popup naming another annotation: it is not overwritten.
  auto other = one_page("/Annots [10 0 R 11 0 R]")
                   .add(10, "<< /Subtype /Square /Popup 11 0 R >>")
                   .add(11, "<< /Subtype /Circle >>")
                   .open();
  // Object 11 is a circle, so its /Rect must not be changed as if it were the popup. A new popup
  // is made and /Popup is pointed at it.
  ASSERT_TRUE(set_popup({other.get(), {3, 0}, {10, 0}}, {0, 0, 1, 1}));
  EXPECT_EQ(object_text(*other, 11), "<</Subtype /Circle>>");
  EXPECT_NE(popup_xref({other.get(), {3, 0}, {10, 0}})->num, 11u);
}

TEST(AnnotReplies, SetReplyTarget) {
  auto store = one_page("/Annots [10 0 R 11 0 R 12 0 R]")
                   .add(10, "<< /Subtype /Text /IRT << /x 1 >> >>")
                   .add(11, "<< /Subtype /Popup >>")
                   .add(12, "<< /Subtype /Text >>")
                   .add(13, "<< /Subtype /Text >>")
                   .open();
  const AnnotRef r{store.get(), {3, 0}, {10, 0}};
  // An /IRT that is a direct dictionary has no object number, which is reported as 0, not as an
  // error.
  EXPECT_EQ(irt_xref(r), 0u);
  // Each number fails for a reason of its own: 11 is listed but is a popup, 13 is an annotation
  // the page does not list, and 99 does not exist.
  for (std::uint32_t bad : {11u, 13u, 99u}) {
    auto s = set_irt_xref(r, bad);
    ASSERT_FALSE(s) << bad;
    EXPECT_EQ(s.error().display(), "invalid argument: set_irt_xref: xref is not an annotation on this page");
  }
  // The old direct dictionary under /IRT is replaced by the reference.
  ASSERT_TRUE(set_irt_xref(r, 12));
  EXPECT_EQ(irt_xref(r), 12u);
  EXPECT_EQ(key_text(*store, 10, "IRT"), "12 0 R");
}

TEST(AnnotFiles, ReadAndReplace) {
  const std::string flated = core::filters::deflate_encode("compressed bytes");
  // 10 keeps its file specification in object 20, and 11 holds one directly in the annotation. 12
  // has none, and 13 has one without a name whose stream uses a filter that cannot be decoded
  // here.
  auto store = one_page("/Annots [10 0 R 11 0 R 12 0 R 13 0 R]")
                   .add(10, "<< /Subtype /FileAttachment /FS 20 0 R >>")
                   .add(11, "<< /Subtype /FileAttachment /FS << /F (gruesse.txt)/EF << /F 22 0 R >> >> >>")
                   .add(12, "<< /Subtype /Text >>")
                   .add(13, "<< /Subtype /FileAttachment /FS << /EF << /F 23 0 R >> >> >>")
                   .add(20, "<< /F (gruesse.txt)/UF <FEFF00470072007500DF0065002E007400780074> /Desc (d) "
                            "/EF << /F 21 0 R >> >>")
                   .stream(21, "/Filter /FlateDecode", flated)
                   .stream(22, "/Type /EmbeddedFile", "plain")
                   .stream(23, "/Filter /DCTDecode", "\xFF\xD8")
                   .open();
  auto ref = [&](std::uint32_t n) { return AnnotRef{store.get(), {3, 0}, {n, 0}}; };
  EXPECT_EQ(get_file(ref(10)), "compressed bytes");
  auto info = file_info(ref(10));
  ASSERT_TRUE(info);
  // /UF is preferred to /F: the two spell the name differently, and the UTF-16 one is returned.
  EXPECT_EQ(info->filename, "Gru\xC3\x9F" "e.txt");
  EXPECT_EQ(info->description, "d");
  // The length is that of the decoded file, 16 bytes for "compressed bytes", not of the stored
  // data.
  EXPECT_EQ(info->length, 16u);
  // Without /UF the name comes from /F.
  EXPECT_EQ(file_info(ref(11))->filename, "gruesse.txt");
  EXPECT_EQ(file_info(ref(13))->filename, "");
  // The same stream that makes get_file fail below only gives length 0 here, so the remaining
  // details can still be read.
  EXPECT_EQ(file_info(ref(13))->length, 0u);
  EXPECT_EQ(get_file(ref(13)).error().display(), "unsupported: DCTDecode");
  EXPECT_EQ(get_file(ref(12)).error().display(), "invalid argument: annotation has no embedded file");
  // The two readers differ in what they miss first: file_info needs only /FS, while get_file needs
  // the embedded stream behind it.
  EXPECT_EQ(file_info(ref(12)).error().display(), "invalid argument: annotation has no /FS file spec");
  EXPECT_EQ(update_file(ref(12), std::nullopt, std::nullopt, std::nullopt).error().display(),
            "invalid argument: annotation has no embedded file");

  // Nothing given: nothing written.
  ASSERT_TRUE(update_file(ref(10), std::nullopt, std::nullopt, std::nullopt));
  EXPECT_TRUE(store->change_set_entries().empty());
  // New bytes replace the stream and its dictionary; an empty buffer is fine.
  ASSERT_TRUE(update_file(ref(10), std::string(), std::string("n\xC3\xA9"), std::nullopt));
  EXPECT_EQ(squeeze(object_text(*store, 21)),
            squeeze("<</Length 0 /Params <</Size 0>> /Type /EmbeddedFile>>\nstream\n\nendstream"));
  // The text printed is the UTF-16 form with its mark, the bytes beyond ASCII shown in octal. /F
  // and /UF get the same string, so a reader of either sees the new name.
  EXPECT_EQ(key_text(*store, 20, "F"), "(\\376\\377\\000n\\000\\351)");
  EXPECT_EQ(key_text(*store, 20, "UF"), "(\\376\\377\\000n\\000\\351)");
  // A direct /FS is written back into the annotation; the stream stays.
  ASSERT_TRUE(update_file(ref(11), std::nullopt, std::nullopt, std::string("about")));
  // Only /Desc is added; the name and the reference to stream 22 are carried over.
  EXPECT_EQ(squeeze(key_text(*store, 11, "FS")), squeeze("<</Desc (about) /EF <</F 22 0 R>> /F (gruesse.txt)>>"));
  EXPECT_EQ(stream_text(*store, 22), "plain");
}

TEST(AnnotApn, BoxMatrixAndPresence) {
  auto store = one_page("/MediaBox [0 0 600 800]/Annots [10 0 R 11 0 R 12 0 R 13 0 R]")
                   .add(10, "<< /Subtype /Square /AP << /N 20 0 R >> >>")
                   .add(11, "<< /Subtype /Square >>")
                   .add(12, "<< /Subtype /Widget /AP << /N << /On 20 0 R /Off 20 0 R >> >> >>")
                   .add(13, "<< /Subtype /Square /AP << /N 21 0 R >> >>")
                   .stream(20, "/BBox [0 0 100 50]/Matrix [2 0 0 2 (x) 5]", "0 0 m")
                   .stream(21, "/BBox [0 0 1 1 1]/Matrix [1 0 0 1 10]", "")
                   .open();
  auto ref = [&](std::uint32_t n) { return AnnotRef{store.get(), {3, 0}, {n, 0}}; };
  // The box as shown: /BBox through /Matrix, then into page space.
  EXPECT_EQ(apn_bbox(ref(10)), (core::Rect{0, 695, 200, 795}));
  // The string among the six matrix items counts as 0.
  EXPECT_EQ(apn_matrix(ref(10)), (core::Matrix{2, 0, 0, 2, 0, 5}));
  EXPECT_TRUE(has_appearance(ref(10)));
  // None of the three has a usable box: 11 has no /AP, the /N of 12 holds states, and stream 21
  // has five numbers in both /BBox and /Matrix. Wrong lengths give the default and are not cut or
  // padded.
  for (std::uint32_t n : {11u, 12u, 13u}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(apn_bbox(ref(n)), kNoAppearanceBox);
    EXPECT_EQ(apn_matrix(ref(n)), core::Matrix{});
    EXPECT_FALSE(has_appearance(ref(n)));
  }
  EXPECT_EQ(set_apn_bbox(ref(11), {0, 0, 1, 1}).error().display(),
            "invalid argument: annotation has no /AP /N stream");
  EXPECT_EQ(set_apn_matrix(ref(12), {}).error().display(), "invalid argument: annotation has no /AP /N stream");
  // Cleaning an annotation without an appearance succeeds with nothing to do, unlike the two
  // setters above. The empty change set covers the refused setters too.
  ASSERT_TRUE(clean_contents(ref(11)));
  EXPECT_TRUE(store->change_set_entries().empty());

  // A box is given as shown: back through /Matrix into the form's space.
  ASSERT_TRUE(set_apn_bbox(ref(10), {200, 55, 0, 5}));
  EXPECT_EQ(key_text(*store, 20, "BBox"), "[0.0 370.0 100.0 395.0]");
  EXPECT_EQ(apn_bbox(ref(10)), (core::Rect{0, 5, 200, 55}));
  // Setting the box that was first read has to restore the original /BBox numbers.
  ASSERT_TRUE(set_apn_bbox(ref(10), {0, 695, 200, 795}));
  EXPECT_EQ(key_text(*store, 20, "BBox"), "[0.0 0.0 100.0 50.0]");
  ASSERT_TRUE(set_apn_matrix(ref(10), {1, 0, 0, 1, 3, 4}));
  EXPECT_EQ(key_text(*store, 20, "Matrix"), "[1.0 0.0 0.0 1.0 3.0 4.0]");
  // Changing the box or the matrix rewrites the dictionary only; the drawing operators stay.
  EXPECT_EQ(stream_text(*store, 20), "0 0 m");
}

TEST(AnnotApn, CleanContents) {
  struct Case {
    const char* what;
    std::string entries;
    std::string data;
    std::string cleaned;
  };
  // White space is trimmed at both ends and the rest is wrapped in q and Q, each on its own line,
  // so empty content still gives "q\n\nQ". The zero byte and the vertical tab are not trimmed;
  // that result is 7 bytes long and needs an explicit length because of the zero byte.
  const std::vector<Case> cases = {
      {"flate", "/Filter /FlateDecode /BBox [0 0 1 1]", core::filters::deflate_encode("  0 0 m 10 10 l S\n\n"),
       "q\n0 0 m 10 10 l S\nQ"},
      {"empty", "", "", "q\n\nQ"},
      {"white space", "", " \t\r\n\f", "q\n\nQ"},
      {"control bytes stay", "", std::string("\0x\v", 3), std::string("q\n\0x\v\nQ", 7)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto store = one_page().add(10, "<< /Subtype /Square /AP << /N 20 0 R >> >>").stream(20, c.entries, c.data).open();
    const AnnotRef r{store.get(), {3, 0}, {10, 0}};
    ASSERT_TRUE(clean_contents(r));
    EXPECT_EQ(stream_text(*store, 20), c.cleaned);
    // /Length must follow the new bytes, and /Filter must be gone, because plain data under the
    // old filter could not be decoded again.
    EXPECT_EQ(key_text(*store, 20, "Length"), std::to_string(c.cleaned.size()));
    EXPECT_EQ(key_text(*store, 20, "Filter"), "<absent>");
    // The streams that started empty now hold the q and Q pair, and the rows without a /BBox count
    // as well.
    EXPECT_TRUE(has_appearance(r));
  }
  auto twice = one_page().add(10, "<< /Subtype /Square /AP << /N 20 0 R >> >>").stream(20, "", "x").open();
  const AnnotRef r{twice.get(), {3, 0}, {10, 0}};
  ASSERT_TRUE(clean_contents(r));
  // Cleaning does not recognise its own wrapping, so each call adds another q and Q pair around
  // the content.
  ASSERT_TRUE(clean_contents(r));
  EXPECT_EQ(stream_text(*twice, 20), "q\nq\nx\nQ\nQ");

  // The content has to be decoded before it can be wrapped, so a filter that is not supported here
  // makes the call fail.
  auto image = one_page().add(10, "<< /Subtype /Square /AP << /N 20 0 R >> >>").stream(20, "/Filter /DCTDecode", "\xFF\xD8").open();
  auto failed = clean_contents({image.get(), {3, 0}, {10, 0}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "unsupported: DCTDecode");
  // An /N that leads to something other than a stream is an error, in contrast to a missing /AP,
  // which is accepted silently.
  auto not_stream = one_page().add(10, "<< /Subtype /Square /AP << /N 20 0 R >> >>").add(20, "<< >>").open();
  EXPECT_EQ(clean_contents({not_stream.get(), {3, 0}, {10, 0}}).error().display(),
            "invalid argument: /AP /N is not a stream");
}

}  // namespace
}  // namespace pagewren::edit::annot
