// Page vector drawing: the six one-shot draw methods (run with the
// interpreter lock held, as short edits), Page.new_shape and the Shape class.
#include "python/shape.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "python/errors.h"
#include "python/page.h"

namespace pagewren::pyapi {

namespace {

using py::Given;
using py::Result;
using Color = std::array<double, 3>;
using Pt = std::array<double, 2>;
using Rc = std::array<double, 4>;
using Mut = py::Exclusive<PyShape>;

constexpr edit::Rgb kBlack{0.0, 0.0, 0.0};

edit::Rgb rgb(const Color& c) { return {c[0], c[1], c[2]}; }
core::Point point(const Pt& p) { return {p[0], p[1]}; }
core::Rect rect_of(const Rc& r) { return {r[0], r[1], r[2], r[3]}; }

// Keeps the order and the count; an empty list stays empty and is left for the receiving call to
// judge.
std::vector<core::Point> points_of(const std::vector<Pt>& pts) {
  std::vector<core::Point> out;
  out.reserve(pts.size());
  for (const Pt& p : pts) out.push_back(point(p));
  return out;
}

// Stroke colour of draw_rect, draw_oval and draw_circle: black when not
// given, none for an explicit None.
std::optional<edit::Rgb> optional_stroke(const Given<std::optional<Color>>& color) {
  if (!color) return kBlack;
  // The argument is an optional inside a Given. The test above asks whether it was passed at all,
  // this one whether it was passed as None, and the double star below reaches the triple itself.
  if (!*color) return std::nullopt;
  return rgb(**color);
}

// Absent and None mean the same here: no paint. That is why fill and the colours of shape_finish
// need no Given, unlike the stroke of draw_rect.
std::optional<edit::Rgb> optional_rgb(const std::optional<Color>& c) {
  if (!c) return std::nullopt;
  return rgb(*c);
}

// For shapes that are nothing but a stroke. Color is not optional here, so black for an omitted
// argument is the only special case.
edit::Rgb stroke(const Given<Color>& color) { return color ? rgb(*color) : kBlack; }

// Shared ending of the six page draw methods: a facade error becomes the Python exception and
// success becomes None.
Result<py::None> done(api::Result<void> r) {
  if (!r) return api_error_to_pyerr(std::move(r.error()));
  return py::None{};
}

// ---- Page members ----

Result<py::None> draw_line(const api::Page& self, Pt p1, Pt p2, Given<Color> color, Given<double> width) {
  // Converts the tuples and hands them on at once, so each page draw call is an edit of its own.
  // shape_draw_line, in contrast, only records.
  return done(api::draw_line(self, point(p1), point(p2), stroke(color), width.value_or(1.0)));
}

Result<py::None> draw_rect(const api::Page& self, Rc rect, Given<std::optional<Color>> color,
                           std::optional<Color> fill, Given<double> width) {
  return done(api::draw_rect(self, rect_of(rect), optional_stroke(color), optional_rgb(fill), width.value_or(1.0)));
}

Result<py::None> draw_circle(const api::Page& self, Pt center, double radius, Given<std::optional<Color>> color,
                             std::optional<Color> fill, Given<double> width) {
  return done(api::draw_circle(self, point(center), radius, optional_stroke(color), optional_rgb(fill),
                               width.value_or(1.0)));
}

Result<py::None> draw_oval(const api::Page& self, Rc rect, Given<std::optional<Color>> color,
                           std::optional<Color> fill, Given<double> width) {
  return done(api::draw_oval(self, rect_of(rect), optional_stroke(color), optional_rgb(fill), width.value_or(1.0)));
}

Result<py::None> draw_bezier(const api::Page& self, Pt p1, Pt p2, Pt p3, Pt p4, Given<Color> color,
                             Given<double> width) {
  return done(api::draw_bezier(self, point(p1), point(p2), point(p3), point(p4), stroke(color), width.value_or(1.0)));
}

Result<py::None> draw_polyline(const api::Page& self, std::vector<Pt> points, Given<Color> color,
                               Given<double> width) {
  return done(api::draw_polyline(self, points_of(points), stroke(color), width.value_or(1.0)));
}

Result<py::Object> new_shape(const api::Page& self) {
  // The shape starts with its handle set; shape_commit empties it, and that is the only mark of a
  // spent shape.
  return py::create<PyShape>(PyShape{api::ShapeHandle::for_page(self)});
}

// ---- Shape members ----

// The open recording, after the arguments were converted.
Result<api::ShapeHandle*> recording(Mut& self) {
  // An empty handle means that a commit has already been started, successful or not. Every Shape
  // method passes this test first.
  if (!self->handle) return py::raise(exception_type(PdfException::Pdf), "Shape already committed");
  // Points into the shape itself, with no copy. The pointer holds only until the handle is reset,
  // which is why shape_commit moves the value out before it resets.
  return &*self->handle;
}

// The one path by which every drawing method adds its operation. The operation is taken by value
// and moved on, and a refusal by the handle is raised as an exception.
Result<py::None> record(Mut& self, edit::drawing::ShapeOp op) {
  auto h = recording(self);
  // recording has already set the Python error, so it is only passed on here and in the two
  // methods below.
  if (!h) return py::fail();
  auto ok = (*h)->record(std::move(op));
  if (!ok) return api_error_to_pyerr(std::move(ok.error()));
  return py::None{};
}

// Mut is an exclusive borrow held for the whole call. Nothing reaches the page yet; the operation
// waits in the handle until shape_commit.
Result<py::None> shape_draw_line(Mut self, Pt p1, Pt p2) {
  return record(self, edit::drawing::LineOp{point(p1), point(p2)});
}
Result<py::None> shape_draw_rect(Mut self, Rc rect) { return record(self, edit::drawing::RectOp{rect_of(rect)}); }
Result<py::None> shape_draw_circle(Mut self, Pt center, double radius) {
  return record(self, edit::drawing::CircleOp{point(center), radius});
}
Result<py::None> shape_draw_oval(Mut self, Rc rect) { return record(self, edit::drawing::OvalOp{rect_of(rect)}); }
Result<py::None> shape_draw_bezier(Mut self, Pt p1, Pt p2, Pt p3, Pt p4) {
  return record(self, edit::drawing::BezierOp{point(p1), point(p2), point(p3), point(p4)});
}
Result<py::None> shape_draw_polyline(Mut self, std::vector<Pt> points) {
  return record(self, edit::drawing::PolylineOp{points_of(points)});
}
// A list of any length is passed on, so having fewer than two points is not rejected here.
Result<py::None> shape_draw_curve(Mut self, std::vector<Pt> points) {
  return record(self, edit::drawing::CurveOp{points_of(points)});
}
Result<py::None> shape_draw_close(Mut self) { return record(self, edit::drawing::CloseOp{}); }

Result<py::None> shape_finish(Mut self, std::optional<Color> color, std::optional<Color> fill, Given<double> width,
                              std::optional<std::string> dashes, Given<bool> even_odd, Given<bool> close_path,
                              Given<std::uint32_t> oc) {
  auto h = recording(self);
  if (!h) return py::fail();
  edit::FinishStyle style;
  // Both colours default to none, unlike the page methods, where an omitted stroke is black.
  // finish() without arguments therefore sets neither stroke nor fill.
  style.color = optional_rgb(color);
  style.fill = optional_rgb(fill);
  style.width = width.value_or(1.0);
  style.dashes = std::move(dashes);
  style.even_odd = even_odd.value_or(false);
  style.close_path = close_path.value_or(false);
  style.oc = oc.value_or(0);
  // The dash text was moved in unread. A malformed pattern is found by this call, and its error is
  // raised below.
  auto ok = (*h)->finish(std::move(style));
  if (!ok) return api_error_to_pyerr(std::move(ok.error()));
  return py::None{};
}

Result<py::None> shape_commit(Mut self, Given<bool> overlay) {
  auto h = recording(self);
  if (!h) return py::fail();
  // The handle moves into a local, so the work without the interpreter lock does not go through
  // the Python object.
  api::ShapeHandle handle = std::move(**h);
  // Moving the value out leaves the optional itself engaged. Without the reset, a later call would
  // pass the test in recording and work on an emptied handle.
  self->handle.reset();  // committed from here on, whatever the outcome
  // commit is called on an rvalue and uses the handle up. The lock is released only for this call,
  // while the exclusive borrow on the shape stays in place; an error is converted after the lock
  // is back.
  auto r = py::without_gil([&] { return std::move(handle).commit(overlay.value_or(true)); });
  if (!r) return api_error_to_pyerr(std::move(r.error()));
  return py::None{};
}

}  // namespace

std::vector<PyMethodDef> page_draw_methods() {
  using py::def;
  // The signatures show `color=...` and not a value because omitting it means black, while None
  // means no stroke for the rectangle, circle and oval. The star makes the style arguments
  // keyword-only.
  return {
      def<&draw_line, "draw_line($self, p1, p2, *, color=..., width=1.0)",
          "Draws a line from `p1` to `p2` (page space, as every draw_* and Shape call), stroked in `color` (an RGB triple, "
          "black when omitted) with line `width`, as a new content stream on top of the page.">(),
      def<&draw_rect, "draw_rect($self, rect, *, color=..., fill=None, width=1.0)",
          "Draws a rectangle: stroked in `color` (black when omitted, no stroke for None), filled "
          "with `fill` when given.">(),
      def<&draw_circle, "draw_circle($self, center, radius, *, color=..., fill=None, width=1.0)",
          "Draws a circle of four Bézier arcs; colours as in draw_rect.">(),
      def<&draw_oval, "draw_oval($self, rect, *, color=..., fill=None, width=1.0)",
          "Draws an oval fitting `rect`; colours as in draw_rect.">(),
      def<&draw_bezier, "draw_bezier($self, p1, p2, p3, p4, *, color=..., width=1.0)",
          "Draws a cubic Bézier curve from `p1` to `p4` with control points `p2` and `p3`.">(),
      def<&draw_polyline, "draw_polyline($self, points, *, color=..., width=1.0)",
          "Draws connected line segments through the points (a sequence of (x, y) tuples).">(),
      def<&new_shape, "new_shape($self)",
          "Begins a Shape over this page: drawing calls and styled blocks recorded in Python and "
          "written together by Shape.commit.">(),
  };
}

}  // namespace pagewren::pyapi

