#pragma once
// The document outline (bookmarks): reading it as a tree, as flat rows or as
// the list of its item numbers, replacing it from rows, and editing one item.
//
// Readers never fail: a missing catalog, /Outlines or /First gives an empty
// result and an unreadable item ends its chain. Every reader lists each item
// once, at its first place in document order: an item met again (a /Next
// loop, a /First back to an ancestor, an item on two chains) ends the chain
// that meets it, so no walk reads more items than the outline has. The tree
// and row readers also stop 200 levels down and a sibling chain gives at
// most 100,000 rows. Writers fail with
// invalid-argument errors and work through the store's change set (no lock of
// their own). An item or catalog stored as a stream keeps its body.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/object.h"
#include "core/store.h"
#include "edit/names.h"

namespace pagewren::edit::toc {

using names::catalog_dict;
using names::resolve_value;

// What an outline item shows.
struct OutlineEntry {
  std::string title;
  std::optional<std::string> uri;  // the /URI of a URI action
  std::int32_t page = -1;          // 0-based, -1 when none
  bool is_open = true;             // false when /Count < 0
};

// The outline as a tree of nodes: nodes[0] is the first top-level item; each
// node names its entry and its next sibling and first child by node index.
struct OutlineTree {
  static constexpr std::uint32_t kNone = UINT32_MAX;
  struct Node {
    std::uint32_t entry = 0;
    std::uint32_t next = kNone;
    std::uint32_t down = kNone;
  };
  std::vector<OutlineEntry> entries;
  std::vector<Node> nodes;
};

struct TocEntry {
  std::string title;
  std::int32_t level = 1;
  std::int32_t page = -1;  // 0-based; outside the document means no destination
};

// The rows of get_toc: the items in `entries`, and per row its level and
// the index of its entry.
struct TocRows {
  struct Row {
    std::int32_t level = 1;
    std::uint32_t entry = 0;
  };
  std::vector<OutlineEntry> entries;
  std::vector<Row> rows;
};

// The tree of the first item, its siblings and their children; no nodes when
// there is no outline.
OutlineTree outline(core::DocumentStore& store);
TocRows toc_rows(core::DocumentStore& store);
std::vector<TocEntry> get_toc(core::DocumentStore& store);
std::vector<std::uint32_t> get_outline_xrefs(core::DocumentStore& store);

// Replaces the outline by one built from the rows (pre-order, levels from 1,
// each at most one deeper than the one before); no rows removes /Outlines.
// Errors: "document has no /Root", "/Root is not a dictionary", "TOC level must
// be >= 1", "first TOC entry must be at level 1", "TOC level jumped by more
// than one" (levels are checked before anything is written).
core::Status set_toc(core::DocumentStore& store, const std::vector<TocEntry>& rows);

// Changes one item: /Title when given; an action text replaces /Dest by /A
// ("bad bookmark dest action" when it does not parse); /F always; /C when
// given; /Count's sign when collapse is given. "TOC item is not a dictionary".
core::Status update_toc_item(core::DocumentStore& store, std::int32_t xref, std::optional<core::BytesView> action,
                             std::optional<std::string_view> title, std::int32_t flags,
                             std::optional<bool> collapse, std::optional<std::array<float, 3>> color);

// Removes /Dest and /A and greys the item (/C [0.8 0.8 0.8]); it stays in the
// outline.
core::Status remove_toc_item(core::DocumentStore& store, std::int32_t xref);

// Writes `dict` under `num` in place of `original`: a stream keeps its body.
core::Status write_dict_back(core::DocumentStore& store, std::uint32_t num, const core::PdfObject& original,
                             core::Dictionary dict);

}  // namespace pagewren::edit::toc
