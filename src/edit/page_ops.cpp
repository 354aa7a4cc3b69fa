#include "edit/page_ops.h"

#include <array>
#include <cmath>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "core/pagetree.h"

namespace pagewren::edit::page_ops {

namespace {

using core::CoreError;
using core::Dictionary;
using core::DocumentStore;
using core::ObjectRef;
using core::PdfObject;

constexpr std::array<std::string_view, 4> kInheritable = {"Resources", "MediaBox", "CropBox", "Rotate"};

// The dictionary of a resolved dictionary or stream, copied; none when the
// object cannot be resolved or is of another kind. The error of a failed
// resolution is kept for callers that report it.
core::Result<std::optional<Dictionary>> resolve_dict_copy(DocumentStore& store, ObjectRef ref) {
  auto obj = store.resolve(ref);
  if (!obj) return std::unexpected(std::move(obj.error()));
  const Dictionary* d = *obj ? (*obj)->dict_or_stream_dict() : nullptr;
  if (d == nullptr) return std::optional<Dictionary>();
  return std::optional<Dictionary>(*d);
}

// The value of `key` on the nearest node from `leaf` upwards that has one,
// resolved; at most the store's recursion-depth limit of nodes are visited.
std::optional<PdfObject> ancestor_value(DocumentStore& store, ObjectRef leaf, std::string_view key) {
  const std::uint64_t limit = store.limits().max_recursion_depth;
  std::unordered_set<std::uint32_t> visited;
  ObjectRef node = leaf;
  for (std::uint64_t n = 0; n < limit; ++n) {
    if (!visited.insert(node.num).second) return std::nullopt;
    auto obj = store.resolve(node);
    if (!obj || !*obj) return std::nullopt;
    const Dictionary* d = (*obj)->dict_or_stream_dict();
    if (d == nullptr) return std::nullopt;
    auto value = store.dict_get(*d, key);
    if (value && *value && !(*value)->is_null()) return **value;
    const PdfObject* parent = d->get("Parent");
    if (parent == nullptr || !parent->is_ref()) return std::nullopt;
    node = *parent->as_ref();
  }
  return std::nullopt;
}

core::PdfObject ref_array(const std::vector<ObjectRef>& refs) {
  core::Array arr;
  arr.reserve(refs.size());
  for (const ObjectRef& r : refs) arr.emplace_back(r);
  return PdfObject(std::move(arr));
}

}  // namespace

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

  const std::vector<ObjectRef> leaves = core::pagetree::page_refs(store);
  for (const ObjectRef& leaf : leaves) {
    auto dict = resolve_dict_copy(store, leaf);
    if (!dict || !*dict) continue;
    Dictionary copy = std::move(**dict);
    for (std::string_view key : kInheritable) {
      const PdfObject* own = copy.get(key);
      if (own != nullptr && !own->is_null()) continue;
      if (auto v = ancestor_value(store, leaf, key)) copy.set(key, std::move(*v));
    }
    copy.set("Parent", PdfObject(root));
    if (auto done = store.update_object(leaf.num, PdfObject(std::move(copy))); !done)
      return std::unexpected(std::move(done.error()));
  }

  auto root_dict = resolve_dict_copy(store, root);
  if (!root_dict) return std::unexpected(std::move(root_dict.error()));
  if (!*root_dict) return std::unexpected(CoreError::xref(0, "root /Pages is not a dictionary"));
  Dictionary r = std::move(**root_dict);
  r.set("Type", PdfObject::name("Pages"));
  r.set("Kids", ref_array(leaves));
  r.set("Count", PdfObject(static_cast<std::int64_t>(leaves.size())));
  for (std::string_view key : kInheritable) r.remove(key);
  r.remove("Parent");
  if (auto done = store.update_object(root.num, PdfObject(std::move(r))); !done)
    return std::unexpected(std::move(done.error()));
  return PageTreeRoot{handle, root};
}

std::vector<ObjectRef> root_kids(const PageTreeRoot& root) {
  std::vector<ObjectRef> out;
  auto dict = resolve_dict_copy(*root.store, root.root);
  if (!dict || !*dict) return out;
  auto kids = root.store->dict_get(**dict, "Kids");
  if (!kids || !*kids) return out;
  const core::Array* arr = (*kids)->as_array();
  if (arr == nullptr) return out;
  for (const PdfObject& item : *arr) {
    if (auto r = item.as_ref()) out.push_back(*r);
  }
  return out;
}

core::Status write_root_kids(const PageTreeRoot& root, const std::vector<ObjectRef>& kids) {
  auto dict = resolve_dict_copy(*root.store, root.root);
  if (!dict) return std::unexpected(std::move(dict.error()));
  if (!*dict) return std::unexpected(CoreError::xref(0, "root /Pages is not a dictionary"));
  Dictionary r = std::move(**dict);
  r.set("Kids", ref_array(kids));
  r.set("Count", PdfObject(static_cast<std::int64_t>(kids.size())));
  return root.store->update_object(root.root.num, PdfObject(std::move(r)));
}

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
  const core::Rect r = core::normalized(rect);
  // fmax/fmin keep the other operand when one is NaN, so a NaN coordinate of
  // the rectangle gives way to the MediaBox.
  core::Rect c{std::fmax(r.x0, media.x0), std::fmax(r.y0, media.y0), std::fmin(r.x1, media.x1),
               std::fmin(r.y1, media.y1)};
  if (c.x1 < c.x0 || c.y1 < c.y0) c = core::Rect{};
  return set_page_entry(root, index, "CropBox", box_array(c));
}

PdfObject box_array(const core::Rect& r) {
  return PdfObject(core::Array{PdfObject(r.x0), PdfObject(r.y0), PdfObject(r.x1), PdfObject(r.y1)});
}

}  // namespace pagewren::edit::page_ops
