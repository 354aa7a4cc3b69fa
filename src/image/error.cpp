/*
 * Builds the ImageError values of the image layer and turns them into text. The factories set the
 * kind and the fields belonging to it, and display later picks the wording from the kind, so
 * prefixes such as "limit exceeded: " are not stored in the message.
 */
#include "image/error.h"

namespace pagewren::image {

namespace {
// Copies the text, so callers may pass views of temporary strings.
ImageError make(ImageErrorKind kind, std::string_view message) {
  ImageError e;
  e.kind = kind;
  e.message = std::string(message);
  return e;
}
}  // namespace

// Leaves message and filter empty; display takes the text from the wrapped error.
ImageError ImageError::from_core(core::CoreError e) {
  ImageError out;
  out.kind = ImageErrorKind::Core;
  out.core = std::move(e);
  return out;
}
ImageError ImageError::unsupported(std::string_view m) { return make(ImageErrorKind::Unsupported, m); }
// Label and text stay separate until display, which gives for example "decode error in Image: zero
// image dimension".
ImageError ImageError::decode(std::string_view filter, std::string_view m) {
  ImageError e = make(ImageErrorKind::Decode, m);
  e.filter = std::string(filter);
  return e;
}
ImageError ImageError::invalid_argument(std::string_view m) {
  return make(ImageErrorKind::InvalidArgument, m);
}
ImageError ImageError::limit(std::string_view m) { return make(ImageErrorKind::Limit, m); }
ImageError ImageError::out_of_memory(std::uint64_t bytes) {
  return make(ImageErrorKind::OutOfMemory, "cannot allocate " + std::to_string(bytes) + " bytes");
}
ImageError ImageError::out_of_memory(std::string_view m) { return make(ImageErrorKind::OutOfMemory, m); }

std::string ImageError::display() const {
  switch (kind) {
    case ImageErrorKind::Core: return core.display();
    case ImageErrorKind::Unsupported: return "unsupported: " + message;
    case ImageErrorKind::Decode: return "decode error in " + filter + ": " + message;
    case ImageErrorKind::InvalidArgument: return "invalid argument: " + message;
    case ImageErrorKind::Limit: return "limit exceeded: " + message;
    case ImageErrorKind::OutOfMemory: return "out of memory: " + message;
  }
  // Reached only by a kind outside the enumerators; keeps every path returning a value.
  return message;
}

}  // namespace pagewren::image
