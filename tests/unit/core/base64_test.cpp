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

}  // namespace
}  // namespace pagewren::core
