// The operator loop: operands to operators, graphics and text state, path
// construction and painting.
#include "content/interp.h"
#include "content/shading_extent.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "content/content_trace.h"
#include "content/interp_support.h"
#include "content/operators.h"
#include "content/tokenizer.h"
#include "core/numeric.h"

namespace pagewren::content::interp {

using core::Array;
using core::Dictionary;
using core::PdfObject;
using detail::Found;
using detail::lookup;

// ---- helpers ----

std::vector<double> operand_numbers(std::span<const PdfObject> operands) {
  // Operands that are not numbers are skipped, so the result counts numbers, not operands: 1 /A 2
  // gives {1, 2}. A caller that needs a fixed count checks the size itself.
  std::vector<double> out;
  out.reserve(operands.size());
  for (const PdfObject& o : operands) {
    if (auto v = number_of(o)) out.push_back(*v);
  }
  return out;
}

// Takes the first six numbers, passing over anything else and ignoring what follows them. With
// fewer than six there is no matrix, and op_concat and op_text_matrix then leave their state as it
// was.
std::optional<Matrix> operand_matrix(std::span<const PdfObject> operands) {
  double v[6];
  std::size_t n = 0;
  for (const PdfObject& o : operands) {
    if (auto x = number_of(o)) {
      v[n++] = *x;
      if (n == 6) return Matrix{v[0], v[1], v[2], v[3], v[4], v[5]};
    }
  }
  return std::nullopt;
}

// Same rule as operand_matrix, with four numbers. The values come back in the order written, so a
// caller with two opposite corners must still normalize them, while op_rectangle reads them as x,
// y, width and height.
std::optional<std::array<double, 4>> operand_rect(std::span<const PdfObject> operands) {
  std::array<double, 4> v{};
  std::size_t n = 0;
  for (const PdfObject& o : operands) {
    if (auto x = number_of(o)) {
      v[n++] = *x;
      if (n == 4) return v;
    }
  }
  return std::nullopt;
}

// Looks at no more than the first six elements. A non-number among them leaves a shorter result,
// which is how array_matrix notices it.
std::vector<double> array_numbers(std::span<const PdfObject> elements) {
  return operand_numbers(elements.first(std::min<std::size_t>(elements.size(), 6)));
}

// Stricter than operand_matrix: the first six elements must themselves be numbers. [1 0 /X 0 1 0
// 0] is refused here, though operand_matrix would skip /X and accept the six numbers left.
std::optional<Matrix> array_matrix(std::span<const PdfObject> elements) {
  if (elements.size() < 6) return std::nullopt;
  auto n = array_numbers(elements);
  if (n.size() != 6) return std::nullopt;
  return Matrix{n[0], n[1], n[2], n[3], n[4], n[5]};
}

std::vector<std::string> numbers_as_text(std::span<const PdfObject> elements) {
  std::vector<std::string> out;
  for (const PdfObject& o : elements) {
    if (auto v = number_of(o)) out.push_back(format_number(*v));
  }
  return out;
}

std::vector<PdfObject> clone_operands(std::span<const PdfObject> operands) {
  return std::vector<PdfObject>(operands.begin(), operands.end());
}

std::vector<PathItem> clone_path_records(const std::vector<PathItem>& items) { return items; }

std::optional<Dictionary> dictionary_of(const PdfObject& object) {
  if (const Dictionary* d = object.dict_or_stream_dict()) return *d;
  return std::nullopt;
}

namespace {

// max / min where a NaN on one side yields the other side.
double max_keep(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return a > b ? a : b;
}
double min_keep(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return a < b ? a : b;
}

}  // namespace

// All four corners are mapped, because under a turn or a shear any of them can become an extreme.
// A corner with a NaN coordinate is dropped whole; if all four are dropped, the result stays
// inverted (inf, inf, -inf, -inf), a box that overlaps nothing.
Rect transformed_rect_bounds(Rect r, const Matrix& m) {
  r = core::normalized(r);
  constexpr double inf = std::numeric_limits<double>::infinity();
  Rect out{inf, inf, -inf, -inf};
  for (Point c : {Point{r.x0, r.y0}, Point{r.x1, r.y0}, Point{r.x0, r.y1}, Point{r.x1, r.y1}}) {
    Point p = core::transform(m, c);
    if (std::isnan(p.x) || std::isnan(p.y)) continue;
    out.x0 = std::min(out.x0, p.x);
    out.y0 = std::min(out.y0, p.y);
    out.x1 = std::max(out.x1, p.x);
    out.y1 = std::max(out.y1, p.y);
  }
  return out;
}

namespace {

// `r` within the clip `current` (none: unclipped); an empty intersection is
// the empty rectangle at the origin.
Rect narrowed(const std::optional<Rect>& current, Rect r) {
  Rect n = core::normalized(r);
  if (!current) return n;
  Rect c = core::normalized(*current);
  Rect out{max_keep(c.x0, n.x0), max_keep(c.y0, n.y0), min_keep(c.x1, n.x1), min_keep(c.y1, n.y1)};
  // With a clip of 0..10 and a rectangle of 20..30 in x, the larger left edge is 20 and the
  // smaller right edge is 10, so the result is empty. Rectangles that only touch keep a zero width
  // and are not reset.
  if (out.x1 < out.x0 || out.y1 < out.y0) out = Rect{0, 0, 0, 0};
  return out;
}

}  // namespace

// Used for a clip that is exactly a rectangle, so both the exact clip and its bounds shrink. No
// rectangle means no change, not an empty clip.
void intersect_clip(GraphicsState& gs, std::optional<Rect> r) {
  if (!r) return;
  gs.clip = narrowed(gs.clip, *r);
  gs.clip_bounds = narrowed(gs.clip_bounds, *r);
}

// Used for clip paths that are not a single upright rectangle. Their bounding box is larger than
// what they let through, so it may narrow clip_bounds but must not be taken for the exact clip.
void narrow_clip_bounds(GraphicsState& gs, Rect bounds) { gs.clip_bounds = narrowed(gs.clip_bounds, bounds); }

bool finite_path(const std::vector<PathItem>& items) {
  for (const PathItem& it : items) {
    // Curves fill all four points; lines and rectangles use two and leave the rest as default
    // filler, which must not be tested as if it were geometry.
    const std::size_t n = it.kind == kItemCurve ? 4 : 2;
    for (std::size_t i = 0; i < n; ++i)
      if (!std::isfinite(it.points[i].x) || !std::isfinite(it.points[i].y)) return false;
  }
  return true;
}

Rect path_rect(const std::vector<PathItem>& items) {
  // The starting box is inverted, so the first real coordinate replaces both limits. Run calls
  // this only with at least one item, since an empty list would hand the inverted box to
  // normalized.
  constexpr double big = std::numeric_limits<double>::max();
  double x0 = big, y0 = big, x1 = -big, y1 = -big;
  // NaN is dropped per axis, unlike in transformed_rect_bounds: a point with a NaN x still extends
  // the box in y.
  auto add = [&](Point p) {
    if (!std::isnan(p.x)) {
      x0 = std::min(x0, p.x);
      x1 = std::max(x1, p.x);
    }
    if (!std::isnan(p.y)) {
      y0 = std::min(y0, p.y);
      y1 = std::max(y1, p.y);
    }
  };
  for (const PathItem& it : items) {
    std::size_t n = it.kind == kItemCurve ? 4 : 2;
    // Control points count as well as end points. A Bezier curve lies within the hull of its four
    // points, so the box encloses it but can be larger than the curve.
    for (std::size_t i = 0; i < n; ++i) add(it.points[i]);
  }
  return core::normalized(Rect{x0, y0, x1, y1});
}

namespace {

// Maps 0..1 to 0..255 with rounding: 0.5 gives 127.5 and so 128. NaN and out-of-range values are
// settled before the cast, which would be undefined for them.
std::uint32_t color_byte(double v) {
  if (std::isnan(v) || v <= 0.0) return 0;
  if (v >= 1.0) return 255;
  return static_cast<std::uint32_t>(std::round(v * 255.0));
}

double clamp01(double v) {
  if (std::isnan(v) || v < 0.0) return 0.0;
  return v > 1.0 ? 1.0 : v;
}

// Packs as 0xRRGGBB: {255, 128, 0} becomes 0xFF8000. gray_color, rgb_color and cmyk_color use the
// same layout.
std::uint32_t pack(const core::colorspace::Rgb8& c) {
  return (std::uint32_t{c[0]} << 16) | (std::uint32_t{c[1]} << 8) | std::uint32_t{c[2]};
}

}  // namespace

std::uint32_t gray_color(double v) {
  std::uint32_t b = color_byte(v);
  return (b << 16) | (b << 8) | b;
}

std::uint32_t rgb_color(double r, double g, double b) {
  return (color_byte(r) << 16) | (color_byte(g) << 8) | color_byte(b);
}

// No clamping happens here; the components go to the colour space code as floats, and its bytes
// are packed like the others.
std::uint32_t cmyk_color(double c, double m, double y, double k) {
  const auto rgb = core::colorspace::cmyk_to_rgb8(static_cast<float>(c), static_cast<float>(m), static_cast<float>(y),
                                                  static_cast<float>(k));
  return (std::uint32_t{rgb[0]} << 16) | (std::uint32_t{rgb[1]} << 8) | rgb[2];
}

std::uint8_t alpha_byte(double alpha) { return static_cast<std::uint8_t>(color_byte(alpha)); }

namespace {
// The order must match the enumerators of BlendMode, because blend_mode_named casts an index to
// the enum and blend_mode_name casts the enum back to an index.
constexpr std::array<std::string_view, kBlendModeCount> kBlendNames = {
    "Normal",    "Multiply",  "Screen",     "Overlay",    "Darken", "Lighten", "ColorDodge", "ColorBurn",
    "HardLight", "SoftLight", "Difference", "Exclusion", "Hue",    "Saturation", "Color",  "Luminosity"};
}  // namespace

std::optional<BlendMode> blend_mode_named(std::string_view name) {
  // PDF keeps Compatible as an older synonym of Normal. It is not in the table, so blend_mode_name
  // never returns it.
  if (name == "Compatible") return BlendMode::Normal;
  for (std::size_t i = 0; i < kBlendNames.size(); ++i) {
    if (kBlendNames[i] == name) return static_cast<BlendMode>(i);
  }
  // No value, rather than Normal, lets set_blend go on to the next name of an array or leave the
  // current mode alone.
  return std::nullopt;
}

std::string_view blend_mode_name(BlendMode mode) {
  const auto i = static_cast<std::size_t>(mode);
  return i < kBlendNames.size() ? kBlendNames[i] : kBlendNames[0];
}

// ---- the operator loop ----

namespace {

// The path under construction. Points are stored already mapped by the CTM in force when they were
// added, so a later cm does not move them.
struct PathBuilder {
  std::vector<PathItem> items;
  std::optional<Point> current;
  std::optional<Point> start;
  // Set while the path is exactly one rectangle with upright sides. apply_clip then knows that the
  // clip is the rectangle itself and not merely bounded by it.
  std::optional<Rect> lone;
  // Belongs to the whole path: one h sets it, and it stays set until clear, whatever subpaths
  // follow.
  bool closed = false;
  // Tells rect that something came before it even if no item was stored: in 0 0 m 5 5 10 10 re,
  // the m adds no item but still keeps the rectangle from being lone.
  bool started = false;
  // The last subpath is a turned rectangle, closed by `re` itself.
  bool closed_quad_last = false;
  std::optional<ClipRule> pending_clip;  // set by W / W*, taken by painting and n

