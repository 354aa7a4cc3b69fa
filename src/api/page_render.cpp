#include "api/page_render.h"

#include "render/render.h"
#include "render/svg_page.h"

namespace pagewren::api {

Result<ApiPixmap> page_get_pixmap(const Page& page, const RenderOptions& options) {
  // Image-only pages are served from their image once that road exists;
  // until then every page takes the full render.
  auto pm = render::render_page(page.store, page.page_ref, options);
  if (!pm) return fail(ApiError::from_render(std::move(pm.error())));
  return std::move(*pm);
}

Result<std::string> page_get_svg_image(const Page& page, const core::Matrix& matrix) {
  auto svg = render::svg::get_svg_image(page.store, page.page_ref, matrix);
  if (!svg) return fail(ApiError::from_render(std::move(svg.error())));
  return std::move(*svg);
}

}  // namespace pagewren::api
