// Text and textbox insertion: the content written, the font chosen and
// registered, the encoding of text in each kind of font, optional content,
// and the checks that leave the document untouched.
#include "edit/text_insert.h"

#include <gtest/gtest.h>

#include <string>

#include "../fonts/sfnt_builder.h"
#include "edit/fontfile.h"
#include "edit/shared_fonts.h"
#include "edit_test_support.h"
#include "fonts/sfnt.h"
#include "fonts/subset.h"

namespace pagewren::edit::text_insert {
namespace {

using testing::content_numbers;
using testing::key_text;
using testing::one_page;
using testing::stream_text;

// The last content stream of the page.
std::string last_stream(core::DocumentStore& store) {
  // New content is appended at the end of /Contents, so the last number belongs to the latest
  // insertion.
  const auto nums = content_numbers(store);
  return nums.empty() ? "<none>" : stream_text(store, nums.back());
}

// The font object registered on page 3 under a resource name, as text.
std::string font_object(core::DocumentStore& store, std::string_view name) {
  // Finds the entry in the serialized resources and reads the number behind it. For F0 in "/F0 4 0
  // R" the offset skips the slash, the two letters and the space, and stoul stops after 4. The
  // space in the search text keeps F1 from matching F10. The font must be held by reference, since
  // stoul throws on a direct dictionary.
  const std::string res = key_text(store, 3, "Resources");
  const std::size_t at = res.find("/" + std::string(name) + " ");
  if (at == std::string::npos) return "<none> in " + res;
  return testing::object_text(store, static_cast<std::uint32_t>(std::stoul(res.substr(at + name.size() + 2))));
}

// With default options the text is Helvetica at size 11 in black. The y given counts down from the
// top of the page, so 100 becomes 792 - 100 = 692 in PDF space. The line distance is 1.2 times the
// size: 11 * 1.2 = 13.2. The result is the number of lines.
TEST(InsertText, HelloInHelvetica) {
  auto store = one_page().open();
  auto n = insert_text(*store, 0, "Hello", {}, 72, 100);
  ASSERT_TRUE(n) << n.error().display();
  EXPECT_EQ(*n, 1u);
  EXPECT_EQ(last_stream(*store), "q\nBT\n/F0 11 Tf\n0 0 0 rg\n13.2 TL\n1 0 0 1 72 692 Tm\n(Hello) Tj\nET\nQ\n");
  // The standard font is an object of its own.
  EXPECT_EQ(key_text(*store, 3, "Resources"), "<</Font <</F0 4 0 R>>>>");
  EXPECT_EQ(font_object(*store, "F0"), "<</BaseFont /Helvetica/Encoding /WinAnsiEncoding/Subtype /Type1/Type /Font>>");
  // On a page with one stream: [q, old, Q, new].
  store = one_page("/Contents 4 0 R").stream(4, "", "0 g").open();
  ASSERT_TRUE(insert_text(*store, 0, "Hello", {}, 72, 100));
  // Index 1 is the old stream 4, between the q and Q streams that resources::append_contents puts
  // around it.
  EXPECT_EQ(content_numbers(*store).size(), 4u);
  EXPECT_EQ(content_numbers(*store)[1], 4u);
}

TEST(InsertText, LinesAndOptions) {
  // The media box does not start at zero: its top edge is 892, so y = 900 lands at 892 - 900 = -8.
  // Taking the height of 792 instead of the top edge would give -108.
  auto store = one_page("/MediaBox [0 100 612 892]").open();
  TextInsertOptions o;
  o.fontsize = 10;
  o.color = {1, 0.5, 2};
  auto n = insert_text(*store, 0, "a\nb\n", o, 10, 900);  // below the page: written as it is
  ASSERT_TRUE(n);
  // A trailing line feed opens one more line, which is written as an empty string: "a\nb\n" counts
  // three. The blue component 2 is clamped to 1 in the colour operator.
  EXPECT_EQ(*n, 3u);
  EXPECT_EQ(last_stream(*store),
            "q\nBT\n/F0 10 Tf\n1 0.5 1 rg\n12 TL\n1 0 0 1 10 -8 Tm\n(a) Tj\nT*\n(b) Tj\nT*\n() Tj\nET\nQ\n");
  // Even empty text is one line, and it registers a font of its own, F1.
  EXPECT_EQ(insert_text(*store, 0, "", o, 0, 0), 1u);
  EXPECT_EQ(font_object(*store, "F1"), font_object(*store, "F0"));  // a second, equal entry
  // Page indexes start at 0, so 1 is already past the end of this one-page document.
  auto bad = insert_text(*store, 1, "x", o, 0, 0);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "unsupported: page index out of range");
}

TEST(InsertText, StandardFontsAndTheirBytes) {
  struct Case {
    std::string fontname;
    std::string text;
    std::string shown;      // inside the parentheses
    std::string base_font;  // registered
    bool encoding;
  };
  // Text becomes one byte per character in the font's encoding. For WinAnsi the euro sign is 0x80
  // and the right quote 0x92; tab, carriage return and U+0100 have no byte there and turn into a
  // question mark. Symbol takes U+00E9 as the plain byte 0xE9 but has none for the euro. Aliases
  // match in any letter case, and a name that is not recognised falls back to Helvetica.
  const std::vector<Case> cases = {
      {"helv", "\u20AC \u2013 \u2019", "\x80 \x96 \x92", "Helvetica", true},
      {"HELV", "\u201C\u201D\u2022\u2026\u2122\u2014", "\x93\x94\x95\x85\x99\x97", "Helvetica", true},
      {"Helv", "\t\r\u0100", "???", "Helvetica", true},
      {"helv", "\u00E9(\\)", "\xE9\\(\\\\\\)", "Helvetica", true},
      {"tiro", "x", "x", "Times-Roman", true},
      {"/tiro", "x", "x", "Helvetica", true},  // the slash hides the alias
      {"times", "x", "x", "Times-Roman", true},
      {"Arial-BoldMT", "x", "x", "Helvetica-Bold", true},
      {"nonsense", "x", "x", "Helvetica", true},
      {"symb", "\u20AC\u00E9", "?\xE9", "Symbol", false},
      {"zadb", "a", "a", "ZapfDingbats", false},
      {"zapf", "a", "a", "ZapfDingbats", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fontname + " " + c.text);
    auto store = one_page().open();
    TextInsertOptions o;
    o.fontname = c.fontname;
    ASSERT_TRUE(insert_text(*store, 0, c.text, o, 0, 0));
    const std::string content = last_stream(*store);
    // The parentheses and the operator belong to the search text, so neither a longer string nor a
    // partial match passes.
    EXPECT_NE(content.find("(" + c.shown + ") Tj\n"), std::string::npos) << content;
    const std::string font = font_object(*store, "F0");
    // The slash after the name is that of the next key. Without it "Helvetica" would also be found
    // in "Helvetica-Bold".
    EXPECT_NE(font.find("/BaseFont /" + c.base_font + "/"), std::string::npos) << font;
    EXPECT_EQ(font.find("/Encoding") != std::string::npos, c.encoding) << font;
  }
  EXPECT_EQ(base14_name("helv"), "Helvetica");
  // base14_name does not strip a leading slash. This is why insert_text with /tiro above ends in
  // the Helvetica fallback.
  EXPECT_EQ(base14_name("/helv"), std::nullopt);
  EXPECT_EQ(base14_name("ZAPF"), "ZapfDingbats");
}

// Fonts the page already has, written under their own names.
TEST(InsertText, NamedPageFonts) {
  struct Case {
    const char* what;
    std::string font;  // the dictionary of /F0 (object 5)
    std::string text;
    std::string shown_or_error;
  };
  // With no /Encoding the standard encoding applies, where the two quotes differ from WinAnsi:
  // U+2019 is the byte 0x27 and the straight quote is 0xA9. U+00E9 has no place in it and becomes
  // a question mark. The remaining cases use encodings or font types that text cannot be written
  // in, and each has its own message.
  const std::vector<Case> cases = {
      {"standard WinAnsi", "/Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding", "\u2019x", "(\x92x) Tj"},
      {"no encoding: standard encoding", "/Subtype /Type1 /BaseFont /Helvetica", "\u00E9\u2019'", "(?'\xA9) Tj"},
      {"symbolic without encoding", "/Subtype /Type1 /BaseFont /Symbol", "\u00E9", "(\xE9) Tj"},
      {"MacRoman", "/Subtype /Type1 /BaseFont /Helvetica /Encoding /MacRomanEncoding", "x",
       "unsupported: insert_text: named custom encoding is not supported"},
      {"Differences", "/Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [65 /B] >>", "x",
       "unsupported: insert_text: named custom encoding is not supported"},
      {"not a standard font", "/Subtype /Type1 /BaseFont /ABCDEF+Garamond", "x",
       "unsupported: insert_text: named Type1 font is not supported"},
      {"TrueType", "/Subtype /TrueType /BaseFont /Arial", "x",
       "unsupported: insert_text: named font requires unsupported encoding"},
      {"Type0 Identity-V", "/Subtype /Type0 /Encoding /Identity-V", "x",
       "unsupported: insert_text: named font requires unsupported encoding"},
      {"Type0 without descendant", "/Subtype /Type0 /Encoding /Identity-H", "x",
       "unsupported: insert_text: named font has no descendant"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto store = one_page("/Resources << /Font << /F0 5 0 R >> >>").add(5, "<< /Type /Font " + c.font + " >>").open();
    // The object count shows whether a call added anything: nothing on a refusal, one object on
    // success.
    const auto objects = store->xref_length();
    TextInsertOptions o;
    // The slash is accepted here, as /F0 names a font in the page's own resources. That lookup
    // comes before the aliases and the font file.
    o.fontname = "/F0";
    o.fontfile = testing::liberation_sans();  // ignored: the page font wins
    auto n = insert_text(*store, 0, c.text, o, 0, 0);
    // One column serves both outcomes: a text that starts with "unsupported" is the expected
    // error, any other is a piece of the content.
    if (c.shown_or_error.starts_with("unsupported")) {
      ASSERT_FALSE(n);
      EXPECT_EQ(n.error().display(), c.shown_or_error);
      // A refusal has to come before the first write, so neither a stray object nor a content
      // stream may be left.
      EXPECT_EQ(store->xref_length(), objects);
      EXPECT_TRUE(content_numbers(*store).empty());
      continue;
    }
    ASSERT_TRUE(n) << n.error().display();
    const std::string content = last_stream(*store);
    EXPECT_NE(content.find("/F0 11 Tf\n"), std::string::npos);
    EXPECT_NE(content.find(c.shown_or_error), std::string::npos) << content;
    EXPECT_EQ(store->xref_length(), objects + 1);  // the content stream only
  }
}

TEST(InsertText, OptionalContent) {
  auto store = one_page().add(5, "<< /Type /OCG /Name (L) >>").add(6, "<< /Type /Font >>").open();
  TextInsertOptions o;
  o.oc = 5;
  ASSERT_TRUE(insert_text(*store, 0, "x", o, 0, 0));
  const std::string content = last_stream(*store);
  // The marked content opens after q and closes before Q, with the whole text object inside, so
  // the operators nest properly. MC0 is the name that resources::oc_property_name registers on the
  // page.
  EXPECT_TRUE(content.starts_with("q\n/OC /MC0 BDC\nBT\n")) << content;
  EXPECT_TRUE(content.ends_with("ET\nEMC\nQ\n")) << content;
  // Object 6 exists but is a font; 4000 is no object at all. The two give different errors.
  for (auto [oc, text] : std::vector<std::pair<std::uint32_t, std::string>>{
           {6, "invalid argument: bad optional content: 'oc'"}, {4000, "invalid argument: bad xref"}}) {
    auto fresh = one_page().add(5, "<< /Type /OCG >>").add(6, "<< /Type /Font >>").open();
    const auto before = testing::object_text(*fresh, 3);
    o.oc = oc;
    auto r = insert_text(*fresh, 0, "x", o, 0, 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), text);
    EXPECT_EQ(testing::object_text(*fresh, 3), before);
    // The same options go through the textbox path on the same document. It must refuse them as
    // well and leave the page as it was.
    auto box = insert_textbox(*fresh, 0, {0, 0, 100, 100}, "x", o);
    ASSERT_FALSE(box);
    EXPECT_EQ(testing::object_text(*fresh, 3), before);
  }
}

TEST(InsertText, EmbeddedTrueType) {
  auto store = one_page().open();
  TextInsertOptions o;
  o.fontfile = testing::liberation_sans();
  // 'H' is glyph 43, 'A' 36; U+1F600 is not in the font.
  ASSERT_TRUE(insert_text(*store, 0, "HA\U0001F600", o, 0, 0));
  // Each glyph id is written as four hex digits: 43 is 002B and 36 is 0024. The missing character
  // is shown as glyph 0, not skipped.
  EXPECT_NE(last_stream(*store).find("<002B00240000> Tj"), std::string::npos) << last_stream(*store);
  // Program 4, descriptor 5, ToUnicode 6, descendant 7, Type0 8, then the
  // content stream 9. Until the document is saved the font carries the
  // whole program under its plain name.
  EXPECT_EQ(key_text(*store, 3, "Resources"), "<</Font <</F0 8 0 R>>>>");
  // A composite font shows two-byte codes. Identity-H makes the code the CID, and the Identity map
  // makes the CID the glyph id, so the content can use glyph ids directly.
  EXPECT_EQ(key_text(*store, 8, "Subtype"), "/Type0");
  EXPECT_EQ(key_text(*store, 8, "Encoding"), "/Identity-H");
  EXPECT_EQ(key_text(*store, 8, "BaseFont"), "/LiberationSans");
  EXPECT_EQ(key_text(*store, 7, "CIDToGIDMap"), "/Identity");
  // Widths are kept unrounded (the writer's text shows six decimals).
  EXPECT_EQ(key_text(*store, 7, "W"), "[0 [750.0] 36 [666.992188] 43 [722.167969]]");
  // The array alternates between a CID and its list of widths, so element 5 is the list for CID
  // 43, the H. Its advance of 1479 units at 2048 per em gives 722.16796875, compared here as a
  // number because the text form above is rounded.
  const auto descendant = core::resolve_dict(*store, {7, 0});
  EXPECT_EQ(descendant->get("W")->as_array()->at(5).as_array()->front().as_real(), 1479 * 1000 / 2048.0);
  EXPECT_EQ(key_text(*store, 5, "Flags"), "32");
  // ToUnicode lets a reader copy the text: glyph 0024 maps back to U+0041 and 002B to U+0048.
  // Glyph 0 has no character and gets no line.
  const std::string cmap = stream_text(*store, 6);
  EXPECT_NE(cmap.find("2 beginbfchar\n<0024> <0041>\n<002B> <0048>\nendbfchar\n"), std::string::npos) << cmap;
  EXPECT_EQ(cmap.find("<0000>  "), std::string::npos);
  // Compared inside EXPECT_TRUE, so that a failure does not print the whole binary program.
  EXPECT_TRUE(stream_text(*store, 4) == *o.fontfile);

  // The save cuts the program down to glyphs 0, 36 and 43, renumbered 0, 1
  // and 2, and the CIDToGIDMap leads the CIDs there.
  ASSERT_TRUE(shared_fonts::finish(*store));
  const std::string base = key_text(*store, 8, "BaseFont");
  // The length is the slash, six tag letters, the plus sign and the 14 letters of LiberationSans.
  // The tag is not pinned, only its place; substr(7) drops the slash and the tag.
  ASSERT_EQ(base.size(), 1 + 6 + 1 + 14u) << base;
  EXPECT_EQ(base.substr(7), "+LiberationSans");
  // The tagged name has to agree in the Type0 font, the descendant and the descriptor.
  EXPECT_EQ(key_text(*store, 7, "BaseFont"), base);
  EXPECT_EQ(key_text(*store, 5, "FontName"), base);
  const std::string program = stream_text(*store, 4);
  // Length1 is the decoded length of the program, so it has to be updated when the program
  // shrinks.
  EXPECT_EQ(key_text(*store, 4, "Length1"), std::to_string(program.size()));
  auto face = fonts::sfnt::Face::open(program, 0);
  ASSERT_TRUE(face);
  EXPECT_EQ(face->glyph_count(), 3);
  // key_text returns a reference such as "12 0 R", and stoul reads just the object number. The map
  // holds two bytes for each CID from 0 to 43, which makes 88 bytes.
  const std::string map = stream_text(*store, std::stoul(key_text(*store, 7, "CIDToGIDMap")));
  ASSERT_EQ(map.size(), 2 * 44u);
  // The content stream still shows CIDs 36 and 43, as it was written before the subset existed.
  // The map is what leads them to the new glyph ids 1 and 2; without it the text would show wrong
  // glyphs.
  EXPECT_EQ(fonts::sfnt::u16(map, 2 * 36), 1);
  EXPECT_EQ(fonts::sfnt::u16(map, 2 * 43), 2);

  // The same text again: the same font object; saved again, the same tag
  // and program.
  ASSERT_TRUE(insert_text(*store, 0, "HA\U0001F600", o, 0, 0));
  // The page gets a second resource name, but both lead to object 8, so the program is embedded
  // once.
  EXPECT_EQ(key_text(*store, 3, "Resources"), "<</Font <</F0 8 0 R/F1 8 0 R>>>>");
  // finish can run more than once. With the same glyphs in use it must arrive at the same tag and
  // bytes, not subset the subset.
  ASSERT_TRUE(shared_fonts::finish(*store));
  EXPECT_EQ(key_text(*store, 8, "BaseFont"), base);
  EXPECT_TRUE(stream_text(*store, 4) == program);
}

// An OpenType font with CFF outlines takes another route than TrueType: a CIDFontType0 descendant,
// the program under FontFile3, and no CIDToGIDMap, which PDF defines for TrueType descendants
// only.
TEST(InsertText, EmbeddedCffOpenType) {
  auto store = one_page().open();
  TextInsertOptions o;
  // This test reads a font installed on the system, so that font must be present at this path.
  o.fontfile = testing::read_binary("/usr/share/fonts/opentype/urw-base35/NimbusMonoPS-Italic.otf");
  const auto source = fonts::sfnt::Face::open(*o.fontfile, 0);
  ASSERT_TRUE(source);
  // The glyph id of H is looked up in the font's own character map, so the checks below do not
  // depend on how the font numbers its glyphs.
  const std::uint16_t h = fonts::sfnt::unicode_glyph(source->unicode_subtables(), 'H');
  ASSERT_NE(h, 0);
  ASSERT_TRUE(insert_text(*store, 0, "H", o, 0, 0));
  ASSERT_TRUE(shared_fonts::finish(*store));
  // Program 4, descriptor 5, ToUnicode 6, descendant 7, Type0 8.
  EXPECT_EQ(key_text(*store, 7, "Subtype"), "/CIDFontType0");
  EXPECT_EQ(key_text(*store, 7, "CIDToGIDMap"), "<absent>");
  EXPECT_EQ(key_text(*store, 5, "FontFile3"), "4 0 R");
  EXPECT_EQ(key_text(*store, 5, "FontFile2"), "<absent>");
  EXPECT_EQ(key_text(*store, 4, "Subtype"), "/OpenType");
  EXPECT_EQ(key_text(*store, 4, "Length1"), "<absent>");
  EXPECT_EQ(key_text(*store, 7, "W"), "[" + std::to_string(h) + " [600.0]]");
  // A name-keyed program finds glyphs by CID = glyph id: the subset keeps
  // the ids, as many glyphs as 'H's id plus one.
  const std::string program = stream_text(*store, 4);
  // An OTTO signature marks an OpenType file with CFF outlines: the subset is still a full font
  // file and not a bare CFF table, in line with the /OpenType subtype above.
  EXPECT_EQ(fonts::sfnt::u32(program, 0), fonts::sfnt::tag("OTTO"));
  const auto face = fonts::sfnt::Face::open(program, 0);
  ASSERT_TRUE(face);
  EXPECT_EQ(face->glyph_count(), h + 1);
  // The glyph slots are kept, but the subset must still be less than a quarter of the source,
  // which shows that the unused outlines are gone.
  EXPECT_LT(program.size() * 4, o.fontfile->size());
}

TEST(InsertText, FontProgramsRefused) {
  std::string no_outlines = testing::liberation_sans();
  {
    // Rename glyf: a face with metrics and a character map but no outlines.
    const std::uint16_t n = fonts::sfnt::u16(no_outlines, 4);
    // The table directory starts at byte 12 with 16 bytes per table, and each record begins with
    // its four-byte tag. Overwriting the tag with another of the same length keeps every offset
    // valid, so the face still opens and only its outlines cannot be found.
    for (std::uint16_t i = 0; i < n; ++i)
      if (fonts::sfnt::u32(no_outlines, 12 + 16 * i) == fonts::sfnt::tag("glyf")) no_outlines.replace(12 + 16 * i, 4, "zzzz");
  }
  struct Case {
    const char* what;
    std::string program;
    bool textbox;
    std::string error;
  };
  // The first two programs fail when the file is opened, the others only when outlines are looked
  // for. The latter message starts with the name of the calling function, so both entry points are
  // tried.
  const std::vector<Case> cases = {
      {"random bytes", std::string(300, '\x17'), false,
       "unsupported: fontfile: not a parseable TTF/OTF or face index out of bounds"},
      {"truncated", testing::liberation_sans().substr(0, 100), false,
       "unsupported: fontfile: not a parseable TTF/OTF or face index out of bounds"},
      {"no outlines", no_outlines, false, "unsupported: insert_text: font has no TrueType or CFF outlines"},
      {"no outlines, textbox", no_outlines, true, "unsupported: insert_textbox: font has no TrueType or CFF outlines"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto store = one_page().open();
    const auto objects = store->xref_length();
    const std::string page = testing::object_text(*store, 3);
    TextInsertOptions o;
    o.fontfile = c.program;
    // Both branches take the error straight from the result, so each case in the table has to
    // fail.
    const auto error = c.textbox ? insert_textbox(*store, 0, {0, 0, 99, 99}, "x", o).error()
                                 : insert_text(*store, 0, "x", o, 0, 0).error();
    EXPECT_EQ(error.display(), c.error);
    // Neither part of a font nor a content stream may remain after a refusal: the object count and
    // the text of the page are as before.
    EXPECT_EQ(store->xref_length(), objects);
    EXPECT_EQ(testing::object_text(*store, 3), page);
  }
}

TEST(InsertText, ProgramsThatCannotBeSubsetAreEmbeddedWhole) {
  // Glyph 0's loca entries point far past glyf: our subsetter refuses.
  const auto break_loca = [](std::string font, std::uint32_t face) {
    // The face index picks one face when the file is a collection. The font is passed by value, so
    // the caller's copy stays whole. Two 32-bit values replace the first eight bytes of loca
    // without changing the length, which leaves the offsets of the other tables valid.
    auto dir = fonts::sfnt::Directory::open(font, face);
    for (const auto& r : dir->records())
      if (r.tag == fonts::sfnt::tag("loca")) font.replace(r.offset, 8, testing::be32(0) + testing::be32(0xFFFFFFF));
    return font;
  };
  const std::string broken = break_loca(testing::liberation_sans(), 0);
  const std::string broken_ttc = break_loca(testing::make_collection(testing::liberation_sans(), 1), 0);
  testing::SynthFont synth;
  synth.cmap = {{'A', 0}};
  const std::string broken_cff = synth.build_cff();  // a CFF table no subsetter reads
  struct Case {
    const char* what;
    std::string program;
    std::string whole;  // the program expected in the file
    const char* font_file;
  };
  const std::vector<Case> cases = {
      {"single TrueType font", broken, broken, "FontFile2"},
      {"face of a collection, taken out", broken_ttc, *fonts::subset::single_face(broken_ttc, 0), "FontFile2"},
      {"CFF font", broken_cff, broken_cff, "FontFile3"},
  };
  // The object numbers are those of the embedded font above: program 4, descriptor 5 and Type0
  // font 8.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto store = one_page().open();
    TextInsertOptions o;
    o.fontfile = c.program;
    ASSERT_TRUE(insert_text(*store, 0, "A", o, 0, 0));
    // The first four bytes tell a single font from a collection, which has a signature of its own.
    // For the collection case the stream must hold the face taken out, as a PDF font file entry
    // holds one font.
    EXPECT_EQ(fonts::sfnt::u32(stream_text(*store, 4), 0), fonts::sfnt::u32(c.whole, 0));  // a single font
    EXPECT_TRUE(stream_text(*store, 4) == c.whole);
    EXPECT_EQ(key_text(*store, 5, c.font_file), "4 0 R");
    EXPECT_EQ(key_text(*store, 8, "BaseFont").find('+'), std::string::npos);  // no subset tag
  }
}

TEST(InsertTextbox, WrapsAndStopsAtTheBox) {
  struct Case {
    const char* what;
    core::Rect rect;
    std::string text;
    double size;
    TextAlign align;
    double free;
    std::vector<std::string> lines;  // the Tm and Tj lines written
  };
  // Twenty lines joined by line feeds. The last feed is removed because it would count as a
  // twenty-first line.
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += "line\n";
  twenty.pop_back();
  // Helvetica at 11: "a" is 6.116, a space 3.058.
  const std::vector<Case> cases = {
      {"one line", {0, 0, 200, 50}, "a b", 11, TextAlign::Left, 50 - 13.2, {"1 0 0 1 0 781 Tm", "(a b) Tj"}},
      {"two lines", {0, 0, 100, 100}, "x\ny", 10, TextAlign::Left, 76.0,
       {"1 0 0 1 0 782 Tm", "(x) Tj", "1 0 0 1 0 770 Tm", "(y) Tj"}},
      {"white space collapses", {0, 0, 200, 50}, "  a \t b\r ", 11, TextAlign::Left, 36.8,
       {"1 0 0 1 0 781 Tm", "(a b) Tj"}},
      {"break when wider", {0, 0, 12, 50}, "a a a", 11, TextAlign::Left, 50 - 3 * 13.2,
       {"1 0 0 1 0 781 Tm", "(a) Tj", "1 0 0 1 0 767.8 Tm", "(a) Tj", "1 0 0 1 0 754.6 Tm", "(a) Tj"}},
      {"exactly the width stays", {0, 0, 15.29, 50}, "a a", 11, TextAlign::Left, 36.8,
       {"1 0 0 1 0 781 Tm", "(a a) Tj"}},
      {"right", {100, 0, 200, 50}, "a", 11, TextAlign::Right, 36.8, {"1 0 0 1 193.884 781 Tm", "(a) Tj"}},
      {"center", {100, 0, 200, 50}, "a", 11, TextAlign::Center, 36.8, {"1 0 0 1 146.942 781 Tm", "(a) Tj"}},
      {"justify leaves a paragraph's last line", {100, 0, 200, 50}, "a", 11, TextAlign::Justify, 36.8,
       {"1 0 0 1 100 781 Tm", "(a) Tj"}},
      {"justify stretches the others at their spaces", {0, 0, 20, 50}, "a a a", 11, TextAlign::Justify,
       50 - 2 * 13.2, {"1 0 0 1 0 781 Tm", "[(a) -428.1818 ( a)] TJ", "1 0 0 1 0 767.8 Tm", "(a) Tj"}},
      {"a word wider than the box is cut", {0, 0, 14, 50}, "abc", 11, TextAlign::Left, 50 - 2 * 13.2,
       {"1 0 0 1 0 781 Tm", "(ab) Tj", "1 0 0 1 0 767.8 Tm", "(c) Tj"}},
      {"trailing line feed counts", {0, 0, 100, 100}, "x\n", 10, TextAlign::Left, 76.0,
       {"1 0 0 1 0 782 Tm", "(x) Tj", "1 0 0 1 0 770 Tm", "() Tj"}},
  };
  // The first baseline lies one font size below the top of the box, 792 - 11 = 781, and the next
  // 1.2 sizes lower, at 767.8. The result is the box height less 13.2 for each line. "a a" is
  // 6.116 * 2 + 3.058 = 15.29 wide and just fits a box of that width. Right alignment starts at
  // 200 - 6.116 = 193.884, and centring halves the slack of 93.884. Justified in a width of 20,
  // the slack of 4.71 divided by 11 gives the TJ value -428.1818, in thousandths of the size;
  // negative values move the text to the right.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto store = one_page().open();
    TextInsertOptions o;
    o.fontsize = c.size;
    o.align = c.align;
    auto free = insert_textbox(*store, 0, c.rect, c.text, o);
    ASSERT_TRUE(free) << free.error().display();
    // The heights come from sums of 13.2, which has no exact binary form, so a small tolerance is
    // allowed.
    EXPECT_NEAR(*free, c.free, 1e-9);
    std::string body;
    for (const std::string& l : c.lines) body += l + "\n";
    const std::string content = last_stream(*store);
    // Each line gets its own absolute Tm instead of a TL and T* as in insert_text, since alignment
    // gives each line its own x.
    EXPECT_EQ(content, "q\nBT\n/F0 " + resources::fmt_num(c.size) + " Tf\n0 0 0 rg\n" + body + "ET\nQ\n");
  }
  // Twenty lines in 100 points at size 10: eight baselines lie inside.
  auto store = one_page().open();
  TextInsertOptions o;
  o.fontsize = 10;
  // Text that does not fit is no error. The result goes negative by the missing height: 100 - 20 *
  // 12 = -140. Baselines lie at 10, 22 and so on down to 94 below the top; the ninth would be at
  // 106, outside the box, so writing stops after eight lines.
  auto free = insert_textbox(*store, 0, {0, 0, 100, 100}, twenty, o);
  ASSERT_TRUE(free);
  EXPECT_EQ(*free, -140.0);
  const std::string content = last_stream(*store);
  std::size_t written = 0;
  // Each written line ends in one Tj, so counting the operators counts the lines.
  for (std::size_t at = content.find(" Tj"); at != std::string::npos; at = content.find(" Tj", at + 1)) ++written;
  EXPECT_EQ(written, 8u);
}

