#include "api/page_render.h"

#include "render/render.h"

namespace pagewren::api {

Result<ApiPixmap> page_get_pixmap(const Page& page, const RenderOptions& options) {
  // Image-only pages are served from their image once that road exists;
  // until then every page takes the full render.
  auto pm = render::render_page(page.store, page.page_ref, options);
  if (!pm) return fail(ApiError::from_render(std::move(pm.error())));
  return std::move(*pm);
}

}  // namespace pagewren::api
