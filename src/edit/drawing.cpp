/*
 * Turns lines, rectangles, curves and other shapes into PDF path operators and adds them to a page
 * as a content stream. A ShapeWriter gathers path text, finish wraps that path in its own q ... Q
 * block with colours, width and dashes, and commit writes the gathered blocks to the page. The
 * one-shot functions and commit_shape describe shapes as ops, check their numbers before taking
 * the edit lock, then replay them into a writer. The writer tracks the current point so that
 * touching segments join into one subpath.
 */
#include "edit/drawing.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "core/pagetree.h"
#include "edit/edit_util.h"

namespace pagewren::edit::drawing {

namespace {

using core::CoreError;
using core::Point;
using core::Rect;

// 4/3 (sqrt 2 - 1): the control distance of a quarter circle of radius 1.
constexpr double kKappa = 0.5522847498307935;

void skip_space(std::string_view s, std::size_t& i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == '\f')) ++i;
}

// A finite non-negative number at i: optional digits, an optional point and
// digits (at least one digit in all); no sign, no exponent.
std::optional<double> dash_number(std::string_view s, std::size_t& i) {
  // The scan fixes the extent of the number first and from_chars must then consume exactly that,
  // so "1e3" is read as 1 and the caller trips over the "e". A value out of range gives none.
  const std::size_t start = i;
  std::size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  double v = 0.0;
  auto [end, ec] = std::from_chars(s.data() + start, s.data() + i, v);
  if (ec != std::errc() || end != s.data() + i || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<Rgb> black() { return Rgb{0.0, 0.0, 0.0}; }

// "x y " of a point.
void append_point(std::string& out, Point p) {
  resources::append_num(out, p.x);
  out.push_back(' ');
  resources::append_num(out, p.y);
  out.push_back(' ');
}

// Puts `content` as a new stream before the page's content. Every block of
// a shape restores the graphics state it changes, so the earlier content
// still starts from the page's initial state.
core::Status prepend_contents(const resources::PageTarget& target, std::string content) {
  // The new /Contents is always a direct array. A referenced array is copied into it, because an
  // array nested inside /Contents would not be valid, and so the shared array object itself stays
  // unchanged. A reference to anything else becomes one item.
  auto page = resources::page_dictionary(target);
  if (!page) return core::fail(std::move(page.error()));
  core::Array items;
  if (const core::PdfObject* c = page->get("Contents")) {
    if (auto r = c->as_ref()) {
      auto obj = target.store.resolve(*r);
      if (obj && *obj && (*obj)->as_array())
        items = *(*obj)->as_array();
      else
        items.push_back(*c);
    } else if (const core::Array* a = c->as_array()) {
      items = *a;
    }
  }
  auto added = target.store.add_object(resources::new_stream_object(std::move(content)));
  if (!added) return core::fail(std::move(added.error()));
  items.insert(items.begin(), core::PdfObject(*added));
  page->set("Contents", core::PdfObject(std::move(items)));
  return resources::write_page(target, std::move(*page));
}

core::Status finite_points(std::span<const Point> points) {
  for (const Point& p : points) {
    if (auto ok = edit_util::require_finite({p.x, p.y}); !ok) return ok;
  }
  return {};
}

// Checks nothing itself; callers run check_op on the op first.
void replay(ShapeWriter& w, const ShapeOp& op) {
  std::visit(
      [&](const auto& o) {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, LineOp>) {
          w.line(o.p1, o.p2);
        } else if constexpr (std::is_same_v<T, RectOp>) {
          w.rect(o.rect);
        } else if constexpr (std::is_same_v<T, CircleOp>) {
          // Only the centre is converted to user space; the radius is used as given, and a circle
          // looks the same under any quarter turn.
          const Point c = w.to_pdf(o.center);
          w.ellipse(c.x, c.y, o.radius, o.radius);
        } else if constexpr (std::is_same_v<T, OvalOp>) {
          w.oval(o.rect);
        } else if constexpr (std::is_same_v<T, BezierOp>) {
          w.bezier(o.p1, o.p2, o.p3, o.p4);
        } else if constexpr (std::is_same_v<T, PolylineOp>) {
          w.polyline(o.points);
        } else if constexpr (std::is_same_v<T, CurveOp>) {
          w.curve(o.points);
        } else {
          w.close();
        }
      },
      op);
}

}  // namespace

