#include "ocr/paddle/preprocess.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/task_pool.h"

namespace pagewren::ocr::paddle {

Result<OcrImage> OcrImage::from_rgb(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> bytes) {
  const std::uint64_t expected = std::uint64_t{width} * height;  // at most 2^64 - 2^33 + 1
  const bool fits = expected <= std::numeric_limits<std::uint64_t>::max() / 3;
  if (width == 0 || height == 0 || !fits || bytes.size() != expected * 3)
    return fail(PaddleError::invalid_argument("OcrImage::from_rgb: buffer length must equal width * height * 3"));
  OcrImage image;
  image.pixels = std::move(bytes);
  image.width = width;
  image.height = height;
  return image;
}

OcrImage OcrImage::filled(std::uint32_t width, std::uint32_t height, std::uint8_t value) {
  OcrImage image;
  image.pixels.assign(std::size_t{width} * height * 3, value);
  image.width = width;
  image.height = height;
  return image;
}

namespace preprocess {

namespace {

// The taps of one axis: for each output sample the first source sample and
// its normalised weights.
struct Taps {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<float> weights;  // `stride` per output sample
  std::size_t stride = 0;
};

Taps axis_taps(std::uint32_t source, std::uint32_t target) {
  Taps taps;
  const float ratio = static_cast<float>(source) / static_cast<float>(target);
  const float support = std::max(1.0f, ratio);
  taps.stride = static_cast<std::size_t>(std::ceil(support)) * 2 + 2;
  taps.first.resize(target);
  taps.count.resize(target);
  taps.weights.assign(std::size_t{target} * taps.stride, 0.0f);
  for (std::uint32_t i = 0; i < target; ++i) {
    const float m = (static_cast<float>(i) + 0.5f) * ratio;
    const float lo = std::max(0.0f, std::floor(m - support));
    const float hi = std::min(static_cast<float>(source), std::ceil(m + support));
    std::uint32_t begin = static_cast<std::uint32_t>(lo);
    std::uint32_t end = std::max(begin, static_cast<std::uint32_t>(hi));
    end = std::min<std::uint32_t>(end, begin + static_cast<std::uint32_t>(taps.stride));
    float* w = &taps.weights[std::size_t{i} * taps.stride];
    float total = 0;
    for (std::uint32_t j = begin; j < end; ++j) {
      const float d = (static_cast<float>(j) + 0.5f) - m;
      const float v = std::max(0.0f, 1.0f - std::fabs(d) / support);
      w[j - begin] = v;
      total += v;
    }
    if (total > 0) {
      for (std::uint32_t j = begin; j < end; ++j) w[j - begin] /= total;
    } else if (begin < source) {
      // The centre falls between samples at the very edge: take the nearest.
      end = begin + 1;
      w[0] = 1.0f;
    } else {
      begin = source - 1;
      end = source;
      w[0] = 1.0f;
    }
    taps.first[i] = begin;
    taps.count[i] = end - begin;
  }
  return taps;
}

// One row of the vertical pass: out[k] = the sum over the taps t of
// weights[t] * rows[t][k], added in tap order from 0 (the same floats as
// one tap at a time), in blocks of 16 independent lanes that the compiler
// keeps in vector registers.
void vertical_row(const std::uint8_t* const* rows, const float* weights, std::uint32_t count, std::size_t n,
                  float* out) {
  constexpr std::size_t kLanes = 16;
  std::size_t k = 0;
  for (; k + kLanes <= n; k += kLanes) {
    float lane[kLanes] = {};
    for (std::uint32_t t = 0; t < count; ++t) {
      const std::uint8_t* in = rows[t] + k;
      for (std::size_t j = 0; j < kLanes; ++j) lane[j] += weights[t] * static_cast<float>(in[j]);
    }
    for (std::size_t j = 0; j < kLanes; ++j) out[k + j] = lane[j];
  }
  for (; k < n; ++k) {
    float v = 0;
    for (std::uint32_t t = 0; t < count; ++t) v += weights[t] * static_cast<float>(rows[t][k]);
    out[k] = v;
  }
}

// A pixel's three channels and one spare lane in one vector register (the
// GCC and Clang vector extension): each lane gets the same operations in
// the same order as a channel worked on alone, so the same floats.
using Lanes = float __attribute__((vector_size(16)));
using IntLanes = std::int32_t __attribute__((vector_size(16)));

// p[0..3]; the caller makes sure p[3] may be read.
Lanes float_lanes(const float* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// p[0..3] as floats; the caller makes sure p[3] may be read.
Lanes byte_lanes(const std::uint8_t* p) {
  return Lanes{static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]), static_cast<float>(p[3])};
}

void store_rgb(std::uint8_t* out, IntLanes v) {
  out[0] = static_cast<std::uint8_t>(v[0]);
  out[1] = static_cast<std::uint8_t>(v[1]);
  out[2] = static_cast<std::uint8_t>(v[2]);
}

// Each lane into a byte: 0 for NaN and below, 255 from 255 up, else
// rounded half up.
IntLanes to_bytes(Lanes v) {
  const Lanes zero = {0, 0, 0, 0}, top = {255, 255, 255, 255};
  v = v > zero ? v : zero;  // NaN too
  v = v >= top ? top : v;
  return __builtin_convertvector(v + 0.5f, IntLanes);
}

// Each lane rounded half away from zero into a byte (0 for NaN and below,
// 255 from 255 up): within (0, 255) the whole part and the fraction are
// exact.
IntLanes round_bytes(Lanes v) {
  const Lanes zero = {0, 0, 0, 0}, top = {255, 255, 255, 255}, half = {0.5f, 0.5f, 0.5f, 0.5f};
  v = v > zero ? v : zero;  // NaN too
  v = v >= top ? top : v;
  const IntLanes whole = __builtin_convertvector(v, IntLanes);
  const Lanes fraction = v - __builtin_convertvector(whole, Lanes);
  return whole - (fraction >= half);  // a true comparison is -1
}

// The bilinear blend of four neighbours at (dx, dy) from the first, rounded
// into bytes.
IntLanes bilinear(Lanes p00, Lanes p10, Lanes p01, Lanes p11, float dx, float dy) {
  const Lanes top = p00 + (p10 - p00) * dx;
  const Lanes bottom = p01 + (p11 - p01) * dx;
  return round_bytes(top + (bottom - top) * dy);
}

// Calls rows(y0, y1) over bands of [0, height) that cover it: on the task
// pool when the image is large and the process has more than one core,
// else at once on the calling thread. Rows of an output are independent,
// so the result is the same either way.
template <class Fn>
void by_bands(std::uint32_t width, std::uint32_t height, Fn&& rows) {
  constexpr std::uint32_t kBandRows = 32;
  constexpr std::size_t kParallelPixels = std::size_t{1} << 18;
  const std::size_t bands = (std::size_t{height} + kBandRows - 1) / kBandRows;
  if (bands < 2 || std::size_t{width} * height < kParallelPixels || platform::task_pool_limit() < 2) {
    rows(0u, height);
    return;
  }
  platform::parallel_for(bands, [&](std::size_t b) {
    const std::uint32_t y0 = static_cast<std::uint32_t>(b) * kBandRows;
    rows(y0, std::min(height, y0 + kBandRows));
    return true;
  });
}

}  // namespace

namespace {

// The horizontal taps with one count for every output sample: the
// weights of a sample that takes fewer are padded with zeros, before its
// own when it sits at the right edge. Adding a zero product to a sum of
// products of non-negative samples leaves it as it was, so the padded sums
// are the same floats; a count known when compiling lets the loop unroll.
struct FixedTaps {
  std::uint32_t count = 0;
  std::vector<std::uint32_t> first;
  std::vector<float> weights;  // `count` per output sample
};

FixedTaps fixed_taps(const Taps& taps, std::uint32_t source) {
  FixedTaps fixed;
  std::uint32_t most = 1;
  for (std::uint32_t c : taps.count) most = std::max(most, c);  // at most `source`
  fixed.count = most;
  const std::size_t n = taps.first.size();
  fixed.first.resize(n);
  fixed.weights.assign(n * most, 0.0f);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t begin = std::min(taps.first[i], source - most);
    fixed.first[i] = begin;
    const std::uint32_t shift = taps.first[i] - begin;
    for (std::uint32_t t = 0; t < taps.count[i]; ++t)
      fixed.weights[i * most + shift + t] = taps.weights[i * taps.stride + t];
  }
  return fixed;
}

// The horizontal pass over one row of the vertical pass (`in`, packed RGB
// floats with one more float after them), K taps each (0: fixed.count).
template <std::uint32_t K>
void horizontal(const FixedTaps& fixed, const float* in, std::uint32_t width, std::uint8_t* out) {
  const std::uint32_t count = K != 0 ? K : fixed.count;
  for (std::uint32_t x = 0; x < width; ++x) {
    const float* w = &fixed.weights[std::size_t{x} * count];
    const float* p = in + std::size_t{fixed.first[x]} * 3;
    Lanes sum = {0, 0, 0, 0};
    for (std::uint32_t t = 0; t < count; ++t) sum += w[t] * float_lanes(p + 3 * t);
    store_rgb(out + std::size_t{x} * 3, to_bytes(sum));
  }
}

// The resize of `image` to width x height, row by row: row_out(y, row) gets
// each output row (width x 3 bytes) once, from whichever thread made it.
// Row by row: the vertical pass into one row of the source's width, then
// the horizontal pass over it (a page-sized float intermediate would cost
// more in fresh memory than in arithmetic).
template <class RowOut>
void resize_rows(const OcrImage& image, std::uint32_t width, std::uint32_t height, RowOut&& row_out) {
  const std::size_t src_row = std::size_t{image.width} * 3;
  if (width == image.width && height == image.height) {
    for (std::uint32_t y = 0; y < height; ++y) row_out(y, image.pixels.data() + src_row * y);
    return;
  }
  const Taps rows = axis_taps(image.height, height);
  const Taps cols = axis_taps(image.width, width);
  const FixedTaps fixed = fixed_taps(cols, image.width);
  const auto horizontal_pass = [&](const float* in, std::uint32_t count, std::uint8_t* out) {
    switch (fixed.count) {
      case 2: return horizontal<2>(fixed, in, count, out);
      case 3: return horizontal<3>(fixed, in, count, out);
      case 4: return horizontal<4>(fixed, in, count, out);
      case 5: return horizontal<5>(fixed, in, count, out);
      case 6: return horizontal<6>(fixed, in, count, out);
      default: return horizontal<0>(fixed, in, count, out);
    }
  };
  by_bands(width, height, [&](std::uint32_t y0, std::uint32_t y1) {
    std::vector<float> middle(src_row + 1);  // one float more, read by the last pixel's spare lane
    std::vector<std::uint8_t> row(std::size_t{width} * 3);
    std::vector<const std::uint8_t*> sources(rows.stride);
    for (std::uint32_t y = y0; y < y1; ++y) {
      for (std::uint32_t t = 0; t < rows.count[y]; ++t)
        sources[t] = image.pixels.data() + src_row * (rows.first[y] + t);
      vertical_row(sources.data(), &rows.weights[std::size_t{y} * rows.stride], rows.count[y], src_row, middle.data());
      horizontal_pass(middle.data(), width, row.data());
      row_out(y, row.data());
    }
  });
}

// (byte / 255 - mean[c]) / std[c] for every byte and channel, worked out
// once instead of per pixel (the same expression, so the same floats).
struct ChannelTable {
  std::array<std::array<float, 256>, 3> value;
  ChannelTable(const std::array<float, 3>& mean, const std::array<float, 3>& std) {
    for (std::size_t c = 0; c < 3; ++c)
      for (std::size_t b = 0; b < 256; ++b) value[c][b] = (static_cast<float>(b) / 255.0f - mean[c]) / std[c];
  }
};

// One row of packed RGB bytes into the three planes of a tensor row.
void planes_of_row(const ChannelTable& table, const std::uint8_t* row, std::size_t width, float* r, float* g,
                   float* b) {
  for (std::size_t x = 0; x < width; ++x) {
    r[x] = table.value[0][row[x * 3]];
    g[x] = table.value[1][row[x * 3 + 1]];
    b[x] = table.value[2][row[x * 3 + 2]];
  }
}

}  // namespace

