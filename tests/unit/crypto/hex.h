/*
 * Converts between hex text and bytes so that tests can write binary values as readable strings.
 */
#pragma once
#include <string>
#include <string_view>

#include "crypto/bytes.h"

namespace pagewren::crypto::test {

inline Bytes unhex(std::string_view s) {
    auto nib = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    Bytes out;
    int hi = -1;
    for (char c : s) {
        const int v = nib(c);
        // Other characters are skipped even between two digits, so "0a:1f" gives 0a 1f.
        if (v < 0) continue;
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(hi << 4 | v));
            hi = -1;
        }
    }
    // An unpaired last digit is dropped: "abc" yields the single byte ab.
    return out;
}

template <class Range>
std::string hex(const Range& r) {
    static constexpr char d[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : r) {
        out.push_back(d[b >> 4]);
        out.push_back(d[b & 15]);
    }
    return out;
}

inline Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

}  // namespace pagewren::crypto::test