  // Called when anything other than an upright rectangle joins the path. close_path calls it only
  // if it adds a line, so re followed by h keeps its lone rectangle.
  void mark_started() {
    started = true;
    closed_quad_last = false;
    lone.reset();
  }
  // Drops the pending clip too, so paint and op_end_path take it out and apply it before they call
  // this.
  void clear() {
    items.clear();
    current.reset();
    start.reset();
    lone.reset();
    closed = false;
    started = false;
    closed_quad_last = false;
    pending_clip.reset();
  }
};

// A marked-content section of this run, and whether it raised hidden_depth.
enum class Marked : std::uint8_t { Shown, Hidden };

// One pass over one content stream. The graphics state, saved states, operands, text matrices and
// path belong to the pass, while InterpreterState is shared with the runs nested inside it. ctx_
// is a reference, so the caller's RunContext must outlive the object.
class Run {
 public:
  Run(InterpreterState& state, const RunContext& ctx, GraphicsState gs)
      : st_(state), ctx_(ctx), gs_(std::move(gs)), base_ctm_(gs_.ctm) {}

  void execute(core::BytesView content) {
    tokenizer::ContentTokenizer tk(content, false);
    tokenizer::ContentToken tok;
    ops_.reserve(16);
    while (tk.next(tok)) {
      switch (tok.kind) {
        case tokenizer::ContentToken::Kind::Operand:
          // Operands past the limit are dropped and the earlier ones kept, so a handler that reads
          // from the front still sees its operands in place.
          if (ops_.size() < kMaxOperands) ops_.push_back(std::move(tok.object));
          break;
        case tokenizer::ContentToken::Kind::InlineImage:
          if (st_.trace) trace_position();
          inline_image(tok);
          ops_.clear();
          break;
        case tokenizer::ContentToken::Kind::Operator:
          if (st_.trace) trace_position();
          dispatch(tok.bytes);
          // Cleared even when dispatch knew no such operator, so its operands cannot leak into the
          // next one.
          ops_.clear();
          break;
      }
    }
    // Hidden sections left open by this content are taken back off the shared depth, or they would
    // hide whatever the caller draws next. Entering at 1 and leaving two hidden sections open
    // gives 3, which returns to 1 here.
    std::uint32_t raised = 0;
    for (Marked m : marked_) raised += m == Marked::Hidden ? 1 : 0;
    st_.hidden_depth = st_.hidden_depth > raised ? st_.hidden_depth - raised : 0;
  }

  // ---- operator handlers, one per operator code (see kRunHandlers) ----

  void op_save() {
    if (stack_.size() < kMaxGraphicsStack) {
      stack_.push_back(gs_);
    } else {
      // Past the limit the state is not saved, only counted, so that the matching restores pair
      // up. op_restore uses up this count first and only then pops real states.
      ++stack_overflow_;
    }
    if (!st_.recording()) return;
    st_.push_display_op(display::Save{});
    ++st_.display_depth;
  }
  void op_restore() {
    if (stack_overflow_ > 0) {
      --stack_overflow_;
    } else if (!stack_.empty()) {
      // Only gs_ comes back. The path and the text matrices live outside it and are not affected.
      // A restore with nothing saved leaves the state unchanged.
      gs_ = std::move(stack_.back());
      stack_.pop_back();
    }
    if (!st_.recording()) return;
    // A form's content cannot close the saves made around it.
    if (st_.display_floor > 0 && st_.display_depth <= st_.display_floor) return;
    st_.push_display_op(display::Restore{});
    if (st_.display_depth > 0) --st_.display_depth;
  }
  void op_concat() {
    // The operand matrix goes first and the old CTM second, so new coordinates pass through the
    // operand and then through what was in force.
    if (auto m = operand_matrix(ops_)) gs_.ctm = core::concat(*m, gs_.ctm);
  }
  void op_line_width() {
    if (auto x = num(0)) gs_.line_width = *x;
  }
  void op_line_cap() {
    if (auto x = num(0)) set_style_code(gs_.line_cap, *x);
  }
  void op_line_join() {
    if (auto x = num(0)) set_style_code(gs_.line_join, *x);
  }
  void op_miter_limit() {
    if (auto x = num(0)) set_miter_limit(*x);
  }
  void op_dash() { set_dash(); }
  void op_ext_gstate() { ext_gstate(); }

  void op_move_to() {
    double v[2];
    if (!nums(2, v)) return;
    path_.mark_started();
    // Stores no item: a subpath shows up only once a segment is added, so an m alone leaves
    // nothing to paint.
    path_.current = path_.start = T(v[0], v[1]);
    trace_point(*path_.current);
  }
  void op_line_to() {
    double v[2];
    if (!nums(2, v)) return;
    path_.mark_started();
    Point p = T(v[0], v[1]);
    trace_point(p);
    // Without a current point no line is stored, but the end still becomes current: 10 10 l 20 20
    // l at the start of a path yields one line, from 10 10 to 20 20.
    if (path_.current) path_.items.push_back(PathItem{kItemLine, {*path_.current, p, Point{}, Point{}}});
    path_.current = p;
  }
  void op_curve_to() {
    double v[6];
    if (nums(6, v)) curve(T(v[0], v[1]), T(v[2], v[3]), T(v[4], v[5]), false);
  }
  void op_curve_to_v() {
    double v[4];
    if (nums(4, v)) curve(Point{}, T(v[0], v[1]), T(v[2], v[3]), true);
  }
  void op_curve_to_y() {
    double v[4];
    if (!nums(4, v)) return;
    Point e = T(v[2], v[3]);
    // The y form gives only the first control point; the end point doubles as the second.
    curve(T(v[0], v[1]), e, e, false);
  }
  void op_close_path() { close_path(); }
  void op_rectangle() {
    if (auto r = operand_rect(ops_)) rect((*r)[0], (*r)[1], (*r)[2], (*r)[3]);
  }

