#pragma once
// One image XObject as a file: images whose last filter is an image codec
// (JPEG, JPEG 2000, CCITT fax, and JBIG2 without global segments) are handed
// out as the bytes that enter that codec; every other image is decoded,
// built into a pixmap through its colour space and /Decode, and written as
// PNG.
#include <cstdint>
#include <functional>
#include <string>

#include "core/store.h"
#include "image/error.h"
#include "image/pixmap.h"

namespace pagewren::image::getpixmap {

struct ExtractedImage {
  std::string ext;         // "jpeg", "jpx", "jb2", "ccitt" or "png"
  std::string colorspace;  // the /ColorSpace family name as written, or empty
  std::int32_t bpc = 0;    // as written; 0 when missing or out of range
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t n = 0;  // colour components of `image`
  std::uint32_t smask = 0;  // object number of the /SMask reference, or 0
  core::Bytes image;
};

// The pixmap the PNG road writes, from the stream's dictionary and stored
// bytes. Extraction decodes it itself unless the caller, holding the image
// decoded already, hands it over.
using PixmapSource = std::function<Result<Pixmap>(const core::Dictionary& dict, core::BytesView stored)>;

// Object `number` (generation 0). Errors: the store's as Core,
// InvalidArgument "object is not a stream", "xref is not an image XObject",
// and the decoding and building errors of the PNG road.
Result<ExtractedImage> extract_image(core::DocumentStore& store, std::uint32_t number,
                                     const PixmapSource& pixmap_source = {});

// G, CalGray, DeviceGray: 1; CMYK, DeviceCMYK: 4; anything else 3.
std::int32_t colorspace_components(std::string_view family);

}  // namespace pagewren::image::getpixmap