// Refuses an op with a coordinate or radius that is not finite. The last branch, closing the path,
// carries no numbers and so passes.
core::Status check_op(const ShapeOp& op) {
  return std::visit(
      [](const auto& o) -> core::Status {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, LineOp>) {
          const Point points[] = {o.p1, o.p2};
          return finite_points(points);
        } else if constexpr (std::is_same_v<T, RectOp> || std::is_same_v<T, OvalOp>) {
          return edit_util::require_finite(o.rect);
        } else if constexpr (std::is_same_v<T, CircleOp>) {
          return edit_util::require_finite({o.center.x, o.center.y, o.radius});
        } else if constexpr (std::is_same_v<T, BezierOp>) {
          const Point points[] = {o.p1, o.p2, o.p3, o.p4};
          return finite_points(points);
        } else if constexpr (std::is_same_v<T, PolylineOp> || std::is_same_v<T, CurveOp>) {
          return finite_points(o.points);
        } else {
          return {};
        }
      },
      op);
}

namespace {

// One shape drawn and committed at once, its numbers checked before
// anything changes.
core::Status one_shot(core::DocumentStore& store, std::uint64_t index, const ShapeOp& op, std::optional<Rgb> color,
                      std::optional<Rgb> fill, double width) {
  // Both checks come before the lock and the writer, so bad numbers fail without touching the
  // document.
  if (auto ok = check_op(op); !ok) return ok;
  if (auto ok = edit_util::require_finite({width}); !ok) return ok;
  auto edits = store.lock_edits();
  auto page = resources::page_at(store, index);
  if (!page) return core::fail(std::move(page.error()));
  ShapeWriter writer({store, *page});
  replay(writer, op);
  FinishStyle style;
  style.color = color;
  style.fill = fill;
  style.width = width;
  if (auto ok = writer.finish(style); !ok) return ok;
  return std::move(writer).commit();
}

}  // namespace

// Rebuilds the pattern from parsed numbers and does not pass the text through, so nothing but
// numbers and brackets can reach the content stream. "[ 3  2 ]0" becomes "[3 2] 0" and "[]0"
// becomes "[] 0". A missing phase, a comma, a sign or trailing text gives none.
std::optional<std::string> normalize_dashes(std::string_view text) {
  std::size_t i = 0;
  skip_space(text, i);
  if (i >= text.size() || text[i] != '[') return std::nullopt;
  ++i;
  std::string out = "[";
  bool first = true;
  for (;;) {
    skip_space(text, i);
    if (i < text.size() && text[i] == ']') {
      ++i;
      break;
    }
    // At the end of the text this finds no digit and gives none, which is what ends the loop when
    // the bracket is never closed.
    auto v = dash_number(text, i);
    if (!v) return std::nullopt;
    if (!first) out.push_back(' ');
    first = false;
    resources::append_num(out, *v);
    // Numbers are separated by white space or end at the bracket.
    if (i < text.size() && text[i] != ']' && text[i] != ' ' && text[i] != '\t' && text[i] != '\n' &&
        text[i] != '\r' && text[i] != '\f')
      return std::nullopt;
  }
  skip_space(text, i);
  auto phase = dash_number(text, i);
  if (!phase) return std::nullopt;
  skip_space(text, i);
  if (i != text.size()) return std::nullopt;
  out += "] ";
  resources::append_num(out, *phase);
  return out;
}

// The page's coordinate space is taken once here, and the shape methods convert through it from
// then on.
ShapeWriter::ShapeWriter(const resources::PageTarget& target) : target_(target) {
  space_ = core::pagetree::page_space(target.store, target.page);
}

void ShapeWriter::point_op(Point p, const char* op) {
  append_point(path_, p);
  path_ += op;
  path_.push_back('\n');
}

void ShapeWriter::move_to(double x, double y) {
  // A new "m" would start a new subpath and break the line join, so it is left out when the pen is
  // already there to within 1e-9. The negated comparisons make a NaN count as a different place.
  if (!current_ || !(std::abs(current_->x - x) < 1e-9) || !(std::abs(current_->y - y) < 1e-9))
    point_op({x, y}, "m");
  current_ = Point{x, y};
}

void ShapeWriter::line(Point p1, Point p2) {
  const Point a = to_pdf(p1);
  const Point b = to_pdf(p2);
  move_to(a.x, a.y);
  point_op(b, "l");
  current_ = b;
}

void ShapeWriter::rect(Rect r) {
  // Under a quarter turn the displayed width runs along user space's y.
  const Rect u = space_.user(r);
  // With a quarter turn, a rectangle shown 100 wide and 50 high is written with width 50 and
  // height 100, from the corner of the converted rectangle.
  double w = std::abs(r.x1 - r.x0), h = std::abs(r.y1 - r.y0);
  if (space_.quarter_turn()) std::swap(w, h);
  for (double v : {u.x0, u.y0, w, h}) {
    resources::append_num(path_, v);
    path_.push_back(' ');
  }
  path_ += "re\n";
  // "re" is a closed subpath of its own. Forgetting the point makes the next segment begin with
  // its own "m".
  current_.reset();
}

