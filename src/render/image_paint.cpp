/*
 * Draws images and one-bit masks by turning any source into a function that yields premultiplied
 * RGBA rows, then resampling those rows along spans of the image's parallelogram. The pixmap and
 * stencil entry points check their buffers and wrap them as row sources, and both end in the same
 * row painter. That painter works out the placement, drops what cannot be seen, and only then
 * reads rows, shrinking the source by whole factors when it is drawn small. Spans come either from
 * the shrunken copy or from samples stored by an earlier paint of the same placement. Both span
 * generators share the same inverse matrix, sharpness flags and opacity, so either gives the same
 * pixels.
 */
#include "core/colorspace.h"
#include "render/image_paint.h"

#include <agg_path_storage.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "content/interp.h"
#include "image/pixmap_encode.h"
#include "render/agg_driver.h"
#include "render/kept_images.h"

namespace pagewren::render {

namespace {

using core::Matrix;

// Premultiplied RGBA rows, box-averaged from a source by (fx, fy).
struct Reduced {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fx = 1;
  std::uint32_t fy = 1;
};

// Sums each fx by fy block of source pixels and divides by the count. Sizes round up, so a partial
// block at the right or bottom still gives a pixel: w = 10 with fx = 4 gives 3 columns covering 4,
// 4 and 2 source pixels. Averaging premultiplied values keeps the colour of clear pixels from
// bleeding into their neighbours. Both factors must be at least 1.
std::optional<Reduced> reduce(std::uint32_t w, std::uint32_t h, const RowSource& rows, std::uint32_t fx,
                              std::uint32_t fy) {
  Reduced out;
  out.fx = fx;
  out.fy = fy;
  out.width = (w + fx - 1) / fx;
  out.height = (h + fy - 1) / fy;
  try {
    out.pixels.resize(std::size_t{out.width} * out.height * 4);
    // With nothing to average, rows are written straight into the result and no scratch row or
    // sums are needed.
    if (fx == 1 && fy == 1) {
      for (std::uint32_t y = 0; y < h; ++y) rows(y, out.pixels.data() + std::size_t{y} * w * 4);
      return out;
    }
    std::vector<std::uint8_t> row(std::size_t{w} * 4);
    std::vector<std::uint32_t> sums(std::size_t{out.width} * 4);
    for (std::uint32_t oy = 0; oy < out.height; ++oy) {
      std::fill(sums.begin(), sums.end(), 0u);
      // The last band stops at the source height, so the row function is never asked for a row
      // past the end.
      const std::uint32_t y0 = oy * fy, y1 = std::min(h, y0 + fy);
      for (std::uint32_t y = y0; y < y1; ++y) {
        rows(y, row.data());
        for (std::uint32_t x = 0; x < w; ++x) {
          std::uint32_t* s = &sums[std::size_t{x / fx} * 4];
          const std::uint8_t* p = &row[std::size_t{x} * 4];
          s[0] += p[0];
          s[1] += p[1];
          s[2] += p[2];
          s[3] += p[3];
        }
      }
      std::uint8_t* dst = out.pixels.data() + std::size_t{oy} * out.width * 4;
      for (std::uint32_t ox = 0; ox < out.width; ++ox) {
        // The divisor is the real number of pixels in the block, not fx * fy, or edge pixels would
        // come out too dark and too clear. For w = 10, fx = 4, ox = 2 the width is min(10, 12) - 8
        // = 2. Adding n / 2 rounds to the nearest value.
        const std::uint32_t cw = std::min(w, (ox + 1) * fx) - ox * fx;
        const std::uint32_t n = cw * (y1 - y0);
        for (int c = 0; c < 4; ++c) dst[ox * 4 + c] = static_cast<std::uint8_t>((sums[ox * 4 + c] + n / 2) / n);
      }
    }
  } catch (const std::bad_alloc&) {
    // Running out of memory is reported as no result, which the painter treats as nothing to
    // sample.
    return std::nullopt;
  }
  return out;
}

// Which image axes are sampled at the nearest source pixel instead of
// bilinearly.
struct Nearest {
  bool x = false;
  bool y = false;
};

// Samples of a reduced image at device pixels: bilinear, or on an axis
// marked in `nearest` the source pixel the device pixel's centre falls in.
class ImageSpans {
 public:
  ImageSpans(const Reduced& img, const Matrix& device_to_image, std::uint8_t alpha, Nearest nearest = {})
      : img_(img), inv_(device_to_image), alpha_(alpha), nearest_(nearest) {}
  void prepare() {}
  // Fills len pixels of device row y from column x. Each device pixel's centre goes through the
  // inverse matrix to source pixels, and dividing by fx and fy then gives a position in the
  // reduced image. With fx = 4, source position 10 becomes 2.5, and less the half pixel shift 2.0,
  // the exact centre of reduced pixel 2, which covers source columns 8 to 11.
  void generate(agg::rgba8* span, int x, int y, unsigned len) {
    const double py = y + 0.5;
    const double maxx = img_.width - 1.0, maxy = img_.height - 1.0;
    // Bilinear weights are taken about pixel centres; nearest sampling
    // takes the pixel the point lies in.
    const double shift_x = nearest_.x ? 0.0 : 0.5, shift_y = nearest_.y ? 0.0 : 0.5;
    for (unsigned i = 0; i < len; ++i) {
      const double px = x + static_cast<double>(i) + 0.5;
      double u = (inv_.a * px + inv_.c * py + inv_.e) / img_.fx - shift_x;
      double v = (inv_.b * px + inv_.d * py + inv_.f) / img_.fy - shift_y;
      // Clamping repeats the border pixels outwards and keeps the indices below in range. NaN is
      // handled apart because clamp would pass it through, and converting it to an integer is
      // undefined.
      u = std::isnan(u) ? 0.0 : std::clamp(u, 0.0, maxx);
      v = std::isnan(v) ? 0.0 : std::clamp(v, 0.0, maxy);
      const auto x0 = static_cast<std::uint32_t>(u), y0 = static_cast<std::uint32_t>(v);
      // With both axes sharp one source pixel decides the result, so the blend is skipped.
      if (nearest_.x && nearest_.y) {
        const std::uint8_t* p = pixel(x0, y0);
        span[i] = alpha_ == 255 ? agg::rgba8(p[0], p[1], p[2], p[3])
                                : agg::rgba8(mul_255(p[0], alpha_), mul_255(p[1], alpha_), mul_255(p[2], alpha_),
                                             mul_255(p[3], alpha_));
        continue;
      }
      // On the last column or row the second neighbour is the pixel itself, so no read leaves the
      // image.
      const std::uint32_t x1 = std::min<std::uint32_t>(x0 + 1, img_.width - 1);
      const std::uint32_t y1 = std::min<std::uint32_t>(y0 + 1, img_.height - 1);
      // Weights are in 256ths, from 0 to 255. A weight of 0 on a sharp axis makes the blend ignore
      // the second neighbour there, so one axis can be sharp while the other stays smooth.
      const std::uint32_t wx = nearest_.x ? 0u : static_cast<std::uint32_t>((u - x0) * 256.0);
      const std::uint32_t wy = nearest_.y ? 0u : static_cast<std::uint32_t>((v - y0) * 256.0);
      const std::uint8_t* p00 = pixel(x0, y0);
      const std::uint8_t* p10 = pixel(x1, y0);
      const std::uint8_t* p01 = pixel(x0, y1);
      const std::uint8_t* p11 = pixel(x1, y1);
      std::uint8_t c[4];
      for (int k = 0; k < 4; ++k) {
        const std::uint32_t top = p00[k] * (256 - wx) + p10[k] * wx;
        const std::uint32_t bottom = p01[k] * (256 - wx) + p11[k] * wx;
        // The two weights together scale by 65536, so adding 32768 before the shift rounds to
        // nearest. Between 0 and 255 with wx = 128 and wy = 0, top is 32640, times 256 is 8355840,
        // and the result is 128. The largest sum, about 255 * 65536, fits in 32 bits.
        const std::uint32_t v16 = (top * (256 - wy) + bottom * wy + 32768) >> 16;
        c[k] = alpha_ == 255 ? static_cast<std::uint8_t>(v16) : mul_255(v16, alpha_);
      }
      span[i] = agg::rgba8(c[0], c[1], c[2], c[3]);
    }
  }

