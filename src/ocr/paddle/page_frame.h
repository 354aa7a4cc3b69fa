#pragma once
// The frame a page's text reads in: which way it runs (a scan may be fed in
// turned by a quarter, a half or three quarters) and how far it is skewed,
// decided once for the whole page from its detected boxes, and the reading
// order of the boxes in that frame.
//
// Turn. The long boxes (text lines: at least kLineRatio times as long as
// thick) vote by their length for the axis their text runs along, across
// or down the raster. Along that axis the text either runs one way or is
// upside down: the orientation classifier judges the longest lines (at
// most kSampleLines), and their mean probability of being turned decides;
// when it is within kUndecided of one half, the recogniser reads a few of
// them both ways and its scores decide. A page without boxes is upright.
//
// Skew. In the upright frame, the length-weighted median of the angles of
// the long boxes that run along the text (at most kMaxSkew off it).
//
// Reading order. Each box's corners turned upright and then by the skew
// back to level; rows of boxes by their centre heights (a row takes the
// boxes whose centre lies within half the smaller height of its first
// box's), each row left to right.
//
// Boxes are handed to the recogniser with their corners turned so that the
// first edge (P0 -> P1) runs the way the page reads: lines across the
// page's text axis (a rotated label) keep their own long edge, the way the
// detector set it, and are marked for the classifier; short boxes follow the
// page.
#include <cstdint>
#include <span>
#include <vector>

#include "ocr/paddle/boxes.h"
#include "ocr/paddle/image.h"
#include "ocr/paddle/model.h"

namespace pagewren::ocr::paddle::frame {

inline constexpr float kLineRatio = 2.0f;
inline constexpr std::size_t kSampleLines = 8;
inline constexpr float kUndecided = 0.15f;
inline constexpr std::size_t kCheckedBothWays = 3;
inline constexpr float kMaxSkew = 0.35f;  // radians, about 20 degrees

// Quarter turns, clockwise from left to right, of the direction P0 -> P1
// (image coordinates, y downward): 0 right, 1 down, 2 left, 3 up.
std::uint8_t quarter_of(const Point& from, const Point& to);

// The box with its corners (both quads) shifted so that P0 -> P1 is the
// edge closest to the direction of quarter turn `turn` (of all four edges,
// or with `long_edges` of its two long ones). Bounds and score stay; the
// angle is that of the new first edge.
TextBox facing(const TextBox& box, std::uint8_t turn, bool long_edges);

// Whether the box is a line: its text quad at least kLineRatio times as
// long as thick.
bool is_line(const TextBox& box);

// The quarter turn of the axis most line length runs along: 0 across the
// raster, 1 down it (a page on its side); 0 without lines.
std::uint8_t text_axis(std::span<const TextBox> boxes);

// The page's turn (0..3): the axis, then the classifier's (and when it is
// undecided, the recogniser's) view of its longest lines. The lines it cut
// out come with it, for a page read as it is to read them again.
struct Crop {
  std::size_t index = 0;  // of the box
  TextBox faced;          // the box as cut out (facing the text axis)
  OcrImage image;
};
struct PageTurn {
  std::uint8_t turn = 0;
  std::vector<Crop> crops;
};
Result<PageTurn> page_turn(const ModelSet& models, const OcrImage& image, std::span<const TextBox> boxes);

// The page's skew in radians (positive: the text climbs clockwise, image
// coordinates), from boxes already facing the page's turn `turn`.
float page_skew(std::span<const TextBox> boxes, std::uint8_t turn);

// The indices of the boxes in reading order, for a page of turn `turn` and
// skew `skew`; `rows`, when given, receives the row of each (in that
// order, counted from 0).
std::vector<std::size_t> reading_order(std::span<const TextBox> boxes, std::uint8_t turn, float skew,
                                       std::vector<std::size_t>* rows = nullptr);

}  // namespace pagewren::ocr::paddle::frame
