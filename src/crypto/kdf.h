#pragma once
// Key derivation and password algorithms of the standard security handler,
// revisions 2 to 6, on plain byte strings. Passwords are used as given: no
// character-set conversion, normalisation or truncation happens here (for
// revisions 2 to 4 only the first 32 bytes count, through the padding).

#include <array>
#include <cstdint>
#include <expected>

#include "crypto/bytes.h"
#include "crypto/error.h"

namespace pagewren::crypto::kdf {

// The 32-byte password padding string of the standard security handler.
inline constexpr std::array<std::uint8_t, 32> kPasswordPadding = {
    0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E, 0x56, 0xFF, 0xFA, 0x01, 0x08,
    0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68, 0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A,
};

// First 32 bytes of the password, filled up from the padding string.
SecretBytes pad_password(ByteView password);

// The key length n the MD5-based revisions use: 1 for 0, capped at 16.
std::size_t md5_key_length(std::size_t key_length);

// File key of revisions 2 to 4 (n bytes).
SecretBytes file_key(ByteView password, ByteView o, std::int32_t p, ByteView id, unsigned revision,
                     std::size_t key_length, bool encrypt_metadata);

// The 32-byte /U value of revisions 2 to 4.
Bytes user_entry(ByteView file_key, ByteView id, unsigned revision);

// The 32-byte /O value of revisions 2 to 4. Pass the user password in place
// of an empty owner password.
Bytes owner_entry(ByteView owner_password, ByteView user_password, unsigned revision, std::size_t key_length);

// The (padded) user password that /O encrypts under the owner password.
SecretBytes user_password_from_owner(ByteView owner_password, ByteView o, unsigned revision,
                                     std::size_t key_length);

// 32-byte password hashes of revision 5 (SHA-256) and revision 6 (the
// iterated SHA-2/AES hash). `salt` is 8 bytes; `user_data` is empty for user
// checks and the first 48 bytes of /U for owner checks.
std::expected<SecretBytes, CryptoError> hash_r5(ByteView password, ByteView salt, ByteView user_data);
std::expected<SecretBytes, CryptoError> hash_r6(ByteView password, ByteView salt, ByteView user_data);

enum class Hash : std::uint8_t { R5, R6 };

std::expected<SecretBytes, CryptoError> hash(Hash which, ByteView password, ByteView salt, ByteView user_data);

// Unwrap the 32-byte file key from /UE or /OE.
std::expected<SecretBytes, CryptoError> unwrap_user_key(ByteView password, ByteView u, ByteView ue, Hash which);
std::expected<SecretBytes, CryptoError> unwrap_owner_key(ByteView password, ByteView o, ByteView oe, ByteView u,
                                                        Hash which);

}  // namespace pagewren::crypto::kdf
