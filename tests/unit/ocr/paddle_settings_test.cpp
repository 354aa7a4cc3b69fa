/*
 * Checks how detector settings are built from text variables: the defaults, the "thai" profile,
 * and what happens to values that are malformed or out of range. Most tests pass a map through the
 * helper below into settings_from, so they neither read nor change the process environment. The
 * float syntax is tested directly on parse_f32, and the last test goes through real environment
 * variables. The recurring rule is that a value that does not parse leaves the default in place,
 * while some values that do parse are then clamped.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "ocr/paddle/settings.h"
#include "paddle_support.h"

namespace pagewren::ocr::paddle::detect {
namespace {

// A name missing from the map reads as unset (nullopt), whereas a name mapped to "" reads as set
// but empty. The lookup borrows the local map, which lives until settings_from returns.
DetectorSettings with(std::map<std::string, std::string> vars) {
  return settings_from([&](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  });
}

TEST(PaddleSettings, Profiles) {
  const DetectorSettings plain = with({});
  EXPECT_FALSE(plain.merge_x.has_value());
  EXPECT_EQ(plain.limit_side, 736u);
  EXPECT_EQ(plain.bin_thresh, 0.3f);
  EXPECT_EQ(plain.box_thresh, 0.5f);
  EXPECT_EQ(plain.unclip_ratio, 1.6f);
  EXPECT_EQ(plain.min_box_side, 3);
  EXPECT_EQ(plain.merge_y, 0.0f);
  EXPECT_EQ(plain.text_score, 0.5f);

  // The profile alone turns merging on along x and lowers the text score from 0.5 to 0.3.
  const DetectorSettings thai = with({{"SCANWICK_DET_PROFILE", "thai"}});
  ASSERT_TRUE(thai.merge_x.has_value());
  EXPECT_EQ(*thai.merge_x, 2.0f);
  EXPECT_EQ(thai.text_score, 0.3f);
  // Byte for byte: no case folding, no trimming.
  for (const char* other : {"Thai", " thai", "thai ", "THAI", ""}) {
    SCOPED_TRACE(other);
    const DetectorSettings s = with({{"SCANWICK_DET_PROFILE", other}});
    EXPECT_FALSE(s.merge_x.has_value());
    EXPECT_EQ(s.text_score, 0.5f);
  }
}

TEST(PaddleSettings, LimitSide) {
  struct Case {
    const char* value;
    std::uint32_t expected;
  };
  // Parsed values below 32 are raised to it, so "20" and "0" both give 32, but "-5" does not parse
  // as unsigned and falls back to 736. 4294967295 is the largest 32-bit value and is kept; one
  // more overflows to the default. The bytes e3 80 80 are the UTF-8 ideographic space, so trimming
  // covers more than ASCII.
  const Case cases[] = {{" 960 ", 960},      {"+1024", 1024}, {"20", 32},   {"0", 32},         {"-5", 736},
                        {"9.5", 736},        {"abc", 736},    {"", 736},    {"4294967296", 736}, {"4294967295", 4294967295u},
                        {"0x400", 736},      {"1e3", 736},    {"\t\n800\xe3\x80\x80", 800}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(with({{"SCANWICK_DET_LIMIT_SIDE", c.value}}).limit_side, c.expected);
  }
}

TEST(PaddleSettings, MinBoxSide) {
  EXPECT_EQ(with({{"SCANWICK_DET_MIN_BOX_SIDE", "-1"}}).min_box_side, -1);
  EXPECT_EQ(with({{"SCANWICK_DET_MIN_BOX_SIDE", "3.0"}}).min_box_side, 3);
  EXPECT_EQ(with({{"SCANWICK_DET_MIN_BOX_SIDE", "+7"}}).min_box_side, 7);
  // Written as a subtraction because 2147483648 does not fit in an int, so the minimum has no
  // direct int literal.
  EXPECT_EQ(with({{"SCANWICK_DET_MIN_BOX_SIDE", "-2147483648"}}).min_box_side, -2147483647 - 1);
  EXPECT_EQ(with({{"SCANWICK_DET_MIN_BOX_SIDE", "2147483648"}}).min_box_side, 3);
  EXPECT_EQ(with({{"SCANWICK_DET_MIN_BOX_SIDE", "-2147483649"}}).min_box_side, 3);
}

TEST(PaddleSettings, Merging) {
  // Below zero turns merging off, even in the "thai" profile.
  EXPECT_FALSE(with({{"SCANWICK_DET_PROFILE", "thai"}, {"SCANWICK_DET_MERGE_X", "-1"}}).merge_x.has_value());
  // Zero is a real setting, distinct from merging being off. Only values below zero turn it off,
  // so "-0" and NaN, neither of which compares less than zero, stay present.
  const auto zero = with({{"SCANWICK_DET_MERGE_X", "0"}}).merge_x;
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(*zero, 0.0f);
  EXPECT_TRUE(with({{"SCANWICK_DET_MERGE_X", "-0"}}).merge_x.has_value());
  EXPECT_EQ(with({{"SCANWICK_DET_MERGE_X", ".5"}}).merge_x.value_or(-1), 0.5f);
  const auto nan = with({{"SCANWICK_DET_MERGE_X", "nan"}}).merge_x;
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(*nan));
  // Along y there is no off state: negative values and NaN both become 0.
  EXPECT_EQ(with({{"SCANWICK_DET_MERGE_Y", "-2"}}).merge_y, 0.0f);
  EXPECT_EQ(with({{"SCANWICK_DET_MERGE_Y", "nan"}}).merge_y, 0.0f);
  EXPECT_EQ(with({{"SCANWICK_DET_MERGE_Y", "1.5"}}).merge_y, 1.5f);
}

// The float syntax: decimal numbers with an optional exponent and the
// words inf, infinity and nan; nothing else (no hexadecimal, no payloads).
TEST(PaddleSettings, FloatSyntax) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* text;
    std::optional<float> value;  // nullopt: does not parse
    // NaN never equals itself, so those rows need a flag instead of an expected value.
    bool nan = false;
  };
  // Overflow and underflow still parse: 1e39 is above the float maximum of about 3.4e38 and gives
  // infinity, and 1e-50 is below the smallest subnormal and gives zero.
  const Case cases[] = {
      {"1e-3", 0.001f},      {".5", 0.5f},         {"5.", 5.0f},          {"+2", 2.0f},        {"-0.25", -0.25f},
      {"1E+2", 100.0f},      {"INF", inf},         {"-Infinity", -inf},   {"1e39", inf},       {"-1e39", -inf},
      {"1e-50", 0.0f},       {"0.1", 0.1f},        {"nan", 0.0f, true},   {"-NaN", 0.0f, true}, {"0x10", {}},
      {"nan(1)", {}},        {".", {}},            {"", {}},              {"e5", {}},          {"1e", {}},
      {"1.2.3", {}},         {"infin", {}},        {"++1", {}},           {"1 2", {}},         {"0x1p3", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<float> got = parse_f32(c.text);
    if (c.nan) {
      ASSERT_TRUE(got.has_value());
      EXPECT_TRUE(std::isnan(*got));
    } else if (!c.value) {
      // The dereference is safe because the message is evaluated only when the expectation fails,
      // that is, when a value exists.
      EXPECT_FALSE(got.has_value()) << *got;
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, *c.value);
    }
  }
}

TEST(PaddleSettings, FloatVariables) {
  EXPECT_EQ(with({{"SCANWICK_DET_BIN_THRESH", "1e-3"}}).bin_thresh, 0.001f);
  // Unlike the y merge distance, this threshold lets NaN through unchanged.
  EXPECT_TRUE(std::isnan(with({{"SCANWICK_DET_BIN_THRESH", "nan"}}).bin_thresh));
  EXPECT_EQ(with({{"SCANWICK_DET_UNCLIP_RATIO", "INF"}}).unclip_ratio, std::numeric_limits<float>::infinity());
  EXPECT_EQ(with({{"SCANWICK_DET_BOX_THRESH", " 0.7\t"}}).box_thresh, 0.7f);
  EXPECT_EQ(with({{"SCANWICK_TEXT_SCORE", "0.9"}}).text_score, 0.9f);
  EXPECT_EQ(with({{"SCANWICK_TEXT_SCORE", "high"}}).text_score, 0.5f);
  // A value that is not UTF-8 is passed over.
  EXPECT_EQ(with({{"SCANWICK_DET_BOX_THRESH", "0.7\xff"}}).box_thresh, 0.5f);
  // The literal is split because a hex escape takes every hex digit that follows, so "\xff800"
  // would be one oversized escape.
  EXPECT_EQ(with({{"SCANWICK_DET_LIMIT_SIDE", "\xff" "800"}}).limit_side, 736u);
}

// The process environment is read afresh at every call.
TEST(PaddleSettings, ReadFromTheEnvironmentEachTime) {
  {
    testing::ScopedEnv v("SCANWICK_DET_BOX_THRESH", "0.25");
    testing::ScopedEnv p("SCANWICK_DET_PROFILE", "thai");
    EXPECT_EQ(settings_from_env().box_thresh, 0.25f);
    EXPECT_TRUE(settings_from_env().merge_x.has_value());
    EXPECT_EQ(env_f32("SCANWICK_DET_BOX_THRESH").value_or(0), 0.25f);
  }
  // Unset explicitly, so a value inherited from the shell running the tests cannot change the
  // result.
  testing::ScopedEnv v("SCANWICK_DET_BOX_THRESH", std::nullopt);
  EXPECT_EQ(settings_from_env().box_thresh, 0.5f);
  EXPECT_FALSE(env_f32("SCANWICK_DET_BOX_THRESH").has_value());
}

}  // namespace
}  // namespace pagewren::ocr::paddle::detect
