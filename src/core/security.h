#pragma once
// The standard security handler on PDF objects: reading the /Encrypt
// dictionary, the per-document handler with its authentication state,
// decrypting objects as they are read, and making a new encryption (the
// /Encrypt dictionary and encrypted strings and streams) for saving.
// The byte-level algorithms are in crypto/standard.h.
//
// Keys and passwords never appear in an error text; key buffers are wiped
// when released.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "core/error.h"
#include "core/object.h"
#include "crypto/standard.h"

namespace pagewren::core {

using crypto::CryptMethod;
using crypto::EncryptionMethod;
using crypto::EncryptionOptions;
using crypto::Role;
using crypto::SecretBytes;

// The parsed /Encrypt dictionary: o, u, oe, ue, id, key_length, p,
// encrypt_metadata, stream_method, string_method, v, r (and perms for output).
struct EncryptionParams : crypto::StandardParams {
    // Reads an /Encrypt dictionary of the standard handler. Entries are used as
    // they stand: an indirect reference counts as a value of the wrong type.
    // Errors: Xref "/Encrypt has no /Filter", "/Encrypt has no /R",
    // "/Encrypt has no /P"; Unsupported "non-Standard security handler" and
    // the crypt-filter texts of resolve_crypt_method.
    static Result<EncryptionParams> parse(const Dictionary& encrypt, BytesView file_id);
};

// Maps a crypt filter name (/StmF or /StrF) through the optional /CF dictionary.
Result<CryptMethod> resolve_crypt_method(BytesView name, const Dictionary* cf);

// The first element of the trailer's /ID when it is a direct string, else empty.
Bytes trailer_file_id(const Dictionary& trailer);

// Streams that are never encrypted: /Type /XRef, and /Type /Metadata while
// /EncryptMetadata is false.
bool is_exempt_stream(const Dictionary& stream_dict, bool encrypt_metadata);

// A wrong password becomes NeedsPassword "document is encrypted; call
// authenticate()", every other crypto error the Crypto kind carrying it.
CoreError crypto_to_core(const crypto::CryptoError& e);

// The per-document handler: validated parameters, and the file key and role
// once a password has been accepted. Copyable (a snapshot copies key and role).
class SecurityHandler {
public:
    // Validates the parameters (lengths of /O, /U, /OE, /UE, key length, known
    // revision). The handler starts without a key.
    static std::expected<SecurityHandler, crypto::CryptoError> create(EncryptionParams params);

    const EncryptionParams& params() const { return params_; }
    bool has_file_key() const { return role_.has_value(); }
    std::optional<Role> role() const { return role_; }

    // true: owner password accepted; false: user password accepted.
    // PasswordRequired for a wrong password; a damaged /UE or /OE gives its
    // own error. On any failure the handler keeps what it held.
    std::expected<bool, crypto::CryptoError> authenticate(BytesView password);

    // Whether the empty password opens a document with these parameters;
    // never changes any handler.
    static bool opens_without_password(const EncryptionParams& params);
    bool opens_without_password() const { return opens_without_password(params_); }

    // Decrypts one string or stream body of object (number, generation).
    // PasswordRequired while no key is held (Identity data passes through).
    std::expected<Bytes, crypto::CryptoError> decrypt_data(std::uint32_t number, std::uint16_t generation,
                                                           BytesView data, CryptMethod method) const;

    // Encrypts one string or stream body of object (number, generation) with
    // the key held, as encrypt_data below. PasswordRequired while no key is held.
    std::expected<Bytes, crypto::CryptoError> encrypt_data(std::uint32_t number, std::uint16_t generation,
                                                           BytesView data, CryptMethod method) const;
    // Encrypts, in place, every string inside `obj` with the string method.
    std::expected<void, crypto::CryptoError> encrypt_strings(PdfObject& obj, std::uint32_t number,
                                                             std::uint16_t generation) const;

    // "Standard V{} R{} {}-bit {}" (AES or RC4).
    std::string description() const;

private:
    explicit SecurityHandler(EncryptionParams p) : params_(std::move(p)) {}
    EncryptionParams params_;
    SecretBytes key_;
    std::optional<Role> role_;
};

// Decrypts, in place, every string inside `obj` (arrays, dictionary values,
// a stream's dictionary; not a stream body) with the string method. A string
// that fails to decrypt keeps its bytes. Does nothing without a key.
void decrypt_strings(PdfObject& obj, const SecurityHandler& handler, std::uint32_t number,
                     std::uint16_t generation);

// The read-time rules for an object just parsed from the file, for a handler
// that holds a key (callers skip the /Encrypt object itself): exempt streams
// stay as stored; other streams get their body decrypted with the stream
// method (the body becomes StreamEncoded) and their dictionary strings
// decrypted; other objects get their strings decrypted. `raw_body` supplies
// the stored bytes of a stream body. A failed body decryption fails with
// crypto_to_core of the handler's error.
Status decrypt_loaded_object(const SecurityHandler& handler, PdfObject& obj, std::uint32_t number,
                             std::uint16_t generation, const std::function<Result<Bytes>(const PdfStream&)>& raw_body);

// ---- documents whose security handler cannot be used ----

// A document whose /Encrypt names another handler, or whose standard
// /Encrypt cannot be read or validated, stays marked encrypted and is never
// read as plaintext: each object read fails with this error, e.g.
// "unsupported: document encrypted with security handler /Adobe.PubSec".
struct UnusableEncryption {
    std::string handler;  // the /Filter name (printable form), empty when there is none
    std::string reason;   // fixed text of the parse or validation error; may be empty
    CoreError error() const;
};

// What the store keeps for an /Encrypt dictionary: a usable handler or the
// reason it has none.
using SecurityState = std::variant<SecurityHandler, UnusableEncryption>;

// Parses and validates `encrypt` with the trailer's first file identifier.
// Never fails: problems give an UnusableEncryption.
SecurityState open_security(const Dictionary& encrypt, const Dictionary& trailer);

// ---- new encryption for saving ----

struct NewEncryption {
    SecretBytes file_key;
    EncryptionParams params;
};

// A new standard handler: RC4-128 (V2 R3), AES-128 (V4 R4) or AES-256 (V5
// R6). An empty owner password means the user password. Fails when the
// operating system's random source fails (AES-256 keys and salts).
std::expected<NewEncryption, crypto::CryptoError> new_encryption(const EncryptionOptions& options,
                                                                 BytesView file_id);

// Encrypted form of one string or stream body; AES output is a fresh random
// IV followed by the ciphertext. Fails only when the random source fails.
std::expected<Bytes, crypto::CryptoError> encrypt_data(crypto::ByteView file_key, std::uint32_t number,
                                                       std::uint16_t generation, BytesView data, CryptMethod method);

// Encrypts, in place, every string inside `obj` (not stream bodies).
std::expected<void, crypto::CryptoError> encrypt_strings(PdfObject& obj, crypto::ByteView file_key,
                                                         std::uint32_t number, std::uint16_t generation,
                                                         CryptMethod method);

// The /Encrypt dictionary for `params`: /Filter /Standard, /V, /R, /Length
// (bits), /P, /O, /U; for V 4 and up /CF /StdCF with /StmF and /StrF; for V 5
// and up also /OE, /UE, /Perms and /EncryptMetadata false when it is false.
Dictionary encryption_dictionary(const EncryptionParams& params);

}  // namespace pagewren::core
