// The Page members over annotations: the sixteen creators, the listings and
// delete_annot. All run with the interpreter lock held.
#include <Python.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "python/annot.h"
#include "python/errors.h"
#include "python/geometry.h"
#include "python/page.h"
#include "python/widget.h"

namespace pagewren::pyapi {

// Quads: a sequence (not str) of tuples of exactly eight numbers, or of four
// (a rectangle, taken as its quad).
struct QuadList {
  // Entries follow the input order, one for each element. An empty sequence converts to an empty
  // vector without an error, so add_markup passes it on and leaves the engine to judge it.
  std::vector<core::Quad> quads;
};
// Strokes: a sequence (not str) of sequences (not str) of point tuples.
struct StrokeList {
  // One inner vector for each stroke. Strokes stay apart so that the end of one is not joined to
  // the start of the next.
  std::vector<std::vector<core::Point>> strokes;
};
// Choice values: a sequence (not str) whose items are str, or (value,
// display) pairs of str (a tuple or list of two).
struct ChoiceList {
  // A plain str item sets only the value of its entry; the display text is written only for a
  // pair.
  std::vector<edit::annot::ChoiceValue> choices;
};

}  // namespace pagewren::pyapi

namespace pagewren::py {

namespace {

// The sequence rule of list arguments: a str is refused, so is anything
// that is no sequence; otherwise `item` converts each element.
template <class F>
Result<bool> each_item(PyObject* o, F&& item) {
  // This test must come before the sequence test, because a str is itself a sequence. Without it
  // "abc" given as choice values would turn into the three choices "a", "b" and "c".
  if (PyUnicode_Check(o)) return raise(PyExc_TypeError, "Can't extract `str` to `Vec`");
  if (!PySequence_Check(o)) return raise_not_instance(o, "Sequence");
  const Py_ssize_t n = PySequence_Size(o);
  // A negative size means that Python's own length call raised, so the error is already set and is
  // only passed on.
  if (n < 0) return fail();
  // The size is read once. If converting an item runs Python code that shortens the list, the next
  // PySequence_GetItem returns null and the loop stops with that error; items added meanwhile are
  // not visited.
  for (Py_ssize_t i = 0; i < n; ++i) {
    // PySequence_GetItem returns a new reference. The owning Object releases it at the end of each
    // pass, on the early return as well.
    Object element = Object::steal(PySequence_GetItem(o, i));
    // The null test has to come first, as `item` uses the pointer at once. fail() is given no
    // message here, so a callback that returns false must leave a Python error set.
    if (!element || !item(element.get())) return fail();
  }
  return true;
}

}  // namespace

// A specialisation has to be declared in a namespace that encloses its template, which is why the
// pyapi namespace is closed above and reopened below. It must also stand before the method table
// that uses it.
template <>
struct ArgConv<pyapi::QuadList> {
  // The list is built in a local and returned only when each element has converted, so a bad
  // element in the middle yields an error and no partial list.
  static Result<pyapi::QuadList> convert(PyObject* o) {
    pyapi::QuadList out;
    auto ok = each_item(o, [&](PyObject* element) {
      // A rectangle (x0, y0, x1, y1), as search_for gives them by default,
      // stands for its quad.
      if (PyTuple_Check(element) && PyTuple_Size(element) == 4) {
        std::array<double, 4> r{};
        if (!float_tuple_items(element, 4, r.data())) return false;
        // The corners go row by row, not round the outline: (10, 20, 110, 32) becomes (10, 20),
        // (110, 20), (10, 32), (110, 32). In page space, with y down, that is top left, top right,
        // bottom left, bottom right.
        out.quads.push_back(core::Quad{{r[0], r[1]}, {r[2], r[1]}, {r[0], r[3]}, {r[2], r[3]}});
        return true;
      }
      // Whatever is not a tuple of four lands here and is held to the rule of eight numbers; that
      // includes a list of four, since only a tuple counts as a rectangle.
      std::array<double, 8> v{};
      if (!float_tuple_items(element, 8, v.data())) return false;
      // The numbers are paired as they come, with no sorting of corners. To match the rectangle
      // (10, 20, 110, 32) a caller gives 10, 20, 110, 20, 10, 32, 110, 32.
      out.quads.push_back(core::Quad{{v[0], v[1]}, {v[2], v[3]}, {v[4], v[5]}, {v[6], v[7]}});
      return true;
    });
    if (!ok) return fail();
    return out;
  }
};

template <>
struct ArgConv<pyapi::StrokeList> {
  static Result<pyapi::StrokeList> convert(PyObject* o) {
    pyapi::StrokeList out;
    auto ok = each_item(o, [&](PyObject* element) {
      // Each stroke goes through the same converter as the `points` argument of the polygon
      // creators, so both follow one rule for what a point list is.
      auto points = ArgConv<std::vector<std::array<double, 2>>>::convert(element);
      if (!points) return false;
      // The entry is added only after the points have converted. The reference holds just for this
      // pass, because the next emplace_back may move the vector's storage.
      std::vector<core::Point>& stroke = out.strokes.emplace_back();
      stroke.reserve(points->size());
      for (const auto& p : *points) stroke.push_back({p[0], p[1]});
      return true;
    });
    if (!ok) return fail();
    return out;
  }
};

template <>
struct ArgConv<pyapi::ChoiceList> {
  static Result<pyapi::ChoiceList> convert(PyObject* o) {
    pyapi::ChoiceList out;
    auto ok = each_item(o, [&](PyObject* element) {
      edit::annot::ChoiceValue choice;
      // Only a tuple or list of exactly two items is read as a pair. A tuple of three goes to the
      // else branch, where it would have to convert as a single string.
      if (!PyUnicode_Check(element) && (PyTuple_Check(element) || PyList_Check(element)) &&
          PySequence_Size(element) == 2) {
        Object value = Object::steal(PySequence_GetItem(element, 0));
        Object display = Object::steal(PySequence_GetItem(element, 1));
        // Both items are checked before either is converted, since the converters receive the raw
        // pointers.
        if (!value || !display) return false;
        auto v = ArgConv<std::string>::convert(value.get());
        if (!v) return false;
        auto d = ArgConv<std::string>::convert(display.get());
        if (!d) return false;
        // The first item is the value and the second the display text: ("de", "German") stores
        // value "de" and display "German".
        choice.value = std::move(*v);
        choice.display = std::move(*d);
      } else {
        auto text = ArgConv<std::string>::convert(element);
        if (!text) return false;
        choice.value = std::move(*text);
      }
      out.choices.push_back(std::move(choice));
      return true;
    });
    if (!ok) return fail();
    return out;
  }
};

}  // namespace pagewren::py

