/*
 * Finds, reads and writes the annotations of a page through the document store, and converts their
 * values between PDF objects and C++ types. Listing goes from the page's /Annots items to object
 * references and then to AnnotRef values, which later calls resolve afresh, as nothing is cached
 * here. Editing works on copies: a setter gets the object from annot_object_for_edit, changes a
 * copy of its dictionary and passes both to write_annot, which repeats the target check before
 * storing. The only mutable state here is one process-wide mutex, which no function here locks
 * itself.
 */
#include "edit/annot.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "core/pagetree.h"
#include "core/text_string.h"
#include "edit/edit_util.h"
#include "edit/toc.h"

namespace pagewren::edit::annot {

namespace {

using core::CoreError;
using core::Dictionary;
using core::PdfObject;

// The position in this table is the enum value: index 0 is Text and index 17 is Widget. An entry
// inserted or moved without the same change in AnnotKind gives wrong names to the kinds that
// shift.
constexpr std::array<std::string_view, 18> kKindNames = {
    "Text",    "FreeText", "Highlight", "Underline", "StrikeOut", "Squiggly",       "Square", "Circle", "Line",
    "Polygon", "PolyLine", "Ink",       "Stamp",     "Caret",     "FileAttachment", "Redact", "Link",   "Widget",
};

// Comparisons with NaN are false, so std::clamp alone would let it through into the file.
// Infinities need no such test, as they clamp to 0 or 1.
double clamp_unit(double v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0); }

}  // namespace

AnnotKind kind_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kKindNames.size(); ++i)
    if (kKindNames[i] == name) return static_cast<AnnotKind>(i);
  return AnnotKind::Other;
}

std::string_view kind_name(AnnotKind kind) {
  const auto i = static_cast<std::size_t>(kind);
  // Other is 18, the size of the table, so the bounds test gives it the empty view instead of
  // reading past the end.
  return i < kKindNames.size() ? kKindNames[i] : std::string_view();
}

AnnotKind kind_of(const Dictionary& annot) {
  const PdfObject* s = annot.get("Subtype");
  // Only the direct value is looked at. With no store at hand, a /Subtype held as a reference is
  // not followed.
  return s != nullptr && s->as_name() ? kind_from_name(*s->as_name()) : AnnotKind::Other;
}

std::mutex& creation_lock() {
  // A function-local static is built on the first call, and the language makes that thread-safe,
  // so the mutex can be used from any thread without a setup step.
  static std::mutex lock;
  return lock;
}

// ---- text strings ----

PdfObject text_string_object(std::string_view text) {
  return PdfObject(core::PdfString{core::encode_text_string(text), false});
}

std::vector<PdfObject> strings_to_text_objects(const std::vector<std::string>& texts) {
  std::vector<PdfObject> out;
  out.reserve(texts.size());
  for (const std::string& t : texts) out.push_back(text_string_object(t));
  return out;
}

std::string text_string_to_utf8(core::BytesView bytes) { return core::decode_text_string(bytes); }

// ---- page space ----

std::vector<double> points_to_pdf_space(std::span<const core::Point> points, const PageSpace& space) {
  std::vector<double> out;
  out.reserve(points.size() * 2);
  for (const core::Point& p : points) {
    // Points are mapped one at a time and neither sorted nor normalised, so the caller's order
    // survives: 3 points give 6 numbers.
    const core::Point q = space.user(p);
    out.push_back(q.x);
    out.push_back(q.y);
  }
  return out;
}

// ---- the annotations of a page ----

bool is_listed_annot(core::DocumentStore& store, core::ObjectRef ref) {
  auto obj = store.resolve(ref);
  // A failed lookup and an empty result are treated alike, and the store's error is dropped. A
  // broken entry therefore keeps its place in the list instead of shifting the ones after it.
  if (!obj || !*obj) return true;
  const Dictionary* d = (*obj)->dict_or_stream_dict();
  if (d == nullptr) return true;
  const PdfObject* s = d->get("Subtype");
  return s == nullptr || !s->is_name("Popup");
}

