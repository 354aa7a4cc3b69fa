#pragma once
// Error of the security handler and its primitives.
#include <string>
#include <string_view>

namespace pagewren::crypto {

enum class CryptoErrorKind : unsigned char {
  Malformed,           // "malformed /Encrypt: {}"
  UnsupportedHandler,  // "unsupported security handler: {}"
  PasswordRequired,    // "password required or incorrect"
  DecryptFailed,       // "decrypt failed: {}"
};

struct CryptoError {
  CryptoErrorKind kind = CryptoErrorKind::DecryptFailed;
  std::string message;  // never holds a password or key material

  static CryptoError malformed(std::string_view m) { return {CryptoErrorKind::Malformed, std::string(m)}; }
  static CryptoError unsupported_handler(std::string_view m) {
    return {CryptoErrorKind::UnsupportedHandler, std::string(m)};
  }
  static CryptoError password_required() { return {CryptoErrorKind::PasswordRequired, {}}; }
  static CryptoError decrypt_failed(std::string_view m) { return {CryptoErrorKind::DecryptFailed, std::string(m)}; }

  std::string to_string() const {
    switch (kind) {
      case CryptoErrorKind::Malformed: return "malformed /Encrypt: " + message;
      case CryptoErrorKind::UnsupportedHandler: return "unsupported security handler: " + message;
      case CryptoErrorKind::PasswordRequired: return "password required or incorrect";
      case CryptoErrorKind::DecryptFailed: return "decrypt failed: " + message;
    }
    return {};
  }
};

}  // namespace pagewren::crypto
