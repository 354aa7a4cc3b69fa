/*
 * Forwards page content edits to the edit engine and turns its results into facade results through
 * the two converted overloads. Operations that take an optional-content number run check_oc first,
 * so a bad number is refused before content is written. Drawing can also be recorded:
 * ShapeHandle::record gathers ops, finish closes them into a styled block, and commit hands the
 * blocks to the engine in one call. Font insertion does the most work here, since it decides
 * whether a font program has to be read at all.
 */
#include "api/page_edit.h"

#include <utility>

#include "api/font_handle.h"
#include "edit/content_streams.h"
#include "edit/edit_util.h"
#include "edit/font_insert.h"
#include "edit/image.h"
#include "edit/page_images.h"
#include "edit/resources.h"

namespace pagewren::api {

namespace {

// Moves the value or the error out of the engine result, so the argument is used up by the call.
template <class T>
Result<T> converted(core::Result<T> r) {
  if (!r) return fail(ApiError::from_core(std::move(r.error())));
  return std::move(*r);
}

// The overload for engine calls that yield no value; success becomes an empty result.
Result<void> converted(core::Status s) {
  if (!s) return fail(ApiError::from_core(std::move(s.error())));
  return {};
}

}  // namespace

// Two kinds of failure are kept apart: the lookup itself may fail, which is converted like other
// engine errors, or it succeeds and reports what is wrong with the object. Zero returns before the
// store is consulted.
Status check_oc(core::DocumentStore& store, std::uint32_t oc) {
  if (oc == 0) return {};
  auto fault = edit::resources::oc_fault(store, oc);
  if (!fault) return fail(ApiError::from_core(std::move(fault.error())));
  switch (*fault) {
    case edit::resources::OcFault::None: return {};
    case edit::resources::OcFault::NoObject: return fail(ApiError::runtime("bad xref"));
    case edit::resources::OcFault::NotGroup: return fail(ApiError::value("bad optional content: 'oc'"));
  }
  return {};
}

Result<std::uint64_t> insert_text(const Page& page, core::Point point, std::string_view text,
                                  const edit::TextInsertOptions& options) {
  if (auto ok = check_oc(*page.store, options.oc); !ok) return fail(std::move(ok.error()));
  return converted(edit::text_insert::insert_text(*page.store, page.index, text, options, point.x, point.y));
}

Result<double> insert_textbox(const Page& page, core::Rect rect, std::string_view text,
                              const edit::TextInsertOptions& options) {
  if (auto ok = check_oc(*page.store, options.oc); !ok) return fail(std::move(ok.error()));
  return converted(edit::text_insert::insert_textbox(*page.store, page.index, rect, text, options));
}

// Works in three stages: reuse a font already registered under the name, load a program if one is
// needed, then let the engine insert it. The order matters because the first stage ends the call
// without opening a file.
Result<std::uint32_t> insert_font(const Page& page, std::string_view name, const std::optional<std::string>& fontfile,
                                  std::optional<std::string> fontbuffer, bool set_simple, std::int32_t wmode,
                                  std::int32_t encoding) {
  auto existing = converted(edit::font_insert::existing_font(*page.store, page.index, name));
  if (!existing) return fail(std::move(existing.error()));
  // The outer dereference unwraps the result and the inner one the optional. On a hit the font
  // arguments and options are ignored, so repeating a call with the same name and another file
  // returns the first font.
  if (*existing) return **existing;
  edit::InsertFontOptions options;
  options.set_simple = set_simple;
  options.wmode = wmode;
  options.encoding = encoding;
  // Non-default options are refused by the engine before any font is read;
  // a standard font needs no program.
  const bool needs_program = !set_simple && wmode == 0 && encoding == 0 && !edit::text_insert::base14_name(name);
  // With wmode 1, say, this is false even for an unknown name: the file is not opened and the
  // engine reports the option rather than a file error.
  if (needs_program) {
    if (fontfile) {
      auto bytes = read_font_file(*fontfile);
      if (!bytes) {
        // The path is filled in just where the reader left it empty, so a path it already set is
        // kept.
        if (bytes.error().kind == ApiErrorKind::Io && bytes.error().path.empty()) bytes.error().path = *fontfile;
        return fail(std::move(bytes.error()));
      }
      options.fontbuffer = std::move(*bytes);
    } else {
      // This may still be empty when the caller gave neither a file nor a buffer; the engine call
      // below then runs without a program.
      options.fontbuffer = std::move(fontbuffer);
    }
  }
  return converted(edit::font_insert::insert_font(*page.store, page.index, name, options));
}

Result<std::optional<std::uint32_t>> existing_font(const Page& page, std::string_view name) {
  return converted(edit::font_insert::existing_font(*page.store, page.index, name));
}

Result<void> draw_line(const Page& page, core::Point p1, core::Point p2, edit::Rgb color, double width) {
  return converted(edit::drawing::draw_line(*page.store, page.index, p1, p2, color, width));
}

Result<void> draw_rect(const Page& page, core::Rect rect, std::optional<edit::Rgb> color,
                       std::optional<edit::Rgb> fill, double width) {
  return converted(edit::drawing::draw_rect(*page.store, page.index, rect, color, fill, width));
}

Result<void> draw_circle(const Page& page, core::Point center, double radius, std::optional<edit::Rgb> color,
                         std::optional<edit::Rgb> fill, double width) {
  return converted(edit::drawing::draw_circle(*page.store, page.index, center, radius, color, fill, width));
}

Result<void> draw_oval(const Page& page, core::Rect rect, std::optional<edit::Rgb> color,
                       std::optional<edit::Rgb> fill, double width) {
  return converted(edit::drawing::draw_oval(*page.store, page.index, rect, color, fill, width));
}

Result<void> draw_bezier(const Page& page, core::Point p1, core::Point p2, core::Point p3, core::Point p4,
                         edit::Rgb color, double width) {
  return converted(edit::drawing::draw_bezier(*page.store, page.index, p1, p2, p3, p4, color, width));
}

Result<void> draw_polyline(const Page& page, const std::vector<core::Point>& points, edit::Rgb color, double width) {
  return converted(edit::drawing::draw_polyline(*page.store, page.index, points, color, width));
}

// The op is checked while still in the caller's parameter and moved into the list afterwards, so a
// refusal leaves the open ops unchanged.
Result<void> ShapeHandle::record(edit::drawing::ShapeOp op) {
  if (auto ok = edit::drawing::check_op(op); !ok) return converted(std::move(ok));
  ops.push_back(std::move(op));
  return {};
}

// Both checks run on the local style copy before the members are touched. After a failure the open
// ops are still there, and finish can be called again with a corrected style.
Result<void> ShapeHandle::finish(edit::FinishStyle style) {
  if (auto ok = edit::edit_util::require_finite({style.width}); !ok) return converted(std::move(ok));
  if (style.dashes) {
    auto dashes = edit::drawing::normalize_dashes(*style.dashes);
    // The message quotes the dash string as the caller wrote it, which works because the
    // normalised form replaces it only after this test.
    if (!dashes) return fail(ApiError::value("bad dashes: " + *style.dashes));
    style.dashes = std::move(*dashes);
  }
  // There is no test for an empty op list, so calling finish twice in a row appends a second block
  // without ops.
  blocks.push_back({std::move(ops), std::move(style)});
  // A moved-from vector has an unspecified content; clearing it makes sure the next record starts
  // a new block and does not repeat ops of the finished one.
  ops.clear();
  return {};
}

// The optional-content numbers of the finished blocks are checked before anything is handed over,
// so one bad block stops the whole commit with the recording still intact. Ops recorded after the
// last finish are passed along separately, without a style. Being callable on an rvalue only, it
// makes the caller give the handle up explicitly.
Result<void> ShapeHandle::commit(bool overlay) && {
  for (const edit::drawing::ShapeBlock& block : blocks)
    if (auto ok = check_oc(*store, block.style.oc); !ok) return fail(std::move(ok.error()));
  return converted(edit::drawing::commit_shape(*store, index, std::move(blocks), std::move(ops), overlay));
}

// Raw RGB needs both dimensions. If just one is given it is ignored and the stream is treated as a
// JPEG file.
Result<std::string> insert_image(const Page& page, core::Rect rect, std::string stream,
                                 std::optional<std::uint32_t> width, std::optional<std::uint32_t> height,
                                 std::uint32_t oc) {
  if (auto ok = check_oc(*page.store, oc); !ok) return fail(std::move(ok.error()));
  if (width && height)
    return converted(edit::image::insert_rgb_image(*page.store, page.index, rect, *width, *height, stream, oc));
  return converted(edit::image::insert_jpeg_image(*page.store, page.index, rect, std::move(stream), oc));
}

Result<void> replace_image(const Page& page, std::string_view name_or_xref, std::string jpeg) {
  return converted(edit::page_images::replace_image(*page.store, page.index, name_or_xref, std::move(jpeg)));
}

Result<void> delete_image(const Page& page, std::string_view name_or_xref) {
  return converted(edit::page_images::delete_image(*page.store, page.index, name_or_xref));
}

Result<void> wrap_contents(const Page& page) {
  return converted(edit::content_streams::wrap_contents(*page.store, page.index));
}

Result<void> clean_contents(const Page& page) {
  return converted(edit::content_streams::clean_contents(*page.store, page.index));
}

Result<void> set_contents(const Page& page, std::uint32_t xref) {
  return converted(edit::content_streams::set_contents(*page.store, page.index, xref));
}

// Looks the page up by its reference, not its index, and returns a plain vector, so there is no
// error for the caller to handle.
std::vector<std::uint32_t> get_contents(const Page& page) {
  return edit::content_streams::content_numbers(*page.store, page.page_ref);
}

std::string read_contents(const Page& page) { return edit::content_streams::read_contents(*page.store, page.page_ref); }

}  // namespace pagewren::api
