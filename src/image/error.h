#pragma once
// The error of the image layer: decoders, pixmap building, pixmap operations
// and encoders all report failures as one ImageError value.
//
// Display texts (what a user finally reads, through the facade):
//   Core          the wrapped core error's own text
//   Unsupported   "unsupported: {}"
//   Decode        "decode error in {filter}: {message}"
//   InvalidArgument "invalid argument: {}"
//   Limit         "limit exceeded: {}"
//   OutOfMemory   "out of memory: {}" (an allocation the system refused; the
//                 Python layer raises MemoryError for it)
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/error.h"

namespace pagewren::image {

enum class ImageErrorKind : std::uint8_t {
  Core,
  Unsupported,
  Decode,
  InvalidArgument,
  Limit,
  OutOfMemory,
};

struct ImageError {
  ImageErrorKind kind = ImageErrorKind::Unsupported;
  std::string filter;   // Decode: the decoder's label ("Image", "DCTDecode", "Pixmap", ...)
  std::string message;  // every kind but Core
  core::CoreError core; // Core

  static ImageError from_core(core::CoreError e);
  static ImageError unsupported(std::string_view message);
  static ImageError decode(std::string_view filter, std::string_view message);
  static ImageError invalid_argument(std::string_view message);
  static ImageError limit(std::string_view message);
  static ImageError out_of_memory(std::uint64_t bytes);  // "cannot allocate {} bytes"
  static ImageError out_of_memory(std::string_view message);

  std::string display() const;
};

template <class T>
using Result = std::expected<T, ImageError>;
using Status = std::expected<void, ImageError>;

inline std::unexpected<ImageError> fail(ImageError e) { return std::unexpected<ImageError>(std::move(e)); }

// The texts that several stages share.
inline constexpr std::string_view kPixelCapText = "image pixel count exceeds cap";
inline constexpr std::string_view kSampleOverflowText = "pixmap sample size overflow";

}  // namespace pagewren::image
