#pragma once
// The error of the rendering area. Drawing itself never fails because of one
// bad operation (what cannot be drawn is skipped); only sizing targets,
// checking replay targets, the clip-mask budget and wrapped core errors
// come back as RenderError.
//
// Display texts:
//   Unsupported      "unsupported: {}"
//   InvalidArgument  "invalid argument: {}"
//   LimitExceeded    "limit exceeded: {}"
//   Core             the wrapped core error's own text
//   Image            the wrapped image error's own text
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/error.h"
#include "image/error.h"

namespace pagewren::render {

enum class RenderErrorKind : std::uint8_t {
  Unsupported,
  InvalidArgument,
  LimitExceeded,
  Core,
  Image,
};

struct RenderError {
  RenderErrorKind kind = RenderErrorKind::Unsupported;
  std::string message;   // every kind but Core
  core::CoreError core;  // Core
  image::ImageError image;  // Image

  static RenderError unsupported(std::string_view message);
  static RenderError invalid_argument(std::string_view message);
  static RenderError limit(std::string_view message);
  static RenderError from_core(core::CoreError e);
  static RenderError from_image(image::ImageError e);

  std::string display() const;
};

template <class T>
using Result = std::expected<T, RenderError>;
using Status = std::expected<void, RenderError>;

inline std::unexpected<RenderError> fail(RenderError e) { return std::unexpected<RenderError>(std::move(e)); }

// Texts several stages share.
inline constexpr std::string_view kTargetTooLarge = "render target too large";
inline constexpr std::string_view kClipMasksTooLarge = "clip masks too large";

}  // namespace pagewren::render
