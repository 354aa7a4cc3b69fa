/*
 * Fetches one image by its object number from the document's store and converts a failure into an
 * ApiError.
 */
#include "api/images.h"

namespace pagewren::api {

Result<ExtractedImage> extract_image(const Document& doc, std::uint32_t xref) {
  auto out = image::getpixmap::extract_image(*doc.store, xref);
  if (!out) return fail(ApiError::from_image(std::move(out.error())));
  return std::move(*out);
}

}  // namespace pagewren::api
