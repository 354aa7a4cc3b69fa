#pragma once
// Straightening a quadrilateral of a pixmap: the quad's content resampled
// into a new upright width x height pixmap that always has alpha.
//
// The unit square maps onto the quad as the bilinear blend of its corners
// (not a perspective transform), and each output byte is the bilinear
// sample of the source at the mapped point, colour and alpha interpolated
// independently. Corners outside the source clamp to its edge pixels.
// At most kMaxPixels output pixels; the source is never changed.
#include <array>
#include <cstdint>

#include "image/pixmap.h"

namespace pagewren::image::warp {

// The corners ul, ur, ll, lr as (x, y) pairs, in source pixel coordinates
// (x right, y down, pixel i covering i .. i + 1).
using QuadCoords = std::array<double, 8>;

// InvalidArgument "warp quad must be finite", "degenerate warp quad", "warp
// quad must be convex and nondegenerate", "invalid warp source storage";
// Limit "image pixel count exceeds cap", "warp sample size overflow",
// "source sample size overflow"; OutOfMemory "warp sample allocation
// failed". Width or height 0 gives an empty pixmap with alpha before the
// source is looked at.
Result<Pixmap> warp_quad(const Pixmap& source, const QuadCoords& quad, std::uint32_t width, std::uint32_t height);

}  // namespace pagewren::image::warp
