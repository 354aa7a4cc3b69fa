// Ruling edges from path items, edge merging, grid lines, band boundaries
// and the mapping of paths into text-page space.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "tables_test_util.h"
#include "text/tables/alignment.h"
#include "text/tables/edges.h"
#include "text/tables/paths.h"

namespace pagewren::text::tables {
namespace {

using namespace testing;
using E = RulingEdge;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(TableEdges, FromPathItems) {
  struct Case {
    const char* name;
    PathItem item;
    double thickness;
    double min_length;
    std::vector<E> horizontal;
    std::vector<E> vertical;
  };
  // A line close enough to flat becomes a rule at the mean of its two cross coordinates: y 100 and
  // 101 give 100.5, while a drift of 5 is beyond the thickness of 3. A rectangle thin in one
  // direction shrinks to its centre line, 99 to 101 giving 100; one thick both ways yields its
  // sides in ascending order, whichever corners it was given by. The 2 by 2 square shows that the
  // length limit is inclusive: its sides survive a minimum of 2 but not of 3.
  const Case cases[] = {
      {"nearly flat line", line(0, 100, 200, 101), 3, 3, {{100.5, 0, 200}}, {}},
      {"too steep for a rule", line(0, 100, 200, 105), 3, 3, {}, {}},
      {"diagonal", line(0, 0, 10, 10), 3, 3, {}, {}},
      {"nearly upright line", line(50, 0, 51, 80), 3, 3, {}, {{50.5, 0, 80}}},
      {"right to left", line(200, 5, 0, 5), 3, 3, {{5, 0, 200}}, {}},
      {"a point", line(5, 5, 5, 5), 3, 0, {}, {}},
      {"filled bar", rect(0, 99, 200, 101), 3, 3, {{100, 0, 200}}, {}},
      {"flat rectangle", rect(0, 50, 200, 50), 3, 3, {{50, 0, 200}}, {}},
      {"upright bar", rect(10, 0, 12, 300), 3, 3, {}, {{11, 0, 300}}},
      {"empty rectangle", rect(5, 5, 5, 5), 3, 0, {}, {}},
      {"outlined box", rect(0, 0, 200, 100), 3, 3, {{0, 0, 200}, {100, 0, 200}}, {{0, 0, 100}, {200, 0, 100}}},
      {"box given by its other corners",
       rect(200, 100, 0, 0),
       3,
       3,
       {{0, 0, 200}, {100, 0, 200}},
       {{0, 0, 100}, {200, 0, 100}}},
      {"small square dropped", rect(0, 0, 2, 2), 3, 3, {}, {}},
      {"small square at the length limit", rect(0, 0, 2, 2), 3, 2, {{0, 0, 2}, {2, 0, 2}}, {{0, 0, 2}, {2, 0, 2}}},
      {"negative thickness", rect(0, 0, 200, 100), -1, 3, {}, {}},
      {"negative thickness, line", line(0, 0, 200, 0), -1, 3, {}, {}},
      {"curve ignored", curve(0, 0, 200, 1), 3, 3, {}, {}},
      {"NaN length dropped", line(kNaN, 5, kNaN, 5.5), 3, 0, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto paths = paths_of({c.item});
    const RulingEdges e = edges_from_paths(paths, c.thickness, c.min_length);
    EXPECT_EQ(e.horizontal, c.horizontal);
    EXPECT_EQ(e.vertical, c.vertical);
  }
}

TEST(TableEdges, EdgesKeepItemOrder) {
  // The positions 30, 10, 20 neither rise nor fall, so any sorting in edges_from_paths would show.
  const auto paths = paths_of({line(0, 30, 100, 30), line(0, 10, 100, 10), line(0, 20, 100, 20)});
  const RulingEdges e = edges_from_paths(paths, 3, 3);
  EXPECT_EQ(e.horizontal, (std::vector<E>{{30, 0, 100}, {10, 0, 100}, {20, 0, 100}}));
}

// A path's edges are cut to its clip bounds, give or take a point: rules
// outside go, rules across keep their inside part.
TEST(TableEdges, ClippedToTheirPath) {
  struct Case {
    const char* name;
    PathItem item;
    std::optional<core::Rect> clip;
    std::vector<E> horizontal;
    std::vector<E> vertical;
  };
  // The clip is widened by one point on each side. In the second case the rule at y 400 is cut
  // from -100 and 700 to -1 and 613, while y -246 and x -100 and 700 lie outside even the widened
  // clip. With the zero-size clip at most 0 to 1 of the rule could remain, below the minimum
  // length of 3.
  const Case cases[] = {
      {"unclipped", rect(-100, -246, 700, 400), std::nullopt,
       {{-246, -100, 700}, {400, -100, 700}}, {{-100, -246, 400}, {700, -246, 400}}},
      {"beyond the page", rect(-100, -246, 700, 400), core::Rect{0, 0, 612, 792}, {{400, -1, 613}}, {}},
      {"inside", line(100, 50, 200, 50), core::Rect{0, 0, 612, 792}, {{50, 100, 200}}, {}},
      {"on the clip's border", line(100, 50, 200, 50), core::Rect{100, 50, 200, 80}, {{50, 100, 200}}, {}},
      {"clipped away", line(100, 50, 200, 50), core::Rect{300, 0, 400, 100}, {}, {}},
      {"cut to the clip", line(50, 0, 50, 300), core::Rect{0, 100, 100, 200}, {}, {{50, 99, 201}}},
      {"empty clip", line(0, 0, 100, 0), core::Rect{0, 0, 0, 0}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto paths = paths_of({c.item});
    paths[0].clip = c.clip;
    const RulingEdges e = edges_from_paths(paths, 3, 3);
    EXPECT_EQ(e.horizontal, c.horizontal);
    EXPECT_EQ(e.vertical, c.vertical);
  }
}

TEST(TableEdges, Merge) {
  struct Case {
    const char* name;
    std::vector<E> in;
    double tolerance;
    std::vector<E> out;
  };
  // Neighbouring positions may differ by up to the tolerance, inclusive: 10, 12 and 14 join at
  // their mean of 12 although the outer two are 4 apart. Extents within a cluster join across gaps
  // under the same limit, so 10 to 13 is bridged and 10 to 13.5 is not. Pieces that stay apart
  // still share the mean, as 4 and 6 both becoming 5 show. NaN is within reach of no number and
  // comes out last.
  const Case cases[] = {
      {"empty", {}, 3, {}},
      {"one edge", {{7, 1, 2}}, 3, {{7, 1, 2}}},
      {"chain wider than the tolerance", {{10, 0, 5}, {12, 0, 5}, {14, 0, 5}}, 3, {{12, 0, 5}}},
      {"difference equal to the tolerance", {{10, 0, 5}, {13, 0, 5}}, 3, {{11.5, 0, 5}}},
      {"difference beyond the tolerance", {{10, 0, 5}, {13.5, 0, 5}}, 3, {{10, 0, 5}, {13.5, 0, 5}}},
      {"gap bridged", {{5, 13, 20}, {5, 0, 10}}, 3, {{5, 0, 20}}},
      {"gap too wide", {{5, 0, 10}, {5, 13.5, 20}}, 3, {{5, 0, 10}, {5, 13.5, 20}}},
      {"contained extent", {{5, 0, 20}, {5, 3, 8}}, 3, {{5, 0, 20}}},
      {"split cluster keeps one position", {{4, 0, 10}, {6, 50, 60}}, 3, {{5, 0, 10}, {5, 50, 60}}},
      {"clusters by position", {{30, 0, 1}, {10, 0, 1}}, 3, {{10, 0, 1}, {30, 0, 1}}},
      {"NaN position apart", {{kNaN, 0, 1}, {10, 0, 1}}, 3, {{10, 0, 1}, {kNaN, 0, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = merge_edges(c.in, c.tolerance);
    ASSERT_EQ(out.size(), c.out.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
      SCOPED_TRACE(i);
      // NaN compares unequal even to itself, so EXPECT_EQ would fail on a correct result.
      if (std::isnan(c.out[i].position))
        EXPECT_TRUE(std::isnan(out[i].position));
      else
        EXPECT_EQ(out[i].position, c.out[i].position);
      EXPECT_EQ(out[i].start, c.out[i].start);
      EXPECT_EQ(out[i].end, c.out[i].end);
    }
  }
}

TEST(TableEdges, MergeKeepsSignedZerosInOrder) {
  // -0 and +0 are one key: the first of the two equal starts leads.
  const auto out = join_edge_cluster(std::vector<E>{{0.0, 0.0, 1}, {-0.0, -0.0, 2}}, 0);
  ASSERT_EQ(out.size(), 1u);
  // 0.0 == -0.0 holds, so only the sign bit tells which of the two starts was kept; a sort placing
  // -0 before +0 would make it negative.
  EXPECT_FALSE(std::signbit(out[0].start));
  EXPECT_EQ(out[0].end, 2);
}

TEST(TableEdges, NaNEnds) {
  // A NaN end loses to a number when a run grows...
  EXPECT_EQ(join_edge_cluster(std::vector<E>{{1, 0, 5}, {1, 2, kNaN}}, 3), (std::vector<E>{{1, 0, 5}}));
  // ...but a run ending in NaN reaches no next extent.
  const auto split = join_edge_cluster(std::vector<E>{{1, 0, kNaN}, {1, 0, 5}}, 3);
  // With both starts at 0 the input order stands. Any comparison of the second start with the NaN
  // end is false, so the second edge opens a run of its own.
  ASSERT_EQ(split.size(), 2u);
  EXPECT_TRUE(std::isnan(split[0].end));
  EXPECT_EQ(split[1], (E{1, 0, 5}));
}

TEST(TableEdges, GridLines) {
  struct Case {
    const char* name;
    std::vector<double> positions;
    std::vector<double> lines;
  };
  // A grid line is the plain mean of the positions in its cluster, repeats counted: 100, 100, 100
  // and 102 give 402 / 4 = 100.5, not 101. Infinity is infinitely far from 5, so it stays apart
  // instead of pulling the mean to infinity.
  const Case cases[] = {
      {"one chain", {100, 101, 102.5}, {(100 + 101 + 102.5) / 3}},
      {"two lines", {104, 100}, {100, 104}},
      {"each merged edge counts", {100, 100, 100, 102}, {100.5}},
      {"none", {}, {}},
      {"infinity apart", {5, kInf}, {5, kInf}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<E> edges;
    for (double p : c.positions) edges.push_back({p, 0, 10});
    EXPECT_EQ(grid_lines(edges, 3), c.lines);
  }
  EXPECT_DOUBLE_EQ(grid_lines(std::vector<E>{{100, 0, 1}, {101, 0, 1}, {102.5, 0, 1}}, 3)[0], 101.16666666666667);
}

TEST(TableEdges, GridBoundaries) {
  // Inner boundaries are midpoints between one band's end and the next one's start, (20 + 30) / 2
  // = 25. The outer two stand one point beyond the bands, 10 - 1 = 9 and 40 + 1 = 41, so a single
  // band has two boundaries.
  EXPECT_EQ(grid_boundaries(std::vector<AlignmentBand>{{0, 10, 20}, {0, 30, 40}}), (std::vector<double>{9, 25, 41}));
  EXPECT_EQ(grid_boundaries(std::vector<AlignmentBand>{{0, 10, 20}}), (std::vector<double>{9, 21}));
}

TEST(TablePaths, MappedIntoTextSpace) {
  CapturedPath path;
  path.dashes = "[3] 0";
  path.items = {line(100, 700, 500, 700), rect(10, 20, 30, 60), curve(1, 2, 3, 4)};
  path.rect = core::Rect{1, 2, 500, 700};
  path.color = 0x112233;
  path.fill = 0x445566;
  path.width = 2.5;
  path.closePath = true;
  path.even_odd = true;
  path.type = content::interp::kPaintFillStroke;
  // A page of /Rotate 90 with the crop box (0, 0, 612, 792).
  const core::Matrix quarter{0, 1, 1, 0, 0, 0};
  // The matrix swaps x and y, so (100, 700) lands on (700, 100).
  const auto out = paths_to_table_space(std::vector<CapturedPath>{path}, quarter);
  ASSERT_EQ(out.size(), 1u);
  const CapturedPath& m = out[0];
  EXPECT_EQ(m.items[0], line(700, 100, 700, 500));  // start stays start
  EXPECT_EQ(m.items[1], rect(20, 10, 60, 30));      // new minimum and maximum corners
  EXPECT_EQ(m.items[2].points[1], (core::Point{4, 1}));
  EXPECT_EQ(m.rect, (core::Rect{2, 1, 700, 500}));
  EXPECT_EQ(m.dashes, path.dashes);
  EXPECT_EQ(m.color, path.color);
  EXPECT_EQ(m.fill, path.fill);
  EXPECT_EQ(m.width, 2.5);  // not scaled
  EXPECT_TRUE(m.closePath && m.even_odd);
  EXPECT_EQ(m.type, content::interp::kPaintFillStroke);
}

TEST(TablePaths, IdentityOnlyNormalises) {
  CapturedPath path;
  // Both shapes run from larger to smaller coordinates. A line has a direction to keep, while a
  // rectangle stands for the same area from either corner and can be put in minimum, maximum
  // order.
  path.items = {line(5, 6, 1, 2), rect(30, 40, 10, 20)};
  path.rect = core::Rect{30, 40, 1, 2};
  const auto out = word_records_for_tables(std::vector<CapturedPath>{path}, core::Matrix{});
  EXPECT_EQ(out[0].items[0], line(5, 6, 1, 2));
  EXPECT_EQ(out[0].items[1], rect(10, 20, 30, 40));
  EXPECT_EQ(out[0].rect, (core::Rect{1, 2, 30, 40}));
}

TEST(TablePaths, SkewedRectangleUsesAllFourCorners) {
  CapturedPath path;
  path.items = {rect(0, 0, 10, 10)};
  path.rect = core::Rect{0, 0, 10, 10};
  // x' = x - y: the given corners (0, 0) and (10, 10) both map to x' = 0;
  // the other two reach -10 and 10.
  const auto out = paths_to_table_space(std::vector<CapturedPath>{path}, core::Matrix{1, 0, -1, 1, 0, 0});
  // The corner (10, 0) supplies x' = 10 and (0, 10) supplies -10; y' equals y and still runs from
  // 0 to 10. The two given corners alone would make a box of no width.
  EXPECT_EQ(out[0].items[0], rect(-10, 0, 10, 10));
  EXPECT_EQ(out[0].rect, (core::Rect{-10, 0, 10, 10}));
}

TEST(TablePaths, NaNCoordinatesTakeNoPartInBoxes) {
  CapturedPath path;
  path.items = {rect(kNaN, 0, 10, 10)};
  path.rect = core::Rect{kNaN, 0, 10, 10};
  const auto out = paths_to_table_space(std::vector<CapturedPath>{path}, core::Matrix{});
  // Only the corners at x = 10 have a number for x, so 10 serves as both minimum and maximum; they
  // also supply y 0 and 10.
  EXPECT_EQ(out[0].rect, (core::Rect{10, 0, 10, 10}));
}

}  // namespace
}  // namespace pagewren::text::tables
