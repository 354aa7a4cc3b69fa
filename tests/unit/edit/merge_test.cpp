// Copies between documents: page import, deep copies, scratch copies and
// placing a page as a form XObject.
#include "core/writer.h"
#include "edit/merge.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "../../support/test_pdf.h"
#include "core/pagetree.h"
#include "edit/page_ops.h"
#include "edit_test_support.h"

namespace pagewren::edit::merge {
namespace {

using core::ObjectRef;
using core::PdfObject;
using testing::key_text;
using testing::object_text;
using testing::page_content;
using testing::stream_text;

// A flat document of `n` pages; page i (object 10 + i) shows "page i" from
// content stream 100 + i and uses the shared font 5.
testpdf::PdfBuilder numbered_pages(int n) {
  // The number ranges for pages and contents stay apart only up to 90 pages, since page 90 would
  // take number 100. MediaBox sits on the page tree root, so the pages inherit it.
  testpdf::PdfBuilder b = testpdf::rooted();
  std::string kids;
  for (int i = 0; i < n; ++i) kids += std::to_string(10 + i) + " 0 R ";
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .add(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " /MediaBox [0 0 612 792] >>")
      .add(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (int i = 0; i < n; ++i) {
    b.add(10 + i, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 5 0 R >> >> /Contents " +
                      std::to_string(100 + i) + " 0 R >>");
    b.stream(100 + i, "", "BT /F1 12 Tf 72 700 Td (page " + std::to_string(i) + ") Tj ET");
  }
  return b;
}

// The content of each page of the store, in page order.
std::vector<std::string> page_texts(core::DocumentStore& store) {
  std::vector<std::string> out;
  for (const ObjectRef& r : core::pagetree::page_refs(store)) out.push_back(page_content(store, r.num));
  return out;
}

// Must match the content stream written by numbered_pages() byte for byte, because page_texts()
// results are compared with it.
std::string shown(int i) { return "BT /F1 12 Tf 72 700 Td (page " + std::to_string(i) + ") Tj ET"; }

// The options are, in order, the first source page, the last one and the position in the target.
// Left unset, they mean the first page, the last page and the end of the target. A first page
// beyond the last turns the order round.
TEST(InsertPdf, RangesAndPositions) {
  struct Case {
    const char* what;
    InsertOptions options;
    std::vector<std::string> pages;  // after the target's pages "page 0".."page 2"
  };
  // The source has pages 0 to 4. A first page of 7 is pulled back to 4, so just that page comes
  // in; a last page of 99 also becomes 4, and a position of 99 means the end.
  const std::vector<Case> cases = {
      {"all", {}, {shown(0), shown(1), shown(2), shown(0), shown(1), shown(2), shown(3), shown(4)}},
      {"backwards", {3, 1, {}, {}}, {shown(0), shown(1), shown(2), shown(3), shown(2), shown(1)}},
      {"from past the end", {7, {}, {}, {}}, {shown(0), shown(1), shown(2), shown(4)}},
      {"to past the end", {3, 99, {}, {}}, {shown(0), shown(1), shown(2), shown(3), shown(4)}},
      {"at the front", {0, 1, 0, {}}, {shown(0), shown(1), shown(0), shown(1), shown(2)}},
      {"start past the end", {0, 0, 99, {}}, {shown(0), shown(1), shown(2), shown(0)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both documents are rebuilt for each case, since an insert changes the target's page list.
    auto target = numbered_pages(3).open();
    auto source = numbered_pages(5).open();
    auto pages = insert_pdf(target, source, c.options);
    ASSERT_TRUE(pages) << pages.error().display();
    EXPECT_EQ(page_texts(*target), c.pages);
  }
}

TEST(InsertPdf, CopiesWhatPagesReachOnce) {
  // Pages 10 and 11 share font 5; page 10's annotation points back at its
  // page and at a cycle 22 <-> 23; page 11's link names page 12, which is
  // not imported.
  testpdf::PdfBuilder b = testpdf::rooted();
  // Pages 10 and 11 carry neither MediaBox nor Resources: the box comes from object 2, two levels
  // up, and the font from object 3. As the source's page tree is not copied, the import has to
  // write both onto the page copies.
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .add(2, "<< /Type /Pages /Kids [3 0 R] /Count 3 /MediaBox [0 0 200 300] >>")
      .add(3, "<< /Type /Pages /Parent 2 0 R /Kids [10 0 R 11 0 R 12 0 R] /Count 3 /Resources << /Font << /F1 5 0 R >> >> >>")
      .add(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
      .add(10, "<< /Type /Page /Parent 3 0 R /Annots [20 0 R] /Contents 30 0 R >>")
      .add(11, "<< /Type /Page /Parent 3 0 R /Annots [21 0 R] /Contents 31 0 R >>")
      .add(12, "<< /Type /Page /Parent 3 0 R >>")
      .add(20, "<< /Type /Annot /Subtype /Text /Rect [0 0 1 1] /P 10 0 R /X 22 0 R >>")
      .add(21, "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /Dest [12 0 R /Fit] /Back [10 0 R /Fit] >>")
      .add(22, "<< /Other 23 0 R >>")
      .add(23, "<< /Other 22 0 R >>")
      .stream(30, "", "q Q")
      .stream(31, "", "Q q");
  auto source = b.open();
  auto target = numbered_pages(1).open();
  // The next free number in the target, from which the copies are numbered in the order they are
  // made.
  const std::uint32_t first = target->xref_length();
  auto pages = insert_pdf(target, source, {0, 1, {}, {}});
  ASSERT_TRUE(pages) << pages.error().display();
  // The two pages first, then what they reach in pre-order: annotation 20,
  // the cycle, content 30, font 5; annotation 21, content 31. Nothing of the
  // source's page tree comes along.
  ASSERT_EQ(*pages, (std::vector<ObjectRef>{{first, 0}, {first + 1, 0}}));
  // Nine copies in all: first + 0 and + 1 are the pages, + 2 is annotation 20, + 3 and + 4 are 22
  // and 23, + 5 is content 30, + 6 font 5, + 7 annotation 21 and + 8 content 31. The offsets below
  // depend on this order.
  EXPECT_EQ(target->xref_length(), first + 9);
  const std::uint32_t p0 = first, p1 = first + 1;
  const std::string annot0 = key_text(*target, p0, "Annots");
  ASSERT_EQ(annot0, "[" + std::to_string(first + 2) + " 0 R]");
  // The back reference lands on the page's own copy instead of making a second one.
  EXPECT_EQ(key_text(*target, first + 2, "P"), std::to_string(p0) + " 0 R");
  // Each half of the cycle points at the other's copy, so an object must have its new number
  // before its contents are followed.
  EXPECT_EQ(key_text(*target, first + 3, "Other"), std::to_string(first + 4) + " 0 R");
  EXPECT_EQ(key_text(*target, first + 4, "Other"), std::to_string(first + 3) + " 0 R");
  EXPECT_EQ(key_text(*target, p0, "Resources"), key_text(*target, p1, "Resources"));  // one font copy
  EXPECT_EQ(key_text(*target, p0, "Resources"), "<</Font <</F1 " + std::to_string(first + 6) + " 0 R>>>>");
  EXPECT_EQ(key_text(*target, p0, "MediaBox"), "[0 0 200 300]");
  // The parent is the target's page tree root, not a copy of the source's.
  EXPECT_EQ(key_text(*target, p1, "Parent"), "2 0 R");
  EXPECT_EQ(key_text(*target, p1, "Type"), "/Page");
  const std::uint32_t link = first + 7;
  // Following this link would have brought in page 12, so the reference becomes null while the
  // rest of the destination stays.
  EXPECT_EQ(key_text(*target, link, "Dest"), "[null /Fit]");
  EXPECT_EQ(key_text(*target, link, "Back"), "[" + std::to_string(p0) + " 0 R /Fit]");
  EXPECT_EQ(page_texts(*target), (std::vector<std::string>{shown(0), "q Q", "Q q"}));
}

TEST(InsertPdf, UnreadableObjectsAreCopiedAsNull) {
  // Page 11 reaches a malformed object (20), a number the file lacks (21)
  // and a reference cycle (22 -> 23 -> 22); page 12 reaches the malformed
  // object too. Each is copied once, as null, and every page is imported.
  testpdf::PdfBuilder b = numbered_pages(3);
  b.add(11, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 5 0 R >> >> /Contents 101 0 R "
            "/Annots [20 0 R 21 0 R] /X 22 0 R >>")
      .add(12, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 5 0 R >> >> /Contents 102 0 R "
               "/Annots [20 0 R] >>")
      .add(20, "<< /Type /Annot /Subtype /Text ) >>")
      .add(22, "23 0 R")
      .add(23, "22 0 R");
  auto source = b.open();
  auto target = numbered_pages(1).open();
  auto pages = insert_pdf(target, source, {});
  ASSERT_TRUE(pages) << pages.error().display();
  ASSERT_EQ(pages->size(), 3u);
  EXPECT_EQ(page_texts(*target), (std::vector<std::string>{shown(0), shown(0), shown(1), shown(2)}));
  // The object numbers that "N 0 R" references in a key's text name.
  auto referenced = [&](std::uint32_t page, std::string_view key) {
    // Finds each " 0 R" and walks back over the digits before it, so "[12 0 R 13 0 R]" gives 12
    // and 13. Moving on by 4 steps past the match just handled.
    std::vector<std::uint32_t> out;
    const std::string text = key_text(*target, page, key);
    for (std::size_t at = 0; (at = text.find(" 0 R", at)) != std::string::npos; at += 4) {
      std::size_t from = at;
      while (from > 0 && std::isdigit(static_cast<unsigned char>(text[from - 1]))) --from;
      out.push_back(static_cast<std::uint32_t>(std::stoul(text.substr(from, at - from))));
    }
    return out;
  };
  // Entry 0 of the result is source page 10, so entry 1 is page 11, the one with all three kinds
  // of unreadable object.
  const std::vector<std::uint32_t> annots = referenced((*pages)[1].num, "Annots");
  const std::vector<std::uint32_t> cycle = referenced((*pages)[1].num, "X");
  ASSERT_EQ(annots.size(), 2u);
  ASSERT_EQ(cycle.size(), 1u);
  EXPECT_EQ(referenced((*pages)[2].num, "Annots"), std::vector<std::uint32_t>{annots[0]});  // one copy of 20
  for (std::uint32_t n : {annots[0], annots[1], cycle[0]}) EXPECT_EQ(object_text(*target, n), "null") << n;

  // A restricted copy still reports the object it cannot read.
  auto scratch = copy_pages_to_scratch(source, {PdfObject::ref(20)});
  ASSERT_TRUE(scratch);
  EXPECT_FALSE(scratch->objects[0]);
}

TEST(InsertPdf, SameDocumentAndLongChains) {
  auto store = numbered_pages(3).open();
  // With one store as both source and target, the range has to mean the three pages present at the
  // start, so the result is 3 + 3 = 6.
  ASSERT_TRUE(insert_pdf(store, store, {}));
  EXPECT_EQ(page_texts(*store).size(), 6u);

  // Annotations linked 100,000 deep copy without exhausting the stack.
  constexpr std::uint32_t kDepth = 100000;
  testpdf::PdfBuilder deep = testpdf::rooted();
  deep.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .add(3, "<< /Type /Page /Parent 2 0 R /Annots [10 0 R] >>");
  // Each annotation names the next one and the last names page 3, so the chain closes on the page
  // that is being imported.
  for (std::uint32_t i = 0; i < kDepth; ++i)
    deep.add(10 + i, "<< /Type /Annot /Subtype /Text /Next " + std::to_string(i + 1 < kDepth ? 11 + i : 3) + " 0 R >>");
  auto source = deep.open();
  auto target = numbered_pages(1).open();
  const std::uint32_t first = target->xref_length();
  auto pages = insert_pdf(target, source, {});
  ASSERT_TRUE(pages) << pages.error().display();
  // One page plus one copy per annotation. The page is first, so the annotations run from first +
  // 1 to first + kDepth.
  EXPECT_EQ(target->xref_length(), first + 1 + kDepth);
  // The end of the chain points at the page copy, which shows that the references were still
  // mapped correctly at full depth.
  EXPECT_EQ(key_text(*target, first + kDepth, "Next"), std::to_string(first) + " 0 R");
}

TEST(DeepCopy, StreamBodiesOutsideTheSource) {
  auto source = numbered_pages(1).open();
  const std::uint64_t size = source->source_bytes().size();
  struct Case {
    std::uint64_t offset, length;
    std::string text;
  };
  // The first range starts 2 bytes before the end and asks for 10, so it runs 8 bytes over. In the
  // second, offset plus length wraps round 64 bits to 8, which would look like a valid end if the
  // sum were not checked for overflow.
  const Case cases[] = {
      {size - 2, 10, "source out of bounds: slice past end of source"},
      {std::numeric_limits<std::uint64_t>::max() - 1, 10, "source out of bounds: slice length overflow"},
  };
  for (const Case& c : cases) {
    CopyContext ctx(source, false);
    PdfObject bad(core::PdfStream{core::StreamSource{c.offset, c.length}, {}});
    // The bad stream is the second element of an array, so the error has to come up through the
    // enclosing copy instead of being dropped or turned into null.
    auto copy = deep_copy_object(ctx, PdfObject(core::Array{PdfObject(1), bad}));
    ASSERT_FALSE(copy);
    EXPECT_EQ(copy.error().display(), c.text);
  }
  // A range inside the source is copied as it stands.
  CopyContext ctx(source, false);
  // The first 8 bytes of the file are its version header. The copy holds the bytes themselves and
  // no longer a range in the source, so it can live in another document.
  auto copy = deep_copy_object(ctx, PdfObject(core::PdfStream{core::StreamSource{0, 8}, {}}));
  ASSERT_TRUE(copy);
  EXPECT_EQ(*copy->as_stream()->held_bytes(), "%PDF-1.7");
}

TEST(Scratch, EmptyDocumentBytes) {
  const std::string bytes = core::writer::empty_pdf_bytes();
  EXPECT_EQ(bytes.size(), 239u);
  // The table starts at 116 and its heading takes 9 bytes. Entries are 20 bytes each, so entry 0
  // is at 125, entry 1 at 145 and entry 2 at 165. The startxref value at the end has to be the
  // same 116.
  EXPECT_EQ(bytes.substr(116, 9), "xref\n0 3\n");
  EXPECT_EQ(bytes.substr(145, 20), "0000000015 00000 n \n");
  EXPECT_EQ(bytes.substr(165, 20), "0000000064 00000 n \n");
  EXPECT_EQ(bytes.substr(bytes.size() - 20), "startxref\n116\n%%EOF\n");
  auto store = core::DocumentStore::open(core::make_shared_bytes(bytes), false);
  ASSERT_TRUE(store) << store.error().display();
  // A wrong offset in the table could still open by way of a repair, so this is what shows that
  // the written offsets are right.
  EXPECT_FALSE((*store)->repaired());
  EXPECT_TRUE(core::pagetree::page_refs(**store).empty());
}

TEST(Scratch, RestrictedCopiesKeepImageKeys) {
  core::Limits limits;
  // Deep enough for the image and its colour space, but one level short of what the chain from
  // object 6 needs.
  limits.max_recursion_depth = 6;
  testpdf::PdfBuilder b = testpdf::rooted();
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .add(2, "<< /Type /Pages /Kids [] /Count 0 >>")
      .stream(3, "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace 4 0 R /BitsPerComponent 8 "
                 "/Metadata 5 0 R /Filter /ASCIIHexDecode",
              "FF>")
      .add(4, "[/Indexed /DeviceRGB 0 <FF0000>]")
      .stream(5, "/Type /Metadata", "<x/>")
      .add(6, "<< /Decode [7 0 R] >>")
      .add(7, "[8 0 R]")
      .add(8, "[9 0 R]")
      .add(9, "[1]");
  auto source = b.open(limits);
  // Resolved here so that the first two inputs are passed as values, while the third names the
  // same image by reference.
  auto image = source->resolve({3, 0});
  auto nested = source->resolve({6, 0});
  ASSERT_TRUE(image && nested);
  // The second input is meant to fail between two good ones: the call must still succeed and keep
  // one result per input, in the same order.
  auto scratch = copy_pages_to_scratch(source, {**image, **nested, PdfObject::ref(3)});
  ASSERT_TRUE(scratch) << scratch.error().display();
  ASSERT_EQ(scratch->objects.size(), 3u);
  ASSERT_TRUE(scratch->objects[0]);
  // An input given as a value comes back as a value: the stream itself, not a reference to a copy
  // in the scratch document.
  const core::PdfStream* s = scratch->objects[0]->as_stream();
  ASSERT_NE(s, nullptr);
  std::vector<std::string> keys;
  for (const auto& e : s->dict) keys.push_back(e.first);
  // Metadata is the one key of those written above that is left out; the others decide how the
  // samples are read.
  EXPECT_EQ(keys, (std::vector<std::string>{"BitsPerComponent", "ColorSpace", "Filter", "Height", "Subtype", "Type",
                                            "Width"}));
  // The colour space went to the scratch document as object 3; the metadata
  // did not go at all.
  EXPECT_EQ(*s->dict.get("ColorSpace"), PdfObject::ref(3));
  // An empty scratch document uses numbers 0 to 2, so the first object copied into it is 3.
  EXPECT_EQ(object_text(*scratch->store, 3), "[/Indexed /DeviceRGB 0 <FF0000>]");
  // 3, the copies of 7 and 8 that the failed second input had begun (4, 5,
  // unreferenced), and the image itself, 6.
  EXPECT_EQ(scratch->store->xref_length(), 7u);
  // The body was copied still encoded and its Filter kept, so decoding it in the scratch store
  // turns the hex text FF> into one byte.
  auto decoded = scratch->store->stream_data(*s);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->data, "\xFF");
  EXPECT_FALSE(scratch->objects[1]);  // nested past the depth limit (dict, array, 7, array, 8, array, 9)
  ASSERT_TRUE(scratch->objects[2]);
  // The third input reuses the colour space copied for the first one, so the image is the only new
  // object it needs.
  EXPECT_EQ(*scratch->objects[2], PdfObject::ref(6));
}

// A 612 x 792 target page (object 3) and a source with one page (object 3)
// of the given entries.
struct Placement {
  core::StoreHandle target;
  core::StoreHandle source;
};

// The font hangs on the page tree root, so a placed page reaches it only by inheritance. Stream 7
// claims to be deflated but cannot be decoded, and 6 and 8 are plain text on either side of it.
Placement placement(const std::string& source_page) {
  testpdf::PdfBuilder src = testpdf::rooted();
  src.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /Resources << /Font << /F1 5 0 R >> >> >>")
      .add(3, "<< /Type /Page /Parent 2 0 R " + source_page + " >>")
      .add(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
      .stream(6, "", "BT /F1 12 Tf (one) Tj ET")
      .stream(7, "/Filter /FlateDecode", "not deflate")
      .stream(8, "", "BT /F1 12 Tf (two) Tj ET");
  return {testing::one_page().open(), src.open()};
}

TEST(ShowPdfPage, PlacementMatrices) {
  struct Case {
    std::string page;
    core::Rect rect;
    std::string cm;
  };
  // The first case scales 612 x 792 to half size, and 792 - 396 = 396 is the lower edge. A quarter
  // turn swaps the sides, so those cases use a 396 x 306 rectangle. -90 gives the same matrix as
  // 270, and 45, not being a quarter turn, counts as none. The 180 case also has its corners
  // reversed. In the last one the box starts at 100, so half of that is taken off: 0 - 50 = -50
  // and 792 - 200 - 50 = 542.
  const Case cases[] = {
      {"/MediaBox [0 0 612 792]", {0, 0, 306, 396}, "0.5 0 0 0.5 0 396"},
      {"/MediaBox [0 0 612 792] /Rotate 90", {0, 0, 396, 306}, "0 -0.5 0.5 0 0 792"},
      {"/MediaBox [0 0 612 792] /Rotate 270", {0, 0, 396, 306}, "0 0.5 -0.5 0 396 486"},
      {"/MediaBox [0 0 612 792] /Rotate -90", {0, 0, 396, 306}, "0 0.5 -0.5 0 396 486"},
      {"/MediaBox [0 0 612 792] /Rotate 45", {0, 0, 306, 396}, "0.5 0 0 0.5 0 396"},
      {"/MediaBox [0 0 612 792] /Rotate 180", {306, 396, 0, 0}, "-0.5 0 0 -0.5 306 792"},
      {"/MediaBox [100 100 400 500]", {0, 0, 150, 200}, "0.5 0 0 0.5 -50 542"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    // A new pair of documents per case, so the form is named Fm0 each time.
    Placement p = placement(c.page);
    auto name = show_pdf_page(p.target, {3, 0}, p.source, 0, c.rect, 0);
    ASSERT_TRUE(name) << name.error().display();
    EXPECT_EQ(*name, "Fm0");
    EXPECT_EQ(page_content(*p.target, 3), "q\n" + c.cm + " cm\n/Fm0 Do\nQ\n");
  }
}

TEST(ShowPdfPage, FormHoldsJoinedContentAndCopiedResources) {
  // The middle stream cannot be decoded; it must be left out without losing the two around it or
  // failing the call.
  Placement p = placement("/MediaBox [0 0 612 792] /Contents [6 0 R 7 0 R 8 0 R]");
  // The next free number, which goes to the font: what the form refers to is copied before the
  // form itself is added.
  const std::uint32_t first = p.target->xref_length();
  auto name = show_pdf_page(p.target, {3, 0}, p.source, 0, {0, 0, 100, 100}, 0);
  ASSERT_TRUE(name) << name.error().display();
  // The font first, then the form.
  const std::uint32_t form = first + 1;
  EXPECT_EQ(key_text(*p.target, 3, "Resources"), "<</XObject <</Fm0 " + std::to_string(form) + " 0 R>>>>");
  // The form keeps the source page's own box and coordinates; the scaling is done by the matrix in
  // the target's content.
  EXPECT_EQ(key_text(*p.target, form, "BBox"), "[0.0 0.0 612.0 792.0]");
  EXPECT_EQ(key_text(*p.target, form, "Resources"), "<</Font <</F1 " + std::to_string(first) + " 0 R>>>>");
  EXPECT_EQ(key_text(*p.target, form, "OC"), "<absent>");
  // The two readable streams are joined with a newline, so that the last operator of one cannot
  // run into the first of the next.
  EXPECT_EQ(stream_text(*p.target, form), "BT /F1 12 Tf (one) Tj ET\nBT /F1 12 Tf (two) Tj ET");
  EXPECT_EQ(key_text(*p.target, first, "BaseFont"), "/Helvetica");
  // Placing the same page again must take a new name, since Fm0 is already in the page's
  // resources.
  auto second = show_pdf_page(p.target, {3, 0}, p.source, 0, {0, 0, 100, 100}, 0);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, "Fm1");
}

TEST(ShowPdfPage, Refusals) {
  struct Case {
    std::string page;
    std::uint64_t pno;
    std::uint32_t oc;
    std::string text;
  };
  // The boxes have no width in one case and no height in the other, and either would leave nothing
  // to divide by when scaling. The last case is wrong twice, with page 1 of a one-page source and
  // object 3, which is a page and not an optional content group; its message shows that the group
  // is checked first.
  const Case cases[] = {
      {"/MediaBox [0 0 612 792]", 1, 0, "unsupported: show_pdf_page: source page out of range"},
      {"/MediaBox [0 0 0 792]", 0, 0, "unsupported: show_pdf_page: source page has an empty MediaBox"},
      {"/MediaBox [10 10 300 10]", 0, 0, "unsupported: show_pdf_page: source page has an empty MediaBox"},
      {"/MediaBox [0 0 612 792]", 1, 3, "invalid argument: bad optional content: 'oc'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Placement p = placement(c.page);
    const std::uint32_t length = p.target->xref_length();
    auto name = show_pdf_page(p.target, {3, 0}, p.source, c.pno, {0, 0, 10, 10}, c.oc);
    ASSERT_FALSE(name);
    EXPECT_EQ(name.error().display(), c.text);
    // A refusal must come before anything is copied, or the target would keep objects that nothing
    // refers to.
    EXPECT_EQ(p.target->xref_length(), length);
  }
}

}  // namespace
}  // namespace pagewren::edit::merge
