#include "edit/removed_pages.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "edit/names.h"
#include "edit/toc.h"

namespace pagewren::edit::removed_pages {

namespace {

using core::Array;
using core::Dictionary;
using core::PdfObject;

constexpr int kOutlineDepth = 200;
constexpr int kTreeDepth = 50;
// References and /D entries followed before a destination counts as
// leading nowhere.
constexpr int kDestHops = 8;

// One outline item as read, and its place after the drop.
struct Item {
  std::uint32_t num = 0;
  core::SharedObject object;
  Dictionary dict;
  bool drop = false;
  bool open = true;
  std::vector<std::size_t> children;  // as read
  std::vector<std::size_t> kept;      // surviving items in their place
  std::int64_t visible = 0;           // descendants shown when open
};

class Cleaner {
 public:
  Cleaner(core::DocumentStore& store, const NumberSet& removed) : store_(store), removed_(removed) {}

  core::Status named_destinations();
  core::Status outline();
  core::Status links(std::span<const core::ObjectRef> remaining);

 private:
  bool explicit_leads(const PdfObject& value) const;
  bool leads(const PdfObject& value) const;
  bool item_leads(const Dictionary& item) const;

  // A name-tree node after the filter: its new form when it is held
  // directly and changed, or that nothing is left in it.
  struct Filtered {
    std::optional<PdfObject> replacement;
    bool emptied = false;
  };

  bool filter_pairs(Array& pairs);
  bool filter_kids(Array& kids, int depth);
  bool filter_node(Dictionary& node, int depth);
  Filtered filter_tree(const PdfObject& value, int depth);

  std::vector<std::size_t> read_chain(const PdfObject* first, int depth);
  std::vector<std::size_t> survivors(std::size_t index);
  core::Status link(const std::vector<std::size_t>& kids, std::uint32_t parent);

