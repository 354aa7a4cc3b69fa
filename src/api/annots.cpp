/*
 * Turns calls on a page or on one annotation into calls of the engine in edit::annot and converts
 * their errors for the API. Listing and deletion first resolve the page's index to an object
 * reference; the creators hand the index to the engine and resolve it afterwards, when the new
 * annotation is wrapped in a handle. The functions on one annotation go through AnnotHandle::ref()
 * and need no index. Reading an annotation's text is the exception: it runs the content
 * interpreter and the text layout from here.
 */
#include "api/annots.h"

#include <utility>

#include "content/interp.h"
#include "core/pagetree.h"
#include "edit/annot.h"
#include "edit/annot_apn.h"
#include "edit/annot_create.h"
#include "edit/annot_delete.h"
#include "edit/annot_popup.h"
#include "edit/appearance.h"
#include "text/layout.h"
#include "text/output/region.h"

namespace pagewren::api {

namespace ea = edit::annot;

namespace {

// Common end of the creators. An engine error is converted and returned before any handle is
// built. On success make looks the index up again, so the handle's page is the one at that index
// after the creation.
Result<AnnotHandle> created(const Page& page, core::Result<core::ObjectRef> r) {
  if (!r) return fail(ApiError::from_core(std::move(r.error())));
  return AnnotHandle::make(page.store, page.index, *r);
}

// Builds the list of page references anew on each call, so the index is read against the present
// page order. With 3 pages, index 2 gives the last reference and index 3 gives nullopt. Callers
// that need several results should resolve once and keep the reference.
std::optional<core::ObjectRef> page_now(const Page& page) {
  const std::vector<core::ObjectRef> pages = core::pagetree::page_refs(*page.store);
  if (page.index >= pages.size()) return std::nullopt;
  return pages[page.index];
}

}  // namespace

// ---------------------------------------------------------------------------
// Handles

Result<AnnotHandle> AnnotHandle::make(core::StoreHandle store, std::uint64_t index, core::ObjectRef annot) {
  // The references are collected before the store is moved into the handle below. That `annot`
  // belongs to the page is not checked; the caller vouches for it.
  const std::vector<core::ObjectRef> pages = core::pagetree::page_refs(*store);
  if (index >= pages.size()) return fail(ApiError::syntax("page index " + std::to_string(index) + " out of range"));
  return AnnotHandle{std::move(store), pages[index], annot};
}

// The view for Other points at a literal, which lives as long as the program; type_string copies
// the name into a string of its own.
std::string_view annot_kind_name(AnnotKind kind) {
  return kind == AnnotKind::Other ? std::string_view("Annot") : ea::kind_name(kind);
}

std::string AnnotHandle::type_string() const { return std::string(annot_kind_name(ea::annot_kind(ref()))); }

// The values are matched to the fields of Info by position: content, name, title. All three are
// strings, so a changed order would still compile and would swap /NM and /T.
AnnotHandle::Info AnnotHandle::info() const {
  return {ea::text_entry(ref(), "Contents"), ea::text_entry(ref(), "NM"), ea::text_entry(ref(), "T")};
}

// Shapes the page's dictionary into a page that shows nothing but this annotation, runs the
// interpreter over its appearance, lays the captured glyphs out as a text page and takes the text
// within `rect`.
std::string AnnotHandle::get_textbox(const core::Rect& rect) const {
  auto page_dict = core::resolve_dict(*store, page);
  if (!page_dict) return {};
  // A PDF page may inherit its resources from a parent node, so its own dictionary can lack them.
  // If the lookup fails, the dictionary keeps whatever entry it had.
  if (auto res = core::pagetree::resources(*store, page)) page_dict->set("Resources", core::PdfObject(std::move(*res)));
  // Without its content stream the page's own text cannot mix with the annotation's.
  page_dict->remove("Contents");
  // A list of one reference keeps the text of the page's other annotations out of the result.
  page_dict->set("Annots", core::PdfObject(core::Array{core::PdfObject(annot)}));
  content::interp::InterpreterState state = content::interp::new_interpreter(store);
  // Just the glyphs of the capture are used below, so the display operations are dropped before
  // the run.
  state.display_ops.reset();
  const content::interp::PageCapture capture =
      content::interp::capture_annotation_appearances(std::move(state), *page_dict);
  // Crop box and rotation are read from the stored page through its reference, not from the
  // changed dictionary, so the glyphs land in the same space as `rect`.
  const text::TextPage textpage =
      text::layout::build_text_page(capture.glyphs, {}, core::pagetree::cropbox(*store, page),
                                    core::pagetree::rotation(*store, page), std::nullopt, std::nullopt, 0);
  return text::serialize::text_in_rect(textpage, rect);
}

// ---------------------------------------------------------------------------
// The annotations of a page

Result<std::vector<AnnotHandle>> annots(const Page& page) {
  auto ref = page_now(page);
  if (!ref) return fail(ApiError::syntax("page index " + std::to_string(page.index) + " out of range"));
  std::vector<AnnotHandle> out;
  // The handles are filled in directly, since the page reference is known; going through make
  // would collect all page references again for each annotation.
  for (const core::ObjectRef& r : ea::page_annot_refs(*page.store, *ref)) out.push_back({page.store, *ref, r});
  return out;
}

// Takes the same engine list as annots, so on an unchanged document the number at a position
// belongs to the handle at that position. The empty result for a page that is gone looks the same
// as that of a page without annotations.
std::vector<std::uint32_t> annot_xrefs(const Page& page) {
  auto ref = page_now(page);
  if (!ref) return {};
  std::vector<std::uint32_t> out;
  for (const core::ObjectRef& r : ea::page_annot_refs(*page.store, *ref)) out.push_back(r.num);
  return out;
}

// Passes the index itself and does not check it here, unlike its neighbours.
std::vector<std::string> annot_names(const Page& page) {
  return ea::collect_nm_names(ea::annot_names(*page.store, page.index));
}

Status delete_annot(const Page& page, std::uint32_t xref) {
  auto ref = page_now(page);
  // Built as a core error and then converted, so that it takes the same road as the errors of the
  // engine call below.
  if (!ref) return fail(ApiError::from_core(core::CoreError::invalid_argument("page index out of range")));
  return from_core(ea::delete_annot(*page.store, *ref, xref, 0));
}

// ---------------------------------------------------------------------------
// Creation

Result<AnnotHandle> add_text_annot(const Page& page, core::Point point, std::string_view text, std::string_view icon) {
  // The engine takes the point last, after text and icon. Those two have the same type, so
  // swapping them would compile.
  return created(page, ea::add_text_annot(*page.store, page.index, text, icon, point));
}

Result<AnnotHandle> add_freetext_annot(const Page& page, core::Rect rect, std::string_view text, double fontsize,
                                       Rgb text_color, std::optional<Rgb> fill, std::int64_t align) {
  return created(page, ea::add_freetext_annot(*page.store, page.index, rect, text, fontsize, text_color, fill, align));
}

Result<AnnotHandle> add_text_markup_annot(const Page& page, const std::vector<core::Quad>& quads, AnnotKind kind) {
  // A plain test for Highlight: a kind that is no text markup also gets black and goes on to the
  // engine, as nothing here rejects it.
  const Rgb color = kind == AnnotKind::Highlight ? Rgb{1, 1, 0} : Rgb{0, 0, 0};
  return created(page, ea::add_text_markup_annot(*page.store, page.index, quads, kind, color));
}

Result<AnnotHandle> add_shape_annot(const Page& page, core::Rect rect, std::optional<Rgb> color,
                                    std::optional<Rgb> fill, AnnotKind kind) {
  // Stroke colour comes before fill; both are optional colours, so the compiler would not notice
  // an exchange.
  return created(page, ea::add_square_or_circle(*page.store, page.index, rect, color, fill, kind));
}

Result<AnnotHandle> add_line_annot(const Page& page, core::Point p1, core::Point p2, std::optional<Rgb> color) {
  return created(page, ea::add_line_annot(*page.store, page.index, color, p1, p2));
}

Result<AnnotHandle> add_poly_annot(const Page& page, const std::vector<core::Point>& points,
                                   std::optional<Rgb> color, std::optional<Rgb> fill, AnnotKind kind) {
  return created(page, ea::add_poly_annot(*page.store, page.index, points, color, fill, kind));
}

Result<AnnotHandle> add_ink_annot(const Page& page, const std::vector<std::vector<core::Point>>& strokes,
                                  std::optional<Rgb> color) {
  return created(page, ea::add_ink_annot(*page.store, page.index, strokes, color));
}

Result<AnnotHandle> add_stamp_annot(const Page& page, core::Rect rect, std::string_view stamp) {
  return created(page, ea::add_stamp_annot(*page.store, page.index, rect, stamp));
}

Result<AnnotHandle> add_caret_annot(const Page& page, core::Point point) {
  return created(page, ea::add_caret_annot(*page.store, page.index, point));
}

Result<AnnotHandle> add_file_annot(const Page& page, core::Point point, core::BytesView bytes,
                                   std::string_view filename, const std::optional<std::string>& desc) {
  // `bytes` and `filename` are views, so the caller's buffers must stay alive until this returns.
  return created(page, ea::add_file_annot(*page.store, page.index, bytes, filename, point, desc));
}

Result<AnnotHandle> add_redact_annot(const Page& page, core::Rect rect, std::optional<Rgb> fill,
                                     const std::optional<std::string>& text) {
  return created(page, ea::add_redact_annot(*page.store, page.index, rect, fill, text));
}

// ---------------------------------------------------------------------------
// One annotation

namespace annot {

// Each function below makes a fresh AnnotRef with a plain pointer to the store; the handle's
// shared ownership keeps that pointer valid during the call. The handle holds no properties of the
// annotation, so there is nothing in it to refresh after an edit.
core::Rect rect(const AnnotHandle& a) { return ea::rect(a.ref()); }
std::optional<core::Rect> rect_delta(const AnnotHandle& a) { return ea::rect_delta(a.ref()); }
std::optional<Rgb> stroke_color(const AnnotHandle& a) { return ea::stroke_color(a.ref()); }
std::optional<Rgb> fill_color(const AnnotHandle& a) { return ea::fill_color(a.ref()); }
double border_width(const AnnotHandle& a) { return ea::border_width(a.ref()); }
AnnotBorder border_tuple(const AnnotHandle& a) { return ea::border_tuple(a.ref()); }
std::int64_t flags(const AnnotHandle& a) { return ea::flags(a.ref()); }
double opacity(const AnnotHandle& a) { return ea::opacity(a.ref()); }
std::optional<std::string> blendmode(const AnnotHandle& a) { return ea::blendmode(a.ref()); }
std::pair<std::int64_t, std::int64_t> line_ends(const AnnotHandle& a) { return ea::line_ends(a.ref()); }
std::string language(const AnnotHandle& a) { return ea::language(a.ref()); }
std::string icon_name(const AnnotHandle& a) { return ea::icon_name(a.ref()); }
bool is_open(const AnnotHandle& a) { return ea::is_open(a.ref()); }
std::vector<core::Point> vertices(const AnnotHandle& a) { return ea::vertices(a.ref()); }
bool has_appearance(const AnnotHandle& a) { return ea::has_appearance(a.ref()); }
bool has_popup(const AnnotHandle& a) { return ea::has_popup(a.ref()); }
std::uint32_t popup_xref(const AnnotHandle& a) {
  auto r = ea::popup_xref(a.ref());
  // 0 is free to mean none, because object number 0 heads the free list in a PDF and is never a
  // real object.
  return r ? r->num : 0;
}
std::optional<core::Rect> popup_rect(const AnnotHandle& a) { return ea::popup_rect(a.ref()); }
std::uint32_t irt_xref(const AnnotHandle& a) { return ea::irt_xref(a.ref()); }
core::Rect apn_bbox(const AnnotHandle& a) { return ea::apn_bbox(a.ref()); }
core::Matrix apn_matrix(const AnnotHandle& a) { return ea::apn_matrix(a.ref()); }
Result<core::Bytes> get_file(const AnnotHandle& a) { return from_core(ea::get_file(a.ref())); }
Result<AnnotFileInfo> file_info(const AnnotHandle& a) { return from_core(ea::file_info(a.ref())); }

Status set_rect(const AnnotHandle& a, core::Rect r) { return from_core(ea::set_rect(a.ref(), r)); }
Status set_colors(const AnnotHandle& a, std::optional<Rgb> stroke, std::optional<Rgb> fill) {
  return from_core(ea::set_colors(a.ref(), stroke, fill));
}
// The argument types choose between this and the overload above, and the engine's overload is
// chosen the same way.
Status set_colors(const AnnotHandle& a, const ColorEdit& stroke, const ColorEdit& fill) {
  return from_core(ea::set_colors(a.ref(), stroke, fill));
}
Status set_opacity(const AnnotHandle& a, double opacity) { return from_core(ea::set_opacity(a.ref(), opacity)); }
Status set_border(const AnnotHandle& a, double width) { return from_core(ea::set_border(a.ref(), width)); }
Status set_flags(const AnnotHandle& a, std::int64_t flags) { return from_core(ea::set_flags(a.ref(), flags)); }
Status set_info(const AnnotHandle& a, const std::optional<std::string>& content,
                const std::optional<std::string>& title, const std::optional<std::string>& name) {
  // The order here is content, title, name, while Info lists content, name, title. Passing the
  // fields of an Info straight through in their order would write the name as the title.
  return from_core(ea::set_info(a.ref(), content, title, name));
}
Status set_name(const AnnotHandle& a, std::string_view name) { return from_core(ea::set_name(a.ref(), name)); }
Status set_open(const AnnotHandle& a, bool open) { return from_core(ea::set_open(a.ref(), open)); }
Status set_line_ends(const AnnotHandle& a, std::int64_t start, std::int64_t end) {
  return from_core(ea::set_line_ends(a.ref(), start, end));
}
Status set_blendmode(const AnnotHandle& a, std::string_view mode) { return from_core(ea::set_blendmode(a.ref(), mode)); }
Status set_rotation(const AnnotHandle& a, std::int64_t rotate) { return from_core(ea::set_rotation(a.ref(), rotate)); }
Status set_language(const AnnotHandle& a, std::string_view language) {
  return from_core(ea::set_language(a.ref(), language));
}
Status set_popup(const AnnotHandle& a, core::Rect rect) { return from_core(ea::set_popup(a.ref(), rect)); }
Status set_irt_xref(const AnnotHandle& a, std::uint32_t xref) { return from_core(ea::set_irt_xref(a.ref(), xref)); }
Status set_apn_bbox(const AnnotHandle& a, core::Rect rect) { return from_core(ea::set_apn_bbox(a.ref(), rect)); }
Status set_apn_matrix(const AnnotHandle& a, const core::Matrix& m) { return from_core(ea::set_apn_matrix(a.ref(), m)); }
Status update(const AnnotHandle& a) { return from_core(ea::update(a.ref())); }
Status clean_contents(const AnnotHandle& a) { return from_core(ea::clean_contents(a.ref())); }
Status delete_responses(const AnnotHandle& a) { return from_core(ea::delete_responses(a.ref())); }
Status update_file(const AnnotHandle& a, std::optional<core::Bytes> buffer, const std::optional<std::string>& filename,
                   const std::optional<std::string>& description) {
  // The buffer is moved to spare a copy of the file's bytes. An absent buffer stays distinct from
  // a present but empty one.
  return from_core(ea::update_file(a.ref(), std::move(buffer), filename, description));
}

}  // namespace annot

}  // namespace pagewren::api
