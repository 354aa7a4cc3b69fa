#pragma once
// Destinations: the page an explicit destination, a destination name, an
// outline item or a link leads to, and the listing of all named destinations
// (the catalog's /Dests dictionary and the /Names /Dests name tree).
//
// Readers only: nothing here fails or writes. Unreadable values count as
// absent. Hostile input is bounded: a chain of names and /D entries stops
// after 32 hops or at a name already followed (no page); name-tree walks skip
// a node that is already on the current path, stop 50 levels below the root
// and visit at most 100,000 nodes per call. No locks of its own; objects are
// read through the store's locks.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/geometry.h"
#include "core/object.h"
#include "core/store.h"

namespace pagewren::edit::names {

// Object number of each page to its 0-based index (a number listed twice
// keeps its later index). Its size is the page count.
using PageIndexMap = std::unordered_map<std::uint32_t, std::uint32_t>;

struct NamedDest {
  std::int64_t page = -1;                // 0-based, -1 when no page was found
  std::optional<core::Point> to;         // (left, top) of an /XYZ destination with a page
  std::optional<double> zoom;            // its zoom
  std::optional<std::string> dest;       // the destination in PDF syntax otherwise
};

PageIndexMap page_index_map(core::DocumentStore& store);

// The catalog (a stream's dictionary too); none when /Root is absent, direct
// or unreadable.
std::optional<core::Dictionary> catalog_dict(core::DocumentStore& store);

// A reference replaced by a copy of its object (null when it does not
// resolve); any other value copied.
core::PdfObject resolve_value(core::DocumentStore& store, const core::PdfObject& value);
// The same without a copy: the value itself, or the object its reference
// names (null when it does not resolve), which `keep` holds alive.
const core::PdfObject& resolve_shared(core::DocumentStore& store, const core::PdfObject& value,
                                      core::SharedObject& keep);

// The page of a destination value: an explicit array (its first element, a
// page reference or a 0-based page number), a name or string naming one, a
// dictionary with /D, or a reference to one.
std::optional<std::uint32_t> dest_page(core::DocumentStore& store, const core::PdfObject& value,
                                       const PageIndexMap& map);

// The page of an outline item or link: /Dest, else the /D of a /GoTo action
// (a remote go-to names a page of another file: none).
std::optional<std::uint32_t> dest_or_action_page(core::DocumentStore& store, const core::Dictionary& item,
                                                 const PageIndexMap& map);

// The page of the destination named by `name` (bytes): /Dests first, then the
// name tree.
std::optional<std::uint32_t> resolve_link(core::DocumentStore& store, core::BytesView name, const PageIndexMap& map);

// The value stored under `key` in the name tree at `node`, or none.
std::optional<core::PdfObject> name_tree_lookup(core::DocumentStore& store, const core::PdfObject& node,
                                                core::BytesView key);

// Every named destination: /Dests in key order, then the name tree in walk
// order. Names are UTF-8 (invalid bytes as U+FFFD); a name may come twice.
// None before the password of an encrypted document is given (its names
// are ciphertext then).
std::vector<std::pair<std::string, NamedDest>> resolve_names(core::DocumentStore& store);

// One description of a resolved destination value.
NamedDest named_dest_for(core::DocumentStore& store, const core::PdfObject& value, const PageIndexMap& map);

// The resolver behind the functions above, for callers that ask for many
// destinations in one call (outline and link listings): the catalog's name
// tables are read once, and the tree-node budget is shared by every query.
class Destinations {
 public:
  Destinations(core::DocumentStore& store, const PageIndexMap& map);
  std::optional<std::uint32_t> page(const core::PdfObject& value);
  std::optional<std::uint32_t> item_page(const core::Dictionary& item);
  std::optional<std::uint32_t> name_page(core::BytesView name);
  std::optional<core::PdfObject> tree_lookup(const core::PdfObject& node, core::BytesView key);
  NamedDest describe(const core::PdfObject& value);
  // Lists the pairs of the tree whose root is `root` as its parent holds it
  // (a reference or the node itself), in walk order.
  void walk_tree(const core::PdfObject& root, std::vector<std::pair<std::string, NamedDest>>& out);
  const std::optional<core::Dictionary>& catalog();

 private:
  std::optional<std::uint32_t> page_in_chain(const core::PdfObject& value);
  std::optional<std::uint32_t> name_in_chain(core::BytesView name);
  std::optional<std::uint32_t> found_value_page(const core::PdfObject& value);
  std::optional<core::PdfObject> lookup(const core::PdfObject& node, core::BytesView key, std::uint32_t level,
                                        std::vector<std::uint32_t>& path);
  void walk(const core::PdfObject& node, std::uint32_t level, std::vector<std::uint32_t>& path,
            std::vector<std::pair<std::string, NamedDest>>& out);
  void start_chain();
  bool spend_node();

  core::DocumentStore& store_;
  const PageIndexMap& map_;
  bool catalog_read_ = false;
  std::optional<core::Dictionary> catalog_;
  bool tables_read_ = false;
  std::optional<core::Dictionary> dests_;     // the catalog's /Dests dictionary
  std::optional<core::PdfObject> name_tree_;  // the /Names /Dests tree root
  std::optional<std::uint32_t> name_tree_num_;  // its object number, when a reference
  int hops_ = 0;
  std::vector<core::Bytes> names_followed_;
  std::size_t tree_nodes_ = 0;
};

}  // namespace pagewren::edit::names
