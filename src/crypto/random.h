#pragma once
// Random bytes from the operating system. There is deliberately no fallback:
// when the source fails, the caller fails.

#include <array>
#include <expected>
#include <span>

#include "crypto/bytes.h"
#include "crypto/error.h"

namespace pagewren::crypto {

// Fills `out` completely or fails with RandomUnavailable.
std::expected<void, CryptoError> random_bytes(std::span<std::uint8_t> out);

// Tests replace the operating-system source to exercise its failure: the
// function fills the span and returns true, or returns false. nullptr
// restores the operating system's source.
using RandomSourceForTesting = bool (*)(std::span<std::uint8_t>);
void set_random_source_for_testing(RandomSourceForTesting source);

// 16 random bytes for an AES initialisation vector.
std::expected<std::array<std::uint8_t, 16>, CryptoError> random_iv();

}  // namespace pagewren::crypto
