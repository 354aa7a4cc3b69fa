#include "edit/form_values.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "core/utf8.h"
#include "edit/annot.h"
#include "edit/edit_util.h"
#include "edit/form.h"
#include "edit/resources.h"
#include "edit/toc.h"
#include "fonts/simple_encode.h"
#include "fonts/standard_fonts.h"

namespace pagewren::edit::form {

namespace {

using core::CoreError;
using core::Dictionary;
using core::ObjectRef;
using core::PdfObject;

constexpr double kInset = 2.0;
constexpr double kBaselineFactor = 0.18;
constexpr double kLineAdvance = 1.15;
constexpr std::string_view kDefaultDa = "0 0 0 rg /Helv 0 Tf";

std::unexpected<CoreError> invalid(std::string_view text) { return core::fail(CoreError::invalid_argument(text)); }

// The object and a copy of its dictionary, for a read-modify-write.
struct Loaded {
  core::SharedObject object;
  Dictionary dict;
};

core::Result<Loaded> load_dict(core::DocumentStore& store, ObjectRef ref, std::string_view not_dict) {
  auto obj = store.resolve(ref);
  if (!obj) return core::fail(std::move(obj.error()));
  const Dictionary* d = *obj ? (*obj)->dict_or_stream_dict() : nullptr;
  if (d == nullptr) return invalid(not_dict);
  return Loaded{std::move(*obj), *d};
}

core::Status write_back(core::DocumentStore& store, ObjectRef ref, Loaded loaded) {
  return toc::write_dict_back(store, ref.num, *loaded.object, std::move(loaded.dict));
}

// The field's dictionary, for the value writers: "field is not a
// dictionary" when it cannot be read as one (store errors included, as the
// field's absence is what the caller needs to hear).
core::Result<Loaded> field_dict(const WidgetRef& field) {
  auto obj = field.store->resolve(field.widget);
  const Dictionary* d = obj && *obj ? (*obj)->dict_or_stream_dict() : nullptr;
  if (d == nullptr) return invalid("field is not a dictionary");
  return Loaded{std::move(*obj), *d};
}

// Off when empty or one of 0, no, off, false (ASCII case ignored).
bool is_off_value(std::string_view value) {
  if (value.empty()) return true;
  std::string lower(value);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower == "0" || lower == "no" || lower == "off" || lower == "false";
}

core::Status set_text_value(const WidgetRef& field, std::string_view value) {
  auto f = field_dict(field);
  if (!f) return core::fail(std::move(f.error()));
  // A password is never kept in the file: its field gets no /V, and its
  // widgets show asterisks.
  if ((int_attr(*field.store, field.widget, "Ff") & kFfPassword) != 0) f->dict.remove("V");
  else f->dict.set("V", annot::text_string_object(value));
  if (auto ok = write_back(*field.store, field.widget, std::move(*f)); !ok) return ok;
  for (const ObjectRef& w : field_widgets(field))
    if (auto ok = text_appearance(field, w, value); !ok) return ok;
  return {};
}

// Every widget of the check box shows the one value: a widget whose
// on-state is the value is switched on, every other one Off. A value naming
// no widget's on-state is Off when it reads as off, else the first widget's
// on-state (Yes for a widget without states).
core::Status set_checkbox(const WidgetRef& field, std::string_view value) {
  const std::vector<ObjectRef> widgets = field_widgets(field);
  if (widgets.empty()) return invalid("checkbox has no widget");
  std::vector<std::optional<std::string>> on_states;
  on_states.reserve(widgets.size());
  bool named = false;
  for (const ObjectRef& w : widgets) {
    on_states.push_back(widget_on_state(*field.store, w));
    named = named || (on_states.back() && *on_states.back() == value);
  }
  std::string state;
  if (named) state = std::string(value);
  else if (is_off_value(value)) state = "Off";
  else state = on_states.front().value_or("Yes");
  auto widget_state = [&](std::size_t i) -> std::string {
    if (state == "Off") return state;
    if (!on_states[i]) return i == 0 ? state : std::string("Off");
    return *on_states[i] == state ? state : std::string("Off");
  };
  auto f = field_dict(field);
  if (!f) return core::fail(std::move(f.error()));
  f->dict.set("V", PdfObject::name(state));
  const bool merged = widgets.size() == 1 && widgets.front().num == field.widget.num;
  if (merged) f->dict.set("AS", PdfObject::name(state));
  if (auto ok = write_back(*field.store, field.widget, std::move(*f)); !ok) return ok;
  if (merged) return {};
  for (std::size_t i = 0; i < widgets.size(); ++i) {
    if (widgets[i].num == field.widget.num) continue;
    if (auto ok = set_widget_state(*field.store, widgets[i], widget_state(i)); !ok) return ok;
  }
  return {};
}

// The kid that matches is found before anything is written, so a value
// that matches no kid leaves the group as it was.
core::Status set_radio(const WidgetRef& field, std::string_view value) {
  const std::vector<ObjectRef> kids = field_widgets(field);
  std::vector<bool> matches(kids.size(), false);
  bool any = false;
  for (std::size_t i = 0; i < kids.size(); ++i) {
    const std::optional<std::string> on = widget_on_state(*field.store, kids[i]);
    matches[i] = on && *on == value;
    any = any || matches[i];
  }
  if (!any) return invalid("value matches no radio kid on-state");
  bool field_is_kid = false;
  for (std::size_t i = 0; i < kids.size(); ++i) {
    field_is_kid = field_is_kid || kids[i].num == field.widget.num;
    if (auto ok = set_widget_state(*field.store, kids[i], matches[i] ? value : std::string_view("Off")); !ok)
      return ok;
  }
  auto f = field_dict(field);
  if (!f) return core::fail(std::move(f.error()));
  f->dict.set("V", PdfObject::name(value));
  // A group that is a widget besides its kids shows no state of its own; a
  // field merged with its only widget keeps the state just set.
  if (f->dict.contains("Subtype") && !field_is_kid) f->dict.set("AS", PdfObject::name("Off"));
  return write_back(*field.store, field.widget, std::move(*f));
}

core::Status set_choice(const WidgetRef& field, std::string_view value) {
  const std::vector<std::string> options = choice_values(field);
  if (!options.empty() && std::find(options.begin(), options.end(), value) == options.end())
    return invalid("value not in choice options");
  return set_text_value(field, value);
}

// The size and colour the appearance takes from a /DA: the number before
// the last Tf, the operands of the last g or rg.
struct DaLook {
  double size = 0.0;
  Rgb color{0.0, 0.0, 0.0};
};

DaLook da_look(std::string_view da) {
  DaLook out;
  const std::vector<std::string_view> t = edit_util::split_whitespace_vec(da);
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == "Tf" && i >= 1) {
      if (auto v = da_number(t[i - 1])) out.size = *v;
    } else if (t[i] == "g" && i >= 1) {
      if (auto v = da_number(t[i - 1])) out.color = {*v, *v, *v};
    } else if (t[i] == "rg" && i >= 3) {
      auto r = da_number(t[i - 3]), g = da_number(t[i - 2]), b = da_number(t[i - 1]);
      if (r && g && b) out.color = {*r, *g, *b};
    }
  }
  return out;
}

