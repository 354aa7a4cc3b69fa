#include "edit/annot_ref.h"

#include <utility>

#include "edit/text_string.h"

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
  return toc::text_string_to_utf8(v->as_string()->bytes);
}

std::vector<std::string> collect_nm_names(const std::vector<AnnotRef>& annots) {
  std::vector<std::string> out;
  out.reserve(annots.size());
  for (const AnnotRef& a : annots) out.push_back(text_entry(a, "NM"));
  return out;
}

}  // namespace annot

namespace form {

std::vector<WidgetRef> refs_to_widget_refs(std::vector<core::ObjectRef> refs, core::DocumentStore& store) {
  std::vector<WidgetRef> out;
  out.reserve(refs.size());
  for (const core::ObjectRef& r : refs) out.push_back({&store, r});
  return out;
}

}  // namespace form

}  // namespace pagewren::edit
