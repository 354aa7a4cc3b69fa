// Which appearance form_flatten draws for a widget (see flatten_buttons.h).
#include "edit/flatten_buttons.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "edit/form.h"
#include "edit/resources.h"
#include "fonts/simple_encode.h"
#include "fonts/standard_fonts.h"

namespace pagewren::edit::form {

using core::Dictionary;
using core::PdfObject;

namespace {

// These kinds can be drawn from /MK alone; shown_appearance falls back to generated() for them
// only, so another widget keeps its own stream or shows nothing.
bool is_button(FieldKind kind) {
  return kind == FieldKind::CheckBox || kind == FieldKind::RadioButton || kind == FieldKind::PushButton;
}

// A colour operator for one, three or four components; empty otherwise
// (no colour: nothing painted).
std::string color_op(const std::vector<double>& c, bool stroke) {
  std::string out;
  const char* op = nullptr;
  // The number of components alone picks the colour space: one is gray, three RGB, four CMYK.
  // Capital operators set the stroke colour, small ones the fill colour.
  if (c.size() == 1) op = stroke ? "G" : "g";
  if (c.size() == 3) op = stroke ? "RG" : "rg";
  if (c.size() == 4) op = stroke ? "K" : "k";
  // generated() reads the empty string as "no background" or "no border" and then skips the path
  // as well.
  if (op == nullptr) return out;
  for (double v : c) {
    resources::append_num(out, std::clamp(v, 0.0, 1.0));
    out.push_back(' ');
  }
  out += op;
  out.push_back('\n');
  return out;
}

void nums(std::string& out, std::initializer_list<double> values) {
  for (double v : values) {
    resources::append_num(out, v);
    out.push_back(' ');
  }
}

// One line of text centred in the box, in `font` (a resource name of the
// appearance) at the /DA size, or sized to the box when that is 0.
void centred_text(std::string& out, const std::string& text, const char* font, const char* base, const DaSpec& da,
                  double w, double h, double border) {
  // The width at size 1, so the width at any size is em * size; both the fit and the centring
  // below use it.
  const double em = fonts::std_widths::text_width(base, text, 1.0);
  double size = da.size;
  // Written as a negation so that a NaN size is replaced too. With w 100, h 20, border 1 and em 2,
  // the height allows 18 and the width (100 - 4 - 2) / 2 = 47, so the size is 18.
  if (!(size > 0.0)) {
    size = h - 2 * border;
    if (em > 0.0) size = std::min(size, (w - 4 - 2 * border) / em);
    size = std::floor(size);
  }
  // A box too small for its border ends here: h 2 with border 1 leaves size 0, and no text object
  // is opened.
  if (!(size > 0.0)) return;
  out += "q\nBT\n";
  out += color_op(da.color.empty() ? std::vector<double>{0.0} : da.color, false);
  out += resources::name_token(font);
  out.push_back(' ');
  nums(out, {size});
  out += "Tf\n";
  // The baseline lies 0.4 of the size below the middle, so that the glyphs look centred. For the
  // box of 100 by 20 at size 18 with em 2, this gives x (100 - 36) / 2 = 32 and y 10 - 7.2 = 2.8.
  nums(out, {(w - em * size) / 2, 0.5 * h - 0.4 * size});
  out += "Td\n(";
  // Helvetica is written in WinAnsi codes; a ZapfDingbats mark is its code.
  resources::append_escaped(out, std::string_view(base) == "Helvetica"
                                     ? fonts::encode_text(fonts::EncodingId::WinAnsiEncoding, text)
                                     : text);
  out += ") Tj\nET\nQ\n";
}

// The encoding must agree with the bytes centred_text writes: WinAnsi codes for Helvetica, while
// ZapfDingbats goes without /Encoding so that its built-in codes apply.
PdfObject standard_font(const char* base, bool latin) {
  Dictionary f;
  f.set("Type", PdfObject::name("Font"));
  f.set("Subtype", PdfObject::name("Type1"));
  f.set("BaseFont", PdfObject::name(base));
  if (latin) f.set("Encoding", PdfObject::name("WinAnsiEncoding"));
  return PdfObject(std::move(f));
}

// Paints background, border and then text, each over the one before, in a box of the widget's size
// whose corner is at 0 0. The store is changed only by add_object at the end, so a widget with
// nothing to paint adds no object.
core::Result<std::optional<core::ObjectRef>> generated(core::DocumentStore& store, core::ObjectRef widget,
                                                       FieldKind kind, bool on) {
  const WidgetRef target{&store, widget};
  const core::Rect r = core::normalized(widget_rect(target));
  const double w = r.x1 - r.x0, h = r.y1 - r.y0;
  if (!(w > 0.0) || !(h > 0.0)) return std::optional<core::ObjectRef>();
  std::string content;
  if (auto bg = mk_color(target, "BG")) {
    const std::string op = color_op(*bg, false);
    if (!op.empty()) {
      content += op;
      nums(content, {0, 0, w, h});
      content += "re\nf\n";
    }
  }
  const double border = border_width(target);
  if (auto bc = mk_color(target, "BC")) {
    const std::string op = color_op(*bc, true);
    if (!op.empty()) {
      content += op;
      nums(content, {border});
      content += "w\n";
      const std::string style = border_style(target);
      if (style == "Dashed") {
        content += '[';
        for (std::int64_t d : border_dashes(target).value_or(std::vector<std::int64_t>{3})) {
          nums(content, {static_cast<double>(d)});
        }
        content += "] 0 d\n";
      }
      if (style == "Underline") {
        // The line runs half its width above the bottom edge, so the whole stroke stays inside: a
        // border of 2 is drawn at y 1 and covers 0 to 2.
        nums(content, {0, border / 2});
        content += "m\n";
        nums(content, {w, border / 2});
        content += "l\nS\n";
      } else {
        // A stroke spreads to both sides of its path, so the rectangle is inset by half the
        // border; otherwise the outer half would be clipped by /BBox. A border of 2 in a box of
        // 100 by 20 gives "1 1 98 18 re".
        nums(content, {border / 2, border / 2, w - border, h - border});
        content += "re\nS\n";
      }
    }
  }
  const DaSpec da = parse_da(da_string(target));
  const std::optional<std::string> caption = button_caption(target);
  if (kind == FieldKind::PushButton) {
    // A push button shows its caption whatever its state, so `on` is not consulted.
    if (caption && !caption->empty()) centred_text(content, *caption, "Helv", "Helvetica", da, w, h, border);
  } else if (on) {
    // One mark is one byte, as ZapfDingbats codes are: "4" is the check and "l" the dot. A longer
    // caption loses all but its first byte.
    std::string mark = caption && !caption->empty() ? caption->substr(0, 1) : (kind == FieldKind::CheckBox ? "4" : "l");
    centred_text(content, mark, "ZaDb", "ZapfDingbats", da, w, h, border);
  }
  // An unchecked box without background or border colour gets here with nothing painted.
  if (content.empty()) return std::optional<core::ObjectRef>();
  Dictionary fonts;
  // Both fonts are listed whichever the content uses; the keys must stay the names passed to
  // centred_text.
  fonts.set("ZaDb", standard_font("ZapfDingbats", false));
  fonts.set("Helv", standard_font("Helvetica", true));
  Dictionary res;
  res.set("Font", PdfObject(std::move(fonts)));
  PdfObject stream = resources::new_stream_object(content);
  Dictionary& d = stream.as_stream_mut()->dict;
  d.set("Type", PdfObject::name("XObject"));
  d.set("Subtype", PdfObject::name("Form"));
  d.set("BBox", PdfObject(core::Array{PdfObject(0.0), PdfObject(0.0), PdfObject(w), PdfObject(h)}));
  d.set("Resources", PdfObject(std::move(res)));
  auto added = store.add_object(std::move(stream));
  if (!added) return std::unexpected(std::move(added.error()));
  return std::optional<core::ObjectRef>(*added);
}

}  // namespace

// has_drawable_appearance in flatten.cpp picks the /N entry through this function too, so both
// agree on which state counts.
core::Name shown_state(core::DocumentStore& store, core::ObjectRef widget, const Dictionary& dict) {
  if (const PdfObject* as = dict.get("AS"); as != nullptr && as->as_name() != nullptr) return *as->as_name();
  const FieldKind kind = field_kind(field_of_widget(WidgetRef{&store, widget}));
  if (kind == FieldKind::CheckBox || kind == FieldKind::RadioButton) {
    if (auto v = field_attr(store, widget, "V"); v && v->as_name() != nullptr) return *v->as_name();
  }
  return core::Name("Off");
}

core::Result<std::optional<core::ObjectRef>> shown_appearance(core::DocumentStore& store, core::ObjectRef widget,
                                                              const Dictionary& dict, const Dictionary* ap,
                                                              bool regenerate) {
  const core::Name state = shown_state(store, widget, dict);
  const FieldKind kind = field_kind(field_of_widget(WidgetRef{&store, widget}));
  const PdfObject* n = ap != nullptr ? ap->get("N") : nullptr;
  // On: a state other than Off that the widget has an appearance for (a
  // radio widget whose field chose another's is off), or any such state
  // for a widget without states.
  const Dictionary* own_states = n != nullptr ? n->as_dict() : nullptr;
  // For example, a radio widget without /AS whose states are "B" and "Off", in a field with /V
  // "A", has the state "A"; it is not among its own states, so it is drawn without a dot.
  const bool on = state != "Off" && (own_states == nullptr || own_states->contains(state));
  // Regeneration comes before any look at the widget's own stream, so even a usable one is passed
  // over.
  if (regenerate && is_button(kind)) return generated(store, widget, kind, on);
  std::optional<core::ObjectRef> own;
  bool listed = false;  // the state has an entry, whatever it holds
  if (n != nullptr) {
    // The reference is returned unresolved; flatten_page skips it when it does not lead to a
    // stream.
    if (auto r = n->as_ref()) {
      own = *r;
      listed = true;
    } else if (const Dictionary* states = n->as_dict()) {
      const PdfObject* chosen = states->get(state);
      listed = chosen != nullptr;
      // An entry that is not a reference leaves `own` empty while `listed` is true, which is how a
      // state comes to show nothing instead of being generated.
      if (chosen != nullptr && chosen->as_ref()) own = *chosen->as_ref();
    }
  }
  // A state given an entry that is no stream shows nothing; a state
  // without one, or a button without /AP, is drawn from /MK.
  if (listed || !is_button(kind)) return own;
  return generated(store, widget, kind, on);
}

}  // namespace pagewren::edit::form
