#pragma once
// OCR requests of the facade: an OCR text page of one page and a searchable
// PDF of a whole document. The facade picks the engine by name (exactly
// "paddle", the in-process engine, or "tesseract", the external program;
// any other name fails before anything else happens), builds a fresh engine
// for the request and hands it to the OCR area; OCR errors come back
// through ApiError::from_ocr.
//
// Runs on the caller's thread (the binding releases the interpreter lock);
// the store is read through its own locks and nothing is kept between
// calls.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/document.h"
#include "api/error.h"
#include "core/object.h"
#include "ocr/engine.h"
#include "text/textpage.h"

namespace pagewren::api {

struct OcrRequest {
  std::string language = "eng";
  std::uint32_t dpi = 72;
  bool full = true;  // carried: the whole page is always recognised
  // The Tesseract language-data folder; absent or empty: the one of the
  // environment. Not used by the in-process engine.
  std::optional<std::string> tessdata;
  std::string engine = "paddle";
};

// A fresh engine of that name. Unsupported "unknown OCR engine {quoted};
// expected "tesseract" or "paddle" (...)" for any other name.
Result<std::unique_ptr<ocr::OcrEngine>> make_ocr_engine(std::string_view name,
                                                        const std::optional<std::string>& tessdata);

// The page rendered at request.dpi and recognised: a text page in the
// page's displayed space.
Result<text::TextPage> get_textpage_ocr(const Page& page, const OcrRequest& request);

// Every page rendered at request.dpi, recognised and rebuilt as its image
// with an invisible text layer; written to `path` when given (then the
// result is empty, and the file is written as saves write theirs) or
// returned. The document itself is not changed.
Result<core::Bytes> pdfocr_tobytes(const Document& doc, const OcrRequest& request,
                                   const std::string* path = nullptr);

}  // namespace pagewren::api
