/*
 * Reads text and listings from annotations through borrowed handles, which pair a store pointer
 * with object references. The store must outlive the handles made here. Both listing functions for
 * annotations get their /NM text from text_entry, so an unreadable annotation shows up as an empty
 * string and not as an error.
 */
#include "edit/annot_ref.h"

#include <utility>

#include "core/pagetree.h"
#include "core/text_string.h"

namespace pagewren::edit {

namespace annot {

std::string text_entry(const AnnotRef& annot, std::string_view key) {
  if (annot.store == nullptr) return {};
  auto obj = annot.store->resolve(annot.annot);
  if (!obj || !*obj) return {};
  const core::Dictionary* d = (*obj)->dict_or_stream_dict();
  if (d == nullptr) return {};
  const core::PdfObject* v = d->get(key);
  if (v == nullptr || !v->as_string()) return {};
  return core::decode_text_string(v->as_string()->bytes);
}

std::vector<AnnotXref> page_annot_xrefs(core::DocumentStore& store, std::uint64_t index) {
  std::vector<AnnotXref> out;
  const std::vector<core::ObjectRef> pages = core::pagetree::page_refs(store);
  // Guards the lookups of pages[index] below.
  if (index >= pages.size()) return out;
  auto page = store.resolve(pages[index]);
  if (!page || !*page) return out;
  const core::Dictionary* d = (*page)->dict_or_stream_dict();
  if (d == nullptr) return out;
  auto annots = store.dict_get(*d, "Annots");
  if (!annots || !*annots || !(*annots)->as_array()) return out;
  for (const core::PdfObject& item : *(*annots)->as_array()) {
    auto ref = item.as_ref();
    // An annotation written directly into the array has no object number to report, so it gets no
    // row.
    if (!ref) continue;
    AnnotXref row{ref->num, {}, text_entry(AnnotRef{&store, pages[index], *ref}, "NM")};
    // A reference that does not resolve still gets its row, with empty subtype and id, so the
    // caller sees its number.
    if (auto obj = store.resolve(*ref); obj && *obj) {
      if (const core::Dictionary* a = (*obj)->dict_or_stream_dict()) {
        if (const core::PdfObject* sub = a->get("Subtype"); sub != nullptr && sub->as_name()) row.subtype = *sub->as_name();
      }
    }
    out.push_back(std::move(row));
  }
  return out;
}

std::vector<std::string> collect_nm_names(const std::vector<AnnotRef>& annots) {
  std::vector<std::string> out;
  out.reserve(annots.size());
  // Annotations without an id add "", keeping result i matched to annotation i.
  for (const AnnotRef& a : annots) out.push_back(text_entry(a, "NM"));
  return out;
}

}  // namespace annot

namespace form {

// Order and duplicates are kept, and nothing checks that a reference really names a widget.
std::vector<WidgetRef> refs_to_widget_refs(std::vector<core::ObjectRef> refs, core::DocumentStore& store) {
  std::vector<WidgetRef> out;
  out.reserve(refs.size());
  for (const core::ObjectRef& r : refs) out.push_back({&store, r});
  return out;
}

}  // namespace form

}  // namespace pagewren::edit
