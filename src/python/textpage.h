// The TextPage class and the routines that turn text pages into Python
// values: the option dispatcher shared by Page.get_text and the TextPage
// extract methods, the sorted plain text, the text dictionaries ("dict",
// "rawdict") and the tuple forms ("blocks", "words").
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api/display_list.h"
#include "api/document.h"
#include "api/text.h"
#include "api/text_assembly.h"
#include "python/frame.h"

namespace pagewren::pyapi {

// A text page assembled by extension or replay: its own image store with
// the flags of each block.
struct SnapshotBacking {
  std::shared_ptr<const api::TextPageImageStore> images;
};

// A text page laid out from a recording: the flags it was built with and
// the recording's images.
struct DisplayListBacking {
  std::uint32_t flags = 0;
  std::shared_ptr<const api::DisplayImageStore> images;
};

// Where a text page's image data and extraction settings come from: the
// page it was built from (its images resolved against the page, each form
// with its default flags), a snapshot, or a recording.
using TextPageBacking = std::variant<api::Page, SnapshotBacking, DisplayListBacking>;

// The payload of a Python TextPage: the text model it owns and its backing.
// Never changed after creation, so any number of calls may read it at once;
// the backing's handles keep the document or the recording's images alive
// as long as the TextPage lives.
struct PyTextPage {
  api::TextPage text;
  TextPageBacking backing;
};

// An owned copy of a text page with an image store of its own, the start of
// every extension (no interpreter lock needed: it touches no Python
// object). Fails only for a page-built text page whose image blocks cannot
// be read from the page ("cannot promote ...").
api::Result<api::TextPageSnapshot> snapshot_textpage(const PyTextPage& page);

// A snapshot-backed text page over an assembled text page.
PyTextPage assembled_textpage(api::TextPageSnapshot snapshot);

// A text page in the form `format` as its backing serves it, with the
// records sorted by their top-left corners when `sort` ("text" in any
// letter case sorts its lines). The engine work runs without the
// interpreter lock.
py::Result<py::Object> textpage_extract(const PyTextPage& page, std::string_view format, bool sort);

// The Python result of one text option for a page, from `textpage` when
// given (built for the call otherwise): the sorted plain text for "text" in
// any letter case with `sort`; the text dictionary for exactly "dict" or
// "rawdict"; otherwise the facade's form converted by text_output_to_py.
// Engine work runs without the interpreter lock.
py::Result<py::Object> page_text_output(const api::Page& page, std::string_view option,
                                        std::optional<std::uint32_t> flags, const api::TextPage* textpage,
                                        bool sort);

// The page's lines ordered by their top-left corners (y, then x, then block
// and line), one per output line; with flag 16 a line ending in "-" is
// joined to the next line of its block without the hyphen. A final newline
// when there is any line; "" otherwise.
std::string sorted_line_items(const api::TextPage& textpage, std::uint32_t flags);

// Whether `option` is "text" in any letter case (the form that `sort`
// orders by lines).
bool is_text_form(std::string_view option);

// The plain text of a text page with its lines in top-left order (see
// sorted_line_items), built without the interpreter lock.
py::Result<py::Object> sorted_text_output(const api::TextPage& textpage, std::uint32_t flags);

// str for the string forms, a list of 7-tuples (blocks) or 8-tuples (words),
// sorted by top-left corner when `sort`; a dict for the dictionary forms.
py::Result<py::Object> text_output_to_py(api::TextOutput output, bool sort);

// The "dict" / "rawdict" result from detailed blocks (raw: characters instead
// of span texts); `sort` orders the blocks by their top-left corners.
py::Result<py::Object> build_text_dict(std::span<const text::OutputBlock> blocks, bool raw, bool sort, double width,
                                       double height);

// The Page members for text; the Page class adds them to its table.
std::vector<PyMethodDef> page_text_methods();

}  // namespace pagewren::pyapi

PAGEWREN_PY_CLASS(pagewren::pyapi::PyTextPage, false);

// A text page argument: a TextPage of this module, or the public text page
// that DisplayList.get_textpage returns, whose `native` is one.
template <>
struct pagewren::py::ArgConv<pagewren::pyapi::PyTextPage*> {
  static Result<pagewren::pyapi::PyTextPage*> convert(PyObject* o);
};
