// The annotation model: kinds, text strings, page space, the readers of
// values and the lists of a page's annotations.
#include "edit/annot.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/pagetree.h"
#include "edit_test_support.h"

namespace pagewren::edit::annot {
namespace {

using core::PdfObject;
using testing::key_text;
using testing::one_page;

// Has the library parse the text by opening a document with it as object 10. The dictionary is
// returned by value, so it stays usable after the store is closed. Text that is not a dictionary
// gives an empty one, so a typing error in a case looks like missing keys.
core::Dictionary dict_of(const std::string& text) {
  auto store = one_page().add(10, text).open();
  auto d = core::resolve_dict(*store, {10, 0});
  return d ? *d : core::Dictionary{};
}

TEST(AnnotKinds, NamesMatchExactly) {
  // Each value from 0 to 17 must come back from its own name, so two kinds sharing a name or a
  // name missing from the lookup would fail with the value printed.
  for (int i = 0; i <= 17; ++i) {
    const auto kind = static_cast<AnnotKind>(i);
    EXPECT_EQ(kind_from_name(kind_name(kind)), kind) << i;
  }
  EXPECT_EQ(kind_name(AnnotKind::FileAttachment), "FileAttachment");
  // Popups have no kind of their own and fall to Other, as does any spelling that differs in case.
  EXPECT_EQ(kind_from_name("Popup"), AnnotKind::Other);
  EXPECT_EQ(kind_from_name("text"), AnnotKind::Other);
  EXPECT_EQ(kind_name(AnnotKind::Other), "");
}

TEST(AnnotTextStrings, EncodeAndDecode) {
  // Plain ASCII is stored byte for byte, without a byte order mark.
  const PdfObject hello = text_string_object("Hello");
  EXPECT_EQ(hello.as_string()->bytes, "Hello");
  EXPECT_FALSE(hello.as_string()->hex);
  // The literal is split before the e because a hex escape would otherwise swallow it as a further
  // digit.
  const PdfObject gruesse = text_string_object("Gr\xC3\xBC\xC3\x9F" "e");
  // One character beyond ASCII turns the whole string into big-endian UTF-16 behind the mark FE
  // FF: 2 bytes plus 5 characters of 2 bytes make 12. The length is passed explicitly because the
  // zero bytes would end the literal early.
  EXPECT_EQ(gruesse.as_string()->bytes, std::string("\xFE\xFF\x00G\x00r\x00\xFC\x00\xDF\x00" "e", 12));
  EXPECT_FALSE(gruesse.as_string()->hex);
  // U+1F600 does not fit one 16-bit unit and is written as the surrogate pair D83D DE00.
  EXPECT_EQ(text_string_object("\xF0\x9F\x98\x80").as_string()->bytes, std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6));
  // Empty text stays empty; no lone byte order mark is written.
  EXPECT_EQ(text_string_object("").as_string()->bytes, "");

