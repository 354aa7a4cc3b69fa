#pragma once
// The standard security handler on plain bytes: the parameters of an
// /Encrypt dictionary, their validation, password authentication, per-object
// keys, string/stream decryption and encryption, and new encryption setup.
// The PDF-object side (parsing /Encrypt, walking objects) lives in
// core/security.h.

#include <cstdint>
#include <expected>

#include "crypto/bytes.h"
#include "crypto/error.h"

namespace pagewren::crypto {

// How strings or streams are encrypted.
enum class CryptMethod : std::uint8_t {
    Identity,  // no encryption
    Rc4,       // /CFM /V2 and every handler below version 4
    AesV2,     // AES-128 with a per-object key
    AesV3,     // AES-256 with the file key itself
};

std::string_view to_string(CryptMethod m);

// Which password was accepted.
enum class Role : std::uint8_t { User, Owner };

// The values of an /Encrypt dictionary of the standard handler.
struct StandardParams {
    Bytes o;
    Bytes u;
    Bytes oe;
    Bytes ue;
    Bytes id;                   // first file identifier
    std::size_t key_length = 5; // bytes
    std::int32_t p = 0;
    bool encrypt_metadata = true;
    CryptMethod stream_method = CryptMethod::Rc4;
    CryptMethod string_method = CryptMethod::Rc4;
    std::uint8_t v = 0;
    std::uint8_t r = 0;
    // /Perms of revision 6 (16 bytes) when made for output; not used for reading.
    Bytes perms;

    bool is_aes256() const { return r > 4 || v == 5; }
};

// The structural checks that make parameters usable: lengths of /O, /U,
// /OE, /UE, the key length and a known revision.
std::expected<void, CryptoError> validate(const StandardParams& params);

struct Authenticated {
    SecretBytes key;
    Role role = Role::User;
};

// Checks the password as user password, then as owner password. Returns the
// file key and the role, PasswordRequired when neither matches, or the error
// of a damaged /UE or /OE.
std::expected<Authenticated, CryptoError> authenticate(const StandardParams& params, ByteView password);

// True when the parameters pass validation and the empty password opens them.
bool opens_without_password(const StandardParams& params);

// Per-object key: MD5 of the file key, the object number (3 bytes LE), the
// generation (2 bytes LE) and, for AES, "sAlT"; at most 16 bytes.
SecretBytes object_key(ByteView file_key, std::uint32_t number, std::uint16_t generation, bool aes);

// Decrypts one string or stream body. AES data carries its IV in front.
std::expected<Bytes, CryptoError> decrypt_data(ByteView file_key, std::uint32_t number, std::uint16_t generation,
                                               ByteView data, CryptMethod method);

// The same into `out`, which needs room for data.size() bytes (a plaintext
// is never longer than its ciphertext); returns the plaintext length.
std::expected<std::size_t, CryptoError> decrypt_data_to(ByteView file_key, std::uint32_t number,
                                                        std::uint16_t generation, ByteView data, CryptMethod method,
                                                        std::span<std::uint8_t> out);

// Encrypts one string or stream body; AES output is a fresh random IV
// followed by the ciphertext. Fails only when the random source fails.
std::expected<Bytes, CryptoError> encrypt_data(ByteView file_key, std::uint32_t number, std::uint16_t generation,
                                               ByteView data, CryptMethod method);

enum class EncryptionMethod : std::uint8_t { Rc4_128 = 0, Aes128 = 1, Aes256 = 2 };

// Method codes 0, 1, 2; every value above 2 means AES-256.
EncryptionMethod encryption_method_from_code(unsigned code);

struct EncryptionOptions {
    SecretBytes user_password;
    SecretBytes owner_password;  // empty: the user password serves
    std::int32_t permissions = -4;
    EncryptionMethod method = EncryptionMethod::Aes256;
};

struct NewEncryption {
    SecretBytes file_key;
    StandardParams params;
};

// A fresh handler for saving: RC4-128 (V2 R3), AES-128 (V4 R4) or AES-256
// (V5 R6, with /Perms). AES-256 keys and salts come from the OS random
// source; when it fails, this fails.
std::expected<NewEncryption, CryptoError> new_encryption(const EncryptionOptions& options, ByteView file_id);

// The MD5-based methods: revision 3 (RC4) or 4 (with `method` AesV2 or Rc4).
NewEncryption new_md5_encryption(unsigned revision, ByteView file_id, std::int32_t permissions,
                                 ByteView user_password, ByteView owner_password, CryptMethod method);

}  // namespace pagewren::crypto
