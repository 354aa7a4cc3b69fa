/*
 * Reads a document outline as a tree, as flat rows with levels or as object numbers, and writes a
 * new outline or edits single items. The readers start from the catalog's outline; outline and
 * toc_rows share the Reader, which stores each item once as an entry that tree nodes and rows
 * refer to by index, so entries and indexes must be handed on together. get_outline_xrefs has a
 * walk of its own. set_toc builds a complete outline beside the old one and links it from the
 * catalog last, while update_toc_item and remove_toc_item rewrite one item under its own number
 * through write_dict_back.
 */
#include "edit/toc.h"

#include <unordered_set>
#include <utility>

#include "core/pagetree.h"
#include "core/parse.h"
#include "core/utf8.h"
#include "core/text_string.h"

namespace pagewren::edit::toc {

namespace {

using core::Dictionary;
using core::PdfObject;

// Items below this depth are not read (the first item is at depth 0).
constexpr std::uint32_t kMaxDepth = 200;
// Rows taken from one sibling chain at most.
constexpr std::size_t kMaxChain = 100000;

// The /First of the outline root, when the catalog has an outline.
std::optional<core::ObjectRef> first_item(core::DocumentStore& store) {
  auto cat = catalog_dict(store);
  if (!cat) return std::nullopt;
  const PdfObject* ov = cat->get("Outlines");
  if (ov == nullptr) return std::nullopt;
  const PdfObject outlines = resolve_value(store, *ov);
  const Dictionary* d = outlines.dict_or_stream_dict();
  if (d == nullptr) return std::nullopt;
  const PdfObject* first = d->get("First");
  // Only an indirect reference counts: an item is followed by its object number, so a /First
  // holding a direct dictionary reads as no outline.
  return first != nullptr ? first->as_ref() : std::nullopt;
}

std::optional<core::ObjectRef> ref_entry(const Dictionary& d, core::BytesView key) {
  const PdfObject* v = d.get(key);
  return v != nullptr ? v->as_ref() : std::nullopt;
}

// A title that cannot be read becomes an empty string, so the item keeps its place in the results.
std::string title_of(core::DocumentStore& store, const Dictionary& d) {
  return core::text_string_entry(store, d, "Title").value_or(std::string());
}

// An item as the readers see it.
struct Item {
  std::uint32_t entry = 0;  // index into Reader::entries
  std::optional<core::ObjectRef> first;
  std::optional<core::ObjectRef> next;
};

// State of one read: the page lookups are built once and used for every item, while met and
// entries grow as the walk goes on. Use a fresh Reader for each walk, since items already met
// would be left out of a second one.
struct Reader {
  core::DocumentStore& store;
  names::PageIndexMap map;
  names::Destinations dests;
  // Items this call's walk has met: an item met again (a /Next loop, a
  // /First back to an ancestor, an item shared by two chains) ends the
  // chain that meets it, so each item is read and listed once, at its first
  // place in document order, and no walk reads more items than there are.
  std::unordered_set<std::uint32_t> met;
  std::vector<OutlineEntry> entries;

  // dests is built from map, so map must stay declared before it: members are initialised in
  // declaration order.
  explicit Reader(core::DocumentStore& s) : store(s), map(names::page_index_map(s)), dests(s, map) {}

  // The item, or none when it was met before or cannot be read.
  std::optional<Item> item(core::ObjectRef r) {
    // Only the object number is compared, not the generation. It is recorded before the object is
    // read, so an unreadable item is not tried again.
    if (!met.insert(r.num).second) return std::nullopt;
    auto obj = store.resolve(r);
    if (!obj || !*obj) return std::nullopt;
    const Dictionary* d = (*obj)->dict_or_stream_dict();
    if (d == nullptr) return std::nullopt;
    OutlineEntry e;
    e.title = title_of(store, *d);
    // The page stays at the entry's default when the item's target leads to no page.
    if (auto p = dests.item_page(*d)) e.page = static_cast<std::int32_t>(*p);
    e.uri = uri(*d);
    // A negative /Count marks a closed item; a missing, positive or non-integer one leaves the
    // default.
    if (const PdfObject* c = d->get("Count"); c != nullptr && c->as_int() && *c->as_int() < 0) e.is_open = false;
    entries.push_back(std::move(e));
    return Item{static_cast<std::uint32_t>(entries.size() - 1), ref_entry(*d, "First"), ref_entry(*d, "Next")};
  }