// The /DA the appearance of a widget of `field` is drawn with.
std::string appearance_da(const WidgetRef& field, const Dictionary& widget) {
  if (const PdfObject* da = widget.get("DA"); da != nullptr && da->as_string())
    return core::utf8_lossy(da->as_string()->bytes);
  if (auto v = field_attr(*field.store, field.widget, "DA"); v && v->as_string())
    return core::utf8_lossy(v->as_string()->bytes);
  if (auto form = acroform_da(*field.store)) return *form;
  return std::string(kDefaultDa);
}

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
    resources::append_num(out, std::clamp(std::isfinite(v) ? v : 0.0, 0.0, 1.0));
    out += ' ';
  }
  out += op;
  out += '\n';
  return out;
}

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
  if (!bg.empty()) {
    out += bg;
    append_rect(out, 0, 0, w, h);
    out += "f\n";
  }
  const std::string bc = colour_op(frame.border_color, true);
  const double bw = frame.border_width;
  if (bc.empty() || !(std::isfinite(bw) && bw > 0.0) || 2 * bw >= std::min(w, h)) return out;
  if (frame.border_style == 'B' || frame.border_style == 'I') {
    // The bevel: a lighter top-left and a darker bottom-right band inside
    // the border.
    const bool beveled = frame.border_style == 'B';
    const std::string light = beveled ? "1 g\n" : "0.5 g\n";
    const std::string dark = beveled ? "0.5 g\n" : "0.75 g\n";
    auto band = [&](const std::string& colour, bool top_left) {
      out += colour;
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
  if (frame.border_style == 'D') {
    out += '[';
    for (std::size_t i = 0; i < frame.dashes.size(); ++i) {
      if (i != 0) out += ' ';
      resources::append_num(out, frame.dashes[i]);
    }
    out += "] 0 d\n";
  }
  if (frame.border_style == 'U') {
    out += "0 ";
    resources::append_num(out, bw / 2);
    out += " m\n";
    resources::append_num(out, w);
    out += ' ';
    resources::append_num(out, bw / 2);
    out += " l\nS\n";
  } else {
    append_rect(out, bw / 2, bw / 2, w - bw, h - bw);
    out += "S\n";
  }
  return out;
}

// The text shown for a value: asterisks for a password, else the value.
std::string shown_text(std::string_view value, bool password) {
  if (!password) return std::string(value);
  std::size_t n = 0;
  core::for_each_code_point(value, [&](char32_t) { ++n; });
  return std::string(n, '*');
}

// The /Matrix of an appearance turned by /MK /R (0, 90, 180 or 270 degrees,
// counter-clockwise) onto a rectangle of w x h.
core::Array turn_matrix(int rotation, double w, double h) {
  // Integral values are written as integers (the identity stays [1 0 0 1 0 0]).
  auto n = [](double v) {
    return std::fabs(v) < 1e15 && v == std::trunc(v) ? PdfObject(static_cast<std::int64_t>(v)) : PdfObject(v);
  };
  auto m = [&](double a, double b, double c, double d, double e, double f) {
    return core::Array{n(a), n(b), n(c), n(d), n(e), n(f)};
  };
  switch (rotation) {
    case 90: return m(0, 1, -1, 0, w, 0);
    case 180: return m(-1, 0, 0, -1, w, h);
    case 270: return m(0, -1, 1, 0, 0, h);
    default: return m(1, 0, 0, 1, 0, 0);
  }
}

core::PdfObject appearance_stream(std::string content, double w, double h, core::Array matrix) {
  Dictionary d;
  d.set("Type", PdfObject::name("XObject"));
  d.set("Subtype", PdfObject::name("Form"));
  d.set("FormType", PdfObject(1));
  d.set("BBox", PdfObject(core::Array{PdfObject(0.0), PdfObject(0.0), PdfObject(w), PdfObject(h)}));
  d.set("Matrix", PdfObject(std::move(matrix)));
  Dictionary res;
  annot::add_helv_font(res);
  d.set("Resources", PdfObject(std::move(res)));
  d.set("Length", PdfObject(static_cast<std::int64_t>(content.size())));
  return PdfObject(core::PdfStream{core::StreamEncoded{core::make_shared_bytes(std::move(content))}, std::move(d)});
}

}  // namespace

