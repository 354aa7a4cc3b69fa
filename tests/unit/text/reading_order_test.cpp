// Reading order of lines: columns, bands across them, vertical gaps, stacked
// column regions, tag columns, and pages built to break it.
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "order_test_util.h"
#include "text/reading_order.h"

namespace pagewren::text::layout {
namespace {

using ordertest::make_line;

// Lines named by their text; the groups are written as names joined by
// spaces, one string per group.
struct Page {
  std::vector<TextLine> lines;
  Page& add(const std::string& name, double x, double y, double width = 200, double size = 10) {
    lines.push_back(make_line(name, x, y, size, width / static_cast<double>(name.size())));
    return *this;
  }
  // A column of n lines named prefix0, prefix1, ... from baseline y down.
  Page& column(const std::string& prefix, int n, double x, double y, double width = 200, double lead = 12) {
    for (int k = 0; k < n; ++k) add(prefix + std::to_string(k), x, y + k * lead, width);
    return *this;
  }
  std::vector<std::string> order() const {
    LineList all(lines.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    LineGroups groups;
    order_lines(lines, all, groups);
    return names(groups);
  }
  std::vector<std::string> names(const LineGroups& groups) const {
    std::vector<std::string> out;
    for (const LineList& g : groups) {
      std::string s;
      for (std::uint64_t i : g) s += (s.empty() ? "" : " ") + ordertest::line_text(lines[i]);
      out.push_back(s);
    }
    return out;
  }
};

using Groups = std::vector<std::string>;

TEST(ReadingOrder, Layouts) {
  struct Case {
    const char* name;
    Page page;
    Groups expect;
  };
  const Case cases[] = {
      {"no lines", Page{}, {}},
      {"one line", Page{}.add("a", 50, 100), {"a"}},
      {"three lines side by side: too few for columns", Page{}.add("a", 50, 100).add("b", 300, 100).add("c", 50, 112),
       {"a b c"}},
      {"two columns, left first", Page{}.column("L", 4, 50, 100).column("R", 4, 300, 100),
       {"L0 L1 L2 L3", "R0 R1 R2 R3"}},
      {"drawn right column first", Page{}.column("R", 5, 300, 100).column("L", 5, 50, 100),
       {"L0 L1 L2 L3 L4", "R0 R1 R2 R3 R4"}},
      {"title across two columns", Page{}.add("T", 50, 80, 450).column("L", 4, 50, 110).column("R", 4, 300, 110),
       {"T", "L0 L1 L2 L3", "R0 R1 R2 R3"}},
      {"band between two column regions",
       Page{}.column("A", 4, 50, 100).column("B", 4, 300, 100).add("M", 50, 160, 450).column("C", 4, 50, 180).column(
           "D", 4, 300, 180),
       {"A0 A1 A2 A3", "B0 B1 B2 B3", "M", "C0 C1 C2 C3", "D0 D1 D2 D3"}},
      {"single column with a blank gap", Page{}.column("P", 3, 50, 100).column("Q", 3, 50, 160), {"P0 P1 P2", "Q0 Q1 Q2"}},
      {"single column, gap just below the threshold: one group",
       // heights 10, threshold 13: the gap from bottom 126 to top 138.9
       Page{}.column("P", 3, 50, 100).column("Q", 3, 50, 100 + 24 + 22.9), {"P0 P1 P2 Q0 Q1 Q2"}},
      {"stacked two-column regions read as one, then the wide paragraph",
       Page{}
           .column("A", 4, 50, 100)
           .column("B", 4, 300, 100)
           .column("C", 4, 50, 180)
           .column("D", 4, 300, 180)
           .column("W", 6, 50, 260, 450),
       {"A0 A1 A2 A3 C0 C1 C2 C3", "B0 B1 B2 B3 D0 D1 D2 D3", "W0 W1 W2 W3 W4 W5"}},
      {"gutter narrower than 1.2 x height: one column",
       Page{}.column("L", 4, 50, 100, 200).column("R", 4, 261, 100, 200), {"L0 L1 L2 L3 R0 R1 R2 R3"}},
      {"a line reaching into the gutter from the left stays left",
       Page{}.column("L", 4, 50, 100).column("R", 4, 300, 100).add("c", 230, 150, 60),
       {"L0 L1 L2 L3 c", "R0 R1 R2 R3"}},
      {"one line may cross the gutter of a short column pair",
       Page{}.column("L", 5, 50, 100).column("R", 5, 300, 100).add("x", 50, 112 + 2, 450),
       {"L0 L1", "R0 R1", "x", "L2 L3 L4", "R2 R3 R4"}},
      {"two lines crossing the gutter of eleven: no columns",
       Page{}.column("L", 4, 50, 100).column("R", 5, 300, 100).add("x", 50, 114, 450).add("y", 50, 138, 450),
       {"L0 L1 L2 L3 R0 R1 R2 R3 R4 x y"}},
      {"three columns", Page{}.column("L", 4, 50, 100, 150).column("M", 4, 250, 100, 150).column("R", 4, 450, 100, 150),
       {"L0 L1 L2 L3", "M0 M1 M2 M3", "R0 R1 R2 R3"}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.page.order(), c.expect) << c.name;
}

TEST(ReadingOrder, Pieces) {
  Page p;
  p.column("L", 4, 50, 100).column("R", 4, 300, 100);
  const LineList all{0, 1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(median_line_height(p.lines, all), 10.0);
  EXPECT_EQ(median_line_height(p.lines, {}), 1.0);
  auto s = find_column_split(p.lines, all, 10);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->left, (LineList{0, 1, 2, 3}));
  EXPECT_EQ(s->right, (LineList{4, 5, 6, 7}));
  EXPECT_TRUE(s->spanning.empty());
  auto clean = clean_column_split(p.lines, all);
  ASSERT_TRUE(clean);
  EXPECT_EQ(clean->first, s->left);

  // Two gutters equally wide: the left one splits.
  Page three;
  three.column("L", 4, 50, 100, 150).column("M", 4, 250, 100, 150).column("R", 4, 450, 100, 150);
  const LineList twelve{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  auto s3 = find_column_split(three.lines, twelve, 10);
  ASSERT_TRUE(s3);
  EXPECT_EQ(s3->left, (LineList{0, 1, 2, 3}));

  // A column less than 0.18 of the width wide is no column.
  Page narrow;
  narrow.column("L", 4, 50, 100, 400).column("R", 4, 500, 100, 40);
  EXPECT_FALSE(find_column_split(narrow.lines, all, 10));

  // Bands by top, cut at gaps of at least t.
  Page stack;
  stack.add("a", 50, 100).add("c", 50, 140).add("b", 50, 112);
  EXPECT_EQ(stack.names(split_bands(stack.lines, {0, 1, 2}, 18)), (Groups{"a b", "c"}));
  EXPECT_EQ(stack.names(split_bands(stack.lines, {0, 1, 2}, 2)), (Groups{"a", "b", "c"}));

  // Hostile values: nothing splits, nothing is lost.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  Page odd;
  odd.column("L", 4, 50, 100).column("R", 4, 300, 100);
  odd.lines[1].bbox = Rect{nan, nan, nan, nan};
  odd.lines[5].bbox = Rect{-inf, 0, inf, inf};
  LineGroups groups;
  order_lines(odd.lines, all, groups);
  std::vector<int> seen(8, 0);
  for (const LineList& g : groups) {
    for (std::uint64_t i : g) ++seen[i];
  }
  EXPECT_EQ(seen, std::vector<int>(8, 1));
}

// A reference list: tags on the left level with the entries they name on
// the right, entries two lines long.
TEST(ReadingOrder, TaggedEntries) {
  auto refs = [](bool tagged, double spacing, bool two_lines = true) {
    Page p;
    for (int k = 0; k < 3; ++k) {
      const double y = 100 + k * spacing;
      p.add("see " + std::to_string(k), 50, y, 150);
      p.add((tagged ? "[Kn" + std::to_string(k) + "] " : "Entry ") + "first", 300, y, 200);
      if (two_lines) p.add("second" + std::to_string(k), 300, y + 12, 200);
    }
    return p;
  };
  EXPECT_EQ(refs(true, 30).order(),
            (Groups{"see 0", "[Kn0] first second0", "see 1", "[Kn1] first second1", "see 2", "[Kn2] first second2"}));
  // Untagged, or entries closer than 1.8 x the height: plain columns.
  const Groups columns{"see 0 see 1 see 2", "Entry first second0 Entry first second1 Entry first second2"};
  EXPECT_EQ(refs(false, 30).order(), columns);
  EXPECT_EQ(refs(true, 17, false).order(), (Groups{"see 0 see 1 see 2", "[Kn0] first [Kn1] first [Kn2] first"}));
  EXPECT_EQ(refs(true, 18, false).order(),
            (Groups{"see 0", "[Kn0] first", "see 1", "[Kn1] first", "see 2", "[Kn2] first"}));

  Page p = refs(true, 30);
  LineGroups g;
  EXPECT_FALSE(pair_tagged_entries(p.lines, {0, 3}, {1}, g));  // too few lines
  // An entry without a level line on the left.
  EXPECT_FALSE(pair_tagged_entries(p.lines, {0, 3}, {1, 2, 4, 5, 7, 8}, g));
  // "[12]" holds no letter; "[]" nothing at all.
  for (const char* tag : {"[12] ", "[] ", "x[Kn] "}) {
    Page q = refs(true, 30);
    for (std::size_t i : {1u, 4u, 7u}) q.lines[i] = make_line(tag + std::string("first"), 300, q.lines[i].spans[0].origin.y, 10, 20);
    EXPECT_FALSE(pair_tagged_entries(q.lines, {0, 3, 6}, {1, 2, 4, 5, 7, 8}, g)) << tag;
  }
  EXPECT_TRUE(g.empty());
}

// Every line comes out exactly once, whatever the page.
void expect_partition(const std::vector<TextLine>& lines, const LineGroups& groups) {
  std::vector<int> seen(lines.size(), 0);
  for (const LineList& g : groups) {
    EXPECT_FALSE(g.empty());
    for (std::uint64_t i : g) ++seen[i];
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), static_cast<std::ptrdiff_t>(lines.size()));
}

TEST(ReadingOrder, RandomPagesLoseNothing) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> x(0, 600), y(0, 800), w(1, 300);
  for (int round = 0; round < 40; ++round) {
    std::vector<TextLine> lines;
    const int n = 1 + round * 5;
    for (int i = 0; i < n; ++i) lines.push_back(make_line("l", x(rng), y(rng), 10, w(rng)));
    LineList all(lines.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    LineGroups groups;
    order_lines(lines, all, groups);
    expect_partition(lines, groups);
  }
}

// Pages built to make the ordering work hard: a staircase of thousands of
// tiny lines, and thousands of stacked column regions. Ordering finishes
// (bench_reading_order times it) and keeps every line.
TEST(ReadingOrder, HostilePages) {
  {
    std::vector<TextLine> lines;
    for (int i = 0; i < 20000; ++i) lines.push_back(make_line("s", 2.0 * i, 2.0 * i, 0.4, 0.4));
    LineList all(lines.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    LineGroups groups;
    order_lines(lines, all, groups);
    expect_partition(lines, groups);
  }
  {
    // One column whose every band holds two lines on top of the rest: the
    // lines grow taller upwards, so each smaller rest has a smaller median
    // height and is cut again below its own top pair. Band by band the
    // ordering nests as deep as the page has pairs (until its budget runs
    // out); the lines still come out top first.
    const int n = 3000;
    std::vector<double> heights(n), threshold(n / 2);
    for (int i = 0; i < n; ++i) heights[i] = 2 + 0.001 * (n - i);
    for (int p = 0; p < n / 2; ++p) {
      const int m = n - 2 * p;  // lines 2p..n-1, heights ascending from the bottom line
      threshold[p] = 1.3 * heights[n - 1 - m / 2];
    }
    std::vector<TextLine> lines;
    double top = 10;
    for (int i = 0; i < n; ++i) {
      const int p = i / 2;
      if (i % 2 == 0 && p > 0) top += p == 1 ? threshold[0] + 0.01 : 0.5 * (threshold[p - 1] + threshold[p - 2]);
      lines.push_back(make_line("n" + std::to_string(i), 50, top + 0.8 * heights[i], heights[i], 1));
      top += heights[i];
    }
    LineList all(lines.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    LineGroups groups;
    order_lines(lines, all, groups);
    expect_partition(lines, groups);
    ASSERT_GT(groups.size(), 100u);
    std::uint64_t next = 0;
    for (const LineList& g : groups) {
      for (std::uint64_t i : g) EXPECT_EQ(i, next++);
    }
  }
  // Two-column regions stacked with one gutter, then a paragraph across the
  // gutter long enough to block it for the page: each region joins the one
  // above it, so the whole left column reads first. With thousands of
  // regions the merging would take time quadratic in the lines; it stops
  // early instead, losing nothing.
  auto stacked = [](int regions) {
    std::vector<TextLine> lines;
    for (int r = 0; r < regions; ++r) {
      for (int k = 0; k < 2; ++k) {
        lines.push_back(make_line("l", 50, 100 + 40 * r + 12 * k, 10, 200));
        lines.push_back(make_line("r", 300, 100 + 40 * r + 12 * k, 10, 200));
      }
    }
    for (int k = 0; k < regions / 2 + 10; ++k) lines.push_back(make_line("w", 50, 100 + 40 * regions + 12 * k, 10, 450));
    return lines;
  };
  for (int regions : {50, 5000}) {
    const std::vector<TextLine> lines = stacked(regions);
    LineList all(lines.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    LineGroups groups;
    order_lines(lines, all, groups);
    expect_partition(lines, groups);
    if (regions == 50) {
      ASSERT_EQ(groups.size(), 3u);
      EXPECT_EQ(groups[0].size(), 100u);
      EXPECT_EQ(ordertest::line_text(lines[groups[0].back()]), "l");
    }
  }
}

}  // namespace
}  // namespace pagewren::text::layout
