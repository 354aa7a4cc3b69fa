// Flattening appearances into page content, and the widget half (see
// flatten.h).
#include "edit/flatten.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "core/pagetree.h"
#include "edit/annot.h"
#include "edit/edit_util.h"
#include "edit/flatten_buttons.h"
#include "edit/form.h"
#include "edit/form_values.h"
#include "edit/resources.h"

namespace pagewren::edit::flatten {

using core::CoreError;
using core::Dictionary;
using core::PdfObject;

namespace {

// Below this a box counts as having no width or height.
constexpr double kDegenerate = 0.000001;

void append_placement(std::string& out, const Placement& p, const std::string& name) {
  out += "q\n";
  for (double v : {p.sx, 0.0, 0.0, p.sy, p.tx, p.ty}) {
    resources::append_num(out, v);
    out += ' ';
  }
  out += "cm\n";
  out += resources::name_token(name);
  out += " Do\nQ\n";
}

// The /Annots items without the references to `removed`: none when /Annots
// stays as it is (absent, or neither an array nor a reference).
core::Result<std::optional<core::Array>> annots_without(core::DocumentStore& store, const Dictionary& page,
                                                        const std::unordered_set<std::uint32_t>& removed) {
  const PdfObject* v = page.get("Annots");
  if (v == nullptr || !(v->is_array() || v->is_ref())) return std::optional<core::Array>{};
  auto items = annot::page_annots_array(store, page);
  if (!items) return std::unexpected(std::move(items.error()));
  core::Array kept;
  for (PdfObject& item : *items) {
    auto r = item.as_ref();
    if (r && removed.contains(r->num)) continue;
    kept.push_back(std::move(item));
  }
  return std::optional<core::Array>{std::move(kept)};
}

}  // namespace

core::Matrix matrix_entry(const Dictionary& dict) {
  const PdfObject* v = dict.get("Matrix");
  const core::Array* a = v != nullptr ? v->as_array() : nullptr;
  if (a == nullptr || a->size() != 6) return {};
  const std::vector<double> n = edit_util::numbers_or_zero(*a);
  return core::Matrix{n[0], n[1], n[2], n[3], n[4], n[5]};
}

bool is_invisible(const Dictionary& annot) {
  const PdfObject* f = annot.get("F");
  const std::optional<std::int64_t> flags = f != nullptr ? f->as_int() : std::nullopt;
  return flags && (*flags & (kHiddenFlag | kNoViewFlag)) != 0;
}

core::Rect rect_of(const Dictionary& dict, std::string_view key) {
  const std::array<double, 4> r = form::rect_entry(dict, key);
  return core::Rect{r[0], r[1], r[2], r[3]};
}

Placement placement(const core::Rect& rect, const core::Rect& bbox, const core::Matrix& matrix) {
  const core::Rect r = core::normalized(rect);
  // The box as the form's matrix shows it: the bounds of its four corners.
  double x0 = std::numeric_limits<double>::infinity(), y0 = x0;
  double x1 = -x0, y1 = -x0;
  for (core::Point corner : {core::Point{bbox.x0, bbox.y0}, core::Point{bbox.x1, bbox.y0},
                             core::Point{bbox.x0, bbox.y1}, core::Point{bbox.x1, bbox.y1}}) {
    const core::Point p = core::transform(matrix, corner);
    x0 = std::min(x0, p.x);
    y0 = std::min(y0, p.y);
    x1 = std::max(x1, p.x);
    y1 = std::max(y1, p.y);
  }
  const double bw = x1 - x0, bh = y1 - y0;
  if (!(bw >= kDegenerate && bh >= kDegenerate)) return Placement{1.0, 1.0, r.x0, r.y0};
  const double sx = (r.x1 - r.x0) / bw, sy = (r.y1 - r.y0) / bh;
  return Placement{sx, sy, r.x0 - x0 * sx, r.y0 - y0 * sy};
}

core::Status Flattener::flatten_page(core::ObjectRef page, const std::vector<Target>& targets) {
  auto object = store_.resolve(page);
  if (!object) return std::unexpected(std::move(object.error()));
  const Dictionary* d = *object ? (*object)->dict_or_stream_dict() : nullptr;
  if (d == nullptr) return core::fail(CoreError::invalid_argument("page is not a dictionary"));
  Dictionary copy = *d;
  const resources::PageTarget target{store_, page};

  std::string text;
  std::unordered_set<std::uint32_t> removed;
  for (const Target& t : targets) {
    removed.insert(t.annot.num);
    if (!t.appearance) continue;
    auto appearance = store_.resolve(*t.appearance);
    if (!appearance) return std::unexpected(std::move(appearance.error()));
    const core::PdfStream* stream = *appearance ? (*appearance)->as_stream() : nullptr;
    auto annot = store_.resolve(t.annot);
    const Dictionary* annot_dict = annot && *annot ? (*annot)->dict_or_stream_dict() : nullptr;
    // Only a stream can be drawn as a form.
    if (stream == nullptr || annot_dict == nullptr) continue;
    // Appearance streams are forms by definition, but some writers leave out
    // /Subtype; a viewer draws a page's XObject only when it names its kind.
    if (const PdfObject* subtype = stream->dict.get("Subtype"); subtype == nullptr || !subtype->is_name("Form")) {
      core::PdfStream form = *stream;
      form.dict.set("Subtype", PdfObject::name("Form"));
      if (auto s = store_.update_object(t.appearance->num, PdfObject(std::move(form))); !s) return s;
    }
    const Placement p = placement(rect_of(*annot_dict, "Rect"), rect_of(stream->dict, "BBox"), matrix_entry(stream->dict));
    auto name = resources::add_named_resource_in(target, copy, "XObject", "Fm", PdfObject(*t.appearance));
    if (!name) return std::unexpected(std::move(name.error()));
    append_placement(text, p, *name);
    drawn_.insert(t.appearance->num);
  }
  if (!text.empty()) {
    if (auto s = resources::append_contents_in(target, copy, std::move(text)); !s) return s;
  }
  auto kept = annots_without(store_, copy, removed);
  if (!kept) return std::unexpected(std::move(kept.error()));
  if (*kept) {
    if ((*kept)->empty()) {
      copy.remove("Annots");
    } else {
      copy.set("Annots", PdfObject(std::move(**kept)));
    }
  }
  if (auto s = resources::write_page(target, std::move(copy)); !s) return s;
  done_.insert(done_.end(), targets.begin(), targets.end());
  return {};
}

void Flattener::finish() {
  for (const Target& t : done_) {
    for (std::uint32_t n : t.owned) {
      if (!drawn_.contains(n)) (void)store_.delete_object(n);
    }
    if (!drawn_.contains(t.annot.num)) (void)store_.delete_object(t.annot.num);
  }
  done_.clear();
}

}  // namespace pagewren::edit::flatten

