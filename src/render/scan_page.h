#pragma once
// Scanned pages: a page that paints one image XObject, upright over its
// whole crop box, and nothing else that would change how it looks (no
// /Rotate, no annotations, no opacity, soft mask, blend mode or transfer in
// its graphics states, no stencil or masked image). Such a page looks
// exactly like its image, so callers can serve the image itself: the pixmap
// road samples it instead of rasterising, and searchable PDFs keep it as
// stored.
//
// The checks read the page's content once through the content interpreter
// (its limits apply) after the light image-only scan (image/image_page.h)
// has accepted it. No locks beyond the store's own.
#include <optional>

#include "core/object.h"
#include "core/store.h"

namespace pagewren::render {

// The page's one image when the page is such a scan; `alpha`: the caller
// blends a soft mask itself (without it an image with /SMask does not
// qualify).
std::optional<core::ObjectRef> covering_image(const core::StoreHandle& store, core::ObjectRef page, bool alpha);

}  // namespace pagewren::render
