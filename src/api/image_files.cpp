/*
 * Hands image bytes to the image engine: conversion reports a converted error, while the profile
 * reports failure as an empty optional.
 */
#include "api/image_files.h"

namespace pagewren::api {

Result<core::Bytes> image_to_pdf(core::BytesView data) {
  auto pdf = image::imagedoc::image_to_pdf(data, image::imagedoc::ImageFormat::Unrecognized);
  if (!pdf) return fail(ApiError::from_image(std::move(pdf.error())));
  return std::move(*pdf);
}

std::optional<ImageProfile> image_profile(core::BytesView data) { return image::imagedoc::image_profile(data); }

}  // namespace pagewren::api
