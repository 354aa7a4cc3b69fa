#pragma once
// Facade operations on a document's images: one image XObject extracted as
// a file with its properties. Runs without any lock of its own (the store's
// locks guard the objects it reads).
#include <cstdint>

#include "api/document.h"
#include "api/error.h"
#include "image/extract.h"

namespace pagewren::api {

using ExtractedImage = image::getpixmap::ExtractedImage;

// The image XObject `xref` (generation 0): its bytes as stored where its
// last filter is an image codec, PNG otherwise. Unsupported "invalid
// argument: xref is not an image XObject" (or "... object is not a stream"),
// and the decoding errors of the PNG road.
Result<ExtractedImage> extract_image(const Document& doc, std::uint32_t xref);

}  // namespace pagewren::api
