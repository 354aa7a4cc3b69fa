#include "edit/annot_delete.h"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "edit/annot.h"
#include "edit/form.h"
#include "edit/toc.h"

namespace pagewren::edit::annot {

namespace {

using core::Dictionary;
using core::ObjectRef;
using core::PdfObject;

using Numbers = std::unordered_set<std::uint32_t>;

// A dictionary value: direct, or the dictionary (or stream dictionary) a
// reference names; `hold` keeps a resolved object alive.
const Dictionary* dict_value(core::DocumentStore& store, const PdfObject* v, core::SharedObject& hold,
                             Numbers* read = nullptr) {
  if (v == nullptr) return nullptr;
  if (auto r = v->as_ref()) {
    if (read != nullptr) read->insert(r->num);
    auto obj = store.resolve(*r);
    if (!obj || !*obj) return nullptr;
    hold = std::move(*obj);
    return hold->dict_or_stream_dict();
  }
  return v->dict_or_stream_dict();
}

void add_ref(Numbers& out, const PdfObject* v) {
  if (v == nullptr) return;
  if (auto r = v->as_ref()) out.insert(r->num);
}

// The numbers an annotation refers to as its appearances (every state of
// /N, /D and /R), file specification, embedded files and popup.
void collect_held(core::DocumentStore& store, const Dictionary& annot, Numbers& out, Numbers* read = nullptr) {
  core::SharedObject ap_hold, fs_hold, ef_hold;
  add_ref(out, annot.get("AP"));
  if (const Dictionary* ap = dict_value(store, annot.get("AP"), ap_hold, read)) {
    for (const char* key : {"N", "D", "R"}) {
      const PdfObject* v = ap->get(key);
      add_ref(out, v);
      if (v != nullptr && v->as_dict())
        for (const auto& [state, stream] : *v->as_dict()) add_ref(out, &stream);
    }
  }
  add_ref(out, annot.get("FS"));
  if (const Dictionary* fs = dict_value(store, annot.get("FS"), fs_hold, read)) {
    add_ref(out, fs->get("EF"));
    if (const Dictionary* ef = dict_value(store, fs->get("EF"), ef_hold, read))
      for (const auto& [key, value] : *ef) add_ref(out, &value);
  }
  add_ref(out, annot.get("Popup"));
}

// What the annotations of one page hold (collect_held), kept between
// deletions: deleting one annotation after another from a crowded page
// reads the other annotations once, not on every deletion. The record
// holds while nothing it was read from has been written since: the page
// (so also /Annots written into it), an indirect /Annots array, each listed
// annotation and the dictionaries they name. A deletion brings it up to
// date itself.
struct PageHolds {
  std::uint32_t page = 0;
  std::uint64_t checked_at = 0;
  Numbers listed;                                                     // the numbers /Annots lists
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> held_by;  // listed annotation -> what it holds
  std::unordered_map<std::uint32_t, std::uint32_t> holders;          // number -> how many items hold it
  Numbers sources;                                                    // every number read besides the page
};

constexpr ObjectRef kDocumentKey{0, 0};

std::shared_ptr<PageHolds> build_holds(core::DocumentStore& store, ObjectRef page, const Dictionary& page_dict,
                                       const core::Array& items) {
  auto rec = std::make_shared<PageHolds>();
  rec->page = page.num;
  rec->checked_at = store.epoch();
  if (const PdfObject* a = page_dict.get("Annots"); a != nullptr && a->as_ref()) rec->sources.insert(a->as_ref()->num);
  for (const PdfObject& item : items) {
    core::SharedObject hold;
    const auto r = item.as_ref();
    Numbers held;
    if (r) rec->listed.insert(r->num);
    if (const Dictionary* d = dict_value(store, &item, hold, &rec->sources)) collect_held(store, *d, held, &rec->sources);
    for (std::uint32_t n : held) ++rec->holders[n];
    if (r) {
      auto& mine = rec->held_by[r->num];
      mine.insert(mine.end(), held.begin(), held.end());
    }
  }
  return rec;
}

// The record of the page, the kept one when it still holds.
std::shared_ptr<PageHolds> page_holds(core::DocumentStore& store, ObjectRef page, const Dictionary& page_dict,
                                      const core::Array& items) {
  if (auto last = store.last_derived_value(kDocumentKey, core::DerivedKind::AnnotHolds)) {
    auto rec = std::const_pointer_cast<PageHolds>(std::static_pointer_cast<const PageHolds>(last));
    if (rec->page == page.num) {
      if (auto written = store.written_since(rec->checked_at)) {
        const bool holds = std::none_of(written->begin(), written->end(), [&](std::uint32_t n) {
          return n == page.num || rec->sources.contains(n) || rec->listed.contains(n);
        });
        if (holds) return rec;
      }
    }
  }
  return build_holds(store, page, page_dict, items);
}

// The record once the listed items `gone` have left the page.
void forget_items(PageHolds& rec, const Numbers& gone) {
  for (std::uint32_t n : gone) {
    if (!rec.listed.erase(n)) continue;
    auto it = rec.held_by.find(n);
    if (it == rec.held_by.end()) continue;
    for (std::uint32_t h : it->second)
      if (auto c = rec.holders.find(h); c != rec.holders.end() && --c->second == 0) rec.holders.erase(c);
    rec.held_by.erase(it);
  }
}

// What may not be deleted along with the annotations `doomed` and their
// popups: the page, every other object /Annots lists, and what the other
// annotations hold (`held`, also returned on its own), told for the numbers
// `asked` only.
Numbers protected_numbers(const PageHolds& rec, ObjectRef page, const Numbers& doomed, const Numbers& asked,
                          Numbers& held) {
  Numbers out;
  for (std::uint32_t n : asked) {
    auto c = rec.holders.find(n);
    std::int64_t others = c != rec.holders.end() ? c->second : 0;
    for (std::uint32_t d : doomed) {
      auto it = rec.held_by.find(d);
      if (it != rec.held_by.end()) others -= std::count(it->second.begin(), it->second.end(), n);
    }
    if (others > 0) held.insert(n);
    if (doomed.contains(n)) continue;
    if (n == page.num || rec.listed.contains(n) || others > 0) out.insert(n);
  }
  return out;
}
bool is_stream(core::DocumentStore& store, ObjectRef r) {
  auto obj = store.resolve(r);
  return obj && *obj && (*obj)->is_stream();
}

// The objects `annot` owns that are free to go: an appearance stream, a file
// specification and its embedded-file streams. Not the popup.
std::vector<std::uint32_t> owned_objects(core::DocumentStore& store, const Dictionary& annot, const Numbers& kept) {
  std::vector<std::uint32_t> out;
  Numbers seen;
  auto take = [&](std::uint32_t n) {
    if (!kept.contains(n) && seen.insert(n).second) out.push_back(n);
  };
  core::SharedObject ap_hold, fs_hold, ef_hold;
  if (const Dictionary* ap = dict_value(store, annot.get("AP"), ap_hold)) {
    const PdfObject* n = ap->get("N");
    if (auto r = n != nullptr ? n->as_ref() : std::nullopt; r && is_stream(store, *r)) take(r->num);
  }
  const PdfObject* fs = annot.get("FS");
  if (auto fs_ref = fs != nullptr ? fs->as_ref() : std::nullopt) {
    const Dictionary* filespec = dict_value(store, fs, fs_hold);
    if (filespec != nullptr) {
      const PdfObject* type = filespec->get("Type");
      const bool is_spec = type == nullptr || !type->as_name() || type->is_name("Filespec") || type->is_name("F");
      if (const PdfObject* ef = filespec->get("EF"); ef != nullptr && ef->dict_or_stream_dict()) {
        for (const auto& [key, value] : *ef->dict_or_stream_dict())
          if (auto r = value.as_ref(); r && is_stream(store, *r)) take(r->num);
      }
      if (is_spec) take(fs_ref->num);
    }
  }
  return out;
}


// ---- the form a deleted widget leaves ----

// The array under `key` of `dict` without the references numbered in
// `gone`: a direct array is rewritten in `dict` (the caller writes `dict`
// back), an array named by a reference is updated in the store. Returns how
// many references the array keeps; none when there is no such array or
// nothing was removed (so the caller need not write).
core::Result<std::optional<std::size_t>> drop_refs(core::DocumentStore& store, Dictionary& dict, std::string_view key,
                                                   const Numbers& gone) {
  const PdfObject* entry = dict.get(key);
  if (entry == nullptr) return std::optional<std::size_t>{};
  core::SharedObject hold;
  const core::Array* items = entry->as_array();
  const auto indirect = entry->as_ref();
  if (indirect) {
    auto obj = store.resolve(*indirect);
    if (!obj) return core::fail(std::move(obj.error()));
    hold = std::move(*obj);
    items = hold ? hold->as_array() : nullptr;
  }
  if (items == nullptr) return std::optional<std::size_t>{};
  core::Array kept;
  kept.reserve(items->size());
  std::size_t refs = 0;
  for (const PdfObject& item : *items) {
    const auto r = item.as_ref();
    if (r && gone.contains(r->num)) continue;
    refs += r ? 1 : 0;
    kept.push_back(item);
  }
  if (kept.size() == items->size()) return std::optional<std::size_t>{};
  if (indirect) {
    if (auto ok = store.update_object(indirect->num, PdfObject(std::move(kept))); !ok)
      return core::fail(std::move(ok.error()));
  } else {
    dict.set(key, PdfObject(std::move(kept)));
  }
  return std::optional<std::size_t>{refs};
}

// Takes `node` out of its parent's /Kids; a parent left without kids is a
// field without widgets and goes too (into `gone`, up the chain, bounded by
// the field-tree depth). A parent that is itself an annotation is kept.
// True when the node's /Parent listed it (so it is unlinked).
core::Result<bool> detach_from_parent(core::DocumentStore& store, ObjectRef node, const Dictionary& node_dict,
                                      Numbers& gone, std::vector<std::uint32_t>& fields_gone) {
  const Dictionary* current = &node_dict;
  Dictionary held;
  ObjectRef child = node;
  for (int depth = 0; depth <= form::kMaxFieldDepth; ++depth) {
    const PdfObject* p = current->get("Parent");
    const auto parent = p != nullptr ? p->as_ref() : std::nullopt;
    if (!parent || gone.contains(parent->num)) return depth > 0;
    auto obj = store.resolve(*parent);
    if (!obj || !*obj) return depth > 0;
    const Dictionary* pd = (*obj)->dict_or_stream_dict();
    if (pd == nullptr) return depth > 0;
    Dictionary copy = *pd;
    auto left = drop_refs(store, copy, "Kids", Numbers{child.num});
    if (!left) return core::fail(std::move(left.error()));
    if (!*left) return depth > 0;  // the parent does not list it
    if (auto ok = toc::write_dict_back(store, parent->num, **obj, copy); !ok) return core::fail(std::move(ok.error()));
    if (**left != 0 || copy.contains("Subtype")) return true;
    gone.insert(parent->num);
    fields_gone.push_back(parent->num);
    held = std::move(copy);
    current = &held;
    child = *parent;
  }
  return true;
}

// Takes the references numbered in `gone` out of every /Kids of the field
// tree below /Fields: for widgets whose /Parent does not lead to the field
// that lists them (some producers leave /Parent out of kids that carry a
// /T of their own). A field left without kids goes too, up the tree. The
// walk keeps a visited set and the field-tree depth bound. True when the
// node itself is gone.
core::Result<bool> sweep_kids(core::DocumentStore& store, ObjectRef node, int depth, Numbers& visited, Numbers& gone,
                              std::vector<std::uint32_t>& fields_gone) {
  if (depth > form::kMaxFieldDepth || !visited.insert(node.num).second) return gone.contains(node.num);
  auto obj = store.resolve(node);
  if (!obj || !*obj || (*obj)->dict_or_stream_dict() == nullptr) return gone.contains(node.num);
  const Dictionary* d = (*obj)->dict_or_stream_dict();
  const std::vector<ObjectRef> kids = form::kid_refs(store, *d);
  if (kids.empty()) return gone.contains(node.num);
  for (const ObjectRef& kid : kids) {
    auto kid_gone = sweep_kids(store, kid, depth + 1, visited, gone, fields_gone);
    if (!kid_gone) return kid_gone;
  }
  Dictionary copy = *d;
  auto left = drop_refs(store, copy, "Kids", gone);
  if (!left) return core::fail(std::move(left.error()));
  if (!*left) return false;
  if (auto ok = toc::write_dict_back(store, node.num, **obj, copy); !ok) return core::fail(std::move(ok.error()));
  if (**left != 0 || copy.contains("Subtype")) return false;
  gone.insert(node.num);
  fields_gone.push_back(node.num);
  return true;
}

core::Status sweep_field_tree(core::DocumentStore& store, Numbers& gone, std::vector<std::uint32_t>& fields_gone) {
  auto form = form::acroform_dict(store);
  if (!form) return {};
  Numbers visited;
  for (const ObjectRef& f : form::field_refs(store, *form).value_or(std::vector<ObjectRef>{}))
    if (auto ok = sweep_kids(store, f, 0, visited, gone, fields_gone); !ok) return core::fail(std::move(ok.error()));
  return {};
}

// Removes the numbers in `gone` from the form dictionary's /Fields and its
// calculation order /CO; true when either changed.
core::Result<bool> drop_from_form(core::DocumentStore& store, Dictionary& form, const Numbers& gone) {
  bool changed = false;
  for (const char* key : {"Fields", "CO"}) {
    auto left = drop_refs(store, form, key, gone);
    if (!left) return core::fail(std::move(left.error()));
    changed = changed || left->has_value();
  }
  return changed;
}

// Removes the numbers in `gone` from /AcroForm /Fields and /CO (a form
// dictionary named by a reference or written into the catalog).
core::Status drop_from_fields(core::DocumentStore& store, const Numbers& gone) {
  auto root = store.root_ref();
  if (!root) return {};
  if (auto form_ref = form::acroform_ref(store)) {
    auto obj = store.resolve(*form_ref);
    if (!obj || !*obj || (*obj)->dict_or_stream_dict() == nullptr) return {};
    Dictionary form = *(*obj)->dict_or_stream_dict();
    auto changed = drop_from_form(store, form, gone);
    if (!changed) return core::fail(std::move(changed.error()));
    if (!*changed) return {};
    return toc::write_dict_back(store, form_ref->num, **obj, std::move(form));
  }
  auto cat = store.resolve(*root);
  if (!cat || !*cat || (*cat)->dict_or_stream_dict() == nullptr) return {};
  const PdfObject* af = (*cat)->dict_or_stream_dict()->get("AcroForm");
  if (af == nullptr || !af->as_dict()) return {};
  Dictionary form = *af->as_dict();
  auto changed = drop_from_form(store, form, gone);
  if (!changed) return core::fail(std::move(changed.error()));
  if (!*changed) return {};
  Dictionary copy = *(*cat)->dict_or_stream_dict();
  copy.set("AcroForm", PdfObject(std::move(form)));
  return toc::write_dict_back(store, root->num, **cat, std::move(copy));
}

bool is_widget_dict(const Dictionary& d) {
  const PdfObject* sub = d.get("Subtype");
  return sub != nullptr && sub->is_name("Widget");
}

}  // namespace

core::Status delete_annots(core::DocumentStore& store, ObjectRef page, std::span<const ObjectRef> targets) {
  auto edits = store.lock_edits();
  auto page_obj = store.resolve(page);
  if (!page_obj) return core::fail(std::move(page_obj.error()));
  const Dictionary* pd = *page_obj ? (*page_obj)->dict_or_stream_dict() : nullptr;
  if (pd == nullptr) return core::fail(core::CoreError::invalid_argument("page is not a dictionary"));
  auto items = page_annots_array(store, *pd);
  if (!items) return core::fail(std::move(items.error()));
  const std::shared_ptr<PageHolds> holds = page_holds(store, page, *pd, *items);
  const Numbers& listed = holds->listed;

  // The annotations to delete that the page lists, read when they can be,
  // and their popups.
  struct Doomed {
    ObjectRef ref;
    std::optional<Dictionary> annot;  // set when it may be deleted
    std::uint32_t popup = 0;
    std::optional<Dictionary> popup_dict;
  };
  std::vector<Doomed> doomed;
  Numbers doomed_numbers;
  for (const ObjectRef& t : targets) {
    if (!listed.contains(t.num) || !doomed_numbers.insert(t.num).second) continue;
    Doomed d{t, std::nullopt, 0, std::nullopt};
    if (auto obj = store.resolve(t); obj && *obj && t.num != page.num) {
      if (const Dictionary* a = (*obj)->dict_or_stream_dict(); a != nullptr && looks_like_annotation(*a)) d.annot = *a;
    }
    doomed.push_back(std::move(d));
  }
  if (doomed.empty()) return {};
  for (Doomed& d : doomed) {
    if (!d.annot) continue;
    const PdfObject* p = d.annot->get("Popup");
    const auto r = p != nullptr ? p->as_ref() : std::nullopt;
    if (!r || r->num == d.ref.num || doomed_numbers.contains(r->num)) continue;
    auto obj = store.resolve(*r);
    if (!obj || !*obj || !(*obj)->dict_or_stream_dict()) continue;
    const Dictionary& popup = *(*obj)->dict_or_stream_dict();
    const PdfObject* sub = popup.get("Subtype");
    const PdfObject* parent = popup.get("Parent");
    const auto parent_ref = parent != nullptr ? parent->as_ref() : std::nullopt;
    const bool ours = parent == nullptr || (parent_ref && parent_ref->num == d.ref.num);
    if (sub != nullptr && sub->is_name("Popup") && ours) {
      d.popup = r->num;
      d.popup_dict = popup;
    }
  }
  Numbers going = doomed_numbers;
  for (const Doomed& d : doomed)
    if (d.popup != 0) going.insert(d.popup);

  // Whether what the doomed annotations own may go is asked of the record
  // for those numbers only.
  Numbers asked;
  for (const Doomed& d : doomed) {
    if (d.annot)
      for (std::uint32_t n : owned_objects(store, *d.annot, {})) asked.insert(n);
    if (d.popup != 0) {
      asked.insert(d.popup);
      for (std::uint32_t n : owned_objects(store, *d.popup_dict, {})) asked.insert(n);
    }
  }
  Numbers held;
  const Numbers kept = protected_numbers(*holds, page, going, asked, held);
  std::vector<std::uint32_t> objects;
  Numbers taken;
  Numbers popups_gone;
  auto take = [&](const std::vector<std::uint32_t>& owned) {
    for (std::uint32_t n : owned)
      if (taken.insert(n).second) objects.push_back(n);
  };
  for (const Doomed& d : doomed) {
    if (d.annot) take(owned_objects(store, *d.annot, kept));
    // A popup another annotation names too stays.
    if (d.popup != 0 && !held.contains(d.popup) && popups_gone.insert(d.popup).second)
      take(owned_objects(store, *d.popup_dict, kept));
  }
  for (std::uint32_t n : objects) (void)store.delete_object(n);

  core::Array remaining;
  remaining.reserve(items->size());
  for (const PdfObject& item : *items) {
    auto r = item.as_ref();
    if (r && (doomed_numbers.contains(r->num) || popups_gone.contains(r->num))) continue;
    remaining.push_back(item);
  }
  Dictionary copy = *pd;
  copy.set("Annots", PdfObject(std::move(remaining)));
  if (auto ok = toc::write_dict_back(store, page.num, **page_obj, std::move(copy)); !ok) return ok;
  for (std::uint32_t n : popups_gone) (void)store.delete_object(n);

  // A deleted widget leaves its field's /Kids and /AcroForm /Fields; a field
  // left without widgets goes with it.
  Numbers fields_gone_set;
  std::vector<std::uint32_t> fields_gone;
  std::vector<std::uint32_t> unparented;  // widgets their /Parent does not list
  for (const Doomed& d : doomed) {
    if (!d.annot || !is_widget_dict(*d.annot)) continue;
    fields_gone_set.insert(d.ref.num);
    auto detached = detach_from_parent(store, d.ref, *d.annot, fields_gone_set, fields_gone);
    if (!detached) return core::fail(std::move(detached.error()));
    if (!*detached) unparented.push_back(d.ref.num);
  }
  // Such a widget is a field of /Fields (drop_from_fields sees to it) or a
  // kid that does not name its field: then the tree is searched for it.
  if (!unparented.empty()) {
    Numbers top;
    if (auto form = form::acroform_dict(store))
      for (const ObjectRef& f : form::field_refs(store, *form).value_or(std::vector<ObjectRef>{})) top.insert(f.num);
    if (!std::all_of(unparented.begin(), unparented.end(), [&](std::uint32_t n) { return top.contains(n); }))
      if (auto ok = sweep_field_tree(store, fields_gone_set, fields_gone); !ok) return ok;
  }
  if (!fields_gone_set.empty())
    if (auto ok = drop_from_fields(store, fields_gone_set); !ok) return ok;
  for (std::uint32_t n : fields_gone) (void)store.delete_object(n);

  for (const Doomed& d : doomed) {
    if (!d.annot) continue;
    if (auto ok = store.delete_object(d.ref.num); !ok) return ok;
  }
  Numbers unlisted = doomed_numbers;
  unlisted.insert(popups_gone.begin(), popups_gone.end());
  forget_items(*holds, unlisted);
  holds->checked_at = store.epoch();
  store.keep_derived_value(kDocumentKey, core::DerivedKind::AnnotHolds, holds, holds->checked_at);
  return {};
}

core::Status delete_annot(core::DocumentStore& store, ObjectRef page, std::uint32_t num, std::uint16_t gen) {
  const ObjectRef target{num, gen};
  return delete_annots(store, page, {&target, 1});
}

}  // namespace pagewren::edit::annot
