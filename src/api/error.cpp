/*
 * Builds the ApiError values of the facade and folds the errors of the core, image, render and OCR
 * layers into them. Named constructors set a kind and a text; the from_ functions choose among
 * them and unwrap nested errors by calling each other. What they store depends on display(), which
 * puts a prefix before the text for some kinds and not for others, so a change to one side has to
 * be matched on the other.
 */
#include "api/error.h"

#include <cerrno>

namespace pagewren::api {

namespace {
// Sets only kind and text; io() adds the errno, and from_core adds the path.
ApiError make(ApiErrorKind kind, std::string text) {
  ApiError e;
  e.kind = kind;
  e.text = std::move(text);
  return e;
}
}  // namespace

ApiError ApiError::io(int errnum, std::string text) {
  ApiError e = make(ApiErrorKind::Io, std::move(text));
  e.io_errno = errnum;
  return e;
}
ApiError ApiError::syntax(std::string text) { return make(ApiErrorKind::Syntax, std::move(text)); }
ApiError ApiError::password(std::string text) { return make(ApiErrorKind::Password, std::move(text)); }
ApiError ApiError::unsupported(std::string text) {
  return make(ApiErrorKind::Unsupported, std::move(text));
}
ApiError ApiError::decode(std::string text) { return make(ApiErrorKind::Decode, std::move(text)); }
ApiError ApiError::limit(std::string text) { return make(ApiErrorKind::Limit, std::move(text)); }
ApiError ApiError::redaction(std::string text) {
  return make(ApiErrorKind::Redaction, std::move(text));
}

ApiError ApiError::out_of_memory(std::string text) {
  return make(ApiErrorKind::OutOfMemory, std::move(text));
}

ApiError ApiError::value(std::string text) { return make(ApiErrorKind::Value, std::move(text)); }

ApiError ApiError::runtime(std::string text) { return make(ApiErrorKind::Runtime, std::move(text)); }

// Goes through CoreError, so the result has kind Syntax and the core layer's wording, not kind
// Value.
ApiError ApiError::invalid_argument(std::string_view text) {
  return from_core(core::CoreError::invalid_argument(text));
}

ApiError ApiError::from_core(core::CoreError e) {
  using K = core::CoreErrorKind;
  switch (e.kind) {
    // The errno and path survive the conversion, so is_not_found() works on a converted error too.
    case K::Io: {
      ApiError a = io(e.io_errno, std::move(e.message));
      a.path = std::move(e.path);
      return a;
    }
    case K::Filter:
    case K::Decode: return decode(e.display());
    // Unsupported, Limit and Redaction keep the detail only: their own
    // display adds the prefix once.
    case K::LimitExceeded: return limit(std::string(core::limit_kind_name(e.limit)));
    case K::Unsupported: return unsupported(std::move(e.message));
    case K::RedactionFailed: return redaction(std::move(e.message));
    case K::NeedsPassword:
    case K::Crypto: return password(e.display());
    // These kinds all become Syntax, so only the text from display() still tells them apart.
    case K::Syntax:
    case K::UnexpectedEof:
    case K::SourceOutOfBounds:
    case K::Xref:
    case K::MissingObject:
    case K::ReferenceCycle:
    case K::InvalidArgument:
    case K::IncrementalNeedsCleanParse: return syntax(e.display());
  }
  // Reached only by a kind value that has no case above.
  return syntax(e.display());
}

ApiError ApiError::from_image(image::ImageError e) {
  using K = image::ImageErrorKind;
  switch (e.kind) {
    case K::Core: return from_core(std::move(e.core));
    case K::Unsupported: return unsupported(std::move(e.message));
    case K::Decode: return decode(e.display());
    // Invalid arguments keep their own prefix behind "unsupported: ".
    case K::InvalidArgument: return unsupported(e.display());
    case K::Limit: return limit(std::move(e.message));
    case K::OutOfMemory: return out_of_memory(std::move(e.message));
  }
  return unsupported(e.display());
}

ApiError ApiError::from_render(render::RenderError e) {
  using K = render::RenderErrorKind;
  switch (e.kind) {
    case K::Core: return from_core(std::move(e.core));
    case K::Image: return from_image(std::move(e.image));
    case K::Unsupported: return unsupported(std::move(e.message));
    // Invalid arguments keep their own prefix behind "unsupported: ".
    case K::InvalidArgument: return unsupported(e.display());
    case K::LimitExceeded: return limit(std::move(e.message));
  }
  return unsupported(e.display());
}

// A nested error ends with the kind its innermost part maps to: an OCR error holding a render
// error, which holds an image error, which holds a core Crypto error, comes out as Password.
ApiError ApiError::from_ocr(ocr::OcrError e) {
  using K = ocr::OcrErrorKind;
  switch (e.kind) {
    case K::Io: return io(e.io_errno, std::move(e.message));
    case K::Unsupported: return unsupported(std::move(e.message));
    // Invalid arguments keep their own prefix behind "unsupported: ".
    case K::InvalidArgument: return unsupported(e.display());
    case K::Core: return from_core(std::move(e.core));
    case K::Render: return from_render(std::move(e.render));
    case K::Image: return from_image(std::move(e.image));
  }
  return unsupported(e.display());
}

// A Limit error with the text "x" reads "limit exceeded: x", while a Syntax error with the same
// text reads just "x". Converted Syntax, Password and Decode errors already hold their full
// wording from the lower layer's display().
std::string ApiError::display() const {
  switch (kind) {
    case ApiErrorKind::Io: return "io error: " + text;
    case ApiErrorKind::Unsupported: return "unsupported: " + text;
    case ApiErrorKind::Limit: return "limit exceeded: " + text;
    case ApiErrorKind::Redaction: return "redaction failed: " + text;
    case ApiErrorKind::OutOfMemory: return "out of memory: " + text;
    case ApiErrorKind::Syntax:
    case ApiErrorKind::Password:
    case ApiErrorKind::Decode:
    case ApiErrorKind::Value:
    case ApiErrorKind::Runtime: return text;
  }
  return text;
}

// An I/O error with another errno, such as EACCES, gives false.
bool ApiError::is_not_found() const { return kind == ApiErrorKind::Io && io_errno == ENOENT; }

}  // namespace pagewren::api
