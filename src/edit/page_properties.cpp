/*
 * Reads and changes two entries of a page dictionary, /Lang and /OC, for a page given by index.
 * Both setters take the store's edit lock, have page_dict hand out a copy of the dictionary with
 * its reference, change the copy and put it back through write_page. The readers take no lock and
 * turn a failure into an absent value, where the setters return the error.
 */
#include "edit/page_properties.h"

#include <utility>
#include <vector>

#include "core/pagetree.h"
#include "core/utf8.h"
#include "edit/docmeta.h"
#include "edit/resources.h"

namespace pagewren::edit::page_properties {

namespace {

using core::CoreError;
using core::Dictionary;
using core::ObjectRef;
using core::PdfObject;

std::optional<ObjectRef> page_ref(core::DocumentStore& store, std::uint64_t index) {
  const std::vector<ObjectRef> refs = core::pagetree::page_refs(store);
  if (index >= refs.size()) return std::nullopt;
  return refs[index];
}

core::Status write_page(core::DocumentStore& store, ObjectRef ref, Dictionary dict) {
  return store.update_object(ref.num, PdfObject(std::move(dict)));
}

}  // namespace

core::Result<Dictionary> page_dict(core::DocumentStore& store, std::uint64_t index, ObjectRef* ref) {
  auto page = page_ref(store, index);
  if (!page) return std::unexpected(CoreError::unsupported("page index out of range"));
  auto obj = store.resolve(*page);
  if (!obj) return std::unexpected(std::move(obj.error()));
  const Dictionary* d = *obj ? (*obj)->dict_or_stream_dict() : nullptr;
  if (d == nullptr) return std::unexpected(CoreError::unsupported("page leaf is not a dictionary"));
  // Written only on success: after an error the caller's reference keeps its old value.
  if (ref != nullptr) *ref = *page;
  return *d;
}

std::optional<std::string> language(core::DocumentStore& store, std::uint64_t index) {
  auto page = page_ref(store, index);
  if (!page) return std::nullopt;
  const std::uint64_t limit = store.limits().max_recursion_depth;
  ObjectRef node = *page;
  // The step limit is what ends a /Parent chain that loops, since nodes already met are not
  // remembered.
  for (std::uint64_t n = 0; n < limit; ++n) {
    auto obj = store.resolve(node);
    if (!obj || !*obj) return std::nullopt;
    const Dictionary* d = (*obj)->dict_or_stream_dict();
    if (d == nullptr) return std::nullopt;
    // Anything but a string is passed over and the search goes on upwards; an empty string counts
    // and ends it.
    if (const PdfObject* lang = d->get("Lang"); lang != nullptr && lang->as_string())
      return core::utf8_lossy(lang->as_string()->bytes);
    const PdfObject* parent = d->get("Parent");
    if (parent == nullptr || !parent->is_ref()) return std::nullopt;
    node = *parent->as_ref();
  }
  return std::nullopt;
}

core::Status set_language(core::DocumentStore& store, std::uint64_t index, std::string_view lang) {
  // Taken before the page is read: the whole dictionary is written back, so a change made between
  // the read and the write would be lost.
  auto edits = store.lock_edits();
  ObjectRef ref;
  auto dict = page_dict(store, index, &ref);
  if (!dict) return std::unexpected(std::move(dict.error()));
  if (auto tag = docmeta::normalize_lang(lang)) dict->set("Lang", PdfObject::string(*tag));
  else dict->remove("Lang");
  return write_page(store, ref, std::move(*dict));
}

std::uint32_t get_oc(core::DocumentStore& store, std::uint64_t index) {
  auto dict = page_dict(store, index);
  if (!dict) return 0;
  const PdfObject* oc = dict->get("OC");
  if (oc == nullptr) return 0;
  auto r = oc->as_ref();
  return r ? r->num : 0;
}

core::Status set_oc(core::DocumentStore& store, std::uint64_t index, std::uint32_t ocg) {
  auto edits = store.lock_edits();
  ObjectRef ref;
  auto dict = page_dict(store, index, &ref);
  if (!dict) return std::unexpected(std::move(dict.error()));
  // Zero means removal and needs no check. A failed check returns before anything is written.
  if (ocg != 0) {
    if (auto ok = resources::check_oc_xref(store, ocg); !ok) return ok;
  }
  if (ocg != 0) dict->set("OC", PdfObject::ref(ocg, 0));
  else dict->remove("OC");
  return write_page(store, ref, std::move(*dict));
}

}  // namespace pagewren::edit::page_properties