TEST(InsertTextbox, EmbeddedFontMeasuresWithItsWidths) {
  auto store = one_page().open();
  TextInsertOptions o;
  o.fontfile = testing::liberation_sans();
  o.fontsize = 10;
  o.align = TextAlign::Right;
  // "HA" is (1479 + 1366) / 2048 * 10 wide.
  auto free = insert_textbox(*store, 0, {0, 0, 100, 100}, "HA", o);
  ASSERT_TRUE(free);
  // Advances are in font units, 2048 to the em: 1479 for H and 1366 for A give about 13.8916
  // points at size 10. Right alignment then starts the line at 100 - 13.8916 = 86.1084. Measuring
  // with Helvetica's table instead of the embedded widths could move it.
  const double w = (1479 + 1366) * 10 / 2048.0;
  EXPECT_NE(last_stream(*store).find("1 0 0 1 " + resources::fmt_num(100 - w) + " 782 Tm\n<002B0024> Tj\n"),
            std::string::npos)
      << last_stream(*store);
  // The textbox path registers the embedded font just as insert_text does, with the Type0 font as
  // object 8.
  EXPECT_EQ(key_text(*store, 3, "Resources"), "<</Font <</F0 8 0 R>>>>");
}

}  // namespace
}  // namespace pagewren::edit::text_insert
