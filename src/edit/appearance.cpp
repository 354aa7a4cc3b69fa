/*
 * Draws an annotation's normal appearance from its own dictionary and stores it as /AP /N. The
 * entry point, update, holds the store's edit lock, reads the annotation, has build_appearance
 * make a form XObject, stores that stream and then writes the annotation that refers to it.
 * build_appearance collects rectangle, colours and border width in one Inputs value and picks a
 * drawing by kind; the drawings append operators to one shared string and put fonts or graphics
 * states in a shared resources dictionary. Coordinates are those of user space, except that text
 * and icon kinds on a turned page are drawn upright at the origin and turned by /Matrix.
 */
#include "edit/appearance.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <utility>

#include "core/pagetree.h"
#include "core/text_string.h"
#include "edit/annot_index.h"
#include "edit/edit_util.h"
#include "edit/resources.h"
#include "fonts/simple_encode.h"

namespace pagewren::edit::annot {

namespace {

using core::Dictionary;
using core::PdfObject;
using core::Point;
using core::Rect;
using resources::append_num;

// Fallbacks for when read_color finds no colour in /C; which one applies depends on the kind.
constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kYellow{1, 1, 0};
constexpr Rgb kRed{1, 0, 0};
constexpr Rgb kBlue{0, 0, 1};

// The numbers separated by spaces, then `tail` ("re\n", "m\n", ...).
void ops(std::string& out, std::initializer_list<double> numbers, std::string_view tail) {
  // Each number is followed by a space, so `tail` can begin directly with the operator.
  for (double v : numbers) {
    append_num(out, v);
    out.push_back(' ');
  }
  out += tail;
}

void fill(std::string& out, const Rgb& c) {
  out += resources::fill_rgb_op(c);
  out.push_back('\n');
}

void stroke(std::string& out, const Rgb& c) {
  out += resources::stroke_rgb_op(c);
  out.push_back('\n');
}

// "(" + the text in the WinAnsi codes of the /Helv font, escaped; the
// caller closes the string.
void text_operand(std::string& out, std::string_view text) {
  out.push_back('(');
  // Encoding comes before escaping, so that the escapes apply to the bytes that really end up in
  // the string.
  resources::append_escaped(out, fonts::encode_text(fonts::EncodingId::WinAnsiEncoding, text));
}

// What the drawings read from the annotation dictionary.
struct Inputs {
  // The box to draw in: /Rect itself, or a box at the origin for an upright kind on a turned page.
  // w and h are the size of this box, so the three change together.
  Rect rect;
  double w = 0.0;
  double h = 0.0;
  std::optional<Rgb> c;
  std::optional<Rgb> ic;
  // Kept apart from c because a missing /C means the default colour. The line, polygon, polyline
  // and ink drawings look at it.
  bool no_stroke = false;  // /C is an empty array: no colour, nothing stroked
  // As the annotation states it, possibly 0; each drawing applies its own minimum.
  double bw = 1.0;
};

// Whether the key holds an empty array, which names no colour at all.
bool empty_colour(const Dictionary& annot, std::string_view key) {
  const PdfObject* v = annot.get(key);
  return v != nullptr && v->as_array() && v->as_array()->empty();
}

// The first positive, finite size before a "Tf" of /DA; 11 otherwise.
double freetext_font_size(const Dictionary& annot) {
  const PdfObject* da = annot.get("DA");
  if (da == nullptr || !da->as_string()) return 11.0;
  const std::string text = core::sanitize_utf8(da->as_string()->bytes);
  // The tokens are views into `text`, which has to outlive them.
  const std::vector<std::string_view> tokens = edit_util::split_whitespace_vec(text);
  // Written as i + 1 < size() because size() - 1 would wrap around for an empty list.
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (tokens[i + 1] != "Tf") continue;
    std::string_view t = tokens[i];
    double v = 0.0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    // The token must be a number from end to end, so "12x" is passed over. So is 0, which in a /DA
    // asks for automatic sizing: "/Helv 0 Tf" on its own ends in the default 11.
    if (ec == std::errc() && end == t.data() + t.size() && std::isfinite(v) && v > 0) return v;
  }
  return 11.0;
}

void draw_note(std::string& out, const Inputs& in) {
  fill(out, in.c.value_or(kYellow));
  out += "0 0 0 RG\n0.6 w\n";
  ops(out, {in.rect.x0, in.rect.y0, in.w, in.h}, "re\nB\n");
  // Three rules at a quarter, half and three quarters of the height: a box from y = 100 to 120
  // gets them at 105, 110 and 115.
  for (int i = 1; i <= 3; ++i) {
    const double y = in.rect.y0 + i * in.h * 0.25;
    ops(out, {in.rect.x0 + 3, y}, "m\n");
    ops(out, {in.rect.x1 - 3, y}, "l\nS\n");
  }
}

// Here /C colours the text and /IC the background, while the border is black. The background goes
// first because later marks cover earlier ones.
void draw_freetext(std::string& out, const Inputs& in, const Dictionary& annot, Dictionary& resources) {
  const double size = freetext_font_size(annot);
  const double bw = in.bw;
  if (in.ic) {
    fill(out, *in.ic);
    ops(out, {in.rect.x0, in.rect.y0, in.w, in.h}, "re\nf\n");
  }
  if (bw > 0) {
    ops(out, {bw}, "w\n0 0 0 RG\n");
    // A stroke lies half on each side of its path, so the path is set in by half the width: with
    // bw = 2 and a box 100 wide it starts 1 in and is 98 wide, and the ink ends exactly at the
    // box.
    ops(out, {in.rect.x0 + bw / 2, in.rect.y0 + bw / 2, in.w - bw, in.h - bw}, "re\nS\n");
  }
  add_helv_font(resources);
  out += "BT\n/Helv ";
  ops(out, {size}, "Tf\n");
  fill(out, in.c.value_or(kBlack));
  const double x = in.rect.x0 + bw + 2;
  // The first baseline is one font size below the inner edge of the border. With y1 = 200, bw = 1
  // and size 10 the lines sit at 189, 177, 165 and so on. Long lines are not wrapped; /BBox clips
  // what runs over.
  double y = in.rect.y1 - bw - size;
  const double leading = 1.2 * size;
  const std::string text = contents_text(annot);
  for (std::string_view line : edit_util::split_char_vec(text)) {
    // Tm replaces the text matrix instead of adding to it, so each line states its full position.
    ops(out, {1, 0, 0, 1, x, y}, "Tm\n");
    text_operand(out, line);
    out += ") Tj\n";
    y -= leading;
  }
  out += "ET\n";
}

void draw_highlight(std::string& out, const Inputs& in, const Dictionary& annot, Dictionary& resources) {
  Dictionary gs;
  gs.set("Type", PdfObject::name("ExtGState"));
  // Multiply darkens what lies beneath instead of covering it, so highlighted text stays readable.
  gs.set("BM", PdfObject::name("Multiply"));
  Dictionary states;
  // The name must match the operand of the gs operator written below.
  states.set("GSM", PdfObject(std::move(gs)));
  resources.set("ExtGState", PdfObject(std::move(states)));
  out += "/GSM gs\n";
  fill(out, in.c.value_or(kYellow));
  // The corners are walked round the outline: ul, ur, lr, ll. Swapping the last two would make the
  // path cross itself and fill a bow tie.
  for (const core::Quad& q : read_quad_points(annot)) {
    ops(out, {q.ul.x, q.ul.y}, "m\n");
    ops(out, {q.ur.x, q.ur.y}, "l\n");
    ops(out, {q.lr.x, q.lr.y}, "l\n");
    ops(out, {q.ll.x, q.ll.y}, "l\nh\nf\n");
  }
}

void draw_text_line(std::string& out, const Inputs& in, const Dictionary& annot, AnnotKind kind) {
  ops(out, {std::max(in.bw, 1.0)}, "w\n");
  stroke(out, in.c.value_or(kBlack));
  // One budget for all quads together, which bounds the stream however many quads there are. Once
  // it is spent, each remaining squiggle becomes a straight line.
  std::size_t budget = kMaxSquiggleVertices;
  for (const core::Quad& q : read_quad_points(annot)) {
    // Just the extent of the quad along the axes is used, so underlines and strikeouts are
    // horizontal even when the quad is slanted.
    const double left = core::min_num(q.ul.x, q.ll.x);
    const double right = core::max_num(q.ur.x, q.lr.x);
    const double top = core::max_num(q.ul.y, q.ur.y);
    const double bottom = core::min_num(q.ll.y, q.lr.y);
    const double qh = std::abs(top - bottom);
    if (kind != AnnotKind::Squiggly) {
      // For a quad from y = 100 to 120 the underline is at 101.6 and the strikeout at 110.
      const double y = bottom + (kind == AnnotKind::Underline ? 0.08 : 0.5) * qh;
      ops(out, {left, y}, "m\n");
      ops(out, {right, y}, "l\nS\n");
      continue;
    }
    const double base = bottom + 0.08 * qh;
    // The wave grows with the quad but never falls below 1 high and 2 per step: a height of 20
    // gives 1.2 and 2.4, a height of 10 gives 1 and 2.
    const double a = std::max(0.06 * qh, 1.0);
    const double step = std::max(2 * a, 2.0);
    ops(out, {left, base}, "m\n");
    if (right > left) {
      double x = left;
      bool high = true;
      do {
        // At x = 1e17 adding 2 gives x again, so without the test that follows the loop would
        // never end.
        const double next = std::min(x + step, right);
        // A step lost to rounding, or the budget spent: straight to the end.
        x = (next > x && budget > 0) ? next : right;
        ops(out, {x, high ? base + a : base}, "l\n");
        high = !high;
        // The counter is unsigned and shared with later quads; going below 0 would wrap it to a
        // huge budget.
        if (budget > 0) --budget;
      } while (right > x);
    }
    out += "S\n";
  }
}

void draw_line(std::string& out, const Inputs& in, const Dictionary& annot) {
  const PdfObject* l = annot.get("L");
  const core::Array* a = l != nullptr ? l->as_array() : nullptr;
  if (a == nullptr || a->size() != 4) return;
  const std::vector<double> n = edit_util::collect_numbers(*a);
  // The count is checked again after collecting, so that n[0] to n[3] exist even if some entries
  // of /L were not numbers.
  if (n.size() != 4 || in.no_stroke) return;
  ops(out, {std::max(in.bw, 1.0)}, "w\n");
  stroke(out, in.c.value_or(kBlack));
  ops(out, {n[0], n[1]}, "m\n");
  ops(out, {n[2], n[3]}, "l\nS\n");
}

void draw_poly(std::string& out, const Inputs& in, const Dictionary& annot, bool closed) {
  const std::vector<Point> vertices = read_vertices(annot);
  if (vertices.empty()) return;
  // Without a colour a polyline draws nothing and a polygon only its fill.
  if (in.no_stroke && !(closed && in.ic)) return;
  if (!in.no_stroke) {
    ops(out, {std::max(in.bw, 1.0)}, "w\n");
    stroke(out, in.c.value_or(kBlack));
  }
  if (in.ic) fill(out, *in.ic);
  points_path(out, vertices);
  // h joins the last vertex to the first before painting. A polyline ends in S, so an /IC colour
  // set above leaves no mark on it.
  if (closed)
    out += in.no_stroke ? "h\nf\n" : in.ic ? "h\nB\n" : "h\nS\n";
  else
    out += "S\n";
}

void draw_ink(std::string& out, const Inputs& in, const Dictionary& annot) {
  if (in.no_stroke) return;
  ops(out, {std::max(in.bw, 1.0)}, "w\n");
  stroke(out, in.c.value_or(kBlack));
  // Round caps and joins, so that freehand strokes have no square ends and no spikes at sharp
  // turns.
  out += "1 J\n1 j\n";
  const PdfObject* ink = annot.get("InkList");
  if (ink == nullptr || !ink->as_array()) return;
  for (const std::vector<Point>& s : edit_util::collect_point_lists(*ink->as_array())) {
    points_path(out, s);
    out += "S\n";
  }
}

void draw_stamp(std::string& out, const Inputs& in, const Dictionary& annot, Dictionary& resources) {
  const Rgb colour = in.c.value_or(kRed);
  out += "2 w\n";
  stroke(out, colour);
  // The inset of 1 is half the fixed line width of 2, which keeps the frame inside the box; the
  // annotation's own border width plays no part.
  ops(out, {in.rect.x0 + 1, in.rect.y0 + 1, in.w - 2, in.h - 2}, "re\nS\n");
  add_helv_font(resources);
  // Half the height, held between 6 and 24: a height of 30 gives 15, 100 gives 24 and 8 gives 6.
  const double size = std::min(24.0, std::max(6.0, 0.5 * in.h));
  out += "BT\n/Helv ";
  ops(out, {size}, "Tf\n");
  fill(out, colour);
  ops(out, {1, 0, 0, 1, in.rect.x0 + 4, in.rect.y0 + (in.h - size) * 0.5}, "Tm\n");
  text_operand(out, contents_text(annot));
  out += ") Tj\nET\n";
}

void draw_caret(std::string& out, const Inputs& in) {
  fill(out, in.c.value_or(kBlue));
  ops(out, {in.rect.x0, in.rect.y0}, "m\n");
  ops(out, {(in.rect.x0 + in.rect.x1) * 0.5, in.rect.y1}, "l\n");
  // f closes an open path by itself, so the base of the triangle needs no line of its own.
  ops(out, {in.rect.x1, in.rect.y0}, "l\nf\n");
}

// True when the /N reference names an object that may be replaced by a new
// appearance: a stream, or nothing at all. Anything else (a page, the
// annotation itself, a dictionary of states) is kept, and the appearance
// gets a number of its own.
bool replaceable_appearance(core::DocumentStore& store, core::ObjectRef n, core::ObjectRef annot) {
  if (n.num == annot.num) return false;
  auto obj = store.resolve(n);
  // A failed lookup counts as not replaceable: the caller then adds a new object instead of
  // failing.
  if (!obj) return false;
  return !*obj || (*obj)->is_null() || (*obj)->is_stream();
}

}  // namespace

