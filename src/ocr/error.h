#pragma once
// The error of the OCR area. Engine failures, rendering failures and core
// failures met while recognising a page or writing a searchable PDF come
// back as OcrError; the facade turns it into its own error.
//
// Display texts:
//   Unsupported      "unsupported: {}"
//   InvalidArgument  "invalid argument: {}"
//   Io               "io error: {}"
//   Core             the wrapped core error's own text
//   Render           the wrapped render error's own text
//   Image            the wrapped image error's own text
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/error.h"
#include "image/error.h"
#include "render/error.h"

namespace pagewren::ocr {

enum class OcrErrorKind : std::uint8_t {
  Unsupported,
  InvalidArgument,
  Io,
  Core,
  Render,
  Image,
};

struct OcrError {
  OcrErrorKind kind = OcrErrorKind::Unsupported;
  std::string message;        // Unsupported, InvalidArgument, Io
  int io_errno = 0;           // Io: the operating-system error number, 0 if none
  core::CoreError core;       // Core
  render::RenderError render; // Render
  image::ImageError image;    // Image

  static OcrError unsupported(std::string_view message);
  static OcrError invalid_argument(std::string_view message);
  // `message` is the operating system's description of the failure.
  static OcrError io(std::string_view message);
  static OcrError io(int errnum, std::string_view message);
  // An operating-system failure: "{system text} (os error {number})".
  static OcrError os(int errnum);
  static OcrError from_core(core::CoreError e);
  static OcrError from_render(render::RenderError e);
  static OcrError from_image(image::ImageError e);

  std::string display() const;
};

template <class T>
using Result = std::expected<T, OcrError>;
using Status = std::expected<void, OcrError>;

inline std::unexpected<OcrError> fail(OcrError e) { return std::unexpected<OcrError>(std::move(e)); }

}  // namespace pagewren::ocr
