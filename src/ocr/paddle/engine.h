#pragma once
// The in-process OCR engine behind the OcrEngine interface. Until its models
// and runtime are part of the build, loading it fails with the error a
// missing model gives, wrapped in the reinstall hint.
#include <memory>
#include <string_view>
#include <vector>

#include "image/pixmap.h"
#include "ocr/engine.h"
#include "ocr/error.h"

namespace pagewren::ocr::paddle {

class PaddleEngine : public OcrEngine {
 public:
  Result<std::vector<OcrWord>> recognize(const image::Pixmap& raster, std::string_view language,
                                         float dpi) override;
};

// A fresh engine for one request, or Unsupported with the reinstall hint.
Result<std::unique_ptr<PaddleEngine>> load_engine();

}  // namespace pagewren::ocr::paddle
