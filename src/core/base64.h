#pragma once
// Base64 (the standard alphabet with '=' padding) beside the other byte
// codecs of the core. Pure functions, no state.
#include <optional>
#include <string>
#include <string_view>

namespace pagewren::core {

// Standard base64 with padding, no line breaks.
std::string base64_encode(std::string_view bytes);

// Lenient base64 as written in data: URIs and mail: the standard and the
// URL-safe alphabet alike ('+' and '-' are 62, '/' and '_' are 63); tab,
// line feed, form feed, carriage return and space are skipped anywhere;
// any number of '=' may end the data, mixed with white space, but no data
// character may follow one; a final group of 2 or 3 characters gives 1 or 2
// bytes (unused low bits may be set). None for any other character, for data
// after '=' and for a final group of a single character. The output never
// exceeds three quarters of the input.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace pagewren::core
