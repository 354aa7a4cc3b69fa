// RC4 stream cipher (key schedule and keystream generator as published).
#include "crypto/primitives.h"

namespace pagewren::crypto::primitives {

void rc4_inplace(ByteView key, std::span<std::uint8_t> data) {
    // Without this return, key[k] below would read past the end of an empty key.
    if (key.empty()) return;
    std::uint8_t s[256];
    for (int i = 0; i < 256; ++i) s[i] = static_cast<std::uint8_t>(i);
    std::uint8_t j = 0;
    const std::size_t klen = key.size();
    for (std::size_t i = 0, k = 0; i < 256; ++i) {
        j = static_cast<std::uint8_t>(j + s[i] + key[k]);
        std::swap(s[i], s[j]);
        // Repeats the key without a division: for a 5-byte key k runs 0 to 4, then restarts.
        if (++k == klen) k = 0;
    }
    std::uint8_t x = 0, y = 0;
    for (auto& b : data) {
        x = static_cast<std::uint8_t>(x + 1);
        y = static_cast<std::uint8_t>(y + s[x]);
        std::swap(s[x], s[y]);
        // XOR undoes itself, so the same call with the same key both encrypts and decrypts.
        b ^= s[static_cast<std::uint8_t>(s[x] + s[y])];
    }
    secure_wipe(s, sizeof s);
}

Bytes rc4(ByteView key, ByteView data) {
    Bytes out(data.begin(), data.end());
    rc4_inplace(key, out);
    return out;
}

}  // namespace pagewren::crypto::primitives
