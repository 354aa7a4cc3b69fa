#include "ocr/paddle/engine.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/error.h"

namespace pagewren::ocr::paddle {

namespace {

// The failure of an engine whose detection model cannot be found.
OcrError missing_model() {
  const char* dir = std::getenv("SCANWICK_MODELS");
  const std::string file = "ppocrv5_det.onnx";
  const std::string path = (std::filesystem::path(dir ? dir : "models") / file).string();
  const std::string error = "unsupported: paddle: OCR model " + file + " not found at " + path + " (" +
                            core::CoreError::os(ENOENT).message +
                            "). Set `SCANWICK_MODELS` to the dir holding the PP-OCR `*.onnx` files.";
  return OcrError::unsupported("scanwick: " + error +
                               " (reinstall `pagewren` and its `scanwick-models` dependency, or set "
                               "SCANWICK_MODELS to a valid model directory)");
}

}  // namespace

Result<std::vector<OcrWord>> PaddleEngine::recognize(const image::Pixmap&, std::string_view, float) {
  return fail(missing_model());
}

Result<std::unique_ptr<PaddleEngine>> load_engine() { return fail(missing_model()); }

}  // namespace pagewren::ocr::paddle
