#pragma once
// Facade of page content editing: text, textboxes and font resources.
//
// Each operation runs one edit engine call on the page (by its index) and
// converts the engine error with ApiError::from_core. The engine holds the
// store's edit mutex for the whole edit, so the binding may run these without
// the interpreter lock. None of them changes the number or order of pages.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/document.h"
#include "api/error.h"
#include "core/geometry.h"
#include "edit/text_insert.h"

namespace pagewren::api {

// Lines of text from a point of top-left page space; the number of lines.
Result<std::uint64_t> insert_text(const Page& page, core::Point point, std::string_view text,
                                  const edit::TextInsertOptions& options);

// Text wrapped into a rectangle of top-left page space; the height left free
// (negative when text did not fit).
Result<double> insert_textbox(const Page& page, core::Rect rect, std::string_view text,
                              const edit::TextInsertOptions& options);

// Registers a font resource under exactly `name` and returns its object
// number: an existing font of that name; a standard 14 font for a standard
// name or alias; otherwise the TrueType program read from the regular file
// `fontfile` (which wins) or given in `fontbuffer`, embedded whole. A file
// that cannot be read is an Io error.
Result<std::uint32_t> insert_font(const Page& page, std::string_view name, const std::optional<std::string>& fontfile,
                                  std::optional<std::string> fontbuffer, bool set_simple, std::int32_t wmode,
                                  std::int32_t encoding);

// The object number of the font resource `name`, or none.
Result<std::optional<std::uint32_t>> existing_font(const Page& page, std::string_view name);

}  // namespace pagewren::api
