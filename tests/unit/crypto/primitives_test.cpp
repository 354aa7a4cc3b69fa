/*
 * Holds the hash and cipher functions to known digests and ciphertexts, then to their own inverses
 * and error messages. The AES functions return either bytes or an error and the SHA-2 results are
 * dereferenced too, while md5 and rc4 hand back their output directly. The AES tests share one IV,
 * one plaintext and two keys. Unpadded encryption also serves as a tool: it builds ciphertexts
 * with chosen final bytes, which padded decryption must then accept or refuse. Several hash tests
 * pick lengths next to a block boundary, where padding spills into another block.
 */
#include "crypto/primitives.h"

#include <gtest/gtest.h>

#include "hex.h"

namespace pagewren::crypto {
namespace {
using namespace test;
namespace p = primitives;

// NIST SP 800-38A F.2 (CBC) and F.1.5 (ECB) vectors.
const Bytes kIv = unhex("000102030405060708090a0b0c0d0e0f");
// 32 bytes, so two AES blocks: the second one shows whether CBC chains in the first ciphertext
// block. The ECB checks take only the first 16 bytes.
const Bytes kPlain2 = unhex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
// The 16-byte key. It also stands in as a key of the wrong size for the AES-256 functions, as the
// 32-byte key does for AES-128.
const Bytes kKey128 = unhex("2b7e151628aed2a6abf7158809cf4f3c");
const Bytes kKey256 = unhex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");

TEST(Aes, KnownAnswerUnpadded) {
    // Without padding the output is as long as the input: the expected text has 64 hex digits for
    // 32 bytes.
    auto c128 = p::aes128_cbc_encrypt_nopad(kKey128, kIv, kPlain2);
    ASSERT_TRUE(c128);
    EXPECT_EQ(hex(*c128), "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2");
    auto c256 = p::aes256_cbc_encrypt_nopad(kKey256, kIv, kPlain2);
    ASSERT_TRUE(c256);
    EXPECT_EQ(hex(*c256), "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d");
    // Decrypts the ciphertext just made, so this step depends on the known answer above having
    // matched.
    auto d256 = p::aes256_cbc_decrypt_nopad(kKey256, kIv, *c256);
    ASSERT_TRUE(d256);
    EXPECT_EQ(*d256, kPlain2);

    // ECB works on a single block and takes no IV, so the view is cut to exactly 16 bytes.
    auto e = p::aes256_ecb_encrypt_block(kKey256, ByteView(kPlain2).first(16));
    ASSERT_TRUE(e);
    EXPECT_EQ(hex(*e), "f3eed1bdb5d2a03c064b5a7e3db181f8");
    auto d = p::aes256_ecb_decrypt_block(kKey256, *e);
    ASSERT_TRUE(d);
    // Both sides go through hex and compare as strings, so the type that holds the block need not
    // match the view.
    EXPECT_EQ(hex(*d), hex(ByteView(kPlain2).first(16)));
}

TEST(Aes, PaddedEncryptionAddsOneToSixteenBytes) {
    // The lengths sit on each side of a block boundary, with 0 for the empty message and 100 for a
    // message of several blocks.
    for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 100u}) {
        Bytes pt(n, 0x5a);
        auto c = p::aes128_cbc_encrypt(kKey128, kIv, pt);
        ASSERT_TRUE(c);
        // The division drops the remainder, so 15 bytes give 16 * (0 + 1) = 16, but 16 bytes give
        // 16 * (1 + 1) = 32: an aligned message gains a whole block of padding. Without it the
        // last data byte would be taken for a padding length on decryption.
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
    // 32 bytes of plaintext become 48 with padding. A CBC block depends only on its own plaintext
    // and what came before it, so the padding block at the end cannot alter the first 32 bytes
    // compared here.
    ASSERT_TRUE(c);
    EXPECT_EQ(hex(ByteView(*c).first(32)), "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2");
}

TEST(Aes, LengthErrors) {
    struct Case {
        std::size_t len;
    };
    // Zero is a multiple of 16 and still belongs here: padded ciphertext has at least one block,
    // and the unpadded AES-256 decryption refuses empty input with the same message as a
    // misaligned one.
    for (std::size_t len : {0u, 15u, 17u, 33u}) {
        Bytes ct(len, 1);
        auto a = p::aes128_cbc_decrypt(kKey128, kIv, ct);
        ASSERT_FALSE(a) << len;
        // to_string puts the text for the error kind in front of the detail, while message,
        // checked below, is the detail alone.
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
    // The data is one aligned block here, so the 16-byte key is the only thing that can make
    // AES-256 refuse.
    EXPECT_FALSE(p::aes256_cbc_encrypt(kKey128, kIv, Bytes(16)));
    // Key and data both fit; only the IV, 8 bytes instead of 16, is wrong.
    EXPECT_FALSE(p::aes128_cbc_encrypt(kKey128, ByteView(kIv).first(8), Bytes(16)));
    // Unaligned unpadded encryption is reported, not undefined.
    EXPECT_FALSE(p::aes128_cbc_encrypt_nopad(kKey128, kIv, Bytes(17)));
}

// Encrypt a chosen final block without padding so that decryption sees it.
Bytes with_tail(const Bytes& key, std::initializer_list<std::uint8_t> tail) {
    // The filler 0x41 is 65, more than a block, so it cannot pass for a padding length when a tail
    // leaves it exposed.
    Bytes block(16, 0x41);
    // Overwrites the end of the block: the tail {3, 3, 3} leaves 13 filler bytes followed by three
    // 3s. The tail must not be longer than 16 bytes, or the copy would start before the block.
    std::copy(tail.begin(), tail.end(), block.end() - tail.size());
    // The result is dereferenced unchecked. The block is aligned by construction, so the caller
    // has to pass a 16-byte key.
    return *p::aes128_cbc_encrypt_nopad(key, kIv, block);
}

TEST(Aes, PaddingChecks) {
    // The tail is what ends the decrypted block, and removed is how many bytes unpadding should
    // take off.
    struct Case {
        std::initializer_list<std::uint8_t> tail;
        int removed;  // -1: unpad error
    };
    // A padding length must lie between 1 and 16, so 0 and 0x11 (17) fail. {2, 3} fails because
    // its last byte claims three bytes of 3, while the block ends in 0x41, 2, 3. {3, 3, 3} and {1}
    // are well formed.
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
            // The tail of three leaves 13 bytes and the tail of one leaves 15. Negative values
            // took the other branch, so the unsigned subtraction cannot wrap.
            EXPECT_EQ(r->size(), 16u - c.removed);
        }
    }
    // Sixteen bytes of 16 give an empty plaintext.
    Bytes full(16, 16);
    // This is the block that padding adds to an empty message, made by hand.
    auto ct = *p::aes128_cbc_encrypt_nopad(kKey128, kIv, full);
    auto r = p::aes128_cbc_decrypt(kKey128, kIv, ct);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty());

    Bytes bad(16, 0x41);
    // The final byte is 65, beyond the limit of 16, so AES-256 has to apply the same check as
    // AES-128.
    auto ct256 = *p::aes256_cbc_encrypt_nopad(kKey256, kIv, bad);
    auto r256 = p::aes256_cbc_decrypt(kKey256, kIv, ct256);
    ASSERT_FALSE(r256);
    EXPECT_EQ(r256.error().message, "AES-256 PKCS#7 unpad failed");
    // Unpadded decryption returns every byte.
    Bytes three(48, 7);
    // Each byte is 7, so the end of the data looks like valid padding of length 7. Getting all 48
    // bytes back proves that the unpadded call does not strip it.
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
        {"Secret", "Attack at dawn", "4543cb48deea40ac797757fb1333"},
    };
    for (const auto& c : cases) {
        const Bytes out = p::rc4(as_bytes(c.key), as_bytes(c.plain));
        EXPECT_EQ(hex(out), c.cipher);
        // RC4 XORs the data with a keystream that depends on the key alone, so running it again
        // over the ciphertext restores the plaintext.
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
    // The last two inputs reach the block logic. 62 bytes leave too little room in a 64-byte block
    // for the 8-byte length, so padding needs a second block; 80 bytes fill one block and carry 16
    // bytes over.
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
    // The cast keeps the low byte, so i = 37 gives 259 - 256 = 3. The pattern repeats after 256
    // bytes rather than 64, so neighbouring blocks differ and a swapped or repeated block changes
    // the digest.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    const auto whole = p::md5(data);
    // 64 feeds whole blocks, 63 and 65 shift the fill level with each call, 55 and 56 lie around
    // the point where the length still fits, and 999 leaves a single byte for the second call.
    for (std::size_t step : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 999u}) {
        p::Md5 h;
        // The last piece is cut to what remains: with step 999 the second round starts at 999 and
        // takes min(999, 1) = 1 byte.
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
    // One byte is already buffered at this point, so the empty view arrives in the middle of a
    // block.
    h.update(ByteView(static_cast<const std::uint8_t*>(nullptr), 0));
    h.update(ByteView(abc).subspan(1));
    // A second empty view just before finish, when all three bytes are in.
    h.update(ByteView());
    EXPECT_EQ(hex(h.finish()), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Sha2, KnownAnswers) {
    EXPECT_EQ(hex(*p::sha256(as_bytes("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // This message has 56 bytes, the shortest length at which SHA-256 padding needs an extra
    // block.
    EXPECT_EQ(hex(*p::sha256(as_bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(hex(*p::sha384(as_bytes("abc"))),
              "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7");
    EXPECT_EQ(hex(*p::sha512(as_bytes("abc"))),
              "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
              "454d4423643ce80e2a9ac94fa54ca49f");
}

// Messages whose tails fall on each side of the padding boundaries of both
// block sizes (55/56 and 63/64 bytes for SHA-256, 111/112 and 127/128 for
// SHA-384/512), through the library opened on first use; digests from
// Python's hashlib. Byte i is (7i + 3) mod 256.
TEST(Sha2, PaddingBoundaries) {
    struct Case {
        std::size_t length;
        const char* sha256;
        const char* sha384;
        const char* sha512;
    };
    // 119 and 120 are 64 + 55 and 64 + 56, the same SHA-256 boundary one block later. 1000 bytes
    // run through many blocks of either size.
    const Case cases[] = {
        {0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b", "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
        {55, "e7313d333c272e639f790978283f9eb392e843d0f29b7016828bb1daa4aac70b", "fc2728f452750d08b5dbad1aea53202e7fc19c06894d13e36c433b0444a899277c49f16e0577c03db0f0605578836ef6", "14fd424b1fcadee624da946ab03f7e1def7c0d6e00f689594319881a26ff30b875ba4c622ac13100c8cc784c9c2eb23159aecbb4a02e3999062f551193e2b256"},
        {56, "4324d65f3c103567f5589c710bc08f8523f929a9272e3af36fc968e52abc6c27", "6c969a865f38d2eaac60b7963a84c97ba27bcb76e589cbe1e2e89ead6aee4ad0337a4268f054be49c604ddd99692036d", "480fa85be41ef55a41208ca28ffc8743c91cf7d24758defe6f95bfb16de614fc86b701034896b047dd571de4318853d80e0809df162f1752cb26da6ddb94a0dd"},
        {63, "81c80242132f230c3bd41b3e63bbcff16107339549214a99614ff26664625055", "be67a9a1162c1d97f183980dc811f4f4f835b8b850eb32ecbf87397b26369bc6646a8f2234940dcff142b627c8e21ebb", "ecd42a703a4e93e163d60d55e3785b1a763838b0351bc2e6f7c94b4bfb24f9aa15da5d744ebcebe11f0fc4315d45ba3a047b6e60e07448357f2795bf34b73502"},
        {64, "39e3d7b6b5d075d37d053ad89b24b41bef4f3c29760c84447cab3f3be1882241", "99d26430f561864c2f7d90b68650b960c86c85d6bf7f54ceeee404bdd59663a7f05588b5c750b862a2a24f6a9ad4c050", "8f3cc30b3fb5bf963688a46488249248ac2c67f0f85a145233c6c1e3c16dcd1df634c07d1d31da02576f65b9cf64e1c3fdb318b689b8a14e2e9552bcf30fb133"},
        {111, "67d9492e628fd376e0b2efec8ca2b99b123e202cf620deb270728df979b2f73e", "341388a9dc2275074e90cf394323761919761c805fd9e370977c9966a0e8c81a52135f02577670b0071638a4a26dbc31", "68cffa6d0d76f309c9ce0d35280939f8e25990c43b7b086ccdf709be35b07d4ddba599541ff2b1c19d34ea49aeafb9659adb7ac3c0b078bb30a22d57fc6687ef"},
        {112, "96b928cff8528dbb99602c709a65b846cb6467acb8b722f0d758e4dc27bfc508", "619cc5d06138526d70659eccf602d197e63e1050e22039a7feb40a30a5b2b08fb03729e291df12f8c576e6f1cd8af22a", "d0865c524d1dddf7c23b799c413f5adcd7caefd3f66a9b49750ec81066012c25a8bcf94ddea6dc525691673097ca40e0101e897fc97218cfdb0704084e2bef4b"},
        {119, "9ce7368e4daf32341631b492e80359dc9f594b48453cd0dd5bf0b19279cc177e", "9c284d266fc91c33a7f6ecbb0326646b3ed15cc33fd8bf968267c21991ca1a434dd65c64ee22c7dd6f5423950f605560", "236bdd7f38a611b5014b239245c381ae5d20a96f1e5b3178227c00056b7fa8c44ef54880085d82b7e20cd65f2bfda1326696c3f94a6a5bad0cb5ce289aa46167"},
        {120, "7836b787757e95e58b3ca5aec90b1b004e8deba1e50e9675af9cabf1a13a04b5", "96faef865acb7c55ae34422444b4380e520de69f373ddb14c7ee2420c3f93cc220fca9952c0a4fe9dbfddf350ac40127", "4bd16fefaa35cc2df9fbb8ff379ec04a4070ffd5d4992574af239fa175534df87cbedceeb96be08e15090a78b83a328a2900c5411683ab47bab914591048548f"},
        {127, "a8d23e75d936f303d248888d9b165ee543f4cbafcad3c9dd2a79bd84faa11d07", "f8234ab81f5f9641c656680825a9bbb3c2616bcc80b65d5e479a4d96742e1b8742330c9e8256ef5f03caa932487044ca", "e0b6a20f1c0c88970a9340152cd5a1c1ecf3d3b8de55102741879438079473540133b812706e5dbec322c8c9523b6fc8c6d16ee626e87ad5fe3d2916afedc369"},
        {128, "d2742f1f4ac6bb7ca2b239ee18402ba8b3f9f8e652d2a72973c2b9ba11c08cf6", "e8480e9c4dd90f88104a79cbaccec48edbd798a142b4f241d726dc252f1502350e824c7d18dadd59d7d716919fb8f9bf", "99b16f17aa0b969a5b8f08f367719d516e330ccd2660b6f0688ec031dbc783de50a1cd185a2568dba75070a2403d17d4741d163578515dfd2ff756ddfe4d47b1"},
        {1000, "1e9bc38cbf860b9ec31918b065f9b52476c549a782e0e7990bed8ce3868d2371", "94c38db521ca733b8904c2d14b6e82d33dcfcc26e1318c579dbee1fc2f472019034e792263b9d46e90e700de2f6e7e91", "00e36fccf193e59697a92b5ab24666ce6326d7fa16bf10832d0991ddc591112e9dfa6a636950ed9c4d67344a760654c2ff7785e1d60094d651038735b5dccabd"},
    };
    for (const Case& c : cases) {
        Bytes m(c.length);
        for (std::size_t i = 0; i < c.length; ++i) m[i] = static_cast<std::uint8_t>(i * 7 + 3);
        // The length is printed on a mismatch, which tells the rows apart, as all three digests
        // come from the same message.
        EXPECT_EQ(hex(*p::sha256(m)), c.sha256) << c.length;
        EXPECT_EQ(hex(*p::sha384(m)), c.sha384) << c.length;
        EXPECT_EQ(hex(*p::sha512(m)), c.sha512) << c.length;
    }
}

}  // namespace
}  // namespace pagewren::crypto