std::string text_appearance_content(double w, double h, std::string_view da, bool multiline, std::int64_t quadding,
                                    std::string_view value, const FieldFrame& frame) {
  const DaLook look = da_look(da);
  double s = look.size;
  if (!(std::isfinite(s) && s > 0.0)) s = multiline ? 12.0 : std::min(12.0, std::max(4.0, h - 4.0));
  const std::string shown = shown_text(value, frame.password);
  std::vector<std::string_view> lines;
  if (multiline && !frame.password) lines = edit_util::split_char_vec(shown);
  else lines.push_back(shown);
  const bool comb = frame.comb_cells > 0 && !multiline && !frame.password;
  double y = multiline ? h - kInset - s : kBaselineFactor * s + (h - s) * 0.5;

  std::string out = frame_content(w, h, frame);
  out += "/Tx BMC\nq\n0 0 ";
  resources::append_num(out, std::max(w, 0.0));
  out += ' ';
  resources::append_num(out, std::max(h, 0.0));
  out += " re\nW\nn\nBT\n";
  out += resources::fill_rgb_op(look.color);
  out += "\n/Helv ";
  resources::append_num(out, s);
  out += " Tf\n";
  auto show = [&](double x, std::string_view text) {
    out += "1 0 0 1 ";
    resources::append_num(out, x);
    out += ' ';
    resources::append_num(out, y);
    out += " Tm\n(";
    resources::append_escaped(out, fonts::encode_text(fonts::EncodingId::WinAnsiEncoding, text));
    out += ") Tj\n";
  };
  if (comb) {
    // One character in the middle of each cell; characters past the last
    // cell are not drawn.
    const double cell = w / static_cast<double>(frame.comb_cells);
    std::int64_t i = 0;
    core::for_each_code_point(shown, [&](char32_t c) {
      if (i >= frame.comb_cells) return;
      std::string ch;
      core::append_utf8(ch, c);
      const double cw = fonts::std_widths::text_width("Helvetica", ch, s);
      show(static_cast<double>(i) * cell + (cell - cw) * 0.5, ch);
      ++i;
    });
    lines.clear();
  }
  for (std::string_view line : lines) {
    double x = kInset;
    if (quadding == 1 || quadding == 2) {
      const double tw = fonts::std_widths::text_width("Helvetica", line, s);
      x = quadding == 1 ? std::max((w - tw) * 0.5, kInset) : std::max(w - tw - kInset, kInset);
    }
    show(x, line);
    y -= kLineAdvance * s;
  }
  out += "ET\nQ\nEMC\n";
  return out;
}

