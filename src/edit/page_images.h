#pragma once
// Replacement in place of an image XObject a page shows, by a blank 1x1
// image or by a JPEG file; the image is named by the page's /XObject
// resource name or by object number.
//
// Hostile input: an image target given by number must be an existing image
// XObject, so the catalog or a page can never be overwritten; a JPEG is
// checked as insert_image checks it before anything is written.
//
// Locking: delete_image and replace_image hold the store's edit mutex for
// the whole edit; image_target takes no lock.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/object.h"
#include "core/store.h"

namespace pagewren::edit::page_images {

// The object an image argument names: an unsigned decimal number (an
// optional "+", leading zeros allowed), or a name of the page's own
// /Resources /XObject. A number must name an image XObject: InvalidArgument
// "bad xref" for 0 or past the objects, Unsupported "<op>: xref is not an
// image XObject" otherwise.
core::Result<std::uint32_t> image_target(core::DocumentStore& store, const core::Dictionary& page,
                                         std::string_view name_or_xref, std::string_view op);

// The image object becomes a 1x1 white /DeviceGray image; every placement,
// on every page that shows the object, now paints white.
core::Status delete_image(core::DocumentStore& store, std::uint64_t index, std::string_view name_or_xref);
// The image object becomes the JPEG file (read as insert_image reads it,
// messages prefixed "replace_image"); other entries of the old image
// (/SMask, /Mask, ...) are not carried over.
core::Status replace_image(core::DocumentStore& store, std::uint64_t index, std::string_view name_or_xref,
                           std::string jpeg);

}  // namespace pagewren::edit::page_images
