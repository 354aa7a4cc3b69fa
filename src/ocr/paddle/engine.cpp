#include "ocr/paddle/engine.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <limits>
#include <string>
#include <new>

#include "core/utf8.h"
#include "ocr/word_lines.h"
#include "ocr/paddle/onnx_runtime.h"

namespace pagewren::ocr::paddle {

OcrError engine_error(const PaddleError& error) {
  return OcrError::unsupported(
      fill("scanwick: {} (reinstall `pagewren` and its `scanwick-models` dependency, or set SCANWICK_MODELS to a "
           "valid model directory)",
           {error.display()}));
}

namespace {

OcrError out_of_memory() { return engine_error(PaddleError::unsupported("paddle: out of memory")); }

}  // namespace

std::vector<std::uint8_t> pixmap_to_rgb(const image::Pixmap& raster) {
  const std::size_t w = raster.width;
  const std::size_t h = raster.height;
  const std::span<const std::uint8_t> src = raster.bytes();
  const std::uint64_t n = raster.n;
  if (raster.colorspace == image::PixmapColorspace::RGB && n == 3 && raster.stride == w * 3 && src.size() >= w * h * 3)
    return std::vector<std::uint8_t>(src.begin(), src.begin() + static_cast<std::ptrdiff_t>(w * h * 3));  // packed RGB already
  std::vector<std::uint8_t> rgb(w * h * 3, 0);
  const auto byte = [&](std::uint64_t offset) -> std::uint8_t { return offset < src.size() ? src[offset] : 0; };
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      const std::uint64_t at = y * raster.stride + x * n;
      std::uint8_t* out = &rgb[(y * w + x) * 3];
      switch (raster.colorspace) {
        case image::PixmapColorspace::Gray:
          out[0] = out[1] = out[2] = byte(at);
          break;
        case image::PixmapColorspace::RGB:
          out[0] = byte(at), out[1] = byte(at + 1), out[2] = byte(at + 2);
          break;
        default: {
          const float k = 1.0f - static_cast<float>(byte(at + 3)) / 255.0f;
          for (int c = 0; c < 3; ++c) {
            const float v = (1.0f - static_cast<float>(byte(at + c)) / 255.0f) * 255.0f * k;
            out[c] = static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
          }
        }
      }
    }
  }
  return rgb;
}

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

using Quad = std::array<core::Point, 4>;

bool finite(const std::array<Point, 4>& q) {
  return std::all_of(q.begin(), q.end(), [](const Point& p) { return std::isfinite(p.x) && std::isfinite(p.y); });
}

// The corners in the reading frame of `turn` (word_lines.h).
Quad in_reading_frame(const std::array<Point, 4>& q, std::uint8_t turn) {
  Quad out;
  for (std::size_t i = 0; i < 4; ++i) out[i] = to_reading(core::Point{q[i].x, q[i].y}, turn);
  return out;
}

// A box of the reading frame back in raster pixels.
OcrBox to_raster(const OcrBox& b, std::uint8_t turn) {
  const core::Rect r = from_reading(core::Rect{b.x0, b.y0, b.x1, b.y1}, turn);
  return OcrBox{r.x0, r.y0, r.x1, r.y1};
}

// The level bounds of the points.
OcrBox bounds(const Quad& q) {
  OcrBox b{kInfinity, kInfinity, -kInfinity, -kInfinity};
  for (const core::Point& p : q) {
    b.x0 = std::min(b.x0, p.x), b.y0 = std::min(b.y0, p.y);
    b.x1 = std::max(b.x1, p.x), b.y1 = std::max(b.y1, p.y);
  }
  return b;
}

// The type's size as a share of the detector's expanded box across the
// line (its text region: ascenders, descenders and a margin), as measured
// on typeset pages.
constexpr double kBodyShare = 2.0 / 3.0;

// The text box of a line in its reading frame, level: its bounds along the
// text, and across them the type's size (kBodyShare of the expanded
// box `q`; the text box `t` itself is the detector's core of the line,
// about its x-height) about the text's centre. Readers size the words by
// it, so a word gap reads as a gap between words and not between columns.
// A skewed line keeps one baseline for all its words (so readers take them
// as one line), never further from the tilted text than half the tilt over
// the line's length.
OcrBox level_text_box(const Quad& q, const Quad& t) {
  const double thickness = std::hypot(q[3].x - q[0].x, q[3].y - q[0].y) * kBodyShare;
  const double cy = (t[0].y + t[1].y + t[2].y + t[3].y) / 4;
  const OcrBox b = bounds(t);
  return OcrBox{b.x0, cy - thickness / 2, b.x1, cy + thickness / 2};
}

