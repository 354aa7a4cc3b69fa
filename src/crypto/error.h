#pragma once
// The error of the security handler and its primitives.

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace pagewren::crypto {

struct CryptoError {
    enum class Kind : std::uint8_t {
        Malformed,           // "malformed /Encrypt: {}"
        UnsupportedHandler,  // "unsupported security handler: {}"
        PasswordRequired,    // "password required or incorrect"
        DecryptFailed,       // "decrypt failed: {}"
        RandomUnavailable,   // "random source failed: {}"
    };

    Kind kind = Kind::PasswordRequired;
    // Always a fixed text with static storage; never built at run time, so it
    // can carry no password or key material.
    std::string_view message;

    static constexpr CryptoError malformed(std::string_view m) { return {Kind::Malformed, m}; }
    static constexpr CryptoError unsupported_handler(std::string_view m) {
        return {Kind::UnsupportedHandler, m};
    }
    static constexpr CryptoError password_required() { return {Kind::PasswordRequired, {}}; }
    static constexpr CryptoError decrypt_failed(std::string_view m) { return {Kind::DecryptFailed, m}; }
    static constexpr CryptoError random_unavailable(std::string_view m) {
        return {Kind::RandomUnavailable, m};
    }

    std::string to_string() const;
    friend bool operator==(const CryptoError&, const CryptoError&) = default;
};

std::ostream& operator<<(std::ostream& os, const CryptoError& e);

}  // namespace pagewren::crypto
