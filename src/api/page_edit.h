#pragma once
// Facade of page content editing: text, textboxes, font resources, vector
// drawing (one-shot and recorded shapes), images and the content streams.
//
// Each operation runs one edit engine call on the page (by its index) and
// converts the engine error with ApiError::from_core, after check_oc for an
// `oc` argument. The engine holds the
// store's edit mutex for the whole edit, so the binding may run these without
// the interpreter lock. None of them changes the number or order of pages.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/document.h"
#include "api/error.h"
#include "core/geometry.h"
#include "edit/drawing.h"
#include "edit/text_insert.h"

namespace pagewren::api {

// Checks an `oc` argument (0 passes: no optional content): a Runtime error
// "bad xref" when no object has that number, a Value error "bad optional
// content: 'oc'" when the object is no OCG or OCMD. The operations below that
// take an `oc` run this first.
Status check_oc(core::DocumentStore& store, std::uint32_t oc);

// Lines of text from a point of page space, upright as the page is
// displayed; the number of lines.
Result<std::uint64_t> insert_text(const Page& page, core::Point point, std::string_view text,
                                  const edit::TextInsertOptions& options);

// Text wrapped into a rectangle of page space; the height left free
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

// ---- vector drawing (coordinates in page space, see core::PageSpace) ----

Result<void> draw_line(const Page& page, core::Point p1, core::Point p2, edit::Rgb color, double width);
Result<void> draw_rect(const Page& page, core::Rect rect, std::optional<edit::Rgb> color,
                       std::optional<edit::Rgb> fill, double width);
Result<void> draw_circle(const Page& page, core::Point center, double radius, std::optional<edit::Rgb> color,
                         std::optional<edit::Rgb> fill, double width);
Result<void> draw_oval(const Page& page, core::Rect rect, std::optional<edit::Rgb> color,
                       std::optional<edit::Rgb> fill, double width);
Result<void> draw_bezier(const Page& page, core::Point p1, core::Point p2, core::Point p3, core::Point p4,
                         edit::Rgb color, double width);
Result<void> draw_polyline(const Page& page, const std::vector<core::Point>& points, edit::Rgb color, double width);

// A recorded shape of one page (by index, looked up at commit): the ops of
// the open block and the finished blocks. Recording touches no document.
struct ShapeHandle {
  core::StoreHandle store;
  std::uint64_t index = 0;
  std::vector<edit::drawing::ShapeOp> ops;
  std::vector<edit::drawing::ShapeBlock> blocks;

  // An empty recording for the page.
  static ShapeHandle for_page(const Page& page) { return ShapeHandle{page.store, page.index, {}, {}}; }

  // Records one drawing call; a NaN or infinite number is refused
  // ("invalid argument: non-finite number") and nothing is recorded.
  Result<void> record(edit::drawing::ShapeOp op);
  // Closes the open ops into a block with `style`; its width must be finite
  // and its dashes are checked and normalised first (Syntax "bad dashes:
  // {}"); nothing is recorded on failure.
  Result<void> finish(edit::FinishStyle style);
  // Writes every block as one content stream, on top of the page content or,
  // with `overlay` false, beneath it. Consumes the recording.
  Result<void> commit(bool overlay) &&;
};

// ---- images ----

// A JPEG file (`width` or `height` missing) or width x height raw RGB
// samples into `rect`; the image's resource name.
Result<std::string> insert_image(const Page& page, core::Rect rect, std::string stream,
                                 std::optional<std::uint32_t> width, std::optional<std::uint32_t> height,
                                 std::uint32_t oc);
// The image named by resource name or object number, replaced in place.
Result<void> replace_image(const Page& page, std::string_view name_or_xref, std::string jpeg);
Result<void> delete_image(const Page& page, std::string_view name_or_xref);

// ---- content streams ----

Result<void> wrap_contents(const Page& page);
Result<void> clean_contents(const Page& page);
Result<void> set_contents(const Page& page, std::uint32_t xref);
// The object numbers /Contents names (never fails).
std::vector<std::uint32_t> get_contents(const Page& page);
// The decoded content joined by line feeds (never fails).
std::string read_contents(const Page& page);

}  // namespace pagewren::api
