#pragma once
// Text boxes from the detector's probability map: threshold, a 2 x 2
// dilation, 8-connected regions, the minimum-area rectangle of each
// region's pixels, its mean probability, an expansion of the rectangle and
// the mapping back to the page raster.
//
// Work and memory are bounded by the map (at most 2016 x 2016 values from
// the detector): three byte masks of its size, and per region its pixels.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "ocr/paddle/settings.h"

namespace pagewren::ocr::paddle {

struct Point {
  float x = 0;
  float y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// One detected box in raster pixels.
struct TextBox {
  // P0..P3 in the box's own direction: P0 -> P1 the top edge in reading
  // direction, P1 -> P2 the right edge. Not clamped to the raster.
  std::array<Point, 4> quad{};
  // The text's own box: the same corners before the expansion that gives
  // the recogniser some margin (for merged boxes, the level bounds of their
  // text boxes). Where the line's text sits on the page.
  std::array<Point, 4> text_quad{};
  // Integer bounds, clamped to the raster; x1 and y1 exclusive.
  std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  float score = 0;  // mean text probability inside the box
  float angle = 0;  // direction of P0 -> P1 in radians; 0 for merged boxes
};

namespace detect {

// The boxes of `map` (h rows of w values, row-major; values past h x w are
// ignored), in the order their regions were found scanning row by row.
// sx and sy are raster pixels per map pixel; raster_w and raster_h clamp
// the bounds.
std::vector<TextBox> extract_boxes(std::span<const float> map, std::uint32_t h, std::uint32_t w,
                                   const DetectorSettings& settings, float sx, float sy, std::uint32_t raster_w,
                                   std::uint32_t raster_h);

// Conversions with saturation: NaN gives 0, values past the range its end.
std::int32_t saturate_i32(float v);
std::uint32_t saturate_u32(float v);
// Rounded half away from zero, then saturated.
std::uint32_t round_u32(float v);

}  // namespace detect
}  // namespace pagewren::ocr::paddle