namespace pagewren::edit::form {

using core::CoreError;
using core::Dictionary;
using core::PdfObject;

namespace {

// The dictionary an object holds (a stream's counts); null for others.
const Dictionary* dict_of(const core::SharedObject& o) { return o ? o->dict_or_stream_dict() : nullptr; }

// The widget's /AP as a dictionary (direct, or through a reference), with
// the object that holds it.
std::optional<std::pair<core::SharedObject, const Dictionary*>> appearance_dict(core::DocumentStore& store,
                                                                               const core::SharedObject& widget) {
  const PdfObject* ap = dict_of(widget)->get("AP");
  if (ap == nullptr) return std::nullopt;
  if (const Dictionary* d = ap->as_dict()) return std::pair{widget, d};
  if (auto r = ap->as_ref()) {
    auto o = store.resolve(*r);
    if (o && *o && dict_of(*o) != nullptr) return std::pair{*o, dict_of(*o)};
  }
  return std::nullopt;
}

// The objects of the widget's /AP (its own object, its streams and state
// streams), added to `owned` once each.
void add_appearance_objects(core::DocumentStore& store, const core::SharedObject& widget,
                            std::vector<std::uint32_t>& owned) {
  auto ap = appearance_dict(store, widget);
  if (!ap) return;
  auto take = [&](std::uint32_t n) {
    if (std::find(owned.begin(), owned.end(), n) == owned.end()) owned.push_back(n);
  };
  if (auto own = dict_of(widget)->get("AP")->as_ref()) take(own->num);
  for (const auto& [key, value] : *ap->second) {
    if (auto v = value.as_ref()) take(v->num);
    if (const Dictionary* states = value.as_dict()) {
      for (const auto& [state, stream] : *states) {
        if (auto v = stream.as_ref()) take(v->num);
      }
    }
  }
}

// Whether the widget has an appearance stream that flattening would draw.
bool has_drawable_appearance(core::DocumentStore& store, core::ObjectRef ref, const core::SharedObject& widget) {
  const auto ap = appearance_dict(store, widget);
  if (!ap) return false;
  const PdfObject* n = ap->second->get("N");
  std::optional<core::ObjectRef> chosen;
  if (n != nullptr && n->as_ref()) {
    chosen = *n->as_ref();
  } else if (const Dictionary* states = n != nullptr ? n->as_dict() : nullptr) {
    const PdfObject* entry = states->get(shown_state(store, ref, *dict_of(widget)));
    if (entry != nullptr && entry->as_ref()) chosen = *entry->as_ref();
  }
  if (!chosen) return false;
  auto stream = store.resolve(*chosen);
  return stream && *stream && (*stream)->is_stream();
}

// The value a visible text or choice widget is to be drawn with before it
// is flattened: when it has no appearance stream, or the form says
// appearances need regenerating (the one it has may show an older value,
// and /V leaves with the form). None for every other widget, and when there
// is neither a value nor an appearance (nothing to draw).
std::optional<std::string> value_to_draw(core::DocumentStore& store, core::ObjectRef widget,
                                         const core::SharedObject& object, bool regenerate) {
  if (flatten::is_invisible(*dict_of(object))) return std::nullopt;
  const WidgetRef field = field_of_widget(WidgetRef{&store, widget});
  const FieldKind kind = field_kind(field);
  if (kind != FieldKind::Text && kind != FieldKind::ComboBox && kind != FieldKind::ListBox) return std::nullopt;
  const bool present = has_drawable_appearance(store, widget, object);
  if (present && !regenerate) return std::nullopt;
  std::optional<std::string> value;
  if (auto v = field_attr(store, field.widget, "V")) value = value_from_object(*v);
  if (!value && !present) return std::nullopt;
  return value.value_or(std::string());
}

}  // namespace

core::Result<std::optional<flatten::Target>> widget_target(core::DocumentStore& store, core::ObjectRef r,
                                                           bool regenerate) {
  using Found = std::optional<flatten::Target>;
  if (!form::is_widget(store, r)) return Found();
  auto o = store.resolve(r);
  if (!o || dict_of(*o) == nullptr) return Found();
  flatten::Target t{r, std::nullopt, {}};
  if (auto value = value_to_draw(store, r, *o, regenerate)) {
    add_appearance_objects(store, *o, t.owned);
    const WidgetRef field = field_of_widget(WidgetRef{&store, r});
    if (auto s = value_appearance(field, r); !s) return std::unexpected(std::move(s.error()));
    o = store.resolve(r);
    if (!o || dict_of(*o) == nullptr) return Found();
  }
  const Dictionary& widget = *dict_of(*o);
  const auto ap = appearance_dict(store, *o);
  if (!flatten::is_invisible(widget)) {
    auto shown = shown_appearance(store, r, widget, ap ? ap->second : nullptr, regenerate);
    if (!shown) return std::unexpected(std::move(shown.error()));
    t.appearance = *shown;
  }
  if (ap) add_appearance_objects(store, *o, t.owned);
  return Found(std::move(t));
}

namespace {

// The widgets among the page's /Annots references, each with the
// appearance to draw (widget_target).
core::Result<std::vector<flatten::Target>> widget_targets(core::DocumentStore& store, core::ObjectRef page,
                                                         bool regenerate) {
  std::vector<flatten::Target> out;
  for (core::ObjectRef r : form::page_annot_refs(store, page)) {
    auto t = widget_target(store, r, regenerate);
    if (!t) return std::unexpected(std::move(t.error()));
    if (*t) out.push_back(std::move(**t));
  }
  return out;
}

}  // namespace

core::Status remove_acroform(core::DocumentStore& store) {
  const std::optional<core::ObjectRef> root = store.root_ref();
  if (!root) return {};
  auto catalog = store.resolve(*root);
  if (!catalog) return std::unexpected(std::move(catalog.error()));
  const Dictionary* d = dict_of(*catalog);
  if (d == nullptr) return core::fail(CoreError::invalid_argument("catalog is not a dictionary"));
  if (!d->contains("AcroForm")) return {};
  const std::optional<core::ObjectRef> form_ref = form::acroform_ref(store);
  PdfObject copy = **catalog;
  copy.dict_or_stream_dict_mut()->remove("AcroForm");
  if (auto s = store.update_object(root->num, std::move(copy)); !s) return s;
  if (form_ref) (void)store.delete_object(form_ref->num);
  return {};
}

core::Status flatten_widgets(core::DocumentStore& store, flatten::Flattener& flattener) {
  const bool regenerate = need_appearances(store);
  for (core::ObjectRef page : core::pagetree::page_refs(store)) {
    auto widgets = widget_targets(store, page, regenerate);
    if (!widgets) return std::unexpected(std::move(widgets.error()));
    if (widgets->empty()) continue;
    if (auto s = flattener.flatten_page(page, *widgets); !s) return s;
  }
  return remove_acroform(store);
}

core::Status form_flatten(core::DocumentStore& store) {
  auto edit_lock = store.lock_edits();
  flatten::Flattener flattener(store);
  auto done = flatten_widgets(store, flattener);
  flattener.finish();
  return done;
}

}  // namespace pagewren::edit::form
