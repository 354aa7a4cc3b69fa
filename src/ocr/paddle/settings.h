#pragma once
// The detector's tunable values. They come from two built-in profiles and
// from environment variables only, read afresh for every recognised image:
//
//   SCANWICK_DET_PROFILE       "thai" (exactly) selects the second profile
//   SCANWICK_DET_LIMIT_SIDE    limit_side, unsigned; at least 32
//   SCANWICK_DET_BIN_THRESH    bin_thresh
//   SCANWICK_DET_BOX_THRESH    box_thresh
//   SCANWICK_DET_UNCLIP_RATIO  unclip_ratio
//   SCANWICK_DET_MIN_BOX_SIDE  min_box_side, signed
//   SCANWICK_DET_MERGE_X       merge_x; below 0 turns merging off
//   SCANWICK_DET_MERGE_Y       merge_y; NaN and negatives give 0
//   SCANWICK_TEXT_SCORE        text_score
//
// Values are trimmed of Unicode white space and parsed strictly (decimal
// digits, a point, an exponent, inf, infinity and nan; no hexadecimal, no
// "nan(...)"). A variable that is unset, not UTF-8 or does not parse leaves
// the profile's value, silently. Reading never fails.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pagewren::ocr::paddle {

struct DetectorSettings {
  std::optional<float> merge_x;  // horizontal merge tolerance in box heights; absent: no merging
  std::uint32_t limit_side = 736;
  float bin_thresh = 0.3f;
  float box_thresh = 0.5f;
  float unclip_ratio = 1.6f;
  std::int32_t min_box_side = 3;
  float merge_y = 0.0f;
  float text_score = 0.5f;
};

namespace detect {

// Looks a variable up: its value, or none when unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The settings from the process environment.
DetectorSettings settings_from_env();
// The settings from the variables `lookup` gives.
DetectorSettings settings_from(const EnvLookup& lookup);

// A float variable: none when unset, not UTF-8 or not a number.
std::optional<float> env_f32(const char* name);

// The parsers, on a value already trimmed. The float value is the 32-bit
// float nearest to the decimal one (overflow gives an infinity).
std::optional<float> parse_f32(std::string_view text);
std::optional<std::uint32_t> parse_u32(std::string_view text);
std::optional<std::int32_t> parse_i32(std::string_view text);

// `text` without leading and trailing Unicode white space.
std::string_view trim_white_space(std::string_view text);

}  // namespace detect
}  // namespace pagewren::ocr::paddle
