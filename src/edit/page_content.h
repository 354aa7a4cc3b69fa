#pragma once
// Rewrites of a page's content streams and of the images it shows: joining
// /Contents into one stream (optionally wrapped in q ... Q), pointing
// /Contents at a given stream, and replacing an image XObject in place by a
// blank 1x1 image or by a JPEG file.
//
// Damaged input: a /Contents item that cannot be resolved or decoded fails
// wrap_contents and clean_contents with its error before anything is
// written, so a page never silently loses content. An image target given by
// number must be an existing image XObject, so the catalog or a page can
// never be overwritten.
//
// Locking: every operation holds the store's edit mutex for the whole edit.
// Reading (content_numbers, read_contents) takes no edit lock.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/object.h"
#include "core/store.h"

namespace pagewren::edit::page_content {

// The page content: the decoded streams of /Contents joined by line feeds
// (an empty stream after a non-empty one still adds its line feed). The
// first item that cannot be resolved or decoded is the error.
core::Result<std::string> content_bytes(core::DocumentStore& store, const core::Dictionary& page);

// /Contents becomes one new stream "q\n" + content + "\nQ\n".
core::Status wrap_contents(core::DocumentStore& store, std::uint64_t index);
// /Contents becomes one new stream of the content.
core::Status clean_contents(core::DocumentStore& store, std::uint64_t index);
// /Contents becomes `xref` 0 R. InvalidArgument "bad xref" for 0 or a number
// past the objects, "xref is no stream" for another kind of object.
core::Status set_contents(core::DocumentStore& store, std::uint64_t index, std::uint32_t xref);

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

// The object numbers /Contents names without resolving it: one for a
// reference, the reference items of an array; empty otherwise.
std::vector<std::uint32_t> content_numbers(core::DocumentStore& store, core::ObjectRef page);
// The decoded content streams joined by line feeds; items that cannot be read
// are left out (never fails).
std::string read_contents(core::DocumentStore& store, core::ObjectRef page);

}  // namespace pagewren::edit::page_content
