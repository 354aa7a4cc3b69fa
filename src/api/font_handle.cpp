/*
 * Thin adapters between the font engine and the facade, turning engine errors into ApiError and a
 * missing glyph name into empty text.
 */
#include "api/font_handle.h"

#include <utility>

#include "api/open.h"
#include "fonts/glyph_list.h"

namespace pagewren::api {

Font standard_font(std::string_view name) { return Font::standard(name); }

Result<Font> font_from_program(core::BytesView program, std::string_view name, std::uint32_t face_index) {
  // The cast changes the element type of the view and copies nothing, so the program's bytes must
  // outlive this call.
  auto font = Font::from_program(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(program.data()), program.size()), name,
      face_index);
  if (!font) return fail(ApiError::unsupported("font program: " + font.error().message));
  return std::move(*font);
}

// The limit works out to 256 * 1,048,576 = 268,435,456 bytes.
Result<core::Bytes> read_font_file(const std::string& path) { return read_regular_file(path, kMaxFontFileBytes); }

std::uint32_t glyph_name_to_unicode(std::string_view name) { return fonts::agl::glyph_name_to_unicode(name); }

std::string unicode_to_glyph_name(std::uint32_t code_point) {
  return fonts::agl::unicode_to_glyph_name(code_point).value_or(std::string());
}

}  // namespace pagewren::api
