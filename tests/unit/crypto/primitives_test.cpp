#include "crypto/primitives.h"

#include <gtest/gtest.h>

#include "hex.h"

namespace pagewren::crypto {
namespace {
using namespace test;
namespace p = primitives;

// NIST SP 800-38A F.2 (CBC) and F.1.5 (ECB) vectors.
const Bytes kIv = unhex("000102030405060708090a0b0c0d0e0f");
const Bytes kPlain2 = unhex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
const Bytes kKey128 = unhex("2b7e151628aed2a6abf7158809cf4f3c");
const Bytes kKey256 = unhex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");

TEST(Aes, KnownAnswerUnpadded) {
    auto c128 = p::aes128_cbc_encrypt_nopad(kKey128, kIv, kPlain2);
    ASSERT_TRUE(c128);
    EXPECT_EQ(hex(*c128), "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2");
    auto c256 = p::aes256_cbc_encrypt_nopad(kKey256, kIv, kPlain2);
    ASSERT_TRUE(c256);
    EXPECT_EQ(hex(*c256), "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d");
    auto d256 = p::aes256_cbc_decrypt_nopad(kKey256, kIv, *c256);
    ASSERT_TRUE(d256);
    EXPECT_EQ(*d256, kPlain2);

    auto e = p::aes256_ecb_encrypt_block(kKey256, ByteView(kPlain2).first(16));
    ASSERT_TRUE(e);
    EXPECT_EQ(hex(*e), "f3eed1bdb5d2a03c064b5a7e3db181f8");
    auto d = p::aes256_ecb_decrypt_block(kKey256, *e);
    ASSERT_TRUE(d);
    EXPECT_EQ(hex(*d), hex(ByteView(kPlain2).first(16)));
}

TEST(Aes, PaddedEncryptionAddsOneToSixteenBytes) {
    for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 100u}) {
        Bytes pt(n, 0x5a);
        auto c = p::aes128_cbc_encrypt(kKey128, kIv, pt);
        ASSERT_TRUE(c);
        EXPECT_EQ(c->size(), 16 * (n / 16 + 1)) << n;
        auto back = p::aes128_cbc_decrypt(kKey128, kIv, *c);
        ASSERT_TRUE(back) << n;
        EXPECT_EQ(*back, pt);

        auto c2 = p::aes256_cbc_encrypt(kKey256, kIv, pt);
        ASSERT_TRUE(c2);
        EXPECT_EQ(c2->size(), 16 * (n / 16 + 1)) << n;
        auto back2 = p::aes256_cbc_decrypt(kKey256, kIv, *c2);
        ASSERT_TRUE(back2) << n;
        EXPECT_EQ(*back2, pt);
    }
    // The padded form of the NIST plaintext starts with the NIST ciphertext.
    auto c = p::aes128_cbc_encrypt(kKey128, kIv, kPlain2);
    ASSERT_TRUE(c);
    EXPECT_EQ(hex(ByteView(*c).first(32)), "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2");
}

TEST(Aes, LengthErrors) {
    struct Case {
        std::size_t len;
    };
    for (std::size_t len : {0u, 15u, 17u, 33u}) {
        Bytes ct(len, 1);
        auto a = p::aes128_cbc_decrypt(kKey128, kIv, ct);
        ASSERT_FALSE(a) << len;
        EXPECT_EQ(a.error().to_string(), "malformed /Encrypt: AES-128 ciphertext length not a multiple of 16");
        auto b = p::aes256_cbc_decrypt(kKey256, kIv, ct);
        ASSERT_FALSE(b);
        EXPECT_EQ(b.error().message, "AES-256 ciphertext length not a multiple of 16");
        auto c = p::aes256_cbc_decrypt_nopad(kKey256, kIv, ct);
        ASSERT_FALSE(c);
        EXPECT_EQ(c.error().message, "AES-256 no-pad input not a multiple of 16");
        EXPECT_EQ(c.error().kind, CryptoError::Kind::Malformed);
    }
    // Wrong key sizes are refused rather than read past.
    EXPECT_FALSE(p::aes128_cbc_decrypt(kKey256, kIv, Bytes(16)));
    EXPECT_FALSE(p::aes256_cbc_encrypt(kKey128, kIv, Bytes(16)));
    EXPECT_FALSE(p::aes128_cbc_encrypt(kKey128, ByteView(kIv).first(8), Bytes(16)));
    // Unaligned unpadded encryption is reported, not undefined.
    EXPECT_FALSE(p::aes128_cbc_encrypt_nopad(kKey128, kIv, Bytes(17)));
}

