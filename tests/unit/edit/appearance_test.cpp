// Generated appearance streams: the exact content of every kind, the form
// dictionary, and how update attaches the stream.
#include "edit/appearance.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/serialize.h"
#include "edit_test_support.h"

namespace pagewren::edit::annot {
namespace {

using testing::key_text;
using testing::object_text;
using testing::one_page;
using testing::squeeze;
using testing::stream_text;

// Parses the text as object 10 of a one-page document, so values go through the real reader. A
// text that doesn't resolve to a dictionary gives an empty one: a typo in a table row shows up as
// a content mismatch, not as a parse error. The result is returned by value because the store ends
// with this function.
core::Dictionary dict_of(const std::string& text) {
  auto store = one_page().add(10, text).open();
  auto d = core::resolve_dict(*store, {10, 0});
  return d ? *d : core::Dictionary{};
}

// Dereferences held_bytes() unchecked, so pass only streams that carry their bytes in memory, as
// the built ones here do.
std::string content_of(const core::PdfStream& s) { return *s.held_bytes(); }

TEST(Appearance, ContentOfEveryKind) {
  struct Case {
    const char* annot;
    std::string content;
  };
  // Rows pin the layout numbers. FreeText in [10 20 110 70] with a border of 1 and size 12 puts
  // its first baseline at 70 - 1 - 12 = 57 and the next 1.2 * 12 lower, at 42.6; x is 10 + 1 + 2 =
  // 13. Underline and Squiggly sit 8% of the quad height above its lower edge: 20 + 0.08 * 50 =
  // 24. Stamp text starts half its size below the middle: 45 - 12 = 33, or 2 - 3 = -1 in a box 4
  // high. Kinds with nothing to draw, or with malformed points, give a bare q/Q pair.
  const std::vector<Case> cases = {
      {"<< /Subtype /Text /Rect [10 20 110 70] >>",
       "1 1 0 rg\n0 0 0 RG\n0.6 w\n10 20 100 50 re\nB\n13 32.5 m\n107 32.5 l\nS\n13 45 m\n107 45 l\nS\n"
       "13 57.5 m\n107 57.5 l\nS\n"},
      {"<< /Subtype /FileAttachment /Rect [0 0 18 20]/C [0 1 0] >>",
       "0 1 0 rg\n0 0 0 RG\n0.6 w\n0 0 18 20 re\nB\n3 5 m\n15 5 l\nS\n3 10 m\n15 10 l\nS\n3 15 m\n15 15 l\nS\n"},
      {"<< /Subtype /FreeText /Rect [10 20 110 70]/Contents (a\\nb\\(c\\))/DA (1 0 0 rg /Helv 12 Tf) "
       "/C [1 0 0]/IC [0 0 1] >>",
       "0 0 1 rg\n10 20 100 50 re\nf\n1 w\n0 0 0 RG\n10.5 20.5 99 49 re\nS\nBT\n/Helv 12 Tf\n1 0 0 rg\n"
       "1 0 0 1 13 57 Tm\n(a) Tj\n1 0 0 1 13 42.6 Tm\n(b\\(c\\)) Tj\nET\n"},
      // No border, an empty text, a size of 0 before Tf refused.
      {"<< /Subtype /FreeText /Rect [10 20 110 70]/BS << /W 0 >>/DA (/Helv 0 Tf) >>",
       "BT\n/Helv 11 Tf\n0 0 0 rg\n1 0 0 1 12 59 Tm\n() Tj\nET\n"},
      // The first positive size wins; a final line feed gives one more, empty line.
      {"<< /Subtype /FreeText /Rect [0 0 100 50]/Border [0 0 0]/DA (0 Tf 10 Tf 20 Tf)/Contents (x\\n) >>",
       "BT\n/Helv 10 Tf\n0 0 0 rg\n1 0 0 1 2 40 Tm\n(x) Tj\n1 0 0 1 2 28 Tm\n() Tj\nET\n"},
      {"<< /Subtype /Highlight /Rect [0 0 1 1]/QuadPoints [10 70 110 70 10 20 110 20] >>",
       "/GSM gs\n1 1 0 rg\n10 70 m\n110 70 l\n110 20 l\n10 20 l\nh\nf\n"},
      {"<< /Subtype /Highlight >>", "/GSM gs\n1 1 0 rg\n"},
      {"<< /Subtype /Underline /QuadPoints [10 70 110 70 10 20 110 20]/BS << /W 0 >> >>",
       "1 w\n0 0 0 RG\n10 24 m\n110 24 l\nS\n"},
      {"<< /Subtype /StrikeOut /QuadPoints [10 70 110 70 10 20 110 20]/C [0 0 1]/Border [0 0 2] >>",
       "2 w\n0 0 1 RG\n10 45 m\n110 45 l\nS\n"},
      {"<< /Subtype /Squiggly /QuadPoints [10 30 20 30 10 20 20 20] >>",
       "1 w\n0 0 0 RG\n10 20.8 m\n12 21.8 l\n14 20.8 l\n16 21.8 l\n18 20.8 l\n20 21.8 l\nS\n"},
      {"<< /Subtype /Squiggly /QuadPoints [20 30 10 30 20 20 10 20] >>", "1 w\n0 0 0 RG\n20 20.8 m\nS\n"},
      {"<< /Subtype /Square /Rect [10 20 110 70]/C [1 0 0]/IC [0 1 0]/BS << /W 2 >> >>",
       "2 w\n1 0 0 RG\n0 1 0 rg\n11 21 98 48 re\nB\n"},
      // Without /C nothing is stroked, and a fill covers the whole rectangle.
      {"<< /Subtype /Square /Rect [10 20 110 70]/BS << /W 0 >> >>", "0.5 w\n10 20 100 50 re\nn\n"},
      {"<< /Subtype /Square /Rect [10 20 110 70]/IC [0 0 0 1] >>", "1 w\n0 0 0 rg\n10 20 100 50 re\nf\n"},
      {"<< /Subtype /Circle /Rect [0 0 20 10]/BS << /W 0 >> >>",
       "0.5 w\n20 5 m\n20 7.7614 15.5228 10 10 10 c\n4.4772 10 0 7.7614 0 5 c\n0 2.2386 4.4772 0 10 0 c\n"
       "15.5228 0 20 2.2386 20 5 c\nh\nn\n"},
      {"<< /Subtype /Line /L [10 782 50 762]/BS << /W 1.0 >> >>", "1 w\n0 0 0 RG\n10 782 m\n50 762 l\nS\n"},
      {"<< /Subtype /Line /L [10 782 50 762]/BS << /W 0 >>/C [1 0] >>", "1 w\n0 0 0 RG\n10 782 m\n50 762 l\nS\n"},
      {"<< /Subtype /Line /L [10 782 50] >>", "q\nQ\n"},
      {"<< /Subtype /Polygon /Vertices [0 0 10 0 10 10]/IC [1 1 1]/C [0 0 1]/Border [0 0 3] >>",
       "3 w\n0 0 1 RG\n1 1 1 rg\n0 0 m\n10 0 l\n10 10 l\nh\nB\n"},
      {"<< /Subtype /Polygon /Vertices [0 0 10 0] >>", "1 w\n0 0 0 RG\n0 0 m\n10 0 l\nh\nS\n"},
      {"<< /Subtype /PolyLine /Vertices [0 0 10 0] >>", "1 w\n0 0 0 RG\n0 0 m\n10 0 l\nS\n"},
      {"<< /Subtype /PolyLine /Vertices [] >>", "q\nQ\n"},
      {"<< /Subtype /Ink /InkList [[0 0 5 5] [] [1 1]] >>", "1 w\n0 0 0 RG\n1 J\n1 j\n0 0 m\n5 5 l\nS\nS\n1 1 m\nS\n"},
      {"<< /Subtype /Stamp /Rect [10 20 110 70]/Contents (Caf\\351 \\(x\\)) >>",
       "2 w\n1 0 0 RG\n11 21 98 48 re\nS\nBT\n/Helv 24 Tf\n1 0 0 rg\n1 0 0 1 14 33 Tm\n(Caf\xE9 \\(x\\)) Tj\nET\n"},
      {"<< /Subtype /Stamp /Rect [0 0 40 4]/C [0 0 1]/Contents <FEFF004103A9> >>",
       "2 w\n0 0 1 RG\n1 1 38 2 re\nS\nBT\n/Helv 6 Tf\n0 0 1 rg\n1 0 0 1 4 -1 Tm\n(A?) Tj\nET\n"},
      {"<< /Subtype /Caret /Rect [0 0 20 14] >>", "0 0 1 rg\n0 0 m\n10 14 l\n20 0 l\nf\n"},
      {"<< /Subtype /Redact /Rect [10 722 110 772]/IC [1 0 0]/C [0 1 0]/BS << /W 5 >> >>",
       "1 w\n0 0 0 RG\n10.5 722.5 99 49 re\nS\n"},
      {"<< /Subtype /Link /Rect [0 0 10 10] >>", "q\nQ\n"},
      {"<< /Subtype /Widget /Rect [0 0 10 10] >>", "q\nQ\n"},
      {"<< /Subtype /Popup /Rect [0 0 10 10] >>", "q\nQ\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.annot);
    const core::Dictionary d = dict_of(c.annot);
    // The kind is derived from /Subtype, so a row also fails when kind_of maps its subtype
    // wrongly.
    const core::PdfStream s = build_appearance(kind_of(d), d);
    EXPECT_EQ(content_of(s), c.content);
    // /Length must count the bytes of the finished content; the empty pair "q\nQ\n" gives 4.
    EXPECT_EQ(s.dict.get("Length")->as_int(), static_cast<std::int64_t>(c.content.size()));
  }
}

TEST(Appearance, UprightOnTurnedPages) {
  // Text and icons draw in a box of the displayed width and height that
  // /Matrix turns and moves exactly onto /Rect; other kinds keep drawing in
  // user space.
  struct Case {
    const char* annot;
    int rotation;
    const char* bbox;
    const char* matrix;
  };
  // A quarter turn swaps the sides of the box. The first /Rect is 40 wide and 100 high, so /BBox
  // is 100 by 40, and the matrix sends (x, y) to (50 - y, 20 + x): corner (0, 0) lands on (50, 20)
  // and (100, 40) on (10, 120), the opposite corners of /Rect.
  const std::vector<Case> cases = {
      {"<< /Subtype /Stamp /Rect [10 20 50 120] >>", 90, "[0.0 0.0 100.0 40.0]", "[0.0 1.0 -1.0 0.0 50.0 20.0]"},
      {"<< /Subtype /FreeText /Rect [10 20 110 60] >>", 180, "[0.0 0.0 100.0 40.0]", "[-1.0 0.0 0.0 -1.0 110.0 60.0]"},
      {"<< /Subtype /Text /Rect [10 20 30 38] >>", 270, "[0.0 0.0 18.0 20.0]", "[0.0 -1.0 1.0 0.0 10.0 38.0]"},
      {"<< /Subtype /Stamp /Rect [10 20 50 120] >>", 0, "[10.0 20.0 50.0 120.0]", "[1 0 0 1 0 0]"},
      {"<< /Subtype /Square /Rect [10 20 50 120] >>", 90, "[10.0 20.0 50.0 120.0]", "[1 0 0 1 0 0]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.annot) + " /Rotate " + std::to_string(c.rotation));
    const core::Dictionary d = dict_of(c.annot);
    const core::PdfStream s = build_appearance(kind_of(d), d, c.rotation);
    std::string bbox, matrix;
    core::serialize::write_object(bbox, *s.dict.get("BBox"));
    core::serialize::write_object(matrix, *s.dict.get("Matrix"));
    // Compared as serialized text, so integers and reals count as different: the identity matrix
    // is written with integers, a turned one with reals.
    EXPECT_EQ(bbox, c.bbox);
    EXPECT_EQ(matrix, c.matrix);
  }
}

// /Rect has its corners swapped here and /BBox must come out ordered. The expected /Length of 84
// is the content for the defaults: a border 1 wide, font size 11 and an empty text string.
// Changing any of these defaults changes that number too.
TEST(Appearance, FormDictionary) {
  const core::Dictionary d = dict_of("<< /Subtype /FreeText /Rect [110 70 10 20] >>");
  const core::PdfStream s = build_appearance(AnnotKind::FreeText, d);
  std::string text;
  core::serialize::write_object(text, core::PdfObject(s.dict));
  EXPECT_EQ(squeeze(text),
            squeeze("<</BBox [10.0 20.0 110.0 70.0]/FormType 1 /Length 84 /Matrix [1 0 0 1 0 0]/Resources <</Font <</Helv "
            "<</BaseFont /Helvetica /Encoding /WinAnsiEncoding /Subtype /Type1 /Type /Font>>>>>>/Subtype /Form "
            "/Type /XObject>>"));
  // The content selects its blend mode with "/GSM gs", so the resources must define that same
  // name; Multiply lets the page show through the yellow.
  const core::PdfStream hl = build_appearance(AnnotKind::Highlight, dict_of("<< /Subtype /Highlight >>"));
  text.clear();
  core::serialize::write_object(text, *hl.dict.get("Resources"));
  EXPECT_EQ(squeeze(text), squeeze("<</ExtGState <</GSM <</BM /Multiply /Type /ExtGState>>>>>>"));
  // With no /Rect at all the box falls back to zeros, and /Resources is still present, though
  // empty.
  const core::PdfStream none = build_appearance(AnnotKind::Link, dict_of("<< >>"));
  text.clear();
  core::serialize::write_object(text, *none.dict.get("BBox"));
  EXPECT_EQ(text, "[0.0 0.0 0.0 0.0]");
  EXPECT_TRUE(none.dict.get("Resources")->as_dict()->empty());
}

// /W in /BS wins over /Border, even when it is 0. A /BS without /W, or one that is a reference to
// an object dict_of doesn't add, falls through to the third entry of /Border; if that is absent or
// not a number, the width is 1.
TEST(Appearance, BorderWidth) {
  struct Case {
    const char* annot;
    double width;
  };
  const std::vector<Case> cases = {
      {"<< >>", 1.0},
      {"<< /BS << /W 0 >>/Border [0 0 5] >>", 0.0},
      {"<< /BS << /S /D >>/Border [0 0 3] >>", 3.0},
      {"<< /Border [0 0] >>", 1.0},
      {"<< /Border [0 0 /x] >>", 1.0},
      {"<< /BS 11 0 R /Border [0 0 2.5] >>", 2.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.annot);
    // A width of 0 is reported as 0 here. The drawing code replaces it where a kind needs a
    // visible pen, such as 1 for Underline and 0.5 for Square in the content table.
    EXPECT_EQ(effective_border_width(dict_of(c.annot)), c.width);
  }
}

TEST(Appearance, SquiggleOfAHugeQuadIsBounded) {
  // A quad a billion points wide would zigzag five hundred million times.
  const core::Dictionary d = dict_of("<< /Subtype /Squiggly /QuadPoints [0 10 1e9 10 0 0 1e9 0] >>");
  const std::string content = content_of(build_appearance(AnnotKind::Squiggly, d));
  EXPECT_LT(content.size(), std::size_t{64} << 20);
  // However the zigzag is bounded, it must still reach the right edge. Both heights are accepted
  // because the step count decides whether the last point is low (0.08 * 10 = 0.8) or one unit
  // higher.
  EXPECT_TRUE(content.ends_with("1000000000 0.8 l\nS\n") || content.ends_with("1000000000 1.8 l\nS\n")) << content.substr(content.size() - 40);
  // Past 2^53 a step of 2 no longer moves x: the line goes straight to the end.
  const core::Dictionary far = dict_of("<< /Subtype /Squiggly /QuadPoints [1e17 10 1e18 10 1e17 0 1e18 0] >>");
  // Around 1e17 neighbouring doubles are 16 apart, so adding 2 rounds back to the same x, and a
  // loop that waits for x to pass the right edge would not end.
  EXPECT_LT(content_of(build_appearance(AnnotKind::Squiggly, far)).size(), std::size_t{64} << 20);
}

// /N already names a stream, so its bytes are rewritten under number 20 and other references to it
// stay valid. The /D entry is dropped from /AP while /AS is left alone.
TEST(AppearanceUpdate, ReplacesTheNormalAppearanceInPlace) {
  auto store = one_page("/Annots [10 0 R]")
                   .add(10, "<< /Subtype /Square /Rect [0 0 10 10]/AP << /N 20 0 R /D 21 0 R >>/AS /Off >>")
                   .stream(20, "/BBox [0 0 1 1]", "old")
                   .stream(21, "", "down")
                   .open();
  // The reference holds the raw store pointer, then the page (3) and the annotation (10); the
  // store has to outlive it.
  const AnnotRef ref{store.get(), {3, 0}, {10, 0}};
  ASSERT_TRUE(update(ref));
  EXPECT_EQ(key_text(*store, 10, "AP"), "<</N 20 0 R>>");
  EXPECT_EQ(key_text(*store, 10, "AS"), "/Off");
  EXPECT_EQ(stream_text(*store, 20), "1 w\n0 0 10 10 re\nn\n");
  // A second update must find the stream written by the first and reuse it, rather than take a new
  // number each time.
  ASSERT_TRUE(update(ref));
  EXPECT_EQ(key_text(*store, 10, "AP"), "<</N 20 0 R>>");
}

// An object may be overwritten only if /N refers directly to a stream. In these rows /N is a
// dictionary of states, the page, the annotation itself, or absent; writing through the second or
// third would destroy the page or the annotation.
TEST(AppearanceUpdate, NewNumberWhenNoStreamToReplace) {
  struct Case {
    const char* what;
    std::string annot;
  };
  const std::vector<Case> cases = {
      {"direct stream dictionary", "<< /Subtype /Caret /Rect [0 0 10 10]/AP << /N << /On 20 0 R >> >> >>"},
      {"/N names the page", "<< /Subtype /Caret /Rect [0 0 10 10]/AP << /N 3 0 R >> >>"},
      {"/N names the annotation", "<< /Subtype /Caret /Rect [0 0 10 10]/AP << /N 10 0 R >> >>"},
      {"no /AP", "<< /Subtype /Caret /Rect [0 0 10 10] >>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto store = one_page("/Annots [10 0 R]").add(10, c.annot).stream(20, "", "on").open();
    const std::string page_before = object_text(*store, 3);
    // Read before the update, because this is the number the new stream is expected to take.
    const std::uint32_t next = store->xref_length();
    ASSERT_TRUE(update({store.get(), {3, 0}, {10, 0}}));
    EXPECT_EQ(key_text(*store, 10, "AP"), "<</N " + std::to_string(next) + " 0 R>>");
    EXPECT_EQ(object_text(*store, 3), page_before);
    // Stream 20 is reachable only through the /On state of the first row; it loses that link but
    // must keep its bytes.
    EXPECT_EQ(stream_text(*store, 20), "on");
  }
}

// A widget's state dictionary must survive, since replacing it with an empty drawing would blank
// the field. The link has no /AP to preserve, so it does receive an empty stream. The page is
// given no /Annots here: update goes by the references passed in.
TEST(AppearanceUpdate, KindsThatDrawNothingKeepTheirAppearance) {
  auto store = one_page()
                   .add(10, "<< /Subtype /Widget /Rect [0 0 10 10]/AP << /N << /On 20 0 R /Off 21 0 R >> >> >>")
                   .add(11, "<< /Subtype /Link /Rect [0 0 10 10] >>")
                   .stream(20, "", "on")
                   .stream(21, "", "off")
                   .open();
  const std::string before = object_text(*store, 10);
  ASSERT_TRUE(update({store.get(), {3, 0}, {10, 0}}));
  EXPECT_EQ(object_text(*store, 10), before);
  ASSERT_TRUE(update({store.get(), {3, 0}, {11, 0}}));
  const std::string ap = key_text(*store, 11, "AP");
  ASSERT_EQ(ap.substr(0, 4), "<</N");
  // Skips the five characters "<</N " and lets stoul stop at the space after the number. The
  // assertion above comes first because substr(5) throws on a missing /AP.
  EXPECT_EQ(stream_text(*store, static_cast<std::uint32_t>(std::stoul(ap.substr(5)))), "q\nQ\n");
}

// Object 10 exists but is a number, so the call must report an error value instead of treating it
// as an empty annotation.
TEST(AppearanceUpdate, NotADictionary) {
  auto store = one_page().add(10, "42").open();
  auto r = update({store.get(), {3, 0}, {10, 0}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "invalid argument: annotation is not a dictionary");
}

}  // namespace
}  // namespace pagewren::edit::annot
