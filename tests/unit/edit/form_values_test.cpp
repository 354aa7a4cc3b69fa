// Field values: text appearances to the byte, check boxes, radio groups,
// choices, the refusals, reset and form_fill; and widget creation with the
// form dictionary it makes or extends.
#include "edit/form_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "edit/annot_widget.h"
#include "edit/form.h"
#include "edit_test_support.h"

namespace pagewren::edit::form {
namespace {

using core::ObjectRef;
using testing::key_text;
using testing::object_text;
using testing::one_page;
using testing::squeeze;
using testing::stream_text;

// The form is written inside the catalog with /Fields alone. It has no /DA and no /DR, so a field
// without its own /DA is drawn with the start values: Helv, automatic size, black.
testpdf::PdfBuilder form_doc(const std::string& fields, const std::string& annots = "") {
  testpdf::PdfBuilder b = one_page(annots.empty() ? "" : "/Annots " + annots);
  b.add(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields " + fields + " >> >>");
  return b;
}

// The normal appearance stream of a widget.
std::string appearance(core::DocumentStore& store, std::uint32_t widget) {
  // key_text prints the entry as <</N 20 0 R>>. The first five characters are the prefix tested
  // below, and stoul then reads 20 and stops at the space. The prefix only fits when /N is a
  // reference and the first key.
  const std::string ap = key_text(store, widget, "AP");
  // The text of the entry is returned in place of the stream, so a failed comparison shows what
  // /AP held.
  if (ap.rfind("<</N ", 0) != 0) return "<no /AP /N: " + ap + ">";
  return stream_text(store, static_cast<std::uint32_t>(std::stoul(ap.substr(5))));
}

// Comparing with "ok" rather than testing for success puts the reason of an unexpected refusal
// into the test output.
std::string error_of(const core::Status& s) { return s ? "ok" : s.error().display(); }

TEST(FormText, SingleLineAppearanceExactly) {
  auto store = form_doc("[10 0 R]", "[10 0 R]")
                   .add(10, "<< /FT /Tx /T (t) /Subtype /Widget /Rect [10 10 110 30] /DA (0 0 0 rg /Helv 0 Tf) >>")
                   .open();
  ASSERT_EQ(error_of(set_field_value({store.get(), {10, 0}}, "Hi")), "ok");
  EXPECT_EQ(key_text(*store, 10, "V"), "(Hi)");
  EXPECT_EQ(appearance(*store, 10),
            "/Tx BMC\nq\n0 0 100 20 re\nW\nn\nBT\n0 0 0 rg\n/Helv 12 Tf\n1 0 0 1 2 6.16 Tm\n(Hi) Tj\nET\nQ\nEMC\n");
  const std::string ap = key_text(*store, 10, "AP");
  const std::uint32_t n = static_cast<std::uint32_t>(std::stoul(ap.substr(5)));
  // The box has the size of the /Rect but starts at zero, in step with the clip rectangle of the
  // content.
  EXPECT_EQ(squeeze(key_text(*store, n, "BBox")), "[0.0 0.0 100.0 20.0]");
  // The content names /Helv, so the stream's own resources have to define it; this form has no /DR
  // to take it from.
  EXPECT_EQ(squeeze(key_text(*store, n, "Resources")),
            squeeze("<</Font <</Helv <</BaseFont /Helvetica /Encoding /WinAnsiEncoding /Subtype /Type1 /Type /Font>>>>>>"));
}

TEST(FormText, WidgetFrameUnderTheValue) {
  struct Case {
    const char* what;
    std::string entries;  // of a 100 x 20 text field merged with its widget
    std::string value;
    std::string frame;    // what comes before "/Tx BMC"
    std::string text;     // expected between "Tf\n" and "ET"
    std::string matrix, bbox;
  };
  // An unturned widget has the identity matrix. For a quarter turn the box is 20 x 100, and [0 1
  // -1 0 100 0] sends (x, y) to (100 - y, x), which fills 100 x 20 again; the baseline is then 50
  // - 3.84 = 46.16. Upside down, (x, y) goes to (100 - x, 20 - y). A rotation of -180 acts as 180.
  const std::string plain = "[1 0 0 1 0 0]", box = "[0.0 0.0 100.0 20.0]";
  // A border is stroked along its middle, so its rectangle is inset by half the width: width 2
  // gives 1 1 98 18 and width 1 gives 0.5 0.5 99 19. Width 0 draws no border even with a /BC
  // colour, and an empty /BG draws no background. In the comb each character is centred in its
  // cell: (50 - 6.672) / 2 = 21.664, and 50 more for the second. The password has six characters
  // in seven bytes and gives six asterisks.
  const std::vector<Case> cases = {
      {"background and dashed border", "/MK << /BG [1 1 0] /BC [0 0 1] >> /BS << /W 2 /S /D /D [4 2] >>", "x",
       "1 1 0 rg\n0 0 100 20 re\nf\n0 0 1 RG\n2 w\n[4 2] 0 d\n1 1 98 18 re\nS\n", "1 0 0 1 2 6.16 Tm\n(x) Tj\n",
       plain, box},
      {"gray background, /Border width 0", "/MK << /BG [0.5] /BC [0] >> /Border [0 0 0]", "x",
       "0.5 g\n0 0 100 20 re\nf\n", "1 0 0 1 2 6.16 Tm\n(x) Tj\n", plain, box},
      {"CMYK border, default width", "/MK << /BC [1 0 0 0] >>", "x", "1 0 0 0 K\n1 w\n0.5 0.5 99 19 re\nS\n",
       "1 0 0 1 2 6.16 Tm\n(x) Tj\n", plain, box},
      {"underline", "/MK << /BC [0] /BG [] >> /BS << /S /U >>", "x", "0 G\n1 w\n0 0.5 m\n100 0.5 l\nS\n",
       "1 0 0 1 2 6.16 Tm\n(x) Tj\n", plain, box},
      {"password: one asterisk per character", "/Ff 8192", "s\xC3\xA9" "cret", "", "1 0 0 1 2 6.16 Tm\n(******) Tj\n",
       plain, box},
      // Cells of 50; a and b are 6.672 wide at 12 points; the third
      // character has no cell.
      {"comb of two cells", "/Ff 16777216 /MaxLen 2", "abc", "",
       "1 0 0 1 21.664 6.16 Tm\n(a) Tj\n1 0 0 1 71.664 6.16 Tm\n(b) Tj\n", plain, box},
      {"turned a quarter: the box is 20 wide and 100 high", "/MK << /R 90 >>", "x", "",
       "1 0 0 1 2 46.16 Tm\n(x) Tj\n", "[0 1 -1 0 100 0]", "[0.0 0.0 20.0 100.0]"},
      {"turned upside down", "/MK << /R -180 >>", "x", "", "1 0 0 1 2 6.16 Tm\n(x) Tj\n", "[-1 0 0 -1 100 20]",
       box},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto store = form_doc("[10 0 R]", "[10 0 R]")
                     .add(10, "<< /FT /Tx /T (t) /Subtype /Widget /Rect [10 10 110 30] " + c.entries + " >>")
                     .open();
    // The value is set through the field, so the frame entries are read from the widget as they
    // would be in a real document.
    ASSERT_EQ(error_of(set_field_value({store.get(), {10, 0}}, c.value)), "ok");
    const std::string content = appearance(*store, 10);
    // The frame is drawn before the marked text begins, so the marker splits the content into the
    // two parts compared below. An empty frame means that the content starts with the marker.
    const auto tx = content.find("/Tx BMC");
    ASSERT_NE(tx, std::string::npos);
    EXPECT_EQ(content.substr(0, tx), c.frame);
    const auto tf = content.find("Tf\n");
    // The 3 skips "Tf" and its line feed. What remains up to ET is the text placement and the
    // strings, without the colour and font lines.
    EXPECT_EQ(content.substr(tf + 3, content.find("ET\n") - tf - 3), c.text);
    const std::string ap = key_text(*store, 10, "AP");
    const std::uint32_t n = static_cast<std::uint32_t>(std::stoul(ap.substr(5)));
    EXPECT_EQ(squeeze(key_text(*store, n, "Matrix")), c.matrix);
    EXPECT_EQ(squeeze(key_text(*store, n, "BBox")), c.bbox);
  }
}

// These cases call the content builder directly, without a document, so only the box, the /DA, the
// alignment and the value decide the result.
TEST(FormText, AppearanceContentCases) {
  struct Case {
    const char* what;
    double w, h;
    std::string da;
    bool multiline;
    // The alignment: 0 is left, 1 centred, 2 right.
    std::int64_t q;
    std::string value;
    std::string body;  // between the font line and "ET"
    std::string head;  // colour and font lines
  };
  // On one line the automatic size is 0.6 of the height, kept between 4 and 12: 20 high gives 12,
  // 10 gives 6, and 6 gives 4 and not 3.6. Multi-line text starts at the height less 2 less the
  // size, 50 - 2 - 10 = 38, and steps down by 1.15 of the size, 11.5. Centring gives (100 - 9.44)
  // / 2 = 45.28 and right alignment 100 - 2 - 9.44 = 88.56, but never less than the inset of 2.
  // Gray is written out as three equal RGB components, while CMYK keeps its four.
  const std::vector<Case> cases = {
      {"10 high: size 6", 100, 10, "", false, 0, "a", "1 0 0 1 2 3.08 Tm\n(a) Tj\n", "0 0 0 rg\n/Helv 6 Tf\n"},
      {"6 high: size 4", 100, 6, "", false, 0, "a", "1 0 0 1 2 1.72 Tm\n(a) Tj\n", "0 0 0 rg\n/Helv 4 Tf\n"},
      {"multi-line size 10", 100, 50, "/Helv 10 Tf", true, 0, "a\nb",
       "1 0 0 1 2 38 Tm\n(a) Tj\n1 0 0 1 2 26.5 Tm\n(b) Tj\n", "0 0 0 rg\n/Helv 10 Tf\n"},
      {"multi-line automatic size, trailing line feed", 100, 50, "/Helv 0 Tf", true, 0, "a\n",
       "1 0 0 1 2 36 Tm\n(a) Tj\n1 0 0 1 2 22.2 Tm\n() Tj\n", "0 0 0 rg\n/Helv 12 Tf\n"},
      // "Hi" is 0.722 + 0.222 em: 9.44 at 10 points.
      {"centred", 100, 20, "/Helv 10 Tf", false, 1, "Hi", "1 0 0 1 45.28 6.8 Tm\n(Hi) Tj\n",
       "0 0 0 rg\n/Helv 10 Tf\n"},
      {"right", 100, 20, "/Helv 10 Tf", false, 2, "Hi", "1 0 0 1 88.56 6.8 Tm\n(Hi) Tj\n",
       "0 0 0 rg\n/Helv 10 Tf\n"},
      {"right, wider than the box", 5, 20, "/Helv 10 Tf", false, 2, "Hi", "1 0 0 1 2 6.8 Tm\n(Hi) Tj\n",
       "0 0 0 rg\n/Helv 10 Tf\n"},
      {"line feed in a single line, euro as its WinAnsi code, escapes", 100, 20, "", false, 0,
       "a\nb\xE2\x82\xAC(\\)\xC3\xA9", "1 0 0 1 2 6.16 Tm\n(a?b\x80\\(\\\\\\)\xE9) Tj\n", "0 0 0 rg\n/Helv 12 Tf\n"},
      {"gray colour", 100, 20, "0.5 g /Helv 0 Tf", false, 0, "", "1 0 0 1 2 6.16 Tm\n() Tj\n",
       "0.5 0.5 0.5 rg\n/Helv 12 Tf\n"},
      {"CMYK colour", 100, 20, "0 0 0 1 k", false, 0, "", "1 0 0 1 2 6.16 Tm\n() Tj\n", "0 0 0 1 k\n/Helv 12 Tf\n"},
      {"colour clamped, font name of /DA unused", 100, 20, "2 -1 0.5 rg /Evil) 9 Tf", false, 0, "",
       "1 0 0 1 2 7.12 Tm\n() Tj\n", "1 0 0.5 rg\n/Helv 9 Tf\n"},
      {"non-finite size counts as automatic", 100, 20, "/Helv inf Tf", false, 0, "",
       "1 0 0 1 2 6.16 Tm\n() Tj\n", "0 0 0 rg\n/Helv 12 Tf\n"},
      // "aaaa bbbb" is 47.26 wide at 10 points, more than the 36 inside the
      // insets: two lines.
      {"multi-line breaks at a space", 40, 50, "/Helv 10 Tf", true, 0, "aaaa bbbb",
       "1 0 0 1 2 38 Tm\n(aaaa) Tj\n1 0 0 1 2 26.5 Tm\n(bbbb) Tj\n", "0 0 0 rg\n/Helv 10 Tf\n"},
      // Ten a's are 66.72 wide at 12 points: the size shrinks to 12 x 36 /
      // 66.72, rounded down to 6.47.
      {"automatic size shrinks to the width", 40, 20, "", false, 0, "aaaaaaaaaa",
       "1 0 0 1 2 7.9296 Tm\n(aaaaaaaaaa) Tj\n", "0 0 0 rg\n/Helv 6.47 Tf\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The box sides are whole numbers in every case, so the cast loses nothing and the text
    // matches how the content prints them.
    const std::string clip = "0 0 " + std::to_string(static_cast<int>(c.w)) + " " +
                             std::to_string(static_cast<int>(c.h)) + " re\nW\nn\n";
    EXPECT_EQ(text_appearance_content(c.w, c.h, c.da, c.multiline, c.q, c.value),
              "/Tx BMC\nq\n" + clip + "BT\n" + c.head + c.body + "ET\nQ\nEMC\n");
  }
}

TEST(FormText, ListBoxShowsItsOptions) {
  // Rows of 11.5 from the baseline 38 down; the selected row (b) is
  // highlighted from 2 below its baseline, across the box less a point on
  // each side.
  FieldFont font = FieldFont::helvetica();
  // `options` and `selected` run in parallel, one flag for each option, so they have to be changed
  // together.
  FieldShow show;
  show.list = true;
  show.options = {"a", "b", "c"};
  show.selected = {false, true, false};
  // The highlight comes before BT, because a rectangle cannot be painted inside a text object and
  // has to lie under the letters. Row b has its baseline at 38 - 11.5 = 26.5, so the bar starts at
  // 24.5.
  EXPECT_EQ(field_content(100, 50, parse_da("0 g /Helv 10 Tf"), show, font),
            "/Tx BMC\nq\n0 0 100 50 re\nW\nn\n0.6 0.75 0.85 rg\n1 24.5 98 11.5 re\nf\nBT\n0 0 0 rg\n/Helv 10 Tf\n"
            "1 0 0 1 2 38 Tm\n(a) Tj\n1 0 0 1 2 26.5 Tm\n(b) Tj\n1 0 0 1 2 15 Tm\n(c) Tj\nET\nQ\nEMC\n");
  // A selected option below the rows shown is scrolled to the top.
  show.options = {"a", "b", "c", "d", "e", "f"};
  // A box 20 high has its first baseline at 20 - 2 - 10 = 8, and the next would be at -3.5, so one
  // row fits. Without scrolling that row would be a and the selected f would stay out of sight.
  show.selected = {false, false, false, false, false, true};
  const std::string scrolled = field_content(100, 20, parse_da("0 g /Helv 10 Tf"), show, font);
  EXPECT_NE(scrolled.find("1 0 0 1 2 8 Tm\n(f) Tj\n"), std::string::npos) << scrolled;
  EXPECT_EQ(scrolled.find("(a) Tj"), std::string::npos);
}

TEST(FormText, ExistingAppearanceObjectIsReused) {
  auto store = form_doc("[10 0 R 11 0 R 12 0 R]")
                   .add(10, "<< /FT /Tx /T (a) /Rect [0 0 50 20] /AP << /N 20 0 R /D 20 0 R >> >>")
                   .add(11, "<< /FT /Tx /T (b) /Rect [0 0 50 20] /AP << /N << /On 20 0 R >> /D 20 0 R >> >>")
                   .add(12, "<< /FT /Tx /T (c) /Rect [0 0 50 20] /AP << /N 1 0 R >> >>")
                   .stream(20, "/Subtype /Form", "old")
                   .open();
  // An /N naming the catalog: the catalog stays.
  ASSERT_EQ(error_of(set_field_value({store.get(), {12, 0}}, "z")), "ok");
  // The entry has to name some other object now; writing the appearance into object 1 would
  // destroy the catalog.
  EXPECT_NE(key_text(*store, 12, "AP"), "<</N 1 0 R>>");
  EXPECT_EQ(key_text(*store, 1, "Type"), "/Catalog");
  ASSERT_EQ(error_of(set_field_value({store.get(), {10, 0}}, "x")), "ok");
  // Object 20 is a form stream, so it is written over in place. /D is gone as well, since it would
  // go on showing a look that does not belong to the new value.
  EXPECT_EQ(key_text(*store, 10, "AP"), "<</N 20 0 R>>");
  ASSERT_EQ(error_of(set_field_value({store.get(), {11, 0}}, "y")), "ok");
  // Field 11 has a dictionary of states under /N and not a stream, so it gets a stream of its own.
  // Object 20 now holds the text of field 10, and writing y there would change that field too.
  const std::string ap = key_text(*store, 11, "AP");
  EXPECT_EQ(ap.find("/D"), std::string::npos);
  EXPECT_NE(ap, "<</N 20 0 R>>");
  EXPECT_NE(appearance(*store, 11).find("(y) Tj"), std::string::npos);
}

TEST(FormButtons, CheckBoxValues) {
  struct Case {
    std::string value;
    std::string state;
  };
  // The off words are 0, no, off, false and the empty string, in upper or lower case. Any other
  // text switches the box on, even one that names no state.
  const std::vector<Case> cases = {
      {"1", "/Yes"}, {"true", "/Yes"}, {"TRUE", "/Yes"}, {"Yes", "/Yes"}, {"anything", "/Yes"},
      {"0", "/Off"}, {"NO", "/Off"},   {"Off", "/Off"},  {"false", "/Off"}, {"", "/Off"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // A field with two kid widgets (both switch, whatever state the second
    // showed) and a field merged with its widget.
    auto store = form_doc("[10 0 R 13 0 R]")
                     .add(10, "<< /FT /Btn /T (c) /Kids [11 0 R 12 0 R] >>")
                     .add(11, "<< /Subtype /Widget /Parent 10 0 R /AS /Off /AP << /N << /Off 20 0 R /Yes 20 0 R >> >> >>")
                     .add(12, "<< /Subtype /Widget /Parent 10 0 R /AS /Zz /AP << /N << /Off 20 0 R /Yes 20 0 R >> >> >>")
                     .add(13, "<< /FT /Btn /T (m) /Subtype /Widget /AP << /N << /Off 20 0 R /Yes 20 0 R >> >> >>")
                     .stream(20, "", "")
                     .open();
    ASSERT_EQ(error_of(set_field_value({store.get(), {10, 0}}, c.value)), "ok");
    // Yes is not the value passed in but the on-state found in the widgets' /AP /N: the value 1 is
    // stored as /Yes as well.
    EXPECT_EQ(key_text(*store, 10, "V"), c.state);
    EXPECT_EQ(key_text(*store, 11, "AS"), c.state);
    // Widget 12 started with /Zz, which is none of its states, and still has to follow the field.
    EXPECT_EQ(key_text(*store, 12, "AS"), c.state);
    // Object 13 is field and widget in one, so /V and /AS land in the same dictionary and neither
    // may be lost when the other is written.
    ASSERT_EQ(error_of(set_field_value({store.get(), {13, 0}}, c.value)), "ok");
    EXPECT_EQ(key_text(*store, 13, "V"), c.state);
    EXPECT_EQ(key_text(*store, 13, "AS"), c.state);
  }
  // Without an on-state an on value is Yes.
  auto bare = form_doc("[10 0 R]").add(10, "<< /FT /Btn /T (c) /Subtype /Widget >>").open();
  ASSERT_EQ(error_of(set_field_value({bare.get(), {10, 0}}, "on")), "ok");
  EXPECT_EQ(key_text(*bare, 10, "V"), "/Yes");
}

// A group that stands on A: widget 11 shows A, and widget 12 has the on-state B and is off. Every
// state shares stream 20, because these tests look at the state names and not at the drawing.
testpdf::PdfBuilder radio_doc() {
  return form_doc("[10 0 R]")
      .add(10, "<< /FT /Btn /Ff 32768 /T (r) /V /A /Kids [11 0 R 12 0 R] >>")
      .add(11, "<< /Subtype /Widget /Parent 10 0 R /AS /A /AP << /N << /A 20 0 R /Off 20 0 R >> >> >>")
      .add(12, "<< /Subtype /Widget /Parent 10 0 R /AS /Off /AP << /N << /B 20 0 R /Off 20 0 R >> >> >>")
      .stream(20, "", "");
}

TEST(FormButtons, RadioGroup) {
  auto store = radio_doc().open();
  // The value goes to the group as /V. Each widget then gets the value as /AS if it has that
  // on-state, and /Off if it does not, so the old choice is released in the same call.
  ASSERT_EQ(error_of(set_field_value({store.get(), {10, 0}}, "B")), "ok");
  EXPECT_EQ(key_text(*store, 10, "V"), "/B");
  EXPECT_EQ(key_text(*store, 11, "AS"), "/Off");
  EXPECT_EQ(key_text(*store, 12, "AS"), "/B");

  // No kid has the on-state C: nothing changes.
  auto other = radio_doc().open();
  // The widgets are searched for the on-state before anything is written; otherwise the group
  // would hold /C while its widgets were all off.
  EXPECT_EQ(error_of(set_field_value({other.get(), {10, 0}}, "C")),
            "invalid argument: value matches no radio kid on-state");
  EXPECT_EQ(key_text(*other, 10, "V"), "/A");
  EXPECT_EQ(key_text(*other, 11, "AS"), "/A");
  EXPECT_EQ(key_text(*other, 12, "AS"), "/Off");
  EXPECT_FALSE(other->is_dirty());

  // A radio field merged with its only widget keeps the state it was set to.
  auto merged = form_doc("[10 0 R]")
                    .add(10, "<< /FT /Btn /Ff 32768 /T (r) /Subtype /Widget /AP << /N << /On 20 0 R /Off 20 0 R >> >> >>")
                    .stream(20, "", "")
                    .open();
  // Here the group and its button are one object, which receives both entries.
  ASSERT_EQ(error_of(set_field_value({merged.get(), {10, 0}}, "On")), "ok");
  EXPECT_EQ(key_text(*merged, 10, "V"), "/On");
  EXPECT_EQ(key_text(*merged, 10, "AS"), "/On");
}

TEST(FormValueErrors, Refusals) {
  struct Case {
    std::string field;
    std::string value;
    std::string error;
  };
  // The order of the checks shows in 65537, which is 65536 + 1: a push button that is also
  // read-only is reported as read-only. A choice value has to be among the options, and an empty
  // one gets no exception. A radio field without widgets has no on-state that could match.
  const std::vector<Case> cases = {
      {"<< /FT /Tx /Ff 1 >>", "x", "invalid argument: form field is read-only"},
      {"<< /FT /Btn /Ff 65537 >>", "x", "invalid argument: form field is read-only"},
      {"<< /FT /Btn /Ff 65536 >>", "x", "invalid argument: pushbutton fields have no value"},
      {"<< /FT /Sig >>", "x", "invalid argument: signature fields are read-only"},
      {"<< /T (x) >>", "x", "invalid argument: field has no /FT"},
      {"<< /FT /Ch /Opt [(a) (b)] >>", "c", "invalid argument: value not in choice options"},
      {"<< /FT /Ch /Opt [[(a) (Ay)] (b)] >>", "Bee", "invalid argument: value not in choice options"},
      {"<< /FT /Ch /Opt [(a) (b)] >>", "", "invalid argument: value not in choice options"},
      {"<< /FT /Btn /Ff 32768 >>", "A", "invalid argument: value matches no radio kid on-state"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    auto store = form_doc("[10 0 R]").add(10, c.field).open();
    EXPECT_EQ(error_of(set_field_value({store.get(), {10, 0}}, c.value)), c.error);
    // A refused call leaves no trace: the document must not count as changed.
    EXPECT_FALSE(store->is_dirty());
  }
  // A field inheriting the read-only flag; a choice without /Opt takes
  // anything, one with pairs takes the export value.
  auto store = form_doc("[10 0 R 12 0 R 13 0 R]")
                   .add(10, "<< /FT /Tx /Ff 1 /Kids [11 0 R] >>")
                   .add(11, "<< /T (k) /Parent 10 0 R >>")
                   .add(12, "<< /FT /Ch /T (free) /Rect [0 0 10 10] >>")
                   .add(13, "<< /FT /Ch /T (pairs) /Opt [[(a) (Ay)] (b)] /Rect [0 0 10 10] >>")
                   .open();
  // Field 11 has neither /FT nor /Ff itself. Both come from object 10, so a check of the field's
  // own dictionary would miss the flag.
  EXPECT_EQ(error_of(set_field_value({store.get(), {11, 0}}, "x")), "invalid argument: form field is read-only");
  EXPECT_EQ(error_of(set_field_value({store.get(), {12, 0}}, "zzz")), "ok");
  EXPECT_EQ(key_text(*store, 12, "V"), "(zzz)");
  // For the pair [(a) (Ay)] the value is a, the first string.
  EXPECT_EQ(error_of(set_field_value({store.get(), {13, 0}}, "a")), "ok");
  // Object 10 is an array. Setting a widget state names that as the cause, while setting a value
  // only finds that the field has no /FT.
  auto arr = form_doc("[10 0 R]").add(10, "[1]").open();
  EXPECT_EQ(error_of(set_widget_state(*arr, {10, 0}, "On")), "invalid argument: widget is not a dictionary");
  EXPECT_EQ(error_of(set_field_value({arr.get(), {10, 0}}, "x")), "invalid argument: field has no /FT");
}

TEST(FormValues, UnicodeValueKeepsItsText) {
  auto store = form_doc("[10 0 R]").add(10, "<< /FT /Tx /T (t) /Rect [0 0 100 20] >>").open();
  // The euro has a WinAnsi code; the check mark has none and is drawn in a
  // system face embedded with the appearance, then Helvetica comes back.
  ASSERT_EQ(error_of(set_field_value({store.get(), {10, 0}}, "\xE2\x82\xAC 5 \xE2\x9C\x93")), "ok");
  // /V keeps the whole text, and reading it back gives the same UTF-8. Only the appearance is
  // split between fonts.
  EXPECT_EQ(value_from_object(*field_attr(*store, {10, 0}, "V")), "\xE2\x82\xAC 5 \xE2\x9C\x93");
  const std::string content = appearance(*store, 10);
  // The first run is the euro as byte 80, then a space, 5 and a space, in Helvetica. The font
  // changes only at the check mark, which is written as a hex string ending in > and followed by
  // the change back.
  EXPECT_NE(content.find("(\x80 5 ) Tj\n/Fb"), std::string::npos) << content;
  EXPECT_NE(content.find("> Tj\n/Helv 12 Tf\n"), std::string::npos) << content;
  // A question mark is what a character gets when it cannot be drawn, as the line feed in the
  // single-line case above shows.
  EXPECT_EQ(content.find('?'), std::string::npos);
  const std::string ap = key_text(*store, 10, "AP");
  // The embedded face has to be listed in the stream's resources too, or the font name used in the
  // content would lead nowhere.
  const std::string fonts = key_text(*store, static_cast<std::uint32_t>(std::stoul(ap.substr(5))), "Resources");
  EXPECT_NE(fonts.find("/Fb"), std::string::npos) << fonts;
}

TEST(FormReset, DefaultOrCleared) {
  // Three starting points: a text field with a default value, a read-only one without, and a check
  // box without. Only the first has a /DV to go back to.
  auto store = form_doc("[10 0 R 11 0 R 12 0 R]")
                   .add(10, "<< /FT /Tx /T (d) /DV (dflt) /V (x) /Rect [0 0 100 20] >>")
                   .add(11, "<< /FT /Tx /T (ro) /Ff 1 /V (x) /Rect [0 0 100 20] >>")
                   .add(12, "<< /FT /Btn /T (c) /V /Yes /AS /Yes >>")
                   .open();
  ASSERT_EQ(error_of(reset_field({store.get(), {10, 0}})), "ok");
  EXPECT_EQ(key_text(*store, 10, "V"), "(dflt)");
  ASSERT_EQ(error_of(reset_field({store.get(), {11, 0}})), "ok");  // no read-only check without /DV
  // The key is removed, not set to an empty string, and "<absent>" is how key_text prints a
  // missing key.
  EXPECT_EQ(key_text(*store, 11, "V"), "<absent>");
  // The appearance is drawn again with empty text, so the old x no longer shows on the page.
  EXPECT_NE(appearance(*store, 11).find("() Tj"), std::string::npos);
  ASSERT_EQ(error_of(reset_field({store.get(), {12, 0}})), "ok");
  EXPECT_EQ(key_text(*store, 12, "V"), "<absent>");
  EXPECT_EQ(key_text(*store, 12, "AS"), "/Yes");
}

TEST(FormFill, EveryFieldOfTheName) {
  // Two separate objects share the name n, and q sits below p, so its full name is p.q.
  auto store = form_doc("[10 0 R 11 0 R 12 0 R]")
                   .add(10, "<< /FT /Tx /T (n) /Rect [0 0 100 20] >>")
                   .add(11, "<< /FT /Tx /T (n) /Rect [0 0 100 20] >>")
                   .add(12, "<< /T (p) /Kids [13 0 R] >>")
                   .add(13, "<< /FT /Tx /T (q) /Parent 12 0 R /Rect [0 0 100 20] >>")
                   .open();
  // Fields sharing a full name are one field.
  ASSERT_EQ(error_of(form_fill(*store, "n", "v")), "ok");
  // Stopping at the first match would leave field 11 with a different value under the same name.
  EXPECT_EQ(key_text(*store, 10, "V"), "(v)");
  EXPECT_EQ(key_text(*store, 11, "V"), "(v)");
  ASSERT_EQ(error_of(form_fill(*store, "p.q", "w")), "ok");
  EXPECT_EQ(key_text(*store, 13, "V"), "(w)");
  // p only groups other fields and is not terminal itself, so its name cannot be filled.
  EXPECT_EQ(error_of(form_fill(*store, "p", "w")), "invalid argument: no form field with that name");
}

// ---- widget creation ----

using annot::add_widget;
using annot::WidgetSpec;

// A valid request that the tests then change. The rect counts y from the top of the page, and
// flags of 0 leave the choice of flags to the field type.
WidgetSpec spec_of(std::int32_t type, std::int64_t flags = 0) {
  WidgetSpec s;
  s.rect = {10, 20, 110, 40};
  s.field_name = "f";
  s.field_type = type;
  s.field_flags = flags;
  return s;
}

TEST(FormAddWidget, FieldTypesAndFlags) {
  struct Case {
    std::int32_t type;
    std::int64_t flags;
    std::string ft;
    std::string ff;
    FieldKind kind;
  };
  // Flags of 0 are replaced by the bit the type needs, for example 65536 for type 1. Any other
  // flags are stored as given, even if that changes the kind: type 1 with flags 2 lacks the push
  // button bit and reads back as a check box, and type 3 with 4 as a list box. Type numbers
  // outside 1 to 6 all give a text field.
  const std::vector<Case> cases = {
      {1, 0, "/Btn", "65536", FieldKind::PushButton}, {1, 2, "/Btn", "2", FieldKind::CheckBox},
      {2, 0, "/Btn", "0", FieldKind::CheckBox},       {3, 0, "/Ch", "131072", FieldKind::ComboBox},
      {3, 4, "/Ch", "4", FieldKind::ListBox},         {4, 0, "/Ch", "0", FieldKind::ListBox},
      {5, 0, "/Btn", "32768", FieldKind::RadioButton}, {6, 0, "/Sig", "0", FieldKind::Signature},
      {7, 0, "/Tx", "0", FieldKind::Text},            {0, 0, "/Tx", "0", FieldKind::Text},
      {-1, 0, "/Tx", "0", FieldKind::Text},           {99, 0, "/Tx", "0", FieldKind::Text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    auto store = one_page().open();
    auto made = add_widget(*store, 0, spec_of(c.type, c.flags));
    ASSERT_TRUE(made) << made.error().display();
    EXPECT_EQ(key_text(*store, made->num, "FT"), c.ft);
    EXPECT_EQ(key_text(*store, made->num, "Ff"), c.ff);
    // The kind is read back from the stored entries, so it shows what the field will be taken for
    // later and not what was asked for.
    EXPECT_EQ(field_kind({store.get(), *made}), c.kind);
  }
}

TEST(FormAddWidget, NewFormDictionary) {
  auto store = one_page().open();
  WidgetSpec s = spec_of(7);
  s.text_color = {2, -1, 0.5};
  auto first = add_widget(*store, 0, s);
  ASSERT_TRUE(first) << first.error().display();
  const std::uint32_t w = first->num;
  // The name carries a running number; the second widget below has to get W1.
  EXPECT_EQ(key_text(*store, w, "NM"), "(vorn-W0)");
  // Colour components are clamped to the range 0 to 1 before they are written: 2 becomes 1 and -1
  // becomes 0. Font and size were not given and become Helv and 0, the automatic size.
  EXPECT_EQ(key_text(*store, w, "DA"), "(1 0 0.5 rg /Helv 0 Tf)");
  // The y axis is turned over: 20 from the top becomes 772 and 40 becomes 752, since 20 + 772 and
  // 40 + 752 both make 792, the page height.
  EXPECT_EQ(key_text(*store, w, "Rect"), "[10.0 752.0 110.0 772.0]");
  EXPECT_EQ(squeeze(key_text(*store, w, "BS")), squeeze("<</S /S /W 0>>"));
  EXPECT_EQ(key_text(*store, w, "F"), "4");
  // An entry that was not asked for is left out and not written empty.
  EXPECT_EQ(key_text(*store, w, "V"), "<absent>");
  EXPECT_EQ(key_text(*store, w, "Opt"), "<absent>");
  EXPECT_EQ(key_text(*store, 3, "Annots"), "[" + std::to_string(w) + " 0 R]");
  const std::string form = squeeze(key_text(*store, 1, "AcroForm"));
  const std::string helv = "/Font<</Helv ";
  const std::size_t at = form.find(helv);
  // The number of the font object is not fixed by the test, so it is read from the form text. This
  // check has to come first, because the position is used in the next step.
  ASSERT_NE(at, std::string::npos) << form;
  const std::uint32_t font = static_cast<std::uint32_t>(std::stoul(form.substr(at + helv.size())));
  // Comparing the whole dictionary also shows that the form has no further keys. Its own /DA is
  // plain black and does not take the colour of the first widget.
  EXPECT_EQ(form, squeeze("<</DA (0 0 0 rg /Helv 0 Tf)/DR <</Font <</Helv " + std::to_string(font) +
                           " 0 R>>>>/Fields [" + std::to_string(w) + " 0 R]>>"));
  EXPECT_EQ(squeeze(object_text(*store, font)),
            squeeze("<</BaseFont /Helvetica /Name /Helv /Subtype /Type1 /Type /Font>>"));

  WidgetSpec t = spec_of(3);
  t.field_value = "b";
  // A choice without a second string becomes a plain string in /Opt and not a pair.
  t.choice_values = {{"a", std::nullopt}, {"b", std::nullopt}};
  t.text_font = "Cour";
  t.text_fontsize = 9.5;
  auto second = add_widget(*store, 0, t);
  ASSERT_TRUE(second);
  std::size_t fonts = 0;
  // An entry may have no object, or one that is not a dictionary, so both are tested before the
  // key is looked up.
  for (const auto& [num, entry] : store->change_set_entries())
    if (entry.object && entry.object->as_dict() && entry.object->as_dict()->get("BaseFont")) ++fonts;
  EXPECT_EQ(fonts, 1u);  // no second font object
  EXPECT_EQ(key_text(*store, second->num, "NM"), "(vorn-W1)");
  // Cour is named in /DA only. Using another font name does not add a font to the form.
  EXPECT_EQ(key_text(*store, second->num, "DA"), "(0 0 0 rg /Cour 9.5 Tf)");
  EXPECT_EQ(key_text(*store, second->num, "V"), "(b)");
  EXPECT_EQ(squeeze(key_text(*store, second->num, "Opt")), squeeze("[(a) (b)]"));
  // The new field is added behind the first one, so the order of creation is kept.
  EXPECT_NE(squeeze(key_text(*store, 1, "AcroForm"))
                .find(squeeze("/Fields [" + std::to_string(w) + " 0 R " + std::to_string(second->num) + " 0 R]")),
            std::string::npos);
  EXPECT_EQ(terminal_fields(*store).size(), 2u);
}

TEST(FormAddWidget, IndirectFormKeepsItsEntries) {
  auto store = one_page()
                   .add(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 10 0 R >>")
                   .add(10, "<< /Fields 11 0 R /DA (0 g /Cour 0 Tf) /DR << >> >>")
                   .add(11, "[12 0 R]")
                   .add(12, "<< /FT /Tx /T (old) >>")
                   .open();
  auto made = add_widget(*store, 0, spec_of(7));
  ASSERT_TRUE(made);
  // The form's own /DA and even its empty /DR stay as they were; no Helv is added. /Fields was a
  // reference to array 11 and is now an array inside the form, with the old field first. Keys are
  // printed in sorted order, whatever their order in the file.
  EXPECT_EQ(squeeze(object_text(*store, 10)),
            squeeze("<</DA (0 g /Cour 0 Tf)/DR <<>>/Fields [12 0 R " + std::to_string(made->num) + " 0 R]>>"));
  EXPECT_FALSE(store->change_set_lookup(1).has_value());
  // The old array is copied and not changed, in case something else refers to it.
  EXPECT_EQ(object_text(*store, 11), "[12 0 R]");
}

TEST(FormAddWidget, FormReferenceToAnotherKindIsNotOverwritten) {
  auto store = one_page().add(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 10 0 R >>").add(10, "[1 2 3]").open();
  auto made = add_widget(*store, 0, spec_of(7));
  ASSERT_TRUE(made);
  // Object 10 is an array and not a form, so it is left alone and the widget gets a new form.
  EXPECT_EQ(object_text(*store, 10), "[1 2 3]");
  // The walk starts at the catalog, so finding the widget proves that the catalog now leads to the
  // new form.
  EXPECT_EQ(terminal_fields(*store), std::vector<ObjectRef>{*made});
}

TEST(FormAddWidget, RefusedBeforeAnythingIsStored) {
  struct Case {
    const char* what;
    WidgetSpec request;
    std::uint64_t page;
    std::string error;
  };
  // Each request starts out valid and gets a single change, so the error can only come from that
  // change.
  auto with = [](auto change) {
    WidgetSpec s = spec_of(7);
    change(s);
    return s;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The font name is written into the /DA string between a slash and the size. A space would let
  // further operators in, and a parenthesis would upset the string around it. Pages count from 0,
  // so page 1 is already past the end, and that is reported as unsupported and not as an invalid
  // argument.
  const std::vector<Case> cases = {
      {"font with operators", with([](WidgetSpec& s) { s.text_font = "Helv 12 Tf 1 0 0 rg /F"; }), 0,
       "invalid argument: invalid font name"},
      {"font with a slash", with([](WidgetSpec& s) { s.text_font = "/Helv"; }), 0, "invalid argument: invalid font name"},
      {"font with a parenthesis", with([](WidgetSpec& s) { s.text_font = "a)"; }), 0,
       "invalid argument: invalid font name"},
      {"font outside ASCII", with([](WidgetSpec& s) { s.text_font = "\xC3\xA9"; }), 0,
       "invalid argument: invalid font name"},
      {"NaN size", with([nan](WidgetSpec& s) { s.text_fontsize = nan; }), 0, "invalid argument: non-finite number"},
      {"infinite rect", with([](WidgetSpec& s) { s.rect.x1 = HUGE_VAL; }), 0, "invalid argument: non-finite number"},
      {"page past the end", spec_of(7), 1, "unsupported: page index out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto store = one_page().open();
    auto made = add_widget(*store, c.page, c.request);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().display(), c.error);
    // All the checks come before the first write, so a refused request leaves no half-made widget,
    // form or font behind.
    EXPECT_FALSE(store->is_dirty());
  }
  EXPECT_TRUE(annot::is_plain_font_name("ZaDb"));
  // An empty name would leave a bare slash in front of the size.
  EXPECT_FALSE(annot::is_plain_font_name(""));
}

}  // namespace
}  // namespace pagewren::edit::form
