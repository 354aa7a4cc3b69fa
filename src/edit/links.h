#pragma once
// Link annotations of one page: listing them with their targets, adding one
// and removing one.
//
// The listing never fails: what cannot be read is left out or read with the
// fallback values below. Writers fail with invalid-argument errors ("page
// index out of range", "page is not a dictionary") and work through the
// store's change set; a page stored as a stream keeps its body. No lock of
// their own.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/object.h"
#include "core/store.h"

namespace pagewren::edit::links {

struct NoTarget {};
struct Goto {
  std::int32_t page = 0;  // 0-based
};
struct Uri {
  std::string uri;
};
using LinkTarget = std::variant<NoTarget, Goto, Uri>;

struct LinkInfo {
  std::array<double, 4> rect{};         // /Rect as stored; zeros unless four items
  LinkTarget target;
  std::optional<std::string> dest;      // a named destination of /Dest or /A /D
  std::array<double, 3> border{};       // corner radii and width
  std::optional<std::array<double, 3>> color;
  std::int64_t flags = 0;
  std::uint32_t xref = 0;               // 0 for a dictionary held in /Annots
};

// The /Link annotations of the page's own /Annots, in order; empty for an
// index past the last page.
std::vector<LinkInfo> get_links(core::DocumentStore& store, std::uint64_t page);

// Adds a link annotation with /Rect as given (not normalised) and /Border
// [0 0 0]: a URI action with the text's UTF-8 bytes, or /Dest [page /XYZ null
// null null] for a page of the document (none for another page number), and
// appends it to the page's /Annots (written back direct). A NaN or infinite
// rectangle: InvalidArgument "non-finite number", nothing written.
core::Result<core::ObjectRef> insert_link(core::DocumentStore& store, std::uint64_t page,
                                          const std::array<double, 4>& rect, const LinkTarget& target);

// Several links added to one page at once, in order, as insert_link adds
// each; the page's /Annots is rewritten once, so the work grows with the
// number of links, not with its square. Nothing is added when the page
// check fails.
struct NewLink {
  std::array<double, 4> rect{};
  LinkTarget target;
};
core::Result<std::vector<core::ObjectRef>> insert_links(core::DocumentStore& store, std::uint64_t page,
                                                        std::span<const NewLink> links);
// The same with the document's page list at hand (core::pagetree::page_refs
// of the store as it is): a caller adding links to every page walks the
// page tree once rather than once a page.
core::Result<std::vector<core::ObjectRef>> insert_links(core::DocumentStore& store, std::uint64_t page,
                                                        std::span<const NewLink> links,
                                                        std::span<const core::ObjectRef> pages);

// Removes the references to `xref` from the page's /Annots and deletes the
// object, when the page lists it and it is a link annotation; otherwise
// nothing changes.
core::Status delete_link(core::DocumentStore& store, std::uint64_t page, std::uint32_t xref);

}  // namespace pagewren::edit::links