  core::DocumentStore& store_;
  const NumberSet& removed_;
  std::unordered_set<std::string> dropped_names_;
  NumberSet visited_;
  std::vector<Item> items_;
};

// An explicit destination (behind references and /D entries) whose page is
// a removed one.
bool Cleaner::explicit_leads(const PdfObject& value) const {
  PdfObject current = value;
  for (int hop = 0; hop < kDestHops; ++hop) {
    if (auto r = current.as_ref()) {
      auto obj = store_.resolve(*r);
      if (!obj || !*obj) return false;
      current = **obj;
      continue;
    }
    if (const Array* a = current.as_array()) {
      auto page = a->empty() ? std::nullopt : a->front().as_ref();
      return page && removed_.contains(page->num);
    }
    const Dictionary* d = current.dict_or_stream_dict();
    const PdfObject* inner = d != nullptr ? d->get("D") : nullptr;
    if (inner == nullptr) return false;
    PdfObject next = *inner;
    current = std::move(next);
  }
  return false;
}

// The same, or the name of a named destination that was dropped for it.
bool Cleaner::leads(const PdfObject& value) const {
  if (explicit_leads(value)) return true;
  if (dropped_names_.empty()) return false;
  core::SharedObject keep;
  const PdfObject& v = names::resolve_shared(store_, value, keep);
  if (const core::Name* n = v.as_name()) return dropped_names_.contains(*n);
  if (const core::PdfString* s = v.as_string()) return dropped_names_.contains(s->bytes);
  return false;
}

// An outline item or link by its /Dest, else by the /D of its action (not
// of a go-to into another file).
bool Cleaner::item_leads(const Dictionary& item) const {
  if (const PdfObject* dest = item.get("Dest"); dest != nullptr && leads(*dest)) return true;
  const PdfObject* a = item.get("A");
  if (a == nullptr) return false;
  core::SharedObject keep;
  const Dictionary* action = names::resolve_shared(store_, *a, keep).dict_or_stream_dict();
  if (action == nullptr) return false;
  if (const PdfObject* s = action->get("S"); s != nullptr && (s->is_name("GoToR") || s->is_name("GoToE"))) {
    return false;
  }
  const PdfObject* d = action->get("D");
  return d != nullptr && leads(*d);
}

// ---- named destinations ----

// Drops the (name, destination) pairs that lead to a removed page.
bool Cleaner::filter_pairs(Array& pairs) {
  Array kept;
  kept.reserve(pairs.size());
  bool changed = false;
  std::size_t i = 0;
  for (; i + 1 < pairs.size(); i += 2) {
    const core::PdfString* key = pairs[i].as_string();
    if (key != nullptr && explicit_leads(pairs[i + 1])) {
      dropped_names_.insert(key->bytes);
      changed = true;
      continue;
    }
    kept.push_back(std::move(pairs[i]));
    kept.push_back(std::move(pairs[i + 1]));
  }
  if (i < pairs.size()) kept.push_back(std::move(pairs[i]));
  pairs = std::move(kept);
  return changed;
}

// Filters the kids of a name-tree node; a kid left empty by the filter
// leaves the list.
bool Cleaner::filter_kids(Array& kids, int depth) {
  bool changed = false;
  Array kept;
  kept.reserve(kids.size());
  for (PdfObject& kid : kids) {
    Filtered f = filter_tree(kid, depth);
    if (f.emptied) {
      changed = true;
      continue;
    }
    if (f.replacement) {
      kept.push_back(std::move(*f.replacement));
      changed = true;
    } else {
      kept.push_back(std::move(kid));
    }
  }
  kids = std::move(kept);
  return changed;
}

// Whether a name-tree node lists neither names nor kids.
bool holds_nothing(core::DocumentStore& store, const Dictionary& node) {
  for (const char* key : {"Names", "Kids"}) {
    const PdfObject* v = node.get(key);
    if (v == nullptr) continue;
    core::SharedObject keep;
    const Array* a = names::resolve_shared(store, *v, keep).as_array();
    if (a == nullptr || !a->empty()) return false;
  }
  return true;
}

// Filters a name-tree node's /Names and its kids. /Limits stay: a range
// that now holds fewer names still holds every name left.
bool Cleaner::filter_node(Dictionary& node, int depth) {
  bool changed = false;
  if (const PdfObject* v = node.get("Names")) {
    if (const Array* direct = v->as_array()) {
      Array pairs = *direct;
      if (filter_pairs(pairs)) {
        node.set("Names", PdfObject(std::move(pairs)));
        changed = true;
      }
    } else if (auto ref = v->as_ref(); ref && visited_.insert(ref->num).second) {
      auto obj = store_.resolve(*ref);
      if (obj && *obj && (*obj)->is_array()) {
        Array pairs = *(*obj)->as_array();
        if (filter_pairs(pairs)) {
          node.set("Names", PdfObject(std::move(pairs)));
          changed = true;
        }
      }
    }
  }
  if (depth >= kTreeDepth) return changed;
  if (const PdfObject* v = node.get("Kids")) {
    std::optional<Array> kids;
    if (const Array* direct = v->as_array()) {
      kids = *direct;
    } else if (auto ref = v->as_ref(); ref && visited_.insert(ref->num).second) {
      auto obj = store_.resolve(*ref);
      if (obj && *obj && (*obj)->is_array()) kids = *(*obj)->as_array();
    }
    if (kids && filter_kids(*kids, depth + 1)) {
      node.set("Kids", PdfObject(std::move(*kids)));
      changed = true;
    }
  }
  return changed;
}

// Filters the node `value` holds or names. A referenced node is written
// here; a node held directly comes back changed for its holder to store. A
// node the filter leaves empty is reported instead, for its holder to drop.
Cleaner::Filtered Cleaner::filter_tree(const PdfObject& value, int depth) {
  if (auto ref = value.as_ref()) {
    if (!visited_.insert(ref->num).second) return {};
    auto obj = store_.resolve(*ref);
    if (!obj || !*obj || (*obj)->dict_or_stream_dict() == nullptr) return {};
    Dictionary node = *(*obj)->dict_or_stream_dict();
    if (!filter_node(node, depth)) return {};
    if (holds_nothing(store_, node)) return {std::nullopt, true};
    (void)toc::write_dict_back(store_, ref->num, **obj, std::move(node));
    return {};
  }
  if (const Dictionary* d = value.as_dict()) {
    Dictionary node = *d;
    if (!filter_node(node, depth)) return {};
    if (holds_nothing(store_, node)) return {std::nullopt, true};
    return {PdfObject(std::move(node)), false};
  }
  return {};
}

core::Status Cleaner::named_destinations() {
  auto root = store_.root_ref();
  if (!root) return {};
  auto catalog_obj = store_.resolve(*root);
  if (!catalog_obj || !*catalog_obj || (*catalog_obj)->dict_or_stream_dict() == nullptr) return {};
  Dictionary catalog = *(*catalog_obj)->dict_or_stream_dict();
  bool catalog_changed = false;

  // The /Dests dictionary, held directly or not.
  if (const PdfObject* v = catalog.get("Dests")) {
    core::SharedObject held;
    const Dictionary* dests = v->as_dict();
    const std::optional<core::ObjectRef> ref = v->as_ref();
    if (ref) {
      if (auto obj = store_.resolve(*ref); obj && *obj) held = *obj;
      dests = held ? held->dict_or_stream_dict() : nullptr;
    }
    if (dests != nullptr) {
      Dictionary kept;
      bool changed = false;
      for (const auto& [name, value] : *dests) {
        if (explicit_leads(value)) {
          dropped_names_.insert(name);
          changed = true;
        } else {
          kept.set(name, value);
        }
      }
      if (changed && ref) {
        if (auto ok = toc::write_dict_back(store_, ref->num, *held, std::move(kept)); !ok) return ok;
      } else if (changed) {
        catalog.set("Dests", PdfObject(std::move(kept)));
        catalog_changed = true;
      }
    }
  }

  // The name tree under /Names /Dests, /Names held directly or not. A tree
  // left without names goes.
  if (const PdfObject* v = catalog.get("Names")) {
    auto ref = v->as_ref();
    core::SharedObject held;
    const Dictionary* names = v->as_dict();
    if (ref) {
      if (auto obj = store_.resolve(*ref); obj && *obj) held = *obj;
      names = held ? held->dict_or_stream_dict() : nullptr;
    }
    const PdfObject* tree = names != nullptr ? names->get("Dests") : nullptr;
    if (tree != nullptr) {
      Filtered f = filter_tree(*tree, 0);
      if (f.emptied || f.replacement) {
        Dictionary copy = *names;
        if (f.emptied) copy.remove("Dests");
        else copy.set("Dests", std::move(*f.replacement));
        if (ref) {
          if (auto ok = toc::write_dict_back(store_, ref->num, *held, std::move(copy)); !ok) return ok;
        } else {
          if (copy.size() == 0) catalog.remove("Names");
          else catalog.set("Names", PdfObject(std::move(copy)));
          catalog_changed = true;
        }
      }
    }
  }
  if (catalog_changed) return toc::write_dict_back(store_, root->num, **catalog_obj, std::move(catalog));
  return {};
}

// ---- outline ----

// The items of the sibling chain that starts at `first`, each read once.
std::vector<std::size_t> Cleaner::read_chain(const PdfObject* first, int depth) {
  std::vector<std::size_t> chain;
  std::optional<core::ObjectRef> at = first != nullptr ? first->as_ref() : std::nullopt;
  while (at && visited_.insert(at->num).second) {
    auto obj = store_.resolve(*at);
    if (!obj || !*obj || (*obj)->dict_or_stream_dict() == nullptr) break;
    const std::size_t index = items_.size();
    Item& item = items_.emplace_back();
    item.num = at->num;
    item.object = *obj;
    item.dict = *(*obj)->dict_or_stream_dict();
    item.drop = item_leads(item.dict);
    const PdfObject* count = item.dict.get("Count");
    item.open = !(count != nullptr && count->as_int() && *count->as_int() < 0);
    const PdfObject* next = item.dict.get("Next");
    at = next != nullptr ? next->as_ref() : std::nullopt;
    if (depth < kOutlineDepth) {
      const PdfObject* down = item.dict.get("First");
      const PdfObject down_copy = down != nullptr ? *down : PdfObject();
      std::vector<std::size_t> children = read_chain(&down_copy, depth + 1);
      items_[index].children = std::move(children);
    }
    chain.push_back(index);
  }
  return chain;
}

// The surviving items that take the place of item `index`: itself with its
// surviving descendants, or (dropped) those descendants.
std::vector<std::size_t> Cleaner::survivors(std::size_t index) {
  std::vector<std::size_t> kept;
  for (std::size_t child : items_[index].children) {
    std::vector<std::size_t> s = survivors(child);
    kept.insert(kept.end(), s.begin(), s.end());
  }
  if (items_[index].drop) return kept;
  Item& item = items_[index];
  item.visible = 0;
  for (std::size_t k : kept) item.visible += 1 + (items_[k].open ? items_[k].visible : 0);
  item.kept = std::move(kept);
  return {index};
}

// Links `kids` as the children of object `parent`, and their children in
// turn; writes only the items whose entries change.
core::Status Cleaner::link(const std::vector<std::size_t>& kids, std::uint32_t parent) {
  for (std::size_t i = 0; i < kids.size(); ++i) {
    Item& item = items_[kids[i]];
    Dictionary d = item.dict;
    d.set("Parent", PdfObject::ref(parent, 0));
    if (i > 0) d.set("Prev", PdfObject::ref(items_[kids[i - 1]].num, 0));
    else d.remove("Prev");
    if (i + 1 < kids.size()) d.set("Next", PdfObject::ref(items_[kids[i + 1]].num, 0));
    else d.remove("Next");
    if (item.kept.empty()) {
      d.remove("First");
      d.remove("Last");
      d.remove("Count");
    } else {
      d.set("First", PdfObject::ref(items_[item.kept.front()].num, 0));
      d.set("Last", PdfObject::ref(items_[item.kept.back()].num, 0));
      d.set("Count", PdfObject(item.open ? item.visible : -item.visible));
    }
    if (!(d == item.dict)) {
      if (auto ok = toc::write_dict_back(store_, item.num, *item.object, std::move(d)); !ok) return ok;
    }
    if (auto ok = link(item.kept, item.num); !ok) return ok;
  }
  return {};
}

core::Status Cleaner::outline() {
  auto catalog = names::catalog_dict(store_);
  const PdfObject* v = catalog ? catalog->get("Outlines") : nullptr;
  auto root = v != nullptr ? v->as_ref() : std::nullopt;
  if (!root) return {};
  auto root_obj = store_.resolve(*root);
  if (!root_obj || !*root_obj || (*root_obj)->dict_or_stream_dict() == nullptr) return {};
  const Dictionary& root_dict = *(*root_obj)->dict_or_stream_dict();
  visited_.clear();
  visited_.insert(root->num);
  const std::vector<std::size_t> top = read_chain(root_dict.get("First"), 0);
  bool any = false;
  for (const Item& item : items_) any = any || item.drop;
  if (!any) return {};

  std::vector<std::size_t> kept;
  for (std::size_t index : top) {
    std::vector<std::size_t> s = survivors(index);
    kept.insert(kept.end(), s.begin(), s.end());
  }
  if (auto ok = link(kept, root->num); !ok) return ok;
  Dictionary d = root_dict;
  std::int64_t count = 0;
  for (std::size_t k : kept) count += 1 + (items_[k].open ? items_[k].visible : 0);
  if (kept.empty()) {
    d.remove("First");
    d.remove("Last");
  } else {
    d.set("First", PdfObject::ref(items_[kept.front()].num, 0));
    d.set("Last", PdfObject::ref(items_[kept.back()].num, 0));
  }
  d.set("Count", PdfObject(count));
  return toc::write_dict_back(store_, root->num, **root_obj, std::move(d));
}

// ---- links ----

core::Status Cleaner::links(std::span<const core::ObjectRef> remaining) {
  for (const core::ObjectRef& page : remaining) {
    auto page_obj = store_.resolve(page);
    if (!page_obj || !*page_obj || (*page_obj)->dict_or_stream_dict() == nullptr) continue;
    const Dictionary& pd = *(*page_obj)->dict_or_stream_dict();
    const PdfObject* v = pd.get("Annots");
    if (v == nullptr) continue;
    core::SharedObject keep;
    const Array* annots = names::resolve_shared(store_, *v, keep).as_array();
    if (annots == nullptr) continue;
    Array kept;
    kept.reserve(annots->size());
    bool changed = false;
    for (const PdfObject& entry : *annots) {
      core::SharedObject held;
      const Dictionary* annot = names::resolve_shared(store_, entry, held).dict_or_stream_dict();
      const PdfObject* subtype = annot != nullptr ? annot->get("Subtype") : nullptr;
      if (subtype != nullptr && subtype->is_name("Link") && item_leads(*annot)) {
        changed = true;
        continue;
      }
      kept.push_back(entry);
    }
    if (!changed) continue;
    Dictionary copy = pd;
    copy.set("Annots", PdfObject(std::move(kept)));
    if (auto ok = toc::write_dict_back(store_, page.num, **page_obj, std::move(copy)); !ok) return ok;
  }
  return {};
}

}  // namespace

core::Status drop_references(core::DocumentStore& store, const NumberSet& removed,
                             std::span<const core::ObjectRef> remaining) {
  if (removed.empty()) return {};
  Cleaner cleaner(store, removed);
  // Names first: items and links that name a dropped destination go too.
  if (auto ok = cleaner.named_destinations(); !ok) return ok;
  if (auto ok = cleaner.outline(); !ok) return ok;
  return cleaner.links(remaining);
}

}  // namespace pagewren::edit::removed_pages
