/*
 * Turns destination values, names, and outline or link items into 0-based page indexes, and lists
 * named destinations with their position or text. The free functions wrap a short-lived
 * Destinations object, which holds the cached catalog tables, the state of the chain being
 * followed and a count of tree nodes visited. A query starts a chain, and from there
 * page_in_chain, name_in_chain and found_value_page call one another until an explicit array gives
 * a page or a limit ends the search. Name trees are searched by lookup and listed by walk, both
 * drawing on the same node count.
 */
#include "edit/names.h"

#include <algorithm>

#include "core/pagetree.h"
#include "core/serialize.h"
#include "core/utf8.h"

namespace pagewren::edit::names {

namespace {

using core::Dictionary;
using core::PdfObject;

// Links of one destination chain (name to value to /D to name ...) followed
// at most.
constexpr int kMaxHops = 32;
// Name trees are read this many levels below their root.
constexpr std::uint32_t kMaxTreeLevel = 50;
// Name-tree nodes visited per call at most.
constexpr std::size_t kMaxTreeNodes = 100000;

// The value itself, or the object its reference names (null when that
// fails); `keep` owns a resolved object.
const PdfObject& deref(core::DocumentStore& store, const PdfObject& v, core::SharedObject& keep) {
  // Shared by all failing lookups, so the returned reference stays valid although nothing was put
  // into keep.
  static const PdfObject kNull;
  auto r = v.as_ref();
  if (!r) return v;
  auto obj = store.resolve(*r);
  if (!obj || !*obj) return kNull;
  // The returned reference points into this object, so keep has to outlive its use. When v is not
  // a reference, the result is v itself and depends on v's lifetime instead.
  keep = std::move(*obj);
  return *keep;
}

// Missing and non-numeric entries both read as 0, so a null coordinate or a short array still
// gives a number.
double number_or_zero(const core::Array& a, std::size_t i) {
  if (i >= a.size()) return 0.0;
  return a[i].as_number().value_or(0.0);
}

std::string pdf_text(const PdfObject& obj) {
  core::Bytes out;
  core::serialize::write_object(out, obj);
  return core::utf8_lossy(out);
}

}  // namespace

PageIndexMap page_index_map(core::DocumentStore& store) {
  const std::vector<core::ObjectRef> pages = core::pagetree::page_refs(store);
  PageIndexMap map;
  map.reserve(pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i) map[pages[i].num] = static_cast<std::uint32_t>(i);
  return map;
}

std::optional<Dictionary> catalog_dict(core::DocumentStore& store) {
  auto root = store.root_ref();
  if (!root) return std::nullopt;
  auto obj = store.resolve(*root);
  if (!obj || !*obj) return std::nullopt;
  // The dictionary is copied out on return because obj, which owns it, ends with this function.
  const Dictionary* d = (*obj)->dict_or_stream_dict();
  if (d == nullptr) return std::nullopt;
  return *d;
}

const PdfObject& resolve_shared(core::DocumentStore& store, const PdfObject& value, core::SharedObject& keep) {
  return deref(store, value, keep);
}

PdfObject resolve_value(core::DocumentStore& store, const PdfObject& value) {
  core::SharedObject keep;
  // The return type is a value, so the copy is made before keep releases the object.
  return deref(store, value, keep);
}

// Only references to the store and the page map are kept, so both must outlive this object.
Destinations::Destinations(core::DocumentStore& store, const PageIndexMap& map) : store_(store), map_(map) {}

const std::optional<Dictionary>& Destinations::catalog() {
  if (!catalog_read_) {
    catalog_ = catalog_dict(store_);
    // Set even when no catalog was found, so a failed read is not repeated. Because the member is
    // filled once, the reference returned below stays valid across later queries.
    catalog_read_ = true;
  }
  return catalog_;
}

// Resets what belongs to one chain. The node count and the cached tables stay, since they span all
// queries on this object.
void Destinations::start_chain() {
  hops_ = 0;
  names_followed_.clear();
}

// Counts before comparing: the 100,000th node is still allowed and the next one is refused.
bool Destinations::spend_node() { return ++tree_nodes_ <= kMaxTreeNodes; }

std::optional<std::uint32_t> Destinations::page(const PdfObject& value) {
  start_chain();
  return page_in_chain(value);
}

std::optional<std::uint32_t> Destinations::name_page(core::BytesView name) {
  start_chain();
  return name_in_chain(name);
}

// One step of a chain; public callers go through page() or name_page(), which reset the counters
// first. Steps that come back here through a name, a /D or a reference spend a hop each, which
// bounds the recursion.
std::optional<std::uint32_t> Destinations::page_in_chain(const PdfObject& value) {
  // Without pages no destination can succeed, so an empty map ends the search before anything is
  // read.
  if (map_.empty() || ++hops_ > kMaxHops) return std::nullopt;
  if (const auto* s = value.as_string()) return name_in_chain(s->bytes);
  if (const auto* n = value.as_name()) return name_in_chain(*n);
  if (const auto* a = value.as_array()) {
    // Only the first element names the page: a page reference, or a 0-based
    // page number (the numbers after the fit kind are coordinates).
    if (a->empty()) return std::nullopt;
    const PdfObject& first = a->front();
    if (auto i = first.as_int()) {
      // The sign is tested before the cast, as a negative number would turn into a huge unsigned
      // one. With 10 pages, 9 is accepted, while 10 and -1 give no page.
      if (*i >= 0 && static_cast<std::uint64_t>(*i) < map_.size()) return static_cast<std::uint32_t>(*i);
    } else if (auto r = first.as_ref()) {
      // Matches by object number alone; the generation in the reference is not compared.
      if (auto it = map_.find(r->num); it != map_.end()) return it->second;
    }
    return std::nullopt;
  }
  if (value.is_dict()) {
    const PdfObject* d = value.as_dict()->get("D");
    return d != nullptr ? page_in_chain(*d) : std::nullopt;
  }
  if (auto r = value.as_ref()) {
    auto obj = store_.resolve(*r);
    if (!obj || !*obj) return std::nullopt;
    // obj keeps the object alive during the recursive call, and the result is a plain number, so
    // nothing points into it afterwards.
    return page_in_chain(**obj);
  }
  return std::nullopt;
}

// A value found under a name: a dictionary stands for its /D.
std::optional<std::uint32_t> Destinations::found_value_page(const PdfObject& found) {
  core::SharedObject keep;
  const PdfObject& v = deref(store_, found, keep);
  if (const Dictionary* d = v.dict_or_stream_dict()) {
    const PdfObject* dv = d->get("D");
    if (dv == nullptr) return std::nullopt;
    core::SharedObject keep_d;
    // /D is resolved here first, so a reference in this place does not cost a hop of its own.
    return page_in_chain(deref(store_, *dv, keep_d));
  }
  return page_in_chain(v);
}

std::optional<std::uint32_t> Destinations::name_in_chain(core::BytesView name) {
  // A name met twice in one chain means a cycle, as when A leads to B and B back to A. The list
  // also covers names reached through the tree, since both tables are searched below.
  if (std::find(names_followed_.begin(), names_followed_.end(), name) != names_followed_.end()) return std::nullopt;
  names_followed_.emplace_back(name);
  if (!tables_read_) {
    // Set before reading, so missing or damaged tables are not looked up again for later names.
    tables_read_ = true;
    if (const auto& cat = catalog()) {
      if (const PdfObject* dv = cat->get("Dests")) {
        core::SharedObject keep;
        if (const Dictionary* d = deref(store_, *dv, keep).dict_or_stream_dict()) dests_ = *d;
      }
      if (const PdfObject* nv = cat->get("Names")) {
        core::SharedObject keep;
        if (const Dictionary* d = deref(store_, *nv, keep).dict_or_stream_dict()) {
          if (const PdfObject* tv = d->get("Dests")) {
            name_tree_ = resolve_value(store_, *tv);
            // The root's number seeds the path in the search below, so a kid that refers back to
            // the root is skipped.
            if (auto r = tv->as_ref()) name_tree_num_ = r->num;
          }
        }
      }
    }
  }
  if (dests_) {
    if (const PdfObject* v = dests_->get(core::utf8_lossy(name))) {
      // An entry that leads to no page does not end the search: the name tree is still tried.
      if (auto p = found_value_page(*v)) return p;
    }
  }
  if (name_tree_) {
    std::vector<std::uint32_t> path;
    if (name_tree_num_) path.push_back(*name_tree_num_);
    if (auto v = lookup(*name_tree_, name, 0, path)) return found_value_page(*v);
  }
  return std::nullopt;
}

std::optional<std::uint32_t> Destinations::item_page(const Dictionary& item) {
  if (const PdfObject* dest = item.get("Dest")) {
    core::SharedObject keep;
    // A /Dest that is present but gives no page falls through to the action. Each call to page()
    // starts a fresh chain, so hops spent on /Dest do not count against the action.
    if (auto p = page(deref(store_, *dest, keep))) return p;
  }
  // Only a go-to action leads to a page of this document; the /D of a
  // remote go-to names a page of another file.
  const PdfObject* action = item.get("A");
  if (action == nullptr) return std::nullopt;
  core::SharedObject keep;
  const Dictionary* a = deref(store_, *action, keep).dict_or_stream_dict();
  if (a == nullptr) return std::nullopt;
  const PdfObject* s = a->get("S");
  if (s == nullptr || !s->is_name("GoTo")) return std::nullopt;
  const PdfObject* d = a->get("D");
  if (d == nullptr) return std::nullopt;
  core::SharedObject keep_d;
  return page(deref(store_, *d, keep_d));
}

std::optional<PdfObject> Destinations::tree_lookup(const PdfObject& node, core::BytesView key) {
  // The path starts empty because the caller passes the node itself and its object number is not
  // known here.
  std::vector<std::uint32_t> path;
  return lookup(node, key, 0, path);
}

// Depth-first search for one key. Returns a copy of the resolved value, so the result does not
// depend on the nodes read on the way; path holds the object numbers from the root down to this
// node.
std::optional<PdfObject> Destinations::lookup(const PdfObject& node, core::BytesView key, std::uint32_t level,
                                              std::vector<std::uint32_t>& path) {
  // The root is level 0, so levels 0 to 50 are read. The level is tested first, so a node that is
  // too deep spends nothing.
  if (level > kMaxTreeLevel || !spend_node()) return std::nullopt;
  const Dictionary* d = node.dict_or_stream_dict();
  if (d == nullptr) return std::nullopt;
  if (const PdfObject* nv = d->get("Names")) {
    core::SharedObject keep;
    if (const core::Array* a = deref(store_, *nv, keep).as_array(); a != nullptr && a->size() >= 2) {
      // Entries come as key, value pairs. The bound drops a last key without a value: of [k1 v1
      // k2] only k1 is compared. The scan is linear, so it does not rely on the keys being sorted.
      for (std::size_t i = 0; i + 1 < a->size(); i += 2) {
        const auto* s = (*a)[i].as_string();
        if (s != nullptr && s->bytes == key) return resolve_value(store_, (*a)[i + 1]);
      }
    }
  }
  const PdfObject* kv = d->get("Kids");
  if (kv == nullptr) return std::nullopt;
  core::SharedObject keep;
  const core::Array* kids = deref(store_, *kv, keep).as_array();
  if (kids == nullptr) return std::nullopt;
  for (const PdfObject& kid_v : *kids) {
    if (tree_nodes_ >= kMaxTreeNodes) break;
    auto r = kid_v.as_ref();
    // Only ancestors are excluded, so a node shared by two branches can be visited twice; the node
    // count bounds that repetition.
    if (r && std::find(path.begin(), path.end(), r->num) != path.end()) continue;
    core::SharedObject keep_kid;
    const PdfObject& kid = deref(store_, kid_v, keep_kid);
    const Dictionary* kd = kid.dict_or_stream_dict();
    if (kd == nullptr) continue;
    if (const PdfObject* lv = kd->get("Limits")) {
      core::SharedObject keep_l;
      const core::Array* lim = deref(store_, *lv, keep_l).as_array();
      if (lim != nullptr && lim->size() == 2 && (*lim)[0].as_string() && (*lim)[1].as_string()) {
        const core::Bytes& lo = (*lim)[0].as_string()->bytes;
        const core::Bytes& hi = (*lim)[1].as_string()->bytes;
        // Skips a subtree whose range cannot hold the key, before it costs a node: with limits "a"
        // and "f", the key "m" is skipped because "f" < "m". Limits that are missing or malformed
        // exclude nothing.
        if (key < core::BytesView(lo) || core::BytesView(hi) < key) continue;
      }
    }
    if (r) path.push_back(r->num);
    auto found = lookup(kid, key, level + 1, path);
    // Popped before the result is checked, so path is balanced on the early return as well.
    if (r) path.pop_back();
    if (found) return found;
  }
  return std::nullopt;
}

// Fills page when one is found, then either to and zoom or the text form. A dictionary without /D
// keeps the defaults, with page -1 and the rest empty.
NamedDest Destinations::describe(const PdfObject& value) {
  NamedDest out;
  std::optional<PdfObject> dest;
  if (const Dictionary* d = value.dict_or_stream_dict()) {
    if (const PdfObject* dv = d->get("D")) dest = resolve_value(store_, *dv);
  } else {
    dest = value;
  }
  if (dest) {
    // A destination that is itself a name gets its page here, but dest keeps the name, so the text
    // below shows the name and not the array it leads to.
    if (auto p = page(*dest)) out.page = *p;
  }
  if (!dest) return out;
  const core::Array* a = dest->as_array();
  // Needs a page as well as /XYZ. [page /XYZ 72 null 1.5] gives the point (72, 0) and zoom 1.5;
  // without a page the same array is written as text.
  if (a != nullptr && a->size() >= 2 && (*a)[1].is_name("XYZ") && out.page >= 0) {
    out.to = core::Point{number_or_zero(*a, 2), number_or_zero(*a, 3)};
    out.zoom = number_or_zero(*a, 4);
  } else if (a != nullptr && a->size() >= 2) {
    std::string text;
    // Starts after the page element, so [page /FitH 700] becomes "/FitH 700".
    for (std::size_t i = 1; i < a->size(); ++i) {
      if (i > 1) text.push_back(' ');
      text += pdf_text((*a)[i]);
    }
    out.dest = std::move(text);
  } else {
    // Reached by names, strings and other non-arrays, and by arrays of fewer than two elements,
    // which are written whole.
    out.dest = pdf_text(*dest);
  }
  return out;
}

void Destinations::walk_tree(const PdfObject& root, std::vector<std::pair<std::string, NamedDest>>& out) {
  std::vector<std::uint32_t> path;
  // The number is taken before resolving, since the resolved node no longer tells which object it
  // came from.
  if (auto r = root.as_ref()) path.push_back(r->num);
  walk(resolve_value(store_, root), 0, path, out);
}

// Visits nodes as lookup does but ignores /Limits, because the listing wants all pairs. Pairs are
// added before the kids are entered, which gives the walk order.
void Destinations::walk(const PdfObject& node, std::uint32_t level, std::vector<std::uint32_t>& path,
                        std::vector<std::pair<std::string, NamedDest>>& out) {
  if (level > kMaxTreeLevel || !spend_node()) return;
  const Dictionary* d = node.dict_or_stream_dict();
  if (d == nullptr) return;
  if (const PdfObject* nv = d->get("Names")) {
    core::SharedObject keep;
    if (const core::Array* a = deref(store_, *nv, keep).as_array(); a != nullptr && a->size() >= 2) {
      for (std::size_t i = 0; i + 1 < a->size(); i += 2) {
        const auto* s = (*a)[i].as_string();
        if (s == nullptr) continue;
        // describe may search the name tree for a value that is another name, and those visits
        // spend the same node count as this walk.
        out.emplace_back(core::utf8_lossy(s->bytes), describe(resolve_value(store_, (*a)[i + 1])));
      }
    }
  }
  const PdfObject* kv = d->get("Kids");
  if (kv == nullptr) return;
  core::SharedObject keep;
  const core::Array* kids = deref(store_, *kv, keep).as_array();
  if (kids == nullptr) return;
  for (const PdfObject& kid_v : *kids) {
    if (tree_nodes_ >= kMaxTreeNodes) return;
    auto r = kid_v.as_ref();
    if (r && std::find(path.begin(), path.end(), r->num) != path.end()) continue;
    core::SharedObject keep_kid;
    const PdfObject& kid = deref(store_, kid_v, keep_kid);
    if (r) path.push_back(r->num);
    // keep_kid owns the resolved kid while its subtree is walked, so the reference passed down
    // stays valid.
    walk(kid, level + 1, path, out);
    if (r) path.pop_back();
  }
}

std::optional<std::uint32_t> dest_page(core::DocumentStore& store, const PdfObject& value, const PageIndexMap& map) {
  return Destinations(store, map).page(value);
}

std::optional<std::uint32_t> dest_or_action_page(core::DocumentStore& store, const Dictionary& item,
                                                 const PageIndexMap& map) {
  return Destinations(store, map).item_page(item);
}

std::optional<std::uint32_t> resolve_link(core::DocumentStore& store, core::BytesView name, const PageIndexMap& map) {
  return Destinations(store, map).name_page(name);
}

std::optional<PdfObject> name_tree_lookup(core::DocumentStore& store, const PdfObject& node, core::BytesView key) {
  // The tree search does not use page indexes, so an empty map will do; it is a named local
  // because the resolver keeps a reference to it.
  const PageIndexMap empty;
  return Destinations(store, empty).tree_lookup(node, key);
}

NamedDest named_dest_for(core::DocumentStore& store, const PdfObject& value, const PageIndexMap& map) {
  return Destinations(store, map).describe(value);
}

std::vector<std::pair<std::string, NamedDest>> resolve_names(core::DocumentStore& store) {
  std::vector<std::pair<std::string, NamedDest>> out;
  // Before the password the names are ciphertext.
  if (store.lacks_file_key()) return out;
  const PageIndexMap map = page_index_map(store);
  // One resolver serves the whole listing, so the tables are read once and the node count covers
  // all entries together.
  Destinations dests(store, map);
  const auto& cat = dests.catalog();
  if (!cat) return out;
  if (const PdfObject* dv = cat->get("Dests")) {
    // A named copy, as dict points into it throughout the loop.
    const PdfObject d = resolve_value(store, *dv);
    if (const Dictionary* dict = d.dict_or_stream_dict()) {
      for (const auto& [key, value] : *dict) out.emplace_back(core::utf8_lossy(key), dests.describe(resolve_value(store, value)));
    }
  }
  if (const PdfObject* nv = cat->get("Names")) {
    const PdfObject names = resolve_value(store, *nv);
    if (const Dictionary* nd = names.dict_or_stream_dict()) {
      // Passed unresolved so that walk_tree can record the root's object number.
      if (const PdfObject* tv = nd->get("Dests")) dests.walk_tree(*tv, out);
    }
  }
  return out;
}

}  // namespace pagewren::edit::names
