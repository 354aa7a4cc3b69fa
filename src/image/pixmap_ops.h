#pragma once
// In-place operations on pixmaps and the inspections of their colours.
//
// The changing operations write through pixmap::samples_mut, so other
// holders of a shared buffer keep the old bytes; an operation that changes
// nothing (gamma 1.0, CMYK tint, an empty rectangle) leaves a shared buffer
// shared. Their only error is OutOfMemory, when a shared buffer cannot be
// copied or a smaller one allocated; the pixmap is then unchanged. Alpha
// bytes are never changed except by set_alpha, clear_with and shrink.
//
// The inspections read every pixel once; their memory is bounded by the
// number of distinct colours up to a fixed table size and never exceeds four
// bytes per pixel.
#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/geometry.h"
#include "image/pixmap.h"

namespace pagewren::image {

using PixelRect = core::IRect;

namespace pixmap {

// Colour bytes through the table round(255 * (i / 255) ^ gamma) (NaN -> 0);
// gamma exactly 1.0 does nothing.
Status gamma_with(Pixmap& p, double gamma);
// Gray and RGB bytes v to b + (w - b) * v / 255 per channel (b, w the
// channel's bytes of the packed 0xRRGGBB colours; gray uses red); CMYK is
// left alone.
Status tint_with(Pixmap& p, std::uint32_t black, std::uint32_t white);
// Up to `factor` halvings (2 x 2 block means, alpha included), stopping at a
// width or height below 2.
Status shrink(Pixmap& p, std::uint8_t factor);
// The pixels turned by quarter turns and mirrored: with `transpose` the
// rows become columns (width and height exchange), then the columns run
// right to left with `mirror_x` and the rows bottom to top with `mirror_y`.
Status reorient(Pixmap& p, bool transpose, bool mirror_x, bool mirror_y);
// Distinct colours (alpha ignored); 0 without pixels.
std::uint64_t color_count(const Pixmap& p);
// The most frequent colour's share of the pixels and its colour bytes;
// (1.0, zeros) without pixels. Among equal counts the choice is not fixed.
std::pair<double, std::vector<std::uint8_t>> color_topusage(const Pixmap& p);

// The alpha byte of every pixel; nothing without alpha.
Status set_alpha(Pixmap& p, std::uint8_t value);
// Every byte, alpha included.
Status clear_with(Pixmap& p, std::uint8_t value);
// The rectangle clipped to the pixmap; false when that is empty.
bool clip_rect(const Pixmap& p, PixelRect& r);
// Colour bytes c to 255 - c inside the clipped rectangle.
Status invert_rect(Pixmap& p, PixelRect r);
// Colour component k of every pixel in the clipped rectangle to color[k]
// (0 past the end of `color`). False, with nothing touched, when the clipped
// rectangle is empty.
Result<bool> set_rect(Pixmap& p, PixelRect r, std::span<const std::uint8_t> color);
// Every pixel's colour bytes all 0 or all 255 (alpha ignored).
bool is_monochrome(const Pixmap& p);
// Every pixel's colour bytes equal to the first pixel's.
bool is_unicolor(const Pixmap& p);
// The n bytes of pixel (x, y) set to `value`, alpha included.
// InvalidArgument "pixel value length != n" or "pixel coordinate out of
// range", checked before anything is touched.
Status set_pixel(Pixmap& p, std::uint32_t x, std::uint32_t y, std::span<const std::uint8_t> value);
// A stable 16-byte fingerprint of width, height, n and the samples.
std::array<std::uint8_t, 16> digest(const Pixmap& p);

}  // namespace pixmap
}  // namespace pagewren::image