  void op_stroke() { paint(kPaintStroke, false, false); }
  void op_close_stroke() { paint(kPaintStroke, false, true); }
  void op_fill() { paint(kPaintFill, false, false); }
  void op_fill_even_odd() { paint(kPaintFill, true, false); }
  void op_fill_stroke() { paint(kPaintFillStroke, false, false); }
  void op_fill_stroke_even_odd() { paint(kPaintFillStroke, true, false); }
  void op_close_fill_stroke() { paint(kPaintFillStroke, false, true); }
  void op_close_fill_stroke_even_odd() { paint(kPaintFillStroke, true, true); }
  // Ends the path without painting, but a waiting W or W* still takes effect. apply_clip reads the
  // items and the lone rectangle, so it must come before clear. With no items the clip stays as it
  // is.
  void op_end_path() {
    trace_path_end(false);
    std::optional<ClipRule> r = path_.pending_clip;
    path_.pending_clip.reset();
    if (r && !path_.items.empty()) apply_clip(*r);
    path_.clear();
  }
  void op_clip() {
    // Only noted here. The clip is applied after the path is painted or ended, so a path is never
    // clipped by itself. A second W or W* replaces the first.
    path_.pending_clip = kClipNonZero;
    trace_clip(kClipNonZero);
  }
  void op_clip_even_odd() {
    path_.pending_clip = kClipEvenOdd;
    trace_clip(kClipEvenOdd);
  }

  void op_fill_gray() {
    // The pattern goes before the operand is checked, so even an operator with a bad operand
    // leaves the pattern space, keeping the last plain colour.
    gs_.fill_pattern.reset();
    if (auto x = num(0)) gs_.fill_color = gray_color(*x);
  }
  void op_stroke_gray() {
    gs_.stroke_pattern.reset();
    if (auto x = num(0)) gs_.stroke_color = gray_color(*x);
  }
  void op_fill_rgb() {
    gs_.fill_pattern.reset();
    double v[3];
    if (nums(3, v)) gs_.fill_color = rgb_color(v[0], v[1], v[2]);
  }
  void op_stroke_rgb() {
    gs_.stroke_pattern.reset();
    double v[3];
    if (nums(3, v)) gs_.stroke_color = rgb_color(v[0], v[1], v[2]);
  }
  void op_fill_cmyk() {
    gs_.fill_pattern.reset();
    double v[4];
    if (nums(4, v)) gs_.fill_color = cmyk_color(v[0], v[1], v[2], v[3]);
  }
  void op_stroke_cmyk() {
    gs_.stroke_pattern.reset();
    double v[4];
    if (nums(4, v)) gs_.stroke_color = cmyk_color(v[0], v[1], v[2], v[3]);
  }
  void op_fill_space() { set_space(gs_.fill_space, gs_.fill_color, gs_.fill_pattern, gs_.fill_pattern_base); }
  void op_stroke_space() {
    set_space(gs_.stroke_space, gs_.stroke_color, gs_.stroke_pattern, gs_.stroke_pattern_base);
  }
  void op_fill_color() {
    // A non-null pattern means that a pattern space is in force, even before any pattern was
    // named: set_space stores a placeholder for this. sc and scn both arrive here.
    if (gs_.fill_pattern) {
      set_pattern(gs_.fill_pattern, gs_.fill_pattern_base);
    } else {
      set_color(gs_.fill_space, gs_.fill_color);
    }
  }
  void op_stroke_color() {
    if (gs_.stroke_pattern) {
      set_pattern(gs_.stroke_pattern, gs_.stroke_pattern_base);
    } else {
      set_color(gs_.stroke_space, gs_.stroke_color);
    }
  }

  void op_begin_text() {
    // tm_ is the text matrix and tlm_ the start of the current line. Both belong to the run and
    // not to gs_, so q and Q do not change them.
    tm_ = Matrix{};
    tlm_ = Matrix{};
  }
  void op_char_spacing() {
    if (auto x = num(0)) gs_.text_state.char_spacing = *x;
  }
  void op_word_spacing() {
    if (auto x = num(0)) gs_.text_state.word_spacing = *x;
  }
  void op_horizontal_scaling() {
    // The operand is a percentage and is stored as a factor: 50 becomes 0.5.
    if (auto x = num(0)) gs_.text_state.horizontal_scaling = *x / 100.0;
  }
  void op_leading() {
    if (auto x = num(0)) gs_.text_state.leading = *x;
  }
  void op_font() {
    // Name and size are taken separately, so if one operand is unusable the other still applies.
    // The size is read at the second position.
    if (const core::Name* n = first_name()) gs_.text_state.font = *n;
    if (auto x = num(1)) gs_.text_state.size = *x;
  }
  void op_render_mode() {
    if (auto x = num(0)) {
      // Converted through saturating_i64 because a plain cast of a huge double is undefined. The
      // clamp then keeps the mode within 0..7: 9 becomes 7 and -1 becomes 0.
      std::int64_t m = core::saturating_i64(*x);
      gs_.text_state.render_mode = static_cast<std::uint8_t>(std::clamp<std::int64_t>(m, 0, 7));
    }
  }
  void op_rise() {
    if (auto x = num(0)) gs_.text_state.rise = *x;
  }
  void op_move_text() {
    double v[2];
    if (nums(2, v)) move_line(v[0], v[1]);
  }
  void op_move_text_leading() {
    double v[2];
    if (!nums(2, v)) return;
    // 0 -14 TD sets the leading to 14, so a following T* moves down by the same 14.
    gs_.text_state.leading = -v[1];
    move_line(v[0], v[1]);
  }
  void op_next_line() { next_line(); }
  void op_text_matrix() {
    if (auto m = operand_matrix(ops_)) tm_ = tlm_ = *m;
  }
  void op_show_text() {
    if (const core::PdfString* s = first_string()) show(s->bytes);
  }
  void op_next_line_show() {
    next_line();
    if (const core::PdfString* s = first_string()) show(s->bytes);
  }
  void op_spacing_show() {
    // The operands are word spacing, character spacing and string. Both spacings are set before
    // the string is shown and remain in force afterwards.
    if (auto x = num(0)) gs_.text_state.word_spacing = *x;
    if (auto x = num(1)) gs_.text_state.char_spacing = *x;
    next_line();
    // Searched from the end because the string is the last operand, whereas Tj and the ' operator
    // take the first string they find.
    for (auto it = ops_.rbegin(); it != ops_.rend(); ++it) {
      if (const core::PdfString* s = it->as_string()) {
        show(s->bytes);
        break;
      }
    }
  }
  void op_show_text_array() {
    if (PdfObject* a = first_array()) {
      // The operands are dropped after the operator: take the array over.
      Array elements = std::move(*a->as_array_mut());
      show_text_array(st_, elements, gs_, tm_, ctx_, run_fonts_);
    }
  }

  void op_paint_xobject() {
    if (const core::Name* n = first_name()) do_xobject(st_, *n, gs_, ctx_);
  }
  void op_paint_shading() { shading(); }

  void op_begin_marked() {
    // Pushed even though a plain BMC hides nothing, so that its EMC removes this entry and not
    // that of an outer section. In a traced run traced_marks_ grows along with it.
    marked_.push_back(Marked::Shown);
    if (st_.trace) traced_marks_.push_back(std::nullopt);
  }
  void op_begin_marked_props() {
    const Marked m = optional_content_hidden() ? Marked::Hidden : Marked::Shown;
    marked_.push_back(m);
    // The depth is a count, so hidden sections can nest: content shows again only when the last of
    // them has ended.
    if (m == Marked::Hidden) ++st_.hidden_depth;
    if (st_.trace) trace_mark();
  }
  void op_end_marked() {
    // An EMC without a section opened in this same run is ignored, so a nested content cannot end
    // a section of the content that ran it.
    if (marked_.empty()) return;
    if (marked_.back() == Marked::Hidden && st_.hidden_depth > 0) --st_.hidden_depth;
    marked_.pop_back();
    if (st_.trace && !traced_marks_.empty()) {
      if (traced_marks_.back()) st_.trace->marks[*traced_marks_.back()].end_op = st_.trace->op;
      traced_marks_.pop_back();
    }
  }

 private:
  // By position: a missing operand and one that is not a number both give none, and the handlers
  // then leave their setting alone.
  std::optional<double> num(std::size_t i) const {
    if (i >= ops_.size()) return std::nullopt;
    return number_of(ops_[i]);
  }
  // op 0 .. op n-1 all numbers.
  bool nums(std::size_t n, double* out) const {
    // Extra operands are allowed and ignored; 1 2 3 m uses 1 and 2. On failure out may be partly
    // written, so callers must not read it then.
    if (ops_.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i) {
      auto v = number_of(ops_[i]);
      if (!v) return false;
      out[i] = *v;
    }
    return true;
  }
  // Returns a pointer into ops_, valid only until the operands are cleared after the operator.
  const core::Name* first_name() const {
    for (const PdfObject& o : ops_) {
      if (const core::Name* n = o.as_name()) return n;
    }
    return nullptr;
  }
  const core::PdfString* first_string() const {
    for (const PdfObject& o : ops_) {
      if (const core::PdfString* s = o.as_string()) return s;
    }
    return nullptr;
  }
  PdfObject* first_array() {
    for (PdfObject& o : ops_) {
      if (o.is_array()) return &o;
    }
    return nullptr;
  }
  Point T(double x, double y) const { return core::transform(gs_.ctm, Point{x, y}); }
  core::DocumentStore& store() { return *st_.store; }

