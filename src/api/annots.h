#pragma once
// Facade of annotations: the handle behind a Python Annot, the listing,
// creation and deletion of a page's annotations, and every reading and
// editing operation on one annotation.
//
// An AnnotHandle holds its own shared handle onto the store, the page's
// reference and the annotation's reference; it keeps no page index, so it
// stays addressed when pages move, and it never becomes invalid (an
// annotation deleted meanwhile reads as defaults and refuses edits).
//
// Readers never fail. Creation, deletion and the setters convert engine
// errors with ApiError::from_core: invalid arguments ("annotation is not a
// dictionary", "non-finite number", ...) become Syntax errors with the core
// text, "page index out of range" of the creators becomes Unsupported.
// Creators, deletion and setters hold the store's edit mutex in the engine;
// get_textbox only reads, so the binding may run it without the interpreter
// lock.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/document.h"
#include "api/error.h"
#include "core/geometry.h"
#include "edit/annot_file.h"
#include "edit/annot_props.h"

namespace pagewren::api {

using edit::Rgb;
using edit::annot::AnnotBorder;
using edit::annot::AnnotFileInfo;
using edit::annot::AnnotKind;

struct AnnotHandle {
  core::StoreHandle store;
  core::ObjectRef page;
  core::ObjectRef annot;

  // The handle of `annot` on the page now at `index`: Syntax "page index {}
  // out of range" past the last page.
  static Result<AnnotHandle> make(core::StoreHandle store, std::uint64_t index, core::ObjectRef annot);

  edit::AnnotRef ref() const { return {store.get(), page, annot}; }

