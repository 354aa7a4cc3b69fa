/*
 * Checks the random source and what depends on it, first working and then replaced by one that
 * fails. The replacement is shared by the whole process, so a guard puts the real source back
 * however the test ends. The last test covers the container used for secrets.
 */
#include "crypto/random.h"

#include <gtest/gtest.h>

#include "crypto/standard.h"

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
    // A uniform source gives about 1000 / 256, or 4, zero bytes. A buffer left unfilled would give
    // 1000.
    EXPECT_LT(zeros, 50);
    EXPECT_TRUE(random_bytes({}));
}

// Without the operating system's random source nothing that needs fresh
// randomness is made any other way: AES-256 setup and AES encryption fail.
TEST(Random, FailureFailsSetupAndIvs) {
    // A failed ASSERT returns from the test early. The destructor still runs then, so later tests
    // do not inherit the failing source.
    struct Restore {
        ~Restore() { set_random_source_for_testing(nullptr); }
    } restore;
    set_random_source_for_testing([](std::span<std::uint8_t>) { return false; });

    auto iv = random_iv();
    ASSERT_FALSE(iv);
    EXPECT_EQ(iv.error().to_string(), "random source failed: operating system random source unavailable");

    EncryptionOptions opt;
    opt.user_password = to_secret(as_bytes("u"));
    opt.method = EncryptionMethod::Aes256;
    auto made = new_encryption(opt, {});
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind, CryptoErrorKind::RandomUnavailable);

    const Bytes key16(16, 1), key32(32, 1);
    EXPECT_FALSE(encrypt_data(key16, 1, 0, as_bytes("x"), CryptMethod::AesV2));
    EXPECT_FALSE(encrypt_data(key32, 1, 0, as_bytes("x"), CryptMethod::AesV3));
    // Methods that need no randomness still work.
    EXPECT_TRUE(encrypt_data(key16, 1, 0, as_bytes("x"), CryptMethod::Rc4));
    opt.method = EncryptionMethod::Aes128;
    // The MD5-based setup derives its key from passwords and id, so it succeeds here; only
    // encrypting data with AES needs a random IV.
    EXPECT_TRUE(new_encryption(opt, Bytes(16, 0)));

    set_random_source_for_testing(nullptr);
    EXPECT_TRUE(random_iv());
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
