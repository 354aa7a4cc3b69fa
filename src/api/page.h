#pragma once
// Facade operations on one page: its boxes and rotation.
//
// Each flattens the page tree first (so that a change to one page affects no
// other) and then writes one entry on the leaf at the page's index. Engine
// errors are converted with ApiError::from_core; nothing is rolled back, so
// the tree may stay flattened after a failure.
#include <cstdint>

#include "api/document.h"
#include "api/error.h"
#include "core/geometry.h"

namespace pagewren::api {

// /MediaBox, /TrimBox, /BleedBox or /ArtBox as four reals [min x, min y,
// max x, max y], not clipped. Unsupported "page index out of range".
Status set_mediabox(const Page& page, core::Rect rect);
Status set_trimbox(const Page& page, core::Rect rect);
Status set_bleedbox(const Page& page, core::Rect rect);
Status set_artbox(const Page& page, core::Rect rect);

// /Rotate as an integer: 0 unless a multiple of 90, else reduced into 0..359.
Status set_rotation(const Page& page, std::int64_t rotation);

// The value set_rotation stores.
std::int64_t normalized_rotation(std::int64_t rotation);

}  // namespace pagewren::api
