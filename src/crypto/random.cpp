/*
 * Fills caller buffers from getrandom, or from an installed test function, and reports an error
 * when the source fails. A failed request wipes the span first, so no partial output stays behind.
 * The IV helper takes the same path.
 */
#include "crypto/random.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>

namespace pagewren::crypto {
namespace {
std::atomic<RandomSourceForTesting> g_test_source{nullptr};
}  // namespace

void set_random_source_for_testing(RandomSourceForTesting source) { g_test_source.store(source); }

std::expected<void, CryptoError> random_bytes(std::span<std::uint8_t> out) {
    if (auto test = g_test_source.load(); test != nullptr) {
        if (test(out)) return {};
        secure_wipe(out.data(), out.size());
        return std::unexpected(CryptoError::random_unavailable("operating system random source unavailable"));
    }
    std::size_t done = 0;
    // getrandom may deliver fewer bytes than requested, so each pass asks for the remainder.
    while (done < out.size()) {
        const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            // A signal before any byte arrived is no failure; done is unchanged and the call
            // repeats.
            if (errno == EINTR) continue;
            secure_wipe(out.data(), out.size());
            return std::unexpected(CryptoError::random_unavailable("operating system random source unavailable"));
        }
        // Without this exit a zero return would loop forever.
        if (n == 0) {
            secure_wipe(out.data(), out.size());
            return std::unexpected(CryptoError::random_unavailable("operating system random source returned no bytes"));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

std::expected<std::array<std::uint8_t, 16>, CryptoError> random_iv() {
    std::array<std::uint8_t, 16> iv{};
    if (auto r = random_bytes(iv); !r) return std::unexpected(r.error());
    return iv;
}

}  // namespace pagewren::crypto
