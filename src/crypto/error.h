#pragma once
// Error of the security handler and its primitives.
#include <ostream>
#include <string>
#include <string_view>

namespace pagewren::crypto {

enum class CryptoErrorKind : unsigned char {
  Malformed,           // "malformed /Encrypt: {}"
  UnsupportedHandler,  // "unsupported security handler: {}"
  PasswordRequired,    // "password required or incorrect"
  DecryptFailed,       // "decrypt failed: {}"
  RandomUnavailable,   // "random source failed: {}" (new encryption, IVs)
};

struct CryptoError {
  using Kind = CryptoErrorKind;

  CryptoErrorKind kind = CryptoErrorKind::DecryptFailed;
  std::string message;  // a fixed text; never holds a password or key material

  static CryptoError malformed(std::string_view m) { return {CryptoErrorKind::Malformed, std::string(m)}; }
  static CryptoError unsupported_handler(std::string_view m) {
    return {CryptoErrorKind::UnsupportedHandler, std::string(m)};
  }
  static CryptoError password_required() { return {CryptoErrorKind::PasswordRequired, {}}; }
  static CryptoError decrypt_failed(std::string_view m) { return {CryptoErrorKind::DecryptFailed, std::string(m)}; }
  static CryptoError random_unavailable(std::string_view m) {
    return {CryptoErrorKind::RandomUnavailable, std::string(m)};
  }

  std::string to_string() const {
    switch (kind) {
      case CryptoErrorKind::Malformed: return "malformed /Encrypt: " + message;
      case CryptoErrorKind::UnsupportedHandler: return "unsupported security handler: " + message;
      case CryptoErrorKind::PasswordRequired: return "password required or incorrect";
      case CryptoErrorKind::DecryptFailed: return "decrypt failed: " + message;
      case CryptoErrorKind::RandomUnavailable: return "random source failed: " + message;
    }
    return {};
  }

  friend bool operator==(const CryptoError&, const CryptoError&) = default;
  friend std::ostream& operator<<(std::ostream& os, const CryptoError& e) { return os << e.to_string(); }
};

}  // namespace pagewren::crypto
