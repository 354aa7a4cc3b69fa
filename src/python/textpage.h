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
#include <vector>

#include "api/document.h"
#include "api/text.h"
#include "python/frame.h"

namespace pagewren::pyapi {

// The payload of a Python TextPage: the text model it owns and the page it
// was built from, against which its image blocks are resolved. Never changed
// after creation, so any number of calls may read it at once; the page's
// store handle keeps the document alive as long as the TextPage lives.
struct PyTextPage {
  api::TextPage text;
  api::Page page;
};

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
