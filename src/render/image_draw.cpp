#include "render/image_draw.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "image/codecs.h"
#include "image/image_page.h"
#include "image/image_pixmap.h"
#include "image/pixmap_colorspace.h"
#include "image/reduced.h"
#include "image/stream_access.h"
#include "render/shading.h"

namespace pagewren::render {

namespace {

namespace codecs = image::codecs;

// An image enlarged to its soft mask's size stays below this many pixels
// (else the mask is fitted to the image instead).
constexpr std::uint64_t kMaxMaskedImagePixels = std::uint64_t{1} << 25;

// The image with the alpha of its soft mask: /SMask must be a reference to a
// stream that decodes to one component. A mask finer than its image keeps
// its detail: the image is first enlarged (nearest pixel) to the mask's
// size. Any failure keeps the image as it is.
image::Pixmap with_soft_mask(core::DocumentStore& store, const core::Dictionary& dict, image::Pixmap pixmap) {
  auto mask = codecs::soft_mask_samples(store, dict);
  if (!mask) return pixmap;
  image::Pixmap base = pixmap;  // shares the samples; the original stays if masking fails
  const std::uint32_t w = std::max(pixmap.width, mask->width), h = std::max(pixmap.height, mask->height);
  if ((w != pixmap.width || h != pixmap.height) && std::uint64_t{w} * h <= kMaxMaskedImagePixels) {
    auto larger = image::getpixmap::resample_nearest_to(pixmap, w, h);
    if (larger) base = std::move(*larger);
  }
  auto masked = image::pixmap::apply_soft_mask(std::move(base), mask->samples, mask->width, mask->height);
  if (!masked) return pixmap;
  return std::move(*masked);
}

}  // namespace

DrawableImage decode_drawable(core::DocumentStore& store, const content::interp::display::Image& op) {
  DrawableImage out;
  const bool stencil = dict_flag(op.dict, "ImageMask") || dict_flag(op.dict, "IM");
  const core::Dictionary* resources = op.resources ? &*op.resources : nullptr;
  auto decoded = codecs::decode_image_stream(store, op.dict, op.data, resources);
  if (!decoded) return out;
  out.damage = decoded->damage;
  if (stencil) {
    // A mask filter that yields more than one bit per pixel (a DCT-coded
    // "mask") is not a stencil this painter can read.
    if (decoded->bits_per_component != 1 || decoded->components != 1) return out;
    out.invert = stencil_inverted(op.dict);
    out.stencil = std::move(*decoded);
    return out;
  }
  auto pixmap = codecs::image_pixmap_from_decoded(store, op.dict, *decoded, resources);
  if (!pixmap) return out;
  const bool had_alpha = pixmap->alpha;
  out.pixmap = with_soft_mask(store, op.dict, std::move(*pixmap));
  out.soft_masked = !had_alpha && out.pixmap->alpha;
  return out;
}

std::size_t DrawableImage::bytes() const {
  std::size_t n = 0;
  if (pixmap) n += pixmap->bytes().size();
  if (stencil) n += stencil->samples.size();
  return n;
}

void ImageCache::keep(std::uint32_t number, std::shared_ptr<const DrawableImage> drawable) {
  const std::size_t cost = drawable->bytes() + kEntryCost;
  kept_.keep(number, std::move(drawable), cost);
}

bool stencil_inverted(const core::Dictionary& dict) {
  // Inline images write /D for /Decode.
  const core::PdfObject* decode = dict.get("Decode");
  if (decode == nullptr) decode = dict.get("D");
  const core::Array* a = decode ? decode->as_array() : nullptr;
  if (a == nullptr || a->size() < 2) return false;
  const auto first = (*a)[0].as_number();
  const auto second = (*a)[1].as_number();
  return first && second && *first >= 0.5 && *second < 0.5;
}

std::shared_ptr<const DrawableImage> prepare_image(core::DocumentStore& store,
                                                   const content::interp::display::Image& op, ImageCache& cache) {
  if (op.alpha == 0) return nullptr;
  if (op.object_number) {
    if (auto kept = cache.find(*op.object_number)) return kept;
  }
  // An image that may not fit the budget first releases the large slot, so
  // that two huge images are never held at once.
  if (expected_bytes(store, op.dict) > cache.budget()) cache.drop_large();
  cache.count_decode();
  auto drawable = std::make_shared<const DrawableImage>(decode_drawable(store, op));
  if (op.object_number) cache.keep(*op.object_number, drawable);
  return drawable;
}

bool beyond_pixel_cap(core::DocumentStore& store, const core::Dictionary& dict) {
  const auto width = codecs::image_int(store, dict, "Width", "W").value_or(0);
  const auto height = codecs::image_int(store, dict, "Height", "H").value_or(0);
  return width > 0 && height > 0 && static_cast<double>(width) * static_cast<double>(height) > image::kMaxPixels;
}

Result<std::shared_ptr<const DrawableImage>> decode_reduced_drawable(core::DocumentStore& store,
                                                                     const content::interp::display::Image& op,
                                                                     const core::Matrix& placement) {
  const std::int64_t width = codecs::image_int(store, op.dict, "Width", "W").value_or(0);
  const std::int64_t height = codecs::image_int(store, op.dict, "Height", "H").value_or(0);
  // Image pixels per device pixel along each side of the image; the
  // smaller decides, so the reduced image still has every device pixel.
  const double shown_w = std::hypot(placement.a, placement.b), shown_h = std::hypot(placement.c, placement.d);
  double per = std::min(static_cast<double>(width) / std::max(shown_w, 1.0),
                        static_cast<double>(height) / std::max(shown_h, 1.0));
  if (!std::isfinite(per)) per = 1.0;
  const auto factor = std::max(codecs::factor_within_cap(static_cast<std::uint64_t>(width),
                                                         static_cast<std::uint64_t>(height)),
                               static_cast<std::uint32_t>(std::clamp(std::floor(per), 1.0, 4096.0)));
  const core::Dictionary* resources = op.resources ? &*op.resources : nullptr;
  auto decoded = codecs::decode_reduced(store, op.dict, op.data, factor, resources);
  if (!decoded) {
    if (decoded.error().kind != image::ImageErrorKind::Unsupported) return std::shared_ptr<const DrawableImage>();
    return fail(RenderError::limit("image of " + std::to_string(width) + " x " + std::to_string(height) +
                                   " pixels is too large to draw (" + decoded.error().message + ")"));
  }
  auto pixmap = codecs::image_pixmap_from_decoded(store, op.dict, *decoded, resources);
  if (!pixmap) return std::shared_ptr<const DrawableImage>();
  auto drawable = std::make_shared<DrawableImage>();
  drawable->pixmap = std::move(*pixmap);
  return std::shared_ptr<const DrawableImage>(std::move(drawable));
}

std::uint64_t expected_bytes(core::DocumentStore& store, const core::Dictionary& dict) {
  const auto width = codecs::image_int(store, dict, "Width", "W").value_or(0);
  const auto height = codecs::image_int(store, dict, "Height", "H").value_or(0);
  const double bytes = static_cast<double>(width) * static_cast<double>(height) * 4.0;
  if (width <= 0 || height <= 0 || !(bytes < 1e19)) return UINT64_MAX;
  return static_cast<std::uint64_t>(bytes);
}

}  // namespace pagewren::render