  // D800 is the first half of a pair whose second half is missing. It decodes to the replacement
  // character U+FFFD, and the A before it is kept.
  EXPECT_EQ(text_string_to_utf8(std::string("\xFE\xFF\x00\x41\xD8\x00", 6)), "A\xEF\xBF\xBD");
  // Without a mark each byte is a character of its own: E9 becomes U+00E9, two bytes in UTF-8.
  EXPECT_EQ(text_string_to_utf8("A\xE9"), "A\xC3\xA9");
  // FE alone is not a byte order mark and reads as the character U+00FE.
  EXPECT_EQ(text_string_to_utf8("\xFE"), "\xC3\xBE");
}

TEST(AnnotPageSpace, CropBoxAndRotation) {
  // Page space is the page as displayed: the crop box turned by /Rotate,
  // origin top left, y down. The point (10, 20) and the rectangle
  // (10, 20, 110, 70) of it in user space.
  struct Case {
    const char* page;
    core::Point out;
    core::Rect rect;
  };
  // Unrotated, x counts from the left edge of the box and y down from its top: with crop box [100
  // 100 512 692] the point (10, 20) gives (10 + 100, 692 - 20) = (110, 672). At 90 degrees the
  // axes swap: with crop box [60 70 240 350] it gives (60 + 20, 70 + 10) = (80, 80). At 270, which
  // -90 equals, a box of 200 by 300 gives (200 - 20, 300 - 10) = (180, 290).
  const std::vector<Case> cases = {
      {"/MediaBox [0 0 612 792]", {10, 772}, {10, 722, 110, 772}},
      {"/MediaBox [0 792 612 0]", {10, 772}, {10, 722, 110, 772}},
      {"/MediaBox [100 100 400 500]", {110, 480}, {110, 430, 210, 480}},
      {"/MediaBox [0 100 612 892]", {10, 872}, {10, 822, 110, 872}},
      {"/MediaBox [0 0 1]", {10, 772}, {10, 722, 110, 772}},  // unusable: letter size
      {"/MediaBox [0 0 612 792] /CropBox [100 100 512 692]", {110, 672}, {110, 622, 210, 672}},
      {"/MediaBox [0 0 200 300] /Rotate 90", {20, 10}, {20, 10, 70, 110}},
      {"/MediaBox [0 0 200 300] /Rotate 180", {190, 20}, {90, 20, 190, 70}},
      {"/MediaBox [0 0 200 300] /Rotate 270", {180, 290}, {130, 190, 180, 290}},
      {"/MediaBox [0 0 200 300] /Rotate -90", {180, 290}, {130, 190, 180, 290}},
      {"/MediaBox [0 0 200 300] /Rotate 45", {10, 280}, {10, 230, 110, 280}},  // counts as 0
      {"/MediaBox [50 60 250 360] /CropBox [60 70 240 350] /Rotate 90", {80, 80}, {80, 80, 130, 180}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    auto store = one_page(c.page).open();
    const PageSpace space = core::pagetree::page_space(*store, {3, 0});
    EXPECT_EQ(space.user(core::Point{10, 20}), c.out);
    // The corners are passed in swapped order on purpose; the result has to come out sorted all
    // the same.
    EXPECT_EQ(space.user(core::Rect{110, 70, 10, 20}), c.rect);
    // The way back must undo the way there exactly, for each rotation and box in the table.
    EXPECT_EQ(space.page(c.rect), (core::Rect{10, 20, 110, 70}));
  }
}

TEST(AnnotReaders, Rectangles) {
  struct Case {
    const char* dict;
    core::Rect rect;
  };
  // Corners are sorted, so [100 200 50 150] reads as (50, 150, 100, 200). An array of any length
  // but four gives the empty rectangle, while a non-number among four items only counts as 0. A
  // reference is not followed: the reader is given a dictionary and no store to resolve it with.
  const std::vector<Case> cases = {
      {"<< /Rect [100 200 50 150] >>", {50, 150, 100, 200}},
      {"<< /Rect [1 2 3] >>", {}},
      {"<< /Rect [1 2 3 4 5] >>", {}},
      {"<< /Rect 11 0 R >>", {}},
      {"<< /Rect [0 (x) 10 20] >>", {0, 0, 10, 20}},
      {"<< >>", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dict);
    EXPECT_EQ(read_rect(dict_of(c.dict)), c.rect);
  }
}

TEST(AnnotReaders, Colours) {
  struct Case {
    const char* dict;
    std::optional<std::array<double, 3>> rgb;
  };
  // The number of items picks the colour space: one is grey, three are RGB, four are CMYK, where
  // [0 0 0 1] becomes black and [0 0 0 0] white. Two items give no colour. Unlike in a rectangle,
  // one item that is not a number spoils the whole colour instead of counting as 0.
  const std::vector<Case> cases = {
      {"<< /C [0.5] >>", std::array<double, 3>{0.5, 0.5, 0.5}},
      {"<< /C [0 0 0 1] >>", std::array<double, 3>{0, 0, 0}},
      {"<< /C [0 0 0 0] >>", std::array<double, 3>{1, 1, 1}},
      {"<< /C [0.2 1 0] >>", std::array<double, 3>{0.2, 1, 0}},
      {"<< /C [2 -1 0] >>", std::array<double, 3>{2, -1, 0}},  // not clamped
      {"<< /C [1 0] >>", std::nullopt},
      {"<< /C [1 /N 0] >>", std::nullopt},
      {"<< /C 11 0 R >>", std::nullopt},
      {"<< >>", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dict);
    auto got = read_color(dict_of(c.dict), "C");
    // Presence is compared first and must match, because the value is read from both sides below.
    ASSERT_EQ(got.has_value(), c.rgb.has_value());
    if (got) {
      EXPECT_EQ((std::array<double, 3>{got->r, got->g, got->b}), *c.rgb);
    }
  }
}

TEST(AnnotReaders, QuadsAndVertices) {
  // 17 numbers: two quads, the 17th ignored; a group holding a name dropped.
  const auto d = dict_of("<< /QuadPoints [0 1 2 3 4 5 6 7 10 11 12 13 14 15 16 17 99] /Vertices [1 2 3 /x 5 6 7] >>");
  const std::vector<core::Quad> quads = read_quad_points(d);
  // 17 items hold two full groups of eight.
  ASSERT_EQ(quads.size(), 2u);
  EXPECT_EQ(quads[1], (core::Quad{{10, 11}, {12, 13}, {14, 15}, {16, 17}}));
  // Seven items form the pairs (1, 2), (3, /x) and (5, 6) with 7 left over. The pair holding the
  // name is dropped without shifting the ones after it, and the single 7 is ignored.
  EXPECT_EQ(read_vertices(d), (std::vector<core::Point>{{1, 2}, {5, 6}}));
  // The name sits in the first group of eight, so only the second group survives.
  EXPECT_TRUE(read_quad_points(dict_of("<< /QuadPoints [0 1 2 3 4 5 6 /x 0 1 2 3 4 5 6 7] >>")).size() == 1);
  EXPECT_TRUE(read_quad_points(dict_of("<< /QuadPoints 11 0 R >>")).empty());
}

TEST(AnnotLists, PopupsAreNotListed) {
  // The list mixes a popup, a square, a reference to 12, which is not defined, and a dictionary
  // written directly into the array. 13 exists but is not listed, so it must not turn up.
  auto store = one_page("/Annots [10 0 R 11 0 R 12 0 R << /Subtype /Text >>]")
                   .add(10, "<< /Subtype /Popup /Rect [0 0 1 1] >>")
                   .add(11, "<< /Subtype /Square /NM (sq) >>")
                   .add(13, "<< /Type /Pages >>")
                   .open();
  // The popup and the direct dictionary, which has no reference to return, are left out. The
  // missing 12 is kept, since the list is not checked against existing objects.
  EXPECT_EQ(page_annot_refs(*store, {3, 0}), (std::vector<core::ObjectRef>{{11, 0}, {12, 0}}));
  // This reader takes a page index instead of a reference, and unlike the one above it does give
  // popups a row.
  const std::vector<AnnotXref> rows = page_annot_xrefs(*store, 0);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (AnnotXref{10, "Popup", ""}));
  EXPECT_EQ(rows[1], (AnnotXref{11, "Square", "sq"}));
  EXPECT_EQ(rows[2], (AnnotXref{12, "", ""}));  // a missing object
  // The document has one page, so index 1 is out of range and yields an empty list, not an error.
  EXPECT_TRUE(annot_names(*store, 1).empty());
  EXPECT_TRUE(page_annot_xrefs(*store, 1).empty());
}

TEST(AnnotLists, AppendToIndirectAnnots) {
  auto store = one_page("/Annots 9 0 R").add(9, "[11 0 R]").open();
  ASSERT_TRUE(append_page_annot(*store, {3, 0}, {12, 0}));
  // The page receives a direct array made of the old entries and the new one. Object 9 stays as it
  // was, so another user of it would not gain the annotation.
  EXPECT_EQ(key_text(*store, 3, "Annots"), "[11 0 R 12 0 R]");
  EXPECT_EQ(testing::object_text(*store, 9), "[11 0 R]");

  auto broken = one_page().add(10, "42").open();
  auto failed = append_page_annot(*broken, {10, 0}, {12, 0});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "invalid argument: page is not a dictionary");
}

