#pragma once
// Page pixmaps and SVG: a page rendered into the pixmap record behind a
// Python Pixmap, or written as an SVG document. Runs without locks of its own; the store is read through its own.
// Errors of the renderer come back through ApiError::from_render.
#include "api/document.h"
#include "api/error.h"
#include "api/pixmap.h"
#include "render/target.h"

namespace pagewren::api {

using render::RenderOptions;

// The page drawn with the options (scale or dpi, colour space, alpha,
// device clip).
Result<ApiPixmap> page_get_pixmap(const Page& page, const RenderOptions& options);

// The page as a standalone SVG document, the matrix applied after the page
// transform (the identity for the page's own size).
Result<std::string> page_get_svg_image(const Page& page, const core::Matrix& matrix);

}  // namespace pagewren::api
