/*
 * Draws what a text or choice widget shows and stores it as the widget's normal appearance. The
 * entry points that write to the store turn a value into a FieldShow, and all of them end in
 * draw_widget, which gathers the default appearance, font, alignment and frame under the store's
 * edit lock. From these, field_content writes the content bytes: frame first, then the clip, the
 * list highlights and the text. draw_widget then wraps the bytes in a form XObject and points /AP
 * /N at it. text_appearance_content reaches the same field_content without a store.
 */
#include "edit/form_appearance.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/line_break.h"
#include "core/utf8.h"
#include "edit/annot.h"
#include "edit/annot_index.h"
#include "edit/edit_util.h"
#include "edit/resources.h"
#include "edit/toc.h"

namespace pagewren::edit::form {

namespace {

using core::CoreError;
using core::Dictionary;
using core::ObjectRef;
using core::PdfObject;

// Gap between the box edge and the text, at the left, the right and above the first row; comb
// cells do not use it.
constexpr double kInset = 2.0;
// For a single centred line: the baseline lies this share of the size above the bottom of a band
// one size high.
constexpr double kBaselineFactor = 0.18;
// Baseline to baseline, as a multiple of the size: 13.8 at size 12.
constexpr double kLineAdvance = 1.15;
constexpr double kDescent = 0.2;  // of the size, below the baseline of a line
// These two limits bind automatic sizes; a positive size given in /DA is used unclamped.
constexpr double kMinSize = 4.0;
constexpr double kMaxSize = 12.0;
// Size 0 here leads field_content to choose the size itself.
constexpr std::string_view kDefaultDa = "0 0 0 rg /Helv 0 Tf";
// The highlight of a selected list-box row.
const std::vector<double> kSelection{0.6, 0.75, 0.85};

// The finite test comes first because std::clamp would hand a NaN back unchanged.
double unit(double v) { return std::clamp(std::isfinite(v) ? v : 0.0, 0.0, 1.0); }

// A colour operator for 1, 3 or 4 components ("g", "rg", "k", or the
// stroking forms); "" for any other count (/MK's empty array: no colour).
std::string colour_op(const std::vector<double>& c, bool stroke) {
  std::string_view op;
  switch (c.size()) {
    case 1: op = stroke ? "G" : "g"; break;
    case 3: op = stroke ? "RG" : "rg"; break;
    case 4: op = stroke ? "K" : "k"; break;
    default: return {};
  }
  std::string out;
  for (double v : c) {
    resources::append_num(out, unit(v));
    out += ' ';
  }
  out += op;
  out += '\n';
  return out;
}

// The text colour of a /DA: a gray as its RGB, RGB and CMYK as they are.
std::string text_colour(const std::vector<double>& c) {
  if (c.size() == 4) return colour_op(c, false);
  if (c.size() == 1) return resources::fill_rgb_op(Rgb{c[0], c[0], c[0]}) + "\n";
  if (c.size() == 3) return resources::fill_rgb_op(Rgb{c[0], c[1], c[2]}) + "\n";
  // Any other count gives black, so the text never takes on the fill colour left by the background
  // or a list highlight.
  return "0 0 0 rg\n";
}

// Only builds the path; the caller must follow it with a painting operator such as f or S.
void append_rect(std::string& out, double x, double y, double w, double h) {
  for (double v : {x, y, w, h}) {
    resources::append_num(out, v);
    out += ' ';
  }
  out += "re\n";
}

// The background and border under the text of a w x h box.
std::string frame_content(double w, double h, const FieldFrame& frame) {
  std::string out;
  const std::string bg = colour_op(frame.background, false);
  // The background is filled first so that the bevel and the border lie on top of it.
  if (!bg.empty()) {
    out += bg;
    append_rect(out, 0, 0, w, h);
    out += "f\n";
  }
  const std::string bc = colour_op(frame.border_color, true);
  const double bw = frame.border_width;
  // The border is dropped when it has no colour or no positive width, or when opposite sides would
  // meet: width 10 in a box 20 high gives 20 >= 20, so only the background stays.
  if (bc.empty() || !(std::isfinite(bw) && bw > 0.0) || 2 * bw >= std::min(w, h)) return out;
  if (frame.border_style == 'B' || frame.border_style == 'I') {
    // The bevel: a lighter top-left and a darker bottom-right band inside
    // the border.
    const bool beveled = frame.border_style == 'B';
    const std::string light = beveled ? "1 g\n" : "0.5 g\n";
    const std::string dark = beveled ? "0.5 g\n" : "0.75 g\n";
    auto band = [&](const std::string& colour, bool top_left) {
      out += colour;
      // The border covers 0 to bw from the edge and the band bw to 2 * bw. With w = 100, h = 20,
      // bw = 1 the top-left band runs (1,1), (1,19), (99,19), (98,18), (2,18), (2,2); f closes the
      // path.
      const double o = bw, i = 2 * bw;
      auto pt = [&](double x, double y, const char* op) {
        resources::append_num(out, x);
        out += ' ';
        resources::append_num(out, y);
        out += op;
      };
      if (top_left) {
        pt(o, o, " m\n"), pt(o, h - o, " l\n"), pt(w - o, h - o, " l\n");
        pt(w - i, h - i, " l\n"), pt(i, h - i, " l\n"), pt(i, i, " l\n");
      } else {
        pt(w - o, h - o, " m\n"), pt(w - o, o, " l\n"), pt(o, o, " l\n");
        pt(i, i, " l\n"), pt(w - i, i, " l\n"), pt(w - i, h - i, " l\n");
      }
      out += "f\n";
    };
    band(light, true);
    band(dark, false);
  }
  out += bc;
  resources::append_num(out, bw);
  out += " w\n";
  // The pattern starts at phase 0; an empty dash list writes "[] 0 d", which is a solid line.
  if (frame.border_style == 'D') {
    out += '[';
    for (std::size_t i = 0; i < frame.dashes.size(); ++i) {
      if (i != 0) out += ' ';
      resources::append_num(out, frame.dashes[i]);
    }
    out += "] 0 d\n";
  }
  // A stroke is centred on its path, so a line at half the width covers exactly 0 to bw above the
  // bottom edge.
  if (frame.border_style == 'U') {
    out += "0 ";
    resources::append_num(out, bw / 2);
    out += " m\n";
    resources::append_num(out, w);
    out += ' ';
    resources::append_num(out, bw / 2);
    out += " l\nS\n";
  } else {
    // Moved in by half the width for the same reason: with bw = 2 and w = 100 the path runs from 1
    // to 99 and the ink from 0 to 100.
    append_rect(out, bw / 2, bw / 2, w - bw, h - bw);
    out += "S\n";
  }
  return out;
}

// The text shown for a value: asterisks for a password, else the value.
std::string shown_text(std::string_view value, bool password) {
  if (!password) return std::string(value);
  std::size_t n = 0;
  // Counts code points, not bytes, so a two-byte UTF-8 character gives one asterisk.
  core::for_each_code_point(value, [&](char32_t) { ++n; });
  return std::string(n, '*');
}

// The lines of a multi-line value at a size, broken to the width inside
// the insets.
std::vector<core::line_break::Line> wrapped(const FieldFont& font, std::string_view text, double size, double w) {
  // Advances are in thousandths of the size. A box narrower than both insets wraps to width 0, not
  // to a negative one.
  return core::line_break::wrap(text, std::max(w - 2 * kInset, 0.0),
                                [&](char32_t c) { return font.advance(c) * size / 1000.0; });
}

// Whether n lines at `size` fit a box `h` high, the first baseline at
// h - inset - size.
bool lines_fit(std::size_t n, double size, double h) {
  // The lowest point of the last line, descent included. For h = 40 and size 12, two lines leave
  // 40 - 2 - 12 - 13.8 - 2.4 = 9.8 and fit; three leave -4 and do not. The small tolerance absorbs
  // rounding errors.
  const double bottom = h - kInset - size - static_cast<double>(n - 1) * kLineAdvance * size - kDescent * size;
  return bottom >= -1e-9;
}

// The automatic size: the largest, in steps of half a point from the start
// size down to 4, at which the value fits.
double auto_size(const FieldFont& font, const FieldShow& show, std::string_view text, double w, double h,
                 bool comb) {
  // List rows are sized from the box height alone; long options do not shrink the text.
  if (show.list) return std::min(kMaxSize, std::max(kMinSize, h - 4.0));
  if (!show.multiline) {
    double s = std::min(kMaxSize, std::max(kMinSize, h - 4.0));
    // Comb characters sit in cells of their own, so the width of the whole text does not matter.
    if (comb) return s;
    const double avail = w - 2 * kInset;
    const double tw = font.text_width(text, s);
    // Text width grows in proportion to the size, so one division finds the fit: at size 12 a text
    // 130 wide with 100 available gives 9.2307, cut to 9.23. Rounding down keeps it from growing
    // past the space again. At the minimum size the text may still be too wide.
    if (tw > avail && tw > 0.0) s = std::max(kMinSize, std::floor(s * avail / tw * 100.0) / 100.0);
    return s;
  }
  // Each size is wrapped anew because the line breaks move with it. Size 4 is returned without a
  // test, so a very long value can run out of the box.
  for (double s = kMaxSize; s > kMinSize; s -= 0.5)
    if (lines_fit(wrapped(font, text, s, w).size(), s, h)) return s;
  return kMinSize;
}

double line_x(const FieldFont& font, std::string_view line, double size, double w, std::int64_t quadding) {
  if (quadding != 1 && quadding != 2) return kInset;
  const double tw = font.text_width(line, size);
  return quadding == 1 ? std::max((w - tw) * 0.5, kInset) : std::max(w - tw - kInset, kInset);
}

}  // namespace

std::string field_content(double w, double h, const DaSpec& da, const FieldShow& show, FieldFont& font,
                          const FieldFrame& frame) {
  const std::string shown = shown_text(show.value, frame.password);
  // Comb cells give way to multi-line, password and list display.
  const bool comb = frame.comb_cells > 0 && !show.multiline && !frame.password && !show.list;
  double s = da.size;
  // A zero, negative or non-finite /DA size means automatic.
  if (!(std::isfinite(s) && s > 0.0)) s = auto_size(font, show, shown, w, h, comb);

  std::string out = frame_content(w, h, frame);
  // The frame is already written, so it stays outside the marked content and the clip. The clip
  // set here cuts off text that is larger than the box.
  out += "/Tx BMC\nq\n0 0 ";
  resources::append_num(out, std::max(w, 0.0));
  out += ' ';
  resources::append_num(out, std::max(h, 0.0));
  out += " re\nW\nn\n";

  // The rows of a list box, from the top row shown.
  std::size_t top = 0;
  const double row = kLineAdvance * s;
  const double first_row = h - kInset - s;
  if (show.list) {
    // Counts whole rows, at least one: h = 60 at size 12 gives 58 / 13.8, so 4.
    const auto rows = static_cast<std::size_t>(std::max(1.0, std::floor((h - kInset) / row)));
    top = show.top_index > 0 ? static_cast<std::size_t>(show.top_index) : 0;
    const auto first_selected = std::find(show.selected.begin(), show.selected.end(), true);
    if (first_selected != show.selected.end()) {
      const auto at = static_cast<std::size_t>(first_selected - show.selected.begin());
      // Scrolls just enough to show the first selected row: with top 0 and 4 rows, a selection at
      // index 6 makes 6 the top row, while one at index 3 changes nothing.
      if (at < top || at >= top + rows) top = at;
    }
    // A top index past the last option falls back to the first, or nothing would be drawn.
    if (top >= show.options.size()) top = 0;
    for (std::size_t i = top; i < show.options.size() && i < show.selected.size(); ++i) {
      const double y = first_row - static_cast<double>(i - top) * row;
      // Stops at the first row that lies wholly below the box; the text loop below uses the same
      // test, so highlights and texts end together.
      if (y + s < 0) break;
      if (!show.selected[i]) continue;
      out += colour_op(kSelection, false);
      // Starts at the descent below the baseline and is one row high, so the highlights of
      // adjacent rows touch. It must come before BT, as paths may not be painted inside a text
      // object.
      append_rect(out, 1, y - kDescent * s, std::max(w - 2, 0.0), row);
      out += "f\n";
    }
  }

  out += "BT\n";
  out += text_colour(da.color);
  out += resources::name_token(font.resource_name());
  out += ' ';
  resources::append_num(out, s);
  out += " Tf\n";
  // Lists and multi-line text start at the top; a single line is centred: h = 20 at size 12 gives
  // 2.16 + 4 = 6.16.
  double y = show.multiline || show.list ? first_row : kBaselineFactor * s + (h - s) * 0.5;
  // Tm sets an absolute position, so no line depends on how far the one before it moved. y is
  // captured by reference: lowering it moves the next call.
  auto place = [&](double x) {
    out += "1 0 0 1 ";
    resources::append_num(out, x);
    out += ' ';
    resources::append_num(out, y);
    out += " Tm\n";
  };
  if (show.list) {
    for (std::size_t i = top; i < show.options.size(); ++i) {
      if (y + s < 0) break;
      place(line_x(font, show.options[i], s, w, show.quadding));
      font.show(out, show.options[i], s);
      y -= row;
    }
  } else if (comb) {
    // One character in the middle of each cell; characters past the last
    // cell are not drawn.
    const double cell = w / static_cast<double>(frame.comb_cells);
    std::int64_t i = 0;
    core::for_each_code_point(shown, [&](char32_t c) {
      // Leaves only the callback; the remaining characters are still visited and skipped here.
      if (i >= frame.comb_cells) return;
      std::string ch;
      core::append_utf8(ch, c);
      // With w = 100 and 5 cells each is 20 wide, so a third character 6 wide starts at 40 + 7 =
      // 47.
      place(static_cast<double>(i) * cell + (cell - font.text_width(ch, s)) * 0.5);
      font.show(out, ch, s);
      ++i;
    });
  } else if (show.multiline && !frame.password) {
    for (const core::line_break::Line& line : wrapped(font, shown, s, w)) {
      place(line_x(font, line.text, s, w, show.quadding));
      font.show(out, line.text, s);
      // There is no stop at the bottom edge; lines below it are written and hidden by the clip.
      y -= kLineAdvance * s;
    }
  } else {
    place(line_x(font, shown, s, w, show.quadding));
    font.show(out, shown, s);
  }
  out += "ET\nQ\nEMC\n";
  return out;
}

// Only the size and colour of `da` take effect here: the font is the Helvetica made below,
// whatever name the string gives.
std::string text_appearance_content(double w, double h, std::string_view da, bool multiline, std::int64_t quadding,
                                    std::string_view value, const FieldFrame& frame) {
  FieldFont font = FieldFont::helvetica();
  FieldShow show;
  show.multiline = multiline;
  show.quadding = quadding;
  show.value = std::string(value);
  return field_content(w, h, parse_da(da), show, font, frame);
}

namespace {

std::unexpected<CoreError> invalid(std::string_view text) { return core::fail(CoreError::invalid_argument(text)); }

// The resolved object together with an editable copy of its dictionary; write_dict_back needs
// both.
struct Loaded {
  core::SharedObject object;
  Dictionary dict;
};

core::Result<Loaded> load_widget(core::DocumentStore& store, ObjectRef ref) {
  auto obj = store.resolve(ref);
  if (!obj) return core::fail(std::move(obj.error()));
  // A null object and one without a dictionary are both reported as an invalid argument.
  const Dictionary* d = *obj ? (*obj)->dict_or_stream_dict() : nullptr;
  if (d == nullptr) return invalid("widget is not a dictionary");
  return Loaded{std::move(*obj), *d};
}

// The /DA the appearance of a widget of `field` is drawn with.
std::string appearance_da(const WidgetRef& field, const Dictionary& widget) {
  if (const PdfObject* da = widget.get("DA"); da != nullptr && da->as_string())
    return core::utf8_lossy(da->as_string()->bytes);
  // Looks along the field's chain, not the widget's. A value that is not a string is passed over
  // and the form's /DA comes next.
  if (auto v = field_attr(*field.store, field.widget, "DA"); v && v->as_string())
    return core::utf8_lossy(v->as_string()->bytes);
  if (auto form = acroform_da(*field.store)) return *form;
  return std::string(kDefaultDa);
}

// The /Matrix of an appearance turned by /MK /R (0, 90, 180 or 270 degrees,
// counter-clockwise) onto a rectangle of w x h.
core::Array turn_matrix(int rotation, double w, double h) {
  // Integral values are written as integers (the identity stays [1 0 0 1 0 0]).
  auto n = [](double v) {
    // The bound keeps the cast within std::int64_t; NaN fails the comparison and stays a real.
    return std::fabs(v) < 1e15 && v == std::trunc(v) ? PdfObject(static_cast<std::int64_t>(v)) : PdfObject(v);
  };
  auto m = [&](double a, double b, double c, double d, double e, double f) {
    return core::Array{n(a), n(b), n(c), n(d), n(e), n(f)};
  };
  // The last two numbers shift the turned box back onto the rectangle. For 90 degrees with w =
  // 100, h = 20 the content box is 20 x 100, and its corner (20,100) lands on (-100 + 100, 20) =
  // (0,20).
  switch (rotation) {
    case 90: return m(0, 1, -1, 0, w, 0);
    case 180: return m(-1, 0, 0, -1, w, h);
    case 270: return m(0, -1, 1, 0, 0, h);
    default: return m(1, 0, 0, 1, 0, 0);
  }
}

PdfObject appearance_stream(std::string content, double w, double h, core::Array matrix, Dictionary fonts) {
  Dictionary d;
  d.set("Type", PdfObject::name("XObject"));
  d.set("Subtype", PdfObject::name("Form"));
  d.set("FormType", PdfObject(1));
  d.set("BBox", PdfObject(core::Array{PdfObject(0.0), PdfObject(0.0), PdfObject(w), PdfObject(h)}));
  d.set("Matrix", PdfObject(std::move(matrix)));
  Dictionary res;
  res.set("Font", PdfObject(std::move(fonts)));
  d.set("Resources", PdfObject(std::move(res)));
  // The length must be taken before the next line moves the content away. No /Filter is set, so it
  // is the plain byte count.
  d.set("Length", PdfObject(static_cast<std::int64_t>(content.size())));
  return PdfObject(core::PdfStream{core::StreamEncoded{core::make_shared_bytes(std::move(content))}, std::move(d)});
}

// The frame of the widget `wd` of `field` and its turn: /MK colours and
// rotation, the border of /BS (or /Border), the comb and password flags.
struct WidgetLook {
  FieldFrame frame;
  int rotation = 0;
};

WidgetLook widget_look(const WidgetRef& field, ObjectRef widget, const Dictionary& wd) {
  core::DocumentStore& store = *field.store;
  WidgetLook out;
  const WidgetRef w{&store, widget};
  out.frame.background = mk_color(w, "BG").value_or(std::vector<double>{});
  out.frame.border_color = mk_color(w, "BC").value_or(std::vector<double>{});
  if (const PdfObject* mk = wd.get("MK")) {
    if (auto mkd = dict_value(store, *mk)) {
      if (const PdfObject* r = mkd->get("R"); r != nullptr && r->as_number()) {
        // Rounds to the nearest quarter turn and brings it into 0 to 270: 100 gives 90, 450 gives
        // 90, and -90 stays negative in fmod and becomes 270.
        const double deg = std::fmod(std::round(*r->as_number() / 90.0) * 90.0, 360.0);
        out.rotation = static_cast<int>(deg < 0 ? deg + 360.0 : deg);
      }
    }
  }
  if (auto bs = bs_dict(w)) {
    // Read directly because border_width turns 0 into 1; here a /W of 0 has to stay 0 and draw no
    // border.
    if (const PdfObject* bw = bs->get("W"); bw != nullptr && bw->as_number()) out.frame.border_width = *bw->as_number();
    if (const PdfObject* st = bs->get("S"); st != nullptr && st->as_name() && !st->as_name()->empty())
      out.frame.border_style = st->as_name()->front();
    if (const PdfObject* d = bs->get("D"); d != nullptr && d->as_array() && !d->as_array()->empty())
      out.frame.dashes = edit_util::numbers_or_zero(*d->as_array());
  } else if (const PdfObject* b = wd.get("Border"); b != nullptr && b->as_array() && b->as_array()->size() >= 3) {
    // /Border counts only without a /BS; its third item is the width, so [0 0 2] gives 2.
    out.frame.border_width = (*b->as_array())[2].as_number().value_or(1.0);
  }
  if (!std::isfinite(out.frame.border_width) || out.frame.border_width < 0) out.frame.border_width = 0;
  // Flags come from the field and its ancestors, while colours, border and rotation come from the
  // widget.
  const std::int64_t ff = int_attr(store, field.widget, "Ff");
  out.frame.password = (ff & kFfPassword) != 0;
  if ((ff & kFfComb) != 0) {
    const std::int64_t max_len = int_attr(store, field.widget, "MaxLen");
    // Without a usable /MaxLen there is no cell count, and the value is drawn as an ordinary line.
    if (max_len > 0 && max_len <= 4096) out.frame.comb_cells = max_len;
  }
  return out;
}

// Draws the widget showing `show` and attaches the stream as its normal
// appearance.
core::Status draw_widget(const WidgetRef& field, ObjectRef widget, FieldShow show) {
  core::DocumentStore& store = *field.store;
  // Held until the return, so that reading the widget, checking its old stream and writing both
  // objects form one edit.
  auto edits = store.lock_edits();
  auto wd = load_widget(store, widget);
  if (!wd) return core::fail(std::move(wd.error()));
  const auto r = rect_entry(wd->dict, "Rect");
  // The corners may be stored in either order: [100 50 0 30] is a box of 100 x 20.
  const double w = std::fabs(r[2] - r[0]);
  const double h = std::fabs(r[3] - r[1]);
  const DaSpec da = parse_da(appearance_da(field, wd->dict));
  std::optional<Dictionary> widget_dr;
  if (const PdfObject* dr = wd->dict.get("DR")) widget_dr = dict_value(store, *dr);
  FieldFont font = FieldFont::resolve(store, widget_dr ? &*widget_dr : nullptr, da.font);
  // Replaces whatever alignment the caller left in `show`.
  show.quadding = quadding({&store, widget});
  const WidgetLook look = widget_look(field, widget, wd->dict);
  // A quarter turn draws into a box of the rectangle's height by its width.
  const bool quarter = look.rotation == 90 || look.rotation == 270;
  // A rectangle of 100 x 20 turned by 90 degrees is laid out as 20 x 100; turn_matrix still gets
  // the unturned w and h.
  const double bw = quarter ? h : w, bh = quarter ? w : h;

  std::string content = field_content(bw, bh, da, show, font, look.frame);
  // Asked for after field_content, which works on the same font object through a non-const
  // reference; keep this order. A failure here returns before the appearance or the widget is
  // written.
  auto fonts = font.font_resources(store);
  if (!fonts) return core::fail(std::move(fonts.error()));
  PdfObject stream = appearance_stream(std::move(content), bw, bh, turn_matrix(look.rotation, w, h), std::move(*fonts));
  // The stream takes the place of the widget's own appearance stream; an
  // /N naming anything else (a state dictionary, or in a damaged file the
  // catalog or a page), or a stream another annotation shows too, is left
  // alone and a new object made.
  std::optional<ObjectRef> existing = annot::apn_ref_in(store, wd->dict);
  if (existing) {
    auto target = store.resolve(*existing);
    if (!target || !*target || !(*target)->is_stream() || annot::appearance_shared(store, existing->num, widget.num))
      existing.reset();
  }
  ObjectRef ap;
  if (existing) {
    // Reusing the object number avoids leaving an unused stream behind at each redraw.
    if (auto ok = store.update_object(existing->num, std::move(stream)); !ok) return ok;
    ap = ObjectRef{existing->num, 0};
  } else {
    auto added = store.add_object(std::move(stream));
    if (!added) return core::fail(std::move(added.error()));
    ap = *added;
  }
  // The first copy dates from before the writes above, so the dictionary to change is read afresh.
  auto again = load_widget(store, widget);
  if (!again) return core::fail(std::move(again.error()));
  // /AP is replaced whole: old /D and /R entries go too, as they would still show the former
  // value.
  Dictionary apd;
  apd.set("N", PdfObject(ap));
  again->dict.set("AP", PdfObject(std::move(apd)));
  return toc::write_dict_back(store, widget.num, *again->object, std::move(again->dict));
}

// What a choice widget shows for the selected `values`.
FieldShow choice_show(const WidgetRef& field, const std::vector<std::string>& values) {
  FieldShow show;
  const std::vector<ChoiceOption> options = choice_options(field);
  // Maps a stored value to its text: with the option [de Germany], "de" shows "Germany". The first
  // match wins, and a value that is no option shows as itself.
  auto display = [&](const std::string& v) {
    for (const ChoiceOption& o : options)
      if (o.value == v) return o.display;
    return v;
  };
  if (field_kind(field) == FieldKind::ListBox) {
    show.list = true;
    show.top_index = std::max<std::int64_t>(int_attr(*field.store, field.widget, "TI"), 0);
    // Both lists grow together, so index i means the same row in each, as field_content expects.
    // Selection compares stored values, not texts, and options with equal values are all marked.
    for (const ChoiceOption& o : options) {
      show.options.push_back(o.display);
      show.selected.push_back(std::find(values.begin(), values.end(), o.value) != values.end());
    }
    // A list box without options shows its value alone.
    if (options.empty() && !values.empty()) {
      show.options.push_back(values.front());
      show.selected.push_back(true);
    }
    return show;
  }
  // Anything but a list box shows one line, so only the first value counts.
  if (!values.empty()) show.value = display(values.front());
  return show;
}

}  // namespace

// Choice fields are passed on, so that the value is translated to its option text and list boxes
// get their rows.
core::Status text_appearance(const WidgetRef& field, ObjectRef widget, std::string_view value) {
  const FieldKind kind = field_kind(field);
  if (kind == FieldKind::ComboBox || kind == FieldKind::ListBox)
    return choice_appearance(field, widget, {std::string(value)});
  FieldShow show;
  show.multiline = (int_attr(*field.store, field.widget, "Ff") & kFfMultiline) != 0;
  show.value = std::string(value);
  return draw_widget(field, widget, std::move(show));
}

core::Status choice_appearance(const WidgetRef& field, ObjectRef widget, const std::vector<std::string>& values) {
  return draw_widget(field, widget, choice_show(field, values));
}

// Redraws from the stored /V, inherited if need be. Without a value the widget is still drawn,
// empty, which clears any earlier text.
core::Status value_appearance(const WidgetRef& field, ObjectRef widget) {
  std::vector<std::string> values;
  if (auto v = field_attr(*field.store, field.widget, "V")) values = values_from_object(*v);
  const FieldKind kind = field_kind(field);
  if (kind == FieldKind::ComboBox || kind == FieldKind::ListBox) return choice_appearance(field, widget, values);
  return text_appearance(field, widget, values.empty() ? std::string() : values.front());
}

}  // namespace pagewren::edit::form