  // The address of the item's action, given only when /S is URI and /URI is a string. Other kinds
  // of action yield nothing, and ill-formed UTF-8 in the address is replaced.
  std::optional<std::string> uri(const Dictionary& d) {
    const PdfObject* av = d.get("A");
    if (av == nullptr) return std::nullopt;
    // Must live as long as ad is used, because the dictionary may belong to a resolved object that
    // this handle keeps alive.
    core::SharedObject keep;
    const Dictionary* ad = names::resolve_shared(store, *av, keep).dict_or_stream_dict();
    if (ad == nullptr) return std::nullopt;
    const PdfObject* s = ad->get("S");
    const PdfObject* u = ad->get("URI");
    if (s == nullptr || !s->is_name("URI") || u == nullptr || !u->as_string()) return std::nullopt;
    return core::utf8_lossy(u->as_string()->bytes);
  }

  // The node of item `r` with its children and following siblings; each
  // step down or along adds one to the depth. kNone when absent.
  std::uint32_t node(core::ObjectRef r, std::uint32_t depth, std::vector<OutlineTree::Node>& nodes) {
    if (depth > kMaxDepth) return OutlineTree::kNone;
    const std::optional<Item> copy = item(r);
    if (!copy) return OutlineTree::kNone;
    // The node's place is kept as an index because the recursive calls below append to nodes,
    // which may move its storage and would break a reference.
    const auto at = static_cast<std::uint32_t>(nodes.size());
    nodes.push_back(OutlineTree::Node{copy->entry, OutlineTree::kNone, OutlineTree::kNone});
    if (copy->first) {
      // Children are walked before the next sibling, so an item reachable both ways is claimed by
      // the child chain and the entries come out in document order.
      const std::uint32_t down = node(*copy->first, depth + 1, nodes);
      nodes[at].down = down;
    }
    if (copy->next) {
      const std::uint32_t next = node(*copy->next, depth + 1, nodes);
      nodes[at].next = next;
    }
    return at;
  }