// Encrypt a chosen final block without padding so that decryption sees it.
Bytes with_tail(const Bytes& key, std::initializer_list<std::uint8_t> tail) {
    Bytes block(16, 0x41);
    std::copy(tail.begin(), tail.end(), block.end() - tail.size());
    return *p::aes128_cbc_encrypt_nopad(key, kIv, block);
}

TEST(Aes, PaddingChecks) {
    struct Case {
        std::initializer_list<std::uint8_t> tail;
        int removed;  // -1: unpad error
    };
    const Case cases[] = {
        {{0x00}, -1}, {{0x11}, -1}, {{3, 3, 3}, 3}, {{2, 3}, -1}, {{1}, 1},
    };
    for (const auto& c : cases) {
        auto r = p::aes128_cbc_decrypt(kKey128, kIv, with_tail(kKey128, c.tail));
        if (c.removed < 0) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().to_string(), "malformed /Encrypt: AES-128 PKCS#7 unpad failed");
        } else {
            ASSERT_TRUE(r);
            EXPECT_EQ(r->size(), 16u - c.removed);
        }
    }
    // Sixteen bytes of 16 give an empty plaintext.
    Bytes full(16, 16);
    auto ct = *p::aes128_cbc_encrypt_nopad(kKey128, kIv, full);
    auto r = p::aes128_cbc_decrypt(kKey128, kIv, ct);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty());

    Bytes bad(16, 0x41);
    auto ct256 = *p::aes256_cbc_encrypt_nopad(kKey256, kIv, bad);
    auto r256 = p::aes256_cbc_decrypt(kKey256, kIv, ct256);
    ASSERT_FALSE(r256);
    EXPECT_EQ(r256.error().message, "AES-256 PKCS#7 unpad failed");
    // Unpadded decryption returns every byte.
    Bytes three(48, 7);
    auto c3 = *p::aes256_cbc_encrypt_nopad(kKey256, kIv, three);
    EXPECT_EQ(*p::aes256_cbc_decrypt_nopad(kKey256, kIv, c3), three);
}

TEST(Rc4, KnownAnswers) {
    struct Case {
        const char* key;
        const char* plain;
        const char* cipher;
    };
    const Case cases[] = {
        {"Key", "Plaintext", "bbf316e8d940af0ad3"},
        {"Wiki", "pedia", "1021bf0420"},
        {"Secret", "Attack at dawn", "45a01f645fc35b383552544b9bf5"},
    };
    for (const auto& c : cases) {
        const Bytes out = p::rc4(as_bytes(c.key), as_bytes(c.plain));
        EXPECT_EQ(hex(out), c.cipher);
        EXPECT_EQ(p::rc4(as_bytes(c.key), out), text(c.plain));
    }
    // RFC 6229, 40-bit key 0102030405, keystream offset 0.
    EXPECT_EQ(hex(p::rc4(unhex("0102030405"), Bytes(16, 0))), "b2396305f03dc027ccc3524a0a1118a8");
    // An empty key leaves the data as it is.
    EXPECT_EQ(p::rc4({}, text("abc")), text("abc"));
}

TEST(Md5, Rfc1321Suite) {
    struct Case {
        const char* in;
        const char* digest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) EXPECT_EQ(hex(p::md5(as_bytes(c.in))), c.digest) << c.in;
}

TEST(Md5, IncrementalMatchesOneShot) {
    Bytes data(1000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    const auto whole = p::md5(data);
    for (std::size_t step : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 999u}) {
        p::Md5 h;
        for (std::size_t off = 0; off < data.size(); off += step)
            h.update(ByteView(data).subspan(off, std::min(step, data.size() - off)));
        EXPECT_EQ(h.finish(), whole) << step;
    }
}

// An empty view with a null pointer (what an empty file identifier gives)
// fed in the middle of a message changes nothing; the fuzzer found it
// reaching memcpy with the null pointer.
TEST(Md5, EmptyNullViewMidMessage) {
    const Bytes abc = {'a', 'b', 'c'};
    p::Md5 h;
    h.update(ByteView(abc).first(1));
    h.update(ByteView(static_cast<const std::uint8_t*>(nullptr), 0));
    h.update(ByteView(abc).subspan(1));
    h.update(ByteView());
    EXPECT_EQ(hex(h.finish()), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Sha2, KnownAnswers) {
    EXPECT_EQ(hex(p::sha256(as_bytes("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hex(p::sha256(as_bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(hex(p::sha384(as_bytes("abc"))),
              "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7");
    EXPECT_EQ(hex(p::sha512(as_bytes("abc"))),
              "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
              "454d4423643ce80e2a9ac94fa54ca49f");
}

}  // namespace
}  // namespace pagewren::crypto
