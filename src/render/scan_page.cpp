#include "render/scan_page.h"

#include <algorithm>
#include <cmath>

#include "content/interp.h"
#include "core/pagetree.h"
#include "image/codecs.h"
#include "image/image_page.h"
#include "image/stream_access.h"
#include "render/render.h"

namespace pagewren::render {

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

std::optional<core::ObjectRef> covering_image(const core::StoreHandle& store_handle, core::ObjectRef page,
                                              bool alpha) {
  core::DocumentStore& store = *store_handle;
  if (page_rotation(store, page) != 0) return std::nullopt;
  const std::optional<core::Dictionary> dict = core::resolve_dict(store, page);
  if (!dict || has_annotations(store, *dict) || has_painting_state(store, *dict)) return std::nullopt;
  const auto images = getpixmap::analyze_image_page(store, *dict);
  if (!images || images->size() != 1) return std::nullopt;
  auto stream = getpixmap::load_stream(store, images->front().num, images->front().gen);
  if (!stream || needs_full_render(store, stream->dict, alpha)) return std::nullopt;

  // The one placement must cover the crop box upright.
  const core::Rect crop = core::pagetree::cropbox(store, page);
  const content::interp::PageCapture capture = content::interp::capture_page(store_handle, *dict);
  if (capture.images.size() != 1 || capture.images.front().is_inline) return std::nullopt;
  const core::Matrix& m = capture.images.front().ctm;
  if (m.b != 0.0 || m.c != 0.0 || !(m.a > 0.0) || !(m.d > 0.0)) return std::nullopt;
  if (!near(m.e, std::min(crop.x0, crop.x1)) || !near(m.f, std::min(crop.y0, crop.y1)) ||
      !near(m.a, std::fabs(crop.x1 - crop.x0)) || !near(m.d, std::fabs(crop.y1 - crop.y0))) {
    return std::nullopt;
  }
  return images->front();
}

}  // namespace pagewren::render
