// The structure tree's text of redacted content (see redact_struct.h).
#include "edit/redact_struct.h"

#include <map>
#include <optional>
#include <set>

namespace pagewren::edit::redact {

using core::Dictionary;
using core::PdfObject;

namespace {

// A failed or empty resolve gives null; a direct value is wrapped in a copy. Either way the caller
// holds a share of the object, and pointers into it last only as long as that share.
core::SharedObject load(core::DocumentStore& store, const PdfObject& value) {
  if (auto r = value.as_ref()) {
    auto o = store.resolve(*r);
    return o && *o ? *o : nullptr;
  }
  return std::make_shared<const PdfObject>(value);
}

const Dictionary* dict_of(const core::SharedObject& o) { return o ? o->dict_or_stream_dict() : nullptr; }

// The value of `key` in a number tree.
std::optional<PdfObject> number_tree_get(core::DocumentStore& store, const PdfObject& root, std::int64_t key) {
  core::SharedObject node = load(store, root);
  // The bound also ends a tree whose /Kids lead back to a node above; a key not found by then
  // counts as absent.
  for (int depth = 0; depth < kMaxNumberTreeDepth; ++depth) {
    const Dictionary* d = dict_of(node);
    if (d == nullptr) return std::nullopt;
    // A node with /Nums is taken as a leaf: the search ends here, found or not.
    if (const PdfObject* nums = d->get("Nums")) {
      const core::SharedObject arr = load(store, *nums);
      if (const core::Array* a = arr ? arr->as_array() : nullptr) {
        // Keys and values alternate, and a last key without a value is passed over: of five items
        // the pairs at 0 and 2 are read, and i = 4 fails the test.
        for (std::size_t i = 0; i + 1 < a->size(); i += 2) {
          if ((*a)[i].as_int() == std::optional<std::int64_t>(key)) return (*a)[i + 1];
        }
      }
      return std::nullopt;
    }
    const PdfObject* kids = d->get("Kids");
    const core::SharedObject arr = kids != nullptr ? load(store, *kids) : nullptr;
    const core::Array* a = arr ? arr->as_array() : nullptr;
    if (a == nullptr) return std::nullopt;
    core::SharedObject next;
    for (const PdfObject& kid : *a) {
      core::SharedObject k = load(store, kid);
      const Dictionary* kd = dict_of(k);
      if (kd == nullptr) continue;
      const PdfObject* limits = kd->get("Limits");
      const core::Array* l = limits != nullptr ? limits->as_array() : nullptr;
      if (l != nullptr && l->size() == 2) {
        auto lo = (*l)[0].as_int(), hi = (*l)[1].as_int();
        // For key 7, a kid with limits 0 and 5 is passed over and one with 6 and 10 is followed.
        if (lo && hi && (key < *lo || key > *hi)) continue;
      }
      next = std::move(k);
      break;
    }
    if (!next) return std::nullopt;
    node = std::move(next);
  }
  return std::nullopt;
}

}  // namespace

// Works in two passes: the sections give the numbers of the elements that own them, then each
// owner is followed up its /P chain. Without a readable catalog, structure tree or /ParentTree the
// result is empty, not an error.
std::vector<std::pair<std::uint32_t, PdfObject>> stripped_elements(core::DocumentStore& store,
                                                                   std::span<const TouchedSection> sections) {
  std::vector<std::pair<std::uint32_t, PdfObject>> out;
  if (sections.empty()) return out;
  auto root = store.root_ref();
  if (!root) return out;
  auto catalog = store.resolve(*root);
  const Dictionary* cat = catalog && *catalog ? (*catalog)->dict_or_stream_dict() : nullptr;
  const PdfObject* tree_v = cat != nullptr ? cat->get("StructTreeRoot") : nullptr;
  const core::SharedObject tree = tree_v != nullptr ? load(store, *tree_v) : nullptr;
  const Dictionary* tree_d = dict_of(tree);
  const PdfObject* parents = tree_d != nullptr ? tree_d->get("ParentTree") : nullptr;
  if (parents == nullptr) return out;

  // The elements that own each section.
  std::set<std::uint32_t> owners;
  std::map<std::uint32_t, std::optional<PdfObject>> by_holder;  // /StructParents entry of each holder
  for (const TouchedSection& s : sections) {
    auto [it, fresh] = by_holder.try_emplace(s.holder);
    // A failed lookup stays as nullopt, so a holder is tried once however many sections it has.
    if (fresh) {
      auto holder = store.resolve(s.holder, 0);
      const Dictionary* hd = holder && *holder ? (*holder)->dict_or_stream_dict() : nullptr;
      const PdfObject* sp = hd != nullptr ? hd->get("StructParents") : nullptr;
      if (sp != nullptr && sp->as_int()) it->second = number_tree_get(store, *parents, *sp->as_int());
    }
    if (!it->second || s.mcid < 0) continue;
    const core::SharedObject arr = load(store, *it->second);
    const core::Array* a = arr ? arr->as_array() : nullptr;
    // With /StructParents 3 and MCID 2, item 2 of the tree's entry 3 names the owner. The cast
    // relies on the negative test above.
    if (a == nullptr || static_cast<std::uint64_t>(s.mcid) >= a->size()) continue;
    if (auto r = (*a)[static_cast<std::size_t>(s.mcid)].as_ref()) owners.insert(r->num);
  }
  // The owners and the elements above them, each once.
  std::set<std::uint32_t> done;
  for (std::uint32_t n : owners) {
    std::uint32_t at = n;
    // An element already done ends the walk, since an earlier walk went on up from it; this also
    // ends a /P loop. With owners 12 and 15 both under 9, the second walk handles 15 and stops at
    // 9.
    for (int depth = 0; depth < kMaxStructDepth && done.insert(at).second; ++depth) {
      auto o = store.resolve(at, 0);
      if (!o || !*o || (*o)->dict_or_stream_dict() == nullptr) break;
      const Dictionary& d = *(*o)->dict_or_stream_dict();
      const PdfObject* type = d.get("Type");
      if (type != nullptr && type->is_name("StructTreeRoot")) break;
      bool has = false;
      for (const char* key : {"ActualText", "Alt", "E", "T"}) has = has || d.contains(key);
      if (has) {
        // The resolved object is shared and const, so the keys are taken from a copy. An element
        // with none of them is not written back, but the walk still goes on to its parent.
        PdfObject copy = **o;
        for (const char* key : {"ActualText", "Alt", "E", "T"}) copy.dict_or_stream_dict_mut()->remove(key);
        out.emplace_back(at, std::move(copy));
      }
      const PdfObject* p = d.get("P");
      if (p == nullptr || !p->as_ref()) break;
      at = p->as_ref()->num;
    }
  }
  return out;
}

}  // namespace pagewren::edit::redact
