/*
 * Builds the detector's settings by layering: struct defaults first, then the profile, then each
 * variable that parses. Values reach settings_from through a lookup function, so the process
 * environment and a supplied table take the same path. Numeric variables go through trimmed and
 * then one of the three parsers; none from either step means the layer below stands. The parsers
 * share no state and expect text that is already trimmed.
 */
#include "ocr/paddle/settings.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

#include "core/utf8.h"

namespace pagewren::ocr::paddle::detect {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Only `a` is folded, and only its ASCII letters, so `b` must be given in lower case.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

// Whether `text` (no sign) is digits, a point with digits on at least one
// side, and an optional exponent.
bool is_decimal(std::string_view text) {
  std::size_t i = 0;
  std::size_t int_digits = 0;
  std::size_t frac_digits = 0;
  while (i < text.size() && is_digit(text[i])) ++i, ++int_digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i, ++frac_digits;
  }
  // Rejects "." and "e5", while "1." and ".5" pass with digits on one side.
  if (int_digits + frac_digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  // Leftover characters fail the whole value: "1.5x" stops at x with i = 3 of 4.
  return i == text.size();
}

// A value trimmed, or none when the variable is unset or not UTF-8.
std::optional<std::string> trimmed(const EnvLookup& lookup, const char* name) {
  std::optional<std::string> raw = lookup(name);
  // Validity is checked before trimming because trim_white_space decodes code points.
  if (!raw || !core::is_valid_utf8(*raw)) return std::nullopt;
  // Copied because the trimmed view points into `raw`, which dies on return.
  return std::string(trim_white_space(*raw));
}

std::optional<std::string> from_process(const char* name) {
  // The pointer belongs to the environment and a later setenv may invalidate it, so the text is
  // copied at once.
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t cp;
    const std::size_t next = core::decode_utf8(text, begin, cp);
    if (!core::is_white_space(cp)) break;
    begin = next;
  }
  // `end` moves past each code point that is not white space, so inner spaces survive and a
  // trailing run is dropped. Text of white space alone leaves begin == end, an empty view.
  std::size_t end = begin;
  for (std::size_t i = begin; i < text.size();) {
    char32_t cp;
    const std::size_t next = core::decode_utf8(text, i, cp);
    if (!core::is_white_space(cp)) end = next;
    i = next;
  }
  return text.substr(begin, end - begin);
}

std::optional<float> parse_f32(std::string_view text) {
  bool negative = false;
  // The sign is taken off here because from_chars accepts no '+'. A second sign, as in "--5", then
  // fails is_decimal.
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  float value;
  if (equals_ignoring_case(text, "inf") || equals_ignoring_case(text, "infinity")) {
    value = std::numeric_limits<float>::infinity();
  } else if (equals_ignoring_case(text, "nan")) {
    value = std::numeric_limits<float>::quiet_NaN();
  } else if (is_decimal(text)) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars leaves `value` unset in this case, so it must be assigned before use.
    if (ec == std::errc::result_out_of_range) {
      // Past the float range (an infinity) or below its smallest step (zero
      // or a subnormal): the double's value rounded to float says which.
      double wide = 0;
      std::from_chars(text.data(), text.data() + text.size(), wide);
      // "1e39" fits a double but exceeds the largest float, giving infinity; "1e-50" casts to
      // zero.
      value = std::isinf(wide) || std::fabs(wide) > std::numeric_limits<float>::max()
                  ? std::numeric_limits<float>::infinity()
                  : static_cast<float>(wide);
    } else if (ec != std::errc() || end != text.data() + text.size()) {
      return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  // Refuses a minus sign or a second plus. Too large a number, such as 4294967296, fails in
  // from_chars below and gives none, not a clamped value.
  for (char c : text)
    if (!is_digit(c)) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::int32_t> parse_i32(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (!is_digit(c)) return std::nullopt;
  std::uint64_t magnitude = 0;
  for (char c : text) {
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after every digit, so the 64-bit sum cannot wrap however long the text. 2^31 itself
    // passes, since -2147483648 is valid.
    if (magnitude > std::uint64_t{1} << 31) return std::nullopt;
  }
  // Negated in 64 bits because 2^31 has no positive int32 form.
  if (negative) return static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude));
  if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
  return static_cast<std::int32_t>(magnitude);
}

DetectorSettings settings_from(const EnvLookup& lookup) {
  DetectorSettings s;
  // Compared untrimmed, unlike the other variables: "thai " with a trailing space selects nothing.
  const std::optional<std::string> profile = lookup("SCANWICK_DET_PROFILE");
  if (profile && *profile == "thai") {
    s.merge_x = 2.0f;
    s.text_score = 0.3f;
  }
  const auto f32 = [&](const char* name) -> std::optional<float> {
    const std::optional<std::string> v = trimmed(lookup, name);
    return v ? parse_f32(*v) : std::nullopt;
  };
  // Values 0 to 31 are raised to 32; "-5" does not parse and keeps the current value.
  if (const auto v = trimmed(lookup, "SCANWICK_DET_LIMIT_SIDE"))
    if (const auto n = parse_u32(*v)) s.limit_side = std::max<std::uint32_t>(*n, 32);
  if (const auto v = f32("SCANWICK_DET_BIN_THRESH")) s.bin_thresh = *v;
  if (const auto v = f32("SCANWICK_DET_BOX_THRESH")) s.box_thresh = *v;
  if (const auto v = f32("SCANWICK_DET_UNCLIP_RATIO")) s.unclip_ratio = *v;
  if (const auto v = trimmed(lookup, "SCANWICK_DET_MIN_BOX_SIDE"))
    if (const auto n = parse_i32(*v)) s.min_box_side = *n;
  if (const auto v = f32("SCANWICK_DET_MERGE_X")) {
    // Zero is stored as a tolerance, which differs from the absent value that disables merging.
    if (*v < 0)
      s.merge_x.reset();
    else
      s.merge_x = *v;
  }
  // Testing for > 0 sends NaN to 0 as well, since comparisons with NaN are false.
  if (const auto v = f32("SCANWICK_DET_MERGE_Y")) s.merge_y = *v > 0 ? *v : 0.0f;
  if (const auto v = f32("SCANWICK_TEXT_SCORE")) s.text_score = *v;
  return s;
}

DetectorSettings settings_from_env() { return settings_from(from_process); }

std::optional<float> env_f32(const char* name) {
  const std::optional<std::string> v = trimmed(from_process, name);
  return v ? parse_f32(*v) : std::nullopt;
}

}  // namespace pagewren::ocr::paddle::detect