namespace {

// The frame of the widget `wd` of `field`: /MK colours and rotation, the
// border of /BS (or /Border), the comb and password flags.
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
        const double deg = std::fmod(std::round(*r->as_number() / 90.0) * 90.0, 360.0);
        out.rotation = static_cast<int>(deg < 0 ? deg + 360.0 : deg);
      }
    }
  }
  if (auto bs = bs_dict(w)) {
    if (const PdfObject* bw = bs->get("W"); bw != nullptr && bw->as_number()) out.frame.border_width = *bw->as_number();
    if (const PdfObject* st = bs->get("S"); st != nullptr && st->as_name() && !st->as_name()->empty())
      out.frame.border_style = st->as_name()->front();
    if (const PdfObject* d = bs->get("D"); d != nullptr && d->as_array() && !d->as_array()->empty())
      out.frame.dashes = edit_util::numbers_or_zero(*d->as_array());
  } else if (const PdfObject* b = wd.get("Border"); b != nullptr && b->as_array() && b->as_array()->size() >= 3) {
    out.frame.border_width = (*b->as_array())[2].as_number().value_or(1.0);
  }
  if (!std::isfinite(out.frame.border_width) || out.frame.border_width < 0) out.frame.border_width = 0;
  const std::int64_t ff = int_attr(store, field.widget, "Ff");
  out.frame.password = (ff & kFfPassword) != 0;
  if ((ff & kFfComb) != 0) {
    const std::int64_t max_len = int_attr(store, field.widget, "MaxLen");
    if (max_len > 0 && max_len <= 4096) out.frame.comb_cells = max_len;
  }
  return out;
}

}  // namespace

