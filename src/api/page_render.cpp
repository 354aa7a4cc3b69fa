/*
 * Produces a page as a pixmap or as SVG, with a shortcut for pages covered by one image.
 * page_get_pixmap checks the clip, then tries the shortcut: image_page_plan works out sizes, turns
 * and the visible area, and carry_out samples, reorients and places the pixels. An empty optional
 * along that path is not an error but means the shortcut does not apply, and the full renderer
 * takes over. The clip helpers use the same render::target_size as the plan, which keeps origins
 * and pixel areas in agreement.
 */
#include "api/page_render.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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
#include "render/target.h"

namespace pagewren::api {

namespace getpixmap = image::getpixmap;


// The plan holds two sets of measures: width and height describe the upright sampling before any
// turn, while area is in pixels of the finished, turned output. Mixing them up goes unnoticed
// until a transposed page is drawn.
std::optional<ImagePagePlan> image_page_plan(const Page& page, const RenderOptions& options) {
  if (!render::covering_image(page.store, page.page_ref, options.alpha)) return std::nullopt;
  const core::Rect crop = core::pagetree::cropbox(*page.store, page.page_ref);
  // Quarter turns and mirrors: the upright page at the matrix's scales,
  // its pixels then moved as the full render would place them; other
  // turning matrices render in full.
  ImagePagePlan plan;
  RenderOptions upright = options;
  // The clip is dropped here so that the size below is that of the whole page; it comes back later
  // as a smaller area.
  upright.clip.reset();
  const core::Matrix& t = options.matrix;
  if (!options.dpi && core::turns_or_mirrors(t)) {
    // Example: the matrix {0, 2, -3, 0, 0, 0} has a and d zero, so it transposes. The upright
    // scales become 2 and 3, mirror_x is set because c is negative, and mirror_y stays false
    // because b is positive.
    plan.transpose = t.a == 0.0 && t.d == 0.0;
    // A matrix mixing both pairs, such as a turn by 45 degrees, cannot be made by moving whole
    // pixels, so there is no plan for it.
    if (!plan.transpose && (t.b != 0.0 || t.c != 0.0)) return std::nullopt;
    upright.matrix = plan.transpose ? core::Matrix{std::fabs(t.b), 0, 0, std::fabs(t.c), 0, 0}
                                    : core::Matrix{std::fabs(t.a), 0, 0, std::fabs(t.d), 0, 0};
    plan.mirror_x = plan.transpose ? t.c < 0.0 : t.a < 0.0;
    plan.mirror_y = plan.transpose ? t.b < 0.0 : t.d < 0.0;
  }
  const render::TargetSize size = render::target_size(crop, 0, upright);
  // Guards the narrowing to 32 bits below; an empty target has nothing to sample.
  if (size.width == 0 || size.height == 0 || size.width > UINT32_MAX || size.height > UINT32_MAX) {
    return std::nullopt;
  }
  plan.width = static_cast<std::uint32_t>(size.width);
  plan.height = static_cast<std::uint32_t>(size.height);
  // The sides swap under a transpose: an upright 200 x 150 sampling fills an area 150 wide and 200
  // high.
  plan.area = core::IRect{0, 0, static_cast<std::int64_t>(plan.transpose ? plan.height : plan.width),
                          static_cast<std::int64_t>(plan.transpose ? plan.width : plan.height)};
  // A clip shows the pixels of the whole page's target that the full
  // render's clipped target covers.
  if (options.clip) {
    // Measured with the caller's own matrix, so the clipped rectangle is already in turned output
    // coordinates and can be compared with the area directly.
    const render::TargetSize clipped = render::target_size(crop, 0, options);
    if (clipped.width == 0 || clipped.height == 0 || clipped.width > image::kMaxPixels ||
        clipped.height > image::kMaxPixels) {
      return std::nullopt;
    }
    plan.area = core::IRect{clipped.x, clipped.y, clipped.x + static_cast<std::int64_t>(clipped.width),
                            clipped.y + static_cast<std::int64_t>(clipped.height)};
  }
  const auto w = static_cast<std::uint64_t>(plan.area.x1 - plan.area.x0);
  const auto h = static_cast<std::uint64_t>(plan.area.y1 - plan.area.y0);
  // The sides are tested before their product, so the multiplication sees only bounded factors.
  if (w > image::kMaxPixels || h > image::kMaxPixels || w * h > image::kMaxPixels) return std::nullopt;
  plan.alpha = options.alpha;
  plan.colorspace = options.colorspace;
  return plan;
}

namespace {

// The plan carried out by a sampler of windows of the upright sampling:
// the placed pixels of the area that lie on the page's target, turned and
// mirrored, with background (white, or clear with alpha) around them, in
// the output's colour space.
template <class Sampler>
std::optional<ApiPixmap> carry_out(const ImagePagePlan& plan, Sampler&& sample) {
  // The page's size after the turn, in the same coordinates as the area. The area is cut to it
  // before sampling, since a clip may reach past the page's edge.
  const std::int64_t w = plan.transpose ? plan.height : plan.width;
  const std::int64_t h = plan.transpose ? plan.width : plan.height;
  const core::IRect& a = plan.area;
  const std::int64_t x0 = std::max<std::int64_t>(a.x0, 0), y0 = std::max<std::int64_t>(a.y0, 0);
  const std::int64_t x1 = std::min(a.x1, w), y1 = std::min(a.y1, h);
  std::optional<ApiPixmap> placed;
  // Without an overlap nothing is sampled and the result is background alone.
  if (x0 < x1 && y0 < y1) {
    // The visible part before the mirrors, then before the transpose.
    const std::int64_t sx0 = plan.mirror_x ? w - x1 : x0, sx1 = plan.mirror_x ? w - x0 : x1;
    // A mirrored range is counted from the far edge: with h = 100, output rows 10 to 30 come from
    // rows 70 to 90.
    const std::int64_t sy0 = plan.mirror_y ? h - y1 : y0, sy1 = plan.mirror_y ? h - y0 : y1;
    auto u32 = [](std::int64_t v) { return static_cast<std::uint32_t>(v); };
    // Under a transpose output columns come from source rows, so the x and y ranges trade places
    // in the window.
    const getpixmap::SampleWindow window =
        plan.transpose ? getpixmap::SampleWindow{u32(sy0), u32(sx0), u32(sy1), u32(sx1)}
                       : getpixmap::SampleWindow{u32(sx0), u32(sy0), u32(sx1), u32(sy1)};
    auto pm = sample(window);
    if (!pm) return std::nullopt;
    if (!image::pixmap::reorient(*pm, plan.transpose, plan.mirror_x, plan.mirror_y)) return std::nullopt;
    placed = std::move(*pm);
  }
  std::optional<ApiPixmap> shown;
  // When the sampled part fills the area exactly, it is used as it is, without a background buffer
  // or a copy.
  if (placed && x0 == a.x0 && y0 == a.y0 && x1 == a.x1 && y1 == a.y1) {
    shown = std::move(placed);
  } else {
    const auto width = static_cast<std::uint32_t>(a.x1 - a.x0), height = static_cast<std::uint32_t>(a.y1 - a.y0);
    auto blank = image::pixmap::new_blank(width, height, PixmapColorspace::RGB, plan.alpha, plan.alpha ? 0 : 255);
    if (!blank) return std::nullopt;
    if (placed) {
      // The rows are copied as raw bytes, so both pixmaps must have the same number of components
      // per pixel.
      if (placed->n != blank->n) return std::nullopt;
      std::uint8_t* out = blank->samples.mutable_data();
      const std::size_t row = std::size_t{placed->width} * placed->n;
      for (std::uint32_t y = 0; y < placed->height; ++y) {
        // The offsets shift the part within the area: with a.y0 = -5 the visible part starts at y0
        // = 0, and its first row goes to row 5 of the blank. The strides are applied separately
        // because the two pixmaps differ in width.
        std::memcpy(out + static_cast<std::size_t>(y0 - a.y0 + y) * blank->stride +
                        static_cast<std::size_t>(x0 - a.x0) * blank->n,
                    placed->bytes().data() + std::size_t{y} * placed->stride, row);
      }
    }
    shown = std::move(*blank);
  }
  // Converting last means sampled pixels and background go through the same conversion.
  auto converted = render::convert_rgb_pixmap(*shown, plan.colorspace);
  if (!converted) return std::nullopt;
  return std::move(*converted);
}

}  // namespace

// Samples a pixmap the caller already holds instead of the page's image. The plan supplies the
// target size and the window, so one pixmap can serve several plans.
std::optional<ApiPixmap> image_page_from(const ApiPixmap& full, const ImagePagePlan& plan) {
  return carry_out(plan, [&](const getpixmap::SampleWindow& window) {
    return getpixmap::sample_page_rgb(full, plan.width, plan.height, window);
  });
}

// Returns nothing when there is no plan, the page dictionary cannot be resolved, or a step of
// carry_out fails.
std::optional<ApiPixmap> image_page_pixmap(const Page& page, const RenderOptions& options, std::string* damage) {
  const auto plan = image_page_plan(page, options);
  if (!plan) return std::nullopt;
  const std::optional<core::Dictionary> dict = core::resolve_dict(*page.store, page.page_ref);
  if (!dict) return std::nullopt;
  return carry_out(*plan, [&](const getpixmap::SampleWindow& window) {
    return getpixmap::image_page_rgb(*page.store, *dict, options.alpha, plan->width, plan->height, window, damage);
  });
}

// Without a clip the default origin is returned and no size is computed.
PixmapOrigin pixmap_origin(const core::Rect& crop, std::int64_t rotation, const RenderOptions& options) {
  if (!options.clip) return {};
  const render::TargetSize size = render::target_size(crop, rotation, options);
  return {size.x, size.y};
}

PixmapOrigin pixmap_origin(const Page& page, const RenderOptions& options) {
  if (!options.clip) return {};
  return pixmap_origin(core::pagetree::cropbox(*page.store, page.page_ref), rotation(page), options);
}

// A clip that misses the page shows up as a zero width or height of the target, which becomes an
// error here instead of an empty pixmap.
Status check_clip(const core::Rect& crop, std::int64_t rotation, const RenderOptions& options) {
  if (!options.clip) return {};
  const render::TargetSize size = render::target_size(crop, rotation, options);
  if (size.width == 0 || size.height == 0) return fail(ApiError::invalid_argument("clip does not overlap the page"));
  return {};
}

// The clip is checked first because the shortcut also declines empty targets, and its empty result
// could not be told from a page that merely needs the full renderer.
Result<ApiPixmap> page_get_pixmap(const Page& page, const RenderOptions& options, std::vector<std::string>* notes) {
  if (options.clip) {
    const core::Rect crop = core::pagetree::cropbox(*page.store, page.page_ref);
    if (auto ok = check_clip(crop, rotation(page), options); !ok) return fail(std::move(ok.error()));
  }
  // Collected in a local string and passed on only if the shortcut delivers the pixmap. Otherwise
  // it is dropped, and the full render writes its own notes.
  std::string damage;
  if (auto fast = image_page_pixmap(page, options, &damage)) {
    if (notes != nullptr && !damage.empty()) notes->push_back(std::move(damage));
    return std::move(*fast);
  }
  auto pm = render::render_page(page.store, page.page_ref, options, notes);
  if (!pm) return fail(ApiError::from_render(std::move(pm.error())));
  return std::move(*pm);
}

// Looks at the page alone, without render options, so a true result does not promise that
// image_page_plan accepts a given matrix or clip.
bool is_image_only(const Page& page) {
  const std::optional<core::Dictionary> dict = core::resolve_dict(*page.store, page.page_ref);
  return dict && getpixmap::analyze_image_page(*page.store, *dict).has_value();
}

Result<std::string> page_get_svg_image(const Page& page, const core::Matrix& matrix,
                                       std::vector<std::string>* notes) {
  auto svg = render::svg::get_svg_image(page.store, page.page_ref, matrix, notes);
  if (!svg) return fail(ApiError::from_render(std::move(svg.error())));
  return std::move(*svg);
}

}  // namespace pagewren::api
