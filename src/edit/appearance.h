#pragma once
// The normal appearance of an annotation: a form XObject whose /BBox is the
// annotation's /Rect and whose /Matrix is the identity, so it draws in user
// space coordinates (on a turned page, text and icons draw in an upright box
// instead, see build_appearance). It is always drawn from the dictionary's own entries (/Rect,
// /C, /IC, the border, /Contents, /DA, /QuadPoints, /Vertices, /InkList, /L),
// never from an existing appearance; icon names, line endings, dashes,
// opacity and rotation take no part.
//
// Hostile input: the drawing grows with the entries it reads (bounded by the
// input), except the squiggle of a Squiggly quad, whose zigzag grows with the
// quad's width: all squiggles of one appearance together get at most
// kMaxSquiggleVertices vertices; past that a quad's line ends straight.
//
// Locking: update holds the store's edit mutex; build_appearance is pure.
#include <cstddef>
#include <span>
#include <string>

#include "core/error.h"
#include "core/geometry.h"
#include "core/object.h"
#include "edit/annot.h"

namespace pagewren::edit::annot {

inline constexpr std::size_t kMaxSquiggleVertices = std::size_t{1} << 19;

// The border width: /BS /W when /BS is a dictionary with a number there;
// else the third item of a /Border array of more than two items (1.0 when
// that is no number); else 1.0.
double effective_border_width(const core::Dictionary& annot);

// /Contents as text; "" when absent or not a string.
std::string contents_text(const core::Dictionary& annot);

// "x y m\n" for the first point, "x y l\n" for the others.
void points_path(std::string& out, std::span<const core::Point> points);

// The Square, Circle and Redact drawing: the rectangle inset by half the
// width, stroked with `stroke`, filled with `fill`.
void shape_appearance(std::string& out, const core::Rect& rect, const std::optional<Rgb>& stroke,
                      const std::optional<Rgb>& fill, bool circle, double width);

// /BS << /Type /Border /W 1.0 /S /S >> and /Border [0 0 1.0].
void set_default_border(core::Dictionary& annot);

// The appearance stream of an annotation of `kind` (pure; "q\nQ\n" when the
// kind draws nothing). On a page turned by `page_rotation` (0, 90, 180 or
// 270) the kinds that carry text or an icon (Text, FileAttachment, FreeText,
// Stamp, Caret) are drawn in an upright box and turned back by /Matrix, so
// that they read upright as the page is displayed.
core::PdfStream build_appearance(AnnotKind kind, const core::Dictionary& annot, int page_rotation = 0);

// Regenerates the annotation's normal appearance and sets /AP << /N ref >>
// (/D, /R and state dictionaries dropped; /AS untouched). An existing /AP /N
// stream is replaced under its own number. A Link, Widget or other kind that
// draws nothing keeps an existing /AP untouched; it gets "q\nQ\n" only when
// it has none.
core::Status update(const AnnotRef& target);

}  // namespace pagewren::edit::annot
