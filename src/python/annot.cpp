// The Annot class. Every member but get_textbox runs with the interpreter
// lock held; getters never raise, setters raise the engine's error.
#include "python/annot.h"

#include <Python.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "python/dicts.h"
#include "python/errors.h"
#include "python/geometry.h"

namespace pagewren::pyapi {

// One side of set_colors: None leaves it, an empty tuple removes it, a
// tuple of three numbers sets it.
struct ColorArg {
  // Stays default-constructed for None, and set_colors passes the same default for an omitted
  // argument, so both mean "leave this colour alone".
  api::annot::ColorEdit edit;
};

}  // namespace pagewren::pyapi

namespace pagewren::py {

// An explicit specialisation has to be declared in a namespace enclosing the template, which is
// why pyapi is closed and reopened around it. It must also come before the method table below,
// where set_colors is first bound and its argument conversion is needed.
template <>
struct ArgConv<pyapi::ColorArg> {
  static Result<pyapi::ColorArg> convert(PyObject* o) {
    pyapi::ColorArg out;
    if (o == Py_None) return out;
    // Tested before the general conversion, which wants exactly three numbers and so cannot take
    // an empty tuple. Only a tuple counts as "remove": an empty list goes on to the three-number
    // conversion.
    if (PyTuple_Check(o) && PyTuple_Size(o) == 0) {
      out.edit.kind = api::annot::ColorEdit::Kind::Remove;
      return out;
    }
    auto c = ArgConv<std::array<double, 3>>::convert(o);
    // The conversion has already left its Python error pending, so fail() only passes the failure
    // on.
    if (!c) return fail();
    out.edit.kind = api::annot::ColorEdit::Kind::Set;
    // The numbers are handed on as given, with no range check at this point: (1.5, 0, 0) becomes
    // Rgb{1.5, 0, 0}.
    out.edit.color = api::Rgb{(*c)[0], (*c)[1], (*c)[2]};
    return out;
  }
};

}  // namespace pagewren::py

