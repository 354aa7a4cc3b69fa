#include "api/page_render.h"

#include <cmath>

#include "content/interp.h"
#include "core/pagetree.h"
#include "image/codecs.h"
#include "image/image_page.h"
#include "image/pixmap_ops.h"
#include "image/stream_access.h"
#include "render/render.h"
#include "render/svg_page.h"

namespace pagewren::api {

namespace {

namespace getpixmap = image::getpixmap;

constexpr double kPlacementTolerance = 0.01;

bool near(double a, double b) { return std::fabs(a - b) <= kPlacementTolerance; }

bool has_annotations(core::DocumentStore& store, const core::Dictionary& page) {
  auto annots = store.dict_get(page, "Annots");
  if (!annots || !*annots) return false;
  const core::Array* a = (*annots)->as_array();
  return a == nullptr || !a->empty();  // anything but an empty array may draw
}

// Whether one of the page's graphics states would change how the image
// paints: an opacity below 1, a soft mask, a blend mode other than Normal,
// or a transfer function. Such a page renders in full.
bool has_painting_state(core::DocumentStore& store, const core::Dictionary& page) {
  const std::optional<core::Dictionary> resources = getpixmap::dict_entry_dict(store, page, "Resources");
  if (!resources) return false;
  const std::optional<core::Dictionary> states = getpixmap::dict_entry_dict(store, *resources, "ExtGState");
  if (!states) return false;
  for (const auto& entry : *states) {
    const std::optional<core::Dictionary> state = getpixmap::dict_entry_dict(store, *states, entry.first);
    if (!state) continue;
    for (const char* key : {"ca", "CA"}) {
      auto v = store.dict_get(*state, key);
      if (v && *v && (*v)->as_number().value_or(1.0) != 1.0) return true;
    }
    if (auto v = store.dict_get(*state, "SMask"); v && *v && !(*v)->is_name("None")) return true;
    if (auto v = store.dict_get(*state, "BM"); v && *v && !(*v)->is_name("Normal") && !(*v)->is_name("Compatible"))
      return true;
    if (state->contains("TR") || state->contains("TR2")) return true;
  }
  return false;
}

// Whether the image dictionary asks for a stencil or a colour-key / explicit
// mask, or (without alpha) a soft mask the fast road would not blend.
bool needs_full_render(core::DocumentStore& store, const core::Dictionary& image, bool alpha) {
  if (auto stencil = image::codecs::image_entry(store, image, "ImageMask", "IM")) {
    if (stencil->as_bool().value_or(false)) return true;
  }
  if (image.get("Mask") != nullptr) return true;
  return !alpha && image.get("SMask") != nullptr;
}

}  // namespace

std::optional<ImagePagePlan> image_page_plan(const Page& page, const RenderOptions& options) {
  if (options.clip || options.colorspace != PixmapColorspace::RGB) return std::nullopt;
  core::DocumentStore& store = *page.store;
  if (render::page_rotation(store, page.page_ref) != 0) return std::nullopt;
  const std::optional<core::Dictionary> dict = core::resolve_dict(store, page.page_ref);
  if (!dict || has_annotations(store, *dict) || has_painting_state(store, *dict)) return std::nullopt;
  const auto images = getpixmap::analyze_image_page(store, *dict);
  if (!images || images->size() != 1) return std::nullopt;
  auto stream = getpixmap::load_stream(store, images->front().num, images->front().gen);
  if (!stream || needs_full_render(store, stream->dict, options.alpha)) return std::nullopt;

  // The one placement must cover the crop box upright.
  const core::Rect crop = core::pagetree::cropbox(store, page.page_ref);
  const content::interp::PageCapture capture = content::interp::capture_page(page.store, *dict);
  if (capture.images.size() != 1 || capture.images.front().is_inline) return std::nullopt;
  const core::Matrix& m = capture.images.front().ctm;
  if (m.b != 0.0 || m.c != 0.0 || !(m.a > 0.0) || !(m.d > 0.0)) return std::nullopt;
  if (!near(m.e, std::min(crop.x0, crop.x1)) || !near(m.f, std::min(crop.y0, crop.y1)) ||
      !near(m.a, std::fabs(crop.x1 - crop.x0)) || !near(m.d, std::fabs(crop.y1 - crop.y0))) {
    return std::nullopt;
  }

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