OcrImage resize(const OcrImage& image, std::uint32_t width, std::uint32_t height) {
  if (width == image.width && height == image.height) return image;
  OcrImage out;
  out.width = width;
  out.height = height;
  out.pixels.resize(std::size_t{width} * height * 3);
  resize_rows(image, width, height, [&](std::uint32_t y, const std::uint8_t* row) {
    std::memcpy(out.pixels.data() + std::size_t{width} * 3 * y, row, std::size_t{width} * 3);
  });
  return out;
}

Tensor image_to_tensor(const OcrImage& image, const std::array<float, 3>& mean, const std::array<float, 3>& std) {
  const ChannelTable table(mean, std);
  Tensor t;
  const std::size_t plane = std::size_t{image.width} * image.height;
  t.shape = {1, 3, image.height, image.width};
  t.values.resize(plane * 3);
  by_bands(image.width, image.height, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      const std::size_t at = std::size_t{y} * image.width;
      planes_of_row(table, image.at(0, y), image.width, &t.values[at], &t.values[plane + at],
                    &t.values[2 * plane + at]);
    }
  });
  return t;
}

Tensor padded_tensor(const OcrImage& image, std::uint32_t width, std::uint32_t canvas_width, std::uint32_t height,
                     std::uint8_t fill, const std::array<float, 3>& mean, const std::array<float, 3>& std) {
  const ChannelTable table(mean, std);
  Tensor t;
  const std::size_t plane = std::size_t{canvas_width} * height;
  t.shape = {1, 3, height, canvas_width};
  t.values.resize(plane * 3);
  for (std::size_t c = 0; c < 3; ++c)
    std::fill(t.values.begin() + c * plane, t.values.begin() + (c + 1) * plane, table.value[c][fill]);
  const std::size_t kept = std::min(width, canvas_width);
  resize_rows(image, width, height, [&](std::uint32_t y, const std::uint8_t* row) {
    const std::size_t at = std::size_t{y} * canvas_width;
    planes_of_row(table, row, kept, &t.values[at], &t.values[plane + at], &t.values[2 * plane + at]);
  });
  return t;
}

