#include "edit/annot_delete.h"

#include <algorithm>
#include <unordered_set>
#include <utility>
#include <vector>

#include "edit/annot.h"
#include "edit/toc.h"

namespace pagewren::edit::annot {

namespace {

using core::Dictionary;
using core::ObjectRef;
using core::PdfObject;

using Numbers = std::unordered_set<std::uint32_t>;

// A dictionary value: direct, or the dictionary (or stream dictionary) a
// reference names; `hold` keeps a resolved object alive.
const Dictionary* dict_value(core::DocumentStore& store, const PdfObject* v, core::SharedObject& hold) {
  if (v == nullptr) return nullptr;
  if (auto r = v->as_ref()) {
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
void collect_held(core::DocumentStore& store, const Dictionary& annot, Numbers& out) {
  core::SharedObject ap_hold, fs_hold, ef_hold;
  add_ref(out, annot.get("AP"));
  if (const Dictionary* ap = dict_value(store, annot.get("AP"), ap_hold)) {
    for (const char* key : {"N", "D", "R"}) {
      const PdfObject* v = ap->get(key);
      add_ref(out, v);
      if (v != nullptr && v->as_dict())
        for (const auto& [state, stream] : *v->as_dict()) add_ref(out, &stream);
    }
  }
  add_ref(out, annot.get("FS"));
  if (const Dictionary* fs = dict_value(store, annot.get("FS"), fs_hold)) {
    add_ref(out, fs->get("EF"));
    if (const Dictionary* ef = dict_value(store, fs->get("EF"), ef_hold))
      for (const auto& [key, value] : *ef) add_ref(out, &value);
  }
  add_ref(out, annot.get("Popup"));
}

// What may not be deleted along with the annotation `target` and its popup:
// the page, every other object /Annots lists, and what the other
// annotations hold (`held`, also returned on its own).
Numbers protected_numbers(core::DocumentStore& store, ObjectRef page, const core::Array& items,
                          std::uint32_t target, std::uint32_t popup, Numbers& held) {
  Numbers out{page.num};
  for (const PdfObject& item : items) {
    core::SharedObject hold;
    const auto r = item.as_ref();
    if (r && (r->num == target || r->num == popup)) continue;
    if (r) out.insert(r->num);
    if (const Dictionary* d = dict_value(store, &item, hold)) collect_held(store, *d, held);
  }
  out.insert(held.begin(), held.end());
  out.erase(target);
  out.erase(popup);
  return out;
}

bool is_stream(core::DocumentStore& store, ObjectRef r) {
  auto obj = store.resolve(r);
  return obj && *obj && (*obj)->is_stream();
}

// An object that stands for an annotation: a dictionary (or stream) whose
// /Type, if it is a name, is /Annot.
bool looks_like_annotation(const Dictionary& d) {
  const PdfObject* type = d.get("Type");
  return type == nullptr || !type->as_name() || type->is_name("Annot");
}

// The objects `annot` owns that are free to go: an appearance stream, a file
// specification and its embedded-file streams. Not the popup.
std::vector<std::uint32_t> owned_objects(core::DocumentStore& store, const Dictionary& annot, const Numbers& kept) {
  std::vector<std::uint32_t> out;
  auto take = [&](std::uint32_t n) {
    if (!kept.contains(n) && std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
  };
  core::SharedObject ap_hold, fs_hold, ef_hold;
  if (const Dictionary* ap = dict_value(store, annot.get("AP"), ap_hold)) {
    const PdfObject* n = ap->get("N");
    if (auto r = n != nullptr ? n->as_ref() : std::nullopt; r && is_stream(store, *r)) take(r->num);
  }
  const PdfObject* fs = annot.get("FS");
  if (auto fs_ref = fs != nullptr ? fs->as_ref() : std::nullopt) {
    const Dictionary* spec = dict_value(store, fs, fs_hold);
    if (spec != nullptr) {
      const PdfObject* type = spec->get("Type");
      const bool is_spec = type == nullptr || !type->as_name() || type->is_name("Filespec") || type->is_name("F");
      if (const PdfObject* ef = spec->get("EF"); ef != nullptr && ef->dict_or_stream_dict()) {
        for (const auto& [key, value] : *ef->dict_or_stream_dict())
          if (auto r = value.as_ref(); r && is_stream(store, *r)) take(r->num);
      }
      if (is_spec) take(fs_ref->num);
    }
  }
  return out;
}

}  // namespace

core::Status delete_annot(core::DocumentStore& store, ObjectRef page, std::uint32_t num, std::uint16_t gen) {
  auto edits = store.lock_edits();
  auto page_obj = store.resolve(page);
  if (!page_obj) return core::fail(std::move(page_obj.error()));
  const Dictionary* pd = *page_obj ? (*page_obj)->dict_or_stream_dict() : nullptr;
  if (pd == nullptr) return core::fail(core::CoreError::invalid_argument("page is not a dictionary"));
  auto items = page_annots_array(store, *pd);
  if (!items) return core::fail(std::move(items.error()));
  const bool listed = std::ranges::any_of(*items, [&](const PdfObject& item) {
    auto r = item.as_ref();
    return r && r->num == num;
  });
  if (!listed) return {};

  // The annotation and its popup, when both can be read.
  std::optional<Dictionary> annot;
  bool deletable = false;
  if (auto obj = store.resolve(ObjectRef{num, gen}); obj && *obj && num != page.num) {
    if (const Dictionary* d = (*obj)->dict_or_stream_dict()) {
      annot = *d;
      deletable = looks_like_annotation(*d);
    }
  }
  std::optional<Dictionary> popup;
  std::uint32_t popup_num = 0;
  if (annot) {
    const PdfObject* p = annot->get("Popup");
    if (auto r = p != nullptr ? p->as_ref() : std::nullopt; r && r->num != num) {
      if (auto obj = store.resolve(*r); obj && *obj && (*obj)->dict_or_stream_dict()) {
        const Dictionary& d = *(*obj)->dict_or_stream_dict();
        const PdfObject* sub = d.get("Subtype");
        const PdfObject* parent = d.get("Parent");
        const auto parent_ref = parent != nullptr ? parent->as_ref() : std::nullopt;
        const bool ours = parent == nullptr || (parent_ref && parent_ref->num == num);
        if (sub != nullptr && sub->is_name("Popup") && ours) {
          popup = d;
          popup_num = r->num;
        }
      }
    }
  }

  Numbers held;
  const Numbers kept = protected_numbers(store, page, *items, num, popup_num, held);
  if (popup_num != 0 && held.contains(popup_num)) popup.reset();  // another annotation names it too
  std::vector<std::uint32_t> doomed;
  if (annot && deletable) doomed = owned_objects(store, *annot, kept);
  if (popup) {
    for (std::uint32_t n : owned_objects(store, *popup, kept))
      if (std::find(doomed.begin(), doomed.end(), n) == doomed.end()) doomed.push_back(n);
  }
  for (std::uint32_t n : doomed) (void)store.delete_object(n);

  const std::uint32_t popup_gone = popup ? popup_num : 0;
  core::Array remaining;
  remaining.reserve(items->size());
  for (const PdfObject& item : *items) {
    auto r = item.as_ref();
    if (r && (r->num == num || (popup_gone != 0 && r->num == popup_gone))) continue;
    remaining.push_back(item);
  }
  Dictionary copy = *pd;
  copy.set("Annots", PdfObject(std::move(remaining)));
  if (auto ok = toc::write_dict_back(store, page.num, **page_obj, std::move(copy)); !ok) return ok;
  if (popup_gone != 0) (void)store.delete_object(popup_gone);
  if (!deletable) return {};
  return store.delete_object(num);
}

}  // namespace pagewren::edit::annot
