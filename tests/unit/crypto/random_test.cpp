#include "crypto/random.h"

#include <gtest/gtest.h>

namespace pagewren::crypto {
namespace {

TEST(Random, FillsAndDiffers) {
    auto a = random_iv();
    auto b = random_iv();
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    std::array<std::uint8_t, 1000> big{};
    ASSERT_TRUE(random_bytes(big));
    int zeros = 0;
    for (auto v : big) zeros += v == 0;
    EXPECT_LT(zeros, 50);
    EXPECT_TRUE(random_bytes({}));
}

TEST(SecretBytes, WipingAllocatorBehavesLikeVector) {
    SecretBytes s(10, 7);
    s.resize(1000, 8);
    EXPECT_EQ(s[0], 7);
    EXPECT_EQ(s[999], 8);
    const SecretBytes t = s;
    EXPECT_EQ(s, t);
}

}  // namespace
}  // namespace pagewren::crypto
