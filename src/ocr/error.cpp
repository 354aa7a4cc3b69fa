/*
 * Builds the error values of the OCR area and renders them as text. The private helper fills in a
 * kind and a message, and the factories for plain failures go through it. The wrapping factories
 * set only their own kind and payload, so `kind` decides which field holds the error, and
 * `display` switches on it to pick the text.
 */
#include "ocr/error.h"

namespace pagewren::ocr {

namespace {
OcrError make(OcrErrorKind kind, std::string_view message) {
  OcrError e;
  e.kind = kind;
  e.message = std::string(message);
  return e;
}
}  // namespace

OcrError OcrError::unsupported(std::string_view message) { return make(OcrErrorKind::Unsupported, message); }
OcrError OcrError::invalid_argument(std::string_view message) {
  return make(OcrErrorKind::InvalidArgument, message);
}
OcrError OcrError::io(std::string_view message) { return make(OcrErrorKind::Io, message); }

OcrError OcrError::io(int errnum, std::string_view message) {
  OcrError e = make(OcrErrorKind::Io, message);
  e.io_errno = errnum;
  return e;
}

// Takes the core error's bare message, not its display text, because `display` puts its own "io
// error: " in front.
OcrError OcrError::os(int errnum) { return io(errnum, core::CoreError::os(errnum).message); }

OcrError OcrError::from_core(core::CoreError e) {
  OcrError r;
  r.kind = OcrErrorKind::Core;
  r.core = std::move(e);
  return r;
}

OcrError OcrError::from_render(render::RenderError e) {
  OcrError r;
  r.kind = OcrErrorKind::Render;
  r.render = std::move(e);
  return r;
}

OcrError OcrError::from_image(image::ImageError e) {
  OcrError r;
  r.kind = OcrErrorKind::Image;
  r.image = std::move(e);
  return r;
}

std::string OcrError::display() const {
  switch (kind) {
    case OcrErrorKind::Unsupported: return "unsupported: " + message;
    case OcrErrorKind::InvalidArgument: return "invalid argument: " + message;
    case OcrErrorKind::Io: return "io error: " + message;
    case OcrErrorKind::Core: return core.display();
    case OcrErrorKind::Render: return render.display();
    case OcrErrorKind::Image: return image.display();
  }
  // Reached only when `kind` holds a value outside the enumerators.
  return message;
}

}  // namespace pagewren::ocr