  void dispatch(const core::Bytes& op);

  void show(const core::Bytes& bytes) { show_text(st_, bytes, gs_, tm_, ctx_, run_fonts_); }

  void move_line(double tx, double ty) {
    // The offset counts from the start of the line in tlm_, not from tm_, so whatever was shown on
    // the line makes no difference. Afterwards both matrices agree.
    tlm_ = core::concat(Matrix{1, 0, 0, 1, tx, ty}, tlm_);
    tm_ = tlm_;
  }
  // With a leading of 14 this moves by (0, -14). With a leading of 0 it only takes tm_ back to the
  // start of the line.
  void next_line() { move_line(0.0, -gs_.text_state.leading); }

  // With `from_current`, the first control point is the current point and
  // `c1` is not used.
  void curve(Point c1, Point c2, Point end, bool from_current) {
    // In the v form the first control point is the current point and not an operand, so only two
    // points are traced.
    if (!from_current) trace_point(c1);
    trace_point(c2);
    trace_point(end);
    path_.mark_started();
    // As with op_line_to, a curve without a current point is not stored, but its end becomes the
    // current point.
    if (path_.current) {
      Point p = *path_.current;
      path_.items.push_back(PathItem{kItemCurve, {p, from_current ? p : c1, c2, end}});
    }
    path_.current = end;
  }

  void close_path() {
    // Noted even if no line is needed, since paint passes it on as the closed flag.
    path_.closed = true;
    // A line is added only if the end is away from the start: 0 0 m 10 0 l 10 10 l h adds 10 10 to
    // 0 0. A path already back at its start gets no line of zero length.
    if (path_.start && path_.current &&
        (path_.start->x != path_.current->x || path_.start->y != path_.current->y)) {
      path_.items.push_back(PathItem{kItemLine, {*path_.current, *path_.start, Point{}, Point{}}});
      path_.mark_started();
    }
    // The next segment begins at the subpath's start. If there was no start, there is no current
    // point either.
    path_.current = path_.start;
  }

  void rect(double x, double y, double w, double h) {
    const Point corners[4] = {T(x, y), T(x + w, y), T(x + w, y + h), T(x, y + h)};
    // Traced order is (x, y), (x+w, y), (x, y+h), (x+w, y+h), which does not run round the outline
    // as corners does.
    for (Point c : {corners[0], corners[1], corners[3], corners[2]}) trace_point(c);
    const Matrix& m = gs_.ctm;
    // With b and c zero the matrix scales or flips; with a and d zero it also swaps the axes. In
    // both cases the sides stay parallel to the page's axes, so one box describes the result
    // exactly.
    if (!((m.b == 0.0 && m.c == 0.0) || (m.a == 0.0 && m.d == 0.0))) {
      // A matrix that turns or shears makes the rectangle a quadrilateral:
      // its four corners joined in order and closed, as m l l l h draws it.
      path_.mark_started();
      for (int i = 0; i < 4; ++i) {
        path_.items.push_back(PathItem{kItemLine, {corners[i], corners[(i + 1) % 4], Point{}, Point{}}});
      }
      // Must come after mark_started, which clears it. paint treats the path as closed when this
      // is set.
      path_.closed_quad_last = true;
      path_.current = path_.start = corners[0];
      return;
    }
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Taking extremes puts the corners in order whatever the signs: under an identity matrix, x 10
    // with width -5 gives 5..10. NaN coordinates are left out.
    double x0 = inf, y0 = inf, x1 = -inf, y1 = -inf;
    for (Point c : corners) {
      if (!std::isnan(c.x)) {
        x0 = std::min(x0, c.x);
        x1 = std::max(x1, c.x);
      }
      if (!std::isnan(c.y)) {
        y0 = std::min(y0, c.y);
        y1 = std::max(y1, c.y);
      }
    }
    // Lone only if nothing came before. A second rectangle resets it, because the path is then no
    // longer one rectangle.
    if (path_.items.empty() && !path_.started) {
      path_.lone = Rect{x0, y0, x1, y1};
    } else {
      path_.lone.reset();
    }
    path_.items.push_back(PathItem{kItemRect, {Point{x0, y0}, Point{x1, y1}, Point{}, Point{}}});
    path_.current = path_.start = Point{x0, y0};
  }

  void paint(PaintType mode, bool even_odd, bool close_first) {
    trace_path_end(true);
    // The closing line has to be in the path before its items are tested, measured and copied.
    if (close_first) close_path();
    // Taken out now but applied last, so the path is painted under the clip that was in force
    // before it.
    std::optional<ClipRule> r = path_.pending_clip;
    path_.pending_clip.reset();
    if (path_.items.empty()) {
      path_.clear();
      return;
    }
    // Comes before the hidden test, so patterns used in hidden sections are traced as well.
    if (st_.trace) {
      if (mode != kPaintStroke && gs_.fill_pattern) trace_pattern(*gs_.fill_pattern, false);
      if (mode != kPaintFill && gs_.stroke_pattern) trace_pattern(*gs_.stroke_pattern, true);
    }
    // Hidden content is neither captured nor recorded, but its clip still applies, because a clip
    // outlasts the marked section it was set in.
    if (st_.hidden_depth > 0) {
      if (r) apply_clip(*r);
      path_.clear();
      return;
    }
    CapturedPath cp;
    cp.dashes = gs_.dashes;
    // A copy and not a move: the display operators and apply_clip below still need the items.
    cp.items = path_.items;
    if (mode != kPaintFill) cp.color = gs_.stroke_color;
    if (mode != kPaintStroke) cp.fill = gs_.fill_color;
    cp.rect = path_rect(path_.items);
    cp.width = gs_.line_width;
    // A turned rectangle closes its own subpath.
    const bool closed = path_.closed || path_.closed_quad_last;
    cp.closePath = closed;
    cp.even_odd = even_odd;
    cp.type = mode;
    // The bounds before this path's own W or W*, since apply_clip runs only at the end.
    cp.clip = gs_.clip_bounds;
    // A path with a point at infinity (a matrix past the range of doubles)
    // has no place on the page; listed, it would carry NaN and infinities
    // into every reader of drawings.
    if (finite_path(path_.items)) st_.capture.paths.push_back(std::move(cp));
    if (st_.recording()) {
      // The fill is recorded before the stroke, so that for B and its variants the stroke lies on
      // top.
      if (mode != kPaintStroke) {
        st_.push_display_op(display::Fill{path_.items, gs_.fill_color, closed, even_odd,
                                          alpha_byte(gs_.fill_alpha), gs_.fill_pattern});
      }
      if (mode != kPaintFill) {
        st_.push_display_op(display::Stroke{path_.items, gs_.dashes, gs_.line_width, gs_.ctm, gs_.stroke_color,
                                            closed, alpha_byte(gs_.stroke_alpha), gs_.line_cap,
                                            gs_.line_join, gs_.miter_limit, gs_.stroke_pattern});
      }
    }
    if (r) apply_clip(*r);
    path_.clear();
  }

  void apply_clip(ClipRule rule) {
    // The display list gets the true outline and rule. The state below keeps only rectangles:
    // exact for a lone one, otherwise just the bounds.
    if (st_.recording()) st_.push_display_op(display::Clip{path_.items, rule, std::nullopt, std::nullopt});
    if (path_.lone) {
      intersect_clip(gs_, *path_.lone);
    } else {
      narrow_clip_bounds(gs_, path_rect(path_.items));
    }
  }

  void set_dash() {
    const PdfObject* arr = nullptr;
    for (const PdfObject& o : ops_) {
      if (o.is_array()) {
        arr = &o;
        break;
      }
    }
    // A missing or empty array means a solid line, held as empty text.
    if (arr == nullptr || arr->as_array()->empty()) {
      gs_.dashes.clear();
      return;
    }
    double phase = 0.0;
    // The last number among the operands is the phase; the array itself is not a number and is
    // passed over. With none the phase is 0.
    for (const PdfObject& o : ops_) {
      if (auto x = number_of(o)) phase = *x;
    }
    // Builds the text form with the lengths in brackets and the phase after them, such as [3 2] 1.
    // Elements that are not numbers are left out.
    std::string text = "[";
    bool first = true;
    for (const std::string& s : numbers_as_text(*arr->as_array())) {
      if (!first) text += ' ';
      text += s;
      first = false;
    }
    text += "] ";
    text += format_number(phase);
    gs_.dashes = std::move(text);
  }

  // Line caps and joins are 0, 1 or 2; other values leave the state as it is.
  static void set_style_code(std::uint8_t& code, double v) {
    if (v == 0.0 || v == 1.0 || v == 2.0) code = static_cast<std::uint8_t>(v);
  }
  // A miter limit below 1 is meaningless (and NaN unusable): kept as it is.
  void set_miter_limit(double v) {
    if (v >= 1.0 && std::isfinite(v)) gs_.miter_limit = v;
  }

