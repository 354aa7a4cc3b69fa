// The searchable text layer: numbers, glyph codes and the ToUnicode CMap,
// the content of one page, and whole documents rebuilt from a stand-in
// engine's words.
#include "ocr/textlayer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "../../support/test_pdf.h"
#include "core/pagetree.h"
#include "core/utf8.h"
#include "core/store.h"
#include "fake_engine.h"

namespace pagewren::ocr::textlayer {
namespace {

using testing::FakeEngine;
using testing::word;

TEST(FormatNumber, Forms) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double x;
    const char* text;
  };
  const Case cases[] = {
      {792, "792"},          {36.0, "36"},       {12.5, "12.5"},   {12.3456789, "12.3457"}, {1e-9, "0"},
      {0.00001, "0"},        {-0.00001, "-0"},   {-0.0, "0"},      {-3.25, "-3.25"},        {inf, "0"},
      {-inf, "0"},           {std::nan(""), "0"}, {1e15, "1000000000000000"}, {2.5e15 + 0.5, "2500000000000000.5"},
      {99999999999999.0, "99999999999999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(format_number(c.x), c.text);
  }
}

// The tests compare whole CMaps, so a changed space or line break here fails them. The codespace
// runs from <0000> to <FFFF> because each glyph code is two bytes, the same four hex digits that
// the content strings use.
constexpr std::string_view kHeader =
    "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
    "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
    "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n1 begincodespacerange\n<0000> <FFFF>\n"
    "endcodespacerange\n";
constexpr std::string_view kTrailer = "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";

// "ab a" gives a, b and space the codes 1, 2 and 3; the second a reuses code 1, the blank word
// adds nothing new, and the last word adds the emoji as 4. Codes start at 1 because 0 is the
// answer for a character that was not in the words, such as z.
TEST(GlyphCodes, CodesInOrderOfFirstAppearanceWithWhiteSpace) {
  const std::vector<OcrWord> words = {word("ab a", 0, 0, 1, 1), word("   ", 0, 0, 1, 1),
                                      word("b\xF0\x9F\x98\x80", 0, 0, 1, 1)};
  const GlyphCodeMap map(words);
  EXPECT_EQ(map.code(U'a'), 1);
  EXPECT_EQ(map.code(U'b'), 2);
  EXPECT_EQ(map.code(U' '), 3);
  EXPECT_EQ(map.code(U'\U0001F600'), 4);
  EXPECT_EQ(map.code(U'z'), 0);
  // Targets are written in UTF-16, so a scalar above U+FFFF becomes a surrogate pair. U+1F600 less
  // 0x10000 is 0xF600; its high ten bits, 0x3D, give D83D and its low ten bits, 0x200, give DE00.
  EXPECT_EQ(tounicode_cmap(map), std::string(kHeader) +
                                     "4 beginbfchar\n<0001> <0061>\n<0002> <0062>\n<0003> <0020>\n"
                                     "<0004> <D83DDE00>\nendbfchar\n" +
                                     std::string(kTrailer));
  EXPECT_EQ(kHeader.size(), 238u);
}

// A bfchar section may hold at most 100 entries, so 250 characters need sections of 100, 100 and
// 50. The second begins at code 101 (0x65) with U+4E64, the third at code 201 (0xC9) with U+4EC8,
// and the last entry is code 250 (0xFA) with U+4EF9.
TEST(GlyphCodes, ChunksOfAHundred) {
  std::string text;
  for (char32_t c = 0x4E00; c < 0x4E00 + 250; ++c) core::append_utf8(text, c);
  const GlyphCodeMap map(std::vector<OcrWord>{word(text, 0, 0, 1, 1)});
  const std::string cmap = tounicode_cmap(map);
  EXPECT_NE(cmap.find("100 beginbfchar\n<0001> <4E00>\n"), std::string::npos);
  EXPECT_NE(cmap.find("100 beginbfchar\n<0065> <4E64>\n"), std::string::npos);
  EXPECT_NE(cmap.find("50 beginbfchar\n<00C9> <4EC8>\n"), std::string::npos);
  EXPECT_NE(cmap.find("<00FA> <4EF9>\nendbfchar\nendcmap"), std::string::npos);
}

// With nothing to map, no bfchar section is written at all, not even one with a count of 0.
TEST(GlyphCodes, NoWordsGiveHeaderAndTrailerOnly) {
  EXPECT_EQ(tounicode_cmap(GlyphCodeMap({})), std::string(kHeader) + std::string(kTrailer));
}

// Codes are 16 bits wide. The scalar at offset 65534 takes 65535, the last code, and the five
// after it get the same one. The pair list does not grow for them: the final entry keeps the
// scalar that took the code first. Starting at U+10000 keeps the run of 65540 scalars clear of the
// surrogate range.
TEST(GlyphCodes, PastTheLastCodeEveryNewScalarShares65535) {
  std::string text;
  for (char32_t c = 0x10000; c < 0x10000 + 65540; ++c) core::append_utf8(text, c);
  const GlyphCodeMap map(std::vector<OcrWord>{word(text, 0, 0, 1, 1)});
  EXPECT_EQ(map.code(0x10000 + 65533), 65534);
  EXPECT_EQ(map.code(0x10000 + 65534), 65535);
  EXPECT_EQ(map.code(0x10000 + 65539), 65535);
  ASSERT_EQ(map.pairs().size(), 65535u);
  EXPECT_EQ(map.pairs().back(), (std::pair<std::uint16_t, char32_t>{65535, 0x10000 + 65534}));
}

// The block is the same for all these words, so the line number alone decides whether two of them
// are set as one run of text or as two.
OcrWord line_word(std::string text, double x0, double y0, double x1, double y1, std::int32_t line) {
  OcrWord w = word(std::move(text), x0, y0, x1, y1);
  w.block = 0;
  w.line = line;
  return w;
}

// The turn counts quarter turns. With 1 the text starts at the box's top left corner (100, 792 -
// 20 = 772) and runs down; with 2 it starts at the top right corner (60, 792 - 100 = 692) and runs
// to the left. The box itself stays in the coordinates of the unturned page.
OcrWord turned_word(std::string text, double x0, double y0, double x1, double y1, std::uint8_t turn) {
  OcrWord w = word(std::move(text), x0, y0, x1, y1);
  w.turn = turn;
  return w;
}

TEST(TextLayerContent, Words) {
  struct Case {
    const char* what;
    std::vector<OcrWord> words;
    std::string body;
  };
  // Each glyph advances by the font size, so the scaling is the box width over glyphs times size.
  // A hundred letters at size 12 are 1200 points wide; squeezing them into 5 would need 0.42
  // percent, which is raised to 1. One letter of 10 stretched to 500 would need 5000, which is cut
  // to 1000. In the one-line case "ab" is scaled by 40 / 24; its space then advances 12 x 1.6667 =
  // 20, from 60 to 80, where "cd" begins.
  const Case cases[] = {
      {"no words", {}, ""},
      // 40 x 10 points: size 10, two glyphs of 10 stretched to 40; the
      // baseline on the box's bottom edge (792 - 110).
      {"two letters", {word("ab", 20, 100, 60, 110)}, "/F0 10 Tf\n200 Tz\n1 0 0 1 20 682 Tm\n<00010002> Tj\n"},
      {"spaces only: nothing", {word("  ", 20, 100, 60, 110)}, ""},
      {"too narrow: scaling 1", {word(std::string(100, 'i'), 0, 0, 5, 12)},
       "/F0 12 Tf\n1 Tz\n1 0 0 1 0 780 Tm\n<" + [] {
         std::string s;
         for (int i = 0; i < 100; ++i) s += "0001";
         return s;
       }() + "> Tj\n"},
      {"too wide: scaling 1000", {word("i", 0, 0, 500, 10)}, "/F0 10 Tf\n1000 Tz\n1 0 0 1 0 782 Tm\n<0001> Tj\n"},
      {"half a point high: size 1", {word("i", 0, 0, 2, 0.5)}, "/F0 1 Tf\n200 Tz\n1 0 0 1 0 791.5 Tm\n<0001> Tj\n"},
      {"a reversed box", {word("ab", 60, 110, 20, 100)}, "/F0 10 Tf\n200 Tz\n1 0 0 1 20 682 Tm\n<00010002> Tj\n"},
      // A line whose characters were placed: one run of text on the
      // line's baseline, each word stretched to the bounds of its
      // characters; after a word and a space the pen (at 40) is shifted to
      // the next word's start (90): 50 points of 10 make -5000.
      {"placed characters",
       {[] {
         OcrWord w = word("ab cd", 0, 100, 200, 110);
         // One box per character, the space included. The last one reaches down to 112, yet the
         // expected baseline is 792 - 110, so the word's own box sets baseline and size here and
         // the characters only set where text starts and ends across the line. The space's box, 30
         // to 90, does not stretch its glyph.
         w.chars = {{10, 100, 20, 110}, {20, 100, 30, 110}, {30, 100, 90, 110}, {90, 100, 100, 110},
                    {100, 100, 110, 112}};
         return w;
       }()},
       "/F0 10 Tf\n100 Tz\n1 0 0 1 10 682 Tm\n[<000100020003> -5000] TJ\n100 Tz\n<00040005> Tj\n"},
      // Words of one line (an engine that reads words): one size and
      // baseline for the line (its box 100 to 112), a space glyph (the
      // code after the words') between them; the second word starts where
      // the pen is after the space, so no shift.
      {"words of one line",
       {line_word("ab", 20, 100, 60, 110, 0), line_word("cd", 80, 100, 100, 112, 0)},
       "/F0 12 Tf\n166.6667 Tz\n1 0 0 1 20 680 Tm\n[<000100020005>] TJ\n83.3333 Tz\n<00030004> Tj\n"},
      {"two lines",
       {line_word("ab", 20, 100, 60, 110, 0), line_word("cd", 20, 120, 40, 130, 1)},
       "/F0 10 Tf\n200 Tz\n1 0 0 1 20 682 Tm\n<00010002> Tj\n/F0 10 Tf\n100 Tz\n1 0 0 1 20 662 Tm\n<00030004> Tj\n"},
      // Text that reads down the page (a scan turned a quarter): the
      // baseline on the box's left edge from its top, the text turned.
      {"a line reading down", {turned_word("ab", 100, 20, 110, 60, 1)},
       "/F0 10 Tf\n200 Tz\n0 -1 1 0 100 772 Tm\n<00010002> Tj\n"},
      {"a line upside down", {turned_word("ab", 20, 100, 60, 110, 2)},
       "/F0 10 Tf\n200 Tz\n-1 0 0 -1 60 692 Tm\n<00010002> Tj\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The map has to come from the same words as the content, as the codes in the strings mean
    // nothing without it. A fresh map for each case also makes the expected codes start at 1.
    const GlyphCodeMap map(c.words);
    // At scale 1.0 a pixel is a point, and y is flipped against the page height of 792. Rendering
    // mode 3 draws nothing, so the text can be searched without covering the page image. The BT
    // and ET frame is written even when there are no words.
    EXPECT_EQ(text_layer_content(1.0, core::Rect{0, 0, 612, 792}, "F0", c.words, map),
              "BT\n3 Tr\n" + c.body + "ET\n");
  }
}

TEST(TextLayerContent, ScaleAndMediaBoxOrigin) {
  // At 4 pixels to the point the box is 40 by 10 points with its bottom at 110. The left edge is
  // 100 + 80 / 4 = 120 and the baseline 842 - 110 = 732, measured from the media box's top edge
  // and not from its height.
  const std::vector<OcrWord> words = {word("ab", 80, 400, 240, 440)};  // pixels at 288 dpi
  const GlyphCodeMap map(words);
  EXPECT_EQ(text_layer_content(4.0, core::Rect{100, 50, 712, 842}, "F3", words, map),
            "BT\n3 Tr\n/F3 10 Tf\n200 Tz\n1 0 0 1 120 732 Tm\n<00010002> Tj\nET\n");
}

// ---- whole documents ----

core::StoreHandle doc_of(const std::vector<std::string>& pages) {
  testpdf::PdfBuilder b;
  std::string kids;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    // Objects 1 and 2 are the catalog and the page tree, so page i becomes object 3 + i. An empty
    // list gives a tree with no kids and a count of 0.
    const auto num = static_cast<std::uint32_t>(3 + i);
    kids += std::to_string(num) + " 0 R ";
    b.add(num, "<</Type/Page/Parent 2 0 R" + pages[i] + ">>");
  }
  b.add(1, "<</Type/Catalog/Pages 2 0 R>>")
      .add(2, "<</Type/Pages/Kids[" + kids + "]/Count " + std::to_string(pages.size()) + ">>")
      .trailer("/Root 1 0 R");
  return b.open();
}

// The dpi is passed on unchecked, so that a test can hand over 0 and see it refused.
OcrPageOptions at_dpi(std::uint32_t dpi) {
  OcrPageOptions o;
  o.dpi = dpi;
  o.full = true;
  return o;
}

// A failed open marks the test as failed but still returns, with a null handle, because gtest's
// fatal assertions cannot be used in a function that returns a value. Callers must check the
// handle before they use it.
core::StoreHandle reopen(const core::Bytes& bytes) {
  auto s = core::DocumentStore::open(core::make_shared_bytes(bytes), false);
  EXPECT_TRUE(s) << (s ? "" : s.error().display());
  return s ? *s : nullptr;
}

// The first call has two faults, no pages and a dpi of 0, and the missing pages are reported. Both
// calls are refused before recognition starts, which the engine's empty record shows.
TEST(PdfOcrToBytes, ArgumentErrors) {
  FakeEngine engine;
  auto empty = pdfocr_tobytes(doc_of({}), engine, at_dpi(0));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().display(), "invalid argument: document has no pages");
  auto dpi0 = pdfocr_tobytes(doc_of({"/MediaBox[0 0 100 100]"}), engine, at_dpi(0));
  ASSERT_FALSE(dpi0);
  EXPECT_EQ(dpi0.error().display(), "invalid argument: dpi must be positive");
  EXPECT_TRUE(engine.widths.empty());
}