// A numeric /W in /BS wins, then the third entry of /Border, then 1. So /Border [0 0 3] gives 3
// when /BS has no usable /W. The value is returned unclamped, and callers must cope with 0 or
// less.
double effective_border_width(const Dictionary& annot) {
  if (const PdfObject* bs = annot.get("BS")) {
    if (const Dictionary* d = bs->dict_or_stream_dict()) {
      if (const PdfObject* w = d->get("W")) {
        if (auto v = w->as_number()) return *v;
      }
    }
  }
  if (const PdfObject* border = annot.get("Border")) {
    if (const core::Array* a = border->as_array(); a != nullptr && a->size() > 2) return (*a)[2].as_number().value_or(1.0);
  }
  return 1.0;
}

std::string contents_text(const Dictionary& annot) {
  const PdfObject* c = annot.get("Contents");
  if (c == nullptr || !c->as_string()) return {};
  return text_string_to_utf8(c->as_string()->bytes);
}

// Builds the path without painting it; the caller adds the painting operator. No points, no
// output.
void points_path(std::string& out, std::span<const Point> points) {
  for (std::size_t i = 0; i < points.size(); ++i) ops(out, {points[i].x, points[i].y}, i == 0 ? "m\n" : "l\n");
}

void shape_appearance(std::string& out, const Rect& rect, const std::optional<Rgb>& stroke_color,
                      const std::optional<Rgb>& fill_color, bool circle, double width) {
  // Width and colours come before the path, since PDF allows no such operators between building a
  // path and painting it.
  ops(out, {std::max(width, 0.5)}, "w\n");
  if (stroke_color) stroke(out, *stroke_color);
  if (fill_color) fill(out, *fill_color);
  // The border is drawn inside the rectangle; with no border the fill
  // covers all of it.
  const double e = stroke_color ? std::max(width / 2, 0.0) : 0.0;
  // With a border of 4 on a rectangle from 0 to 100 the path runs from 2 to 98, and the stroke
  // reaches 0 and 100.
  const double X0 = rect.x0 + e, Y0 = rect.y0 + e, X1 = rect.x1 - e, Y1 = rect.y1 - e;
  if (!circle) {
    ops(out, {X0, Y0, std::abs(X1 - X0), std::abs(Y1 - Y0)}, "re\n");
  } else {
    const double cx = (X0 + X1) / 2, cy = (Y0 + Y1) / 2;
    const double rx = std::abs(X1 - X0) / 2, ry = std::abs(Y1 - Y0) / 2;
    constexpr double k = 0.5522847498307935;
    // Distance of the Bézier control points from the ends of each quarter arc: a radius of 10
    // gives about 5.52.
    const double kx = k * rx, ky = k * ry;
    // Starts at the rightmost point and goes through top, left and bottom back to it, one curve
    // per quarter.
    ops(out, {cx + rx, cy}, "m\n");
    ops(out, {cx + rx, cy + ky, cx + kx, cy + ry, cx, cy + ry}, "c\n");
    ops(out, {cx - kx, cy + ry, cx - rx, cy + ky, cx - rx, cy}, "c\n");
    ops(out, {cx - rx, cy - ky, cx - kx, cy - ry, cx, cy - ry}, "c\n");
    ops(out, {cx + kx, cy - ry, cx + rx, cy - ky, cx + rx, cy}, "c\n");
    out += "h\n";
  }
  // Without a stroke colour nothing is stroked (not even in the default
  // black); without either colour the path only ends.
  if (stroke_color) out += fill_color ? "B\n" : "S\n";
  else out += fill_color ? "f\n" : "n\n";
}

