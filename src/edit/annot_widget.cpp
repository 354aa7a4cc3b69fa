#include "edit/annot_widget.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "core/pagetree.h"
#include "edit/annot.h"
#include "edit/annot_create.h"
#include "edit/edit_util.h"
#include "edit/form_appearance.h"
#include "fonts/standard_fonts.h"
#include "edit/toc.h"

namespace pagewren::edit::annot {

namespace {

using core::CoreError;
using core::Dictionary;
using core::ObjectRef;
using core::PdfObject;

struct FieldTypeRow {
  const char* ft;
  std::int64_t flags;
};

FieldTypeRow field_type_row(std::int32_t type) {
  switch (type) {
    case kWidgetPushButton: return {"Btn", 65536};
    case kWidgetCheckBox: return {"Btn", 0};
    case kWidgetComboBox: return {"Ch", 131072};
    case kWidgetListBox: return {"Ch", 0};
    case kWidgetRadioButton: return {"Btn", 32768};
    case kWidgetSignature: return {"Sig", 0};
    default: return {"Tx", 0};
  }
}

bool is_button_with_states(std::int32_t type) { return type == kWidgetCheckBox || type == kWidgetRadioButton; }

// The on-state of a new check box or radio button.
constexpr std::string_view kOnState = "Yes";

// Whether a button's value switches it on: its on-state, or a value that
// does not read as off (0, no, off, false, empty).
bool switched_on(std::string_view value) {
  if (value == kOnState) return true;
  std::string lower(value);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return !(lower.empty() || lower == "0" || lower == "no" || lower == "off" || lower == "false");
}

// The appearance of a button state in a box of w x h: a square frame with
// a check mark for a check box, a ring with a dot for a radio button;
// turned by `rotation` onto the widget's rectangle.
PdfObject button_state_stream(std::int32_t type, bool on, double w, double h, int rotation, const Rgb& colour) {
  const bool quarter = rotation == 90 || rotation == 270;
  const double bw = quarter ? h : w, bh = quarter ? w : h;
  std::string out = "q\n0.5 G\n1 w\n";
  Dictionary res;
  auto num = [&](double v) {
    resources::append_num(out, v);
    out += ' ';
  };
  const double side = std::min(bw, bh);
  if (type == kWidgetRadioButton) {
    // A circle of radius r around the middle, by four Bézier arcs.
    auto circle = [&](double r) {
      constexpr double k = 0.5522847498307935;
      const double cx = bw / 2, cy = bh / 2;
      num(cx + r), num(cy), out += "m\n";
      num(cx + r), num(cy + k * r), num(cx + k * r), num(cy + r), num(cx), num(cy + r), out += "c\n";
      num(cx - k * r), num(cy + r), num(cx - r), num(cy + k * r), num(cx - r), num(cy), out += "c\n";
      num(cx - r), num(cy - k * r), num(cx - k * r), num(cy - r), num(cx), num(cy - r), out += "c\n";
      num(cx + k * r), num(cy - r), num(cx + r), num(cy - k * r), num(cx + r), num(cy), out += "c\nh\n";
    };
    circle(std::max(side / 2 - 0.5, 0.0));
    out += "S\n";
    if (on) {
      out += resources::fill_rgb_op(colour) + "\n";
      circle(side / 4);
      out += "f\n";
    }
  } else {
    num(0.5), num(0.5), num(std::max(bw - 1, 0.0)), num(std::max(bh - 1, 0.0)), out += "re\nS\n";
    if (on) {
      // The check mark of ZapfDingbats (code 52), 80% of the box high.
      const double size = side * 0.8;
      Dictionary zadb;
      zadb.set("Type", PdfObject::name("Font"));
      zadb.set("Subtype", PdfObject::name("Type1"));
      zadb.set("BaseFont", PdfObject::name("ZapfDingbats"));
      Dictionary fonts;
      fonts.set("ZaDb", PdfObject(std::move(zadb)));
      res.set("Font", PdfObject(std::move(fonts)));
      const double mark = fonts::std_widths::text_width("ZapfDingbats", "4", size);
      out += "BT\n" + resources::fill_rgb_op(colour) + "\n/ZaDb ";
      num(size), out += "Tf\n";
      num((bw - mark) / 2), num((bh - size * 0.7) / 2), out += "Td\n(4) Tj\nET\n";
    }
  }
  out += "Q\n";
  Dictionary d;
  d.set("Type", PdfObject::name("XObject"));
  d.set("Subtype", PdfObject::name("Form"));
  d.set("BBox", PdfObject(core::Array{PdfObject(0.0), PdfObject(0.0), PdfObject(bw), PdfObject(bh)}));
  core::Matrix m;
  if (rotation == 90) m = {0, 1, -1, 0, w, 0};
  if (rotation == 180) m = {-1, 0, 0, -1, w, h};
  if (rotation == 270) m = {0, -1, 1, 0, 0, h};
  d.set("Matrix", PdfObject(core::Array{PdfObject(m.a), PdfObject(m.b), PdfObject(m.c), PdfObject(m.d),
                                        PdfObject(m.e), PdfObject(m.f)}));
  d.set("Resources", PdfObject(std::move(res)));
  d.set("Length", PdfObject(static_cast<std::int64_t>(out.size())));
  return PdfObject(core::PdfStream{core::StreamEncoded{core::make_shared_bytes(std::move(out))}, std::move(d)});
}

// /Opt: a text for a plain option, [value display] for a pair.
PdfObject options_array(const std::vector<ChoiceValue>& choices) {
  core::Array out;
  out.reserve(choices.size());
  for (const ChoiceValue& c : choices) {
    if (!c.display) {
      out.push_back(text_string_object(c.value));
    } else {
      out.push_back(PdfObject(core::Array{text_string_object(c.value), text_string_object(*c.display)}));
    }
  }
  return PdfObject(std::move(out));
}

Dictionary widget_dictionary(const WidgetSpec& request, const PageSpace& space, std::string_view font) {
  const FieldTypeRow row = field_type_row(request.field_type);
  Dictionary d;
  d.set("FT", PdfObject::name(row.ft));
  d.set("T", text_string_object(request.field_name));
  d.set("Ff", PdfObject(request.field_flags != 0 ? request.field_flags : row.flags));
  d.set("Rect", rect_array(space.user(request.rect)));
  d.set("F", PdfObject(4));
  Dictionary bs;
  bs.set("S", PdfObject::name("S"));
  bs.set("W", PdfObject(0));
  d.set("BS", PdfObject(std::move(bs)));
  std::string da = resources::fill_rgb_op(request.text_color);
  da += " /";
  da += font;
  da += ' ';
  resources::append_num(da, request.text_fontsize);
  da += " Tf";
  d.set("DA", PdfObject::string(da));
  // On a turned page the widget is turned with it, so that its value reads
  // upright as the page is displayed.
  if (space.rotation != 0) {
    Dictionary mk;
    mk.set("R", PdfObject(static_cast<std::int64_t>(space.rotation)));
    d.set("MK", PdfObject(std::move(mk)));
  }
  if (!request.choice_values.empty()) d.set("Opt", options_array(request.choice_values));
  if (is_button_with_states(request.field_type)) {
    // A button's value is a state: its on-state or Off.
    const bool on = switched_on(request.field_value);
    if (on) d.set("V", PdfObject::name(kOnState));
    d.set("AS", PdfObject::name(on ? kOnState : std::string_view("Off")));
  } else if (!request.field_value.empty()) {
    d.set("V", text_string_object(request.field_value));
  }
  return d;
}

// The states of a new check box or radio button: /AP << /N << /Yes on /Off
// off >> >>, the two streams stored first.
core::Status add_button_states(core::DocumentStore& store, const WidgetSpec& request, int rotation, Dictionary& d) {
  const core::Rect r = read_rect(d);
  Dictionary states;
  for (const bool on : {true, false}) {
    auto made = store.add_object(
        button_state_stream(request.field_type, on, r.x1 - r.x0, r.y1 - r.y0, rotation, request.text_color));
    if (!made) return core::fail(std::move(made.error()));
    states.set(on ? kOnState : std::string_view("Off"), PdfObject(*made));
  }
  Dictionary ap;
  ap.set("N", PdfObject(std::move(states)));
  d.set("AP", PdfObject(std::move(ap)));
  return {};
}

// Adds the widget to /AcroForm /Fields, creating what the form lacks.
core::Status register_field(core::DocumentStore& store, ObjectRef widget) {
  std::lock_guard creating(creation_lock());
  auto root = store.root_ref();
  if (!root) return core::fail(CoreError::invalid_argument("document has no /Root"));
  auto cat_obj = store.resolve(*root);
  if (!cat_obj) return core::fail(std::move(cat_obj.error()));
  const Dictionary* cat_in = *cat_obj ? (*cat_obj)->dict_or_stream_dict() : nullptr;
  if (cat_in == nullptr) return core::fail(CoreError::invalid_argument("/Root is not a dictionary"));
  Dictionary cat = *cat_in;

  const PdfObject* af = cat.get("AcroForm");
  std::optional<ObjectRef> form_ref = af != nullptr ? af->as_ref() : std::nullopt;
  Dictionary form;
  if (af != nullptr && af->as_dict()) {
    form = *af->as_dict();
  } else if (form_ref) {
    auto obj = store.resolve(*form_ref);
    if (!obj) return core::fail(std::move(obj.error()));
    // A reference to anything but a dictionary is not overwritten (it may
    // be another object the document needs): the new form goes into the
    // catalog instead.
    if (const Dictionary* d = *obj ? (*obj)->dict_or_stream_dict() : nullptr) form = *d;
    else form_ref.reset();
  }

  core::Array fields;
  if (const PdfObject* f = form.get("Fields")) {
    if (const core::Array* a = f->as_array()) {
      fields = *a;
    } else if (auto r = f->as_ref()) {
      auto obj = store.resolve(*r);
      if (!obj) return core::fail(std::move(obj.error()));
      if (*obj && (*obj)->as_array()) fields = *(*obj)->as_array();
    }
  }
  fields.emplace_back(widget);
  form.set("Fields", PdfObject(std::move(fields)));
  if (!form.contains("DA")) form.set("DA", PdfObject::string("0 0 0 rg /Helv 0 Tf"));
  if (!form.contains("DR")) {
    Dictionary helv;
    helv.set("Type", PdfObject::name("Font"));
    helv.set("Subtype", PdfObject::name("Type1"));
    helv.set("BaseFont", PdfObject::name("Helvetica"));
    helv.set("Name", PdfObject::name("Helv"));
    auto font = store.add_object(PdfObject(std::move(helv)));
    if (!font) return core::fail(std::move(font.error()));
    Dictionary fonts;
    fonts.set("Helv", PdfObject(*font));
    Dictionary dr;
    dr.set("Font", PdfObject(std::move(fonts)));
    form.set("DR", PdfObject(std::move(dr)));
  }
  if (form_ref) return store.update_object(form_ref->num, PdfObject(std::move(form)));
  cat.set("AcroForm", PdfObject(std::move(form)));
  return toc::write_dict_back(store, root->num, **cat_obj, std::move(cat));
}

}  // namespace

bool is_plain_font_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x21 || u > 0x7E) return false;
    if (std::string_view("()<>[]{}/%#").find(c) != std::string_view::npos) return false;
  }
  return true;
}

