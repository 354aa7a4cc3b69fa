#pragma once
// Facade operations on pixmaps: the record behind a Python Pixmap
// (ApiPixmap, the image layer's pixmap), its construction, warp, pixel
// operations, encoding and writing to a file. Image errors come back through
// ApiError::from_image.
//
// Nothing here takes a lock: a pixmap is a value whose sample buffer is
// shared by copy-on-write, so any number of reads may run at once, and the
// caller keeps writers exclusive.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/error.h"
#include "core/geometry.h"
#include "image/pixmap.h"
#include "image/pixmap_ops.h"

namespace pagewren::api {

using ApiPixmap = image::Pixmap;
using image::PixmapColorspace;
using PixelRect = image::PixelRect;

// "DeviceGray", "DeviceRGB" or "DeviceCMYK".
std::string_view colorspace_name(PixmapColorspace cs);

// One more hold on the pixmap's sample buffer, for an exported view that
// must keep the bytes alive by itself; release_samples gives it back (a null
// token, from an empty buffer, is fine).
void* retain_samples(const ApiPixmap& p);
void release_samples(void* token);

// A blank pixmap, every byte 0. "zero pixmap dimension" (Unsupported),
// "pixmap sample size overflow", "image pixel count exceeds cap" (Limit).
Result<ApiPixmap> new_pixmap(std::uint32_t width, std::uint32_t height, PixmapColorspace cs, bool alpha);

// The quad (ul, ur, ll, lr in source pixel coordinates) resampled into a
// new width x height pixmap with alpha.
Result<ApiPixmap> warp_pixmap(const ApiPixmap& source, const core::Quad& quad, std::uint32_t width,
                              std::uint32_t height);

// PNG, PNM or PAM bytes by format name.
Result<std::vector<std::uint8_t>> pixmap_tobytes(const ApiPixmap& p, std::string_view format);

// Writes an image file as a whole: a temporary file beside the target,
// renamed into place, so a failure leaves an old file intact. Io errors
// carry the text "{system message} (os error {n})"; a path with a NUL byte
// is the Io error "file name contained an unexpected NUL byte".
Status write_image_file(const std::string& path, std::span<const std::uint8_t> bytes);

// In-place changes (copy-on-write); only an allocation can fail.
Status pixmap_set_pixel(ApiPixmap& p, std::uint32_t x, std::uint32_t y, std::span<const std::uint8_t> value);
Status pixmap_gamma_with(ApiPixmap& p, double gamma);
Status pixmap_tint_with(ApiPixmap& p, std::uint32_t black, std::uint32_t white);
Status pixmap_shrink(ApiPixmap& p, std::uint8_t factor);
Status pixmap_set_alpha(ApiPixmap& p, std::uint8_t value);
Status pixmap_clear_with(ApiPixmap& p, std::uint8_t value);
Status pixmap_invert_rect(ApiPixmap& p, PixelRect rect);
Result<bool> pixmap_set_rect(ApiPixmap& p, PixelRect rect, std::span<const std::uint8_t> color);

// Inspections.
std::uint64_t pixmap_color_count(const ApiPixmap& p);
std::pair<double, std::vector<std::uint8_t>> pixmap_color_topusage(const ApiPixmap& p);
bool pixmap_is_monochrome(const ApiPixmap& p);
bool pixmap_is_unicolor(const ApiPixmap& p);
std::array<std::uint8_t, 16> pixmap_digest(const ApiPixmap& p);

}  // namespace pagewren::api