core::Status text_appearance(const WidgetRef& field, ObjectRef widget, std::string_view value) {
  core::DocumentStore& store = *field.store;
  auto edits = store.lock_edits();
  auto wd = load_dict(store, widget, "widget is not a dictionary");
  if (!wd) return core::fail(std::move(wd.error()));
  const auto r = rect_entry(wd->dict, "Rect");
  const double w = std::fabs(r[2] - r[0]);
  const double h = std::fabs(r[3] - r[1]);
  const std::string da = appearance_da(field, wd->dict);
  const bool multiline = (int_attr(store, field.widget, "Ff") & kFfMultiline) != 0;
  std::int64_t q = 0;
  if (const PdfObject* qv = wd->dict.get("Q"); qv != nullptr && qv->is_int()) q = *qv->as_int();
  const WidgetLook look = widget_look(field, widget, wd->dict);
  // A quarter turn draws into a box of the rectangle's height by its width.
  const bool quarter = look.rotation == 90 || look.rotation == 270;
  const double bw = quarter ? h : w, bh = quarter ? w : h;

  PdfObject stream = appearance_stream(text_appearance_content(bw, bh, da, multiline, q, value, look.frame), bw, bh,
                                       turn_matrix(look.rotation, w, h));
  // The stream takes the place of an existing appearance stream; an /N
  // naming anything else (a state dictionary, or in a damaged file the
  // catalog or a page) is left alone and a new object made.
  std::optional<ObjectRef> existing = annot::apn_ref_in(store, wd->dict);
  if (existing) {
    auto target = store.resolve(*existing);
    if (!target || !*target || !(*target)->is_stream()) existing.reset();
  }
  ObjectRef ap;
  if (existing) {
    if (auto ok = store.update_object(existing->num, std::move(stream)); !ok) return ok;
    ap = ObjectRef{existing->num, 0};
  } else {
    auto added = store.add_object(std::move(stream));
    if (!added) return core::fail(std::move(added.error()));
    ap = *added;
  }
  auto again = load_dict(store, widget, "widget is not a dictionary");
  if (!again) return core::fail(std::move(again.error()));
  Dictionary apd;
  apd.set("N", PdfObject(ap));
  again->dict.set("AP", PdfObject(std::move(apd)));
  return write_back(store, widget, std::move(*again));
}

core::Status set_widget_state(core::DocumentStore& store, ObjectRef widget, std::string_view state) {
  auto edits = store.lock_edits();
  auto wd = load_dict(store, widget, "widget is not a dictionary");
  if (!wd) return core::fail(std::move(wd.error()));
  wd->dict.set("AS", PdfObject::name(state));
  return write_back(store, widget, std::move(*wd));
}

core::Status set_field_value(const WidgetRef& field, std::string_view value) {
  auto edits = field.store->lock_edits();
  if ((int_attr(*field.store, field.widget, "Ff") & kFfReadOnly) != 0) return invalid("form field is read-only");
  switch (field_kind(field)) {
    case FieldKind::Text: return set_text_value(field, value);
    case FieldKind::CheckBox: return set_checkbox(field, value);
    case FieldKind::RadioButton: return set_radio(field, value);
    case FieldKind::PushButton: return invalid("pushbutton fields have no value");
    case FieldKind::Signature: return invalid("signature fields are read-only");
    case FieldKind::ComboBox:
    case FieldKind::ListBox: return set_choice(field, value);
    case FieldKind::Unknown: break;
  }
  return invalid("field has no /FT");
}

core::Status reset_field(const WidgetRef& widget) {
  auto edits = widget.store->lock_edits();
  const WidgetRef field = field_of_widget(widget);
  if (auto dv = field_attr(*field.store, field.widget, "DV")) {
    if (auto text = value_from_object(*dv)) return set_field_value(field, *text);
  }
  auto f = field_dict(field);
  if (!f) return core::fail(std::move(f.error()));
  f->dict.remove("V");
  if (auto ok = write_back(*field.store, field.widget, std::move(*f)); !ok) return ok;
  const FieldKind kind = field_kind(field);
  if (kind != FieldKind::Text && kind != FieldKind::ComboBox && kind != FieldKind::ListBox) return {};
  for (const ObjectRef& w : field_widgets(field))
    if (auto ok = text_appearance(field, w, ""); !ok) return ok;
  return {};
}

core::Status form_fill(core::DocumentStore& store, std::string_view name, std::string_view value) {
  auto edits = store.lock_edits();
  for (const WidgetRef& field : refs_to_widget_refs(terminal_fields(store), store))
    if (field_name(field) == name) return set_field_value(field, value);
  return invalid("no form field with that name");
}

}  // namespace pagewren::edit::form
