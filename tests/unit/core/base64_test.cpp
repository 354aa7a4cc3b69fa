/*
 * Checks base64 in both directions: exact encodings, the lenient forms the decoder accepts, the
 * inputs it refuses, and a round trip over many lengths. Decoding returns an optional, so refused
 * input is an empty result and not an empty string.
 */
#include <gtest/gtest.h>

#include "core/base64.h"

namespace pagewren::core {
namespace {

TEST(Base64, EncodePadding) {
  const struct {
    std::string in, out;
  } cases[] = {{"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {"\xff\xfe\xfd\xfc", "//79/A=="}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(base64_encode(c.in), c.out);
  }
}

// In "YR" the R is 010001; its top two bits complete the byte 0x61 and the low four are dropped.
// "+-+-" is four times 111110, which regroups to FB EF BE.
TEST(Base64, DecodeAcceptsBothAlphabetsWhiteSpaceAndShortGroups) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"YQ==", "a"},
      {"YWI=", "ab"},
      {"YWJj", "abc"},
      {"YQ", "a"},                        // no padding
      {"YWI", "ab"},
      {"YR", "a"},                        // unused low bits set
      {"//79/A==", "\xff\xfe\xfd\xfc"},   // standard alphabet
      {"__79_A", "\xff\xfe\xfd\xfc"},     // URL-safe alphabet
      {"+-+-", "\xfb\xef\xbe"},           // '+' and '-' are both 62
      {" Y W\tJ\nj\r\f ", "abc"},         // white space anywhere
      {"YQ= =\n=", "a"},                  // any number of '=' mixed with white space
      {"YWJj====", "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const auto got = base64_decode(c.in);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.out);
  }
}

TEST(Base64, DecodeRefusesBadInput) {
  // A single left-over character carries only six bits, too few for a byte. The last string needs
  // its explicit length: without it the NUL would cut it to "YQ", which is valid.
  const std::string cases[] = {"Y", "YWJjZ", "YQ==YQ", "YQ=a", "YW.J", "YW\vJj", "Y\x80Q=", std::string("YQ\0=", 4)};
  for (const std::string& in : cases) {
    SCOPED_TRACE(in);
    EXPECT_FALSE(base64_decode(in).has_value());
  }
}

TEST(Base64, DecodeUndoesEncode) {
  std::string bytes;
  // 37 is odd, so 300 steps pass through all 256 byte values.
  for (int i = 0; i < 300; ++i) bytes.push_back(static_cast<char>(i * 37 + 11));
  // A step of 7 moves the length through all three remainders modulo 3, covering each padding
  // form.
  for (std::size_t n = 0; n <= bytes.size(); n += 7) {
    SCOPED_TRACE(n);
    EXPECT_EQ(base64_decode(base64_encode(bytes.substr(0, n))), bytes.substr(0, n));
  }
}

}  // namespace
}  // namespace pagewren::core