  // The kind's name: "Text" ... "Widget", "Annot" for every other kind.
  std::string type_string() const;
  // /Contents, /NM and /T as text, "" when absent.
  struct Info {
    std::string content;
    std::string name;
    std::string title;
  };
  Info info() const;
  // The text of the annotation's own normal appearance inside `rect` (text
  // page space), interpreted as the content of a page with the page's
  // resources and rotation; "" when the page cannot be read.
  std::string get_textbox(const core::Rect& rect) const;
};

// The name type_string gives for a kind.
std::string_view annot_kind_name(AnnotKind kind);

// ---- the annotations of a page ----

// Handles of the listed annotations (popups left out), in /Annots order.
// Syntax "page index {} out of range" for a page that is gone.
Result<std::vector<AnnotHandle>> annots(const Page& page);
// Their object numbers; empty for a page that is gone.
std::vector<std::uint32_t> annot_xrefs(const Page& page);
// Their /NM texts ("" where none).
std::vector<std::string> annot_names(const Page& page);
// Deletes the annotation `xref` (see edit/annot_delete.h). Syntax "invalid
// argument: page index out of range" for a page that is gone.
Status delete_annot(const Page& page, std::uint32_t xref);

// ---- creation (page space, see core::PageSpace; stored in user space) ----

Result<AnnotHandle> add_text_annot(const Page& page, core::Point point, std::string_view text, std::string_view icon);
Result<AnnotHandle> add_freetext_annot(const Page& page, core::Rect rect, std::string_view text, double fontsize,
                                       Rgb text_color, std::optional<Rgb> fill, std::int64_t align);
// Highlight (yellow), Underline, StrikeOut or Squiggly (black).
Result<AnnotHandle> add_text_markup_annot(const Page& page, const std::vector<core::Quad>& quads, AnnotKind kind);
// Square or Circle.
Result<AnnotHandle> add_shape_annot(const Page& page, core::Rect rect, std::optional<Rgb> color,
                                    std::optional<Rgb> fill, AnnotKind kind);
Result<AnnotHandle> add_line_annot(const Page& page, core::Point p1, core::Point p2, std::optional<Rgb> color);
// Polygon or PolyLine (no fill).
Result<AnnotHandle> add_poly_annot(const Page& page, const std::vector<core::Point>& points,
                                   std::optional<Rgb> color, std::optional<Rgb> fill, AnnotKind kind);
Result<AnnotHandle> add_ink_annot(const Page& page, const std::vector<std::vector<core::Point>>& strokes,
                                  std::optional<Rgb> color);
Result<AnnotHandle> add_stamp_annot(const Page& page, core::Rect rect, std::string_view stamp);
Result<AnnotHandle> add_caret_annot(const Page& page, core::Point point);
Result<AnnotHandle> add_file_annot(const Page& page, core::Point point, core::BytesView bytes,
                                   std::string_view filename, const std::optional<std::string>& desc);
Result<AnnotHandle> add_redact_annot(const Page& page, core::Rect rect, std::optional<Rgb> fill,
                                     const std::optional<std::string>& text);

// ---- one annotation ----

namespace annot {

// Readers (PDF user space unless noted).
core::Rect rect(const AnnotHandle& a);
std::optional<core::Rect> rect_delta(const AnnotHandle& a);
std::optional<Rgb> stroke_color(const AnnotHandle& a);
std::optional<Rgb> fill_color(const AnnotHandle& a);
double border_width(const AnnotHandle& a);
AnnotBorder border_tuple(const AnnotHandle& a);
std::int64_t flags(const AnnotHandle& a);
double opacity(const AnnotHandle& a);
std::optional<std::string> blendmode(const AnnotHandle& a);
std::pair<std::int64_t, std::int64_t> line_ends(const AnnotHandle& a);
std::string language(const AnnotHandle& a);
std::string icon_name(const AnnotHandle& a);
bool is_open(const AnnotHandle& a);
std::vector<core::Point> vertices(const AnnotHandle& a);
bool has_appearance(const AnnotHandle& a);
bool has_popup(const AnnotHandle& a);
std::uint32_t popup_xref(const AnnotHandle& a);  // 0 for none
std::optional<core::Rect> popup_rect(const AnnotHandle& a);  // page space
std::uint32_t irt_xref(const AnnotHandle& a);
core::Rect apn_bbox(const AnnotHandle& a);  // page space
core::Matrix apn_matrix(const AnnotHandle& a);
Result<core::Bytes> get_file(const AnnotHandle& a);
Result<AnnotFileInfo> file_info(const AnnotHandle& a);

// Writers.
Status set_rect(const AnnotHandle& a, core::Rect r);
Status set_colors(const AnnotHandle& a, std::optional<Rgb> stroke, std::optional<Rgb> fill);
// The same where a side may also be removed.
using ColorEdit = edit::annot::ColorEdit;
Status set_colors(const AnnotHandle& a, const ColorEdit& stroke, const ColorEdit& fill);
Status set_opacity(const AnnotHandle& a, double opacity);
Status set_border(const AnnotHandle& a, double width);
Status set_flags(const AnnotHandle& a, std::int64_t flags);
Status set_info(const AnnotHandle& a, const std::optional<std::string>& content,
                const std::optional<std::string>& title, const std::optional<std::string>& name);
Status set_name(const AnnotHandle& a, std::string_view name);
Status set_open(const AnnotHandle& a, bool open);
Status set_line_ends(const AnnotHandle& a, std::int64_t start, std::int64_t end);
Status set_blendmode(const AnnotHandle& a, std::string_view mode);
Status set_rotation(const AnnotHandle& a, std::int64_t rotate);
Status set_language(const AnnotHandle& a, std::string_view language);
Status set_popup(const AnnotHandle& a, core::Rect rect);  // page space
Status set_irt_xref(const AnnotHandle& a, std::uint32_t xref);
Status set_apn_bbox(const AnnotHandle& a, core::Rect rect);  // page space
Status set_apn_matrix(const AnnotHandle& a, const core::Matrix& m);
Status update(const AnnotHandle& a);
Status clean_contents(const AnnotHandle& a);
Status delete_responses(const AnnotHandle& a);
Status update_file(const AnnotHandle& a, std::optional<core::Bytes> buffer, const std::optional<std::string>& filename,
                   const std::optional<std::string>& description);

}  // namespace annot

}  // namespace pagewren::api
