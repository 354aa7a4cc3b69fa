#pragma once
// Facade operations on image files (PNG, JPEG, TIFF, GIF, BMP, WebP): the
// file converted into a PDF of one page per frame, and its header profile.
// No locks; the input is a caller-owned byte range.
#include <optional>

#include "api/error.h"
#include "core/object.h"
#include "image/imagedoc.h"

namespace pagewren::api {

using ImageProfile = image::imagedoc::ImageProfile;

// The PDF bytes; the image errors through ApiError::from_image (input that
// is no image file read here is Unsupported "invalid argument: not a
// recognized image format").
Result<core::Bytes> image_to_pdf(core::BytesView data);

// The header facts of the file's first frame; none for anything that is not
// an image file read here.
std::optional<ImageProfile> image_profile(core::BytesView data);

}  // namespace pagewren::api
