#pragma once
// The annotation model: the kinds and their /Subtype names, the page-space
// convention of the creators, text strings, the lists of a page's
// annotations, the lookups every annotation operation reads through, and
// the readers of rectangles, colours, quadrilaterals and vertices.
//
// Readers and lists never fail: what is missing, mistyped or unreadable
// gives the documented default (zeros, none, empty). The lookups that can
// fail return core errors: "annotation is not a dictionary", "page is not a
// dictionary" (invalid arguments) or the store's own error.
//
// Locking: the process-wide creation lock (creation_lock) serialises the
// choice of /NM ids and the appends to /Annots of new annotations and
// popups across every document; it is always taken after a store's edit
// mutex, never before one. Nothing else here locks beyond the store.
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/geometry.h"
#include "core/object.h"
#include "core/store.h"
#include "edit/annot_ref.h"
#include "edit/annot_stem.h"
#include "edit/resources.h"

namespace pagewren::edit::annot {

// The annotation subtypes the system knows; Other stands for every other
// /Subtype (Popup included) and for a missing one.
enum class AnnotKind : std::uint8_t {
  Text = 0,
  FreeText,
  Highlight,
  Underline,
  StrikeOut,
  Squiggly,
  Square,
  Circle,
  Line,
  Polygon,
  PolyLine,
  Ink,
  Stamp,
  Caret,
  FileAttachment,
  Redact,
  Link,
  Widget,
  Other,
};

// Exact, case-sensitive match of a /Subtype name; anything else is Other.
AnnotKind kind_from_name(std::string_view name);
// The /Subtype name of a kind; "" for Other.
std::string_view kind_name(AnnotKind kind);
// The kind of the annotation dictionary's /Subtype (Other when it is not a
// name).
AnnotKind kind_of(const core::Dictionary& annot);

// The process-wide mutex of annotation creation (see the header comment).
std::mutex& creation_lock();

// ---- text strings ----

// The text as a PDF text string (its bytes when all are ASCII, else FE FF
// and UTF-16BE), marked for literal output.
core::PdfObject text_string_object(std::string_view text);
std::vector<core::PdfObject> strings_to_text_objects(const std::vector<std::string>& texts);
// A text string's bytes as UTF-8 text.
std::string text_string_to_utf8(core::BytesView bytes);

// ---- page space ----

// The creators take page space (core::PageSpace: the page as displayed,
// origin at the top-left corner of its crop box after /Rotate, y
// downwards) and store user space; popup rectangles and appearance boxes
// are exchanged in page space too.
using core::PageSpace;

// Flattened x0, y0, x1, y1, ... of the points in PDF user space.
std::vector<double> points_to_pdf_space(std::span<const core::Point> points, const PageSpace& space);

// ---- the annotations of a page ----

// Whether /Annots lists the reference as an annotation: everything but an
// object whose /Subtype is /Popup (unresolvable references count).
bool is_listed_annot(core::DocumentStore& store, core::ObjectRef ref);
std::vector<core::ObjectRef> filter_listed_refs(std::span<const core::PdfObject> items, core::DocumentStore& store);
// The listed annotations of the page in /Annots order (direct dictionaries
// in /Annots are not listed); empty for a page that cannot be read.
std::vector<core::ObjectRef> page_annot_refs(core::DocumentStore& store, core::ObjectRef page);
std::vector<AnnotRef> refs_to_annot_refs(const std::vector<core::ObjectRef>& refs, core::DocumentStore& store,
                                         core::ObjectRef page);
// The listed annotations of the page at `index`; empty past the last page.
std::vector<AnnotRef> annot_names(core::DocumentStore& store, std::uint64_t index);

// The items of the page's /Annots (a direct array, or the array a reference
// names); empty when absent or of another kind. Store errors are returned.
core::Result<core::Array> page_annots_array(core::DocumentStore& store, const core::Dictionary& page);

// Appends a reference to `annot` to the page's /Annots, written back as a
// direct array (an indirect array object is left unchanged). No duplicate
// check. "page is not a dictionary" for another object.
core::Status append_page_annot(core::DocumentStore& store, core::ObjectRef page, core::ObjectRef annot);

// ---- lookups ----

// The annotation object, shared: "annotation is not a dictionary" unless it
// is a dictionary or a stream; the store's error when it cannot be loaded.
core::Result<core::SharedObject> annot_object(const AnnotRef& target);
// An object that stands for an annotation: a dictionary (or stream) whose
// /Type, if it is a name, is /Annot.
bool looks_like_annotation(const core::Dictionary& d);
// annot_object for a setter: besides its errors, the invalid argument
// "object <number> is not an annotation" when the object is the page
// itself, the catalog, a stream, typed as something other than an
// annotation, or untyped without a /Subtype name (a damaged /Annots can
// name the catalog, /Pages, the page or a content stream), so that no
// setter writes /AP, /F, /Popup and the like into those objects.
core::Result<core::SharedObject> annot_object_for_edit(const AnnotRef& target);
// A copy of its dictionary (a stream's dictionary counts).
core::Result<core::Dictionary> annot_dict(const AnnotRef& target);
// Writes a changed annotation dictionary back under its number; a stream
// annotation keeps its body. Refuses as annot_object_for_edit does.
core::Status write_annot(const AnnotRef& target, const core::PdfObject& original, core::Dictionary dict);

// The indirect /N of /AP (a direct dictionary, or one a reference names);
// none otherwise.
std::optional<core::ObjectRef> apn_ref(const AnnotRef& target);
// The same for an annotation dictionary already read.
std::optional<core::ObjectRef> apn_ref_in(core::DocumentStore& store, const core::Dictionary& annot);
// A copy of the dictionary of the /AP /N stream; none unless it is a stream.
std::optional<core::Dictionary> apn_dict(const AnnotRef& target);

// ---- readers of values (never fail) ----

// /Rect: a direct array of exactly four items (non-numbers 0), normalised;
// zeros otherwise.
core::Rect read_rect(const core::Dictionary& annot);
// The array items in consecutive pairs, each pair of numbers a point; an odd
// last item is ignored.
std::vector<core::Point> collect_point_pairs(std::span<const core::PdfObject> items);
// Eight numbers as a quad (upper left, upper right, lower left, lower
// right, as /QuadPoints lists them); none otherwise.
std::optional<core::Quad> quad_from_numbers(std::span<const core::PdfObject> items);
// Groups of eight items; groups with a non-number are skipped, a short last
// group ignored.
std::vector<core::Quad> collect_quads(std::span<const core::PdfObject> items);
// A direct array of one (gray), three (RGB) or four (CMYK, converted)
// numbers; none otherwise. Not clamped.
std::optional<Rgb> read_color(const core::Dictionary& annot, std::string_view key);
// /QuadPoints and /Vertices when they are direct arrays.
std::vector<core::Quad> read_quad_points(const core::Dictionary& annot);
std::vector<core::Point> read_vertices(const core::Dictionary& annot);

// Puts the standard Helvetica font (WinAnsiEncoding) as /Helv into the
// resources' /Font, which becomes a direct dictionary.
void add_helv_font(core::Dictionary& resources);

// ---- writers of values ----

// [r g b] as reals, each clamped into 0..1 (NaN as 0).
core::PdfObject color_array(const Rgb& color);
// Reals, in order.
core::PdfObject real_array(std::span<const double> values);
core::PdfObject rect_array(const core::Rect& r);

}  // namespace pagewren::edit::annot
