/*
 * Works out how many pixels a page needs and where its points land on them, makes the canvas, and
 * later packs the painted canvas into a pixmap. Size and transform come from one calculation that
 * cannot fail; the limits are tested on its result, before anything is allocated. Canvas pixels
 * are premultiplied RGBA while pixmaps hold straight colour, so samples are multiplied on the way
 * in and divided on the way out. That round trip loses low bits, so a replay hands its source
 * pixmap in again at the end, and pixels still equal to their premultiplied source are copied from
 * it.
 */
#include "render/target.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "content/interp.h"

namespace pagewren::render {

namespace {

using core::Matrix;

// Rounded half away from zero, at least 1 (NaN gives 1), saturating.
std::uint64_t side(double extent) {
  const double r = std::round(extent);
  if (std::isnan(r) || r < 1.0) return 1;
  // Casting a double of 2^64 or more to a 64-bit integer is undefined, so such values saturate
  // before the cast.
  if (r >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(r);
}

// The remainder of a negative angle is negative in C++, hence the added 360: -90 becomes 270, and
// 450 becomes 90. Angles off the quarter turns, such as 45, count as 0.
std::int64_t reduced_rotation(std::int64_t rotation) {
  const std::int64_t r = ((rotation % 360) + 360) % 360;
  return (r == 90 || r == 180 || r == 270) ? r : 0;
}

// c x a / 255 rounded to nearest, exactly.
std::uint8_t premultiply(std::uint8_t c, std::uint8_t a) {
  // With c = 200 and a = 128, t is 25600; (25600 + 100 + 128) >> 8 is 100, the rounded value of
  // 100.39.
  const std::uint32_t t = std::uint32_t{c} * a;
  return static_cast<std::uint8_t>((t + ((t + 128) >> 8) + 128) >> 8);
}

// Undoes premultiply only approximately: 200 at alpha 128 is stored as 100 and comes back as 199.
// At alpha 0 the colour is gone and black is returned, which also avoids the division by zero.
std::uint8_t unpremultiply(std::uint8_t c, std::uint8_t a) {
  if (a == 255) return c;
  if (a == 0) return 0;
  const double v = c / (a / 255.0) + 0.5;
  // A colour byte above its alpha would divide to more than 255, so the value is capped before the
  // narrowing cast.
  return static_cast<std::uint8_t>(std::min(v, 255.0));
}

// Rounds half away from zero, as std::round, without the library call
// (a third of a gray conversion's time): a float below 2^52 plus one half
// is exact in double, so truncating the sum rounds a positive value.
std::uint8_t round_byte(float v) {
  // The negated test catches NaN together with zero and negative values; casting NaN to an integer
  // would be undefined.
  if (!(v > 0.0f)) return 0;
  const double r = static_cast<double>(v) + 0.5;
  return r >= 255.0 ? 255 : static_cast<std::uint8_t>(r);
}

// The weights add up to 1, so white stays 255 and grays keep their value; pure red gives 76.245,
// hence 76.
std::uint8_t gray_byte(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return round_byte(0.587f * g + 0.299f * r + 0.114f * b);
}

// Takes straight, not premultiplied, colour and writes the colour space's components followed by
// alpha if asked for. The caller must have room for that many bytes and advances its own pointer,
// as `out` is a local copy.
void write_pixel(std::uint8_t* out, PixmapColorspace cs, bool alpha, std::uint8_t r, std::uint8_t g,
                 std::uint8_t b, std::uint8_t a) {
  switch (cs) {
    case PixmapColorspace::Gray:
      *out++ = gray_byte(r, g, b);
      break;
    case PixmapColorspace::RGB:
      *out++ = r;
      *out++ = g;
      *out++ = b;
      break;
    case PixmapColorspace::CMYK: {
      const float fr = r / 255.0f, fg = g / 255.0f, fb = b / 255.0f;
      const float m = std::max(fr, std::max(fg, fb));
      // Black is what the brightest channel lacks, and the other inks are scaled to the remainder.
      // (255, 128, 0) has k = 0 and gives the bytes 0, 127, 255, 0.
      const float k = 1.0f - m;
      float c = 0, mg = 0, y = 0;
      // For pure black 1 - k is zero and the divisions would give NaN; the inks then stay 0 and k
      // alone is 255. The darkest other input, one channel at 1/255, is well above this limit.
      if (m > 1.1920929e-7f) {
        c = (1.0f - fr - k) / (1.0f - k);
        mg = (1.0f - fg - k) / (1.0f - k);
        y = (1.0f - fb - k) / (1.0f - k);
      }
      for (float v : {c, mg, y, k}) *out++ = round_byte(std::clamp(v, 0.0f, 1.0f) * 255.0f);
      break;
    }
  }
  if (alpha) *out = a;
}

// Premultiplied RGBA canvas pixels to n-byte pixels of the colour space;
// with `keep` (a replay target's samples), pixels nothing changed keep the
// target's bytes.
void convert_pixels(const std::uint8_t* src, std::uint8_t* out, std::size_t pixels, std::uint8_t n,
                    PixmapColorspace colorspace, bool alpha, const std::uint8_t* keep) {
  for (std::size_t i = 0; i < pixels; ++i, src += 4, out += n) {
    if (keep) {
      const std::uint8_t* t = keep + i * n;
      const std::uint8_t ta = alpha ? t[3] : 255;
      // The canvas keeps no record of what was painted, so the target's pixel is premultiplied
      // again, just as from_replay_target did, and compared. A pixel painted over with its own
      // value also counts as unchanged. Without the copy, an untouched 200 at alpha 128 would come
      // out as 199.
      if (src[3] == ta && src[0] == premultiply(t[0], ta) && src[1] == premultiply(t[1], ta) &&
          src[2] == premultiply(t[2], ta)) {
        std::memcpy(out, t, n);
        continue;
      }
    }
    const std::uint8_t a = src[3];
    // Opaque pixels need no division, so RGB bytes can be copied as they are.
    if (a == 255 && colorspace == PixmapColorspace::RGB) {
      out[0] = src[0];
      out[1] = src[1];
      out[2] = src[2];
      if (alpha) out[3] = 255;
      continue;
    }
    write_pixel(out, colorspace, alpha, unpremultiply(src[0], a), unpremultiply(src[1], a),
                unpremultiply(src[2], a), a);
  }
}

}  // namespace

// Page space has y up and device space y down, so even the unrotated case flips y. The offsets
// bring the displayed page's top-left corner to (0, 0): at 90 degrees that is the page's lower
// left corner, with x' = y - ymin and y' = x - xmin. The corners may come in either order.
Matrix rotation_base(const core::Rect& page, std::int64_t rotation) {
  const double xmin = std::min(page.x0, page.x1), xmax = std::max(page.x0, page.x1);
  const double ymin = std::min(page.y0, page.y1), ymax = std::max(page.y0, page.y1);
  switch (reduced_rotation(rotation)) {
    case 90: return Matrix{0, 1, 1, 0, -ymin, -xmin};
    case 180: return Matrix{-1, 0, 0, 1, xmax, -ymin};
    case 270: return Matrix{0, -1, -1, 0, ymax, xmax};
    default: return Matrix{1, 0, 0, -1, -xmin, ymax};
  }
}

namespace {

// A device coordinate rounded outwards to a pixel edge, clamped to what a
// target can address. Products of exact values carry rounding dust
// (10 * 150 / 72 * 72 / 150): within a millionth of a pixel an edge counts
// as on it, so a clip on pixel edges does not gain a row.
constexpr double kEdgeLimit = static_cast<double>(kMaxCanvasSide) * 4.0;
std::int64_t lower_edge(double v) {
  return std::isnan(v) ? 0 : static_cast<std::int64_t>(std::clamp(std::floor(v + 1e-6), -kEdgeLimit, kEdgeLimit));
}
std::int64_t upper_edge(double v) {
  return std::isnan(v) ? 0 : static_cast<std::int64_t>(std::clamp(std::ceil(v - 1e-6), -kEdgeLimit, kEdgeLimit));
}

}  // namespace

// Two transforms are kept in step: `transform` starts from unrotated page coordinates, `to_device`
// from the page as displayed, the space the clip is given in. Any shift of the origin for the
// whole page must go into both, or the clip would select the wrong pixels.
TargetSize target_size(const core::Rect& page, std::int64_t rotation, const RenderOptions& options) {
  const Matrix m = options.dpi ? Matrix{*options.dpi / 72.0, 0, 0, *options.dpi / 72.0, 0, 0} : options.matrix;
  const std::int64_t rot = reduced_rotation(rotation);
  Matrix transform = core::concat(rotation_base(page, rot), m);
  // Page space to device space.
  Matrix to_device = m;
  double w = std::fabs(std::max(page.x0, page.x1) - std::min(page.x0, page.x1));
  double h = std::fabs(std::max(page.y0, page.y1) - std::min(page.y0, page.y1));
  // From here on w and h are the sides of the page as displayed.
  if (rot == 90 || rot == 270) std::swap(w, h);
  std::uint64_t width = 0, height = 0;
  if (core::turns_or_mirrors(m)) {
    // The turned page's bounding box, its top left moved to the origin. A
    // turn by right angles or a mirror turns the upright target's whole
    // pixels, so that it is the upright render turned, pixel for pixel.
    double wr = w, hr = h;
    if (m.b == 0.0 && m.c == 0.0 && m.a != 0.0 && m.d != 0.0) {
      // Enlarges the page to the extent that fills whole pixels. With a = -2 and w = 100.3,
      // side(200.6) is 201 and wr is 100.5, so the mirrored box runs from -201 to 0. Using 100.3
      // would put the origin at -200.6 and shift the picture against the pixel grid.
      wr = static_cast<double>(side(w * std::fabs(m.a))) / std::fabs(m.a);
      hr = static_cast<double>(side(h * std::fabs(m.d))) / std::fabs(m.d);
    } else if (m.a == 0.0 && m.d == 0.0 && m.b != 0.0 && m.c != 0.0) {
      // In a quarter turn b scales the page's width and c its height, so these take the places of
      // a and d.
      wr = static_cast<double>(side(w * std::fabs(m.b))) / std::fabs(m.b);
      hr = static_cast<double>(side(h * std::fabs(m.c))) / std::fabs(m.c);
    }
    // Dividing by a tiny scale can overflow to infinity; the unrounded extents are used then.
    if (!std::isfinite(wr) || !std::isfinite(hr)) {
      wr = w;
      hr = h;
    }
    const core::Rect box = core::transform_rect(m, core::Rect{0, 0, wr, hr});
    width = side(box.x1 - box.x0);
    height = side(box.y1 - box.y0);
    // An infinite or NaN corner would spoil the transforms, so they keep their translation in that
    // case.
    if (std::isfinite(box.x0) && std::isfinite(box.y0)) {
      transform.e -= box.x0;
      transform.f -= box.y0;
      to_device.e -= box.x0;
      to_device.f -= box.y0;
    }
  } else {
    // Only the scale counts here; the matrix's translation does not change the size.
    width = side(w * std::fabs(m.a));
    height = side(h * std::fabs(m.d));
  }
  TargetSize out{width, height, transform};
  if (options.clip) {
    const core::Rect c = core::normalized(*options.clip);
    const core::Rect on_page{std::max(c.x0, 0.0), std::max(c.y0, 0.0), std::min(c.x1, w), std::min(c.y1, h)};
    // Written as a negation so that a NaN edge also ends here as an empty target. A clip that
    // merely touches the page's border has no area and is empty too.
    if (!(on_page.x0 < on_page.x1 && on_page.y0 < on_page.y1)) {
      out.width = out.height = 0;
      return out;
    }
    const core::Rect device = core::transform_rect(to_device, on_page);
    // Pixels of the whole page's target only: its sides are rounded, so a
    // clip's last partial row or column may lie beyond them.
    const auto full_w = static_cast<std::int64_t>(std::min(width, static_cast<std::uint64_t>(kEdgeLimit)));
    const auto full_h = static_cast<std::int64_t>(std::min(height, static_cast<std::uint64_t>(kEdgeLimit)));
    const std::int64_t x0 = std::clamp<std::int64_t>(lower_edge(device.x0), 0, full_w - 1);
    const std::int64_t y0 = std::clamp<std::int64_t>(lower_edge(device.y0), 0, full_h - 1);
    // The lower bound x0 + 1 keeps at least one column, however thin the clip. At scale 2 a clip
    // from 10.2 to 20.3 maps to 20.4 to 40.6, giving x0 = 20, x1 = 41 and a width of 21.
    const std::int64_t x1 = std::clamp<std::int64_t>(upper_edge(device.x1), x0 + 1, full_w);
    const std::int64_t y1 = std::clamp<std::int64_t>(upper_edge(device.y1), y0 + 1, full_h);
    out.width = static_cast<std::uint64_t>(x1 - x0);
    out.height = static_cast<std::uint64_t>(y1 - y0);
    // Moves pixel (x0, y0) of the whole render to (0, 0), so the clipped render uses the same
    // pixel grid as the whole one.
    out.transform.e -= static_cast<double>(x0);
    out.transform.f -= static_cast<double>(y0);
    out.x = x0;
    out.y = y0;
  }
  return out;
}

// The limits apply to the size after clipping, so a scale too large for the whole page can still
// be rendered through a small clip.
Result<RenderTarget> RenderTarget::create(const core::Rect& page, std::int64_t rotation,
                                          const RenderOptions& options) {
  const auto [width, height, transform, x, y] = target_size(page, rotation, options);
  if (width == 0 || height == 0) {
    if (options.clip) return fail(RenderError::invalid_argument("clip does not overlap the page"));
    return fail(RenderError::invalid_argument("zero render dimension"));
  }
  // The division tests for overflow before the product is formed; a wrapped product could pass as
  // a small one.
  if ((height != 0 && width > std::numeric_limits<std::uint64_t>::max() / height) ||
      width * height > image::kMaxPixels) {
    return fail(RenderError::limit(kTargetTooLarge));
  }
  if (width >= (std::uint64_t{1} << 32)) return fail(RenderError::limit("render width too large"));
  if (height >= (std::uint64_t{1} << 32)) return fail(RenderError::limit("render height too large"));
  // A long thin target can pass the pixel cap and still have a side that is too long, so each side
  // is tested as well. The narrowing casts below rely on this.
  if (width > kMaxCanvasSide || height > kMaxCanvasSide) return fail(RenderError::limit(kTargetTooLarge));
  auto canvas = Canvas::blank(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), transform,
                              options.alpha ? 0 : 255);
  if (!canvas) return fail(canvas.error());
  return RenderTarget{std::move(*canvas), options.alpha, options.colorspace};
}

// Passes a pixmap with a zero side; from_replay_target rejects that itself.
Status check_replay_target(const image::Pixmap& target) {
  const std::uint64_t n = target.n;
  // Tested first because it limits n to 4, which the size arithmetic below builds on.
  if (target.colorspace != PixmapColorspace::RGB || n != 3u + (target.alpha ? 1u : 0u)) {
    return fail(RenderError::unsupported("replay target must be RGB or RGBA"));
  }
  const std::uint64_t w = target.width, h = target.height;
  if (w != 0 && h != 0 && n * w > std::numeric_limits<std::uint64_t>::max() / h) {
    return fail(RenderError::limit("replay target storage overflow"));
  }
  // The stride must match exactly: the replay loops walk the samples as one run and would read row
  // padding as pixels.
  if (target.stride != n * w || target.bytes().size() != n * w * h) {
    return fail(RenderError::invalid_argument("invalid replay target sample storage"));
  }
  return {};
}

// The caller should pass the same pixmap to into_pixmap afterwards, as its samples decide there
// which pixels count as unchanged.
Result<RenderTarget> RenderTarget::from_replay_target(const image::Pixmap& target, const Matrix& transform) {
  if (auto ok = check_replay_target(target); !ok) return fail(ok.error());
  const std::uint64_t n = target.n;
  const std::uint64_t w = target.width, h = target.height;
  if (w * h > image::kMaxPixels) return fail(RenderError::limit("replay target too large"));
  if (w == 0 || h == 0) return fail(RenderError::invalid_argument("zero canvas dimension"));
  auto canvas = Canvas::blank(target.width, target.height, transform);
  if (!canvas) return fail(canvas.error());
  const std::uint8_t* src = target.bytes().data();
  std::uint8_t* dst = canvas->pixels.get();
  // Overwrites every pixel of the blank canvas, so its initial fill does not show through.
  for (std::uint64_t i = 0; i < w * h; ++i, src += n, dst += 4) {
    const std::uint8_t a = target.alpha ? src[3] : 255;
    dst[0] = premultiply(src[0], a);
    dst[1] = premultiply(src[1], a);
    dst[2] = premultiply(src[2], a);
    dst[3] = a;
  }
  return RenderTarget{std::move(*canvas), target.alpha, PixmapColorspace::RGB};
}

Result<image::Pixmap> convert_rgb_pixmap(const image::Pixmap& rgb, PixmapColorspace colorspace) {
  const std::size_t n_in = 3u + (rgb.alpha ? 1u : 0u);
  // Padded rows are accepted here, unlike for a replay target, so rows are found by stride; the
  // output is packed without padding.
  if (rgb.colorspace != PixmapColorspace::RGB || rgb.n != n_in || rgb.stride < n_in * rgb.width ||
      rgb.bytes().size() < rgb.stride * rgb.height) {
    return fail(RenderError::invalid_argument("pixmap is not RGB"));
  }
  if (colorspace == PixmapColorspace::RGB) return rgb;
  const std::uint8_t n = static_cast<std::uint8_t>(image::components(colorspace) + (rgb.alpha ? 1 : 0));
  auto buffer = image::SampleBuffer::allocate(std::size_t{rgb.width} * rgb.height * n);
  if (!buffer) return fail(RenderError::from_image(buffer.error()));
  std::uint8_t* out = buffer->mutable_data();
  for (std::uint32_t y = 0; y < rgb.height; ++y) {
    const std::uint8_t* p = rgb.bytes().data() + std::size_t{y} * rgb.stride;
    if (colorspace == PixmapColorspace::Gray) {
      // The gray case of write_pixel, kept in the loop: scans convert
      // millions of pixels a page.
      for (std::uint32_t x = 0; x < rgb.width; ++x, p += n_in, out += n) {
        out[0] = gray_byte(p[0], p[1], p[2]);
        if (rgb.alpha) out[1] = p[3];
      }
      continue;
    }
    for (std::uint32_t x = 0; x < rgb.width; ++x, p += n_in, out += n) {
      // The input's alpha is straight, so the colours go in without division; the 255 is not
      // written when there is no alpha channel.
      write_pixel(out, colorspace, rgb.alpha, p[0], p[1], p[2], rgb.alpha ? p[3] : 255);
    }
  }
  auto pm = image::pixmap::from_buffer(rgb.width, rgb.height, colorspace, rgb.alpha, std::move(*buffer));
  if (!pm) return fail(RenderError::from_image(pm.error()));
  return std::move(*pm);
}

// Uses up the target: the canvas's pixels are released before the pixmap is built. A `replay`
// pixmap must have this target's width, height and bytes per pixel, since its samples are read at
// the same offsets and its size is not tested here.
Result<image::Pixmap> RenderTarget::into_pixmap(const image::Pixmap* replay) && {
  const std::uint32_t w = canvas.width, h = canvas.height;
  const std::uint8_t n = static_cast<std::uint8_t>(image::components(colorspace) + (alpha ? 1 : 0));
  const std::size_t pixels = std::size_t{w} * h;
  auto buffer = image::SampleBuffer::allocate(pixels * n);
  if (!buffer) return fail(RenderError::from_image(buffer.error()));
  const std::uint8_t* src = canvas.pixels.get();
  std::uint8_t* out = buffer->mutable_data();
  const std::uint8_t* keep = replay ? replay->bytes().data() : nullptr;
  if (keep == nullptr && colorspace == PixmapColorspace::RGB && !alpha) {
    // The common case, opaque RGB, is one 4-byte load and store a pixel:
    // each store's fourth byte is overwritten by the next pixel, the last
    // pixel is copied bytewise. Pixels left partly transparent (a blend can
    // leave some even without alpha) are converted afterwards.
    std::uint32_t all = 0xFFFFFFFFu;
    // Stops one pixel early because the last 4-byte store would run a byte past the buffer. ANDing
    // the pixels together leaves the alpha byte at 255 only if each of them is opaque.
    for (std::size_t i = 0; i + 1 < pixels; ++i) {
      std::uint32_t v;
      std::memcpy(&v, src + 4 * i, 4);
      all &= v;
      std::memcpy(out + 3 * i, &v, 4);
    }
    std::memcpy(out + 3 * (pixels - 1), src + 4 * (pixels - 1), 3);
    std::uint8_t all_bytes[4];
    // Copied back to bytes so that index 3 is alpha whatever the machine's byte order. The last
    // pixel was not part of the AND and is tested on its own.
    std::memcpy(all_bytes, &all, 4);
    if (all_bytes[3] != 255 || src[4 * (pixels - 1) + 3] != 255) {
      for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint8_t a = src[4 * i + 3];
        // Opaque pixels are already right in the output; the others hold premultiplied colour
        // there and are rewritten from the canvas.
        if (a == 255) continue;
        write_pixel(out + 3 * i, colorspace, false, unpremultiply(src[4 * i], a), unpremultiply(src[4 * i + 1], a),
                    unpremultiply(src[4 * i + 2], a), a);
      }
    }
  } else {
    convert_pixels(src, out, pixels, n, colorspace, alpha, keep);
  }
  canvas.pixels.reset();
  auto pm = image::pixmap::from_buffer(w, h, colorspace, alpha, std::move(*buffer));
  if (!pm) return fail(RenderError::from_image(pm.error()));
  return std::move(*pm);
}

}  // namespace pagewren::render
