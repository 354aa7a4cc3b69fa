#include "api/page_edit.h"

#include <utility>

#include "api/open.h"
#include "edit/font_insert.h"

namespace pagewren::api {

namespace {

template <class T>
Result<T> converted(core::Result<T> r) {
  if (!r) return fail(ApiError::from_core(std::move(r.error())));
  return std::move(*r);
}

}  // namespace

Result<std::uint64_t> insert_text(const Page& page, core::Point point, std::string_view text,
                                  const edit::TextInsertOptions& options) {
  return converted(edit::text_insert::insert_text(*page.store, page.index, text, options, point.x, point.y));
}

Result<double> insert_textbox(const Page& page, core::Rect rect, std::string_view text,
                              const edit::TextInsertOptions& options) {
  return converted(edit::text_insert::insert_textbox(*page.store, page.index, rect, text, options));
}

Result<std::uint32_t> insert_font(const Page& page, std::string_view name, const std::optional<std::string>& fontfile,
                                  std::optional<std::string> fontbuffer, bool set_simple, std::int32_t wmode,
                                  std::int32_t encoding) {
  auto existing = converted(edit::font_insert::existing_font(*page.store, page.index, name));
  if (!existing) return fail(std::move(existing.error()));
  if (*existing) return **existing;
  edit::InsertFontOptions options;
  options.set_simple = set_simple;
  options.wmode = wmode;
  options.encoding = encoding;
  // Non-default options are refused by the engine before any font is read;
  // a standard font needs no program.
  const bool needs_program = !set_simple && wmode == 0 && encoding == 0 && !edit::text_insert::base14_name(name);
  if (needs_program) {
    if (fontfile) {
      auto bytes = read_regular_file(*fontfile);
      if (!bytes) return fail(std::move(bytes.error()));
      options.fontbuffer = std::move(*bytes);
    } else {
      options.fontbuffer = std::move(fontbuffer);
    }
  }
  return converted(edit::font_insert::insert_font(*page.store, page.index, name, options));
}

Result<std::optional<std::uint32_t>> existing_font(const Page& page, std::string_view name) {
  return converted(edit::font_insert::existing_font(*page.store, page.index, name));
}

}  // namespace pagewren::api
