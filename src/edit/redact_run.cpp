// The redaction run of a page (see redact_run.h).
#include "edit/redact_run.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/pagetree.h"
#include "edit/annot.h"
#include "edit/annot_delete.h"
#include "edit/edit_util.h"
#include "edit/redact_plan.h"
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

// An annotation's /Rect (a reference is followed), normalised; none without
// four numbers.
std::optional<core::Rect> annot_rect(core::DocumentStore& store, const Dictionary& annot) {
  auto rect = store.dict_get(annot, "Rect");
  const core::Array* items = rect && *rect ? (*rect)->as_array() : nullptr;
  if (items == nullptr) return std::nullopt;
  const std::vector<double> v = edit_util::collect_numbers(*items);
  if (v.size() != 4) return std::nullopt;
  return core::normalized(core::Rect{v[0], v[1], v[2], v[3]});
}

}  // namespace

std::vector<core::ObjectRef> covered_annot_refs(core::DocumentStore& store, std::span<const core::ObjectRef> refs,
                                                std::span<const RedactArea> areas) {
  std::vector<core::Rect> rects;
  for (const RedactArea& a : areas) {
    const core::Rect r = core::normalized(a.rect);
    if (r.x1 - r.x0 > 0.0 && r.y1 - r.y0 > 0.0) rects.push_back(r);
  }
  std::vector<core::ObjectRef> out;
  if (rects.empty()) return out;
  std::unordered_set<std::uint32_t> going;
  // Annotations by the number their /IRT names, for the replies.
  std::unordered_map<std::uint32_t, std::vector<core::ObjectRef>> replies;
  for (core::ObjectRef ref : refs) {
    const core::SharedObject o = annot_object(store, ref);
    if (!o) continue;
    const Dictionary& d = *o->dict_or_stream_dict();
    if (const PdfObject* irt = d.get("IRT"); irt != nullptr && irt->as_ref()) {
      replies[irt->as_ref()->num].push_back(ref);
    }
    // A popup shows its parent's text, wherever it stands: it goes with its
    // parent (the deletion takes it along), not by its own rectangle.
    if (annot::kind_of(d) == annot::AnnotKind::Redact || d.get("Subtype") == nullptr ||
        d.get("Subtype")->is_name("Popup")) {
      continue;
    }
    const auto rect = annot_rect(store, d);
    if (!rect || !std::any_of(rects.begin(), rects.end(), [&](const core::Rect& a) { return box_meets(*rect, a); })) {
      continue;
    }
    if (going.insert(ref.num).second) out.push_back(ref);
  }
  // Replies, and replies to them, carry on the removed annotation's text.
  for (std::size_t i = 0; i < out.size(); ++i) {
    auto it = replies.find(out[i].num);
    if (it == replies.end()) continue;
    for (core::ObjectRef reply : it->second) {
      if (going.insert(reply.num).second) out.push_back(reply);
    }
  }
  return out;
}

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

  const std::vector<core::ObjectRef> listed = annot::page_annot_refs(store, page);
  const std::vector<core::ObjectRef> annots = redact_annot_refs(store, listed);
  if (annots.empty()) return 0;
  const std::vector<RedactArea> areas = collect_redact_areas(store, annots);

  // The Redact annotations go, and so does every other annotation over an
  // area (it would be drawn over the fill, its text still in the file).
  std::vector<core::ObjectRef> doomed = annots;
  for (core::ObjectRef ref : covered_annot_refs(store, listed, areas)) doomed.push_back(ref);
  const auto delete_annots = [&] { return annot::delete_annots(store, page, doomed); };
  if (auto s = redact_page(store_handle, page, areas, area_fills(areas), delete_annots); !s) {
    return std::unexpected(std::move(s.error()));
  }
  // The run changed no page of the tree: the next run need not walk it again.
  core::pagetree::keep_page_refs(store, std::move(pages));
  store.set_redacted(true);
  return annots.size();
}

}  // namespace pagewren::edit::redact