std::vector<core::ObjectRef> filter_listed_refs(std::span<const PdfObject> items, core::DocumentStore& store) {
  std::vector<core::ObjectRef> out;
  // Items that are not references are dropped, because an AnnotRef needs an object number. A
  // reference listed twice is returned twice.
  for (const PdfObject& item : items)
    if (auto r = item.as_ref(); r && is_listed_annot(store, *r)) out.push_back(*r);
  return out;
}

core::Result<core::Array> page_annots_array(core::DocumentStore& store, const Dictionary& page) {
  const PdfObject* v = page.get("Annots");
  if (v == nullptr) return core::Array{};
  if (const core::Array* a = v->as_array()) return *a;
  if (auto r = v->as_ref()) {
    auto target = store.resolve(*r);
    // The error must not turn into an empty list here: append_page_annot would then replace an
    // /Annots it could not read with one holding the new annotation alone.
    if (!target) return core::fail(std::move(target.error()));
    if (*target && (*target)->as_array()) return *(*target)->as_array();
  }
  return core::Array{};
}

std::vector<core::ObjectRef> page_annot_refs(core::DocumentStore& store, core::ObjectRef page) {
  auto obj = store.resolve(page);
  if (!obj || !*obj) return {};
  const Dictionary* d = (*obj)->dict_or_stream_dict();
  if (d == nullptr) return {};
  auto items = page_annots_array(store, *d);
  if (!items) return {};
  return filter_listed_refs(*items, store);
}

std::vector<AnnotRef> refs_to_annot_refs(const std::vector<core::ObjectRef>& refs, core::DocumentStore& store,
                                         core::ObjectRef page) {
  std::vector<AnnotRef> out;
  out.reserve(refs.size());
  // Each AnnotRef holds a pointer to the store, so the store must outlive the returned list.
  for (const core::ObjectRef& r : refs) out.push_back(AnnotRef{&store, page, r});
  return out;
}

std::vector<AnnotRef> annot_names(core::DocumentStore& store, std::uint64_t index) {
  const std::vector<core::ObjectRef> pages = core::pagetree::page_refs(store);
  if (index >= pages.size()) return {};
  return refs_to_annot_refs(page_annot_refs(store, pages[index]), store, pages[index]);
}

// Reading the page, changing the copy and writing it back are separate steps, and nothing here
// locks across them. Callers adding annotations hold creation_lock so that a second append does
// not start from the same old list.
core::Status append_page_annot(core::DocumentStore& store, core::ObjectRef page, core::ObjectRef annot) {
  auto obj = store.resolve(page);
  if (!obj) return core::fail(std::move(obj.error()));
  const Dictionary* d = *obj ? (*obj)->dict_or_stream_dict() : nullptr;
  if (d == nullptr) return core::fail(CoreError::invalid_argument("page is not a dictionary"));
  // A direct array is appended to in the page's copy (the one copy of the
  // list an append costs); any other /Annots is read and replaced by one.
  Dictionary copy = *d;
  if (PdfObject* own = copy.get_mut("Annots"); own != nullptr && own->as_array_mut() != nullptr) {
    own->as_array_mut()->emplace_back(annot);
  } else {
    auto items = page_annots_array(store, *d);
    if (!items) return core::fail(std::move(items.error()));
    items->emplace_back(annot);
    copy.set("Annots", PdfObject(std::move(*items)));
  }
  // The object as first read goes along with the changed copy, so `obj` has to stay alive until
  // this call.
  return toc::write_dict_back(store, page.num, **obj, std::move(copy));
}

// ---- lookups ----

core::Result<core::SharedObject> annot_object(const AnnotRef& target) {
  auto obj = target.store->resolve(target.annot);
  if (!obj) return core::fail(std::move(obj.error()));
  if (!*obj || (*obj)->dict_or_stream_dict() == nullptr)
    return core::fail(CoreError::invalid_argument("annotation is not a dictionary"));
  // The caller shares ownership of the object. A dictionary pointer taken from it must not be used
  // after the result is gone.
  return std::move(*obj);
}

core::Result<Dictionary> annot_dict(const AnnotRef& target) {
  auto obj = annot_object(target);
  if (!obj) return core::fail(std::move(obj.error()));
  return *(*obj)->dict_or_stream_dict();
}

