// The TextPage class: the extracted text of one page served in every text
// form, plus search, text in a rectangle or between two points, and a size
// statistic. Python code cannot construct one; Page.get_textpage makes them.
#include "python/textpage.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <type_traits>
#include <variant>

#include "api/image_info.h"
#include "api/text.h"
#include "python/dicts.h"
#include "python/geometry.h"

namespace pagewren::pyapi {

namespace {

using py::Given;
using py::Result;

double width(const PyTextPage& self) { return self.text.width; }
double height(const PyTextPage& self) { return self.text.height; }

// Common path of the named extract methods, which differ only in the format string they pass.
// Sorting is fixed at false here, so the output keeps the order in which textpage_extract gets it.
Result<py::Object> extract(const PyTextPage& self, std::string_view format) {
  return textpage_extract(self, format, false);
}

Result<py::Object> extract_text(const PyTextPage& self) { return extract(self, "text"); }
Result<py::Object> extract_words(const PyTextPage& self) { return extract(self, "words"); }
Result<py::Object> extract_blocks(const PyTextPage& self) { return extract(self, "blocks"); }
Result<py::Object> extract_dict(const PyTextPage& self) { return extract(self, "dict"); }
Result<py::Object> extract_rawdict(const PyTextPage& self) { return extract(self, "rawdict"); }
Result<py::Object> extract_json(const PyTextPage& self) { return extract(self, "json"); }
Result<py::Object> extract_rawjson(const PyTextPage& self) { return extract(self, "rawjson"); }
Result<py::Object> extract_html(const PyTextPage& self) { return extract(self, "html"); }
Result<py::Object> extract_xhtml(const PyTextPage& self) { return extract(self, "xhtml"); }
Result<py::Object> extract_xml(const PyTextPage& self) { return extract(self, "xml"); }

// A page's text as str; an ill-formed sequence becomes U+FFFD rather than
// failing the call.
Result<py::Object> text_to_py(const std::string& s) {
  PyObject* o = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
  // A null result means Python has already set the exception, so fail() only passes the failure
  // on.
  if (!o) return py::fail();
  return py::Object::steal(o);
}

Result<py::Object> extract_textbox(const PyTextPage& self, core::Rect rect) {
  // The lambda returns a finished std::string and the lock is held again before text_to_py starts,
  // as decoding creates a Python object and needs the interpreter.
  return text_to_py(py::without_gil([&] { return api::text_in_rect(self.text, rect); }));
}

Result<py::Object> extract_selection(const PyTextPage& self, core::Point a, core::Point b) {
  return text_to_py(py::without_gil([&] { return api::selection_text(self.text, a, b); }));
}

// The smallest rectangle holding a quad's corners; NaN coordinates take no
// part.
core::Rect quad_bounds(const core::Quad& q) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  // Starts inside out so that the first real coordinate replaces each bound: fmin(inf, 3) and
  // fmax(-inf, 3) both give 3. If all four values of an axis are NaN, that axis stays at inf and
  // -inf.
  core::Rect r{inf, inf, -inf, -inf};
  for (const core::Point& p : {q.ul, q.ur, q.ll, q.lr}) {
    // fmin and fmax return the other operand when one is NaN, which std::min and std::max do not
    // promise. With x values 10, NaN, 12 and 50 the result runs from 10 to 50.
    r.x0 = std::fmin(r.x0, p.x);
    r.y0 = std::fmin(r.y0, p.y);
    r.x1 = std::fmax(r.x1, p.x);
    r.y1 = std::fmax(r.y1, p.y);
  }
  return r;
}

// The needle is a std::string owned by this call, so it stays valid while the lock is released,
// whatever becomes of the Python str it came from. Leaving out `quads` counts as false.
Result<py::Object> search(const PyTextPage& self, std::string needle, Given<bool> quads) {
  // The payload never changes, so the search reads it in place.
  auto hits = py::without_gil([&] { return api::search_text(self.text, needle); });
  if (quads.value_or(false)) return py::Object::steal(py::to_python(std::move(hits)));
  // One rectangle per hit, in the order of the hits. A slanted hit loses its slant: corners (0,
  // 0), (10, 5), (-2, 4) and (8, 9) become (-2, 0, 10, 9).
  std::vector<core::Rect> rects;
  rects.reserve(hits.size());
  for (const core::Quad& q : hits) rects.push_back(quad_bounds(q));
  return py::Object::steal(py::to_python(std::move(rects)));
}

Result<py::Object> imginfo_to_py(const api::ImgInfo& r) {
  py::Object dict = py::Object::steal(PyDict_New());
  if (!dict) return py::fail();
  PyObject* d = dict.get();
  // The && chain stops at the first entry that fails, so no further value is converted while a
  // Python exception is pending. The half-filled dictionary is then dropped, not returned.
  const bool ok = set_item(d, "number", py::to_python(r.number)) &&
                  set_item(d, "bbox", py::to_python(r.bbox)) &&
                  set_item(d, "transform", py::to_python(r.transform)) &&
                  set_item(d, "width", py::to_python(r.width)) &&
                  set_item(d, "height", py::to_python(r.height)) &&
                  set_item(d, "colorspace", py::to_python(r.n)) &&
                  set_item(d, "cs-name", py::to_python(r.cs_name)) &&
                  set_item(d, "xres", py::to_python(r.xres)) &&
                  set_item(d, "yres", py::to_python(r.yres)) &&
                  set_item(d, "bpc", py::to_python(r.bpc)) &&
                  set_item(d, "size", py::to_python(r.size)) &&
                  set_item(d, "has-mask", py::to_python(r.has_mask));
  if (!ok) return py::fail();
  return dict;
}

// The image records of a page-built text page describe the page behind it,
// whatever clip it was built with; those of the other kinds describe the
// image blocks it holds.
std::vector<api::ImgInfo> textpage_extract_imginfo_nogil(const PyTextPage& self) {
  return py::without_gil([&] {
    // The backing type chooses the source of the records. The choice is made with if constexpr
    // because each branch uses members that only its own type has, and std::visit needs the same
    // return type from every branch.
    return std::visit(
        [&](const auto& backing) {
          using B = std::decay_t<decltype(backing)>;
          if constexpr (std::is_same_v<B, api::Page>) {
            return api::extract_imginfo(backing);
          } else if constexpr (std::is_same_v<B, SnapshotBacking>) {
            return api::imginfo_from_blocks(*backing.images, self.text);
          } else {
            // Reached for DisplayListBacking, the one alternative left. A type added to the
            // variant would also land here, and would compile only if it had matching `flags` and
            // `images`.
            return api::recorded_imginfo(self.text, backing.flags, *backing.images);
          }
        },
        self.backing);
  });
}

Result<py::Object> extract_imginfo(const PyTextPage& self) {
  // The records are plain C++ values gathered with the lock released; the Python objects are built
  // from them afterwards, with the lock held.
  const std::vector<api::ImgInfo> records = textpage_extract_imginfo_nogil(self);
  // The list is created at full length with empty slots, which the loop fills by index. If a
  // record fails half-way the list is dropped with slots still empty, which Python's list clean-up
  // allows.
  py::Object list = py::Object::steal(PyList_New(static_cast<Py_ssize_t>(records.size())));
  if (!list) return py::fail();
  for (std::size_t i = 0; i < records.size(); ++i) {
    auto item = imginfo_to_py(records[i]);
    if (!item) return py::fail();
    // PyList_SetItem takes over the reference, so the item must give it up with release();
    // otherwise it would be dropped twice.
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item->release());
  }
  return list;
}