TEST(AnnotLists, AnnotsHoldingItself) {
  // /Annots is object 9, which lists itself, a number, and the page.
  auto store = one_page("/Annots 9 0 R").add(9, "[9 0 R 5 3 0 R]").open();
  // The number 5 is skipped and both references are returned unresolved, so a list naming itself
  // causes no recursion.
  EXPECT_EQ(page_annot_refs(*store, {3, 0}), (std::vector<core::ObjectRef>{{9, 0}, {3, 0}}));
  const AnnotRef self_ref{store.get(), {3, 0}, {9, 0}};
  // Object 9 resolves to the array itself, which is where the odd entry is finally refused.
  auto d = annot_dict(self_ref);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().display(), "invalid argument: annotation is not a dictionary");
}

TEST(AnnotLookups, NormalAppearanceReference) {
  struct Case {
    const char* annot;
    std::optional<std::uint32_t> n;
  };
  // An /AP that is itself a reference is followed to its dictionary, so 21 leads to 20. There is
  // no single normal appearance when /N holds named states or when /AP is an array, even if both
  // states name the same stream.
  const std::vector<Case> cases = {
      {"<< /AP << /N 20 0 R >> >>", 20},
      {"<< /AP 21 0 R >>", 20},
      {"<< /AP << /N << /On 20 0 R /Off 20 0 R >> >> >>", std::nullopt},
      {"<< /AP 22 0 R >>", std::nullopt},
      {"<< >>", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.annot);
    auto store = one_page()
                     .add(10, c.annot)
                     .stream(20, "/BBox [0 0 1 1]", "q Q")
                     .add(21, "<< /N 20 0 R >>")
                     .add(22, "[1 2]")
                     .open();
    auto r = apn_ref({store.get(), {3, 0}, {10, 0}});
    ASSERT_EQ(r.has_value(), c.n.has_value());
    if (r) {
      EXPECT_EQ(r->num, *c.n);
      // The dictionary returned is that of the appearance stream, recognised here by its /BBox,
      // and not the annotation's.
      auto d = apn_dict({store.get(), {3, 0}, {10, 0}});
      ASSERT_TRUE(d);
      EXPECT_TRUE(d->contains("BBox"));
    }
  }
}

TEST(AnnotStem, TruncatesAndKeeps) {
  // The stem is state shared beyond this test, so it is saved here and put back at the end. The
  // checks between are EXPECTs, which do not return early, so the last line is reached even when
  // one fails.
  const std::string before = annot_stem();
  // Passing a name stores it cut to 50 characters and returns what was stored; the call without an
  // argument only reads it.
  EXPECT_EQ(annot_stem(std::string(60, 'z')), std::string(50, 'z'));
  EXPECT_EQ(annot_stem(), std::string(50, 'z'));
  // Characters are counted, not bytes: two of these take four bytes, and no character is split.
  EXPECT_EQ(truncate_chars("\xC3\xBC\xC3\xBC\xC3\xBC", 2), "\xC3\xBC\xC3\xBC");
  annot_stem(before);
}

}  // namespace
}  // namespace pagewren::edit::annot
