#pragma once
// Vector drawing onto a page: lines, rectangles, Bézier curves, ellipses,
// smooth curves through points and polylines, given in page space (the page
// as displayed, see core::PageSpace), grouped into styled blocks (stroke and
// fill colour, width, dashes, even-odd rule, closing, optional content) and
// written as one new content stream.
//
// ShapeWriter builds the operator text; the one-shot draw_* operations and
// commit_shape (the replay of a recorded shape) look the page up, drive one
// writer and append its text. Coordinates, radii and widths must be finite
// (InvalidArgument "non-finite number", nothing written); every number goes
// through resources::fmt_num, so no value can produce malformed content. A
// dash pattern is accepted only as "[n ...] phase" with finite non-negative
// numbers and is written back normalised (never verbatim), so a caller's
// text can never inject operators.
//
// Locking: the one-shot operations and commit_shape hold the store's edit
// mutex for the whole edit. A ShapeWriter belongs to one call.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/geometry.h"
#include "core/store.h"
#include "edit/resources.h"

namespace pagewren::edit {

// The style of one block of paths.
struct FinishStyle {
  std::optional<Rgb> color;           // stroke colour
  std::optional<Rgb> fill;            // fill colour
  std::optional<std::string> dashes;  // "[n ...] phase"
  double width = 1.0;
  bool even_odd = false;
  bool close_path = false;
  std::uint32_t oc = 0;  // an OCG or OCMD object number; 0 = none
};

namespace drawing {

// One recorded drawing call, in page space.
struct LineOp {
  core::Point p1, p2;
};
struct RectOp {
  core::Rect rect;
};
struct CircleOp {
  core::Point center;
  double radius = 0.0;
};
struct OvalOp {
  core::Rect rect;
};
struct BezierOp {
  core::Point p1, p2, p3, p4;
};
struct PolylineOp {
  std::vector<core::Point> points;
};
struct CurveOp {
  std::vector<core::Point> points;
};
struct CloseOp {};
using ShapeOp = std::variant<LineOp, RectOp, CircleOp, OvalOp, BezierOp, PolylineOp, CurveOp, CloseOp>;

// The ops recorded before one finish, with that finish's style.
struct ShapeBlock {
  std::vector<ShapeOp> ops;
  FinishStyle style;
};

// The numbers of one recorded call are finite: InvalidArgument "non-finite
// number" otherwise. The one-shot operations and commit_shape check every
// call (and every width) this way before anything changes.
core::Status check_op(const ShapeOp& op);

// A dash pattern "[a b ...] phase" with finite non-negative numbers,
// rewritten with fmt_num ("[3 2] 0"); none for any other text.
std::optional<std::string> normalize_dashes(std::string_view text);

class ShapeWriter {
 public:
  // Reads the page's space (crop box and rotation) once for the mapping
  // into PDF user space.
  explicit ShapeWriter(const resources::PageTarget& target);

  // A point of page space in PDF user space.
  core::Point to_pdf(core::Point p) const { return space_.user(p); }

  // "x y m" in PDF user space, left out when the current point is there
  // already (within 1e-9 in both coordinates).
  void move_to(double x, double y);
  void line(core::Point p1, core::Point p2);
  // "x y w h re" of the normalised rectangle; forgets the current point.
  void rect(core::Rect r);
  void bezier(core::Point p1, core::Point p2, core::Point p3, core::Point p4);
  // A closed ellipse of four arcs around (cx, cy) in PDF user space.
  void ellipse(double cx, double cy, double rx, double ry);
  // The ellipse inscribed in a rectangle of page space.
  void oval(core::Rect r);
  // A Catmull-Rom spline through the points; the current point ends at the
  // last one.
  void curve(std::span<const core::Point> points);
  void polyline(std::span<const core::Point> points);
  // "h"; forgets the current point.
  void close();

  // Moves the paths drawn since the last finish into a styled block. A bad
  // `oc` (the errors of resources::check_oc_xref) or bad dashes
  // (InvalidArgument "bad dashes: ...") leave the writer as it was.
  core::Status finish(const FinishStyle& style);

  // Appends everything written as one content stream: on top of the page
  // content, or beneath it when `overlay` is false. Paths drawn after the
  // last finish are stroked black with width 1 first. Nothing is written
  // when there is nothing to write.
  core::Status commit(bool overlay = true) &&;

  const std::string& content() const { return content_; }

 private:
  void point_op(core::Point p, const char* op);

  resources::PageTarget target_;
  core::PageSpace space_;
  std::optional<core::Point> current_;
  std::string path_;
  std::string content_;
};

// One-shot drawing: one shape, finished with the given style (no dashes,
// non-zero winding, open, no optional content) and appended as one content
// stream. Unsupported "page index out of range" past the last page.
core::Status draw_line(core::DocumentStore& store, std::uint64_t index, core::Point p1, core::Point p2, Rgb color,
                       double width);
core::Status draw_rect(core::DocumentStore& store, std::uint64_t index, core::Rect rect, std::optional<Rgb> color,
                       std::optional<Rgb> fill, double width);
core::Status draw_circle(core::DocumentStore& store, std::uint64_t index, core::Point center, double radius,
                         std::optional<Rgb> color, std::optional<Rgb> fill, double width);
core::Status draw_oval(core::DocumentStore& store, std::uint64_t index, core::Rect rect, std::optional<Rgb> color,
                       std::optional<Rgb> fill, double width);
core::Status draw_bezier(core::DocumentStore& store, std::uint64_t index, core::Point p1, core::Point p2,
                         core::Point p3, core::Point p4, Rgb color, double width);
core::Status draw_polyline(core::DocumentStore& store, std::uint64_t index, std::span<const core::Point> points,
                           Rgb color, double width);

// Replays a recorded shape through one writer: ops recorded after the last
// finish (`open`) become a last block stroked black with width 1; no blocks
// at all succeed without touching the document. A bad `oc` in any block ends
// the commit with nothing appended (/Properties entries of earlier blocks
// stay).
core::Status commit_shape(core::DocumentStore& store, std::uint64_t index, std::vector<ShapeBlock> blocks,
                          std::vector<ShapeOp> open, bool overlay);

}  // namespace drawing
}  // namespace pagewren::edit
