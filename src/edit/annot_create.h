#pragma once
// New annotations: create_annot, the one routine through which every new
// annotation (widgets included) enters a document, and the creators of each
// kind.
//
// The creators take page space (the page as displayed: origin at the
// top-left corner of its crop box after /Rotate, y downwards; see
// core::PageSpace), build the dictionary in PDF user space and hand it to create_annot, which completes /Type, /Subtype
// and /P, stores it, draws its normal appearance (update), then, holding
// the process-wide creation lock, gives it a /NM id unique on its page
// ("{stem}-A{n}", "{stem}-W{n}" for widgets) and appends it to /Annots.
//
// Failures: a page index past the last page is Unsupported "page index out
// of range" and a NaN or infinite coordinate, size or width is the invalid
// argument "non-finite number"; both come before anything is stored. Later
// store errors are returned as they are; objects already stored stay (an
// annotation that failed after it was stored is not listed on the page).
//
// Locking: every creator holds the store's edit mutex for the whole
// creation and takes the creation lock only around the id choice and the
// /Annots append (the appearance is drawn before, outside it).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/geometry.h"
#include "core/object.h"
#include "core/store.h"
#include "edit/annot.h"

namespace pagewren::edit::annot {

// Stores the annotation dictionary on the page at `index` (see above) and
// returns its reference. An /NM the dictionary already has is kept.
core::Result<core::ObjectRef> create_annot(core::DocumentStore& store, std::uint64_t index, core::Dictionary dict,
                                           AnnotKind kind);

// A sticky note at `point` (/Name `icon`, "Note" when empty) with its popup.
core::Result<core::ObjectRef> add_text_annot(core::DocumentStore& store, std::uint64_t index, std::string_view text,
                                             std::string_view icon, core::Point point);
// /DA "{r} {g} {b} rg /Helv {size} Tf", /Q `align`, /C the text colour, /IC
// the fill when given.
core::Result<core::ObjectRef> add_freetext_annot(core::DocumentStore& store, std::uint64_t index, core::Rect rect,
                                                 std::string_view text, double fontsize, const Rgb& text_color,
                                                 const std::optional<Rgb>& fill, std::int64_t align);
// Highlight, Underline, StrikeOut or Squiggly over the quads.
core::Result<core::ObjectRef> add_text_markup_annot(core::DocumentStore& store, std::uint64_t index,
                                                    std::span<const core::Quad> quads, AnnotKind kind,
                                                    const Rgb& color);
// Square or Circle.
core::Result<core::ObjectRef> add_square_or_circle(core::DocumentStore& store, std::uint64_t index, core::Rect rect,
                                                   const std::optional<Rgb>& color, const std::optional<Rgb>& fill,
                                                   AnnotKind kind);
core::Result<core::ObjectRef> add_line_annot(core::DocumentStore& store, std::uint64_t index,
                                             const std::optional<Rgb>& color, core::Point p1, core::Point p2);
// Polygon or PolyLine.
core::Result<core::ObjectRef> add_poly_annot(core::DocumentStore& store, std::uint64_t index,
                                             std::span<const core::Point> points, const std::optional<Rgb>& color,
                                             const std::optional<Rgb>& fill, AnnotKind kind);
core::Result<core::ObjectRef> add_ink_annot(core::DocumentStore& store, std::uint64_t index,
                                            const std::vector<std::vector<core::Point>>& strokes,
                                            const std::optional<Rgb>& color);
// /Name and /Contents `stamp` ("Draft" when empty).
core::Result<core::ObjectRef> add_stamp_annot(core::DocumentStore& store, std::uint64_t index, core::Rect rect,
                                              std::string_view stamp);
core::Result<core::ObjectRef> add_caret_annot(core::DocumentStore& store, std::uint64_t index, core::Point point);
// The bytes as an embedded file stream (unfiltered) under a file
// specification, attached at `point`.
core::Result<core::ObjectRef> add_file_annot(core::DocumentStore& store, std::uint64_t index, core::BytesView bytes,
                                             std::string_view filename, core::Point point,
                                             const std::optional<std::string>& desc);
// /IC the fill (black when none); /OverlayText and /DA with a text.
core::Result<core::ObjectRef> add_redact_annot(core::DocumentStore& store, std::uint64_t index, core::Rect rect,
                                               const std::optional<Rgb>& fill,
                                               const std::optional<std::string>& text);

}  // namespace pagewren::edit::annot