// Adds fixed weights over the text model instead of measuring memory. One block with one line and
// one span of 5 characters and a text size of 5 gives 40 + 120 + 96 + 392 + 960 + 5 = 1613. A
// block without lines adds just 120, and an empty page gives 40.
std::uint64_t poolsize(const PyTextPage& self) {
  std::uint64_t size = 40;
  for (const auto& block : self.text.blocks) {
    size += 120;
    for (const auto& line : block.lines) {
      size += 96;
      for (const auto& span : line.spans) size += 392 + 192 * span.chars.size() + span.text.size();
    }
  }
  return size;
}

// Width and height rounded to whole numbers, halves to even.
std::string textpage_repr(const PyTextPage& self) {
  // "%.0f" can print more than 300 digits for a huge double, so snprintf cuts the text to the
  // buffer. A page of 612.5 by 792 shows as 612x792.
  char size[128];
  std::snprintf(size, sizeof size, "%.0fx%.0f", self.text.width, self.text.height);
  return "<pagewren._core.TextPage blocks=" + std::to_string(self.text.blocks.size()) + " " + size + ">";
}

}  // namespace

api::Result<api::TextPageSnapshot> snapshot_textpage(const PyTextPage& page) {
  // The text is copied first and the image store starts empty; one of the three branches then
  // fills it. They work on the copy in `out`, since `page` may be in use by other calls at the
  // same time.
  api::TextPageSnapshot out{page.text, {}};
  if (const auto* from_page = std::get_if<api::Page>(&page.backing)) {
    auto images = api::promote_target_images(*from_page, out.text);
    // The error is handed on and the copy is dropped, so a caller never gets a snapshot with its
    // images missing.
    if (!images) return api::fail(std::move(images.error()));
    out.images = std::move(*images);
  } else if (const auto* snapshot = std::get_if<SnapshotBacking>(&page.backing)) {
    // Copies the store itself, not the shared pointer, so that changes to the new snapshot cannot
    // reach the text page it came from.
    out.images = *snapshot->images;
  } else {
    // With the other two types ruled out above, std::get finds the recording; on any other type it
    // would throw.
    const auto& recorded = std::get<DisplayListBacking>(page.backing);
    out.images = api::image_store(out.text.blocks, recorded.images, recorded.flags);
  }
  return out;
}