// Writes the same width of 1 in both forms, replacing what was there, so that readers of /BS and
// readers of /Border agree.
void set_default_border(Dictionary& annot) {
  Dictionary bs;
  bs.set("Type", PdfObject::name("Border"));
  bs.set("W", PdfObject(1.0));
  bs.set("S", PdfObject::name("S"));
  annot.set("BS", PdfObject(std::move(bs)));
  annot.set("Border", PdfObject(core::Array{PdfObject(0), PdfObject(0), PdfObject(1.0)}));
}

// Whether the kind's drawing has an up and a down (text or an icon).
bool reads_upright(AnnotKind kind) {
  return kind == AnnotKind::Text || kind == AnnotKind::FileAttachment || kind == AnnotKind::FreeText ||
         kind == AnnotKind::Stamp || kind == AnnotKind::Caret;
}

core::PdfStream build_appearance(AnnotKind kind, const Dictionary& annot, int page_rotation) {
  Inputs in;
  in.rect = read_rect(annot);
  in.w = std::abs(in.rect.x1 - in.rect.x0);
  in.h = std::abs(in.rect.y1 - in.rect.y0);
  // The turn that takes the upright drawing into user space, moved so that
  // the turned box lands exactly on /Rect: readers that take the box
  // through /Matrix (apn_bbox) then find the rectangle the page shows.
  core::Matrix matrix;
  // Just the rotation and the entries a to d of this space are used, so a unit box can stand in
  // for the page's.
  const core::PageSpace space = core::PageSpace::of({0, 0, 1, 1}, page_rotation);
  if (space.rotation != 0 && reads_upright(kind)) {
    // Copied because in.rect is replaced below while the offsets still need the original position.
    const core::Rect placed = in.rect;
    // On a quarter turn the sides trade places: a /Rect 40 wide and 100 high is seen as 100 by 40,
    // and the drawing is laid out in that box.
    if (space.quarter_turn()) std::swap(in.w, in.h);
    in.rect = {0, 0, in.w, in.h};
    // Adding 0.0 turns a negative zero into a plain one, so no signed zero gets into /Matrix.
    matrix = {space.upright.a + 0.0, space.upright.b + 0.0, space.upright.c + 0.0, space.upright.d + 0.0, 0, 0};
    const core::Rect turned = core::transform_rect(matrix, in.rect);
    // If the turned box covers x from -40 to 0 and /Rect begins at 200, e becomes 240 and the box
    // lands on 200 to 240.
    matrix.e = placed.x0 - turned.x0 + 0.0;
    matrix.f = placed.y0 - turned.y0 + 0.0;
  }
  in.c = read_color(annot, "C");
  in.ic = read_color(annot, "IC");
  in.no_stroke = empty_colour(annot, "C");
  in.bw = effective_border_width(annot);

  std::string out;
  Dictionary resources;
  switch (kind) {
    case AnnotKind::Text:
    case AnnotKind::FileAttachment: draw_note(out, in); break;
    case AnnotKind::FreeText: draw_freetext(out, in, annot, resources); break;
    case AnnotKind::Highlight: draw_highlight(out, in, annot, resources); break;
    case AnnotKind::Underline:
    case AnnotKind::StrikeOut:
    case AnnotKind::Squiggly: draw_text_line(out, in, annot, kind); break;
    case AnnotKind::Square:
    case AnnotKind::Circle: shape_appearance(out, in.rect, in.c, in.ic, kind == AnnotKind::Circle, in.bw); break;
    // A redaction mark is a black outline of width 1 without fill, whatever colours or border the
    // annotation names.
    case AnnotKind::Redact: shape_appearance(out, in.rect, kBlack, std::nullopt, false, 1.0); break;
    case AnnotKind::Line: draw_line(out, in, annot); break;
    case AnnotKind::Polygon:
    case AnnotKind::PolyLine: draw_poly(out, in, annot, kind == AnnotKind::Polygon); break;
    case AnnotKind::Ink: draw_ink(out, in, annot); break;
    case AnnotKind::Stamp: draw_stamp(out, in, annot, resources); break;
    case AnnotKind::Caret: draw_caret(out, in); break;
    case AnnotKind::Link:
    case AnnotKind::Widget:
    case AnnotKind::Other: break;
  }
  // Reached by the kinds without a drawing and by a line, polygon or ink annotation with nothing
  // to show: a balanced pair that paints nothing.
  if (out.empty()) out = "q\nQ\n";

  Dictionary dict;
  dict.set("Type", PdfObject::name("XObject"));
  dict.set("Subtype", PdfObject::name("Form"));
  dict.set("FormType", PdfObject(1));
  dict.set("BBox", rect_array(in.rect));
  if (matrix == core::Matrix{}) {
    dict.set("Matrix", PdfObject(core::Array{PdfObject(1), PdfObject(0), PdfObject(0), PdfObject(1), PdfObject(0),
                                             PdfObject(0)}));
  } else {
    const double m[] = {matrix.a, matrix.b, matrix.c, matrix.d, matrix.e, matrix.f};
    dict.set("Matrix", real_array(m));
  }
  dict.set("Resources", PdfObject(std::move(resources)));
  // Must be taken before `out` is moved from in the next statement. The bytes carry no filter, so
  // the length is that of the text.
  dict.set("Length", PdfObject(static_cast<std::int64_t>(out.size())));
  return core::PdfStream{core::StreamEncoded{core::make_shared_bytes(std::move(out))}, std::move(dict)};
}

