// Font registration under exact names, lookups of existing font resources,
// and the mapping of composite page fonts.
#include "edit/font_insert.h"

#include <gtest/gtest.h>

#include <string>

#include "../fonts/sfnt_builder.h"
#include "edit/fontfile.h"
#include "edit/text_insert.h"
#include "edit_test_support.h"
#include "fonts/subset.h"

namespace pagewren::edit::font_insert {
namespace {

using testing::key_text;
using testing::one_page;

// The name is written into the page as a PDF name, so white space, delimiters, the # of name
// escapes and control characters are refused, as is an empty name. Letters outside ASCII are
// accepted.
TEST(FontNames, ResourceNameRule) {
  for (std::string ok : {"F1", "Helv", "\u00FC", "a.b-c_d"}) EXPECT_TRUE(check_resource_name(ok)) << ok;
  // U+0085 and U+007F check the control characters outside the low ASCII range, which a test for
  // values below 32 would let through.
  for (std::string bad : {"", "F 1", "F/1", "F#1", "F(1)", "a\tb", "x\u0085", "x\u007F", "[", "%"}) {
    auto r = check_resource_name(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().display(), "unsupported: insert_font: invalid resource name");
  }
}

TEST(InsertFont, StandardFontsAndReuse) {
  auto store = one_page().open();
  auto first = insert_font(*store, 0, "helv", {});
  ASSERT_TRUE(first) << first.error().display();
  // The page already has a font called helv, so the second call returns the same object and adds
  // nothing.
  EXPECT_EQ(insert_font(*store, 0, "helv", {}), *first);
  InsertFontOptions simple;
  simple.set_simple = true;
  EXPECT_EQ(insert_font(*store, 0, "helv", simple), *first);  // taken name: options not looked at
  EXPECT_EQ(key_text(*store, *first, "BaseFont"), "/Helvetica");
  // Arial stands for Helvetica, so its dictionary would equal the one already stored. The page
  // gets a second name for object 4 instead of a second object.
  auto arial = insert_font(*store, 0, "Arial", {});
  ASSERT_TRUE(arial);
  EXPECT_EQ(*arial, *first);  // an equal referenced dictionary is reused
  EXPECT_EQ(key_text(*store, 3, "Resources"), "<</Font <</Arial 4 0 R/helv 4 0 R>>>>");

  // Times over an existing F3 with exactly the standard dictionary; a
  // dictionary with a further key is not reused.
  store = one_page("/Resources << /Font << /F2 6 0 R /F3 5 0 R >> >>")
              .add(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding /WinAnsiEncoding >>")
              .add(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding /FirstChar 32 >>")
              .open();
  // The length is one past the highest object number, so it is also the number the next new object
  // gets. With objects up to 6 it is 7.
  const auto objects = store->xref_length();
  // The name Times is new on the page, but object 5 already holds the same dictionary. Registering
  // it only adds an entry to the page's resources, so the length does not move.
  EXPECT_EQ(insert_font(*store, 0, "Times", {}), 5u);
  EXPECT_EQ(store->xref_length(), objects);
  // Object 6 is Courier as well, but its /FirstChar makes the dictionaries differ, so a new object
  // is created with the number that was next.
  EXPECT_EQ(insert_font(*store, 0, "cour", {}), objects);  // a new object
}

// Each refusal is checked for its message and for leaving the object count as it was, so a failed
// call may not leave part of a font behind.
TEST(InsertFont, Refusals) {
  struct Case {
    const char* what;
    std::string name;
    InsertFontOptions options;
    std::string error;
  };
  InsertFontOptions wmode;
  wmode.wmode = 1;
  InsertFontOptions simple;
  simple.set_simple = true;
  InsertFontOptions no_outlines;
  testing::SynthFont synth;
  synth.cmap = {{'x', 0}};
  {
    auto t = synth.tables();
    // Without its glyf table, and with no CFF table, the font still parses as a font file but has
    // no outlines to embed. This gives a different message from the junk bytes below.
    t.erase(fonts::sfnt::tag("glyf"));
    no_outlines.fontbuffer = testing::write_sfnt(t);
  }
  InsertFontOptions junk;
  junk.fontbuffer = std::string(100, 'j');
  // The order of the checks shows in the messages. The wmode case has no font program either, yet
  // it is the option that is reported. set_simple is refused for helv because the name is new on
  // this page; on a page that already has helv the same options are accepted.
  const std::vector<Case> cases = {
      {"no program", "MyFont", {}, "unsupported: insert_font: need font file or buffer"},
      {"wmode", "MyFont", wmode, "unsupported: insert_font: only default horizontal composite registration is supported"},
      {"set_simple", "helv", simple,
       "unsupported: insert_font: only default horizontal composite registration is supported"},
      {"no outlines", "MyFont", no_outlines, "unsupported: insert_font: font has no TrueType or CFF outlines"},
      {"junk", "MyFont", junk, "unsupported: insert_font: malformed TrueType font"},
      {"bad name", "F 1", {}, "unsupported: insert_font: invalid resource name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto store = one_page().open();
    const auto objects = store->xref_length();
    auto r = insert_font(*store, 0, c.name, c.options);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.error);
    EXPECT_EQ(store->xref_length(), objects);
  }
  auto store = one_page().open();
  // The document has one page, with index 0.
  auto r = insert_font(*store, 5, "helv", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "unsupported: page index out of range");
}

// The whole program is embedded, so the character codes in page text are CIDs of the font's own
// numbering, and /CIDToGIDMap turns them into glyph ids.
TEST(InsertFont, TrueTypeProgramEmbeddedWhole) {
  auto store = one_page().open();
  InsertFontOptions o;
  o.fontbuffer = testing::liberation_sans();
  auto font = insert_font(*store, 0, "MyFont", o);
  ASSERT_TRUE(font) << font.error().display();
  EXPECT_EQ(key_text(*store, *font, "BaseFont"), "/LiberationSans");
  const auto d = core::resolve_dict(*store, {*font, 0});
  // A composite font keeps its glyph map and widths in its single descendant, which is reached
  // through the first item of /DescendantFonts.
  const auto descendant = core::resolve_dict(*store, *d->get("DescendantFonts")->as_array()->front().as_ref());
  const auto gid_map = descendant->get("CIDToGIDMap")->as_ref();
  ASSERT_TRUE(gid_map);
  // The map has two bytes per CID, high byte first, so CID n is at offset 2n and the read at
  // offset 2 below is CID 1.
  const std::string table = testing::stream_text(*store, gid_map->num);
  // CIDs follow code points: U+0020 is CID 1 and glyph 3.
  EXPECT_EQ(fonts::sfnt::u16(table, 2), 3);
  // /W has two items for each CID from 1 up, the CID and an array with its width; CID 0 has none.
  // A map of 6 bytes would cover CIDs 0 to 2 and need 2 * (3 - 1) = 4 items.
  EXPECT_EQ(descendant->get("W")->as_array()->size(), 2 * (table.size() / 2 - 1));

  // Text in it is written with those CIDs; a character it lacks is refused
  // before anything is written.
  TextInsertOptions t;
  t.fontname = "MyFont";
  ASSERT_TRUE(text_insert::insert_text(*store, 0, " ", t, 0, 0));
  // The count is taken after the successful insertion, so it shows only what the refused call
  // might have added.
  const auto objects = store->xref_length();
  auto missing = text_insert::insert_text(*store, 0, "\U0001F600", t, 0, 0);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "unsupported: insert_text: character is absent from registered font mapping: U+1F600 in font /MyFont");
  EXPECT_EQ(store->xref_length(), objects);
}

TEST(InsertFont, CollectionsAndCffProgramsEmbeddedWhole) {
  const std::string ttc = testing::make_collection(testing::liberation_sans(), 2);
  // This reads a font installed on the system, so the test needs that file at this path.
  const std::string otf = testing::read_binary("/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf");
  struct Case {
    const char* what;
    std::string program;
    std::string embedded;  // the face as written
    const char* font_file;
  };
  // A PDF font program holds one face, so the collection is expected as face 0 rebuilt into a file
  // of its own, not as the bytes passed in. The OpenType file is expected unchanged. The key
  // differs with the outlines: /FontFile2 for TrueType and /FontFile3 for CFF.
  const std::vector<Case> cases = {
      {"collection: face 0 on its own", ttc, *fonts::subset::single_face(ttc, 0), "FontFile2"},
      {"CFF OpenType", otf, otf, "FontFile3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto store = one_page().open();
    InsertFontOptions o;
    o.fontbuffer = c.program;
    auto font = insert_font(*store, 0, "MyFont", o);
    ASSERT_TRUE(font) << font.error().display();
    const auto d = core::resolve_dict(*store, {*font, 0});
    // The path to the program runs from the font to its descendant, then to the descriptor and
    // then to the font file stream. Each dictionary is resolved from the reference in the one
    // before.
    const auto descendant_ref = *d->get("DescendantFonts")->as_array()->front().as_ref();
    const auto descendant = core::resolve_dict(*store, descendant_ref);
    const auto descriptor = core::resolve_dict(*store, *descendant->get("FontDescriptor")->as_ref());
    const auto program = descriptor->get(c.font_file)->as_ref();
    ASSERT_TRUE(program);
    // Comparing inside EXPECT_TRUE keeps a failure from printing two whole font programs.
    EXPECT_TRUE(testing::stream_text(*store, program->num) == c.embedded);
    // Text through the registered name is drawn with the font's glyphs.
    TextInsertOptions t;
    t.fontname = "MyFont";
    ASSERT_TRUE(text_insert::insert_text(*store, 0, "A", t, 0, 0));
  }
  // CFF: the CIDs are glyph ids ('A' is glyph 34 there), with no CIDToGIDMap.
  auto store = one_page().open();
  InsertFontOptions o;
  o.fontbuffer = otf;
  auto font = insert_font(*store, 0, "Cff", o);
  ASSERT_TRUE(font);
  TextInsertOptions t;
  t.fontname = "Cff";
  ASSERT_TRUE(text_insert::insert_text(*store, 0, "A", t, 0, 0));
  // The inserted text is in the page's last content stream. Codes are written as four hex digits,
  // so glyph 34 appears as 0022.
  const auto nums = testing::content_numbers(*store, 3);
  EXPECT_NE(testing::stream_text(*store, nums.back()).find("<0022> Tj"), std::string::npos);
}

// The object number found, or 0 for none, or -1 for an error.
std::int64_t found(const core::Result<std::optional<std::uint32_t>>& r) {
  // Object 0 is the head of the free list in a PDF and can't hold a font, so 0 is free to mean
  // none.
  if (!r) return -1;
  return r->has_value() ? static_cast<std::int64_t>(**r) : 0;
}

// The fonts are in the /Resources of the page tree node, and the page has none of its own, so each
// lookup also tests inheritance.
TEST(ExistingFont, LookupsAndDirectDictionaries) {
  auto store = testpdf::rooted()
                   .add(1, "<< /Type /Catalog /Pages 2 0 R >>")
                   .add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /Resources << /Font << /D << /Type /Font "
                           "/Subtype /Type1 /BaseFont /Courier >> /R 4 0 R /S 5 >> >> >>")
                   .add(3, "<< /Type /Page /Parent 2 0 R >>")
                   .add(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
                   .open();
  EXPECT_EQ(found(existing_font(*store, 0, "R")), 4);
  EXPECT_EQ(found(existing_font(*store, 0, "none")), 0);
  // /D is written directly into the font dictionary and has no object number to return. The lookup
  // therefore stores it as a new object, 5 being the next free number, and puts a reference in its
  // place. The second call finds that reference and must not create another object.
  EXPECT_EQ(found(existing_font(*store, 0, "D")), 5);  // moved into an object of its own
  EXPECT_EQ(found(existing_font(*store, 0, "D")), 5);
  EXPECT_EQ(key_text(*store, 5, "BaseFont"), "/Courier");
  EXPECT_NE(key_text(*store, 3, "Resources").find("/D 5 0 R"), std::string::npos);  // the page's own copy now
  // /S is the plain integer 5, not a reference to object 5. An entry of the wrong type is an
  // error, unlike a missing name, which gives an empty result.
  auto not_dict = existing_font(*store, 0, "S");
  ASSERT_FALSE(not_dict);
  EXPECT_EQ(not_dict.error().display(), "unsupported: insert_font: font resource is not a dictionary");
  auto bad = existing_font(*store, 0, "a b");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "unsupported: insert_font: invalid resource name");
}

TEST(NamedFontMapping, CompositeFontsFromTheirToUnicode) {
  // Codes 5 and 9 both map to A, 10 to a ligature, 11 to B; glyph ids are
  // the codes (Identity), all inside the font's 2620 glyphs.
  const std::string cmap =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap 1 begincodespacerange <0000> <FFFF> "
      "endcodespacerange 4 beginbfchar <0009> <0041> <0005> <0041> <000A> <00660069> <000B> <0042> endbfchar "
      "endcmap end end";
  // The subtype of the descendant is the only thing that varies, so the accepted and the refused
  // document differ in nothing else.
  auto doc = [&](const std::string& subtype) {
    return one_page("/Resources << /Font << /T0 5 0 R >> >>")
        .add(5, "<< /Type /Font /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [6 0 R] /ToUnicode 8 0 R >>")
        .add(6, "<< /Type /Font /Subtype /" + subtype + " /FontDescriptor 7 0 R /W [5 [600] 11 [700]] >>")
        .add(7, "<< /Type /FontDescriptor /FontFile2 9 0 R >>")
        .stream(8, "", cmap)
        .stream(9, "", testing::liberation_sans());
  };
  auto store = doc("CIDFontType2").open();
  auto m = named_font_mapping(*store, {3, 0}, "T0");
  ASSERT_TRUE(m && *m) << (m ? "absent" : m.error().display());
  // A can be written with code 5 or 9. The lower one is used, although the CMap lists 9 first. B
  // is code 11, hex 000B.
  EXPECT_EQ((*m)->encode("AB"), "<0005000B>");
  // The widths of codes 5 and 11 are 600 and 700 thousandths of the font size, so at size 10 the
  // text is 1300 / 1000 * 10 = 13 wide.
  EXPECT_EQ((*m)->text_width("AB", 10), 13.0);
  // The letter f occurs only within the two-character text of code 10. Writing that code would
  // also show an i, so f alone counts as absent.
  auto lig = (*m)->encode("f");
  ASSERT_FALSE(lig);
  EXPECT_EQ(lig.error().display(), "unsupported: insert_text: character is absent from registered font mapping: U+0066 in font /T0");
  // A name the page lacks is no error: the call succeeds with an empty mapping, and the caller can
  // tell this from a font it can't use.
  auto none = named_font_mapping(*store, {3, 0}, "none");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  // A CIDFontType0 is taken only over an OpenType program (/FontFile3
  // /OpenType), as insert_font writes it.
  auto wrong = doc("CIDFontType0").open();
  auto r = named_font_mapping(*wrong, {3, 0}, "T0");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "unsupported: insert_text: named font requires unsupported glyph mapping");
}

}  // namespace
}  // namespace pagewren::edit::font_insert
