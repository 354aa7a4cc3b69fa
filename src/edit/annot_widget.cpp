#include "edit/annot_widget.h"

#include <mutex>
#include <utility>

#include "core/pagetree.h"
#include "edit/annot.h"
#include "edit/annot_create.h"
#include "edit/edit_util.h"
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
    case 1: return {"Btn", 65536};
    case 2: return {"Btn", 0};
    case 3: return {"Ch", 131072};
    case 4: return {"Ch", 0};
    case 5: return {"Btn", 0};
    case 6: return {"Sig", 0};
    default: return {"Tx", 0};
  }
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
  if (!request.choice_values.empty()) d.set("Opt", PdfObject(strings_to_text_objects(request.choice_values)));
  if (!request.field_value.empty()) d.set("V", text_string_object(request.field_value));
  return d;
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
  auto made = create_annot(store, index, widget_dictionary(request, space, font), AnnotKind::Widget);
  if (!made) return made;
  if (auto ok = register_field(store, *made); !ok) return core::fail(std::move(ok.error()));
  return made;
}

}  // namespace pagewren::edit::annot
