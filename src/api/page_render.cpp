#include "api/page_render.h"

#include <cmath>

#include "content/interp.h"
#include "core/pagetree.h"
#include "image/codecs.h"
#include "image/image_page.h"
#include "image/stream_access.h"
#include "render/render.h"
#include "render/scan_page.h"
#include "render/svg_page.h"

namespace pagewren::api {

namespace getpixmap = image::getpixmap;

std::optional<ApiPixmap> image_page_pixmap(const Page& page, const RenderOptions& options) {
  if (options.clip || options.colorspace != PixmapColorspace::RGB) return std::nullopt;
  if (!render::covering_image(page.store, page.page_ref, options.alpha)) return std::nullopt;
  core::DocumentStore& store = *page.store;
  const std::optional<core::Dictionary> dict = core::resolve_dict(store, page.page_ref);
  if (!dict) return std::nullopt;
  const core::Rect crop = core::pagetree::cropbox(store, page.page_ref);
  const render::TargetSize size = render::target_size(crop, 0, options);
  if (size.width == 0 || size.height == 0 || size.width > image::kMaxPixels || size.height > image::kMaxPixels ||
      size.width * size.height > image::kMaxPixels) {
    return std::nullopt;
  }
  auto pm = getpixmap::image_page_rgb(store, *dict, options.alpha, static_cast<std::uint32_t>(size.width),
                                     static_cast<std::uint32_t>(size.height));
  if (!pm) return std::nullopt;
  return std::move(*pm);
}

Result<ApiPixmap> page_get_pixmap(const Page& page, const RenderOptions& options) {
  if (auto fast = image_page_pixmap(page, options)) return std::move(*fast);
  auto pm = render::render_page(page.store, page.page_ref, options);
  if (!pm) return fail(ApiError::from_render(std::move(pm.error())));
  return std::move(*pm);
}

bool is_image_only(const Page& page) {
  const std::optional<core::Dictionary> dict = core::resolve_dict(*page.store, page.page_ref);
  return dict && getpixmap::analyze_image_page(*page.store, *dict).has_value();
}

Result<std::string> page_get_svg_image(const Page& page, const core::Matrix& matrix) {
  auto svg = render::svg::get_svg_image(page.store, page.page_ref, matrix);
  if (!svg) return fail(ApiError::from_render(std::move(svg.error())));
  return std::move(*svg);
}

}  // namespace pagewren::api
