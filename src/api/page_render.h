#pragma once
// Page pixmaps and SVG: a page rendered into the pixmap record behind a
// Python Pixmap or written as an SVG document, and the image-only page
// queries. Runs without locks of its own;
// the store is read through its own. Errors of the renderer come back
// through ApiError::from_render.
//
// Image-only pages (scans) take a fast road when it gives exactly what the
// full render would: /Rotate 0, no annotations, no graphics state of the
// page's with an opacity, soft mask, blend mode or transfer function, one
// image XObject painted once, placed upright (no rotation or shear,
// positive scales) over the whole crop box within 0.01 pt, no stencil or
// /Mask, and a soft mask only when alpha is asked. The image is then
// decoded at its own size, converted to RGB and sampled nearest per axis
// to the render target's size. Every request of such a page samples the
// same way: a device clip gives the same area of the unclipped pixmap
// (what lies beyond the page is background), and gray or CMYK output is
// the RGB pixmap converted as a render's pixels are. Anything else renders
// in full.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/document.h"
#include "api/error.h"
#include "api/pixmap.h"
#include "render/target.h"

namespace pagewren::api {

using render::RenderOptions;

// The page drawn with the options (scale or dpi, colour space, alpha, clip
// in page space): the fast road when it applies, else the full render. A
// clip that does not overlap the page is the invalid argument "clip does not
// overlap the page". With `notes`, the images that decoded only in part are
// told there (image::damage_warning texts).
Result<ApiPixmap> page_get_pixmap(const Page& page, const RenderOptions& options,
                                  std::vector<std::string>* notes = nullptr);

// Where the pixmap of a request sits in the device space of the whole page
// rendered at the same scale: the top-left pixel of its clip, (0, 0)
// without one.
struct PixmapOrigin {
  std::int64_t x = 0;
  std::int64_t y = 0;
};
PixmapOrigin pixmap_origin(const Page& page, const RenderOptions& options);
// The same for a page of crop box `crop` turned by `rotation`; and the
// clip check of page_get_pixmap.
PixmapOrigin pixmap_origin(const core::Rect& crop, std::int64_t rotation, const RenderOptions& options);
Status check_clip(const core::Rect& crop, std::int64_t rotation, const RenderOptions& options);

// The fast road alone: none when it does not apply or fails on the way.
// With `damage`, an image that decoded only in part is told there.
std::optional<ApiPixmap> image_page_pixmap(const Page& page, const RenderOptions& options,
                                           std::string* damage = nullptr);

// What the fast road draws for the page and options: the upright size the
// page's one image is sampled to, the quarter turns and mirrors that place
// it, the area of the placed pixels the pixmap shows (the device clip, or
// all of them) and the output's colour space; none when the page or the
// options take the full render.
struct ImagePagePlan {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool transpose = false;
  bool mirror_x = false;
  bool mirror_y = false;
  core::IRect area;
  bool alpha = false;
  PixmapColorspace colorspace = PixmapColorspace::RGB;
};
std::optional<ImagePagePlan> image_page_plan(const Page& page, const RenderOptions& options);
// The plan carried out over the page's image decoded at full size (by
// image::getpixmap::render_image_page): the pixels of image_page_pixmap.
std::optional<ApiPixmap> image_page_from(const ApiPixmap& full, const ImagePagePlan& plan);

// Whether the page paints nothing but image XObjects (one or more),
// directly or through forms; a page that cannot be read is not.
bool is_image_only(const Page& page);

// The page as a standalone SVG document, the matrix applied after the page
// transform (the identity for the page's own size).
Result<std::string> page_get_svg_image(const Page& page, const core::Matrix& matrix,
                                       std::vector<std::string>* notes = nullptr);

}  // namespace pagewren::api
