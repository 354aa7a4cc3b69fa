#pragma once
// Page pixmaps: a page rendered into the pixmap record behind a Python
// Pixmap. Runs without locks of its own; the store is read through its own.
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

}  // namespace pagewren::api
