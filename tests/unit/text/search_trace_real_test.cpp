// Search and text trace on text pages built from small interpreted PDFs.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "core/pagetree.h"
#include "text/layout.h"
#include "text/search.h"
#include "text/trace.h"
#include "text_test_doc.h"

namespace pagewren::text {
namespace {

// Two subsets of one base font shown back to back on the first line, and a
// second line below it.
TextPage two_subset_page() {
  auto b = testdoc::one_page();
  // The second font follows with no Td, so World starts where Hello ended. The second BT resets
  // the text position, so 72 700 is measured from the page origin, not from the first line.
  const std::string content =
      "BT /F1 12 Tf 72 720 Td (Hello) Tj /F2 12 Tf (World) Tj ET "
      "BT /F1 12 Tf 72 700 Td (second LINE) Tj ET";
  b.add(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents 4 0 R"
           "/Resources<</Font<</F1 5 0 R/F2 6 0 R>>>>>>")
      .add(4, testdoc::stream("", content))
      .add(5, "<</Type/Font/Subtype/Type1/BaseFont/ABCDEF+Helvetica>>")
      .add(6, "<</Type/Font/Subtype/Type1/BaseFont/GHIJKL+Helvetica>>");
  auto store = testdoc::open(b);
  EXPECT_TRUE(store);
  // An ASSERT macro cannot be used in a function that returns a value, so a failed open yields a
  // page with no blocks. Callers must assert that blocks is not empty before going on.
  if (!store) return {};
  return layout::text_page_for_page(store, core::ObjectRef{3, 0}, 0);
}

TEST(SearchTraceReal, SearchOnAnInterpretedPage) {
  const TextPage page = two_subset_page();
  ASSERT_FALSE(page.blocks.empty());
  // The needle runs over the font change: with no space between the two shows and both on one
  // line, the hit is a single quad.
  const auto one = search::search_text_page(page, "helloworld");
  ASSERT_EQ(one.size(), 1u);
  // Text space has y downwards: the first line's top is near 792 - 720 - ascent.
  EXPECT_NEAR(one[0].ul.x, 72, 1e-6);
  EXPECT_LT(one[0].ul.y, 72);
  EXPECT_GT(one[0].ll.y, one[0].ul.y);
  EXPECT_GT(one[0].ur.x, one[0].ul.x);

  // Here the line break stands for the space in the needle, so the one occurrence gives two quads,
  // upper line first.
  const auto two = search::search_text_page(page, "WORLD SECOND");
  ASSERT_EQ(two.size(), 2u);
  EXPECT_LT(two[0].ul.y, two[1].ul.y);
  EXPECT_NEAR(two[1].ul.x, 72, 1e-6);
  // The second baseline is at y = 792 - 700 = 92 and the clip ends at y = 80, above the text of
  // that line, so the hit is dropped.
  EXPECT_TRUE(search::search_text_page(page, "second  line", {Rect{0, 0, 612, 80}, 0}).empty());
}

TEST(SearchTraceReal, TraceNamesSubsetsWhenAsked) {
  const TextPage page = two_subset_page();
  ASSERT_FALSE(page.blocks.empty());
  const auto whole = trace::text_trace(page, false);
  const auto split = trace::text_trace(page, true);
  ASSERT_FALSE(whole.empty());
  // Without splitting, the record carries the base font name with the subset prefix and its plus
  // sign removed.
  EXPECT_EQ(whole[0].font, "Helvetica");
  // Splitting only ever adds records; the first line shows both subsets.
  EXPECT_GT(split.size(), whole.size());
  EXPECT_EQ(split[0].font, "ABCDEF+Helvetica");
  EXPECT_EQ(split[1].font, "GHIJKL+Helvetica");
  std::size_t glyphs_whole = 0, glyphs_split = 0;
  for (const auto& t : whole) glyphs_whole += t.chars.size();
  for (std::size_t i = 0; i < split.size(); ++i) {
    glyphs_split += split[i].chars.size();
    EXPECT_EQ(split[i].seqno, i);
  }
  // Splitting may only redistribute chars among records, never lose or repeat one.
  EXPECT_EQ(glyphs_whole, glyphs_split);
  const auto log = trace::bbox_log(page);
  // The log has one record per line here, however many fonts the line uses.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].op, "fill-text");
}

using testpdf::read_file;

// Edges count as inside: boxes that meet at x = 10 give 10 >= 10 and overlap, unlike a search
// clip, where touching is not enough.
bool overlaps(const Rect& a, const Rect& b) {
  return std::fmin(a.x1, b.x1) >= std::fmax(a.x0, b.x0) && std::fmin(a.y1, b.y1) >= std::fmax(a.y0, b.y0);
}

// On pages of real files: every span's own text is found, one of the hits
// lies on that span, and the traces account for every char of the page.
TEST(SearchTraceReal, RealFilesFindTheirOwnSpans) {
  const std::string files[] = {
      std::string(PAGEWREN_FIXTURES) + "/text/gs_paragraph.pdf",
      std::string(PAGEWREN_FIXTURES) + "/fonts/gs_type1c.pdf",
      std::string(PAGEWREN_FIXTURES) + "/fonts/cairo_truetype.pdf",
  };
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    const std::string bytes = read_file(path);
    ASSERT_FALSE(bytes.empty());
    auto store = core::DocumentStore::open(core::make_shared_bytes(core::Bytes(bytes.begin(), bytes.end())), true);
    ASSERT_TRUE(store.has_value());
    std::size_t spans_checked = 0;
    for (core::ObjectRef ref : core::pagetree::page_refs(**store)) {
      const TextPage page = layout::text_page_for_page(*store, ref, 0);
      std::size_t chars = 0, lines = 0, images = 0;
      for (const TextBlock& block : page.blocks) {
        if (block.type == 1) ++images;
        lines += block.lines.size();
        for (const TextLine& line : block.lines) {
          for (const TextSpan& span : line.spans) {
            // Counted before blank spans are skipped below, because the traces must account for
            // their chars too.
            chars += span.chars.size();
            // A needle of spaces alone would match white space anywhere on the page and an empty
            // one matches nothing, so neither says anything about this span.
            if (span.text.find_first_not_of(' ') == std::string::npos) continue;
            const auto quads = search::search_text_page(page, span.text);
            ASSERT_FALSE(quads.empty()) << span.text;
            // The same text may occur elsewhere on the page, so one hit on the span is enough.
            bool on_span = false;
            for (const Quad& q : quads) on_span = on_span || overlaps(Rect{q.ul.x, q.ul.y, q.lr.x, q.lr.y}, span.bbox);
            EXPECT_TRUE(on_span) << span.text;
            ++spans_checked;
          }
        }
      }
      EXPECT_EQ(trace::bbox_log(page).size(), lines + images);
      for (bool split : {false, true}) {
        std::size_t traced = 0;
        for (const trace::TraceSpan& t : trace::text_trace(page, split)) traced += t.chars.size();
        EXPECT_EQ(traced, chars);
      }
    }
    // The count restarts for each file, so a file whose pages yield no text fails instead of
    // passing with nothing checked.
    EXPECT_GT(spans_checked, 0u);
  }
}

}  // namespace
}  // namespace pagewren::text
