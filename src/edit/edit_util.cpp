/*
 * Splits text and sifts PDF array items in single front-to-back passes. The two splitters return
 * views into the caller's text, so that text must outlive the pieces. The list readers differ in
 * how they treat an item of another kind: one writes a 0 to keep positions aligned with the input,
 * the others leave it out, so an index into their result need not match the input.
 */
#include "edit/edit_util.h"

#include <cmath>

#include "core/utf8.h"

namespace pagewren::edit::edit_util {

std::vector<std::string_view> split_whitespace_vec(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  // npos means no word is open; otherwise this is the byte offset where the current word began.
  std::size_t word = std::string_view::npos;
  while (i < text.size()) {
    // next_code_point moves i past the character, so its start is kept here; a word ends before
    // the white space, not after it.
    const std::size_t at = i;
    const char32_t c = core::next_code_point(text, i);
    if (core::is_white_space(c)) {
      if (word != std::string_view::npos) out.push_back(text.substr(word, at - word));
      word = std::string_view::npos;
    } else if (word == std::string_view::npos) {
      word = at;
    }
  }
  // A word that runs to the end of the text has no white space to close it.
  if (word != std::string_view::npos) out.push_back(text.substr(word));
  return out;
}

std::vector<std::string_view> split_char_vec(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) break;
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  // The rest after the last line feed counts even when empty: "a\n" gives "a" and "", and empty
  // text gives one empty piece.
  out.push_back(text.substr(start));
  return out;
}

std::string collect_chars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  core::for_each_code_point(text, [&](char32_t c) {
    // The result is not UTF-8: U+00E9 becomes the single byte 0xE9. Tabs, line feeds and U+007F to
    // U+009F turn into "?".
    const bool kept = (c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF);
    out.push_back(kept ? static_cast<char>(c) : '?');
  });
  return out;
}

std::vector<double> numbers_or_zero(std::span<const core::PdfObject> items) {
  std::vector<double> out;
  out.reserve(items.size());
  for (const core::PdfObject& o : items) out.push_back(o.as_number().value_or(0.0));
  return out;
}

std::vector<std::uint32_t> collect_ref_numbers(std::span<const core::PdfObject> items) {
  std::vector<std::uint32_t> out;
  for (const core::PdfObject& o : items)
    if (auto r = o.as_ref()) out.push_back(r->num);
  return out;
}

std::vector<core::ObjectRef> collect_array_refs(std::span<const core::PdfObject> items) {
  std::vector<core::ObjectRef> out;
  for (const core::PdfObject& o : items)
    if (auto r = o.as_ref()) out.push_back(*r);
  return out;
}

std::vector<double> collect_numbers(std::span<const core::PdfObject> items) {
  std::vector<double> out;
  for (const core::PdfObject& o : items)
    if (auto v = o.as_number()) out.push_back(*v);
  return out;
}

std::vector<core::Point> collect_number_arrays(std::span<const core::PdfObject> items) {
  std::vector<core::Point> out;
  out.reserve(items.size() / 2);
  // Pairs are fixed by position before types are looked at, so a bad item never shifts the later
  // ones: 1, /X, 3, 4 gives only the point (3, 4).
  for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
    auto x = items[i].as_number();
    auto y = items[i + 1].as_number();
    if (x && y) out.push_back({*x, *y});
  }
  return out;
}

std::vector<std::vector<core::Point>> collect_point_lists(std::span<const core::PdfObject> items) {
  std::vector<std::vector<core::Point>> out;
  // An inner array without a usable pair still adds an empty list.
  for (const core::PdfObject& o : items)
    if (const core::Array* a = o.as_array()) out.push_back(collect_number_arrays(*a));
  return out;
}

core::Status require_finite(std::span<const double> values) {
  for (double v : values)
    if (!std::isfinite(v)) return core::fail(core::CoreError::invalid_argument("non-finite number"));
  return {};
}

core::Status require_finite(std::initializer_list<double> values) {
  // The explicit span picks the other overload; passing the list itself would call this function
  // again.
  return require_finite(std::span<const double>(values.begin(), values.size()));
}

core::Status require_finite(const core::Rect& rect) { return require_finite({rect.x0, rect.y0, rect.x1, rect.y1}); }

}  // namespace pagewren::edit::edit_util
