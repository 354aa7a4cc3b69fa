// The redaction run of a page (see redact_run.h).
#include "edit/redact_run.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/pagetree.h"
#include "core/text_string.h"
#include "edit/annot.h"
#include "edit/annot_delete.h"
#include "edit/edit_util.h"
#include "edit/form.h"
#include "edit/redact_plan.h"
#include "edit/resources.h"
#include "fonts/simple_encode.h"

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

// A font name of the form RedactHelv<n> that the page's fonts do not use.
core::Name overlay_font_name(core::DocumentStore& store, core::ObjectRef page) {
  const std::optional<Dictionary> res = core::pagetree::resources(store, page);
  std::optional<Dictionary> fonts;
  if (res) {
    if (auto f = store.dict_get(*res, "Font"); f && *f && (*f)->dict_or_stream_dict()) fonts = *(*f)->dict_or_stream_dict();
  }
  for (int n = 0;; ++n) {
    core::Name name("RedactHelv" + std::to_string(n));
    if (!fonts || !fonts->contains(name)) return name;
  }
}

PdfObject helvetica() {
  Dictionary f;
  f.set("Type", PdfObject::name("Font"));
  f.set("Subtype", PdfObject::name("Type1"));
  f.set("BaseFont", PdfObject::name("Helvetica"));
  f.set("Encoding", PdfObject::name("WinAnsiEncoding"));
  return PdfObject(std::move(f));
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

core::Result<std::optional<RedactArea>> redact_area(core::DocumentStore& store, core::ObjectRef annot) {
  const core::SharedObject o = annot_object(store, annot);
  if (!o) return std::optional<RedactArea>();
  const Dictionary& d = *o->dict_or_stream_dict();
  auto malformed = [&](const std::string& why) -> core::Result<std::optional<RedactArea>> {
    return std::unexpected(CoreError::redaction_failed("Redact annotation " + std::to_string(annot.num) + " " +
                                                       std::to_string(annot.gen) + " R has " + why +
                                                       "; it would cover nothing"));
  };
  auto rect = store.dict_get(d, "Rect");
  if (!rect) return std::unexpected(std::move(rect.error()));
  const core::Array* items = *rect ? (*rect)->as_array() : nullptr;
  if (items == nullptr) return malformed("no /Rect array");
  if (items->size() != 4) return malformed("a /Rect of " + std::to_string(items->size()) + " items");
  const std::vector<double> v = edit_util::collect_numbers(*items);
  if (v.size() != 4 || !std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); })) {
    return malformed("a /Rect that is not four finite numbers");
  }
  RedactArea area{core::normalized(core::Rect{v[0], v[1], v[2], v[3]}), interior_color(d)};
  if (const PdfObject* text = d.get("OverlayText"); text != nullptr && text->as_string() != nullptr) {
    area.overlay = core::decode_text_string(text->as_string()->bytes);
    // /DA: the size before Tf and the colour (rg or g) are used; the font is
    // always Helvetica.
    if (const PdfObject* da = d.get("DA"); da != nullptr && da->as_string() != nullptr) {
      const form::DaSpec parsed = form::parse_da(core::decode_text_string(da->as_string()->bytes));
      if (parsed.size > 0.0) area.overlay_size = parsed.size;
      if (parsed.color.size() == 3) area.overlay_color = Rgb{parsed.color[0], parsed.color[1], parsed.color[2]};
      if (parsed.color.size() == 1) area.overlay_color = Rgb{parsed.color[0], parsed.color[0], parsed.color[0]};
    }
  }
  return std::optional<RedactArea>(area);
}

core::Result<std::vector<RedactArea>> collect_redact_areas(core::DocumentStore& store,
                                                           std::span<const core::ObjectRef> annots) {
  std::vector<RedactArea> out;
  for (core::ObjectRef ref : annots) {
    auto a = redact_area(store, ref);
    if (!a) return std::unexpected(std::move(a.error()));
    if (*a) out.push_back(**a);
  }
  return out;
}

std::string area_fills(std::span<const RedactArea> areas, std::string_view font) {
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
    if (!a.overlay || a.overlay->empty() || font.empty()) continue;
    // The overlay text, one line from the top-left corner, kept inside the
    // area.
    const double size = a.overlay_size > 0.0 ? a.overlay_size : 11.0;
    out += "q\n";
    resources::append_num(out, r.x0);
    out += ' ';
    resources::append_num(out, r.y0);
    out += ' ';
    resources::append_num(out, r.x1 - r.x0);
    out += ' ';
    resources::append_num(out, r.y1 - r.y0);
    out += " re\nW\nn\nBT\n";
    out += resources::name_token(font);
    out += ' ';
    resources::append_num(out, size);
    out += " Tf\n";
    out += resources::fill_rgb_op(a.overlay_color);
    out += '\n';
    resources::append_num(out, r.x0 + 2);
    out += ' ';
    resources::append_num(out, r.y1 - 0.8 * size - 1);
    out += " Td\n(";
    resources::append_escaped(out, fonts::encode_text(fonts::EncodingId::WinAnsiEncoding, *a.overlay));
    out += ") Tj\nET\nQ\n";
  }
  return out;
}

core::Result<std::uint64_t> apply_redactions(const core::StoreHandle& store_handle, std::uint64_t index,
                                             ImageMode mode) {
  core::DocumentStore& store = *store_handle;
  auto edit_lock = store.lock_edits();

  std::vector<core::ObjectRef> pages = core::pagetree::page_refs(store);
  if (index >= pages.size()) return core::fail(CoreError::invalid_argument("page index out of range"));
  const core::ObjectRef page = pages[index];

  const std::vector<core::ObjectRef> listed = annot::page_annot_refs(store, page);
  const std::vector<core::ObjectRef> annots = redact_annot_refs(store, listed);
  if (annots.empty()) return 0;
  auto collected = collect_redact_areas(store, annots);
  if (!collected) return std::unexpected(std::move(collected.error()));
  const std::vector<RedactArea>& areas = *collected;

  // The Redact annotations go, and so does every other annotation over an
  // area (it would be drawn over the fill, its text still in the file).
  std::vector<core::ObjectRef> doomed = annots;
  for (core::ObjectRef ref : covered_annot_refs(store, listed, areas)) doomed.push_back(ref);
  const auto delete_annots = [&] { return annot::delete_annots(store, page, doomed); };
  // Overlay text is drawn in Helvetica, under a font name the page does
  // not use yet.
  std::vector<std::pair<core::Name, PdfObject>> fonts;
  if (std::any_of(areas.begin(), areas.end(), [](const RedactArea& a) { return a.overlay && !a.overlay->empty(); })) {
    fonts.emplace_back(overlay_font_name(store, page), helvetica());
  }
  const std::string fills = area_fills(areas, fonts.empty() ? std::string_view() : std::string_view(fonts[0].first));
  if (auto s = redact_page(store_handle, page, areas, fills, delete_annots, mode, fonts); !s) {
    return std::unexpected(std::move(s.error()));
  }
  // The run changed no page of the tree: the next run need not walk it again.
  core::pagetree::keep_page_refs(store, std::move(pages));
  store.set_redacted(true);
  return annots.size();
}

}  // namespace pagewren::edit::redact