  // Appends one row per item in document order. Siblings are followed in the loop, so unlike in
  // node the depth grows only with nesting and a long flat outline does not use it up.
  void rows(core::ObjectRef start, std::int32_t level, std::uint32_t depth, std::vector<TocRows::Row>& out) {
    if (depth > kMaxDepth) return;
    std::optional<core::ObjectRef> r = start;
    for (std::size_t count = 0; r && count < kMaxChain; ++count) {
      const std::optional<Item> item = this->item(*r);
      if (!item) return;
      out.push_back(TocRows::Row{level, item->entry});
      const auto first = item->first;
      r = item->next;
      // The children's rows go out before the loop reaches the next sibling, which gives parent,
      // children, sibling. An unreadable child ends only the inner call; this chain goes on.
      if (first) rows(*first, level + 1, depth + 1, out);
    }
  }
};

// Gathers object numbers in the same parent, children, sibling order, without reading titles or
// targets. The shared seen set ends a chain at an item already collected, so loops terminate. A
// dictionary with a /Type entry also ends its chain and is not collected.
void collect_xrefs(core::DocumentStore& store, core::ObjectRef start, std::uint32_t depth,
                   std::unordered_set<std::uint32_t>& seen, std::vector<std::uint32_t>& out) {
  if (depth > kMaxDepth) return;
  std::optional<core::ObjectRef> r = start;
  while (r) {
    if (seen.contains(r->num)) return;
    auto obj = store.resolve(*r);
    if (!obj || !*obj) return;
    const Dictionary* d = (*obj)->dict_or_stream_dict();
    if (d == nullptr || d->contains("Type")) return;
    seen.insert(r->num);
    out.push_back(r->num);
    if (auto first = ref_entry(*d, "First")) collect_xrefs(store, *first, depth + 1, seen, out);
    r = ref_entry(*d, "Next");
  }
}

// The catalog's number and a copy of its object.
core::Result<std::pair<core::ObjectRef, core::SharedObject>> catalog_object(core::DocumentStore& store) {
  auto root = store.root_ref();
  if (!root) return core::fail(core::CoreError::invalid_argument("document has no /Root"));
  auto obj = store.resolve(*root);
  if (!obj) return core::fail(std::move(obj.error()));
  if (!*obj || (*obj)->dict_or_stream_dict() == nullptr)
    return core::fail(core::CoreError::invalid_argument("/Root is not a dictionary"));
  return std::pair{*root, std::move(*obj)};
}

core::Result<core::SharedObject> toc_item(core::DocumentStore& store, std::int32_t xref) {
  // The item is looked up with generation 0, so callers pass only the object number.
  auto obj = store.resolve(core::ObjectRef{static_cast<std::uint32_t>(xref), 0});
  if (!obj) return core::fail(std::move(obj.error()));
  if (!*obj || (*obj)->dict_or_stream_dict() == nullptr)
    return core::fail(core::CoreError::invalid_argument("TOC item is not a dictionary"));
  return std::move(*obj);
}

// Accepts rows that form a proper tree: the first at level 1, each later one at most one deeper
// than the row before. Levels 1, 2, 3, 1 pass, since going back up may skip levels; 1, 3 fails.
// set_toc relies on this for every row having a parent one level up.
core::Status check_levels(const std::vector<TocEntry>& rows) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::int32_t level = rows[i].level;
    if (level < 1) return core::fail(core::CoreError::invalid_argument("TOC level must be >= 1"));
    if (i == 0 && level > 1) return core::fail(core::CoreError::invalid_argument("first TOC entry must be at level 1"));
    // Widened to 64 bits so that adding one to the largest level cannot overflow.
    if (i > 0 && static_cast<std::int64_t>(level) > static_cast<std::int64_t>(rows[i - 1].level) + 1)
      return core::fail(core::CoreError::invalid_argument("TOC level jumped by more than one"));
  }
  return {};
}

}  // namespace

OutlineTree outline(core::DocumentStore& store) {
  OutlineTree tree;
  auto first = first_item(store);
  if (!first) return tree;
  Reader reader(store);
  // The returned index is not needed: the first item, if readable, is always node 0, and otherwise
  // the tree stays empty.
  reader.node(*first, 0, tree.nodes);
  tree.entries = std::move(reader.entries);
  return tree;
}

TocRows toc_rows(core::DocumentStore& store) {
  TocRows out;
  auto first = first_item(store);
  if (!first) return out;
  Reader reader(store);
  reader.rows(*first, 1, 0, out.rows);
  out.entries = std::move(reader.entries);
  return out;
}

std::vector<TocEntry> get_toc(core::DocumentStore& store) {
  const TocRows toc = toc_rows(store);
  std::vector<TocEntry> out;
  out.reserve(toc.rows.size());
  for (const TocRows::Row& row : toc.rows) {
    const OutlineEntry& e = toc.entries[row.entry];
    out.push_back(TocEntry{e.title, row.level, e.page});
  }
  return out;
}

std::vector<std::uint32_t> get_outline_xrefs(core::DocumentStore& store) {
  std::vector<std::uint32_t> out;
  auto first = first_item(store);
  if (!first) return out;
  std::unordered_set<std::uint32_t> seen;
  collect_xrefs(store, *first, 0, seen, out);
  return out;
}

// Stores the edited dictionary under the same number. If the original was a stream, its data is
// carried over and only its dictionary is replaced.
core::Status write_dict_back(core::DocumentStore& store, std::uint32_t num, const PdfObject& original,
                             Dictionary dict) {
  if (const core::PdfStream* s = original.as_stream()) {
    core::PdfStream copy = *s;
    copy.dict = std::move(dict);
    return store.update_object(num, PdfObject(std::move(copy)));
  }
  return store.update_object(num, PdfObject(std::move(dict)));
}

