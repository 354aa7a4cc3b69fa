// SHA-256, SHA-384 and SHA-512 (FIPS 180-4), one-shot. Done here rather than
// by libcrypto so that hashing never needs that library: it is opened only
// when a document uses AES (see primitives.cpp), and a plain document's
// process never maps it. Working state is wiped before returning, as MD5's.
#include <cstring>

#include "crypto/primitives.h"

namespace pagewren::crypto::primitives {
namespace {

// Round i adds entry i, so the order matters as much as the values.
constexpr std::uint32_t kK256[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// Shared by SHA-384 and SHA-512. The upper 32 bits of the first 64 entries equal the entries of
// kK256.
constexpr std::uint64_t kK512[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0x3956c25bf348b538,
    0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0xd807aa98a3030242, 0x12835b0145706fbe,
    0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235,
    0xc19bf174cf692694, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x983e5152ee66dfab,
    0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725,
    0x06ca6351e003826f, 0x142929670a0e6e70, 0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed,
    0x53380d139d95b3df, 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218,
    0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53,
    0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373,
    0x682e6ff3d6b2b8a3, 0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xca273eceea26619c,
    0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba, 0x0a637dc5a2c898a6,
    0x113f9804bef90dae, 0x1b710b35131c471b, 0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc,
    0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817,
};

template <class W>
constexpr W rotr(W x, int n) {
    // n must lie strictly between 0 and the word width, because a shift by the full width is
    // undefined; the traits below pass constants from 1 to 61, within their word size. For a
    // 32-bit x of 1 and n of 2 the result is 0x40000000.
    return (x >> n) | (x << (sizeof(W) * 8 - n));
}

// The two word sizes differ in their constants, rotation amounts and
// round count; the compression and padding are the same.
struct Sha256Traits {
    using Word = std::uint32_t;
    // Also the number of schedule words compress fills, so it must not exceed the 80 entries of w.
    static constexpr int kRounds = 64;
    static constexpr const Word* k() { return kK256; }
    static Word big_sigma0(Word x) { return rotr(x, 2) ^ rotr(x, 13) ^ rotr(x, 22); }
    static Word big_sigma1(Word x) { return rotr(x, 6) ^ rotr(x, 11) ^ rotr(x, 25); }
    // The last term is a plain shift, not a rotation, in both small sigmas; the bits shifted out
    // are dropped.
    static Word small_sigma0(Word x) { return rotr(x, 7) ^ rotr(x, 18) ^ (x >> 3); }
    static Word small_sigma1(Word x) { return rotr(x, 17) ^ rotr(x, 19) ^ (x >> 10); }
};

struct Sha512Traits {
    using Word = std::uint64_t;
    static constexpr int kRounds = 80;
    static constexpr const Word* k() { return kK512; }
    static Word big_sigma0(Word x) { return rotr(x, 28) ^ rotr(x, 34) ^ rotr(x, 39); }
    static Word big_sigma1(Word x) { return rotr(x, 14) ^ rotr(x, 18) ^ rotr(x, 41); }
    static Word small_sigma0(Word x) { return rotr(x, 1) ^ rotr(x, 8) ^ (x >> 7); }
    static Word small_sigma1(Word x) { return rotr(x, 19) ^ rotr(x, 61) ^ (x >> 6); }
};

// Folds one block of 16 words into the chaining state h. The schedule w belongs to the caller, so
// digest can reuse it for each block and wipe it once at the end; with 32-bit words only the first
// 64 entries are used.
template <class T>
void compress(typename T::Word (&h)[8], const std::uint8_t* block, typename T::Word (&w)[80]) {
    using Word = typename T::Word;
    constexpr std::size_t kBytes = sizeof(Word);
    for (int i = 0; i < 16; ++i) {
        Word v = 0;
        // Reads the word big-endian whatever the host's byte order: bytes 61 62 63 80 become
        // 0x61626380.
        for (std::size_t b = 0; b < kBytes; ++b) v = (v << 8) | block[i * kBytes + b];
        w[i] = v;
    }
    // Each word depends on those 2, 7, 15 and 16 places back, so the schedule has to be filled in
    // ascending order. Sums wrap modulo the word size, which unsigned arithmetic guarantees.
    for (int i = 16; i < T::kRounds; ++i)
        w[i] = T::small_sigma1(w[i - 2]) + w[i - 7] + T::small_sigma0(w[i - 15]) + w[i - 16];
    Word a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < T::kRounds; ++i) {
        // The middle term takes the bit of f where e is 1 and the bit of g where e is 0. Both t1
        // and t2 must be computed before the variables shift.
        const Word t1 = hh + T::big_sigma1(e) + ((e & f) ^ (~e & g)) + T::k()[i] + w[i];
        // The second term is the bitwise majority of a, b and c.
        const Word t2 = T::big_sigma0(a) + ((a & b) ^ (a & c) ^ (b & c));
        // The shift runs from the last variable to the first so that each value is read before it
        // is overwritten; e needs the old d, and a comes last.
        hh = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // The block's result is added to the incoming state instead of replacing it, which chains the
    // blocks and keeps the step from being run backwards.
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    h[5] += f;
    h[6] += g;
    h[7] += hh;
}

// Hashes `data` from the initial value `h` and writes the first N bytes of
// the final state, big-endian.
template <class T, std::size_t N>
std::array<std::uint8_t, N> digest(typename T::Word (&h)[8], ByteView data) {
    using Word = typename T::Word;
    constexpr std::size_t kBytes = sizeof(Word);
    constexpr std::size_t kBlock = 16 * kBytes;
    Word w[80];
    std::size_t done = 0;
    // Whole blocks are read straight from the input without copying. done never passes
    // data.size(), so the subtraction cannot wrap.
    for (; data.size() - done >= kBlock; done += kBlock) compress<T>(h, data.data() + done, w);
    // The tail, the 0x80 marker and the bit length (its top word zero: no
    // message here reaches 2^64 bits) fill one or two last blocks.
    std::uint8_t tail[2 * kBlock] = {};
    const std::size_t rest = data.size() - done;
    // An empty view may hold a null pointer, which memcpy does not accept even for zero bytes.
    if (rest != 0) std::memcpy(tail, data.data() + done, rest);
    tail[rest] = 0x80;
    // The length field takes two words. With 64-byte blocks, 55 remaining bytes still fit in one
    // block (55 + 1 + 8 = 64) and 56 need a second; with 128-byte blocks the limit is 111.
    const std::size_t blocks = rest + 1 + 2 * kBytes <= kBlock ? 1 : 2;
    const std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
    // Stores the length big-endian at the very end of the last block: a 3-byte message is 24 bits,
    // so the final byte is 0x18 and the others stay zero.
    for (int i = 0; i < 8; ++i) tail[blocks * kBlock - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
    for (std::size_t i = 0; i < blocks; ++i) compress<T>(h, tail + i * kBlock, w);
    std::array<std::uint8_t, N> out{};
    // For 4-byte words, output byte 5 comes from h[1] shifted right by 16. An N below the full
    // state size just stops early.
    for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<std::uint8_t>(h[i / kBytes] >> (8 * (kBytes - 1 - i % kBytes)));
    secure_wipe(w, sizeof w);
    secure_wipe(tail, sizeof tail);
    // This clears the caller's array through the reference, so the output has to be extracted
    // first.
    secure_wipe(h, sizeof h);
    return out;
}

}  // namespace

std::array<std::uint8_t, 32> sha256(ByteView data) {
    // digest works in this array and wipes it, so it must be a fresh local for each call and not a
    // shared constant.
    std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                          0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    return digest<Sha256Traits, 32>(h, data);
}

std::array<std::uint8_t, 48> sha384(ByteView data) {
    // Same rounds as SHA-512 but a different starting state, so the result is not a prefix of the
    // SHA-512 digest. Only six of the eight final words are output.
    std::uint64_t h[8] = {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17, 0x152fecd8f70e5939,
                          0x67332667ffc00b31, 0x8eb44a8768581511, 0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};
    return digest<Sha512Traits, 48>(h, data);
}

std::array<std::uint8_t, 64> sha512(ByteView data) {
    std::uint64_t h[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
                          0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
    return digest<Sha512Traits, 64>(h, data);
}

}  // namespace pagewren::crypto::primitives
