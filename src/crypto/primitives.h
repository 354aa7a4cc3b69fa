#pragma once
// One-shot cryptographic primitives used by the standard security handler.
// AES and SHA-2 come from OpenSSL's libcrypto, opened the first time one of
// them is needed (a call fails with DecryptFailed naming the library when it
// cannot be opened); MD5 and RC4 are implemented here. The IV is always a separate 16-byte argument: callers that store it in
// front of the ciphertext split or join it themselves.

#include <array>
#include <cstdint>
#include <expected>

#include "crypto/bytes.h"
#include "crypto/error.h"

namespace pagewren::crypto::primitives {

inline constexpr std::size_t kAesBlock = 16;

// Padded CBC (PKCS#7). Decryption checks the length and padding; encryption
// always adds 1 to 16 padding bytes. A key of the wrong size is rejected.
std::expected<Bytes, CryptoError> aes128_cbc_decrypt(ByteView key, ByteView iv, ByteView ciphertext);
std::expected<Bytes, CryptoError> aes128_cbc_encrypt(ByteView key, ByteView iv, ByteView plaintext);
std::expected<Bytes, CryptoError> aes256_cbc_decrypt(ByteView key, ByteView iv, ByteView ciphertext);
std::expected<Bytes, CryptoError> aes256_cbc_encrypt(ByteView key, ByteView iv, ByteView plaintext);

// Padded decryption into `out`, which needs room for ciphertext.size()
// bytes; returns the plaintext length. Same checks and texts as above.
std::expected<std::size_t, CryptoError> aes128_cbc_decrypt_to(ByteView key, ByteView iv, ByteView ciphertext,
                                                              std::span<std::uint8_t> out);
std::expected<std::size_t, CryptoError> aes256_cbc_decrypt_to(ByteView key, ByteView iv, ByteView ciphertext,
                                                              std::span<std::uint8_t> out);

// Unpadded CBC: input length must be a non-zero multiple of 16.
std::expected<Bytes, CryptoError> aes128_cbc_encrypt_nopad(ByteView key, ByteView iv, ByteView plaintext);
std::expected<Bytes, CryptoError> aes256_cbc_decrypt_nopad(ByteView key, ByteView iv, ByteView ciphertext);
std::expected<Bytes, CryptoError> aes256_cbc_encrypt_nopad(ByteView key, ByteView iv, ByteView plaintext);

// AES-256 in ECB mode over one 16-byte block (the /Perms entry).
std::expected<std::array<std::uint8_t, 16>, CryptoError> aes256_ecb_encrypt_block(
    ByteView key, ByteView block);
std::expected<std::array<std::uint8_t, 16>, CryptoError> aes256_ecb_decrypt_block(
    ByteView key, ByteView block);

// RC4 over data with a key of any length; an empty key returns the data.
Bytes rc4(ByteView key, ByteView data);
// The same, in place.
void rc4_inplace(ByteView key, std::span<std::uint8_t> data);

using Md5Digest = std::array<std::uint8_t, 16>;

// Incremental MD5 (RFC 1321).
class Md5 {
public:
    Md5();
    ~Md5();
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;
    void update(ByteView data);
    Md5Digest finish();

private:
    void block(const std::uint8_t* p);
    std::uint32_t state_[4];
    std::uint64_t length_ = 0;  // bytes
    std::uint8_t buffer_[64];
    std::size_t buffered_ = 0;
};

Md5Digest md5(ByteView data);

std::expected<std::array<std::uint8_t, 32>, CryptoError> sha256(ByteView data);
std::expected<std::array<std::uint8_t, 48>, CryptoError> sha384(ByteView data);
std::expected<std::array<std::uint8_t, 64>, CryptoError> sha512(ByteView data);

}  // namespace pagewren::crypto::primitives
