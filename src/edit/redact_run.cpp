// The redaction run of a page (see redact_run.h).
#include "edit/redact_run.h"

#include <cmath>
#include <utility>

#include "core/pagetree.h"
#include "edit/annot.h"
#include "edit/annot_delete.h"
#include "edit/edit_util.h"
#include "edit/resources.h"

namespace pagewren::edit::redact {

using core::CoreError;
using core::Dictionary;
using core::PdfObject;

namespace {

// The dictionary of an annotation object; null when it is neither a
// dictionary nor a stream or cannot be read.
core::SharedObject annot_object(core::DocumentStore& store, core::ObjectRef ref) {
  auto o = store.resolve(ref);
  if (!o || !*o || (*o)->dict_or_stream_dict() == nullptr) return nullptr;
  return *o;
}

// /IC as a fill: three numbers are RGB, one is grey; anything else, an
// indirect array included, is black.
Rgb interior_color(const Dictionary& annot) {
  const PdfObject* ic = annot.get("IC");
  const core::Array* items = ic != nullptr ? ic->as_array() : nullptr;
  if (items == nullptr) return {};
  const std::vector<double> v = edit_util::collect_numbers(*items);
  if (v.size() == 3) return Rgb{v[0], v[1], v[2]};
  if (v.size() == 1) return Rgb{v[0], v[0], v[0]};
  return {};
}

}  // namespace

std::vector<core::ObjectRef> redact_annot_refs(core::DocumentStore& store, std::span<const core::ObjectRef> refs) {
  std::vector<core::ObjectRef> out;
  for (core::ObjectRef ref : refs) {
    const core::SharedObject o = annot_object(store, ref);
    if (o && annot::kind_of(*o->dict_or_stream_dict()) == annot::AnnotKind::Redact) out.push_back(ref);
  }
  return out;
}

std::optional<RedactArea> redact_area(core::DocumentStore& store, core::ObjectRef annot) {
  const core::SharedObject o = annot_object(store, annot);
  if (!o) return std::nullopt;
  const Dictionary& d = *o->dict_or_stream_dict();
  const PdfObject* rect = d.get("Rect");
  const core::Array* items = rect != nullptr ? rect->as_array() : nullptr;
  if (items == nullptr) return std::nullopt;
  const std::vector<double> v = edit_util::collect_numbers(*items);
  if (v.size() != 4) return std::nullopt;
  return RedactArea{core::normalized(core::Rect{v[0], v[1], v[2], v[3]}), interior_color(d)};
}

std::vector<RedactArea> collect_redact_areas(core::DocumentStore& store, std::span<const core::ObjectRef> annots) {
  std::vector<RedactArea> out;
  for (core::ObjectRef ref : annots) {
    if (auto a = redact_area(store, ref)) out.push_back(*a);
  }
  return out;
}

std::string area_fills(std::span<const RedactArea> areas) {
  std::string out;
  for (const RedactArea& a : areas) {
    const core::Rect& r = a.rect;
    out += "q\n";
    out += resources::fill_rgb_op(a.fill);
    out += '\n';
    resources::append_num(out, r.x0);
    out += ' ';
    resources::append_num(out, r.y0);
    out += ' ';
    resources::append_num(out, std::abs(r.x1 - r.x0));
    out += ' ';
    resources::append_num(out, std::abs(r.y1 - r.y0));
    out += " re\nf\nQ\n";
  }
  return out;
}

core::Result<std::uint64_t> apply_redactions(const core::StoreHandle& store_handle, std::uint64_t index) {
  core::DocumentStore& store = *store_handle;
  auto edit_lock = store.lock_edits();

  std::vector<core::ObjectRef> pages = core::pagetree::page_refs(store);
  if (index >= pages.size()) return core::fail(CoreError::invalid_argument("page index out of range"));
  const core::ObjectRef page = pages[index];

  const std::vector<core::ObjectRef> annots = redact_annot_refs(store, annot::page_annot_refs(store, page));
  if (annots.empty()) return 0;
  const std::vector<RedactArea> areas = collect_redact_areas(store, annots);

  const auto delete_annots = [&] { return annot::delete_annots(store, page, annots); };
  if (auto s = redact_page(store_handle, page, areas, area_fills(areas), delete_annots); !s) {
    return std::unexpected(std::move(s.error()));
  }
  // The run changed no page of the tree: the next run need not walk it again.
  core::pagetree::keep_page_refs(store, std::move(pages));
  store.set_redacted(true);
  return annots.size();
}

}  // namespace pagewren::edit::redact