TEST(PdfOcrToBytes, OnePagePerSourcePageOfTheDisplayedSize) {
  // The first page is only 50 pixels high, so this box, with its bottom at 110, lies below it. It
  // is placed all the same: 110 pixels are 220 points, and 100 - 220 gives the baseline of -120
  // looked for at the end. That search reads the raw file, so the content stream must not be
  // compressed.
  FakeEngine engine({word("ab", 20, 100, 60, 110)});
  auto bytes = pdfocr_tobytes(doc_of({"/MediaBox[0 0 200 100]", "/MediaBox[0 0 200 100]/Rotate 90",
                                      "/MediaBox[0 0 300 300]/CropBox[50 50 150 110]"}),
                              engine, at_dpi(36));
  ASSERT_TRUE(bytes) << bytes.error().display();
  // At 36 dpi two points make one pixel. The quarter turn swaps the second page's sides to 50 by
  // 100, and the third page counts only its crop box, 100 by 60 points, hence 50 by 30.
  EXPECT_EQ(engine.widths, (std::vector<std::uint32_t>{100, 50, 50}));
  EXPECT_EQ(engine.heights, (std::vector<std::uint32_t>{50, 100, 30}));
  auto out = reopen(*bytes);
  ASSERT_TRUE(out);
  const auto pages = core::pagetree::page_refs(*out);
  ASSERT_EQ(pages.size(), 3u);
  const core::Rect boxes[] = {{0, 0, 200, 100}, {0, 0, 100, 200}, {0, 0, 100, 60}};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(core::pagetree::mediabox(*out, pages[i]), boxes[i]);
    const auto resources = core::pagetree::resources(*out, pages[i]);
    ASSERT_TRUE(resources);
    auto image = out->dict_get(*resources->get("XObject")->as_dict(), "Im0");
    ASSERT_TRUE(image && *image && (*image)->as_stream());
    const core::Dictionary& d = (*image)->as_stream()->dict;
    EXPECT_EQ(d.get("Width")->as_int(), engine.widths[i]);
    EXPECT_EQ(d.get("Height")->as_int(), engine.heights[i]);
    const core::PdfObject* font = resources->get("Font")->as_dict()->get("F0");
    ASSERT_TRUE(font && font->as_dict());
    // Type0 with Identity-H makes a viewer read the strings two bytes at a time, as the text layer
    // writes them.
    EXPECT_EQ(*font->as_dict()->get("Subtype")->as_name(), "Type0");
    EXPECT_EQ(*font->as_dict()->get("Encoding")->as_name(), "Identity-H");
  }
  // The words were found at 36 dpi: the text layer works in points of the
  // page, twice the pixels.
  EXPECT_NE(bytes->find("BT\n3 Tr\n/F0 20 Tf\n200 Tz\n1 0 0 1 40 -120 Tm\n<00010002> Tj\nET\n"), std::string::npos);
}