// Replaces the whole outline. Rows are checked before anything is added, and the catalog is
// changed last, so a failure on the way leaves the old outline linked and the new objects
// unreferenced. The old outline's objects are not deleted. No rows means removing /Outlines.
core::Status set_toc(core::DocumentStore& store, const std::vector<TocEntry>& rows) {
  auto cat = catalog_object(store);
  if (!cat) return core::fail(std::move(cat.error()));
  const auto& [root_ref, root_obj] = *cat;
  // Edits go to a copy; the store sees them only through write_dict_back.
  Dictionary catalog = *root_obj->dict_or_stream_dict();
  if (rows.empty()) {
    catalog.remove("Outlines");
    return write_dict_back(store, root_ref.num, *root_obj, std::move(catalog));
  }
  if (auto ok = check_levels(rows); !ok) return ok;
  const std::vector<core::ObjectRef> pages = core::pagetree::page_refs(store);

  auto root = store.add_object(PdfObject(Dictionary()));
  if (!root) return core::fail(std::move(root.error()));
  std::vector<core::ObjectRef> refs;
  refs.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Every item gets its number before any is filled in, because /Next, /First and /Last point to
    // items that come later.
    auto r = store.add_object(PdfObject(Dictionary()));
    if (!r) return core::fail(std::move(r.error()));
    refs.push_back(*r);
  }

  // Parent of each row (none = the outline root) and the children lists.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> parent(rows.size(), kNone);
  std::vector<std::vector<std::size_t>> children(rows.size());
  std::vector<std::size_t> top;
  std::vector<std::size_t> stack;
  // The stack holds the chain of open ancestors. With levels 1, 2, 3, 2, the last row pops rows 2
  // and 1 and finds row 0 as its parent, so row 0 has children 1 and 3.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    while (!stack.empty() && rows[stack.back()].level >= rows[i].level) stack.pop_back();
    if (!stack.empty()) {
      parent[i] = stack.back();
      children[stack.back()].push_back(i);
    } else {
      top.push_back(i);
    }
    stack.push_back(i);
  }
  // Descendants of each row: rows after it until one at its level or above
  // (pre-order), counted from the back in one pass.
  std::vector<std::int64_t> descendants(rows.size(), 0);
  // Going backwards, each child's total is final before its parent adds it. For levels 1, 2, 3, 2
  // the totals are 3, 1, 0, 0.
  for (std::size_t i = rows.size(); i-- > 0;) {
    for (std::size_t c : children[i]) descendants[i] += 1 + descendants[c];
  }
  // Position of each row in its siblings list.
  std::vector<std::size_t> position(rows.size(), 0);
  auto place = [&](const std::vector<std::size_t>& list) {
    for (std::size_t k = 0; k < list.size(); ++k) position[list[k]] = k;
  };
  place(top);
  for (const auto& list : children) place(list);

  for (std::size_t i = 0; i < rows.size(); ++i) {
    Dictionary item;
    item.reserve(8);
    item.set("Title", PdfObject(core::text_string_object(rows[i].title)));
    item.set("Parent", PdfObject(parent[i] == kNone ? *root : refs[parent[i]]));
    // A negative page or one past the end gets no /Dest, so the row becomes a plain heading
    // instead of failing the call.
    if (rows[i].page >= 0 && static_cast<std::size_t>(rows[i].page) < pages.size()) {
      item.set("Dest", PdfObject(core::Array{PdfObject(pages[static_cast<std::size_t>(rows[i].page)]),
                                             PdfObject::name("XYZ"), PdfObject(), PdfObject(), PdfObject()}));
    }
    const std::vector<std::size_t>& siblings = parent[i] == kNone ? top : children[parent[i]];
    const std::size_t pos = position[i];
    if (pos > 0) item.set("Prev", PdfObject(refs[siblings[pos - 1]]));
    if (pos + 1 < siblings.size()) item.set("Next", PdfObject(refs[siblings[pos + 1]]));
    if (!children[i].empty()) {
      item.set("First", PdfObject(refs[children[i].front()]));
      item.set("Last", PdfObject(refs[children[i].back()]));
      // The count is positive, which marks the item as open; every item with children is therefore
      // written expanded.
      item.set("Count", PdfObject(descendants[i]));
    }
    if (auto ok = store.update_object(refs[i].num, PdfObject(std::move(item))); !ok) return ok;
  }
  Dictionary outlines;
  outlines.set("Type", PdfObject::name("Outlines"));
  // top cannot be empty here: there is at least one row, and check_levels made the first one level
  // 1.
  outlines.set("First", PdfObject(refs[top.front()]));
  outlines.set("Last", PdfObject(refs[top.back()]));
  // With all items open, every row is visible, so the root's count is the number of rows.
  outlines.set("Count", PdfObject(static_cast<std::int64_t>(rows.size())));
  if (auto ok = store.update_object(root->num, PdfObject(std::move(outlines))); !ok) return ok;
  catalog.set("Outlines", PdfObject(*root));
  return write_dict_back(store, root_ref.num, *root_obj, std::move(catalog));
}

