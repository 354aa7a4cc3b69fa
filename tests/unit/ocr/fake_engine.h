#pragma once
// An OCR engine for the tests: returns the words it was given and records
// the rasters it was asked to read.
#include <string>
#include <vector>

#include "ocr/engine.h"

namespace pagewren::ocr::testing {

class FakeEngine final : public OcrEngine {
 public:
  explicit FakeEngine(std::vector<OcrWord> words = {}, bool concurrent = false)
      : words_(std::move(words)), concurrent_(concurrent) {}

  Result<std::vector<OcrWord>> recognize(const image::Pixmap& raster, std::string_view language,
                                         float dpi) override {
    // Only ever called from one thread at a time unless `concurrent`, whose
    // tests read nothing of this.
    if (!concurrent_) {
      widths.push_back(raster.width);
      heights.push_back(raster.height);
      languages.emplace_back(language);
      dpis.push_back(dpi);
      rgb = rgb && raster.colorspace == image::PixmapColorspace::RGB && raster.n == 3;
    }
    return words_;
  }
  bool recognizes_concurrently() const override { return concurrent_; }

  std::vector<std::uint32_t> widths, heights;
  std::vector<std::string> languages;
  std::vector<float> dpis;
  bool rgb = true;

 private:
  std::vector<OcrWord> words_;
  bool concurrent_;
};

inline OcrWord word(std::string text, double x0, double y0, double x1, double y1, float conf = 90.0F) {
  OcrWord w;
  w.text = std::move(text);
  w.x0 = x0, w.y0 = y0, w.x1 = x1, w.y1 = y1;
  w.confidence = conf;
  return w;
}

}  // namespace pagewren::ocr::testing
