// The PDF writer: number formatting, content streams, destinations, and
// the object layout of whole documents.
#include "markdown/render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/base64.h"
#include "core/store.h"
#include "edit/toc.h"
#include "image/pixmap.h"
#include "image/pixmap_encode.h"
#include "markdown/markdown.h"
#include "markdown_test_support.h"

namespace pagewren::markdown::render {
namespace {

using namespace layout;

// Reports a failure and returns null, because a gtest ASSERT cannot be used in a function that
// returns a value. Callers check the handle before they read from it.
core::StoreHandle open_pdf(const core::Bytes& pdf) {
  auto store = core::DocumentStore::open(core::make_shared_bytes(pdf), false);
  EXPECT_TRUE(store) << store.error().display();
  return store ? *store : nullptr;
}

// A missing or unreadable object becomes "?", which shows up as a plain mismatch in the
// comparison.
std::string object(core::DocumentStore& store, std::uint32_t n) { return store.xref_object(n).value_or("?"); }

// Like open_pdf, records a conversion error without stopping the test, and then hands back empty
// bytes.
core::Bytes convert(std::string_view md, Options o = {}) {
  auto pdf = markdown_to_pdf(md, o);
  EXPECT_TRUE(pdf) << pdf.error().display();
  return pdf ? *pdf : core::Bytes();
}

// Numbers are rounded to four decimals and lose their trailing zeros, so 1.23456 becomes 1.2346.
// No exponent may appear, since PDF has no syntax for one, and NaN and the infinities are written
// as 0. Negative zero loses its sign, but a small negative value that rounds to zero keeps it.
TEST(MarkdownRender, FormatNumber) {
  const struct {
    double v;
    const char* text;
  } cases[] = {
      {72, "72"},         {-3, "-3"},       {-0.0, "0"},        {0.5, "0.5"},       {841.92, "841.92"},
      {1.23456, "1.2346"}, {-0.00001, "-0"}, {0.00004, "0"},    {1e15, "1000000000000000"},
      {123456789.125, "123456789.125"},    {std::nan(""), "0"}, {std::numeric_limits<double>::infinity(), "0"},
      {-std::numeric_limits<double>::infinity(), "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_number(c.v), c.text);
  }
  EXPECT_EQ(stroke_color_op(0.25, 0.25, 0.25), "0.25 0.25 0.25 RG");
  // Colour components are clamped to 0..1, so 2 becomes 1 and -1 becomes 0; NaN also becomes 0.
  EXPECT_EQ(fill_color_op(2, -1, std::nan("")), "1 0 0 rg");
}

// Layout measures y downward from the page top, PDF upward from the bottom, so text at y 100 lands
// at 841.92 - 100 = 741.92. Rectangles and images are placed by their lower edge: 841.92 - 20 - 40
// = 781.92. Helvetica text is written in WinAnsi with parentheses and backslashes escaped and "?"
// for what it cannot encode. The disc is four Bézier curves whose control points lie 0.5523 x 2 =
// 1.1046 from the axes.
TEST(MarkdownRender, PageContent) {
  const FontSet none = testing::font_set();
  const double h = 841.92;
  const struct {
    const char* name;
    PageItem item;
    const char* content;
  } cases[] = {
      {"text", PlacedText{"a(b)\\ é€\x01", 11, {}, 72, 100, FontRole::Helvetica},
       "BT\n/F0 11 Tf\n0 0 0 rg\n1 0 0 1 72 741.92 Tm\n(a\\(b\\)\\\\ \xE9\x80?) Tj\nET\n"},
      {"body text without the font", PlacedText{"x", 9.5, {0.05, 0.25, 0.7}, 1, 2, FontRole::Body},
       "BT\n/F5 9.5 Tf\n0.05 0.25 0.7 rg\n1 0 0 1 1 839.92 Tm\n<> Tj\nET\n"},
      {"fill", FillRect{10, 20, 30, 40, {0.95, 0.95, 0.95}}, "0.95 0.95 0.95 rg\n10 781.92 30 40 re f\n"},
      {"stroke", StrokeRect{10, 20, 30, 40, {0.45, 0.45, 0.45}, 0.75},
       "0.45 0.45 0.45 RG\n0.75 w\n10 781.92 30 40 re S\n"},
      {"segment", Segment{1, 2, 3, 4, {0.25, 0.25, 0.25}, 0.9}, "0.25 0.25 0.25 RG\n0.9 w\n1 839.92 m 3 837.92 l S\n"},
      {"image", PlacedImage{3, 72, 72, 400, 200}, "q\n400 0 0 200 72 569.92 cm\n/Im3 Do\nQ\n"},
      {"disc", Disc{10, 841.92 - 20, 2, {}},
       "0 0 0 rg\n12 20 m\n12 21.1046 11.1046 22 10 22 c\n8.8954 22 8 21.1046 8 20 c\n"
       "8 18.8954 8.8954 18 10 18 c\n11.1046 18 12 18.8954 12 20 c\nf\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(page_content({c.item}, none, h), c.content);
  }
  // Body text is written as two-byte glyph numbers in hex. The font holds "a" and "b" as glyphs 1
  // and 2; "z" is missing and falls back to glyph 0.
  const FontSet body = testing::font_set(testing::synth_font(U"ab"));
  EXPECT_EQ(page_content({PlacedText{"abz", 10, {}, 0, 0, FontRole::Body}}, body, 10),
            "BT\n/F5 10 Tf\n0 0 0 rg\n1 0 0 1 0 10 Tm\n<000100020000> Tj\nET\n");
}

// Objects 1 and 2 are the catalog and the page tree, then come the font, the content stream and
// the page that refers to both. The xref length is 6 because it counts the reserved entry 0. The
// baseline is 841.92 - 72 - 8.8 = 761.12, which is the margin and 0.8 of the 11 point size.
TEST(MarkdownRender, DocumentObjectsInCreationOrder) {
  const auto pdf = convert("Hello");
  EXPECT_TRUE(pdf.starts_with("%PDF-1.7\n"));
  auto store = open_pdf(pdf);
  ASSERT_TRUE(store);
  EXPECT_EQ(object(*store, 3), "<</BaseFont /Helvetica/Encoding /WinAnsiEncoding/Subtype /Type1/Type /Font>>");
  EXPECT_EQ(store->xref_stream(4).value_or("?"), "BT\n/F0 11 Tf\n0 0 0 rg\n1 0 0 1 72 761.12 Tm\n(Hello) Tj\nET\n");
  EXPECT_EQ(object(*store, 5),
            "<</Contents 4 0 R/MediaBox [0.0 0.0 595.32 841.92]/Parent 2 0 R/Resources <</Font <</F0 3 0 R>>>>/Type "
            "/Page>>");
  EXPECT_EQ(object(*store, 2), "<</Count 1/Kids [5 0 R]/Type /Pages>>");
  EXPECT_EQ(store->xref_length(), 6u);
}

// Even empty input makes one page. Fonts are written when text uses them, so without one the
// content stream and the page move down to 3 and 4.
TEST(MarkdownRender, EmptyDocumentHasNoFontsAndNoOutline) {
  auto store = open_pdf(convert(""));
  ASSERT_TRUE(store);
  EXPECT_EQ(object(*store, 4), "<</Contents 3 0 R/MediaBox [0.0 0.0 595.32 841.92]/Parent 2 0 R/Resources <<>>/Type /Page>>");
  EXPECT_EQ(store->xref_length(), 5u);
  EXPECT_EQ(object(*store, 1), "<</Pages 2 0 R/Type /Catalog>>");
}

// The destination is the top of the heading's line, 841.92 - 72 = 769.92, not its baseline at
// 752.32, so the title is in view after the jump. A fragment that matches no heading gets no
// annotation, which is why the page lists two for three links.
TEST(MarkdownRender, HeadingDestinationsForLinksAndOutline) {
  auto store = open_pdf(convert("# Title\n\n[go](#title) [web](https://x.y/) [none](#nothing)"));
  ASSERT_TRUE(store);
  // F0 3, F1 4, content 5, page 6, then the two links, then the outline.
  EXPECT_NE(store->xref_stream(5).value_or("").find("/F1 22 Tf\n0 0 0 rg\n1 0 0 1 72 752.32 Tm\n(Title) Tj"),
            std::string::npos);
  // The null entries leave the reader's horizontal position and zoom as they are. An error and an
  // absent key both come out as nullopt here, so a failed lookup cannot pass for a value.
  EXPECT_EQ(store->xref_get_key(7, "Dest").value_or(std::nullopt), "[6 0 R /XYZ null 769.92 null]");
  EXPECT_EQ(store->xref_get_key(8, "A").value_or(std::nullopt), "<</S /URI/Type /Action/URI (https://x.y/)>>");
  EXPECT_EQ(store->xref_get_key(6, "Annots").value_or(std::nullopt), "[7 0 R 8 0 R]");
  const auto items = edit::toc::get_outline_xrefs(*store);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(store->xref_get_key(items[0], "Dest").value_or(std::nullopt), "[6 0 R /XYZ null 769.92 null]");

  // With both options off, nothing may be written after page object 6, hence the length of 7 with
  // entry 0.
  Options off;
  off.links = false;
  off.toc = false;
  auto bare = open_pdf(convert("# Title\n\n[go](#title)", off));
  EXPECT_EQ(bare->xref_get_key(6, "Annots").value_or(std::nullopt), std::nullopt);
  EXPECT_EQ(bare->xref_get_key(1, "Outlines").value_or(std::nullopt), std::nullopt);
  EXPECT_EQ(bare->xref_length(), 7u);
}

// Heading levels 1, 3, 2, 4 become 1, 2, 2, 3: B moves up to sit directly under A, C is its
// sibling, and D goes one below C.
TEST(MarkdownRender, OutlineLevelsNeverSkip) {
  auto store = open_pdf(convert("# A\n\n### B\n\n## C\n\n#### D"));
  std::vector<std::int32_t> levels;
  for (const auto& row : edit::toc::get_toc(*store)) levels.push_back(row.level);
  EXPECT_EQ(levels, (std::vector<std::int32_t>{1, 2, 2, 3}));
}

TEST(MarkdownRender, DestinationsOnLaterPages) {
  Options o;
  o.page_height = 200;
  o.margin_top = o.margin_bottom = 20;
  // Seven paragraphs fill the first page; the heading follows two more on
  // the second (page objects 6 and 8), 73.9 below its top.
  auto store = open_pdf(convert("a\n\nb\n\nc\n\nd\n\ne\n\nf\n\ng\n\nh\n\ni\n\n# Far", o));
  const auto items = edit::toc::get_outline_xrefs(*store);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(store->xref_get_key(items[0], "Dest").value_or(std::nullopt), "[8 0 R /XYZ null 126.1 null]");
}

// A destination is stored as a key, so an integer object is refused with an error.
TEST(MarkdownRender, SetXyzDestNeedsADictionary) {
  auto store = open_pdf(convert("x"));
  auto number = store->add_object(core::PdfObject(42));
  ASSERT_TRUE(number);
  const auto ok = set_xyz_dest(*store, number->num, 0, 10, core::ObjectRef{5, 0});
  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error().display(), "invalid argument: markdown_to_pdf: destination holder is not a dictionary");
  // In this document object 5 is the page, a dictionary, and it serves as both holder and target.
  // The y value is rounded to two decimals, 12.3456 to 12.35, not to the four used in content
  // streams.
  ASSERT_TRUE(set_xyz_dest(*store, 5, 0, 12.3456, core::ObjectRef{5, 0}));
  EXPECT_EQ(store->xref_get_key(5, "Dest").value_or(std::nullopt), "[5 0 R /XYZ null 12.35 null]");
}

// The font covers all the letters of "Hello", and the search for F5 right after the opening of the
// font dictionary fails if another font is listed ahead of it.
TEST(MarkdownRender, ImagesAndEmbeddedFonts) {
  Options o;
  o.font = testing::synth_font(U" Helo");
  o.page_width = 544;
  o.page_height = 744;
  auto grey = image::pixmap::from_samples8(1, 1, image::PixmapColorspace::Gray, false, {9});
  ASSERT_TRUE(grey);
  const auto encoded = image::pixmap::encode_png_vec(*grey);
  ASSERT_TRUE(encoded);
  // The data URI names no media type, and the picture must still be placed.
  const std::string png_gray = "data:;base64," + core::base64_encode(std::string(encoded->begin(), encoded->end()));
  auto store = open_pdf(convert("Hello\n\n![](" + png_gray + ")", o));
  ASSERT_TRUE(store);
  // The body font's objects come first; the font resource is F5.
  std::uint32_t page_number = 0;
  // The page is looked up by its type because the number of font objects ahead of it is not fixed
  // here. Entry 0 is reserved, so the scan starts at 1.
  for (std::uint32_t n = 1; n < store->xref_length(); ++n)
    if (store->xref_get_key(n, "Type").value_or(std::nullopt) == "/Page") page_number = n;
  const std::string page = object(*store, page_number);
  EXPECT_NE(page.find("/Font <</F5 "), std::string::npos) << page;
  EXPECT_NE(page.find("/XObject <</Im0 "), std::string::npos) << page;
  // Without this flag the loop would pass silently if no image had been written at all. A grey
  // picture has to stay in DeviceGray and not be widened to RGB.
  bool found_image = false;
  for (std::uint32_t n = 1; n < store->xref_length(); ++n) {
    if (!store->xref_is_image(n).value_or(false)) continue;
    found_image = true;
    EXPECT_EQ(store->xref_get_key(n, "ColorSpace").value_or(std::nullopt), "/DeviceGray");
    EXPECT_EQ(store->xref_get_key(n, "Filter").value_or(std::nullopt), "/FlateDecode");
  }
  EXPECT_TRUE(found_image);
}

}  // namespace
}  // namespace pagewren::markdown::render
