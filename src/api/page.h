#pragma once
// Facade operations on one page: its boxes, rotation and matrices, its
// label, language and optional-content membership.
//
// Readers take the page tree as it is and never fail: a missing or malformed
// entry gives the documented default. Each box or rotation setter flattens the
// page tree first (so that a change to one page affects no other) and then
// writes one entry on the leaf at the page's index. Engine errors are
// converted with ApiError::from_core; nothing is rolled back, so the tree may
// stay flattened after a failure.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/document.h"
#include "api/error.h"
#include "core/geometry.h"

namespace pagewren::api {

// The effective CropBox (normalised, clipped to the MediaBox), the effective
// MediaBox (letter size when absent or malformed), and /ArtBox, /BleedBox,
// /TrimBox (normalised; the CropBox when absent).
core::Rect cropbox(const Page& page);
core::Rect mediabox(const Page& page);
core::Rect artbox(const Page& page);
core::Rect bleedbox(const Page& page);
core::Rect trimbox(const Page& page);
// The page's extent as displayed, in page space: (0, 0, width, height) of
// the crop box turned by /Rotate (the sides swap for 90 and 270).
core::Rect page_rect(const Page& page);

// The page's /Rotate reduced into 0, 90, 180 or 270; anything but an integer
// multiple of 90 counts as 0.
std::int64_t rotation(const Page& page);
// The matrix of the page rotation and its inverse (the identity when the
// rotation matrix cannot be inverted).
core::Matrix rotation_matrix(const Page& page);
core::Matrix derotation_matrix(const Page& page);
// From default user space to the unrotated top-left space: y flipped over
// the crop box, its corner (x0, y1) at the origin. The rotation itself is
// not part of it; followed by rotation_matrix() it maps user space into
// page space.
core::Matrix transformation_matrix(const Page& page);
// The page's displayed space, in which page methods take and return
// coordinates (see core::PageSpace).
core::PageSpace page_space(const Page& page);

// /MediaBox, /TrimBox, /BleedBox or /ArtBox as four reals [min x, min y,
// max x, max y], not clipped. Unsupported "page index out of range"; a NaN
// or infinite coordinate is refused ("invalid argument: non-finite number")
// before anything changes, here and in set_cropbox.
Status set_mediabox(const Page& page, core::Rect rect);
Status set_trimbox(const Page& page, core::Rect rect);
Status set_bleedbox(const Page& page, core::Rect rect);
Status set_artbox(const Page& page, core::Rect rect);
// /CropBox, normalised and clipped to the MediaBox.
Status set_cropbox(const Page& page, core::Rect rect);

// /Rotate as an integer: 0 unless a multiple of 90, else reduced into 0..359.
Status set_rotation(const Page& page, std::int64_t rotation);

// The value set_rotation stores.
std::int64_t normalized_rotation(std::int64_t rotation);

// The page label; "" when no label range governs the page.
std::string page_label(const Page& page);

// /Lang of the page or of its nearest ancestor, as UTF-8; none when absent.
std::optional<std::string> language(const Page& page);
// Writes the normalised tag as /Lang; an empty or invalid tag removes it.
Status set_language(const Page& page, std::string_view lang);

// The object number of the page's own /OC reference; 0 when none.
std::uint32_t optional_content(const Page& page);
// Sets /OC to `ocg` 0 R (not checked); 0 removes it.
Status set_optional_content(const Page& page, std::uint32_t ocg);

}  // namespace pagewren::api