  void ext_gstate() {
    // A run that records no display list ignores gs altogether, so alphas, caps, joins and the
    // miter limit keep the values the run was given.
    if (!st_.recording()) return;
    const core::Name* name = first_name();
    if (name == nullptr) return;
    Found eg = lookup(store(), *ctx_.resources, "ExtGState");
    if (!eg.dict()) return;
    Found entry = lookup(store(), *eg.dict(), *name);
    const Dictionary* d = entry.dict();
    if (d == nullptr) return;
    // A key that is absent or not a number leaves its setting alone, so one dictionary can change
    // just a few of them.
    if (const PdfObject* ca = d->get("ca")) {
      if (auto x = ca->as_number()) gs_.fill_alpha = clamp01(*x);
    }
    if (const PdfObject* ca = d->get("CA")) {
      if (auto x = ca->as_number()) gs_.stroke_alpha = clamp01(*x);
    }
    if (const PdfObject* v = d->get("LC")) {
      if (auto x = v->as_number()) set_style_code(gs_.line_cap, *x);
    }
    if (const PdfObject* v = d->get("LJ")) {
      if (auto x = v->as_number()) set_style_code(gs_.line_join, *x);
    }
    if (const PdfObject* v = d->get("ML")) {
      if (auto x = v->as_number()) set_miter_limit(*x);
    }
    if (d->contains("SMask")) soft_mask(*d);
    if (const PdfObject* bm = d->get("BM")) set_blend(*bm);
  }

  // /BM: a name, or an array of names of which the first known one holds.
  void set_blend(const PdfObject& value) {
    std::optional<BlendMode> mode;
    auto named = [](const PdfObject& o) -> std::optional<BlendMode> {
      const core::Name* n = o.as_name();
      return n != nullptr ? blend_mode_named(*n) : std::nullopt;
    };
    if (const core::Array* a = value.as_array()) {
      for (const PdfObject& o : *a) {
        if ((mode = named(o))) break;
      }
    } else {
      mode = named(value);
    }
    // An unknown mode or the one already in force records nothing, which keeps repeated gs
    // operators from filling the display list.
    if (!mode || *mode == gs_.blend) return;
    gs_.blend = *mode;
    if (*mode != BlendMode::Normal) ++st_.compositing_records;
    // A Clip operator with no path, used only to carry the new blend mode; the empty mask field
    // says nothing about the soft mask.
    st_.push_display_op(display::Clip{{}, kClipNonZero, std::nullopt, *mode});
  }

  // /SMask of an ExtGState: /None removes the soft mask in force; a mask
  // dictionary with a readable group sets one; anything else changes
  // nothing.
  void soft_mask(const Dictionary& gstate) {
    Found value = lookup(store(), gstate, "SMask");
    if (!value) return;
    if (value->is_name("None")) {
      // A present but null mask means removal, whereas set_blend passes nullopt in this place to
      // leave the mask alone.
      st_.push_display_op(display::Clip{{}, kClipNonZero, SharedSoftMask{}, std::nullopt});
      return;
    }
    const Dictionary* d = value.dict();
    if (d == nullptr) return;
    Found group = lookup(store(), *d, "G");
    if (!group || !group->is_stream()) return;
    auto mask = std::make_shared<SoftMask>();
    Found subtype = lookup(store(), *d, "S");
    // Only /Alpha selects an alpha mask; a missing or different /S counts as luminosity.
    mask->luminosity = !(subtype && subtype->is_name("Alpha"));
    mask->group = *group->as_stream();
    const Dictionary& g = mask->group.dict;
    // A group without resources of its own falls back on those of the content that sets the mask.
    if (Found res = lookup(store(), g, "Resources"); res.dict()) {
      mask->resources = *res.dict();
    } else {
      mask->resources = *ctx_.resources;
    }
    // The CTM is captured now, at the gs operator, so a later cm does not move the mask. The
    // group's own /Matrix, if usable, is applied ahead of it.
    mask->matrix = gs_.ctm;
    if (Found m = lookup(store(), g, "Matrix"); m && m->as_array()) {
      if (auto gm = array_matrix(*m->as_array())) mask->matrix = core::concat(*gm, gs_.ctm);
    }
    if (Found b = lookup(store(), g, "BBox"); b && b->as_array()) {
      if (auto r = operand_rect(*b->as_array())) mask->bbox = core::normalized(Rect{(*r)[0], (*r)[1], (*r)[2], (*r)[3]});
    }
    if (Found bc = lookup(store(), *d, "BC"); bc && bc->as_array()) {
      // The number of components alone decides how the backdrop is read: 1 as gray, 3 as RGB, 4 as
      // CMYK. Any other count leaves the default.
      std::vector<double> n = operand_numbers(*bc->as_array());
      if (n.size() == 1) mask->backdrop = gray_color(n[0]);
      if (n.size() == 3) mask->backdrop = rgb_color(n[0], n[1], n[2]);
      if (n.size() == 4) mask->backdrop = cmyk_color(n[0], n[1], n[2], n[3]);
    }
    // A name here, such as /Identity, is not stored; any other object is kept as the transfer
    // function.
    if (Found tr = lookup(store(), *d, "TR"); tr && !tr->is_name()) mask->transfer = *tr.obj;
    st_.push_display_op(display::Clip{{}, kClipNonZero, SharedSoftMask(std::move(mask)), std::nullopt});
  }

  void set_space(SharedColorSpace& space, std::uint32_t& color, SharedPattern& pattern,
                 SharedColorSpace& pattern_base) {
    const PdfObject* value = nullptr;
    for (const PdfObject& o : ops_) {
      if (o.is_name() || o.is_array()) {
        value = &o;
        break;
      }
    }
    // Everything is reset first, so a space that cannot be resolved ends up as none, with colour
    // 0, and not as a mix with the previous space.
    space.reset();
    pattern.reset();
    pattern_base.reset();
    // Traced runs follow patterns too: their cells are redacted.
    if (value != nullptr && (st_.recording() || st_.trace)) {
      if (auto base = pattern_space(*value)) {
        // A shared placeholder with no pattern chosen yet. Being non-null, it sends the next sc or
        // scn to set_pattern.
        static const SharedPattern kNoPattern = std::make_shared<const PatternPaint>();
        pattern = kNoPattern;
        pattern_base = std::move(*base);
        color = 0;
        return;
      }
    }
    if (value != nullptr) {
      detail::StoreObjectReader reader(store());
      auto cs = core::colorspace::resolve(reader, *value, ctx_.resources, 0);
      // Device spaces leave space null, and set_color then picks the conversion by the number of
      // operands. A non-null space therefore means that components must be converted through it.
      if (cs && !cs->is<core::colorspace::DeviceGray>() && !cs->is<core::colorspace::DeviceRGB>() &&
          !cs->is<core::colorspace::DeviceCMYK>()) {
        space = std::make_shared<const core::ColorSpace>(std::move(*cs));
      }
    }
    color = 0;
    if (!space) return;
    if (const auto* ix = space->get<core::colorspace::Indexed>()) {
      // The initial colour of an Indexed space is entry 0 of its table, which need not be black.
      if (ix->base) color = pack(core::colorspace::pixel_to_rgb8(*ix->base, ix->hival, ix->lookup, 0));
    } else if (space->is<core::colorspace::Separation>()) {
      // Separation and DeviceN start at full tint, 1.0 for each colorant, and not at zero.
      const float one[1] = {1.0f};
      color = pack(core::colorspace::to_rgb8(*space, one));
    } else if (const auto* dn = space->get<core::colorspace::DeviceN>()) {
      // The count comes from the document, so the cap of 256 bounds the allocation.
      std::vector<float> ones(static_cast<std::size_t>(std::min<std::uint64_t>(dn->colorants, 256)), 1.0f);
      color = pack(core::colorspace::to_rgb8(*space, ones));
    }
  }

  // A /Pattern colour space (by name, through the resources' /ColorSpace,
  // or as [/Pattern base]): the space of uncoloured patterns' components
  // (null without one); none for any other space.
  std::optional<SharedColorSpace> pattern_space(const PdfObject& value) {
    const PdfObject* v = &value;
    // Declared outside the branch because v may point into it until the end of the function.
    Found named;
    if (const core::Name* n = value.as_name()) {
      if (*n == "Pattern") return SharedColorSpace{};
      // Device names are settled without a lookup in the resources, so an entry of the same name
      // there does not turn them into a pattern space.
      if (core::colorspace::device_space(*n)) return std::nullopt;
      Found spaces = lookup(store(), *ctx_.resources, "ColorSpace");
      if (!spaces.dict()) return std::nullopt;
      named = lookup(store(), *spaces.dict(), *n);
      if (!named) return std::nullopt;
      v = named.obj;
      if (const core::Name* inner = v->as_name(); inner != nullptr && *inner == "Pattern") return SharedColorSpace{};
    }
    const core::Array* a = v->as_array();
    if (a == nullptr || a->empty() || !(*a)[0].is_name("Pattern")) return std::nullopt;
    if (a->size() < 2) return SharedColorSpace{};
    detail::StoreObjectReader reader(store());
    auto base = core::colorspace::resolve(reader, (*a)[1], ctx_.resources, 0);
    // A base that cannot be resolved is treated as absent: still a pattern space, with any
    // components read by their count.
    if (!base) return SharedColorSpace{};
    return std::make_shared<const core::ColorSpace>(std::move(*base));
  }

