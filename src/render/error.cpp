/*
 * Builds render errors and turns them into text. Errors with their own text store a message, while
 * wrapped core and image errors are kept whole with an empty message, so their display text comes
 * from the wrapped error.
 */
#include "render/error.h"

namespace pagewren::render {

namespace {
RenderError make(RenderErrorKind kind, std::string_view message) {
  RenderError e;
  e.kind = kind;
  // Copies the text, so the caller's view need not outlive the error.
  e.message = std::string(message);
  return e;
}
}  // namespace

RenderError RenderError::unsupported(std::string_view message) {
  return make(RenderErrorKind::Unsupported, message);
}
RenderError RenderError::invalid_argument(std::string_view message) {
  return make(RenderErrorKind::InvalidArgument, message);
}
RenderError RenderError::limit(std::string_view message) { return make(RenderErrorKind::LimitExceeded, message); }
RenderError RenderError::from_core(core::CoreError e) {
  RenderError r;
  r.kind = RenderErrorKind::Core;
  r.core = std::move(e);
  return r;
}

RenderError RenderError::from_image(image::ImageError e) {
  RenderError r;
  r.kind = RenderErrorKind::Image;
  r.image = std::move(e);
  return r;
}

std::string RenderError::display() const {
  switch (kind) {
    case RenderErrorKind::Unsupported: return "unsupported: " + message;
    case RenderErrorKind::InvalidArgument: return "invalid argument: " + message;
    case RenderErrorKind::LimitExceeded: return "limit exceeded: " + message;
    case RenderErrorKind::Core: return core.display();
    case RenderErrorKind::Image: return image.display();
  }
  // Reached only if `kind` holds a value outside the enumerators; the bare message is then
  // returned without a prefix.
  return message;
}

}  // namespace pagewren::render
