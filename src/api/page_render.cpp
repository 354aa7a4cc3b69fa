#include "api/page_render.h"

#include <cmath>

#include "content/interp.h"
#include "core/pagetree.h"
#include "api/page.h"
#include "image/codecs.h"
#include "image/image_page.h"
#include "image/pixmap_ops.h"
#include "image/stream_access.h"
#include "render/render.h"
#include "render/scan_page.h"
#include "render/svg_page.h"

namespace pagewren::api {

namespace getpixmap = image::getpixmap;

std::optional<ImagePagePlan> image_page_plan(const Page& page, const RenderOptions& options) {
  if (options.clip || options.colorspace != PixmapColorspace::RGB) return std::nullopt;
  if (!render::covering_image(page.store, page.page_ref, options.alpha)) return std::nullopt;
  const core::Rect crop = core::pagetree::cropbox(*page.store, page.page_ref);
  // Quarter turns and mirrors: the upright page at the matrix's scales,
  // its pixels then moved as the full render would place them; other
  // turning matrices render in full.
  ImagePagePlan plan;
  RenderOptions upright = options;
  const core::Matrix& t = options.matrix;
  if (!options.dpi && core::turns_or_mirrors(t)) {
    plan.transpose = t.a == 0.0 && t.d == 0.0;
    if (!plan.transpose && (t.b != 0.0 || t.c != 0.0)) return std::nullopt;
    upright.matrix = plan.transpose ? core::Matrix{std::fabs(t.b), 0, 0, std::fabs(t.c), 0, 0}
                                    : core::Matrix{std::fabs(t.a), 0, 0, std::fabs(t.d), 0, 0};
    plan.mirror_x = plan.transpose ? t.c < 0.0 : t.a < 0.0;
    plan.mirror_y = plan.transpose ? t.b < 0.0 : t.d < 0.0;
  }
  const render::TargetSize size = render::target_size(crop, 0, upright);
  if (size.width == 0 || size.height == 0 || size.width > image::kMaxPixels || size.height > image::kMaxPixels ||
      size.width * size.height > image::kMaxPixels) {
    return std::nullopt;
  }
  plan.width = static_cast<std::uint32_t>(size.width);
  plan.height = static_cast<std::uint32_t>(size.height);
  return plan;
}

namespace {

template <class Sampled>
std::optional<ApiPixmap> placed(Sampled pm, const ImagePagePlan& plan) {
  if (!pm) return std::nullopt;
  if (!image::pixmap::reorient(*pm, plan.transpose, plan.mirror_x, plan.mirror_y)) return std::nullopt;
  return std::move(*pm);
}

}  // namespace

std::optional<ApiPixmap> image_page_from(const ApiPixmap& full, const ImagePagePlan& plan) {
  return placed(getpixmap::sample_page_rgb(full, plan.width, plan.height), plan);
}

std::optional<ApiPixmap> image_page_pixmap(const Page& page, const RenderOptions& options) {
  const auto plan = image_page_plan(page, options);
  if (!plan) return std::nullopt;
  const std::optional<core::Dictionary> dict = core::resolve_dict(*page.store, page.page_ref);
  if (!dict) return std::nullopt;
  return placed(getpixmap::image_page_rgb(*page.store, *dict, options.alpha, plan->width, plan->height), *plan);
}

PixmapOrigin pixmap_origin(const core::Rect& crop, std::int64_t rotation, const RenderOptions& options) {
  if (!options.clip) return {};
  const render::TargetSize size = render::target_size(crop, rotation, options);
  return {size.x, size.y};
}

PixmapOrigin pixmap_origin(const Page& page, const RenderOptions& options) {
  if (!options.clip) return {};
  return pixmap_origin(core::pagetree::cropbox(*page.store, page.page_ref), rotation(page), options);
}

Status check_clip(const core::Rect& crop, std::int64_t rotation, const RenderOptions& options) {
  if (!options.clip) return {};
  const render::TargetSize size = render::target_size(crop, rotation, options);
  if (size.width == 0 || size.height == 0) return fail(ApiError::invalid_argument("clip does not overlap the page"));
  return {};
}

Result<ApiPixmap> page_get_pixmap(const Page& page, const RenderOptions& options) {
  if (options.clip) {
    const core::Rect crop = core::pagetree::cropbox(*page.store, page.page_ref);
    if (auto ok = check_clip(crop, rotation(page), options); !ok) return fail(std::move(ok.error()));
  }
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
