#pragma once
// Facade operations on the document's navigation structures: the outline,
// named destinations and link texts, and page labels. Readers never fail;
// writers go through the store's change set and convert engine errors with
// ApiError::from_core (the invalid-argument texts become Syntax errors). None
// of them changes the page order.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/document.h"
#include "edit/names.h"
#include "edit/toc.h"

namespace pagewren::api {

using edit::names::NamedDest;
using edit::toc::OutlineNode;
using edit::toc::TocEntry;

// One outline item with its children and following siblings: a view into a
// snapshot shared by every item taken from it (nothing refers back into the
// document).
struct OutlineItem {
  std::shared_ptr<const OutlineNode> node;

  std::optional<OutlineItem> next() const;
  std::optional<OutlineItem> down() const;
};

std::optional<OutlineItem> outline(const Document& doc);
std::vector<TocEntry> get_toc(const Document& doc);
std::vector<std::uint32_t> get_outline_xrefs(const Document& doc);
// Replaces the outline by the rows (0-based pages); an empty list removes it.
Status set_toc(const Document& doc, const std::vector<TocEntry>& rows);
Status update_toc_item(const Document& doc, std::int32_t xref, std::optional<std::string_view> action,
                       std::optional<std::string_view> title, std::int32_t flags, std::optional<bool> collapse,
                       std::optional<std::array<float, 3>> color);
Status remove_toc_item(const Document& doc, std::int32_t xref);

// The page a link text leads to: a page number after the last '#' (optionally
// "page=", counted from 1), else the whole text as a destination name.
std::optional<std::uint64_t> resolve_link(const Document& doc, std::string_view uri);
// Every named destination, /Dests first, then the name tree.
std::vector<std::pair<std::string, NamedDest>> resolve_names(const Document& doc);

}  // namespace pagewren::api