// This is looser than is_annotation_target: a dictionary with no /Type and no /Subtype passes here
// but is refused for writing. Passing this test is therefore no permission to edit.
bool looks_like_annotation(const Dictionary& d) {
  const PdfObject* type = d.get("Type");
  return type == nullptr || !type->as_name() || type->is_name("Annot");
}

namespace {

// An object a setter may write: an annotation dictionary (typed /Annot, or
// untyped with a /Subtype name), not the page or the catalog, and not a
// stream (a content stream listed in /Annots by a damaged file).
bool is_annotation_target(const AnnotRef& target, const PdfObject& object) {
  const Dictionary* d = object.as_dict();
  // Only the object numbers are compared; the generation plays no part.
  if (d == nullptr || target.annot.num == target.page.num) return false;
  if (auto root = target.store->root_ref(); root && root->num == target.annot.num) return false;
  const PdfObject* type = d->get("Type");
  // A /Type that is present decides alone, even when it is not a name: such an object is refused,
  // whatever its /Subtype says.
  if (type != nullptr) return type->is_name("Annot");
  const PdfObject* subtype = d->get("Subtype");
  return subtype != nullptr && subtype->as_name() != nullptr;
}

std::unexpected<CoreError> not_an_annotation(const AnnotRef& target) {
  return core::fail(CoreError::invalid_argument("object " + std::to_string(target.annot.num) + " is not an annotation"));
}

}  // namespace

core::Result<core::SharedObject> annot_object_for_edit(const AnnotRef& target) {
  auto obj = annot_object(target);
  if (!obj) return obj;
  if (!is_annotation_target(target, **obj)) return not_an_annotation(target);
  return obj;
}

core::Status write_annot(const AnnotRef& target, const PdfObject& original, Dictionary dict) {
  // The check looks at the object as it was read, not at `dict`, so changes the caller made to
  // /Type or /Subtype do not affect the outcome.
  if (!is_annotation_target(target, original)) return not_an_annotation(target);
  return toc::write_dict_back(*target.store, target.annot.num, original, std::move(dict));
}

std::optional<core::ObjectRef> apn_ref_in(core::DocumentStore& store, const Dictionary& annot) {
  const PdfObject* ap = annot.get("AP");
  if (ap == nullptr) return std::nullopt;
  // Keeps a resolved /AP object alive, since `apd` points into it. Were it local to the block
  // below, `apd` would dangle by the time /N is read.
  core::SharedObject held;
  const Dictionary* apd = ap->as_dict();
  if (auto r = ap->as_ref()) {
    auto resolved = store.resolve(*r);
    if (!resolved || !*resolved) return std::nullopt;
    held = std::move(*resolved);
    apd = held->dict_or_stream_dict();
  }
  if (apd == nullptr) return std::nullopt;
  const PdfObject* n = apd->get("N");
  // The reference is returned without being resolved, so callers still have to check that it names
  // a stream, as apn_dict does.
  return n != nullptr ? n->as_ref() : std::nullopt;
}

std::optional<core::ObjectRef> apn_ref(const AnnotRef& target) {
  auto annot = annot_object(target);
  if (!annot) return std::nullopt;
  return apn_ref_in(*target.store, *(*annot)->dict_or_stream_dict());
}

std::optional<Dictionary> apn_dict(const AnnotRef& target) {
  auto r = apn_ref(target);
  if (!r) return std::nullopt;
  auto obj = target.store->resolve(*r);
  if (!obj || !*obj || !(*obj)->as_stream()) return std::nullopt;
  return (*obj)->as_stream()->dict;
}

// ---- readers ----

core::Rect read_rect(const Dictionary& annot) {
  const PdfObject* v = annot.get("Rect");
  const core::Array* a = v != nullptr ? v->as_array() : nullptr;
  if (a == nullptr || a->size() != 4) return {};
  const std::vector<double> n = edit_util::numbers_or_zero(*a);
  // Files may give any two opposite corners: [100 200 50 20] becomes x0 50, y0 20, x1 100, y1 200.
  // The size check above makes these four indexes valid.
  return {std::min(n[0], n[2]), std::min(n[1], n[3]), std::max(n[0], n[2]), std::max(n[1], n[3])};
}

std::vector<core::Point> collect_point_pairs(std::span<const PdfObject> items) {
  return edit_util::collect_number_arrays(items);
}