  // scn / SCN in a pattern space: the named pattern of the resources, with
  // the components before the name as the colour of an uncoloured one.
  void set_pattern(SharedPattern& pattern, const SharedColorSpace& base) {
    auto paint = std::make_shared<PatternPaint>();
    // Replaced before anything is checked, so an early return leaves an unfilled pattern in force
    // and not the previous one. The object is filled in below through paint.
    pattern = paint;
    // The name must be the last operand, as in 0.5 /P1 scn; components come before it.
    const core::Name* name = ops_.empty() ? nullptr : ops_.back().as_name();
    if (name == nullptr) return;
    Found patterns = lookup(store(), *ctx_.resources, "Pattern");
    if (!patterns.dict()) return;
    // The raw entry is kept next to the resolved one, because cell_ref below needs its reference
    // and resolving loses that.
    const PdfObject* plain = patterns.dict()->get(*name);
    if (plain == nullptr) return;
    Found entry = detail::resolve_value(store(), *plain);
    const Dictionary* d = entry.dict();
    if (d == nullptr) return;
    if (st_.trace) {
      paint->traced_content = st_.trace->current;
      paint->traced_op = st_.trace->op;
      paint->name = *name;
    }
    // Pattern space hangs on the CTM this content began with, not the current one, so a cm before
    // painting does not shift the pattern. The pattern's own matrix is applied first.
    paint->matrix = base_ctm_;
    if (Found m = lookup(store(), *d, "Matrix"); m && m->as_array()) {
      if (auto pm = array_matrix(*m->as_array())) paint->matrix = core::concat(*pm, base_ctm_);
    }
    Found type = lookup(store(), *d, "PatternType");
    const auto kind = type ? type->as_int() : std::nullopt;
    if (kind == 2) {
      Found sh = lookup(store(), *d, "Shading");
      if (!sh.dict()) return;
      paint->shading = *sh.dict();
      // A shading that is a stream carries data beyond its dictionary, so the object that holds it
      // is kept too.
      if (sh->is_stream()) paint->shading_stream = sh.hold;
      paint->kind = PatternPaint::Kind::Shading;
      return;
    }
    if (kind != 1 || !entry->is_stream()) return;
    std::vector<double> bbox, steps;
    if (Found b = lookup(store(), *d, "BBox"); b && b->as_array()) bbox = operand_numbers(*b->as_array());
    for (const char* key : {"XStep", "YStep"}) {
      if (Found v = lookup(store(), *d, key)) {
        if (auto x = number_of(*v.obj)) steps.push_back(*x);
      }
    }
    // Without a full box and both steps the kind is never set, and the pattern stays an unfilled
    // one.
    if (bbox.size() < 4 || steps.size() != 2) return;
    paint->bbox = core::normalized(Rect{bbox[0], bbox[1], bbox[2], bbox[3]});
    paint->x_step = steps[0];
    paint->y_step = steps[1];
    paint->cell = *entry->as_stream();
    if (auto r = plain->as_ref()) paint->cell_ref = *r;
    if (Found res = lookup(store(), *d, "Resources"); res.dict()) {
      paint->resources = *res.dict();
    } else {
      paint->resources = *ctx_.resources;
    }
    Found paint_type = lookup(store(), *d, "PaintType");
    paint->uncoloured = paint_type && paint_type->as_int() == 2;
    if (paint->uncoloured) {
      std::uint32_t color = 0;
      // The operands still include the pattern's name, which operand_numbers skips. A local colour
      // is used so that the plain fill or stroke colour is not overwritten.
      set_color(base, color);
      paint->color = color;
    }
    // Set last, once all the other fields are in place, so that a tiling pattern with this kind is
    // a complete one.
    paint->kind = PatternPaint::Kind::Tiling;
  }

  void set_color(const SharedColorSpace& space, std::uint32_t& color) {
    std::vector<double> n = operand_numbers(ops_);
    if (space) {
      if (n.empty()) return;
      if (const auto* ix = space->get<core::colorspace::Indexed>()) {
        float f = static_cast<float>(n[0]);
        // Rounds to the nearest entry: 2.6 picks 3. Negative values and NaN fail the test for
        // being above 0 and pick entry 0.
        double rounded = std::round(static_cast<double>(f));
        std::uint64_t index = rounded > 0 ? core::saturating_u64(rounded) : 0;
        if (ix->base) color = pack(core::colorspace::pixel_to_rgb8(*ix->base, ix->hival, ix->lookup, index));
        return;
      }
      std::vector<float> f(n.begin(), n.end());
      color = pack(core::colorspace::to_rgb8(*space, f));
      return;
    }
    // No space set means device colours: 1 number is gray, 3 are RGB and 4 are CMYK. Any other
    // count leaves the colour unchanged.
    if (n.size() == 1) {
      color = gray_color(n[0]);
    } else if (n.size() == 3) {
      color = rgb_color(n[0], n[1], n[2]);
    } else if (n.size() == 4) {
      color = cmyk_color(n[0], n[1], n[2], n[3]);
    }
  }

  bool optional_content_hidden() {
    // Only sections tagged /OC can be hidden, and only if some group is hidden at all; testing
    // that first avoids lookups in the usual case.
    if (st_.hidden_ocgs.empty() || ops_.size() < 2 || !ops_[0].is_name("OC")) return false;
    const PdfObject& op1 = ops_[1];
    if (op1.is_dict()) return detail::oc_hidden(st_.hidden_ocgs, store(), op1);
    const core::Name* name = op1.as_name();
    if (name == nullptr) return false;
    Found props = lookup(store(), *ctx_.resources, "Properties");
    if (!props.dict()) return false;
    // Passed on unresolved, with the store, so that oc_hidden sees a reference as a reference.
    const PdfObject* value = props.dict()->get(*name);
    if (value == nullptr) return false;
    return detail::oc_hidden(st_.hidden_ocgs, store(), *value);
  }

  void shading() {
    // Traced before the tests below, so a shading in a hidden section or in a run without a
    // display list is still noted.
    if (st_.trace) {
      st_.trace->shadings.push_back(TracedBox{st_.trace->current, st_.trace->op, traced_shading_box(), gs_.ctm});
    }
    if (!st_.recording() || st_.hidden_depth > 0) return;
    const core::Name* name = first_name();
    if (name == nullptr) return;
    Found sh = lookup(store(), *ctx_.resources, "Shading");
    if (!sh.dict()) return;
    Found entry = lookup(store(), *sh.dict(), *name);
    if (!entry.dict()) return;
    // A shading is painted as a fill, so it takes the fill alpha. The stream is held only when the
    // entry is one.
    st_.push_display_op(display::Shading{gs_.ctm, *entry.dict(), alpha_byte(gs_.fill_alpha),
                                         entry->is_stream() ? entry.hold : nullptr});
  }

  // Where the shading of sh can paint: within the bounds of every clip path
  // in force (rectangles or not) and the extent the shading itself fixes.
  Rect traced_shading_box() {
    // If the shading cannot be found, this box is returned as it stands: the widest area it could
    // reach.
    Rect box = gs_.clip_bounds ? core::normalized(*gs_.clip_bounds) : kUnboundedRect;
    const core::Name* name = first_name();
    if (name == nullptr) return box;
    Found sh = lookup(store(), *ctx_.resources, "Shading");
    if (!sh.dict()) return box;
    Found entry = lookup(store(), *sh.dict(), *name);
    if (!entry.dict()) return box;
    const Rect own = shading_extent(store(), *entry.dict(), gs_.ctm);
    box = Rect{std::max(box.x0, own.x0), std::max(box.y0, own.y0), std::min(box.x1, own.x1), std::min(box.y1, own.y1)};
    // Nothing left: it paints nothing, and meets no area.
    if (!(box.x0 <= box.x1) || !(box.y0 <= box.y1)) {
      constexpr double inf = std::numeric_limits<double>::infinity();
      box = Rect{inf, inf, -inf, -inf};
    }
    return box;
  }

  // For an inline image whose /ColorSpace (or /CS) is a name other than a
  // device space: the /ColorSpace dictionary of the resources in force.
  std::optional<Dictionary> named_colorspace_resources(const Dictionary& image) {
    const PdfObject* cs = image.get("ColorSpace");
    // The short key is tried only if the long one is absent.
    if (cs == nullptr) cs = image.get("CS");
    const core::Name* name = cs != nullptr ? cs->as_name() : nullptr;
    if (name == nullptr || core::colorspace::device_space(*name) || *name == "Indexed" || *name == "I") return std::nullopt;
    Found spaces = lookup(store(), *ctx_.resources, "ColorSpace");
    if (!spaces.dict()) return std::nullopt;
    // Holds just the one entry and not the full resources, as that is all a named space needs.
    Dictionary reduced;
    reduced.set("ColorSpace", PdfObject(*spaces.dict()));
    return reduced;
  }

