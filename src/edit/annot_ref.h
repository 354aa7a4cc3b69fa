#pragma once
// Borrowed handles on annotations and form widgets, and the annotation text
// reader the edit utilities use. Readers never fail: what cannot be read
// counts as absent. No state, no locking beyond the store's own.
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

// The /NM of each annotation, "" where it has none.
std::vector<std::string> collect_nm_names(const std::vector<AnnotRef>& annots);

}  // namespace annot

namespace form {

// Each reference paired with the store.
std::vector<WidgetRef> refs_to_widget_refs(std::vector<core::ObjectRef> refs, core::DocumentStore& store);

}  // namespace form

}  // namespace pagewren::edit