TEST(PdfOcrToBytes, TheSameDocumentGivesTheSameBytes) {
  // Pages are rendered and deflated beside recognition; nothing of that
  // shows in the output.
  const std::vector<OcrWord> words = {word("Hello", 10, 10, 60, 22), word("World", 70, 10, 130, 22)};
  const auto source = doc_of({"/MediaBox[0 0 300 200]", "/MediaBox[0 0 200 300]", "/MediaBox[0 0 300 200]/Rotate 180",
                              "/MediaBox[0 0 250 250]", "/MediaBox[0 0 300 200]"});
  // Each run has an engine of its own, since an engine keeps a record of the sizes it was given.
  FakeEngine first(words), second(words);
  auto a = pdfocr_tobytes(source, first, at_dpi(72));
  auto b = pdfocr_tobytes(source, second, at_dpi(72));
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(*a == *b);
  // The engine sees the pages in document order, at 72 dpi one pixel to the point; a half turn
  // leaves the width at 300.
  EXPECT_EQ(first.widths, (std::vector<std::uint32_t>{300, 200, 300, 250, 300}));
}

TEST(PdfOcrToBytes, TheFirstFailureInPageOrderIsTheResult) {
  // Pages too large to render among good ones; the engine failing on one of
  // them before a later page fails to render.
  const auto source = doc_of({"/MediaBox[0 0 100 100]", "/MediaBox[0 0 100 100]", "/MediaBox[0 0 20000 20000]",
                              "/MediaBox[0 0 100 100]", "/MediaBox[0 0 30000 30000]"});
  struct Case {
    std::optional<std::size_t> fail_at;
    std::string display;
    std::size_t calls;
  };
  // The pages at index 2 and 4 cannot be rendered. With a working engine, two pages are recognized
  // before index 2 ends the run. If the engine fails at index 1, that error wins even if the
  // rendering of index 2 has already failed, so errors must be reported by page and not by time.
  // The failing call itself counts among the calls.
  const Case cases[] = {
      {std::nullopt, "limit exceeded: render target too large", 2},
      {1, "unsupported: engine failed", 2},
      {0, "unsupported: engine failed", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display);
    FakeEngine engine;
    engine.fail_at = c.fail_at;
    auto bytes = pdfocr_tobytes(source, engine, at_dpi(300));
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().display(), c.display);
    EXPECT_EQ(engine.widths.size(), c.calls);
  }
}

}  // namespace
}  // namespace pagewren::ocr::textlayer
