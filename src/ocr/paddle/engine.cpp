#include "ocr/paddle/engine.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <new>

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
  std::vector<std::uint8_t> rgb(w * h * 3, 0);
  const std::span<const std::uint8_t> src = raster.bytes();
  const auto byte = [&](std::uint64_t offset) -> std::uint8_t { return offset < src.size() ? src[offset] : 0; };
  const std::uint64_t n = raster.n;
  if (raster.colorspace == image::PixmapColorspace::RGB && n == 3 && raster.stride == w * 3 && src.size() >= rgb.size()) {
    std::copy_n(src.begin(), rgb.size(), rgb.begin());  // packed RGB already
    return rgb;
  }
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

std::vector<OcrWord> lines_to_words(const std::vector<OcrLine>& lines) {
  std::vector<OcrWord> words;
  words.reserve(lines.size());
  for (const OcrLine& line : lines) {
    if (!std::isfinite(line.x0) || !std::isfinite(line.y0) || !std::isfinite(line.x1) || !std::isfinite(line.y1) ||
        !std::isfinite(line.score))
      continue;
    OcrWord word;
    word.text = line.text;
    word.x0 = line.x0, word.y0 = line.y0, word.x1 = line.x1, word.y1 = line.y1;
    word.confidence = line.score;
    words.push_back(std::move(word));
  }
  return words;
}

ocr::Result<std::vector<OcrLine>> PaddleEngine::lines(const OcrImage& image) const {
  try {
    Result<std::vector<OcrLine>> lines = run_ocr(models_, image);
    if (!lines) return ocr::fail(engine_error(lines.error()));
    return std::move(*lines);
  } catch (const std::bad_alloc&) {
    return ocr::fail(out_of_memory());
  } catch (const std::length_error&) {
    return ocr::fail(out_of_memory());
  }
}

ocr::Result<std::vector<OcrWord>> PaddleEngine::recognize(const image::Pixmap& raster, std::string_view, float) {
  try {
    Result<OcrImage> image = OcrImage::from_rgb(raster.width, raster.height, pixmap_to_rgb(raster));
    if (!image) return ocr::fail(engine_error(image.error()));
    ocr::Result<std::vector<OcrLine>> found = lines(*image);
    if (!found) return ocr::fail(found.error());
    return lines_to_words(*found);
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
