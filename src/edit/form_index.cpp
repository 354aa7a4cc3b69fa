#include "edit/form_index.h"

#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/pagetree.h"
#include "core/serialize.h"
#include "edit/form.h"

namespace pagewren::edit::form {

namespace {

using core::ObjectRef;

constexpr ObjectRef kDocumentKey{0, 0};

// What of a field-tree object decides the walk and the names: its /T,
// /Kids, /Parent, /FT and /Subtype as written ("" for an object that is
// no dictionary).
core::Bytes shape_of(core::DocumentStore& store, std::uint32_t num) {
  auto obj = store.load_object(num);
  const core::Dictionary* d = obj && *obj ? (*obj)->dict_or_stream_dict() : nullptr;
  core::Bytes out;
  if (d == nullptr) return out;
  for (const char* key : {"T", "Kids", "Parent", "FT", "Subtype"}) {
    out += key;
    out += '=';
    if (const core::PdfObject* v = d->get(key)) core::serialize::write_object(out, *v);
    out += ';';
  }
  return out;
}

struct FieldNames {
  std::uint64_t checked_at = 0;
  std::vector<ObjectRef> fields;  // walk order, then the widgets of pages outside the tree
  std::size_t terminal = 0;       // how many of `fields` the walk gave
  std::vector<std::string> names;
  std::unordered_map<std::string, std::vector<std::size_t>> by_name;
  std::unordered_map<std::uint32_t, std::size_t> position;  // field number -> index in `fields`
  std::unordered_set<std::uint32_t> structure;               // what the walk resolved besides field-tree objects
  std::unordered_map<std::uint32_t, core::Bytes> shapes;     // field-tree objects and their shapes
};

std::optional<std::uint32_t> parent_of(core::DocumentStore& store, std::uint32_t num) {
  auto obj = store.load_object(num);
  const core::Dictionary* d = obj && *obj ? (*obj)->dict_or_stream_dict() : nullptr;
  const core::PdfObject* p = d != nullptr ? d->get("Parent") : nullptr;
  if (p == nullptr || !p->as_ref()) return std::nullopt;
  return p->as_ref()->num;
}

// Widgets of the pages that the field tree does not reach but that are
// fields of their own (a /T): some producers list only the first button
// of a radio group in /Fields and the others on the page alone. The pages,
// their /Annots arrays and the nodes above them join the structure, so
// that a page listing another widget makes the record walk again.
void add_page_widgets(core::DocumentStore& store, FieldNames& rec) {
  std::unordered_set<std::uint32_t> known;
  for (const ObjectRef& f : rec.fields) known.insert(f.num);
  for (const ObjectRef& page : core::pagetree::page_refs(store)) {
    std::optional<std::uint32_t> node = page.num;
    for (int depth = 0; node && depth < 64 && rec.structure.insert(*node).second; ++depth)
      node = parent_of(store, *node);
    auto obj = store.load_object(page.num);
    const core::Dictionary* pd = obj && *obj ? (*obj)->dict_or_stream_dict() : nullptr;
    if (pd == nullptr) continue;
    if (const core::PdfObject* a = pd->get("Annots"); a != nullptr && a->as_ref()) rec.structure.insert(a->as_ref()->num);
    for (const ObjectRef& r : page_annot_refs(store, page)) {
      if (known.contains(r.num)) continue;
      auto d = widget_dict({&store, r});
      if (!d || !d->contains("T") || !is_widget(store, r)) continue;
      known.insert(r.num);
      rec.fields.push_back(r);
      rec.shapes.try_emplace(r.num, shape_of(store, r.num));
    }
  }
}

std::shared_ptr<FieldNames> build(core::DocumentStore& store) {
  auto rec = std::make_shared<FieldNames>();
  rec->checked_at = store.epoch();
  FieldTreeReads read;
  rec->fields = terminal_fields(store, &read);
  rec->structure = std::move(read.structure);
  for (std::uint32_t n : read.nodes) rec->shapes.try_emplace(n, shape_of(store, n));
  rec->terminal = rec->fields.size();
  add_page_widgets(store, *rec);
  rec->names.reserve(rec->fields.size());
  for (std::size_t i = 0; i < rec->fields.size(); ++i) {
    const ObjectRef f = rec->fields[i];
    rec->names.push_back(field_name({&store, f}));
    rec->by_name[rec->names.back()].push_back(i);
    rec->position.try_emplace(f.num, i);
    // The /Parent chain the name was read from.
    std::optional<std::uint32_t> num = f.num;
    for (int step = 0; num && step <= kMaxFieldDepth; ++step) {
      rec->shapes.try_emplace(*num, shape_of(store, *num));
      num = parent_of(store, *num);
    }
  }
  return rec;
}

// The record, walked again when an edit since may have changed it.
std::shared_ptr<FieldNames> field_names(core::DocumentStore& store) {
  if (auto last = store.last_derived_value(kDocumentKey, core::DerivedKind::FormFields)) {
    auto rec = std::const_pointer_cast<FieldNames>(std::static_pointer_cast<const FieldNames>(last));
    if (auto written = store.written_since(rec->checked_at)) {
      bool holds = true;
      std::unordered_set<std::uint32_t> seen;
      for (std::uint32_t n : *written) {
        if (!seen.insert(n).second) continue;
        if (rec->structure.contains(n)) {
          holds = false;
          break;
        }
        auto shape = rec->shapes.find(n);
        if (shape != rec->shapes.end() && shape->second != shape_of(store, n)) {
          holds = false;
          break;
        }
      }
      if (holds) {
        rec->checked_at = store.epoch();
        return rec;
      }
    }
  }
  auto rec = build(store);
  store.keep_derived_value(kDocumentKey, core::DerivedKind::FormFields, rec, rec->checked_at);
  return rec;
}

}  // namespace

std::vector<ObjectRef> fields_named(core::DocumentStore& store, std::string_view name) {
  auto rec = field_names(store);
  std::vector<ObjectRef> out;
  if (auto it = rec->by_name.find(std::string(name)); it != rec->by_name.end())
    for (std::size_t i : it->second) out.push_back(rec->fields[i]);
  return out;
}

std::vector<std::string> terminal_field_names(core::DocumentStore& store) {
  auto rec = field_names(store);
  return {rec->names.begin(), rec->names.begin() + static_cast<std::ptrdiff_t>(rec->terminal)};
}

std::vector<ObjectRef> field_group(const WidgetRef& field) {
  auto rec = field_names(*field.store);
  auto at = rec->position.find(field.widget.num);
  if (at == rec->position.end()) return {field.widget};
  std::vector<ObjectRef> out;
  for (std::size_t i : rec->by_name.at(rec->names[at->second])) out.push_back(rec->fields[i]);
  return out;
}

}  // namespace pagewren::edit::form