// Picks the route by backing first and by format second. In each route the engine work ends before
// Python objects are built, because the builders need the interpreter lock.
py::Result<py::Object> textpage_extract(const PyTextPage& page, std::string_view format, bool sort) {
  if (const auto* from_page = std::get_if<api::Page>(&page.backing)) {
    // Each form with its own default flags.
    return page_text_output(*from_page, format, std::nullopt, &page.text, sort);
  }
  // The comparison is exact, so "DICT" is not taken as a dictionary form here and goes on to the
  // general extraction below.
  const bool dict = format == "dict" || format == "rawdict";
  if (const auto* snapshot = std::get_if<SnapshotBacking>(&page.backing)) {
    const api::TextPageImageStore& store = *snapshot->images;
    if (dict) {
      auto blocks = py::without_gil([&] { return api::assembled_blocks(page.text, store); });
      return build_text_dict(blocks, format == "rawdict", sort, page.text.width, page.text.height);
    }
    // Sorted text is ordered by line, so it has to be built from the text model; it cannot be
    // sorted once it is a single string. A snapshot has no flags value for the whole page, hence
    // the fixed kTextFlags.
    if (sort && is_text_form(format)) return sorted_text_output(page.text, api::kTextFlags);
    api::TextOutput output = py::without_gil([&] { return api::extract_dispatch(store, page.text, format); });
    return text_output_to_py(std::move(output), sort);
  }
  const auto& recorded = std::get<DisplayListBacking>(page.backing);
  if (dict) {
    // The flags stored with the recording are used for every form, in place of defaults for each
    // form.
    auto blocks = py::without_gil([&] { return api::recorded_blocks(page.text, recorded.flags, *recorded.images); });
    return build_text_dict(blocks, format == "rawdict", sort, page.text.width, page.text.height);
  }
  api::TextOutput output =
      py::without_gil([&] { return api::extract(page.text, format, recorded.flags, *recorded.images); });
  return text_output_to_py(std::move(output), sort);
}

}  // namespace pagewren::pyapi