void ShapeWriter::bezier(Point p1, Point p2, Point p3, Point p4) {
  const Point a = to_pdf(p1);
  move_to(a.x, a.y);
  const Point pts[3] = {to_pdf(p2), to_pdf(p3), to_pdf(p4)};
  for (const Point& p : pts) append_point(path_, p);
  path_ += "c\n";
  current_ = pts[2];
}

// Takes user space values, unlike the public shapes, so callers convert first. Four Bezier
// quarters run from the rightmost point through the top, left and bottom back to the start, each
// with control points kKappa times the radius away from its ends.
void ShapeWriter::ellipse(double cx, double cy, double rx, double ry) {
  const double kx = kKappa * rx;
  const double ky = kKappa * ry;
  point_op({cx + rx, cy}, "m");
  const Point arcs[4][3] = {
      {{cx + rx, cy + ky}, {cx + kx, cy + ry}, {cx, cy + ry}},
      {{cx - kx, cy + ry}, {cx - rx, cy + ky}, {cx - rx, cy}},
      {{cx - rx, cy - ky}, {cx - kx, cy - ry}, {cx, cy - ry}},
      {{cx + kx, cy - ry}, {cx + rx, cy - ky}, {cx + rx, cy}},
  };
  for (const auto& arc : arcs) {
    for (const Point& p : arc) append_point(path_, p);
    path_ += "c\n";
  }
  path_ += "h\n";
  current_.reset();
}

// The half axes come from the converted rectangle, so a quarter turn needs no swap here as it does
// in rect.
void ShapeWriter::oval(Rect r) {
  const Rect u = space_.user(r);
  ellipse((u.x0 + u.x1) / 2, (u.y0 + u.y1) / 2, (u.x1 - u.x0) / 2, (u.y1 - u.y0) / 2);
}

// Draws a smooth curve through all the points, one Bezier segment per neighbouring pair. Fewer
// than two points draw nothing, and two make a straight line. From three points on it starts its
// own subpath, even where the pen already is.
void ShapeWriter::curve(std::span<const Point> points) {
  const std::size_t n = points.size();
  if (n <= 1) return;
  if (n == 2) {
    line(points[0], points[1]);
    return;
  }
  std::vector<Point> p;
  p.reserve(n);
  for (const Point& q : points) p.push_back(to_pdf(q));
  point_op(p[0], "m");
  for (std::size_t j = 0; j + 1 < n; ++j) {
    // The direction at a point follows its two neighbours, and at the ends the end point stands in
    // for the missing one. For user space points (0,0), (6,0), (6,6) the first segment has
    // controls (1,0) and (5,-1), the second (7,1) and (6,5). The controls (5,-1) and (7,1) lie in
    // line with (6,0), so the joint has no corner.
    const Point prev = p[j == 0 ? 0 : j - 1];
    const Point next = p[std::min(j + 2, n - 1)];
    const Point c1{p[j].x + (p[j + 1].x - prev.x) / 6, p[j].y + (p[j + 1].y - prev.y) / 6};
    const Point c2{p[j + 1].x - (next.x - p[j].x) / 6, p[j + 1].y - (next.y - p[j].y) / 6};
    for (const Point& q : {c1, c2, p[j + 1]}) append_point(path_, q);
    path_ += "c\n";
  }
  current_ = p[n - 1];
}

// A single point writes at most a move, which paints no line by itself.
void ShapeWriter::polyline(std::span<const Point> points) {
  if (points.empty()) return;
  const Point first = to_pdf(points[0]);
  move_to(first.x, first.y);
  for (std::size_t i = 1; i < points.size(); ++i) {
    const Point p = to_pdf(points[i]);
    point_op(p, "l");
    current_ = p;
  }
}

void ShapeWriter::close() {
  path_ += "h\n";
  // After "h" the pen is back at the start of the subpath, which is not tracked, so the next
  // segment must write its own "m".
  current_.reset();
}