PyTypeObject* pagewren::py::ClassOf<pagewren::pyapi::PyShape>::type() {
  using namespace pagewren::pyapi;
  return class_once<PyShape>([] {
    // Static because the type's method objects keep pointing into this table; the empty last entry
    // ends it. The defaults shown for finish and commit repeat the value_or calls in those
    // functions, so both have to change together.
    static PyMethodDef methods[] = {
        def<&shape_draw_line, "draw_line($self, p1, p2)", "Records a line from `p1` to `p2`.">(),
        def<&shape_draw_rect, "draw_rect($self, rect)", "Records a rectangle.">(),
        def<&shape_draw_circle, "draw_circle($self, center, radius)", "Records a circle.">(),
        def<&shape_draw_oval, "draw_oval($self, rect)", "Records an oval fitting `rect`.">(),
        def<&shape_draw_bezier, "draw_bezier($self, p1, p2, p3, p4)", "Records a cubic Bézier curve.">(),
        def<&shape_draw_polyline, "draw_polyline($self, points)", "Records connected line segments.">(),
        def<&shape_draw_curve, "draw_curve($self, points)",
            "Records a smooth curve through the points (two points: a line; fewer: nothing).">(),
        def<&shape_draw_close, "draw_close($self)", "Records closing the current subpath.">(),
        def<&shape_finish,
            "finish($self, color=None, fill=None, width=1.0, dashes=None, even_odd=False, close_path=False, oc=0)",
            "Closes what was recorded since the last finish into one block: stroked in `color`, "
            "filled with `fill` (even-odd rule with `even_odd`), line `width`, dash pattern "
            "`dashes` (\"[on off ...] phase\" with non-negative numbers, else ValueError), closed "
            "with `close_path`, inside optional content `oc` (checked at commit). Neither colour "
            "paints nothing.">(),
        def<&shape_commit, "commit($self, overlay=True)",
            "Writes every block as one new content stream: on top of the page content, or beneath it "
            "with overlay=False. Drawing after the last finish is stroked black with width 1. The "
            "Shape is spent afterwards, even when the commit fails.">(),
        {},
    };
    // The spec lists no constructor; the instances made here come from new_shape, which supplies
    // the handle bound to a page.
    return ClassSpec{
        .name = "pagewren._core.Shape",
        .doc = "Vector drawing recorded for one page (made by Page.new_shape) and written by commit().",
        .methods = methods,
    };
  });
}
