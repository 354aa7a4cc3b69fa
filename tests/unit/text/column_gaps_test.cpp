// Column gaps between columns of text, spanning header rows above them and
// the merge records that offer such a header whole.
#include <gtest/gtest.h>


#include "order_test_util.h"
#include "text/reading_order.h"

namespace pagewren::text::layout {
namespace {

// Glyphs in text space, one row per baseline, as line grouping hands them
// over: every row ordered along x.
struct Rows {
  std::vector<LayoutGlyph> glyphs;
  std::vector<GlyphIndices> rows;

  // A run of n glyphs `w` wide from x on baseline y, into row r.
  Rows& run(std::size_t r, double x, double y, int n, double w = 5, double size = 10) {
    if (rows.size() <= r) rows.resize(r + 1);
    for (int k = 0; k < n; ++k) {
      LayoutGlyph g;
      g.text = "a";
      g.own_run().font = "Helvetica";
      g.origin = {x + k * w, y};
      g.bbox = Rect{x + k * w, y - 0.9 * size, x + (k + 1) * w, y + 0.2 * size};
      g.own_run().size = size;
      g.own_run().ascender = 0.9;
      g.own_run().descender = -0.2;
      g.seq = glyphs.size();
      rows[r].push_back(glyphs.size());
      glyphs.push_back(g);
    }
    return *this;
  }
  // n body rows of two columns: x 50..250 and `right`..right+200.
  Rows& columns(int n, double right = 280, double top = 100) {
    const std::size_t first = rows.size();
    for (int r = 0; r < n; ++r) {
      run(first + r, 50, top + 12 * r, 40);
      run(first + r, right, top + 12 * r, 40);
    }
    return *this;
  }
};

TEST(ColumnGaps, Gaps) {
  struct Case {
    const char* name;
    Rows rows;
    std::size_t gaps;
  };
  Rows crossed;  // a gutter each of whose bins two glyph boxes cover
  crossed.columns(20).run(20, 240, 400, 1, 40).run(21, 240, 412, 1, 40);
  Rows few_rows_crossed;  // the same with m <= 3: only empty bins count
  few_rows_crossed.columns(2).run(2, 240, 400, 1, 40).run(3, 240, 412, 1, 40);
  Rows crossed_thrice = crossed;
  crossed_thrice.run(22, 240, 424, 1, 40);
  Rows one_column;
  for (int r = 0; r < 20; ++r) one_column.run(r, 50, 100 + 12 * r, 86);
  // Unbroken lines whose first and last points only one line reaches.
  Rows ragged = one_column;
  ragged.run(20, 48.5, 340, 87).run(21, 50, 352, 86).run(21, 480, 352, 1, 1.5);
  // Two columns whose baselines never meet: every row is one unbroken
  // stretch, and the gutter between them is still a gap.
  Rows staggered;
  for (int r = 0; r < 20; ++r) staggered.run(2 * r, 50, 100 + 12 * r, 40).run(2 * r + 1, 280, 106 + 12 * r, 40);
  // n narrow columns 25 wide with 10-point gutters over 20 rows, then
  // `sparse` more columns on the first row only: gutters with less than
  // half of the bins to their right dense (the last dense columns and the
  // sparse ones) have too little text on that side. Few gutters take their
  // medians one by one, many from running medians: both must agree.
  auto narrow = [](int n, int sparse) {
    Rows r;
    for (int row = 0; row < 20; ++row) {
      for (int c = 0; c < n; ++c) r.run(row, 50 + c * 35, 100 + 12 * row, 5);
    }
    for (int c = n; c < n + sparse; ++c) r.run(0, 50 + c * 35, 100, 5);
    return r;
  };
  Case cases[] = {
      {"two columns", Rows{}.columns(20), 1},
      {"one justified column", one_column, 0},
      {"three rows", Rows{}.columns(3), 0},
      {"narrower than 0.4 x the glyph size", Rows{}.columns(20, 253), 0},
      {"crossed twice with m >= 10", crossed, 1},
      {"crossed twice with m <= 3", few_rows_crossed, 0},
      {"crossed three times", crossed_thrice, 0},
      {"one column ragged at both edges", ragged, 0},
      {"columns on staggered baselines", staggered, 1},
      {"four columns, two sparse ones", narrow(4, 2), 1},
      {"ten columns, two sparse ones", narrow(10, 2), 7},
      {"twelve columns", narrow(12, 0), 11},
  };
  for (const Case& c : cases) EXPECT_EQ(find_column_gaps(c.rows.rows, c.rows.glyphs).size(), c.gaps) << c.name;

  // The gap covers the gutter between the glyph boxes; two rows with a pair
  // across it on their own baselines confirm it.
  Rows two = Rows{}.columns(20);
  const std::vector<ColumnGap> g = find_column_gaps(two.rows, two.glyphs);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].x0, 251);
  EXPECT_EQ(g[0].x1, 280);
  EXPECT_TRUE(g[0].confirmed);
  // Every row on one baseline: a single baseline confirms nothing.
  Rows flat = Rows{}.columns(20);
  for (LayoutGlyph& gl : flat.glyphs) gl.origin.y = 100;
  const std::vector<ColumnGap> f = find_column_gaps(flat.rows, flat.glyphs);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_FALSE(f[0].confirmed);
  // Columns on staggered baselines: no row holds a pair across the gutter.
  const std::vector<ColumnGap> st = find_column_gaps(staggered.rows, staggered.glyphs);
  ASSERT_EQ(st.size(), 1u);
  EXPECT_EQ(st[0].x0, 251);
  EXPECT_EQ(st[0].x1, 280);
  EXPECT_FALSE(st[0].confirmed);
}