// Ends the current path as one painted block and starts an empty one; nothing reaches the page
// before commit. Bad dashes or an unusable style.oc fail before content_ or path_ is changed, so
// the path gathered so far is kept.
core::Status ShapeWriter::finish(const FinishStyle& style) {
  std::optional<std::string> dashes;
  if (style.dashes) {
    dashes = normalize_dashes(*style.dashes);
    if (!dashes) return core::fail(CoreError::invalid_argument("bad dashes: " + *style.dashes));
  }
  std::optional<std::string> property;
  if (style.oc != 0) {
    auto name = resources::oc_property_name(target_, style.oc);
    if (!name) return core::fail(std::move(name.error()));
    property = std::move(*name);
  }
  std::string& out = content_;
  // The marked content opens inside q and closes before Q, so the two pairs nest properly.
  out += "q\n";
  if (property) {
    out += "/OC ";
    out += resources::name_token(*property);
    out += " BDC\n";
  }
  // Width, dashes and colours must precede the path: PDF allows no graphics state operators
  // between building a path and painting it.
  resources::append_num(out, style.width);
  out += " w\n";
  if (dashes) {
    out += *dashes;
    out += " d\n";
  }
  if (style.color) {
    out += resources::stroke_rgb_op(*style.color);
    out.push_back('\n');
  }
  if (style.fill) {
    out += resources::fill_rgb_op(*style.fill);
    out.push_back('\n');
  }
  out += path_;
  if (style.close_path) out += "h\n";
  // The colours choose the operator: both fill and stroke, one alone does its part, and with
  // neither "n" ends the path unpainted. even_odd matters only when there is a fill.
  if (style.color && style.fill)
    out += style.even_odd ? "B*\n" : "B\n";
  else if (style.fill)
    out += style.even_odd ? "f*\n" : "f\n";
  else if (style.color)
    out += "S\n";
  else
    out += "n\n";
  if (property) out += "EMC\n";
  out += "Q\n";
  path_.clear();
  current_.reset();
  return {};
}

// Uses up the writer, hence the && qualifier: the content is moved out. A path never passed to
// finish is not lost but stroked in black at width 1. With nothing drawn the page is not written.
core::Status ShapeWriter::commit(bool overlay) && {
  if (!path_.empty()) {
    content_ += "q\n1 w\n0 0 0 RG\n";
    content_ += path_;
    content_ += "S\nQ\n";
    path_.clear();
  }
  if (content_.empty()) return {};
  if (overlay) return resources::append_contents(target_, std::move(content_));
  return prepend_contents(target_, std::move(content_));
}

core::Status draw_line(core::DocumentStore& store, std::uint64_t index, Point p1, Point p2, Rgb color, double width) {
  return one_shot(store, index, LineOp{p1, p2}, color, std::nullopt, width);
}

core::Status draw_rect(core::DocumentStore& store, std::uint64_t index, Rect rect, std::optional<Rgb> color,
                       std::optional<Rgb> fill, double width) {
  return one_shot(store, index, RectOp{rect}, color, fill, width);
}

core::Status draw_circle(core::DocumentStore& store, std::uint64_t index, Point center, double radius,
                         std::optional<Rgb> color, std::optional<Rgb> fill, double width) {
  return one_shot(store, index, CircleOp{center, radius}, color, fill, width);
}

core::Status draw_oval(core::DocumentStore& store, std::uint64_t index, Rect rect, std::optional<Rgb> color,
                       std::optional<Rgb> fill, double width) {
  return one_shot(store, index, OvalOp{rect}, color, fill, width);
}

core::Status draw_bezier(core::DocumentStore& store, std::uint64_t index, Point p1, Point p2, Point p3, Point p4,
                         Rgb color, double width) {
  return one_shot(store, index, BezierOp{p1, p2, p3, p4}, color, std::nullopt, width);
}

core::Status draw_polyline(core::DocumentStore& store, std::uint64_t index, std::span<const Point> points, Rgb color,
                           double width) {
  // The points are copied because the op owns its vector, while the caller's span only borrows
  // them.
  return one_shot(store, index, PolylineOp{std::vector<Point>(points.begin(), points.end())}, color, std::nullopt,
                  width);
}

// Each block is painted in its own style. The ops in `open`, which belong to no finished block,
// become a last block stroked in black with the other style values at their defaults, and so are
// painted on top of the rest.
core::Status commit_shape(core::DocumentStore& store, std::uint64_t index, std::vector<ShapeBlock> blocks,
                          std::vector<ShapeOp> open, bool overlay) {
  if (!open.empty()) {
    ShapeBlock last;
    last.ops = std::move(open);
    last.style.color = black();
    blocks.push_back(std::move(last));
  }
  if (blocks.empty()) return {};
  // All blocks are checked before the lock is taken, so a bad number in the last one stops the
  // first from being drawn.
  for (const ShapeBlock& block : blocks) {
    for (const ShapeOp& op : block.ops) {
      if (auto ok = check_op(op); !ok) return ok;
    }
    if (auto ok = edit_util::require_finite({block.style.width}); !ok) return ok;
  }
  auto edits = store.lock_edits();
  auto page = resources::page_at(store, index);
  if (!page) return core::fail(std::move(page.error()));
  ShapeWriter writer({store, *page});
  for (const ShapeBlock& block : blocks) {
    for (const ShapeOp& op : block.ops) replay(writer, op);
    // A failing style returns before commit, so none of the blocks gathered so far is added to the
    // page's content.
    if (auto ok = writer.finish(block.style); !ok) return ok;
  }
  return std::move(writer).commit(overlay);
}

}  // namespace pagewren::edit::drawing