namespace pagewren::pyapi {

namespace {

using py::Given;
using py::Result;
using Color = std::array<double, 3>;
using Points = std::vector<std::array<double, 2>>;
using api::AnnotKind;

// Stands in for an omitted outline colour and for an omitted text colour of free text and widgets.
// It does not stand in for an explicit None, which means no colour.
constexpr api::Rgb kBlack{0.0, 0.0, 0.0};

// Components are handed on unchanged; nothing here clamps them or checks their range.
api::Rgb rgb(const Color& c) { return {c[0], c[1], c[2]}; }

// Keeps "no colour" distinct from black: an empty optional stays empty, while (0, 0, 0) becomes a
// real black.
std::optional<api::Rgb> optional_rgb(const std::optional<Color>& c) {
  if (!c) return std::nullopt;
  return rgb(*c);
}

// `color`: black when omitted, none for an explicit None.
std::optional<api::Rgb> stroke(const Given<std::optional<Color>>& color) {
  // Two layers are tested in turn. The outer one tells whether the argument was passed, the inner
  // one whether it was None: omitted gives black, color=None gives no colour, color=(1, 0, 0)
  // gives red. Dropping the outer layer would merge the first two cases.
  if (!color) return kBlack;
  return optional_rgb(*color);
}

std::vector<core::Point> points_of(const Points& pts) {
  std::vector<core::Point> out;
  out.reserve(pts.size());
  for (const auto& p : pts) out.push_back({p[0], p[1]});
  return out;
}

// The common last step of the annotation creators: an engine error becomes a Python exception,
// otherwise the handle is moved out. Raising needs the interpreter lock, which these members never
// give up.
Result<api::AnnotHandle> made(api::Result<api::AnnotHandle> r) {
  if (!r) return api_error_to_pyerr(std::move(r.error()));
  return std::move(*r);
}

// ---- creation ----

Result<api::AnnotHandle> add_text_annot(const api::Page& self, core::Point point, std::string text,
                                        Given<std::string> icon) {
  // The fallback "Note" is repeated in the signature text of the method table, so the two have to
  // change together.
  return made(api::add_text_annot(self, point, text, icon ? *icon : std::string("Note")));
}

Result<api::AnnotHandle> add_freetext_annot(const api::Page& self, core::Rect rect, std::string text,
                                            Given<double> fontsize, Given<Color> text_color,
                                            std::optional<Color> fill_color, Given<std::int64_t> align) {
  // `align` goes to the engine unchecked here, unlike in insert_textbox, where align_of maps
  // values outside 0..3 to left. The text colour has no "none" case, whereas a missing fill stays
  // missing.
  return made(api::add_freetext_annot(self, rect, text, fontsize.value_or(11.0),
                                      text_color ? rgb(*text_color) : kBlack, optional_rgb(fill_color),
                                      align.value_or(0)));
}

// The kind is a template parameter rather than an argument, so each kind is a function of its own
// whose address the method table can name. add_shape works the same way.
template <AnnotKind Kind>
Result<api::AnnotHandle> add_markup(const api::Page& self, QuadList quads) {
  return made(api::add_text_markup_annot(self, quads.quads, Kind));
}

template <AnnotKind Kind>
Result<api::AnnotHandle> add_shape(const api::Page& self, core::Rect rect, Given<std::optional<Color>> color,
                                   std::optional<Color> fill) {
  // With neither colour given the shape gets a black outline and no fill; color=None with a fill
  // gives the fill alone.
  return made(api::add_shape_annot(self, rect, stroke(color), optional_rgb(fill), Kind));
}

Result<api::AnnotHandle> add_line_annot(const api::Page& self, core::Point p1, core::Point p2,
                                        Given<std::optional<Color>> color) {
  return made(api::add_line_annot(self, p1, p2, stroke(color)));
}

Result<api::AnnotHandle> add_polygon_annot(const api::Page& self, Points points, Given<std::optional<Color>> color,
                                           std::optional<Color> fill) {
  return made(api::add_poly_annot(self, points_of(points), stroke(color), optional_rgb(fill), AnnotKind::Polygon));
}

Result<api::AnnotHandle> add_polyline_annot(const api::Page& self, Points points, Given<std::optional<Color>> color) {
  // Shares the engine call with the polygon; the kind tells them apart, and the fill is fixed to
  // none because this member takes no fill argument.
  return made(api::add_poly_annot(self, points_of(points), stroke(color), std::nullopt, AnnotKind::PolyLine));
}

Result<api::AnnotHandle> add_ink_annot(const api::Page& self, StrokeList strokes, Given<std::optional<Color>> color) {
  return made(api::add_ink_annot(self, strokes.strokes, stroke(color)));
}

Result<api::AnnotHandle> add_stamp_annot(const api::Page& self, core::Rect rect, Given<std::string> stamp) {
  return made(api::add_stamp_annot(self, rect, stamp ? *stamp : std::string("Approved")));
}

Result<api::AnnotHandle> add_caret_annot(const api::Page& self, core::Point point) {
  return made(api::add_caret_annot(self, point));
}

Result<api::AnnotHandle> add_file_annot(const api::Page& self, core::Point point, py::ByteSeq bytes,
                                        std::string filename, std::optional<std::string> desc) {
  // A view, not a copy: it points into `bytes`, which must outlive the engine call. The by-value
  // parameter does, as it lives until this function returns.
  const core::BytesView data(reinterpret_cast<const char*>(bytes.data.data()), bytes.data.size());
  return made(api::add_file_annot(self, point, data, filename, desc));
}

Result<api::AnnotHandle> add_redact_annot(const api::Page& self, core::Rect rect, std::optional<Color> fill,
                                          std::optional<std::string> text) {
  // This only places the annotation and removes no page content; that happens when
  // apply_redactions runs. A missing fill is passed on as missing, and apply_redactions then
  // paints the area black.
  return made(api::add_redact_annot(self, rect, optional_rgb(fill), text));
}

Result<api::WidgetHandle> add_widget(const api::Page& self, core::Rect rect, std::string field_name,
                                    std::int32_t field_type, Given<std::string> field_value,
                                    Given<std::int64_t> field_flags, Given<ChoiceList> choice_values,
                                    Given<Color> text_color, Given<std::string> text_font,
                                    Given<double> text_fontsize) {
  // Fields whose argument is omitted and that are set under an `if` below keep the value
  // WidgetSpec starts with; the others get their default here.
  api::WidgetSpec request;
  request.rect = rect;
  request.field_name = std::move(field_name);
  request.field_type = field_type;
  if (field_value) request.field_value = std::move(*field_value);
  request.field_flags = field_flags.value_or(0);
  if (choice_values) request.choice_values = std::move(choice_values->choices);
  request.text_color = text_color ? rgb(*text_color) : kBlack;
  if (text_font) request.text_font = std::move(*text_font);
  request.text_fontsize = text_fontsize.value_or(0.0);
  auto widget = api::add_widget(self, request);
  // Repeats the steps of made(), which is written for AnnotHandle and cannot take a WidgetHandle.
  if (!widget) return api_error_to_pyerr(std::move(widget.error()));
  return std::move(*widget);
}

// ---- listing and deletion ----

Result<std::vector<api::AnnotHandle>> annots(const api::Page& self) {
  auto r = api::annots(self);
  if (!r) return api_error_to_pyerr(std::move(r.error()));
  return std::move(*r);
}

Result<std::optional<api::AnnotHandle>> first_annot(const api::Page& self) {
  // Builds the whole listing and keeps its first entry, so the result agrees with annots()[0]. A
  // listing error raises; it is not turned into None.
  auto r = api::annots(self);
  if (!r) return api_error_to_pyerr(std::move(r.error()));
  // front() on an empty vector is undefined, so the page without annotations has to be answered
  // first, with None.
  if (r->empty()) return std::optional<api::AnnotHandle>();
  return std::optional<api::AnnotHandle>(std::move(r->front()));
}

// Unlike annots, the engine call returns a plain vector, so this member has no error of the engine
// to translate.
std::vector<std::uint32_t> annot_xrefs(const api::Page& self) { return api::annot_xrefs(self); }

std::vector<std::string> annot_names(const api::Page& self) { return api::annot_names(self); }

Result<py::None> delete_annot(const api::Page& self, std::uint32_t xref) {
  return api_status(api::delete_annot(self, xref));
}

std::vector<api::WidgetHandle> widgets(const api::Page& self) { return api::widgets(self); }

std::optional<api::WidgetHandle> first_widget(const api::Page& self) {
  std::vector<api::WidgetHandle> all = api::widgets(self);
  // As in first_annot, emptiness is settled before front() is touched.
  if (all.empty()) return std::nullopt;
  return std::move(all.front());
}

}  // namespace

std::vector<PyMethodDef> page_annot_methods() {
  using py::def;
  // The defaults shown in the signature strings repeat those the functions apply, such as 11.0 for
  // the font size and "Approved" for the stamp. No null end entry is included, yet CPython reads a
  // method table up to one, so it has to be added after the last entry.
  return {
      def<&add_text_annot, "add_text_annot($self, point, text, *, icon=\"Note\")",
          "Adds a `/Text` (sticky-note) annotation whose icon hangs from `point` (page space, as for every "
          "annotation and widget creator; /Rect stores user space).">(),
      def<&add_freetext_annot,
          "add_freetext_annot($self, rect, text, *, fontsize=11.0, text_color=..., fill_color=None, align=0)",
          "Adds a `/FreeText` annotation; its text reads upright as the page is displayed.">(),
      def<&add_markup<AnnotKind::Highlight>, "add_highlight_annot($self, quads)",
          "Adds a `/Highlight` annotation over `quads`: quad 8-tuples or rectangles (page space, as "
          "search_for gives them).">(),
      def<&add_markup<AnnotKind::Underline>, "add_underline_annot($self, quads)",
          "Adds an `/Underline` annotation.">(),
      def<&add_markup<AnnotKind::StrikeOut>, "add_strikeout_annot($self, quads)",
          "Adds a `/StrikeOut` annotation.">(),
      def<&add_markup<AnnotKind::Squiggly>, "add_squiggly_annot($self, quads)",
          "Adds a `/Squiggly` annotation.">(),
      def<&add_shape<AnnotKind::Square>, "add_rect_annot($self, rect, *, color=..., fill=None)",
          "Adds a `/Square` (rect) annotation.">(),
      def<&add_shape<AnnotKind::Circle>, "add_circle_annot($self, rect, *, color=..., fill=None)",
          "Adds a `/Circle` annotation.">(),
      def<&add_line_annot, "add_line_annot($self, p1, p2, *, color=...)", "Adds a `/Line` annotation.">(),
      def<&add_polygon_annot, "add_polygon_annot($self, points, *, color=..., fill=None)",
          "Adds a `/Polygon` annotation.">(),
      def<&add_polyline_annot, "add_polyline_annot($self, points, *, color=...)",
          "Adds a `/PolyLine` annotation.">(),
      def<&add_ink_annot, "add_ink_annot($self, strokes, *, color=...)",
          "Adds an `/Ink` annotation. `strokes` is a\nlist of point lists.">(),
      def<&add_stamp_annot, "add_stamp_annot($self, rect, *, stamp=\"Approved\")", "Adds a `/Stamp` annotation, upright as the page is displayed.">(),
      def<&add_caret_annot, "add_caret_annot($self, point)", "Adds a `/Caret` annotation at `point`.">(),
      def<&add_file_annot, "add_file_annot($self, point, bytes, filename, desc=None)",
          "Adds a `/FileAttachment` annotation embedding `bytes`.">(),
      def<&add_redact_annot, "add_redact_annot($self, rect, *, fill=None, text=None)",
          "Adds a `/Redact` annotation over `rect` (page space).">(),
      def<&annots, "annots($self)", "The annotations on this page.">(),
      def<&annot_xrefs, "annot_xrefs($self)", "The annotation xrefs on this page.">(),
      def<&annot_names, "annot_names($self)", "The annotation names on this page.">(),
      def<&delete_annot, "delete_annot($self, xref)", "Deletes the annotation `xref`.">(),
      def<&add_widget,
          "add_widget($self, rect, field_name, field_type, field_value=\"\", field_flags=0, choice_values=..., "
          "text_color=..., text_font=\"Helv\", text_fontsize=0.0)",
          "Adds a `/Widget` (AcroForm field) annotation over `rect` (page space) and returns its `Widget`.\n"
          "`field_type` is one of the WIDGET_TYPE_ constants (1 push button, 2 check box, 3 combo box, 4 list box, "
          "5 radio button, 6 signature, 7 text); `choice_values` items are str or (value, display) pairs.">(),
      def<&widgets, "widgets($self)", "The form widgets on this page.">(),
  };
}

std::vector<PyGetSetDef> page_annot_attributes() {
  using py::attribute;
  // These are read without a call, as page.first_annot, and each read lists the page's annotations
  // or widgets anew, so the result follows additions and deletions.
  return {
      attribute<&first_annot, "first_annot", "The first annotation, or `None`.">(),
      attribute<&first_widget, "first_widget", "The first widget, or `None`.">(),
  };
}

}  // namespace pagewren::pyapi