// A glyph box of absurd width would ask for a coverage counter per point of
// it: the search gives up instead of allocating.
TEST(ColumnGaps, AbsurdWidthGivesNoGaps) {
  Rows r = Rows{}.columns(20);
  r.run(20, 50, 400, 1, 1e15);
  EXPECT_TRUE(find_column_gaps(r.rows, r.glyphs).empty());
}

TEST(ColumnGaps, SpanningHeader) {
  struct Case {
    const char* name;
    double title_gap;       // extra space in the title where it crosses the gutter
    double body_top;        // baseline of the first body row
    double title_wobble;    // baseline shift of the title's second half
    bool header;
  };
  const Case cases[] = {
      {"title straight across the gutter", 0, 100, 0, true},
      {"title with a wide gap at the gutter", 9, 100, 0, false},
      {"title on two baselines", 0, 100, 0.01, false},
      {"tight layout", 0, 60, 0, false},
  };
  for (const Case& c : cases) {
    Rows r;
    // Title row: size 10, 5 wide glyphs from x 100 to 265 (the middle of
    // the gutter), then on from 265 (+ the gap) to 430, baseline 50.
    r.run(0, 100, 50, 33);
    r.run(0, 265 + c.title_gap, 50 + c.title_wobble, 33);
    r.columns(20, 280, c.body_top);
    const std::vector<ColumnGap> gaps = find_column_gaps(r.rows, r.glyphs);
    ASSERT_FALSE(gaps.empty()) << c.name;
    const auto h = find_spanning_header(r.rows, r.glyphs, gaps);
    EXPECT_EQ(h.has_value(), c.header) << c.name;
    EXPECT_EQ(h.value_or(0), 0u) << c.name;
    EXPECT_FALSE(find_spanning_header(r.rows, r.glyphs, {})) << c.name;
  }
}

