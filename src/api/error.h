#pragma once
// The facade error: one error type over every engine. Its kinds match the
// module's seven exception classes one to one, plus OutOfMemory, Value and
// Runtime, which the Python layer raises as MemoryError, ValueError and
// RuntimeError. The Python layer picks the exception by the kind alone.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/error.h"
#include "image/error.h"
#include "ocr/error.h"
#include "render/error.h"

namespace pagewren::api {

enum class ApiErrorKind : std::uint8_t {
  Io,           // "io error: {}"
  Syntax,       // the text alone
  Password,     // the text alone
  Unsupported,  // "unsupported: {}"
  Decode,       // the text alone
  Limit,        // "limit exceeded: {}"
  Redaction,    // "redaction failed: {}"
  OutOfMemory,  // "out of memory: {}": an allocation the system refused
  Value,        // the text alone: an argument the operation cannot take
  Runtime,      // the text alone: an object the operation cannot work on
};

struct ApiError {
  ApiErrorKind kind = ApiErrorKind::Unsupported;
  // Io: the input/output error's own text. Unsupported, Limit, Redaction,
  // OutOfMemory: the detail after the display prefix, never the prefix
  // itself.
  std::string text;
  int io_errno = 0;  // Io: the operating-system error number, 0 if none
  std::string path;  // Io: the file the failure concerns, empty if none

  static ApiError io(int errnum, std::string text);
  static ApiError syntax(std::string text);
  static ApiError password(std::string text);
  static ApiError unsupported(std::string text);
  static ApiError decode(std::string text);
  static ApiError limit(std::string text);
  static ApiError redaction(std::string text);
  static ApiError out_of_memory(std::string text);
  static ApiError value(std::string text);
  static ApiError runtime(std::string text);
  // A Syntax error "invalid argument: {text}", as the engine's invalid
  // arguments read.
  static ApiError invalid_argument(std::string_view text);

  // Engine errors. The image, render and OCR errors convert through
  // from_image, from_render and from_ocr, each folding a wrapped error by the
  // conversion of its own kind.
  static ApiError from_core(core::CoreError e);
  static ApiError from_image(image::ImageError e);
  static ApiError from_render(render::RenderError e);
  static ApiError from_ocr(ocr::OcrError e);

  // The display text, which becomes the Python exception's message.
  std::string display() const;
  // An Io error for a path that does not exist.
  bool is_not_found() const;

  friend bool operator==(const ApiError&, const ApiError&) = default;
};

template <class T>
using Result = std::expected<T, ApiError>;
using Status = std::expected<void, ApiError>;

inline std::unexpected<ApiError> fail(ApiError e) { return std::unexpected<ApiError>(std::move(e)); }

// An engine result with its error converted by ApiError::from_core.
inline Status from_core(core::Status s) {
  if (!s) return fail(ApiError::from_core(std::move(s.error())));
  return {};
}
template <class T>
Result<T> from_core(core::Result<T> r) {
  if (!r) return fail(ApiError::from_core(std::move(r.error())));
  return std::move(*r);
}

}  // namespace pagewren::api
