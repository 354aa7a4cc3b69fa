#pragma once
// Facade operations on the document's navigation structures: the outline,
// named destinations and link texts, page labels and the link annotations
// of a page, and embedded files. Readers never fail;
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
#include "edit/embfile.h"
#include "edit/links.h"
#include "edit/names.h"
#include "edit/pagelabel.h"
#include "edit/toc.h"

namespace pagewren::api {

using edit::names::NamedDest;
using edit::toc::OutlineEntry;
using edit::toc::OutlineTree;
using edit::toc::TocEntry;
using edit::toc::TocRows;
using edit::pagelabel::PageLabelRule;
using edit::pagelabel::PageLabelSpec;
using edit::links::LinkInfo;

// One outline item with its children and following siblings: a view into a
// snapshot shared by every item taken from it (nothing refers back into the
// document).
struct OutlineItem {
  std::shared_ptr<const OutlineTree> tree;
  std::uint32_t node = 0;

  const OutlineEntry& entry() const { return tree->entries[tree->nodes[node].entry]; }
  std::optional<OutlineItem> next() const;
  std::optional<OutlineItem> down() const;
  // The title in double quotes with escapes (core::quoted), as the item's
  // representation shows it.
  std::string quoted_title() const;
};

std::optional<OutlineItem> outline(const Document& doc);
std::vector<TocEntry> get_toc(const Document& doc);
// The same rows with each item's title and page once, however many rows
// repeat it (an outline whose items are shared can give a million rows over
// a few dozen items).
TocRows toc_rows(const Document& doc);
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

std::string get_page_label(const Document& doc, std::uint64_t page);
std::vector<PageLabelRule> get_page_labels(const Document& doc);
// Rewrites /PageLabels from the rules (sorted by start page); an empty list
// removes it.
Status set_page_labels(const Document& doc, std::vector<PageLabelSpec> rules);

// The page's link annotations, in /Annots order, their rectangles as
// stored (user space); never fails.
std::vector<LinkInfo> get_links(const Page& page);
// A link's stored /Rect in the page space `space`: normalised, except that an
// axis stored reversed (x0 > x1 or y0 > y1) stays reversed, so that a
// rectangle inserted comes back as it was given.
std::array<double, 4> link_rect_in_page_space(const core::PageSpace& space, const std::array<double, 4>& stored);
// Adds a link to a 0-based page (a page outside the document gives a link
// without a destination) or to a URI; `rect` is in page space, stored in
// user space in the same way.
Status insert_link_goto(const Page& page, const std::array<double, 4>& rect, std::int32_t target);
Status insert_link_uri(const Page& page, const std::array<double, 4>& rect, std::string uri);
// Removes the page's link annotation `xref`; other numbers change nothing.
Status delete_link(const Page& page, std::uint32_t xref);

using edit::embfile::EmbeddedFileInfo;
using edit::embfile::FileFields;

// Embedded files by name (the caller's bytes).
std::vector<core::Bytes> embfile_names(const Document& doc);
std::uint64_t embfile_count(const Document& doc);
Status embfile_add(const Document& doc, std::string_view name, core::Bytes data, const FileFields& fields);
Status embfile_del(const Document& doc, std::string_view name);
Result<core::Bytes> embfile_get(const Document& doc, std::string_view name);
Status embfile_upd(const Document& doc, std::string_view name, std::optional<core::Bytes> data,
                   const FileFields& fields, std::optional<std::string> mod_date);
Result<EmbeddedFileInfo> embfile_info(const Document& doc, std::string_view name);

}  // namespace pagewren::api