 private:
  const std::uint8_t* pixel(std::uint32_t x, std::uint32_t y) const {
    return img_.pixels.data() + (std::size_t{y} * img_.width + x) * 4;
  }
  const Reduced& img_;
  Matrix inv_;
  std::uint8_t alpha_;
  Nearest nearest_;
};

// The whole factor by which an image axis is averaged down: the number of
// source pixels per device pixel, when that is more than 2.
std::uint32_t reduction(double device_length, std::uint32_t source) {
  // The negated test also catches NaN, which yields 1 like a zero length.
  if (!(device_length > 0.0) || device_length >= 0.5) return 1;
  // Rounding down keeps the reduced image at least as fine as the device grid: a length of 0.3
  // gives 3, so a reduced pixel spans 0.9 device pixels and bilinear sampling does the rest. The
  // clamp to the source size leaves at least one pixel on the axis.
  const double f = std::floor(1.0 / device_length);
  return static_cast<std::uint32_t>(std::clamp(f, 1.0, static_cast<double>(source)));
}

// Device-ready samples of a whole box, at full opacity: what ImageSpans
// gives for each of its pixels. None when the box is past what a
// recording's images would keep or memory runs out.
std::shared_ptr<const DeviceSamples> sample_box(const Reduced& img, const Matrix& device_to_image,
                                                const PixelBox& box, Nearest nearest) {
  auto out = std::make_shared<DeviceSamples>();
  out->box = box;
  const auto w = static_cast<std::size_t>(box.width());
  try {
    out->rgba.resize(w * static_cast<std::size_t>(box.height()) * 4);
    std::vector<agg::rgba8> span(w);
    ImageSpans full(img, device_to_image, 255, nearest);
    std::uint8_t* dst = out->rgba.data();
    for (std::int32_t y = box.y0; y < box.y1; ++y, dst += w * 4) {
      // One call covers a full row of the box, and its result is then unpacked to plain bytes in
      // r, g, b, a order.
      full.generate(span.data(), box.x0, y, static_cast<unsigned>(w));
      for (std::size_t i = 0; i < w; ++i) {
        dst[i * 4] = span[i].r;
        dst[i * 4 + 1] = span[i].g;
        dst[i * 4 + 2] = span[i].b;
        dst[i * 4 + 3] = span[i].a;
      }
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return out;
}

// Spans copied from kept samples, the opacity applied as ImageSpans applies
// it; a span outside the kept box is sampled afresh (the source reduced on
// first need).
class KeptSpans {
 public:
  KeptSpans(const DeviceSamples& kept, std::function<const Reduced*()> source, const Matrix& device_to_image,
            std::uint8_t alpha, Nearest nearest)
      : kept_(kept), source_(std::move(source)), inv_(device_to_image), alpha_(alpha), nearest_(nearest) {}
  void prepare() {}
  void generate(agg::rgba8* span, int x, int y, unsigned len) {
    const PixelBox& b = kept_.box;
    // The whole span must lie in the box, whose right and bottom edges are exclusive. For columns
    // 10 to 20, a span at 12 of length 8 ends at 20 and is copied, while length 9 is sampled
    // afresh. The sum is taken in 64 bits so that it cannot overflow.
    if (y < b.y0 || y >= b.y1 || x < b.x0 || std::int64_t{x} + len > b.x1) {
      if (const Reduced* img = source_()) {
        ImageSpans(*img, inv_, alpha_, nearest_).generate(span, x, y, len);
      } else {
        // Without a source the span is made fully transparent, because the buffer would otherwise
        // hold whatever was there before.
        std::fill(span, span + len, agg::rgba8(0, 0, 0, 0));
      }
      return;
    }
    const std::uint8_t* p =
        kept_.rgba.data() + (static_cast<std::size_t>(y - b.y0) * static_cast<std::size_t>(b.width()) +
                             static_cast<std::size_t>(x - b.x0)) * 4;
    if (alpha_ == 255) {
      for (unsigned i = 0; i < len; ++i, p += 4) span[i] = agg::rgba8(p[0], p[1], p[2], p[3]);
      return;
    }
    for (unsigned i = 0; i < len; ++i, p += 4) {
      span[i] = agg::rgba8(mul_255(p[0], alpha_), mul_255(p[1], alpha_), mul_255(p[2], alpha_), mul_255(p[3], alpha_));
    }
  }

 private:
  // Held by reference: the caller's shared pointer must outlive the spans, and it keeps the
  // samples alive even if the store drops them meanwhile.
  const DeviceSamples& kept_;
  std::function<const Reduced*()> source_;
  Matrix inv_;
  std::uint8_t alpha_;
  Nearest nearest_;
};

// The device pixels an image's area may reach on the canvas: the cells from
// the floor of its least to the floor of its greatest coordinate, with a
// pixel to spare on each side.
PixelBox reach(const agg_driver::Area& area, const Canvas& canvas) {
  auto low = [](double v, std::uint32_t limit) {
    return static_cast<std::int32_t>(std::clamp(std::floor(v) - 1.0, 0.0, static_cast<double>(limit)));
  };
  auto high = [](double v, std::uint32_t limit) {
    return static_cast<std::int32_t>(std::clamp(std::floor(v) + 2.0, 0.0, static_cast<double>(limit)));
  };
  return PixelBox{low(area.x0, canvas.width), low(area.y0, canvas.height), high(area.x1, canvas.width),
                  high(area.y1, canvas.height)};
}

}  // namespace

std::optional<Matrix> image_transform(std::uint32_t width, std::uint32_t height, const Matrix& m, const Matrix& d) {
  if (width == 0 || height == 0) return std::nullopt;
  // Source row 0 is the top but the unit square's y grows upwards, hence the flip: with height
  // 100, y = 0 maps to 1 and y = 100 maps to 0.
  const Matrix i{1.0 / width, 0, 0, -1.0 / height, 0, 1};
  const Matrix t = core::concat(core::concat(i, m), d);
  // Written as a negated comparison so that a NaN determinant is rejected too.
  if (!(std::fabs(t.a * t.d - t.b * t.c) >= 1e-12)) return std::nullopt;
  return agg_driver::rounded_f32(t);
}

// The size is checked before the opacity, so a zero size is refused even when nothing would be
// drawn. The rows are read lazily: a paint served wholly from stored samples never calls the row
// function.
Status paint_rows(Canvas& canvas, std::uint32_t width, std::uint32_t height, const RowSource& rows,
                  const Matrix& m, std::uint8_t alpha, const SamplesHome& home, Enlarging enlarging) {
  if (width == 0 || height == 0) return fail(RenderError::invalid_argument("zero image dimension"));
  if (alpha == 0) return {};
  auto t = image_transform(width, height, m, canvas.transform);
  if (!t) return {};
  auto inverse = agg_driver::invert(*t);
  if (!inverse) return {};
  // The parallelogram of the image on the canvas.
  const double corners[4][2] = {{0, 0}, {double(width), 0}, {double(width), double(height)}, {0, double(height)}};
  agg::path_storage area;
  // Starts inside out, so the first corner replaces all four limits.
  agg_driver::Area box{1e300, 1e300, -1e300, -1e300};
  for (int k = 0; k < 4; ++k) {
    const double x = t->a * corners[k][0] + t->c * corners[k][1] + t->e;
    const double y = t->b * corners[k][0] + t->d * corners[k][1] + t->f;
    // Tested before the clamp, which would turn an infinite corner into a finite one and draw a
    // false shape.
    if (!std::isfinite(x) || !std::isfinite(y)) return {};
    // Only the outline and its bounds are clamped; sampling still uses the inverse of the full
    // transform, so the picture does not shift.
    const double cx = std::clamp(x, -agg_driver::kMaxDeviceCoordinate, agg_driver::kMaxDeviceCoordinate);
    const double cy = std::clamp(y, -agg_driver::kMaxDeviceCoordinate, agg_driver::kMaxDeviceCoordinate);
    if (k == 0) {
      area.move_to(cx, cy);
    } else {
      area.line_to(cx, cy);
    }
    box = agg_driver::Area{std::min(box.x0, cx), std::min(box.y0, cy), std::max(box.x1, cx), std::max(box.y1, cy)};
  }
  area.close_polygon();
  const PixelBox visible = canvas.visible();
  if (visible.empty() || box.x1 < visible.x0 || box.x0 > visible.x1 || box.y1 < visible.y0 || box.y0 > visible.y1) {
    return {};
  }
  // These are the device lengths of one source pixel step along each image axis, whatever the
  // rotation. An image 1000 pixels wide drawn 300 wide has device_x = 0.3, and so fx = 3.
  const double device_x = std::hypot(t->a, t->b), device_y = std::hypot(t->c, t->d);
  const std::uint32_t fx = reduction(device_x, width);
  const std::uint32_t fy = reduction(device_y, height);
  // Without smoothing asked for, a source drawn larger than its pixels
  // keeps their sharp edges along that axis (a barcode stays a barcode).
  const bool sharp = enlarging == Enlarging::Sharp ||
                     (enlarging == Enlarging::SharpFromFourfold && (device_x >= 4.0 || device_y >= 4.0));
  // Sharpness is decided per axis: at 5 by 0.8 only x is sharp. One axis at fourfold is enough for
  // both, so 4 by 1.5 is sharp on both. A sharp axis has a length of at least 1, so its reduction
  // factor is 1 and it is never averaged.
  const Nearest nearest{sharp && device_x >= 1.0, sharp && device_y >= 1.0};
  std::optional<Reduced> reduced;
  bool reduce_failed = false;
  // Reduces the source at most once per paint, on first need. A failure is remembered, so later
  // spans do not repeat the allocation and the row reads.
  auto source = [&]() -> const Reduced* {
    if (!reduced && !reduce_failed) {
      reduced = reduce(width, height, rows, fx, fy);
      reduce_failed = !reduced;
    }
    return reduced ? &*reduced : nullptr;
  };
  std::shared_ptr<const DeviceSamples> kept;
  if (home.images != nullptr) {
    const PixelBox b = reach(box, canvas);
    // The key holds the rounded transform that painting itself uses. Opacity is left out since
    // stored samples are at full opacity.
    const SamplesKey key{*t, b, home.paint};
    const auto found = home.images->find_samples(home.key, key);
    kept = found.samples;
    // Samples worth keeping are of a placement drawn again, and a small
    // part of the budget.
    if (!kept && found.seen_before && !b.empty() &&
        static_cast<std::uint64_t>(b.width()) * static_cast<std::uint64_t>(b.height()) * 4 <=
            home.images->budget() / 4) {
      if (const Reduced* img = source()) {
        kept = sample_box(*img, *inverse, b, nearest);
        // If sampling the box failed, this paint falls through to direct sampling below. If the
        // store declines the samples, this paint still uses them.
        if (kept) home.images->keep_samples(home.key, key, kept);
      }
    }
  }
  agg_driver::Rasterizer ras;
  if (!agg_driver::clip_to_visible(ras, canvas)) return {};
  ras.add_path(area);
  if (kept) {
    KeptSpans spans(*kept, source, *inverse, alpha, nearest);
    agg_driver::render_spans(ras, canvas, spans);
    return {};
  }
  // Must run before the reduced image is dereferenced on the next line, as nothing may have asked
  // for it yet.
  if (!source()) return {};
  ImageSpans spans(*reduced, *inverse, alpha, nearest);
  agg_driver::render_spans(ras, canvas, spans);
  return {};
}

Status paint_pixmap(Canvas& canvas, const image::Pixmap& pixmap, const Matrix& m, std::uint8_t alpha,
                    const SamplesHome& home, bool interpolate) {
  const std::uint32_t width = pixmap.width, height = pixmap.height;
  if (width == 0 || height == 0) return fail(RenderError::invalid_argument("zero image dimension"));
  if (alpha == 0) return {};
  const std::size_t colours = image::components(pixmap.colorspace);
  // Samples per pixel, with alpha after the colour components. A pixmap whose own count disagrees,
  // or whose stride is shorter than a row, draws nothing.
  const std::size_t n = colours + (pixmap.alpha ? 1 : 0);
  if (pixmap.n != n || pixmap.stride < std::uint64_t{width} * n) return {};
  const std::uint64_t stride = pixmap.stride;
  // Counts the complete rows while letting the last one lack its padding. With width 10, n = 3,
  // stride 32 and height 4, 126 bytes are enough: (126 + 32 - 30) / 32 = 4, while 125 bytes give 3
  // and nothing is drawn.
  if ((pixmap.bytes().size() + stride - std::uint64_t{width} * n) / stride < height) return {};
  if (width >= (1u << 29)) return fail(RenderError::invalid_argument("image pixmap build failed"));
  const std::uint8_t* samples = pixmap.bytes().data();
  const image::PixmapColorspace cs = pixmap.colorspace;
  const bool has_alpha = pixmap.alpha;
  // Captures locals by reference, which holds because the row painter uses the function only
  // during its call.
  RowSource rows = [&](std::uint32_t y, std::uint8_t* out) {
    const std::uint8_t* p = samples + y * stride;
    for (std::uint32_t x = 0; x < width; ++x, p += n, out += 4) {
      std::uint32_t r, g, b;
      switch (cs) {
        case image::PixmapColorspace::Gray: r = g = b = p[0]; break;
        case image::PixmapColorspace::RGB: r = p[0], g = p[1], b = p[2]; break;
        case image::PixmapColorspace::CMYK: {
          const auto rgb = core::colorspace::cmyk_to_rgb8(p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f);
          r = rgb[0], g = rgb[1], b = rgb[2];
          break;
        }
        default: r = g = b = 0;
      }
      const std::uint32_t a = has_alpha ? p[colours] : 255u;
      // Opaque pixels need no multiplication. The others round to nearest, so r = 200 with a = 128
      // gives 25727 / 255 = 100, and a colour of 255 gives exactly a, never more than the alpha.
      if (a == 255) {
        out[0] = static_cast<std::uint8_t>(r);
        out[1] = static_cast<std::uint8_t>(g);
        out[2] = static_cast<std::uint8_t>(b);
      } else {
        out[0] = static_cast<std::uint8_t>((r * a + 127) / 255);
        out[1] = static_cast<std::uint8_t>((g * a + 127) / 255);
        out[2] = static_cast<std::uint8_t>((b * a + 127) / 255);
      }
      out[3] = static_cast<std::uint8_t>(a);
    }
  };
  return paint_rows(canvas, width, height, rows, m, alpha, home,
                    interpolate ? Enlarging::Smooth : Enlarging::SharpFromFourfold);
}

// The home is taken by value because its paint field is filled in here. Opacity is left to the row
// painter, so a short buffer is refused even at opacity 0.
Status paint_stencil(Canvas& canvas, std::span<const std::uint8_t> bits, std::uint32_t width,
                     std::uint32_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b, const Matrix& m,
                     std::uint8_t alpha, std::uint8_t polarity, SamplesHome home, bool interpolate) {
  if (width == 0 || height == 0) return fail(RenderError::invalid_argument("zero image dimension"));
  // Each row starts on a byte boundary: a width of 10 takes 2 bytes.
  const std::size_t row_bytes = (std::size_t{width} + 7) / 8;
  // Dividing the buffer size avoids a product of row size and height that could overflow.
  if (bits.size() / row_bytes < height) return fail(RenderError::invalid_argument("stencil mask buffer too short"));
  // Any nonzero polarity counts as 1, so it can be compared with a single bit.
  const std::uint8_t paint = polarity ? 1 : 0;
  RowSource rows = [&](std::uint32_t y, std::uint8_t* out) {
    const std::uint8_t* src = bits.data() + std::size_t{y} * row_bytes;
    for (std::uint32_t x = 0; x < width; ++x, out += 4) {
      // The leftmost pixel is the highest bit: x = 10 reads byte 1 shifted right by 5.
      const std::uint8_t bit = (src[x >> 3] >> (7 - (x & 7))) & 1;
      if (bit == paint) {
        out[0] = r;
        out[1] = g;
        out[2] = b;
        out[3] = 255;
      } else {
        out[0] = out[1] = out[2] = out[3] = 0;
      }
    }
  };
  // The samples depend on the colour and on which bit paints.
  home.paint = std::uint32_t{r} << 16 | std::uint32_t{g} << 8 | b | std::uint32_t{paint} << 24;
  return paint_rows(canvas, width, height, rows, m, alpha, home, interpolate ? Enlarging::Smooth : Enlarging::Sharp);
}

}  // namespace pagewren::render