core::Status update(const AnnotRef& target) {
  core::DocumentStore& store = *target.store;
  // Held to the end, so that no other edit under this lock comes between reading the annotation
  // and writing it back.
  auto edits = store.lock_edits();
  // Read once: a large annotation (a long /Vertices) is parsed again on
  // every read once the store lets it go.
  auto original = annot_object_for_edit(target);
  if (!original) return core::fail(std::move(original.error()));
  // Refers into the object that `original` holds, so `original` must live as long as `annot` is
  // used.
  const Dictionary& annot = *(*original)->dict_or_stream_dict();
  const AnnotKind kind = kind_of(annot);
  const bool draws_nothing = kind == AnnotKind::Link || kind == AnnotKind::Widget || kind == AnnotKind::Other;
  // An appearance that cannot be redrawn here is kept. Without /AP these kinds go on and get the
  // empty drawing.
  if (draws_nothing && annot.contains("AP")) return {};

  core::PdfStream stream = build_appearance(kind, annot, core::pagetree::rotation(store, target.page));
  core::ObjectRef normal;
  // A stream another annotation shows too keeps its look for that one: the
  // new drawing gets an object of its own.
  if (auto existing = apn_ref_in(store, annot); existing && replaceable_appearance(store, *existing, target.annot) &&
                                                !appearance_shared(store, existing->num, target.annot.num)) {
    // The stream is replaced under its old number, so references to it stay valid.
    if (auto ok = store.update_object(existing->num, PdfObject(std::move(stream))); !ok) return ok;
    normal = *existing;
  } else {
    auto added = store.add_object(PdfObject(std::move(stream)));
    if (!added) return core::fail(std::move(added.error()));
    normal = *added;
  }

  Dictionary dict = annot;
  // The new /AP holds /N alone: any /R or /D from before, which would show the old look, is
  // dropped.
  Dictionary ap;
  ap.set("N", PdfObject(normal));
  dict.set("AP", PdfObject(std::move(ap)));
  return write_annot(target, **original, std::move(dict));
}

}  // namespace pagewren::edit::annot