core::Result<ObjectRef> add_widget(core::DocumentStore& store, std::uint64_t index, const WidgetSpec& request) {
  if (auto ok = edit_util::require_finite(request.rect); !ok) return core::fail(std::move(ok.error()));
  if (auto ok = edit_util::require_finite({request.text_fontsize}); !ok) return core::fail(std::move(ok.error()));
  const std::string_view font = request.text_font.empty() ? std::string_view("Helv") : std::string_view(request.text_font);
  if (!is_plain_font_name(font)) return core::fail(CoreError::invalid_argument("invalid font name"));

  auto edits = store.lock_edits();
  const std::vector<ObjectRef> pages = core::pagetree::page_refs(store);
  if (index >= pages.size()) return core::fail(CoreError::unsupported("page index out of range"));
  const PageSpace space = core::pagetree::page_space(store, pages[index]);
  Dictionary d = widget_dictionary(request, space, font);
  if (is_button_with_states(request.field_type))
    if (auto ok = add_button_states(store, request, space.rotation, d); !ok) return core::fail(std::move(ok.error()));
  auto made = create_annot(store, index, std::move(d), AnnotKind::Widget);
  if (!made) return made;
  if (auto ok = register_field(store, *made); !ok) return core::fail(std::move(ok.error()));
  // A value given to a text or choice field is shown at once.
  const bool drawn = request.field_type != kWidgetPushButton && request.field_type != kWidgetSignature &&
                     !is_button_with_states(request.field_type);
  if (drawn && !request.field_value.empty())
    if (auto ok = form::value_appearance({&store, *made}, *made); !ok) return core::fail(std::move(ok.error()));
  return made;
}

}  // namespace pagewren::edit::annot
