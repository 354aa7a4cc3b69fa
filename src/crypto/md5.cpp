// MD5 message digest (RFC 1321).
#include <cstring>

#include "crypto/primitives.h"

namespace pagewren::crypto::primitives {
namespace {

constexpr std::uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
// Left-rotation count for each step. Each row serves one round of 16 steps and repeats its four
// counts.
constexpr int kS[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
    5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21,
};

// Needs n from 1 to 31, since a shift by 32 would be undefined; the counts in kS run from 4 to 23.
inline std::uint32_t rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

Md5::Md5() : state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476}, buffer_{} {}

Md5::~Md5() {
    secure_wipe(state_, sizeof state_);
    secure_wipe(buffer_, sizeof buffer_);
}

// Mixes one 64-byte block into state_. The words are put together byte by byte, low byte first, so
// p needs no alignment and the host byte order does not matter.
void Md5::block(const std::uint8_t* p) {
    std::uint32_t m[16];
    for (int i = 0; i < 16; ++i)
        m[i] = std::uint32_t(p[4 * i]) | std::uint32_t(p[4 * i + 1]) << 8 | std::uint32_t(p[4 * i + 2]) << 16 |
               std::uint32_t(p[4 * i + 3]) << 24;
    std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    for (int i = 0; i < 64; ++i) {
        std::uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            // Each round reads the 16 words in another order, and the mask keeps g within 0 to 15.
            // Step 16 reads word (5 * 16 + 1) & 15 = 1, step 32 word 5 and step 48 word 0.
            g = (5 * i + 1) & 15;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) & 15;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) & 15;
        }
        // f was computed from the old values, and a must stay untouched until b has been updated,
        // so the order of these five lines matters.
        const std::uint32_t tmp = d;
        d = c;
        c = b;
        b = b + rotl(a + f + kT[i] + m[g], kS[i]);
        a = tmp;
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    secure_wipe(m, sizeof m);
}

void Md5::update(ByteView data) {
    // An empty view may carry a null pointer, which memcpy must never see.
    if (data.empty()) return;
    const std::uint8_t* p = data.data();
    std::size_t n = data.size();
    length_ += n;
    // Tops up a partly filled buffer first. With 10 bytes waiting and 100 arriving, 54 complete
    // the block and the other 46 are buffered below. On return buffered_ is always under 64, which
    // finish relies on.
    if (buffered_ != 0) {
        const std::size_t take = std::min(n, 64 - buffered_);
        std::memcpy(buffer_ + buffered_, p, take);
        buffered_ += take;
        p += take;
        n -= take;
        if (buffered_ < 64) return;
        block(buffer_);
        buffered_ = 0;
    }
    for (; n >= 64; p += 64, n -= 64) block(p);
    if (n != 0) {
        std::memcpy(buffer_, p, n);
        buffered_ = n;
    }
}

Md5Digest Md5::finish() {
    // Taken before padding, because update also counts the padding bytes in length_.
    const std::uint64_t bits = length_ * 8;
    std::uint8_t pad[72] = {0x80};
    // Pads to 56 modulo 64, leaving 8 bytes for the length. With 3 bytes buffered padlen is 53;
    // with 56 it is 64, which spills into another block. It is never 0, so the 0x80 marker always
    // goes in.
    const std::size_t padlen = (buffered_ < 56 ? 56 : 120) - buffered_;
    update({pad, padlen});
    std::uint8_t len[8];
    for (int i = 0; i < 8; ++i) len[i] = static_cast<std::uint8_t>(bits >> (8 * i));
    // These 8 bytes complete the last block, so update runs it and state_ is final afterwards.
    update({len, 8});
    Md5Digest out;
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k) out[4 * i + k] = static_cast<std::uint8_t>(state_[i] >> (8 * k));
    // Reset so the object can be reused and holds nothing of the input.
    secure_wipe(buffer_, sizeof buffer_);
    state_[0] = 0x67452301;
    state_[1] = 0xefcdab89;
    state_[2] = 0x98badcfe;
    state_[3] = 0x10325476;
    length_ = 0;
    buffered_ = 0;
    return out;
}

Md5Digest md5(ByteView data) {
    Md5 h;
    h.update(data);
    return h.finish();
}

}  // namespace pagewren::crypto::primitives
