/*
 * Turns a page tree into one flat list of leaves directly under its root, and edits pages by
 * rewriting that list. flatten_page_tree comes first: it copies inherited values down into the
 * leaves and returns the PageTreeRoot that the page operations take. Those read the list with
 * root_kids, change it and store it with write_root_kids, so a page index is a position in that
 * list and matches the page order only while the tree is flat. A small table shared by all stores,
 * guarded by flat_mutex, remembers which trees are flat so that repeated flattening is cheap.
 */
#include "edit/page_ops.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "core/pagetree.h"
#include "edit/resources.h"

namespace pagewren::edit::page_ops {

namespace {

using core::CoreError;
using core::Dictionary;
using core::DocumentStore;
using core::ObjectRef;
using core::PdfObject;


core::PdfObject ref_array(const std::vector<ObjectRef>& refs) {
  core::Array arr;
  arr.reserve(refs.size());
  for (const ObjectRef& r : refs) arr.emplace_back(r);
  return PdfObject(std::move(arr));
}

// The leaves of a tree that is already flat, or none when flattening would
// change anything: a plain root dictionary of /Type /Pages with a direct
// /Kids of distinct references, the matching /Count and no key that a leaf
// could inherit or that flattening removes; every kid a plain leaf
// dictionary whose /Parent is the root. Such a tree lists the same leaves
// through pagetree::page_refs, and flattening it would rewrite every object
// with the values it already holds.
std::optional<std::vector<ObjectRef>> flat_leaves(DocumentStore& store, ObjectRef root) {
  // With a depth limit of 0, ancestor_value would visit no node at all, so the shortcut is
  // declined and the full path decides.
  if (store.limits().max_recursion_depth < 1) return std::nullopt;
  auto obj = store.resolve(root);
  if (!obj || !*obj) return std::nullopt;
  const Dictionary* r = (*obj)->as_dict();
  if (r == nullptr) return std::nullopt;
  const PdfObject* type = r->get("Type");
  if (type == nullptr || !type->is_name("Pages") || r->contains("Parent")) return std::nullopt;
  for (std::string_view key : kInheritable) {
    if (r->contains(key)) return std::nullopt;
  }
  const PdfObject* kids = r->get("Kids");
  const core::Array* arr = kids != nullptr ? kids->as_array() : nullptr;
  const PdfObject* count = r->get("Count");
  // /Count has to equal the length of /Kids: a root with three kids and /Count 4 is not taken as
  // flat and gets rewritten.
  if (arr == nullptr || count == nullptr || !count->is_int() ||
      *count->as_int() != static_cast<std::int64_t>(arr->size()) || arr->size() > store.limits().max_objects)
    return std::nullopt;
  std::vector<ObjectRef> leaves;
  leaves.reserve(arr->size());
  // Starting with the root's own number makes a kid that points back at the root fail the same
  // test as a duplicate.
  std::unordered_set<std::uint32_t> seen{root.num};
  for (const PdfObject& item : *arr) {
    auto ref = item.as_ref();
    if (!ref || !seen.insert(ref->num).second) return std::nullopt;
    auto leaf = store.resolve(*ref);
    if (!leaf || !*leaf) return std::nullopt;
    const Dictionary* d = (*leaf)->as_dict();
    if (d == nullptr || d->contains("Kids")) return std::nullopt;
    const PdfObject* t = d->get("Type");
    // A missing /Type is accepted; a kid is refused only when /Kids or /Type /Pages marks it as an
    // inner node.
    if (t != nullptr && t->is_name("Pages")) return std::nullopt;
    const PdfObject* parent = d->get("Parent");
    if (parent == nullptr || !parent->is_ref() || *parent->as_ref() != root) return std::nullopt;
    leaves.push_back(*ref);
  }
  return leaves;
}

// Page trees known to be flat: (store, its epoch then, root). Any edit of
// the store moves its epoch on and so forgets the entry; a store that is
// gone no longer matches its expired handle. A run of page-structure edits
// thus skips re-checking every leaf.
struct FlatTree {
  // Held weakly so that the table does not keep a closed store alive.
  std::weak_ptr<DocumentStore> store;
  std::uint64_t epoch = 0;
  ObjectRef root;
};
// Guards both flat_trees and flat_next.
std::mutex flat_mutex;
std::array<FlatTree, 8> flat_trees;
std::size_t flat_next = 0;

bool remembered_flat(const core::StoreHandle& store, ObjectRef root) {
  std::lock_guard lock(flat_mutex);
  for (const FlatTree& t : flat_trees) {
    // All three must match: the same store object, no edit since the entry was made, and the same
    // root. A catalog that now points at another /Pages therefore misses.
    if (t.store.lock() == store && t.epoch == store->epoch() && t.root == root) return true;
  }
  return false;
}

// Writes the dictionary back unless it equals what the store holds.
core::Status write_if_changed(DocumentStore& store, ObjectRef ref, const core::SharedObject& before,
                              Dictionary after) {
  // Skipping an equal dictionary keeps flattening from rewriting leaves that are already right. An
  // object for which as_dict() gives null is always written, and becomes a plain dictionary.
  if (before && before->as_dict() != nullptr && *before->as_dict() == after) return {};
  return store.update_object(ref.num, PdfObject(std::move(after)));
}

}  // namespace

// The dictionary of a resolved dictionary or stream, copied; none when the
// object cannot be resolved or is of another kind. The error of a failed
// resolution is kept for callers that report it.
core::Result<std::optional<Dictionary>> resolve_dict_copy(DocumentStore& store, ObjectRef ref) {
  auto obj = store.resolve(ref);
  // Three outcomes reach the caller: an error when resolution failed, an empty optional when the
  // object is no dictionary or stream, and otherwise a copy that can be changed without touching
  // the stored object.
  if (!obj) return std::unexpected(std::move(obj.error()));
  const Dictionary* d = *obj ? (*obj)->dict_or_stream_dict() : nullptr;
  if (d == nullptr) return std::optional<Dictionary>();
  return std::optional<Dictionary>(*d);
}

// The value of `key` on the nearest node from `leaf` upwards that has one,
// resolved; at most the store's recursion-depth limit of nodes are visited.
std::optional<PdfObject> ancestor_value(DocumentStore& store, ObjectRef leaf, core::BytesView key) {
  const std::uint64_t limit = store.limits().max_recursion_depth;
  std::unordered_set<std::uint32_t> visited;
  ObjectRef node = leaf;
  for (std::uint64_t n = 0; n < limit; ++n) {
    // A /Parent chain that loops back to a visited object number ends the search with no value,
    // well before the depth limit might.
    if (!visited.insert(node.num).second) return std::nullopt;
    auto obj = store.resolve(node);
    if (!obj || !*obj) return std::nullopt;
    const Dictionary* d = (*obj)->dict_or_stream_dict();
    if (d == nullptr) return std::nullopt;
    auto value = store.dict_get(*d, key);
    // A null value, or one that cannot be looked up, counts as absent, and the search goes on to
    // the parent.
    if (value && *value && !(*value)->is_null()) return **value;
    const PdfObject* parent = d->get("Parent");
    if (parent == nullptr || !parent->is_ref()) return std::nullopt;
    node = *parent->as_ref();
  }
  return std::nullopt;
}

// Call it after the last write of an edit: it records the epoch at the time of the call, and a
// later write makes the entry stale.
void remember_flat_tree(const PageTreeRoot& root) {
  std::lock_guard lock(flat_mutex);
  for (FlatTree& t : flat_trees) {
    // A store already in the table reuses its slot, so one busy document cannot push out the
    // others.
    if (t.store.lock() == root.store) {
      t = FlatTree{root.store, root.store->epoch(), root.root};
      return;
    }
  }
  // New stores take the slots in turn; with eight slots, the ninth store overwrites slot 0.
  flat_trees[flat_next] = FlatTree{root.store, root.store->epoch(), root.root};
  flat_next = (flat_next + 1) % flat_trees.size();
}

core::Result<PageTreeRoot> flatten_page_tree(const core::StoreHandle& handle) {
  DocumentStore& store = *handle;
  auto root_ref = store.root_ref();
  if (!root_ref) return std::unexpected(CoreError::xref(0, "no /Root"));
  auto catalog = store.resolve(*root_ref);
  if (!catalog) return std::unexpected(std::move(catalog.error()));
  const Dictionary* cat = *catalog ? (*catalog)->dict_or_stream_dict() : nullptr;
  if (cat == nullptr) return std::unexpected(CoreError::xref(0, "/Root is not a dictionary"));
  const PdfObject* pages = cat->get("Pages");
  if (pages == nullptr || !pages->is_ref())
    return std::unexpected(CoreError::xref(0, "catalog /Pages is not an indirect reference"));
  const ObjectRef root = *pages->as_ref();
  // The table lookup is tried first because flat_leaves resolves every kid. Either success is
  // recorded again and returns without writing anything.
  if (remembered_flat(handle, root) || flat_leaves(store, root)) {
    remember_flat_tree(PageTreeRoot{handle, root});
    return PageTreeRoot{handle, root};
  }

  // The leaves are rewritten before the root. ancestor_value still needs the old /Parent links and
  // the inheritable keys on the inner nodes and the root, so stripping the root first would lose
  // values that leaves only inherit.
  const std::vector<ObjectRef> leaves = core::pagetree::page_refs(store);
  for (const ObjectRef& leaf : leaves) {
    auto obj = store.resolve(leaf);
    if (!obj || !*obj) continue;
    const Dictionary* own = (*obj)->dict_or_stream_dict();
    if (own == nullptr) continue;
    Dictionary copy = *own;
    for (std::string_view key : kInheritable) {
      const PdfObject* own = copy.get(key);
      // The leaf's own value wins. For example, a leaf without /MediaBox under a root with [0 0
      // 612 792] gets that box written into its own dictionary, while a leaf with its own box
      // keeps it.
      if (own != nullptr && !own->is_null()) continue;
      if (auto v = ancestor_value(store, leaf, key)) copy.set(key, std::move(*v));
    }
    // Set only after the inherited values are collected; from here on the leaf no longer leads to
    // its former inner node.
    copy.set("Parent", PdfObject(root));
    if (auto done = write_if_changed(store, leaf, *obj, std::move(copy)); !done)
      return std::unexpected(std::move(done.error()));
  }

  auto root_obj = store.resolve(root);
  if (!root_obj) return std::unexpected(std::move(root_obj.error()));
  const Dictionary* root_dict = *root_obj ? (*root_obj)->dict_or_stream_dict() : nullptr;
  if (root_dict == nullptr) return std::unexpected(CoreError::xref(0, "root /Pages is not a dictionary"));
  Dictionary r = *root_dict;
  r.set("Type", PdfObject::name("Pages"));
  r.set("Kids", ref_array(leaves));
  r.set("Count", PdfObject(static_cast<std::int64_t>(leaves.size())));
  // Each leaf now carries what it used to inherit, so these keys have no further use on the root,
  // and flat_leaves would refuse a root that still had them.
  for (std::string_view key : kInheritable) r.remove(key);
  r.remove("Parent");
  if (auto done = write_if_changed(store, root, *root_obj, std::move(r)); !done)
    return std::unexpected(std::move(done.error()));
  // Recorded after the root is written, so that the entry holds the epoch that results from this
  // flattening.
  remember_flat_tree(PageTreeRoot{handle, root});
  return PageTreeRoot{handle, root};
}

// Any failure to read the root or its /Kids gives an empty list, which the index checks in the
// callers then turn into an out-of-range error. Items that are not references are left out, so
// they take up no index.
std::vector<ObjectRef> root_kids(const PageTreeRoot& root) {
  // Read in place: /Kids of a large document is long, and this runs on
  // every edit.
  std::vector<ObjectRef> out;
  auto obj = root.store->resolve(root.root);
  if (!obj || !*obj) return out;
  const Dictionary* d = (*obj)->dict_or_stream_dict();
  if (d == nullptr) return out;
  const PdfObject* kids = d->get("Kids");
  if (kids == nullptr) return out;
  // Keeps an indirectly held /Kids array alive while `kids` points into it; for a direct array,
  // `obj` does that job.
  core::SharedObject held;
  if (auto r = kids->as_ref()) {
    auto target = root.store->resolve(*r);
    if (!target || !*target) return out;
    held = std::move(*target);
    kids = held.get();
  }
  const core::Array* arr = kids->as_array();
  if (arr == nullptr) return out;
  out.reserve(arr->size());
  for (const PdfObject& item : *arr) {
    if (auto r = item.as_ref()) out.push_back(*r);
  }
  return out;
}

// Expects the complete new list, since it replaces /Kids outright. The array is written direct,
// even if the old one was held by reference, and /Count follows from its length, which is right
// only when every kid is a leaf.
core::Status write_root_kids(const PageTreeRoot& root, const std::vector<ObjectRef>& kids) {
  auto obj = root.store->resolve(root.root);
  if (!obj) return std::unexpected(std::move(obj.error()));
  const Dictionary* d = *obj ? (*obj)->dict_or_stream_dict() : nullptr;
  if (d == nullptr) return std::unexpected(CoreError::xref(0, "root /Pages is not a dictionary"));
  // Every entry but the old /Kids, which is replaced anyway.
  Dictionary r;
  r.reserve(d->size() + 1);
  for (const auto& [key, value] : *d) {
    if (key != "Kids") r.set(key, value);
  }
  r.set("Kids", ref_array(kids));
  r.set("Count", PdfObject(static_cast<std::int64_t>(kids.size())));
  return root.store->update_object(root.root.num, PdfObject(std::move(r)));
}

// Only the reference leaves the list; the page object itself stays in the store unchanged.
core::Status delete_page(const PageTreeRoot& root, std::uint64_t index) {
  std::vector<ObjectRef> kids = root_kids(root);
  if (index >= kids.size()) return std::unexpected(CoreError::unsupported("delete_page: index out of range"));
  kids.erase(kids.begin() + static_cast<std::ptrdiff_t>(index));
  return write_root_kids(root, kids);
}

core::Status insert_kid(const PageTreeRoot& root, ObjectRef kid, std::uint64_t position) {
  std::vector<ObjectRef> kids = root_kids(root);
  // A position past the end appends: with 3 kids, position 10 becomes 3.
  const std::uint64_t at = std::min<std::uint64_t>(position, kids.size());
  kids.insert(kids.begin() + static_cast<std::ptrdiff_t>(at), kid);
  return write_root_kids(root, kids);
}

// The leaf must already be an object of this store. Its /Parent is pointed at the root before it
// is listed, so the tree does not list a kid with a foreign parent. No inherited values are
// collected here, so the leaf has to bring its own.
core::Status insert_page(const PageTreeRoot& root, ObjectRef leaf, std::uint64_t position) {
  auto dict = resolve_dict_copy(*root.store, leaf);
  if (!dict) return std::unexpected(std::move(dict.error()));
  if (!*dict) return std::unexpected(CoreError::xref(0, "insert_page: leaf is not a dictionary"));
  Dictionary d = std::move(**dict);
  d.set("Parent", PdfObject(root.root));
  if (auto done = root.store->update_object(leaf.num, PdfObject(std::move(d))); !done) return done;
  return insert_kid(root, leaf, position);
}

// The copy is shallow: it gets a new object number, but entries that are references, such as
// /Contents, still name the same objects as the original. The new leaf is not listed until the
// caller puts it into /Kids.
core::Result<ObjectRef> clone_leaf(const PageTreeRoot& root, ObjectRef leaf) {
  auto dict = resolve_dict_copy(*root.store, leaf);
  if (!dict) return std::unexpected(std::move(dict.error()));
  if (!*dict) return std::unexpected(CoreError::xref(0, "copy_page: leaf is not a dictionary"));
  Dictionary d = std::move(**dict);
  d.set("Parent", PdfObject(root.root));
  return root.store->add_object(PdfObject(std::move(d)));
}

// `to` counts positions in the list before the copy is added. With pages A B C, copying 0 to 2
// gives A B A' C.
core::Status copy_page(const PageTreeRoot& root, std::uint64_t from, std::uint64_t to) {
  const std::vector<ObjectRef> kids = root_kids(root);
  if (from >= kids.size()) return std::unexpected(CoreError::unsupported("copy_page: from index out of range"));
  auto copy = clone_leaf(root, kids[from]);
  if (!copy) return std::unexpected(std::move(copy.error()));
  return insert_kid(root, *copy, to);
}

core::Status move_page(const PageTreeRoot& root, std::uint64_t from, std::uint64_t to) {
  std::vector<ObjectRef> kids = root_kids(root);
  if (from >= kids.size()) return std::unexpected(CoreError::unsupported("move_page: from index out of range"));
  const ObjectRef moved = kids[from];
  kids.erase(kids.begin() + static_cast<std::ptrdiff_t>(from));
  // `to` applies to the list after the page has been taken out. With A B C D, moving 0 to 2 leaves
  // B C D and then gives B C A D; a larger `to` moves the page to the end.
  const std::uint64_t at = std::min<std::uint64_t>(to, kids.size());
  kids.insert(kids.begin() + static_cast<std::ptrdiff_t>(at), moved);
  return write_root_kids(root, kids);
}

core::Status select(const PageTreeRoot& root, const std::vector<std::uint64_t>& indices) {
  const std::vector<ObjectRef> kids = root_kids(root);
  // All indices are checked before the first clone, so a bad one fails without adding objects to
  // the store.
  for (std::uint64_t i : indices) {
    if (i >= kids.size()) return std::unexpected(CoreError::unsupported("select: index out of range"));
  }
  std::vector<ObjectRef> out;
  out.reserve(indices.size());
  std::unordered_set<std::uint32_t> taken;
  for (std::uint64_t i : indices) {
    // The first use of a page keeps its object; each repeat gets a clone, because flat_leaves and
    // the /Parent scheme want distinct kids. Indices {2, 0, 2} give page 2, page 0 and a copy of
    // page 2. Pages not named drop out of the list, and an empty selection leaves no pages.
    if (taken.insert(kids[i].num).second) {
      out.push_back(kids[i]);
      continue;
    }
    auto copy = clone_leaf(root, kids[i]);
    if (!copy) return std::unexpected(std::move(copy.error()));
    out.push_back(*copy);
  }
  return write_root_kids(root, out);
}

core::Result<ObjectRef> new_page(const PageTreeRoot& root, std::uint64_t position, double width, double height) {
  // Written as a negated conjunction so that NaN, infinity, zero and negative sizes are all
  // refused before any object is added.
  if (!(std::isfinite(width) && std::isfinite(height) && width > 0 && height > 0))
    return std::unexpected(CoreError::unsupported("new_page: width and height must be positive and finite"));
  DocumentStore& store = *root.store;
  // The content stream is added first because the page dictionary needs its object number.
  auto contents = store.add_object(resources::new_stream_object({}));
  if (!contents) return contents;
  Dictionary page;
  page.set("Type", PdfObject::name("Page"));
  page.set("Parent", PdfObject(root.root));
  page.set("MediaBox", box_array(core::Rect{0.0, 0.0, width, height}));
  page.set("Contents", PdfObject(*contents));
  // An empty dictionary of its own keeps the page from looking to its ancestors for resources.
  page.set("Resources", PdfObject(Dictionary{}));
  auto ref = store.add_object(PdfObject(std::move(page)));
  if (!ref) return ref;
  if (auto done = insert_kid(root, *ref, position); !done) return std::unexpected(std::move(done.error()));
  return *ref;
}

// Replaces or adds one key in the page's own dictionary and leaves /Kids alone. The value is
// stored as given, so any checking is up to the caller.
core::Status set_page_entry(const PageTreeRoot& root, std::uint64_t index, core::BytesView key,
                            PdfObject value) {
  const std::vector<ObjectRef> kids = root_kids(root);
  if (index >= kids.size()) return std::unexpected(CoreError::unsupported("page index out of range"));
  auto dict = resolve_dict_copy(*root.store, kids[index]);
  if (!dict) return std::unexpected(std::move(dict.error()));
  if (!*dict) return std::unexpected(CoreError::xref(0, "page leaf is not a dictionary"));
  Dictionary leaf = std::move(**dict);
  leaf.set(key, std::move(value));
  return root.store->update_object(kids[index].num, PdfObject(std::move(leaf)));
}

core::Status set_cropbox(const PageTreeRoot& root, std::uint64_t index, core::Rect rect) {
  const std::vector<ObjectRef> kids = root_kids(root);
  if (index >= kids.size()) return std::unexpected(CoreError::unsupported("page index out of range"));
  const core::Rect media = core::pagetree::mediabox(*root.store, kids[index]);
  // Corners are put in order first, since the clipping below takes x0 and y0 as the lower bounds.
  const core::Rect r = core::normalized(rect);
  // fmax/fmin keep the other operand when one is NaN, so a NaN coordinate of
  // the rectangle gives way to the MediaBox.
  core::Rect c{std::fmax(r.x0, media.x0), std::fmax(r.y0, media.y0), std::fmin(r.x1, media.x1),
               std::fmin(r.y1, media.y1)};
  // Happens when the rectangle lies wholly outside the MediaBox. On a 612 by 792 page, x from 700
  // to 800 clips to x0 700 and x1 612. An overlapping one, 500 700 700 900, becomes 500 700 612
  // 792 instead.
  if (c.x1 < c.x0 || c.y1 < c.y0) c = core::Rect{};
  return set_page_entry(root, index, "CropBox", box_array(c));
}

PdfObject box_array(const core::Rect& r) {
  return PdfObject(core::Array{PdfObject(r.x0), PdfObject(r.y0), PdfObject(r.x1), PdfObject(r.y1)});
}

}  // namespace pagewren::edit::page_ops