std::array<float, 3> sample_clamped(const OcrImage& image, std::int64_t x, std::int64_t y) {
  const std::uint8_t* p = image.at(static_cast<std::uint32_t>(std::clamp<std::int64_t>(x, 0, image.width - 1)),
                                   static_cast<std::uint32_t>(std::clamp<std::int64_t>(y, 0, image.height - 1)));
  return {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
}

namespace {

OcrImage black_pixel() { return OcrImage::filled(1, 1, 0); }

float distance(const Point& a, const Point& b) {
  const float dx = b.x - a.x;
  const float dy = b.y - a.y;
  return std::sqrt(dx * dx + dy * dy);
}

std::int64_t floor_index(float v) {
  if (std::isnan(v)) return 0;
  if (v > -1.0e9f && v < 1.0e9f) {
    // Most samples: the floor without a library call.
    const auto whole = static_cast<std::int64_t>(v);
    return static_cast<float>(whole) > v ? whole - 1 : whole;
  }
  const float f = std::floor(v);
  if (f <= -9.0e18f) return std::numeric_limits<std::int64_t>::min() / 2;
  if (f >= 9.0e18f) return std::numeric_limits<std::int64_t>::max() / 2;
  return static_cast<std::int64_t>(f);
}

OcrImage warp(const OcrImage& image, const TextBox& box) {
  const auto& q = box.quad;
  for (const Point& p : q)
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return black_pixel();
  const std::uint32_t w = std::max<std::uint32_t>(1, detect::round_u32(std::max(distance(q[0], q[1]), distance(q[3], q[2]))));
  const std::uint32_t h = std::max<std::uint32_t>(1, detect::round_u32(std::max(distance(q[0], q[3]), distance(q[1], q[2]))));
  if (w == 1 && h == 1) return black_pixel();
  // Beyond any box the detector draws around real text: refused rather
  // than allocated.
  const double area = static_cast<double>(image.width) * image.height;
  if (static_cast<double>(w) * h > 4 * area + 4096) return black_pixel();
  OcrImage out;
  out.width = w;
  out.height = h;
  out.pixels.resize(std::size_t{w} * h * 3);
  const float row_span = static_cast<float>(std::max<std::uint32_t>(h, 2) - 1);
  const float col_span = static_cast<float>(std::max<std::uint32_t>(w, 2) - 1);
  std::vector<float> along(w);
  for (std::uint32_t c = 0; c < w; ++c) along[c] = static_cast<float>(c) / col_span;
  for (std::uint32_t r = 0; r < h; ++r) {
    const float t = static_cast<float>(r) / row_span;
    const Point left{q[0].x + t * (q[3].x - q[0].x), q[0].y + t * (q[3].y - q[0].y)};
    const Point right{q[1].x + t * (q[2].x - q[1].x), q[1].y + t * (q[2].y - q[1].y)};
    // A row whose samples all lie well inside the image (their coordinates
    // run linearly between the ends): its floors are truncations and no
    // sample needs clamping. The same arithmetic as below.
    const auto inside = [](float a, float b, std::uint32_t size) {
      return std::min(a, b) >= 1.0f && std::max(a, b) <= static_cast<float>(size) - 3.0f;
    };
    if (inside(left.x, right.x, image.width) && inside(left.y, right.y, image.height)) {
      const std::size_t stride = std::size_t{image.width} * 3;
      std::uint8_t* o = out.at(0, r);
      // The four neighbours' channels are read four bytes at a time: the
      // spare byte is the next pixel's, inside the image here.
      for (std::uint32_t c = 0; c < w; ++c, o += 3) {
        const float s = along[c];
        const float px = left.x + s * (right.x - left.x);
        const float py = left.y + s * (right.y - left.y);
        const auto fx = static_cast<std::uint32_t>(px);
        const auto fy = static_cast<std::uint32_t>(py);
        const float dx = px - static_cast<float>(fx);
        const float dy = py - static_cast<float>(fy);
        const std::uint8_t* p = image.at(fx, fy);
        const std::uint8_t* below = p + stride;
        store_rgb(o, bilinear(byte_lanes(p), byte_lanes(p + 3), byte_lanes(below), byte_lanes(below + 3), dx, dy));
      }
      continue;
    }
    for (std::uint32_t c = 0; c < w; ++c) {
      const float s = along[c];
      const float px = left.x + s * (right.x - left.x);
      const float py = left.y + s * (right.y - left.y);
      const std::int64_t fx = floor_index(px);
      const std::int64_t fy = floor_index(py);
      const float dx = std::isnan(px) ? 0.0f : px - static_cast<float>(fx);
      const float dy = std::isnan(py) ? 0.0f : py - static_cast<float>(fy);
      std::uint8_t* o = out.at(c, r);
      const auto rgb = [](const auto& q) {
        return Lanes{static_cast<float>(q[0]), static_cast<float>(q[1]), static_cast<float>(q[2]), 0.0f};
      };
      if (fx >= 0 && fy >= 0 && fx + 1 < std::int64_t{image.width} && fy + 1 < std::int64_t{image.height}) {
        // Inside the image (nearly every sample): the four pixels as they are.
        const std::uint8_t* p = image.at(static_cast<std::uint32_t>(fx), static_cast<std::uint32_t>(fy));
        const std::uint8_t* below = p + std::size_t{image.width} * 3;
        store_rgb(o, bilinear(rgb(p), rgb(p + 3), rgb(below), rgb(below + 3), dx, dy));
      } else {
        store_rgb(o, bilinear(rgb(sample_clamped(image, fx, fy)), rgb(sample_clamped(image, fx + 1, fy)),
                              rgb(sample_clamped(image, fx, fy + 1)), rgb(sample_clamped(image, fx + 1, fy + 1)),
                              dx, dy));
      }
    }
  }
  return out;
}

}  // namespace

OcrImage crop_box(const OcrImage& image, const TextBox& box) {
  // A scan is seldom quite level: cutting a slightly tilted line as an
  // upright rectangle takes in pieces of the lines above and below.
  if (box.angle != 0.0f) return warp(image, box);
  const auto clamp = [](std::int32_t v, std::uint32_t limit) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, limit));
  };
  const std::uint32_t x0 = clamp(box.x0, image.width);
  const std::uint32_t x1 = clamp(box.x1, image.width);
  const std::uint32_t y0 = clamp(box.y0, image.height);
  const std::uint32_t y1 = clamp(box.y1, image.height);
  if (x1 <= x0 || y1 <= y0) return black_pixel();
  OcrImage out;
  out.width = x1 - x0;
  out.height = y1 - y0;
  out.pixels.resize(std::size_t{out.width} * out.height * 3);
  for (std::uint32_t y = y0; y < y1; ++y)
    std::memcpy(out.at(0, y - y0), image.at(x0, y), std::size_t{out.width} * 3);
  return out;
}

