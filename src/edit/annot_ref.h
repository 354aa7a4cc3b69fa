#pragma once
// Borrowed handles on annotations and form widgets, and the annotation text
// reader the edit utilities use. Readers never fail: what cannot be read
// counts as absent. No state, no locking beyond the store's own.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/object.h"
#include "core/store.h"

namespace pagewren::edit {

// An annotation of a page.
struct AnnotRef {
  core::DocumentStore* store = nullptr;
  core::ObjectRef page;
  core::ObjectRef annot;
};

// A form widget.
struct WidgetRef {
  core::DocumentStore* store = nullptr;
  core::ObjectRef widget;
};

namespace annot {

// The string under `key` of the annotation (a dictionary, or a stream's
// dictionary) as UTF-8, decoded as a PDF text string; "" when the annotation
// cannot be resolved, the key is absent or not a string.
std::string text_entry(const AnnotRef& annot, std::string_view key);

// One annotation of a page's /Annots: its object number, /Subtype name and
// /NM text ("" where missing).
struct AnnotXref {
  std::uint32_t xref = 0;
  std::string subtype;
  std::string nm;
  friend bool operator==(const AnnotXref&, const AnnotXref&) = default;
};

// The indirect entries of /Annots of the page at `index` (of the store's
// page tree), in array order; empty for an index past the end, a page that
// is not a dictionary or one without /Annots.
std::vector<AnnotXref> page_annot_xrefs(core::DocumentStore& store, std::uint64_t index);

// The /NM of each annotation, "" where it has none.
std::vector<std::string> collect_nm_names(const std::vector<AnnotRef>& annots);

}  // namespace annot

namespace form {

// Each reference paired with the store.
std::vector<WidgetRef> refs_to_widget_refs(std::vector<core::ObjectRef> refs, core::DocumentStore& store);

}  // namespace form

}  // namespace pagewren::edit
