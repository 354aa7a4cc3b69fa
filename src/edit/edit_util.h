#pragma once
// Small conversions shared by the editing code: text into words or lines,
// text into single-byte codes, and numbers and references out of the items
// of a PDF array. Pure functions: no state, no failure, no locking; lists
// come back in input order and references are never resolved.
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/geometry.h"
#include "core/object.h"

namespace pagewren::edit::edit_util {

// The maximal runs of characters that are not Unicode White_Space, in order.
std::vector<std::string_view> split_whitespace_vec(std::string_view text);
// The text cut at every line feed: n line feeds give n + 1 pieces, empty ones
// included; a carriage return stays in its piece.
std::vector<std::string_view> split_char_vec(std::string_view text);
// One byte per character: U+0020..U+007E and U+00A0..U+00FF as their own
// byte, every other character "?".
std::string collect_chars(std::string_view text);
// Integers and reals as doubles, every other item 0.
std::vector<double> numbers_or_zero(std::span<const core::PdfObject> items);
// The object numbers of the reference items.
std::vector<std::uint32_t> collect_ref_numbers(std::span<const core::PdfObject> items);
// The reference items.
std::vector<core::ObjectRef> collect_array_refs(std::span<const core::PdfObject> items);
// The integer and real items as doubles; other items skipped.
std::vector<double> collect_numbers(std::span<const core::PdfObject> items);
// The items in consecutive pairs, each pair of numbers a point (a pair with
// another item is dropped, an odd last item ignored).
std::vector<core::Point> collect_number_arrays(std::span<const core::PdfObject> items);
// The array items, each turned into points as collect_number_arrays does;
// other items skipped.
std::vector<std::vector<core::Point>> collect_point_lists(std::span<const core::PdfObject> items);

// Every editing call that takes points, rectangles, matrices, widths or
// sizes checks them first: a NaN or an infinity fails with the
// invalid-argument error "non-finite number", before anything changes.
core::Status require_finite(std::span<const double> values);
core::Status require_finite(std::initializer_list<double> values);
core::Status require_finite(const core::Rect& rect);

}  // namespace pagewren::edit::edit_util
