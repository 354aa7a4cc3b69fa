#pragma once
// An OCR engine for the tests: returns the words it was given (or fails
// at a given call) and records the rasters it was asked to read.
#include <optional>
#include <string>
#include <vector>

#include "ocr/engine.h"

namespace pagewren::ocr::testing {

class FakeEngine final : public OcrEngine {
 public:
  explicit FakeEngine(std::vector<OcrWord> words = {}) : words_(std::move(words)) {}

  Result<std::vector<OcrWord>> recognize(const image::Pixmap& raster, std::string_view language,
                                         float dpi) override {
    widths.push_back(raster.width);
    heights.push_back(raster.height);
    languages.emplace_back(language);
    dpis.push_back(dpi);
    rgb = rgb && raster.colorspace == image::PixmapColorspace::RGB && raster.n == 3;
    if (fail_at && widths.size() == *fail_at + 1) return fail(OcrError::unsupported("engine failed"));
    return words_;
  }

  // The 0-based call that fails with Unsupported "engine failed".
  std::optional<std::size_t> fail_at;

  std::vector<std::uint32_t> widths, heights;
  std::vector<std::string> languages;
  std::vector<float> dpis;
  bool rgb = true;

 private:
  std::vector<OcrWord> words_;
};

inline OcrWord word(std::string text, double x0, double y0, double x1, double y1, float conf = 90.0F) {
  OcrWord w;
  w.text = std::move(text);
  w.x0 = x0, w.y0 = y0, w.x1 = x1, w.y1 = y1;
  w.confidence = conf;
  return w;
}

}  // namespace pagewren::ocr::testing
