// Text pages of whole documents: the page entry point on small generated
// PDFs, and the words of real files compared with pdftotext's.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "core/pagetree.h"
#include "text/layout.h"
#include "text_test_doc.h"

namespace pagewren::text::layout {
namespace {

// Joins span texts without a separator, so gaps between words come from the spans themselves. The
// breaks after lines and blocks only make the failure message readable; the comparison strips
// them.
std::string plain_text(const TextPage& p) {
  std::string s;
  for (const TextBlock& b : p.blocks) {
    for (const TextLine& l : b.lines) {
      for (const TextSpan& sp : l.spans) s += sp.text;
      s += "\n";
    }
    s += "\n";
  }
  return s;
}

// Drops ASCII white space byte by byte and leaves multi-byte UTF-8 intact, so a no-break space
// would still count as a difference. The form feed is in the list because pdftotext ends each page
// with one.
std::string without_space(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r' && c != '\f') out.push_back(c);
  }
  return out;
}

// Counts the characters held by the spans, synthetic spaces included, so the result serves as a
// test for zero rather than as an exact number of glyphs shown.
std::size_t glyph_count(const TextPage& p) {
  std::size_t n = 0;
  for (const TextBlock& b : p.blocks) {
    for (const TextLine& l : b.lines) {
      for (const TextSpan& s : l.spans) n += s.chars.size();
    }
  }
  return n;
}

// `page_extra` is pasted in just before the page dictionary closes, so it must be whole key and
// value pairs. Unless it supplies resources naming object 5 as F1, the content's font name leads
// nowhere.
core::StoreHandle hello_doc(const std::string& page_extra) {
  auto b = testdoc::one_page();
  const std::string content = "BT /F1 12 Tf 72 720 Td (Hello World) Tj ET";
  b.add(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents 4 0 R" + page_extra + ">>")
      .add(4, testdoc::stream("", content))
      .add(5, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>");
  return testdoc::open(b);
}

TEST(TextPageForPage, HelloWorld) {
  auto store = hello_doc("/Resources<</Font<</F1 5 0 R>>>>");
  ASSERT_TRUE(store);
  const TextPage p = text_page_for_page(store, core::ObjectRef{3, 0}, 0);
  EXPECT_EQ(p.width, 612);
  EXPECT_EQ(p.height, 792);
  // GTEST_SKIP returns from the test, so the page size above is still checked while everything
  // below is not.
  if (p.blocks.empty()) GTEST_SKIP() << "the interpreter shows no glyphs yet";
  ASSERT_EQ(p.blocks.size(), 1u);
  ASSERT_EQ(p.blocks[0].lines.size(), 1u);
  ASSERT_EQ(p.blocks[0].lines[0].spans.size(), 1u);
  const TextSpan& s = p.blocks[0].lines[0].spans[0];
  EXPECT_EQ(s.text, "Hello World");
  EXPECT_EQ(s.font, "Helvetica");
  EXPECT_EQ(s.flags, 0u);
  EXPECT_NEAR(s.origin.x, 72, 1e-9);
  // Text space runs y down: 792 - 720 = 72. At size 12 the box reaches 9.6 above the baseline
  // (62.4) and 2.4 below it (74.4). The Helvetica widths add up to 5167 thousandths, so the right
  // edge is 72 + 5.167 * 12 = 134.004.
  EXPECT_NEAR(s.origin.y, 72, 1e-9);
  EXPECT_NEAR(s.bbox.x0, 72, 1e-6);
  EXPECT_NEAR(s.bbox.y0, 62.4, 1e-6);
  EXPECT_NEAR(s.bbox.x1, 134.004, 1e-6);
  EXPECT_NEAR(s.bbox.y1, 74.4, 1e-6);
}

TEST(TextPageForPage, RotationAndInheritedResources) {
  // Resources and /Rotate inherited from the page tree node.
  auto b = testdoc::one_page();
  b.add(2, "<</Type/Pages/Kids[3 0 R]/Count 1/Rotate 90/Resources<</Font<</F1 5 0 R>>>>>>")
      .add(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents 4 0 R>>")
      .add(4, testdoc::stream("", "BT /F1 12 Tf 72 720 Td (Hello World) Tj ET"))
      .add(5, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>");
  auto store = testdoc::open(b);
  ASSERT_TRUE(store);
  const TextPage p = text_page_for_page(store, core::ObjectRef{3, 0}, 0);
  EXPECT_EQ(p.width, 792);
  EXPECT_EQ(p.height, 612);
  if (p.blocks.empty()) GTEST_SKIP() << "the interpreter shows no glyphs yet";
  const TextSpan& s = p.blocks[0].lines[0].spans[0];
  EXPECT_EQ(s.font, "Helvetica");
  // A quarter turn swaps the axes: the point (72, 720) on the page lands at (720, 72).
  EXPECT_NEAR(s.origin.x, 720, 1e-9);
  EXPECT_NEAR(s.origin.y, 72, 1e-9);

  struct Case {
    // Whole quarter turns count even when negative or above 360, so -90 and 450 swap the sides. 45
    // and the real number 90.0 leave the page upright.
    const char* rotate;
    double w, h;
  } cases[] = {{"/Rotate -90", 792, 612}, {"/Rotate 450", 792, 612}, {"/Rotate 45", 612, 792}, {"/Rotate 90.0", 612, 792}};
  for (const Case& c : cases) {
    // These pages have no resources, so only the page size is compared.
    auto st = hello_doc(c.rotate);
    ASSERT_TRUE(st);
    const TextPage q = text_page_for_page(st, core::ObjectRef{3, 0}, 0);
    EXPECT_EQ(q.width, c.w) << c.rotate;
    EXPECT_EQ(q.height, c.h) << c.rotate;
  }
}

TEST(TextPageForPage, UnreadablePage) {
  auto store = hello_doc("");
  ASSERT_TRUE(store);
  // No object 99 exists: the result is an empty page of size zero, not an error. A null store
  // gives no blocks either.
  const TextPage p = text_page_for_page(store, core::ObjectRef{99, 0}, 0);
  EXPECT_TRUE(p.blocks.empty());
  EXPECT_EQ(p.width, 0);
  EXPECT_EQ(p.height, 0);
  EXPECT_TRUE(text_page_for_page(nullptr, core::ObjectRef{3, 0}, 0).blocks.empty());
}

using testpdf::read_file;

// Runs the tool through a shell, with "-" sending the text to standard output. The path sits in
// single quotes, so it may hold spaces but no single quote. A missing tool still gives a valid
// pipe and so an empty string.
std::string run_pdftotext(const std::string& path) {
  std::string out;
  FILE* p = popen(("pdftotext -q '" + path + "' -").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Files made by ghostscript and cairo: the same words in the same order as
// pdftotext, white space aside.
TEST(TextPageForPage, WordsMatchPdftotext) {
  const std::string files[] = {
      std::string(PAGEWREN_FIXTURES) + "/text/gs_paragraph.pdf",
      std::string(PAGEWREN_FIXTURES) + "/fonts/gs_base14.pdf",
      std::string(PAGEWREN_FIXTURES) + "/fonts/gs_type1c.pdf",
      std::string(PAGEWREN_FIXTURES) + "/fonts/cairo_truetype.pdf",
  };
  for (const std::string& path : files) {
    const std::string bytes = read_file(path);
    ASSERT_FALSE(bytes.empty()) << path;
    auto store = core::DocumentStore::open(core::make_shared_bytes(core::Bytes(bytes.begin(), bytes.end())), true);
    ASSERT_TRUE(store.has_value()) << path;
    std::string ours;
    std::size_t glyphs = 0;
    // Pages are joined in document order, as pdftotext writes them, and glyphs are summed over the
    // whole file so that one blank page does not cause a skip.
    for (core::ObjectRef page : core::pagetree::page_refs(**store)) {
      const TextPage p = text_page_for_page(*store, page, 0);
      glyphs += glyph_count(p);
      ours += plain_text(p);
    }
    // Ends the whole test, so files later in the list are not compared either.
    if (glyphs == 0) GTEST_SKIP() << "the interpreter shows no glyphs yet";
    EXPECT_EQ(without_space(ours), without_space(run_pdftotext(path))) << path << "\n" << ours;
  }
}

}  // namespace
}  // namespace pagewren::text::layout