// The character boxes of a line in its reading frame: along the box's
// direction from its columns, across it the line's level text box.
std::vector<OcrBox> char_boxes(const Quad& q, const Quad& t, const std::vector<float>& columns) {
  const double ux = q[1].x - q[0].x, uy = q[1].y - q[0].y;
  const double length = std::hypot(ux, uy);
  const double thickness = std::hypot(t[3].x - t[0].x, t[3].y - t[0].y);
  if (!(length > 0) || !std::isfinite(length) || !std::isfinite(thickness)) return {};
  // Positions along the box, measured from the left edge's midpoint.
  const double ox = (q[0].x + q[3].x) / 2, oy = (q[0].y + q[3].y) / 2;
  const double dx = ux / length, dy = uy / length;
  // The text box's ends, along the box.
  const double start = ((t[0].x + t[3].x) / 2 - ox) * dx + ((t[0].y + t[3].y) / 2 - oy) * dy;
  const double end = ((t[1].x + t[2].x) / 2 - ox) * dx + ((t[1].y + t[2].y) / 2 - oy) * dy;
  if (!(start < end)) return {};
  const std::size_t n = columns.size();
  std::vector<double> at(n);
  for (std::size_t k = 0; k < n; ++k) at[k] = std::clamp<double>(columns[k] * length, start, end);
  // A lone character is as wide as the text box.
  const double pitch = n >= 2 ? (at[n - 1] - at[0]) / static_cast<double>(n - 1) : end - start;
  const OcrBox level = level_text_box(q, t);
  std::vector<OcrBox> out;
  out.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    const double left = std::max(start, k > 0 ? (at[k - 1] + at[k]) / 2 : at[k] - pitch / 2);
    const double right = std::min(end, k + 1 < n ? (at[k] + at[k + 1]) / 2 : at[k] + pitch / 2);
    const double xl = ox + dx * left, xr = ox + dx * right;
    out.push_back(OcrBox{std::min(xl, xr), level.y0, std::max(xl, xr), level.y1});
  }
  return out;
}

}  // namespace

std::vector<OcrWord> lines_to_words(const std::vector<OcrLine>& lines, bool detected_boxes) {
  std::vector<OcrWord> words;
  words.reserve(lines.size());
  // Pieces of one row that read the same way are one line of the page.
  std::int32_t number = -1;
  const OcrLine* before = nullptr;
  for (const OcrLine& line : lines) {
    if (!std::isfinite(line.x0) || !std::isfinite(line.y0) || !std::isfinite(line.x1) || !std::isfinite(line.y1) ||
        !std::isfinite(line.score))
      continue;
    OcrWord word;
    word.text = line.text;
    word.x0 = line.x0, word.y0 = line.y0, word.x1 = line.x1, word.y1 = line.y1;
    word.confidence = line.score;
    if (!detected_boxes && finite(line.quad) && finite(line.text_quad)) {
      // Placed in the frame the line reads in, then back in the raster.
      const std::uint8_t turn = line.turn;
      const Quad q = in_reading_frame(line.quad, turn);
      const Quad t = in_reading_frame(line.text_quad, turn);
      const OcrBox level = level_text_box(q, t);
      if (level.x1 > level.x0 && level.y1 > level.y0) {
        const OcrBox box = to_raster(level, turn);
        word.x0 = box.x0, word.y0 = box.y0, word.x1 = box.x1, word.y1 = box.y1;
        word.turn = turn;
        std::size_t count = 0;
        core::for_each_code_point(line.text, [&](char32_t) { ++count; });
        if (count == line.columns.size()) {
          word.chars = char_boxes(q, t, line.columns);
          for (OcrBox& c : word.chars) c = to_raster(c, turn);
        }
      }
    }
    if (before == nullptr || before->row != line.row || before->turn != line.turn) ++number;
    before = &line;
    word.block = 0;
    word.line = number;
    words.push_back(std::move(word));
  }
  return words;
}

ocr::Result<std::vector<OcrLine>> PaddleEngine::lines(const OcrImage& image, float dpi) const {
  try {
    Result<std::vector<OcrLine>> lines = run_ocr(models_, image, dpi);
    if (!lines) return ocr::fail(engine_error(lines.error()));
    return std::move(*lines);
  } catch (const std::bad_alloc&) {
    return ocr::fail(out_of_memory());
  } catch (const std::length_error&) {
    return ocr::fail(out_of_memory());
  }
}

ocr::Result<std::vector<OcrWord>> PaddleEngine::recognize(const image::Pixmap& raster, std::string_view,
                                                          float dpi) {
  try {
    Result<OcrImage> image = OcrImage::from_rgb(raster.width, raster.height, pixmap_to_rgb(raster));
    if (!image) return ocr::fail(engine_error(image.error()));
    ocr::Result<std::vector<OcrLine>> found = lines(*image, dpi);
    if (!found) return ocr::fail(found.error());
    return lines_to_words(*found, detected_boxes);
  } catch (const std::bad_alloc&) {
    return ocr::fail(out_of_memory());
  } catch (const std::length_error&) {
    return ocr::fail(out_of_memory());
  }
}

ocr::Result<std::unique_ptr<PaddleEngine>> load_engine() {
  try {
    Result<std::vector<std::string>> dictionary = model::load_dictionary();
    if (!dictionary) return ocr::fail(engine_error(dictionary.error()));
    return std::make_unique<PaddleEngine>(ModelSet(std::move(*dictionary), onnx::file_loader()));
  } catch (const std::bad_alloc&) {
    return ocr::fail(out_of_memory());
  }
}

}  // namespace pagewren::ocr::paddle