OcrImage turn_around(const OcrImage& image) {
  OcrImage out;
  out.width = image.width;
  out.height = image.height;
  out.pixels.resize(image.pixels.size());
  const std::size_t count = std::size_t{image.width} * image.height;
  for (std::size_t k = 0; k < count; ++k) std::memcpy(&out.pixels[k * 3], &image.pixels[(count - 1 - k) * 3], 3);
  return out;
}

OcrImage upright_image(const OcrImage& image, std::uint8_t turn) {
  turn &= 3;
  if (turn == 0) return image;
  if (turn == 2) return turn_around(image);
  const std::uint32_t w = image.width, h = image.height;
  OcrImage out;
  out.width = h;
  out.height = w;
  out.pixels.resize(image.pixels.size());
  // Row v of the result is column w - 1 - v (turn 1) or column v (turn 3)
  // of the image, read downward (turn 1) or upward (turn 3).
  for (std::uint32_t v = 0; v < w; ++v) {
    const std::uint32_t x = turn == 1 ? w - 1 - v : v;
    std::uint8_t* row = out.at(0, v);
    for (std::uint32_t u = 0; u < h; ++u) std::memcpy(row + std::size_t{u} * 3, image.at(x, turn == 1 ? u : h - 1 - u), 3);
  }
  return out;
}

Point from_upright(const Point& p, std::uint8_t turn, std::uint32_t width, std::uint32_t height) {
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  switch (turn & 3) {
    case 1: return {w - p.y, p.x};
    case 2: return {w - p.x, h - p.y};
    case 3: return {p.y, h - p.x};
    default: return p;
  }
}

}  // namespace preprocess
}  // namespace pagewren::ocr::paddle
