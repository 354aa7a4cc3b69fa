/*
 * Passes pixmap requests on to the image layer and turns its errors into the facade's. Calls that
 * can fail go through one of two small converters, status for changes without a value and result
 * for those that give one; the inspections return their values directly. Writing a file is the
 * exception: it goes to the core layer, so its errors are converted as core errors.
 */
#include "api/pixmap.h"

#include "core/file_write.h"
#include "image/pixmap_encode.h"
#include "image/warp.h"

namespace pagewren::api {

namespace {

// Takes the image status by value so that the error can be moved into the ApiError.
Status status(image::Status s) {
  if (!s) return fail(ApiError::from_image(std::move(s.error())));
  return {};
}

// The counterpart of status for calls that give a value: value and error are both moved out of r,
// so a pixmap or byte vector passes through without a deep copy.
template <class T>
Result<T> result(image::Result<T> r) {
  if (!r) return fail(ApiError::from_image(std::move(r.error())));
  return std::move(*r);
}

}  // namespace

std::string_view colorspace_name(PixmapColorspace cs) { return image::device_name(cs); }

// The token stands apart from the pixmap: release_samples needs only the token, so the pixmap may
// be gone by then. Give each token back once.
void* retain_samples(const ApiPixmap& p) { return p.samples.retain_hold(); }
void release_samples(void* token) { image::SampleBuffer::release_hold(token); }

Result<ApiPixmap> new_pixmap(std::uint32_t width, std::uint32_t height, PixmapColorspace cs, bool alpha) {
  return result(image::pixmap::new_blank(width, height, cs, alpha, 0));
}

Result<ApiPixmap> warp_pixmap(const ApiPixmap& source, const core::Quad& quad, std::uint32_t width,
                              std::uint32_t height) {
  // The lower left corner comes before the lower right one. The order is row by row, not round the
  // outline, and swapping the last two pairs would cross the quad.
  const image::warp::QuadCoords coords = {quad.ul.x, quad.ul.y, quad.ur.x, quad.ur.y,
                                          quad.ll.x, quad.ll.y, quad.lr.x, quad.lr.y};
  return result(image::warp::warp_quad(source, coords, width, height));
}

Result<std::vector<std::uint8_t>> pixmap_tobytes(const ApiPixmap& p, std::string_view format) {
  return result(image::pixmap::tobytes(p, format));
}

Status write_image_file(const std::string& path, std::span<const std::uint8_t> bytes) {
  // The bytes are viewed as characters, not copied, so the caller's span must stay valid until the
  // write returns.
  auto written =
      core::write_file_atomic(path, core::BytesView(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!written) return fail(ApiError::from_core(std::move(written.error())));
  return {};
}

Status pixmap_set_pixel(ApiPixmap& p, std::uint32_t x, std::uint32_t y, std::span<const std::uint8_t> value) {
  return status(image::pixmap::set_pixel(p, x, y, value));
}
Status pixmap_gamma_with(ApiPixmap& p, double gamma) { return status(image::pixmap::gamma_with(p, gamma)); }
Status pixmap_tint_with(ApiPixmap& p, std::uint32_t black, std::uint32_t white) {
  return status(image::pixmap::tint_with(p, black, white));
}
Status pixmap_shrink(ApiPixmap& p, std::uint8_t factor) { return status(image::pixmap::shrink(p, factor)); }
Status pixmap_set_alpha(ApiPixmap& p, std::uint8_t value) { return status(image::pixmap::set_alpha(p, value)); }
Status pixmap_clear_with(ApiPixmap& p, std::uint8_t value) { return status(image::pixmap::clear_with(p, value)); }
Status pixmap_invert_rect(ApiPixmap& p, PixelRect rect) { return status(image::pixmap::invert_rect(p, rect)); }
// Unlike its neighbours this one has an answer besides failure, so the bool from the image layer
// is passed on and callers must check the error first.
Result<bool> pixmap_set_rect(ApiPixmap& p, PixelRect rect, std::span<const std::uint8_t> color) {
  return result(image::pixmap::set_rect(p, rect, color));
}

std::uint64_t pixmap_color_count(const ApiPixmap& p) { return image::pixmap::color_count(p); }
std::pair<double, std::vector<std::uint8_t>> pixmap_color_topusage(const ApiPixmap& p) {
  return image::pixmap::color_topusage(p);
}
bool pixmap_is_monochrome(const ApiPixmap& p) { return image::pixmap::is_monochrome(p); }
bool pixmap_is_unicolor(const ApiPixmap& p) { return image::pixmap::is_unicolor(p); }
std::array<std::uint8_t, 16> pixmap_digest(const ApiPixmap& p) { return image::pixmap::digest(p); }

}  // namespace pagewren::api
