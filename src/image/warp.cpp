/*
 * Resamples by inverse mapping: each output pixel centre is carried into the quad by blending its
 * four corners, and the four source pixels around that point are blended into the result. All
 * checks on the quad, the output size and the source storage come before the allocation, because
 * the pixel loop indexes raw bytes without testing bounds.
 */
#include "image/warp.h"

#include <algorithm>
#include <cmath>

namespace pagewren::image::warp {

namespace {

struct Vec {
  double x, y;
};

double cross(Vec a, Vec b) { return a.x * b.y - a.y * b.x; }

// The outline ul -> ur -> lr -> ll turns the same way at every corner, and
// no turn is flat.
bool convex(const QuadCoords& q) {
  // Scaling by the largest coordinate keeps the products in cross finite: coordinates near 1e200
  // would overflow when multiplied. The caller must have ruled out an all-zero quad, which would
  // divide by 0.
  double s = 0;
  for (double v : q) s = std::max(s, std::fabs(v));
  const Vec ul{q[0] / s, q[1] / s}, ur{q[2] / s, q[3] / s}, ll{q[4] / s, q[5] / s}, lr{q[6] / s, q[7] / s};
  const Vec e1{ur.x - ul.x, ur.y - ul.y}, e2{lr.x - ur.x, lr.y - ur.y}, e3{ll.x - lr.x, ll.y - lr.y},
      e4{ul.x - ll.x, ul.y - ll.y};
  // The unit square gives 1, 1, 1, 1 and its mirror image four negatives, both accepted; swapping
  // ll and lr crosses two edges and mixes the signs.
  const double c[4] = {cross(e1, e2), cross(e2, e3), cross(e3, e4), cross(e4, e1)};
  const bool positive = c[0] > 0;
  for (double v : c)
    if (v == 0 || (v > 0) != positive) return false;
  return true;
}

std::uint8_t to_byte(double v) {
  v = std::round(v);
  // Written as a negation so that NaN also gives 0 instead of reaching the cast.
  if (!(v > 0)) return 0;
  return v >= 255 ? 255 : static_cast<std::uint8_t>(v);
}

}  // namespace

Result<Pixmap> warp_quad(const Pixmap& source, const QuadCoords& quad, std::uint32_t width, std::uint32_t height) {
  for (double v : quad)
    if (!std::isfinite(v)) return fail(ImageError::invalid_argument("warp quad must be finite"));
  double s = 0;
  for (double v : quad) s = std::max(s, std::fabs(v));
  if (s == 0) return fail(ImageError::invalid_argument("degenerate warp quad"));
  if (!convex(quad)) return fail(ImageError::invalid_argument("warp quad must be convex and nondegenerate"));
  const std::uint64_t pixels = std::uint64_t{width} * height;
  if (pixels > kMaxPixels) return fail(ImageError::limit(kPixelCapText));
  const unsigned c = source.color_components();
  std::uint64_t out_size = 0;
  if (__builtin_mul_overflow(pixels, std::uint64_t{c + 1}, &out_size))
    return fail(ImageError::limit("warp sample size overflow"));
  if (out_size == 0) return pixmap::from_samples8(width, height, source.colorspace, true, {});

  std::uint64_t src_size = 0;
  if (__builtin_mul_overflow(std::uint64_t{source.n} * source.width, std::uint64_t{source.height}, &src_size))
    return fail(ImageError::limit("source sample size overflow"));
  // Rows must be packed without padding, since the loop finds a pixel at (y * width + x) * n.
  if (source.width == 0 || source.height == 0 || source.n != c + (source.alpha ? 1 : 0) ||
      source.stride != std::uint64_t{source.n} * source.width || source.bytes().size() != src_size)
    return fail(ImageError::invalid_argument("invalid warp source storage"));

  auto out = try_make_bytes(static_cast<std::size_t>(out_size));
  if (!out) return fail(ImageError::out_of_memory("warp sample allocation failed"));

  const Vec ul{quad[0], quad[1]}, ur{quad[2], quad[3]}, ll{quad[4], quad[5]}, lr{quad[6], quad[7]};
  const unsigned n = source.n;
  const std::uint8_t* src = source.bytes().data();
  const double max_x = source.width - 1.0, max_y = source.height - 1.0;
  std::uint8_t* o = out->data();
  for (std::uint32_t i = 0; i < height; ++i) {
    const double v = (i + 0.5) / height;
    for (std::uint32_t j = 0; j < width; ++j) {
      const double u = (j + 0.5) / width;
      const double wa = (1 - u) * (1 - v), wb = u * (1 - v), wc = (1 - u) * v, wd = u * v;
      const double px = wa * ul.x + wb * ur.x + wc * ll.x + wd * lr.x;
      const double py = wa * ul.y + wb * ur.y + wc * ll.y + wd * lr.y;
      // Pixel i has its centre at i + 0.5, so subtracting 0.5 makes whole numbers hit pixels
      // exactly: with a quad spanning x 0..4 and width 4, j = 1 gives u = 0.375, px = 1.5 and sx =
      // 1.
      const double sx = std::min(std::max(px - 0.5, 0.0), max_x);
      const double sy = std::min(std::max(py - 0.5, 0.0), max_y);
      const std::uint32_t x0 = static_cast<std::uint32_t>(std::floor(sx));
      const std::uint32_t y0 = static_cast<std::uint32_t>(std::floor(sy));
      // On the last column x0 + 1 would leave the row, so the edge pixel is used twice.
      const std::uint32_t x1 = std::min(x0 + 1, source.width - 1);
      const std::uint32_t y1 = std::min(y0 + 1, source.height - 1);
      const double fx = sx - x0, fy = sy - y0;
      const std::uint8_t* p00 = src + (std::size_t{y0} * source.width + x0) * n;
      const std::uint8_t* p10 = src + (std::size_t{y0} * source.width + x1) * n;
      const std::uint8_t* p01 = src + (std::size_t{y1} * source.width + x0) * n;
      const std::uint8_t* p11 = src + (std::size_t{y1} * source.width + x1) * n;
      for (unsigned k = 0; k < n; ++k) {
        const double value = (p11[k] * fx + p01[k] * (1 - fx)) * fy + (p10[k] * fx + p00[k] * (1 - fx)) * (1 - fy);
        *o++ = to_byte(value);
      }
      // Keeps every output pixel at c + 1 bytes, the size allocated.
      if (!source.alpha) *o++ = 255;
    }
  }
  return pixmap::from_samples8(width, height, source.colorspace, true, std::move(*out));
}

}  // namespace pagewren::image::warp