  void inline_image(tokenizer::ContentToken& tok) {
    if (st_.trace) {
      st_.trace->inline_images.push_back(
          TracedBox{st_.trace->current, st_.trace->op, transformed_rect_bounds(Rect{0, 0, 1, 1}, gs_.ctm), gs_.ctm});
    }
    if (st_.hidden_depth > 0) return;
    const Dictionary* dict = tok.object.as_dict();
    static const Dictionary kEmpty;
    if (dict == nullptr) dict = &kEmpty;
    // Tries the long key, then the short one. A value that is not an integer moves on to the short
    // key, but an integer outside 0..0xFFFFFFFF ends the search with none.
    auto dim = [&](const char* k1, const char* k2) -> std::optional<std::uint32_t> {
      for (const char* k : {k1, k2}) {
        const PdfObject* v = dict->get(k);
        if (v == nullptr || !v->is_int()) continue;
        std::int64_t x = *v->as_int();
        if (x >= 0 && x <= 0xFFFFFFFFLL) return static_cast<std::uint32_t>(x);
        return std::nullopt;
      }
      return std::nullopt;
    };
    CapturedImage img;
    img.width = dim("Width", "W");
    img.height = dim("Height", "H");
    img.ctm = gs_.ctm;
    img.is_inline = true;
    st_.capture.images.push_back(std::move(img));
    if (!st_.recording()) return;
    if (st_.snapshot()) {
      st_.image_payloads.push_back(image_colorspace_object(store(), *dict, *ctx_.resources));
      // Must run before the push below: the size of the list is now the index that the image's
      // operator will get.
      st_.image_marks->emplace_back(1, st_.display_ops->size());
    }
    // The fill colour and pattern go along because an image mask is painted with them. The token's
    // bytes are moved out, as nothing reads them after this.
    st_.push_display_op(display::Image{std::move(tok.bytes), std::nullopt, *dict, gs_.ctm, gs_.fill_color,
                                       alpha_byte(gs_.fill_alpha), named_colorspace_resources(*dict),
                                       gs_.fill_pattern});
  }

  InterpreterState& st_;
  const RunContext& ctx_;
  // Must stay declared before base_ctm_, which the constructor sets from its CTM; members are
  // initialized in order of declaration.
  GraphicsState gs_;
  std::vector<PdfObject> ops_;
  std::vector<GraphicsState> stack_;
  // Saves made beyond the stack limit and not yet restored; above zero only while the stack is
  // full.
  std::size_t stack_overflow_ = 0;
  std::vector<Marked> marked_;
  Matrix tm_;
  Matrix tlm_;
  PathBuilder path_;
  FontCachePtr run_fonts_;
  // The CTM this content stream began with: the origin of pattern space.
  Matrix base_ctm_;

  // ---- traced runs (content_trace.h) ----

  // Called before each operator and inline image is handled.
  void trace_position() {
    ContentTrace& t = *st_.trace;
    // Positions count from 0 in this content and include operators that have no handler, so they
    // match the order in which operators and inline images are read.
    t.op = position_++;
    t.item = 0;
  }
  // A path construction operator joins the path's current subpath, or
  // starts one (m, re, or the first of a path).
  void trace_path_op(operators::Op op) {
    ContentTrace& t = *st_.trace;
    // A path's subpaths start where its first one does: forms drawn since
    // the last path of this content added subpaths of their own.
    if (!path_open_) first_subpath_ = static_cast<std::uint32_t>(t.subpaths.size());
    path_open_ = true;
    if (op == operators::Op::MoveTo || op == operators::Op::Rectangle || !subpath_open_) {
      const auto at = static_cast<std::uint32_t>(t.path_ops.size());
      // Both ranges, of operators and of points, start out empty and are half open. The end of
      // each moves forward as entries are appended.
      t.subpaths.push_back(TracedSubpath{at, at, t.points.size(), t.points.size(), t.current});
      subpath_open_ = true;
    }
    t.path_ops.push_back(t.op);
    t.subpaths.back().end_op = static_cast<std::uint32_t>(t.path_ops.size());
  }
  void trace_point(Point p) {
    // dispatch calls trace_path_op before the handler, so the subpath is already there when its
    // points arrive. An operator with bad operands then counts in the subpath but adds no points.
    if (!st_.trace || !subpath_open_) return;
    st_.trace->points.push_back(p);
    st_.trace->subpaths.back().end_point = st_.trace->points.size();
  }
  void trace_clip(ClipRule rule) {
    if (!st_.trace) return;
    clip_op_ = st_.trace->op;
    clip_rule_ = rule;
  }
  void trace_path_end(bool paints) {
    if (!st_.trace) return;
    ContentTrace& t = *st_.trace;
    const auto end = static_cast<std::uint32_t>(t.subpaths.size());
    // Recorded for painting operators and for n alike, even if the path is empty. The path covers
    // the subpaths from first_subpath_ up to but not including end.
    t.paths.push_back(TracedPath{t.current, t.op, gs_.ctm, paints, clip_op_, clip_rule_, first_subpath_, end});
    first_subpath_ = end;
    subpath_open_ = false;
    path_open_ = false;
    // Only the operator is reset; the rule has a meaning only while clip_op_ is set.
    clip_op_.reset();
  }
  // A BDC whose own property dictionary gives replacement text.
  void trace_mark() {
    std::optional<std::size_t> index;
    const Dictionary* d = nullptr;
    // These keep the looked-up objects alive while d points into them.
    Found props, named;
    if (ops_.size() >= 2) {
      d = ops_[1].as_dict();
      if (const core::Name* n = ops_[1].as_name()) {
        props = lookup(store(), *ctx_.resources, "Properties");
        if (props.dict() != nullptr) {
          if (const PdfObject* v = props.dict()->get(*n)) {
            named = detail::resolve_value(store(), *v);
            d = named.dict();
          }
        }
      }
    }
    if (d != nullptr) {
      TracedMark m;
      m.content = st_.trace->current;
      m.begin_op = st_.trace->op;
      // Replacement text the content itself holds (a named property list
      // lives in the resources, which other contents may share).
      m.replacement = !named && (d->contains("ActualText") || d->contains("Alt") || d->contains("E"));
      if (const PdfObject* mcid = d->get("MCID")) m.mcid = mcid->as_int();
      if (m.replacement || m.mcid) {
        // An index and not a pointer, since marks can grow and move while the section is open.
        index = st_.trace->marks.size();
        st_.trace->marks.push_back(m);
      }
    }
    // Pushed even when there is nothing to record, so that the entries stay in step with marked_
    // and op_end_marked pops the right one.
    traced_marks_.push_back(index);
  }

  // A fill or stroke with a tiling pattern: the pattern's cell is run once
  // for the scn that named it (as a content of its own, parented to that
  // scn), and each paint adds where it painted.
  void trace_pattern(const PatternPaint& p, bool stroke) {
    if (p.kind != PatternPaint::Kind::Tiling || !p.cell_ref) return;
    ContentTrace& t = *st_.trace;
    Rect box = path_rect(path_.items);
    if (stroke) {
      // The pen reaches half the line width beyond the path.
      const double scale = std::max(std::hypot(gs_.ctm.a, gs_.ctm.b), std::hypot(gs_.ctm.c, gs_.ctm.d));
      // Line width 2 under a scale of 3 reaches 3 beyond the path. Widths below 1 count as 1, so a
      // hairline also gets some margin.
      const double half = std::max(gs_.line_width, 1.0) * scale / 2;
      box = Rect{box.x0 - half, box.y0 - half, box.x1 + half, box.y1 + half};
    }
    if (gs_.clip_bounds) {
      const Rect c = core::normalized(*gs_.clip_bounds);
      box = Rect{std::max(box.x0, c.x0), std::max(box.y0, c.y0), std::min(box.x1, c.x1), std::min(box.y1, c.y1)};
    }
    const auto key = std::pair{p.traced_content, p.traced_op};
    // The scn is identified by its content and position. A second paint with the same scn only
    // adds its box and does not run the cell again.
    if (auto it = t.pattern_index.find(key); it != t.pattern_index.end()) {
      t.patterns[it->second].paints.push_back(box);
      return;
    }
    TracedPattern record;
    record.number = p.cell_ref->num;
    record.name = p.name;
    record.matrix = p.matrix;
    record.bbox = p.bbox;
    record.x_step = p.x_step;
    record.y_step = p.y_step;
    record.paints.push_back(box);
    const std::uint32_t number = p.cell_ref->num;
    // Declared outside the two lambdas so that walk can attach to the trace the same bytes that
    // read obtained.
    core::SharedBytes read_content;
    auto read = [&]() -> core::SharedBytes {
      // Shared by object number across runs, so a stream already read is not decoded again.
      if (auto it = st_.form_content.find(number); it != st_.form_content.end()) return read_content = it->second;
      auto data = store().stream_data(p.cell);
      if (!data || data->is_image()) return nullptr;
      read_content = core::make_shared_bytes(std::move(data->data));
      st_.form_content.emplace(number, read_content);
      return read_content;
    };
    auto walk = [&](core::BytesView content) {
      // Starts from a fresh state, so the colours, clip and text settings of the painting content
      // do not reach the cell; only the pattern's matrix is given.
      GraphicsState cell;
      cell.ctm = p.matrix;
      const RunContext inner{&p.resources, &ctx_, ctx_.depth + 1, ctx_.visits, number};
      // run_operators appends its content at the end of the list, so the present size is the index
      // it will have.
      const auto run = static_cast<std::uint32_t>(t.contents.size());
      run_operators(st_, content, inner, std::move(cell));
      // Looked up only after the run, because contents run inside the cell may have enlarged the
      // list and moved its elements.
      TracedContent& c = t.contents[run];
      c.bytes = read_content;
      c.pattern = true;
      // Replaces the parent set by run_operators, which is the painting operator, with the scn
      // that named the pattern.
      c.parent = p.traced_content;
      c.parent_op = p.traced_op;
      record.run = run;
    };
    record.outcome = walk_form(st_.form_budget, *ctx_.visits, ctx_.depth, number, [] { return true; }, read, walk);
    // Done after the walk, as patterns inside the cell may have added records of their own; the
    // size is the right index only now.
    t.pattern_index.emplace(key, static_cast<std::uint32_t>(t.patterns.size()));
    t.patterns.push_back(std::move(record));
  }

