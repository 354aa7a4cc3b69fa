// Vector drawing: dash patterns, the writer's current point and styles,
// shape replay (open ops, optional content, beneath the content) and the
// one-shot operations' page checks.
#include "edit/drawing.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "edit_test_support.h"

namespace pagewren::edit::drawing {
namespace {

using testing::content_numbers;
using testing::one_page;
using testing::stream_text;

// The normalized text is written into the content stream, so numbers are reformatted (.5 becomes
// 0.5, and 0.00001 rounds to 0) and anything beyond an array and a phase is refused.
TEST(Dashes, OnlyNumberArraysAndAPhase) {
  const std::vector<std::pair<std::string, std::string>> good = {
      {"[3 2] 0", "[3 2] 0"},     {"[]0", "[] 0"},           {" [ 1.50\t.5 ] 2. ", "[1.5 0.5] 2"},
      {"[0.00001] 0", "[0] 0"},   {"[3]\n1", "[3] 1"},
  };
  for (const auto& [in, out] : good) EXPECT_EQ(normalize_dashes(in), out) << in;
  // Signs, exponents, a lone point, comments and a trailing operator are refused, as is a missing
  // phase: "[3 2] 0 d" would otherwise put a second operator into the stream.
  for (std::string bad : {"", "3 2 0", "[3 2]", "[3 2] 0 d", "[3 -2] 0", "[+3] 0", "[3 2] -1", "[1e9] 0",
                          "[nan] 0", "[3 2) 0", "[3 2] 0 %", "[3/2] 0", "[3,2] 0", "[.] 0", "[3 2] 0 0"})
    EXPECT_EQ(normalize_dashes(bad), std::nullopt) << bad;
}

// An operation that starts at the current point continues the path without a new "m". Input y runs
// down from the top of a page 792 high, so (10, 10) is written as 10 782.
TEST(ShapeWriter, CurrentPointRules) {
  auto store = one_page().open();
  ShapeWriter w({*store, {3, 0}});
  w.line({0, 0}, {10, 10});
  w.line({10, 10 + 1e-10}, {20, 10});  // joins within 1e-9
  w.rect({5, 5, 0, 0});                // forgets the point
  w.line({20, 10}, {30, 10});
  w.bezier({30, 10}, {1, 1}, {2, 2}, {3, 3});
  w.polyline(std::vector<core::Point>{{3, 3}, {4, 4}});
  w.close();
  // Starts where the polyline ended, yet needs its own "m" because closing the path forgets the
  // point.
  w.line({4, 4}, {5, 5});
  // Takes its centre in PDF coordinates, unlike the calls above: (0, 0) is not flipped to 792, and
  // the path starts at "1 0 m".
  w.ellipse(0, 0, 1, 1);
  // An empty polyline and a curve of one point have nothing to draw and must add no operators.
  w.polyline(std::vector<core::Point>{});
  w.curve(std::vector<core::Point>{{9, 9}});
  ASSERT_TRUE(w.finish({}));
  EXPECT_EQ(w.content(),
            "q\n1 w\n0 792 m\n10 782 l\n20 782 l\n0 787 5 5 re\n20 782 m\n30 782 l\n1 791 2 790 3 789 c\n"
            "4 788 l\nh\n4 788 m\n5 787 l\n1 0 m\n1 0.5523 0.5523 1 0 1 c\n-0.5523 1 -1 0.5523 -1 0 c\n"
            "-1 -0.5523 -0.5523 -1 0 -1 c\n0.5523 -1 1 -0.5523 1 0 c\nh\nn\nQ\n");
}

// Object 5 is a font, not an optional content group. A refused finish must leave the content
// empty, so the same writer can be finished again with a valid style.
TEST(ShapeWriter, StylesAndBadFinishes) {
  auto store = one_page().add(4, "<< /Type /OCG /Name (L) >>").add(5, "<< /Type /Font >>").open();
  ShapeWriter w({*store, {3, 0}});
  FinishStyle style;
  style.oc = 5;
  EXPECT_EQ(w.finish(style).error().display(), "invalid argument: bad optional content: 'oc'");
  // Resets to no optional content, so that the next failure comes from the dashes.
  style.oc = 0;
  style.dashes = "[1] 0 d 0 0 m";
  EXPECT_EQ(w.finish(style).error().display(), "invalid argument: bad dashes: [1] 0 d 0 0 m");
  EXPECT_EQ(w.content(), "");
  FinishStyle s2;
  s2.fill = Rgb{0, 0, 1};
  s2.even_odd = true;
  s2.oc = 4;
  s2.width = 0.25;
  ASSERT_TRUE(w.finish(s2));
  // The marked content opens and closes inside q/Q, and with a fill but no stroke colour the
  // even-odd rule gives "f*".
  EXPECT_EQ(w.content(), "q\n/OC /MC0 BDC\n0.25 w\n0 0 1 rg\nf*\nEMC\nQ\n");
}

TEST(CommitShape, BlocksOpenOpsAndPlacement) {
  auto store = one_page("/Contents 4 0 R").stream(4, "", "OLD").open();
  // Nothing recorded: no page lookup, nothing written (even past the pages).
  ASSERT_TRUE(commit_shape(*store, 7, {}, {}, true));
  std::vector<ShapeBlock> blocks(1);
  blocks[0].ops.push_back(LineOp{{0, 0}, {1, 0}});
  blocks[0].style.color = Rgb{1, 0, 0};
  // Operations without a finished block get a block of their own, stroked black and 1 wide. A
  // curve through two points is a straight line.
  std::vector<ShapeOp> open = {CurveOp{{{0, 0}, {1, 1}}}};
  ASSERT_TRUE(commit_shape(*store, 0, blocks, open, true));
  auto nums = content_numbers(*store);
  // The list grows from one entry to four, with the new shape last.
  ASSERT_EQ(nums.size(), 4u);
  EXPECT_EQ(stream_text(*store, nums[3]),
            "q\n1 w\n1 0 0 RG\n0 792 m\n1 792 l\nS\nQ\nq\n1 w\n0 0 0 RG\n0 792 m\n1 791 l\nS\nQ\n");
  // Beneath: the new stream goes first, the earlier list is kept as it is.
  ASSERT_TRUE(commit_shape(*store, 0, {}, {RectOp{{0, 0, 1, 1}}}, false));
  auto after = content_numbers(*store);
  ASSERT_EQ(after.size(), 5u);
  EXPECT_EQ(std::vector<std::uint32_t>(after.begin() + 1, after.end()), nums);
  EXPECT_EQ(stream_text(*store, after[0]), "q\n1 w\n0 0 0 RG\n0 791 1 1 re\nS\nQ\n");
  // With an operation recorded the page is looked up, so the index that passes for an empty shape
  // fails here.
  EXPECT_EQ(commit_shape(*store, 1, {}, {CloseOp{}}, true).error().display(), "unsupported: page index out of range");
}

// Every number of a recorded call counts; a shape with one bad number in
// its last block, or a bad width, writes nothing at all.
TEST(CommitShape, NonFiniteNumbersChangeNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::pair<const char*, ShapeOp>> bad = {
      {"line", LineOp{{0, 0}, {inf, 1}}},
      {"rect", RectOp{{0, 0, 1, nan}}},
      {"circle centre", CircleOp{{-inf, 0}, 1}},
      {"circle radius", CircleOp{{0, 0}, nan}},
      {"oval", OvalOp{{nan, 0, 1, 1}}},
      {"bezier", BezierOp{{0, 0}, {1, 1}, {2, 2}, {3, inf}}},
      {"polyline", PolylineOp{{{0, 0}, {1, 1}, {nan, 2}}}},
      {"curve", CurveOp{{{0, 0}, {inf, 1}, {2, 2}}}},
  };
  // A close carries no numbers, and huge values pass as long as they are finite.
  EXPECT_TRUE(check_op(CloseOp{}));
  EXPECT_TRUE(check_op(PolylineOp{{{0, 0}, {1e300, -1e300}}}));
  for (const auto& [what, op] : bad) {
    SCOPED_TRACE(what);
    EXPECT_EQ(check_op(op).error().display(), "invalid argument: non-finite number");
    auto store = one_page("/Contents 4 0 R").stream(4, "", "OLD").open();
    // The valid block comes first on purpose: checking and writing block by block would already
    // have stored it when the second one fails.
    std::vector<ShapeBlock> blocks(2);
    blocks[0].ops.push_back(LineOp{{0, 0}, {1, 0}});
    blocks[1].ops.push_back(op);
    EXPECT_FALSE(commit_shape(*store, 0, blocks, {}, true));
    EXPECT_FALSE(commit_shape(*store, 0, {}, {op}, true));
    EXPECT_EQ(store->change_set_entries().size(), 0u);
  }
  auto store = one_page().open();
  std::vector<ShapeBlock> blocks(1);
  blocks[0].ops.push_back(LineOp{{0, 0}, {1, 0}});
  blocks[0].style.width = inf;
  EXPECT_FALSE(commit_shape(*store, 0, blocks, {}, true));
  EXPECT_FALSE(draw_circle(*store, 0, {5, 5}, 2, Rgb{}, std::nullopt, nan));
  EXPECT_FALSE(draw_polyline(*store, 0, std::vector<core::Point>{{0, 0}, {inf, 0}}, Rgb{}, 1));
  // Covers the three refused calls above: an infinite block width, a NaN circle width and an
  // infinite polyline point.
  EXPECT_EQ(store->change_set_entries().size(), 0u);
}

// Points count from the top left of the media box: x gains 10 and y becomes 220 - y. The rectangle
// with swapped corners has its centre at (5, 5), written as (15, 215) with radius 5, so the path
// starts at 20 215 and the first control point is 215 + 5 * 0.5523 = 217.7614 after rounding.
TEST(OneShot, PageChecksAndMediaBoxOrigin) {
  auto store = one_page("/MediaBox [10 20 110 220]").open();
  EXPECT_EQ(draw_line(*store, 1, {0, 0}, {1, 1}, {}, 1).error().display(), "unsupported: page index out of range");
  ASSERT_TRUE(draw_oval(*store, 0, {10, 10, 0, 0}, std::nullopt, Rgb{0, 1, 0}, 2));
  EXPECT_EQ(testing::page_content(*store),
            "q\n2 w\n0 1 0 rg\n20 215 m\n20 217.7614 17.7614 220 15 220 c\n12.2386 220 10 217.7614 10 215 c\n"
            "10 212.2386 12.2386 210 15 210 c\n17.7614 210 20 212.2386 20 215 c\nh\nf\nQ\n");
}

}  // namespace
}  // namespace pagewren::edit::drawing
