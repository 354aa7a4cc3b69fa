#pragma once
// How text writers reach the pixels behind an image block. A text page only
// knows an image block's key (its resource name on the page, or its key in a
// recording); whoever holds the images implements TextImageSource.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/geometry.h"
#include "core/object.h"

namespace pagewren::text {

// One image as a source hands it out.
struct TextImageData {
  std::string ext;         // file format name, such as "png" or "jpeg"
  core::Bytes image;       // the image file's bytes
  std::uint32_t n = 0;     // colour component count
  std::uint32_t bpc = 0;   // bits per component
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t xres = 0;
  std::uint32_t yres = 0;
};

// Read-only to the writers: implementations that cache decoded images do so
// behind the const interface. Used on one thread at a time.
class TextImageSource {
 public:
  virtual ~TextImageSource() = default;
  // The image under `key`; none when the key is absent (inline images) or
  // unknown, or when the image cannot be read.
  virtual std::optional<TextImageData> image_data(std::optional<std::string_view> key) const = 0;
  // Where the image is placed; none means the block box is the unit square's
  // image.
  virtual std::optional<core::Matrix> image_transform(std::optional<std::string_view> key) const = 0;
};

}  // namespace pagewren::text