// Changes the given parts of one item and leaves its links alone. Absent options keep their
// entries, but the flags are written on every call, so callers must pass the current value to keep
// it. All edits are made on a copy, and a failed parse of the action returns before the store is
// touched.
core::Status update_toc_item(core::DocumentStore& store, std::int32_t xref, std::optional<core::BytesView> action,
                             std::optional<std::string_view> title, std::int32_t flags,
                             std::optional<bool> collapse, std::optional<std::array<float, 3>> color) {
  auto obj = toc_item(store, xref);
  if (!obj) return core::fail(std::move(obj.error()));
  Dictionary d = *(*obj)->dict_or_stream_dict();
  if (title) d.set("Title", PdfObject(core::text_string_object(*title)));
  if (action) {
    core::Parser parser(*action);
    auto parsed = core::parse::parse_next(parser);
    if (!parsed) return core::fail(core::CoreError::invalid_argument("bad bookmark dest action"));
    // An item should have either a destination or an action, so the old /Dest goes when /A is set.
    d.remove("Dest");
    d.set("A", std::move(*parsed));
  }
  d.set("F", PdfObject(static_cast<std::int64_t>(flags)));
  if (color) {
    d.set("C", PdfObject(core::Array{PdfObject(static_cast<double>((*color)[0])),
                                     PdfObject(static_cast<double>((*color)[1])),
                                     PdfObject(static_cast<double>((*color)[2]))}));
  }
  if (collapse) {
    if (const PdfObject* c = d.get("Count"); c != nullptr && c->as_int()) {
      const std::int64_t v = *c->as_int();
      // Only the sign changes: collapsing turns 3 into -3 and expanding turns it back. An item
      // already in the wanted state, or without a /Count, is left as it is.
      if ((*collapse && v > 0) || (!*collapse && v < 0)) d.set("Count", PdfObject(-v));
    }
  }
  return write_dict_back(store, static_cast<std::uint32_t>(xref), **obj, std::move(d));
}

// Takes away the item's target and colours it light grey. The item itself stays in the outline
// with its title, children and sibling links, so no neighbour needs relinking and object numbers
// stay valid.
core::Status remove_toc_item(core::DocumentStore& store, std::int32_t xref) {
  auto obj = toc_item(store, xref);
  if (!obj) return core::fail(std::move(obj.error()));
  Dictionary d = *(*obj)->dict_or_stream_dict();
  d.remove("Dest");
  d.remove("A");
  d.set("C", PdfObject(core::Array{PdfObject(0.8), PdfObject(0.8), PdfObject(0.8)}));
  return write_dict_back(store, static_cast<std::uint32_t>(xref), **obj, std::move(d));
}

}  // namespace pagewren::edit::toc