  std::uint32_t position_ = 0;
  std::uint32_t first_subpath_ = first_subpath_of(st_);
  bool subpath_open_ = false;
  bool path_open_ = false;
  std::optional<std::uint32_t> clip_op_;
  ClipRule clip_rule_ = kClipNonZero;
  std::vector<std::optional<std::size_t>> traced_marks_;

  // A nested run starts at the present end of the shared list, so its first path does not claim
  // subpaths of the content that ran it.
  static std::uint32_t first_subpath_of(const InterpreterState& st) {
    return st.trace ? static_cast<std::uint32_t>(st.trace->subpaths.size()) : 0;
  }
};

using Handler = void (Run::*)();
using operators::Op;

// What each operator does in a run; operators left out have no effect here
// (flatness, rendering intents, Type 3 metrics, marked points, compatibility
// sections, ET).
constexpr std::pair<Op, Handler> kRunHandlerList[] = {
    {Op::Save, &Run::op_save},
    {Op::Restore, &Run::op_restore},
    {Op::Concat, &Run::op_concat},
    {Op::LineWidth, &Run::op_line_width},
    {Op::LineCap, &Run::op_line_cap},
    {Op::LineJoin, &Run::op_line_join},
    {Op::MiterLimit, &Run::op_miter_limit},
    {Op::Dash, &Run::op_dash},
    {Op::ExtGState, &Run::op_ext_gstate},
    {Op::MoveTo, &Run::op_move_to},
    {Op::LineTo, &Run::op_line_to},
    {Op::CurveTo, &Run::op_curve_to},
    {Op::CurveToV, &Run::op_curve_to_v},
    {Op::CurveToY, &Run::op_curve_to_y},
    {Op::ClosePath, &Run::op_close_path},
    {Op::Rectangle, &Run::op_rectangle},
    {Op::Stroke, &Run::op_stroke},
    {Op::CloseStroke, &Run::op_close_stroke},
    {Op::Fill, &Run::op_fill},
    {Op::FillObsolete, &Run::op_fill},
    {Op::FillEvenOdd, &Run::op_fill_even_odd},
    {Op::FillStroke, &Run::op_fill_stroke},
    {Op::FillStrokeEvenOdd, &Run::op_fill_stroke_even_odd},
    {Op::CloseFillStroke, &Run::op_close_fill_stroke},
    {Op::CloseFillStrokeEvenOdd, &Run::op_close_fill_stroke_even_odd},
    {Op::EndPath, &Run::op_end_path},
    {Op::Clip, &Run::op_clip},
    {Op::ClipEvenOdd, &Run::op_clip_even_odd},
    {Op::FillGray, &Run::op_fill_gray},
    {Op::StrokeGray, &Run::op_stroke_gray},
    {Op::FillRgb, &Run::op_fill_rgb},
    {Op::StrokeRgb, &Run::op_stroke_rgb},
    {Op::FillCmyk, &Run::op_fill_cmyk},
    {Op::StrokeCmyk, &Run::op_stroke_cmyk},
    {Op::FillSpace, &Run::op_fill_space},
    {Op::StrokeSpace, &Run::op_stroke_space},
    {Op::FillColor, &Run::op_fill_color},
    {Op::FillColorN, &Run::op_fill_color},
    {Op::StrokeColor, &Run::op_stroke_color},
    {Op::StrokeColorN, &Run::op_stroke_color},
    {Op::BeginText, &Run::op_begin_text},
    {Op::CharSpacing, &Run::op_char_spacing},
    {Op::WordSpacing, &Run::op_word_spacing},
    {Op::HorizontalScaling, &Run::op_horizontal_scaling},
    {Op::Leading, &Run::op_leading},
    {Op::Font, &Run::op_font},
    {Op::RenderMode, &Run::op_render_mode},
    {Op::Rise, &Run::op_rise},
    {Op::MoveText, &Run::op_move_text},
    {Op::MoveTextLeading, &Run::op_move_text_leading},
    {Op::NextLine, &Run::op_next_line},
    {Op::TextMatrix, &Run::op_text_matrix},
    {Op::ShowText, &Run::op_show_text},
    {Op::NextLineShow, &Run::op_next_line_show},
    {Op::SpacingShow, &Run::op_spacing_show},
    {Op::ShowTextArray, &Run::op_show_text_array},
    {Op::PaintXObject, &Run::op_paint_xobject},
    {Op::PaintShading, &Run::op_paint_shading},
    {Op::BeginMarked, &Run::op_begin_marked},
    {Op::BeginMarkedProps, &Run::op_begin_marked_props},
    {Op::EndMarked, &Run::op_end_marked},
};

// Indexed by operator; one without an entry in the list has a null handler, which dispatch tests
// for.
constexpr auto kRunHandlers = operators::handler_table(kRunHandlerList);

// Relies on the path construction operators being numbered in one block from MoveTo to Rectangle.
// An operator added inside that block would be traced as part of a path.
bool is_path_construction(Op op) {
  return operators::index(op) >= operators::index(Op::MoveTo) && operators::index(op) <= operators::index(Op::Rectangle);
}

void Run::dispatch(const core::Bytes& op) {
  const operators::OperatorInfo* info = operators::find(op);
  // Unknown operators do nothing; execute clears their operands.
  if (info == nullptr) return;
  // Has to come before the handler, which adds its points to the subpath opened here.
  if (st_.trace && is_path_construction(info->op)) trace_path_op(info->op);
  if (const Handler handler = kRunHandlers[operators::index(info->op)]) (this->*handler)();
}

}  // namespace

void run_operators(InterpreterState& state, core::BytesView content, const RunContext& ctx, GraphicsState gs) {
  static const Dictionary kEmpty;
  FormVisitSet local_visits;
  // A copy, so the defaults can be filled in without touching the caller's context. Run refers to
  // it, and it lives until the run is over.
  RunContext c = ctx;
  if (c.resources == nullptr) c.resources = &kEmpty;
  // The outermost call may come without a visit set; nested runs get the same set through the
  // context.
  if (c.visits == nullptr) c.visits = &local_visits;
  ContentTrace* const trace = state.trace;
  if (trace == nullptr) {
    Run run(state, c, std::move(gs));
    run.execute(content);
    return;
  }
  // A traced run is a content of its own; the positions of the content
  // that ran it are taken up again afterwards.
  TracedContent record;
  record.form = c.form;
  // The first content of a trace has no parent. Later ones note the content and operator during
  // which they were started.
  if (!trace->contents.empty()) {
    record.parent = trace->current;
    record.parent_op = trace->op;
  }
  record.depth = c.depth;
  const std::uint32_t outer = trace->current;
  const std::uint32_t outer_op = trace->op;
  const std::uint32_t outer_item = trace->item;
  // The index is read before the push, so it is that of the record about to be added.
  trace->current = static_cast<std::uint32_t>(trace->contents.size());
  trace->contents.push_back(std::move(record));
  {
    Run run(state, c, std::move(gs));
    run.execute(content);
  }
  // Later trace entries of the calling content must again carry its own number and position, which
  // the nested run has overwritten.
  trace->current = outer;
  trace->op = outer_op;
  trace->item = outer_item;
}

}  // namespace pagewren::content::interp
