/*
 * Builds the text shown for a CryptoError: a prefix chosen by its kind, then the stored message.
 * PasswordRequired returns one fixed sentence early, so its message is left out; the stream
 * operator prints the same text.
 */
#include "crypto/error.h"

namespace pagewren::crypto {

std::string CryptoError::to_string() const {
    std::string out;
    switch (kind) {
        case Kind::Malformed: out = "malformed /Encrypt: "; break;
        case Kind::UnsupportedHandler: out = "unsupported security handler: "; break;
        case Kind::PasswordRequired: return "password required or incorrect";
        case Kind::DecryptFailed: out = "decrypt failed: "; break;
        case Kind::RandomUnavailable: out = "random source failed: "; break;
    }
    out.append(message);
    return out;
}

std::ostream& operator<<(std::ostream& os, const CryptoError& e) { return os << e.to_string(); }

}  // namespace pagewren::crypto
