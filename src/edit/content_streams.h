#pragma once
// Rewrites of a page's content streams: joining /Contents into one stream
// (optionally wrapped in q ... Q), pointing /Contents at a given stream, and
// reading the content and the stream numbers /Contents names.
//
// Damaged input: a /Contents item that cannot be resolved or decoded fails
// wrap_contents and clean_contents with its error before anything is
// written, so a page never silently loses content.
//
// Locking: every rewrite holds the store's edit mutex for the whole edit.
// Reading (content_bytes, content_numbers, read_contents) takes no edit lock.
#include <cstdint>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/object.h"
#include "core/store.h"

namespace pagewren::edit::content_streams {

// The page content: the decoded streams of /Contents joined by line feeds
// (an empty stream after a non-empty one still adds its line feed). The
// first item that cannot be resolved or decoded is the error.
core::Result<std::string> content_bytes(core::DocumentStore& store, const core::Dictionary& page);

// `content` bracketed by "q\n" ... "\nQ\n", so that what is appended after it
// starts from the graphics state the page started with. A content that is not
// balanced itself gets more: one "q" in front for each Q it has with no q
// open (`unopened_restores`), and one "Q" after it for each q it leaves open
// (`left_open`).
std::string wrapped(std::string_view content, std::size_t unopened_restores = 0, std::size_t left_open = 0);

// /Contents becomes one new stream "q\n" + content + "\nQ\n".
core::Status wrap_contents(core::DocumentStore& store, std::uint64_t index);
// /Contents becomes one new stream of the content.
core::Status clean_contents(core::DocumentStore& store, std::uint64_t index);
// /Contents becomes `xref` 0 R. InvalidArgument "bad xref" for 0 or a number
// past the objects, "xref is no stream" for another kind of object.
core::Status set_contents(core::DocumentStore& store, std::uint64_t index, std::uint32_t xref);

// The object numbers /Contents names without resolving it: one for a
// reference, the reference items of an array; empty otherwise.
std::vector<std::uint32_t> content_numbers(core::DocumentStore& store, core::ObjectRef page);
// The decoded content streams joined by line feeds; items that cannot be read
// are left out (never fails).
std::string read_contents(core::DocumentStore& store, core::ObjectRef page);

}  // namespace pagewren::edit::content_streams