// The result points into the Python object and owns nothing, so it is valid only while the caller
// keeps the argument alive.
pagewren::py::Result<pagewren::pyapi::PyTextPage*> pagewren::py::ArgConv<pagewren::pyapi::PyTextPage*>::convert(
    PyObject* o) {
  using pagewren::pyapi::PyTextPage;
  PyTypeObject* type = ClassOf<PyTextPage>::type();
  if (!type) return fail();
  // An exact type match, not an isinstance test; an object of another type must pass the `native`
  // look-up below.
  if (Py_TYPE(o) == type) return &instance<PyTextPage>(o)->value;
  if (o != Py_None) {
    // The wrapper holds its native page for as long as it lives, and the
    // caller holds the wrapper for the call; a `native` made afresh for
    // this look-up (held by nobody else) would not outlive it and is refused.
    Object native = Object::steal(PyObject_GetAttrString(o, "native"));
    // The local `native` holds one reference itself. An object also stored in its wrapper
    // therefore counts at least 2 and is accepted, while one made for this look-up counts 1. After
    // the return the wrapper's own reference keeps the page alive.
    if (native && Py_TYPE(native.get()) == type && Py_REFCNT(native.get()) > 1)
      return &instance<PyTextPage>(native.get())->value;
    // A failed look-up leaves an exception such as AttributeError set; it is cleared so that the
    // caller sees the type error raised next.
    PyErr_Clear();
  }
  return raise_not_instance_of(o, type);
}

PyTypeObject* pagewren::py::ClassOf<pagewren::pyapi::PyTextPage>::type() {
  using namespace pagewren::pyapi;
  return class_once<PyTextPage>([] {
    // The tables are static because the finished type keeps pointers into them. The empty last
    // entry marks the end, and without it Python would read past the array.
    static PyMethodDef methods[] = {
        def<&extract_text, "extractText($self)", "Plain text.">(),
        def<&extract_words, "extractWORDS($self)",
            "Word tuples (x0, y0, x1, y1, word, block_no, line_no, word_no).">(),
        def<&extract_blocks, "extractBLOCKS($self)",
            "Block tuples (x0, y0, x1, y1, text, block_no, block_type).">(),
        def<&extract_dict, "extractDICT($self)", "The structured text dictionary.">(),
        def<&extract_rawdict, "extractRAWDICT($self)",
            "The structured text dictionary with characters instead of span texts.">(),
        def<&extract_json, "extractJSON($self)", "The structured text as a JSON string.">(),
        def<&extract_rawjson, "extractRAWJSON($self)",
            "The structured text as a JSON string with per-character detail.">(),
        def<&extract_html, "extractHTML($self)", "The page as positioned HTML.">(),
        def<&extract_xhtml, "extractXHTML($self)", "The page as XHTML paragraphs.">(),
        def<&extract_xml, "extractXML($self)", "The page as character-level XML.">(),
        def<&extract_textbox, "extractTextbox($self, rect)",
            "The text contained in `rect`, an (x0, y0, x1, y1) tuple.">(),
        def<&extract_selection, "extractSelection($self, a, b)",
            "The text between two points `a` and `b`, like a mouse drag. Both points are (x, y) "
            "tuples.">(),
        def<&search, "search($self, needle, quads=False)",
            "Searches the page for `needle`. Returns a list of quad 8-tuples when `quads`, else a "
            "list of rect 4-tuples.">(),
        def<&extract_imginfo, "extractIMGINFO($self)",
            "One dict per image painted on the page: number, bbox, transform, width, height, "
            "colorspace (component count), cs-name, xres, yres, bpc, size and has-mask.">(),
        def<&poolsize, "poolsize($self)",
            "An estimate of the byte footprint of the page's text model.">(),
        {},
    };
    static PyGetSetDef getset[] = {
        attribute<&width, "width", "The page width in device space.">(),
        attribute<&height, "height", "The page height in device space.">(),
        {},
    };
    return ClassSpec{
        .name = "pagewren._core.TextPage",
        .doc = "",
        .methods = methods,
        .getset = getset,
        .slots = {repr<&textpage_repr>()},
    };
  });
}
