/*
 * Serves both OCR requests in the same way: make an engine by name, turn the request into page
 * options, run the recognition, convert its error. The engine belongs to the calling function and
 * is lent to the recognition by reference, so it is destroyed when the request returns.
 */
#include "api/ocr.h"

#include <utility>

#include "core/file_write.h"
#include "core/utf8.h"
#include "ocr/paddle/engine.h"
#include "ocr/recognize.h"
#include "ocr/tesseract.h"
#include "ocr/textlayer.h"

namespace pagewren::api {

namespace {

ocr::OcrPageOptions page_options(const OcrRequest& request, bool full) {
  ocr::OcrPageOptions options;
  options.language = request.language;
  options.dpi = request.dpi;
  options.full = full;
  return options;
}

}  // namespace

Result<std::unique_ptr<ocr::OcrEngine>> make_ocr_engine(std::string_view name,
                                                        const std::optional<std::string>& tessdata) {
  if (name == "paddle") {
    auto engine = ocr::paddle::load_engine();
    if (!engine) return fail(ApiError::from_ocr(std::move(engine.error())));
    return std::unique_ptr<ocr::OcrEngine>(std::move(*engine));
  }
  if (name == "tesseract") {
    // Runs even when tessdata is given, so a failure here ends the request before the override
    // below is reached.
    auto config = ocr::tesseract::config_from_env();
    if (!config) return fail(ApiError::from_ocr(std::move(config.error())));
    auto engine = std::make_unique<ocr::tesseract::TesseractEngine>(std::move(*config));
    // Set after construction so that it wins over the folder taken from the configuration.
    if (tessdata && !tessdata->empty()) engine->tessdata = *tessdata;
    return std::unique_ptr<ocr::OcrEngine>(std::move(engine));
  }
  return fail(ApiError::unsupported("unknown OCR engine " + core::quoted(name) +
                                    "; expected \"tesseract\" or \"paddle\" (\"paddle\" requires a published "
                                    "wheel or an `ocr` feature build)"));
}

Result<text::TextPage> get_textpage_ocr(const Page& page, const OcrRequest& request) {
  auto engine = make_ocr_engine(request.engine, request.tessdata);
  if (!engine) return fail(std::move(engine.error()));
  auto text = ocr::recognize_page(page.store, page.page_ref, **engine, page_options(request, request.full));
  if (!text) return fail(ApiError::from_ocr(std::move(text.error())));
  return std::move(*text);
}

Result<core::Bytes> pdfocr_tobytes(const Document& doc, const OcrRequest& request, const std::string* path) {
  auto engine = make_ocr_engine(request.engine, request.tessdata);
  if (!engine) return fail(std::move(engine.error()));
  // Passes true for full whatever request.full says; only the single-page request hands its own
  // value on.
  auto bytes = ocr::textlayer::pdfocr_tobytes(doc.store, **engine, page_options(request, true));
  if (!bytes) return fail(ApiError::from_ocr(std::move(bytes.error())));
  if (path == nullptr) return std::move(*bytes);
  // Reached only once the whole document has been recognised, so an OCR failure leaves an existing
  // file at that path untouched.
  if (auto done = core::write_file_atomic(*path, *bytes); !done)
    return fail(ApiError::from_core(std::move(done.error())));
  return core::Bytes();
}

}  // namespace pagewren::api