std::optional<core::Quad> quad_from_numbers(std::span<const PdfObject> items) {
  if (items.size() != 8) return std::nullopt;
  std::array<double, 8> v{};
  for (std::size_t i = 0; i < 8; ++i) {
    auto n = items[i].as_number();
    if (!n) return std::nullopt;
    v[i] = *n;
  }
  return core::Quad{{v[0], v[1]}, {v[2], v[3]}, {v[4], v[5]}, {v[6], v[7]}};
}

std::vector<core::Quad> collect_quads(std::span<const PdfObject> items) {
  std::vector<core::Quad> out;
  // The step stays 8 even when a group is rejected, so later quads remain aligned. With 20 items
  // the groups start at 0 and 8; the last four are left because 16 + 8 exceeds 20.
  for (std::size_t i = 0; i + 8 <= items.size(); i += 8)
    if (auto q = quad_from_numbers(items.subspan(i, 8))) out.push_back(*q);
  return out;
}

std::optional<Rgb> read_color(const Dictionary& annot, std::string_view key) {
  const PdfObject* v = annot.get(key);
  const core::Array* a = v != nullptr ? v->as_array() : nullptr;
  if (a == nullptr) return std::nullopt;
  const std::vector<double> n = edit_util::collect_numbers(*a);
  // A differing count means that some item was not a number. Without this test [1 /X 0 0] could
  // pass for an RGB colour made of the three numbers left.
  if (n.size() != a->size()) return std::nullopt;
  switch (n.size()) {
    case 1: return Rgb{n[0], n[0], n[0]};
    case 3: return Rgb{n[0], n[1], n[2]};
    // Each ink and black reduce the light in turn: CMYK 0, 0.5, 1, 0.2 gives red 1 * 0.8 = 0.8,
    // green 0.5 * 0.8 = 0.4 and blue 0.
    case 4: return Rgb{(1 - n[0]) * (1 - n[3]), (1 - n[1]) * (1 - n[3]), (1 - n[2]) * (1 - n[3])};
    default: return std::nullopt;
  }
}

std::vector<core::Quad> read_quad_points(const Dictionary& annot) {
  const PdfObject* v = annot.get("QuadPoints");
  if (v == nullptr || !v->as_array()) return {};
  return collect_quads(*v->as_array());
}

std::vector<core::Point> read_vertices(const Dictionary& annot) {
  const PdfObject* v = annot.get("Vertices");
  if (v == nullptr || !v->as_array()) return {};
  return collect_point_pairs(*v->as_array());
}

void add_helv_font(Dictionary& resources) {
  Dictionary font;
  font.set("Type", PdfObject::name("Font"));
  font.set("Subtype", PdfObject::name("Type1"));
  font.set("BaseFont", PdfObject::name("Helvetica"));
  font.set("Encoding", PdfObject::name("WinAnsiEncoding"));
  Dictionary fonts;
  // Starting from the existing direct dictionary keeps its other fonts; an entry already called
  // /Helv is replaced.
  if (const PdfObject* f = resources.get("Font"); f != nullptr && f->as_dict()) fonts = *f->as_dict();
  fonts.set("Helv", PdfObject(std::move(font)));
  resources.set("Font", PdfObject(std::move(fonts)));
}

// ---- writers ----

PdfObject color_array(const Rgb& c) {
  // read_color does not clamp, so a component of 1.5 that is read and written back becomes 1.
  return PdfObject(core::Array{PdfObject(clamp_unit(c.r)), PdfObject(clamp_unit(c.g)), PdfObject(clamp_unit(c.b))});
}

// Values are not checked here. Callers that take outside numbers reject NaN and infinities first,
// as set_apn_bbox does.
PdfObject real_array(std::span<const double> values) {
  core::Array a;
  a.reserve(values.size());
  for (double v : values) a.emplace_back(v);
  return PdfObject(std::move(a));
}

PdfObject rect_array(const core::Rect& r) {
  // The corners are written in the order given; it is read_rect that sorts them again on the way
  // in.
  const std::array<double, 4> v{r.x0, r.y0, r.x1, r.y1};
  return real_array(v);
}

}  // namespace pagewren::edit::annot