namespace pagewren::pyapi {

namespace {

using py::Given;
using py::Result;
using Self = const api::AnnotHandle&;
using Color = std::array<double, 3>;
namespace an = api::annot;

// Common end of the changing methods: the engine's status becomes either Python's None or a raised
// exception, so that errors from all setters are translated in one place.
Result<py::None> done(api::Status s) { return api_status(std::move(s)); }

// Returns a new reference in both cases, as put() takes ownership of what it gets. A null from
// Py_BuildValue leaves the error pending, and put() turns that into a failed chain.
PyObject* color_or_none(const std::optional<api::Rgb>& c) {
  if (!c) return Py_NewRef(Py_None);
  return Py_BuildValue("(ddd)", c->r, c->g, c->b);
}

// ---- properties ----

std::uint32_t xref(Self a) { return a.annot.num; }
// This getter and those after it ask the engine on every read and cache nothing here, so a value
// read after a setter shows the change.
core::Rect rect(Self a) { return an::rect(a); }
std::string type_string(Self a) { return a.type_string(); }
double opacity(Self a) { return an::opacity(a); }
double border_width(Self a) { return an::border_width(a); }
std::int64_t flags(Self a) { return an::flags(a); }
bool has_appearance(Self a) { return an::has_appearance(a); }
std::optional<std::string> blendmode(Self a) { return an::blendmode(a); }
bool is_open(Self a) { return an::is_open(a); }
bool has_popup(Self a) { return an::has_popup(a); }
std::uint32_t popup_xref(Self a) { return an::popup_xref(a); }
std::optional<core::Rect> popup_rect(Self a) { return an::popup_rect(a); }
std::string language(Self a) { return an::language(a); }
std::uint32_t irt_xref(Self a) { return an::irt_xref(a); }

// ---- reading methods ----

Result<py::Object> info(Self a) {
  // Content, id and title come from this one copy, taken before the dict is built; the icon name
  // is asked for separately.
  const api::AnnotHandle::Info i = a.info();
  py::Object d = py::Object::steal(PyDict_New());
  // The chain stops at the first failure with its Python error pending. Each put() owns its value
  // even when it fails, and `d` drops the half-filled dict on return, so no step needs cleaning
  // up. lossy_str keeps a badly encoded text from failing the whole call.
  if (!d || !put<"content">(d.get(), lossy_str(i.content)) || !put<"id">(d.get(), lossy_str(i.name)) ||
      !put<"icon_name">(d.get(), lossy_str(an::icon_name(a))) || !put<"name">(d.get(), lossy_str(i.name)) ||
      !put<"title">(d.get(), lossy_str(i.title)))
    return py::fail();
  return d;
}

Result<py::Object> colors(Self a) {
  py::Object d = py::Object::steal(PyDict_New());
  // Both keys are present in every returned dict. A colour the annotation lacks is stored as None,
  // so callers can index without testing for the key.
  if (!d || !put<"stroke">(d.get(), color_or_none(an::stroke_color(a))) ||
      !put<"fill">(d.get(), color_or_none(an::fill_color(a))))
    return py::fail();
  return d;
}

std::vector<core::Point> vertices(Self a) { return an::vertices(a); }
std::tuple<std::int64_t, std::int64_t> line_ends(Self a) {
  auto [start, end] = an::line_ends(a);
  return {start, end};
}
std::tuple<double, std::string, std::vector<double>> border_tuple(Self a) {
  api::AnnotBorder b = an::border_tuple(a);
  // `b` is a local value, so the style and the dashes can be moved out of it instead of copied.
  return {b.width, std::move(b.style), std::move(b.dashes)};
}
std::optional<core::Rect> rect_delta(Self a) { return an::rect_delta(a); }
core::Rect apn_bbox(Self a) { return an::apn_bbox(a); }
core::Matrix apn_matrix(Self a) { return an::apn_matrix(a); }

Result<py::Object> get_file(Self a) {
  auto bytes = an::get_file(a);
  // Reading an attached file can fail, so this method and file_info raise the engine's error,
  // whereas the simple getters above return their value directly.
  if (!bytes) return api_error_to_pyerr(std::move(bytes.error()));
  // Python copies the bytes into its own object. The length is passed explicitly, so zero bytes
  // inside the file are kept, and an empty file gives b"".
  py::Object out = py::Object::steal(PyBytes_FromStringAndSize(bytes->data(), static_cast<Py_ssize_t>(bytes->size())));
  if (!out) return py::fail();
  return out;
}

Result<py::Object> file_info(Self a) {
  auto info = an::file_info(a);
  if (!info) return api_error_to_pyerr(std::move(info.error()));
  py::Object d = py::Object::steal(PyDict_New());
  // "length" and "size" are filled from the same field: a value of 12 gives 12 under both keys.
  if (!d || !put<"filename">(d.get(), lossy_str(info->filename)) ||
      !put<"description">(d.get(), lossy_str(info->description)) ||
      !put<"length">(d.get(), PyLong_FromUnsignedLongLong(info->length)) ||
      !put<"size">(d.get(), PyLong_FromUnsignedLongLong(info->length)))
    return py::fail();
  return d;
}

// ---- changing methods ----

Result<py::None> set_rect(Self a, core::Rect r) { return done(an::set_rect(a, r)); }
Result<py::None> set_colors(Self a, Given<ColorArg> stroke, Given<ColorArg> fill) {
  // Each side is edited independently. For set_colors(stroke=(1, 0, 0), fill=()) the engine
  // receives Set with red for the stroke and Remove for the fill; leaving fill out sends a default
  // edit instead, so the fill colour stays.
  return done(an::set_colors(a, stroke ? stroke->edit : api::annot::ColorEdit{},
                             fill ? fill->edit : api::annot::ColorEdit{}));
}
Result<py::None> set_opacity(Self a, double opacity) { return done(an::set_opacity(a, opacity)); }
// The fallback 1.0 is repeated in the signature text of the method table ("width=1.0"). Change the
// two together, or the documented default no longer matches the behaviour.
Result<py::None> set_border(Self a, Given<double> width) { return done(an::set_border(a, width.value_or(1.0))); }
Result<py::None> set_flags(Self a, std::int64_t value) { return done(an::set_flags(a, value)); }
Result<py::None> set_info(Self a, std::optional<std::string> content, std::optional<std::string> title,
                          std::optional<std::string> name) {
  // An omitted text and an explicit None both arrive as an empty optional, which leaves that entry
  // as it is. An empty string is a present value and is passed on as one.
  return done(an::set_info(a, content, title, name));
}
Result<py::None> set_name(Self a, std::string name) { return done(an::set_name(a, name)); }
Result<py::None> set_open(Self a, bool open) { return done(an::set_open(a, open)); }
Result<py::None> set_line_ends(Self a, std::int64_t start, std::int64_t end) {
  return done(an::set_line_ends(a, start, end));
}
Result<py::None> set_blendmode(Self a, std::string mode) { return done(an::set_blendmode(a, mode)); }
Result<py::None> set_rotation(Self a, Given<std::int64_t> rotate) {
  // As with set_border, the fallback 0 has to agree with "rotate=0" in the method table.
  return done(an::set_rotation(a, rotate.value_or(0)));
}
Result<py::None> set_popup(Self a, core::Rect r) { return done(an::set_popup(a, r)); }
Result<py::None> set_apn_bbox(Self a, core::Rect r) { return done(an::set_apn_bbox(a, r)); }
Result<py::None> set_apn_matrix(Self a, core::Matrix m) { return done(an::set_apn_matrix(a, m)); }
Result<py::None> set_language(Self a, std::string language) { return done(an::set_language(a, language)); }
Result<py::None> set_irt_xref(Self a, std::uint32_t xref) { return done(an::set_irt_xref(a, xref)); }
Result<py::None> update(Self a) { return done(an::update(a)); }
// `sanitize` is converted and otherwise unused: the cleaning is the same for
// every value.
Result<py::None> clean_contents(Self a, Given<std::int64_t> /*sanitize*/) { return done(an::clean_contents(a)); }
Result<py::None> delete_responses(Self a) { return done(an::delete_responses(a)); }

Result<py::None> update_file(Self a, std::optional<py::Bytes> buffer, std::optional<std::string> filename,
                             std::optional<std::string> ufilename, std::optional<std::string> desc) {
  std::optional<core::Bytes> bytes;
  // Copies the caller's data into bytes the engine can own. Without a buffer the optional stays
  // empty, which differs from an empty buffer: that one arrives as a present value of zero bytes.
  if (buffer) bytes.emplace(buffer->data.begin(), buffer->data.end());
  // `filename` wins when both names are given: "a.txt" with ufilename "b.txt" passes on "a.txt".
  // The test is for presence, not content, so an empty `filename` also hides `ufilename`. With
  // neither given, the engine receives no name.
  const std::optional<std::string> name = filename ? filename : ufilename;
  return done(an::update_file(a, std::move(bytes), name, desc));
}

std::string get_textbox(Self a, core::Rect r) {
  // Extracting the text needs only the handle and the rectangle, so other Python threads may run
  // meanwhile. Code added inside the lambda must not touch Python objects; the resulting string is
  // turned into a Python str after the lock is held again.
  return py::without_gil([&] { return a.get_textbox(r); });
}

// For a Text annotation with object number 12 this gives <pagewren._core.Annot type=Text xref=12>.
std::string annot_repr(Self a) {
  return "<pagewren._core.Annot type=" + a.type_string() + " xref=" + std::to_string(a.annot.num) + ">";
}

}  // namespace

}  // namespace pagewren::pyapi