// Header merges are matched to their lines by the lines' characters: a
// page of span texts that has one is made at the plain level instead, with
// the same lines and spans, and its characters kept.
TEST(ColumnGaps, SpanTextPageWithSpanningHeaderKeepsItsCharacters) {
  // Three columns of size-10 text: a narrow gutter (150 to 156) between
  // two on staggered baselines, which no row confirms, and a wide one (256
  // to 290). The size-16 title above runs straight across the wide gutter
  // and leaves a small gap at the narrow one: row splitting cuts it there,
  // the header pass keeps it whole.
  Rows r;
  r.run(0, 60, 40, 11, 8, 16).run(0, 153, 40, 25, 8, 16);
  for (int k = 0; k < 20; ++k) {
    r.run(1 + 2 * k, 50, 100 + 12 * k, 20).run(1 + 2 * k, 290, 100 + 12 * k, 20);
    r.run(2 + 2 * k, 156, 106 + 12 * k, 20);
  }
  const auto plain = group_lines(r.glyphs, false, TextDetail::kPlain);
  const auto text = group_lines(r.glyphs, false, TextDetail::kSpanText);
  ASSERT_FALSE(text.second.empty());
  ASSERT_EQ(text.first.size(), plain.first.size());
  for (std::size_t i = 0; i < text.first.size(); ++i) {
    const TextLine& t = text.first[i];
    EXPECT_FALSE(t.summary.has_value()) << i;
    ASSERT_EQ(t.spans.size(), plain.first[i].spans.size()) << i;
    for (std::size_t k = 0; k < t.spans.size(); ++k) {
      EXPECT_EQ(t.spans[k].text, plain.first[i].spans[k].text) << i;
      EXPECT_EQ(t.spans[k].chars.size(), plain.first[i].spans[k].chars.size()) << i;
      EXPECT_FALSE(t.spans[k].chars.empty()) << i;
    }
  }
}

// Line grouping tells its caller when the glyphs' captured list is no
// longer read: below full detail, on a page with no header row to merge
// (a merge assembles its line in full, which reads the list).
TEST(ColumnGaps, CapturedListIsLetGoOnlyWhereNoLineReadsIt) {
  Rows header;  // the page above: a title across two gutters
  header.run(0, 60, 40, 11, 8, 16).run(0, 153, 40, 25, 8, 16);
  for (int k = 0; k < 20; ++k) {
    header.run(1 + 2 * k, 50, 100 + 12 * k, 20).run(1 + 2 * k, 290, 100 + 12 * k, 20);
    header.run(2 + 2 * k, 156, 106 + 12 * k, 20);
  }
  Rows body;
  body.columns(20);
  struct Case {
    const char* name;
    const Rows* rows;
    TextDetail detail;
    bool let_go;
  };
  const Case cases[] = {
      {"header, span texts", &header, TextDetail::kSpanText, false},
      {"header, plain", &header, TextDetail::kPlain, false},
      {"columns, span texts", &body, TextDetail::kSpanText, true},
      {"columns, plain", &body, TextDetail::kPlain, true},
      {"columns, full", &body, TextDetail::kFull, false},
  };
  for (const Case& c : cases) {
    int calls = 0;
    const auto lines = group_lines(c.rows->glyphs, false, c.detail, [&] { ++calls; });
    EXPECT_EQ(calls, c.let_go ? 1 : 0) << c.name;
    EXPECT_FALSE(lines.first.empty()) << c.name;
  }
}

TEST(ColumnGaps, HeaderMerges) {
  // A title of three pieces as row splitting left them; whole it holds them
  // all, so one record names the three pieces and carries the whole line.
  Rows r;
  r.run(0, 100, 50, 10).run(0, 150, 50, 10).run(0, 200, 50, 10);
  const GlyphIndices& row = r.rows[0];
  const std::vector<GlyphIndices> pieces{{row.begin(), row.begin() + 10},
                                         {row.begin() + 10, row.begin() + 20},
                                         {row.begin() + 20, row.end()}};
  std::vector<HeaderMerge> m = make_header_merges(row, pieces, r.glyphs, {}, 11, false);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].segment_seqs, (std::vector<std::uint64_t>{0, 10, 20}));
  EXPECT_EQ(m[0].row_seqs, (std::vector<std::uint64_t>{0, 10, 20}));
  EXPECT_EQ(ordertest::line_text(m[0].line), std::string(30, 'a'));
  EXPECT_EQ(m[0].line.seq, 0u);

  // A whole segment holding a single piece offers nothing.
  Rows apart;
  apart.run(0, 100, 50, 10).run(0, 300, 50, 10);
  const GlyphIndices& row2 = apart.rows[0];
  const std::vector<GlyphIndices> two{{row2.begin(), row2.begin() + 10}, {row2.begin() + 10, row2.end()}};
  EXPECT_TRUE(make_header_merges(row2, two, apart.glyphs, {}, 11, false).empty());
}

}  // namespace
}  // namespace pagewren::text::layout