// Ties the functions above to their Python names. A new member needs both its function and an
// entry in one of the two tables; the signature text in an entry states the argument names and
// defaults that Python users see.
PyTypeObject* pagewren::py::ClassOf<pagewren::api::AnnotHandle>::type() {
  using namespace pagewren::pyapi;
  return class_once<api::AnnotHandle>([] {
    // Static because CPython keeps pointers to these entries for as long as the type lives. The
    // empty entry at the end marks where the table stops.
    static PyMethodDef methods[] = {
        def<&info, "info($self)", "The texts: content, id, icon_name, name (the id again) and title.">(),
        def<&colors, "colors($self)", "The stroke (/C) and fill (/IC) colours as RGB triples, or None.">(),
        def<&vertices, "vertices($self)", "/Vertices as (x, y) points of user space as stored.">(),
        def<&line_ends, "line_ends($self)", "The /LE styles (start, end) as codes 0 to 9.">(),
        def<&border_tuple, "border_tuple($self)", "(width, style, dashes) of the border.">(),
        def<&rect_delta, "rect_delta($self)", "/RD as (left, bottom, -right, -top), or None.">(),
        def<&apn_bbox, "apn_bbox($self)", "/BBox of the normal appearance in page space.">(),
        def<&apn_matrix, "apn_matrix($self)", "/Matrix of the normal appearance.">(),
        def<&get_file, "get_file($self)", "The bytes of the attached file.">(),
        def<&file_info, "file_info($self)", "filename, description, length and size of the attached file.">(),
        def<&set_rect, "set_rect($self, rect)", "Sets /Rect (user space as stored, normalised); the appearance stays.">(),
        def<&set_colors, "set_colors($self, stroke=None, fill=None)",
            "Sets /C (stroke) and /IC (fill), each when given, clamped into 0..1; an empty tuple removes the colour.">(),
        def<&set_opacity, "set_opacity($self, opacity)", "Sets /CA, clamped into 0..1.">(),
        def<&set_border, "set_border($self, width=1.0)", "Sets a solid border of `width`.">(),
        def<&set_flags, "set_flags($self, flags)", "Sets the annotation flags /F.">(),
        def<&set_info, "set_info($self, content=None, title=None, name=None)",
            "Sets /Contents, /T and /NM, each when given.">(),
        def<&set_name, "set_name($self, name)", "Sets the icon or stamp name /Name.">(),
        def<&set_open, "set_open($self, open)", "Sets /Open.">(),
        def<&set_line_ends, "set_line_ends($self, start, end)", "Sets the /LE styles by code (0 to 9).">(),
        def<&set_blendmode, "set_blendmode($self, mode)", "Sets the blend mode /BM.">(),
        def<&set_rotation, "set_rotation($self, rotate=0)", "Sets /Rotate, reduced into 0..359.">(),
        def<&set_popup, "set_popup($self, rect)", "Creates or moves the popup; `rect` in page space.">(),
        def<&set_apn_bbox, "set_apn_bbox($self, rect)", "Sets /BBox of the normal appearance from a rectangle in page space.">(),
        def<&set_apn_matrix, "set_apn_matrix($self, m)", "Sets /Matrix of the normal appearance.">(),
        def<&set_language, "set_language($self, language)", "Sets /Lang; the empty string removes it.">(),
        def<&set_irt_xref, "set_irt_xref($self, xref)", "Makes this a reply to annotation `xref` of the page.">(),
        def<&update, "update($self)", "Regenerates the `/AP /N` appearance stream.">(),
        def<&clean_contents, "clean_contents($self, sanitize=1)",
            "Rewrites the normal appearance as one unfiltered q ... Q stream.">(),
        def<&delete_responses, "delete_responses($self)", "Deletes the replies to this annotation.">(),
        def<&update_file, "update_file($self, buffer_=None, filename=None, ufilename=None, desc=None)",
            "Replaces the attached file's bytes, name or description.">(),
        def<&get_textbox, "get_textbox($self, rect)", "The text of the annotation's appearance inside `rect`.">(),
        {},
    };
    // Each attribute is bound to a reading function only; changes go through the set_ methods of
    // the table above. This table too must stay alive with the type and end with an empty entry.
    static PyGetSetDef getset[] = {
        attribute<&xref, "xref", "The annotation's object number.">(),
        attribute<&rect, "rect", "/Rect normalised, user space as stored.">(),
        attribute<&type_string, "type_string", "The kind: Text, FreeText, ..., Widget, or Annot.">(),
        attribute<&opacity, "opacity", "/CA, 1.0 when absent.">(),
        attribute<&border_width, "border_width", "The border width.">(),
        attribute<&flags, "flags", "The annotation flags /F.">(),
        attribute<&has_appearance, "has_appearance", "Whether the normal appearance has content.">(),
        attribute<&blendmode, "blendmode", "/BM, or None.">(),
        attribute<&is_open, "is_open", "/Open.">(),
        attribute<&has_popup, "has_popup", "Whether /Popup is present.">(),
        attribute<&popup_xref, "popup_xref", "The popup's object number, 0 for none.">(),
        attribute<&popup_rect, "popup_rect", "The popup's rectangle in page space, or None.">(),
        attribute<&language, "language", "/Lang, \"\" when absent.">(),
        attribute<&irt_xref, "irt_xref", "The object number of the annotation this replies to, 0 for none.">(),
        {},
    };
    // The slots hold a representation and no constructor, in line with Annot objects being made
    // only by the Page members.
    return ClassSpec{
        .name = "pagewren._core.Annot",
        .doc = "One annotation of a page (made by the Page members that list or create annotations).",
        .methods = methods,
        .getset = getset,
        .slots = {repr<&annot_repr>()},
    };
  });
}
