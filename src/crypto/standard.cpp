/*
 * Turns a password and the stored encryption parameters into a file key, uses that key to decrypt
 * or encrypt the data of single objects, and builds parameters for newly encrypted files.
 * Authentication has two branches: the MD5-based revisions 2 to 4 derive the file key from the
 * password, while revisions 5 and 6 unwrap a stored key once a salted hash matches. The file key
 * then passes to the data functions, which for RC4 and AESV2 mix in the object and generation
 * numbers. The creation code has to produce exactly the layouts that authentication reads back.
 */
#include "crypto/standard.h"

#include <algorithm>
#include <array>
#include <optional>

#include "crypto/kdf.h"
#include "crypto/primitives.h"
#include "crypto/random.h"

namespace pagewren::crypto {
namespace p = primitives;

std::string_view to_string(CryptMethod m) {
    switch (m) {
        case CryptMethod::Identity: return "Identity";
        case CryptMethod::Rc4: return "V2";
        case CryptMethod::AesV2: return "AESV2";
        case CryptMethod::AesV3: return "AESV3";
    }
    // Reached only for a value that is not one of the enumerators.
    return "?";
}

// Checks the revision and the minimum field lengths, not the password. authenticate does not
// repeat these checks; opens_without_password runs them first.
std::expected<void, CryptoError> validate(const StandardParams& s) {
    if (s.r >= 2 && s.r <= 4) {
        if (s.o.size() < 32 || s.u.size() < 32)
            return std::unexpected(CryptoError::malformed("/O or /U shorter than 32 bytes"));
        // The length counts bytes, so 16 means a 128-bit key.
        if (s.key_length < 1 || s.key_length > 16)
            return std::unexpected(CryptoError::malformed("invalid R2-R4 key length"));
        return {};
    }
    if (s.r == 5 || s.r == 6) {
        if (s.o.size() < 48 || s.u.size() < 48)
            return std::unexpected(CryptoError::malformed("/O or /U shorter than 48 bytes (AES-256)"));
        if (s.oe.size() < 32 || s.ue.size() < 32)
            return std::unexpected(CryptoError::malformed("/OE or /UE shorter than 32 bytes"));
        return {};
    }
    return std::unexpected(CryptoError::unsupported_handler("unknown /R revision"));
}

namespace {

// Runs through all bytes and collects differences with OR, so the time taken does not show where
// the first mismatch lies. Only a length difference returns early.
bool constant_time_equal(ByteView a, ByteView b) {
    if (a.size() != b.size()) return false;
    std::uint8_t diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= a[i] ^ b[i];
    return diff == 0;
}

// Revisions 2 to 4: the file key for `password` when it is the user password.
std::optional<SecretBytes> check_user_md5(const StandardParams& s, ByteView password) {
    // The key is derived before it is known to be right; recomputing the user entry from it and
    // comparing with the stored one is the actual password test.
    SecretBytes key = kdf::file_key(password, s.o, s.p, s.id, s.r, s.key_length, s.encrypt_metadata);
    const Bytes entry = kdf::user_entry(key, s.id, s.r);
    bool ok;
    if (s.r == 2) {
        ok = constant_time_equal(entry, s.u);
    } else {
        // From revision 3 on only the first 16 bytes of the entry carry the check value; the rest
        // is filler and may differ between writers.
        ok = entry.size() >= 16 && s.u.size() >= 16 &&
             constant_time_equal(ByteView(entry).first(16), ByteView(s.u).first(16));
    }
    if (!ok) return std::nullopt;
    return key;
}

// Revisions 5 and 6: whether the hash of `password` with the validation salt
// of `entry` (bytes 32..39) matches its first 32 bytes.
std::expected<bool, CryptoError> hash_matches(kdf::Hash which, ByteView entry, ByteView password,
                                              ByteView user_data) {
    // A short entry counts as no match rather than an error, and the slices below stay in bounds.
    if (entry.size() < 48) return false;
    const auto h = kdf::hash(which, password, entry.subspan(32, 8), user_data);
    if (!h) return std::unexpected(h.error());
    return constant_time_equal(*h, entry.first(32));
}

}  // namespace

// Tries the password as user password first, then as owner password, so one that fits both yields
// Role::User. A password that fits neither gives password_required, while a failure inside hashing
// or unwrapping is passed on as its own error.
std::expected<Authenticated, CryptoError> authenticate(const StandardParams& s, ByteView password) {
    if (s.is_aes256()) {
        const kdf::Hash which = s.r == 5 ? kdf::Hash::R5 : kdf::Hash::R6;
        const auto user = hash_matches(which, s.u, password, {});
        if (!user) return std::unexpected(user.error());
        if (*user) {
            auto key = kdf::unwrap_user_key(password, s.u, s.ue, which);
            if (!key) return std::unexpected(key.error());
            return Authenticated{std::move(*key), Role::User};
        }
        // The owner hash also covers the user entry, limited to its first 48 bytes: 32 of hash and
        // two 8-byte salts. Trailing bytes in a longer stored entry would otherwise change the
        // hash.
        const ByteView udata = ByteView(s.u).first(std::min<std::size_t>(s.u.size(), 48));
        const auto owner = hash_matches(which, s.o, password, udata);
        if (!owner) return std::unexpected(owner.error());
        if (*owner) {
            auto key = kdf::unwrap_owner_key(password, s.o, s.oe, s.u, which);
            if (!key) return std::unexpected(key.error());
            return Authenticated{std::move(*key), Role::Owner};
        }
        return std::unexpected(CryptoError::password_required());
    }
    if (auto key = check_user_md5(s, password)) return Authenticated{std::move(*key), Role::User};
    // In these revisions the owner password is not checked directly. It recovers a candidate user
    // password from the owner entry, and a wrong one is caught because that candidate then fails
    // the user check.
    const SecretBytes upw = kdf::user_password_from_owner(password, s.o, s.r, s.key_length);
    if (auto key = check_user_md5(s, upw)) return Authenticated{std::move(*key), Role::Owner};
    return std::unexpected(CryptoError::password_required());
}

bool opens_without_password(const StandardParams& s) {
    // Unusable parameters give the same false as a file that needs a password.
    if (!validate(s)) return false;
    return authenticate(s, {}).has_value();
}

// Derives the key for one object by hashing the file key, the object's numbers and, for AES, a
// fixed suffix that keeps its keys apart from the RC4 ones.
SecretBytes object_key(ByteView file_key, std::uint32_t number, std::uint16_t generation, bool aes) {
    p::Md5 h;
    h.update(file_key);
    // The low three bytes of the number and both bytes of the generation, least significant first:
    // object 258, generation 1 gives 02 01 00 01 00.
    const std::uint8_t ng[5] = {std::uint8_t(number), std::uint8_t(number >> 8), std::uint8_t(number >> 16),
                                std::uint8_t(generation), std::uint8_t(generation >> 8)};
    h.update(ng);
    if (aes) h.update(as_bytes("sAlT"));
    p::Md5Digest d = h.finish();
    // The key is five bytes longer than the file key, up to the 16 bytes MD5 yields: 5 bytes give
    // 10, and 11 or more give 16.
    const std::size_t n = std::min<std::size_t>(file_key.size() + 5, 16);
    SecretBytes key(d.begin(), d.begin() + n);
    // The digest contains the key just copied out, so it is cleared as well.
    secure_wipe(d.data(), d.size());
    return key;
}

namespace {

// `key` cut or extended with zero bytes to `size`.
SecretBytes fit_key(SecretBytes key, std::size_t size) {
    key.resize(size, 0);
    return key;
}

}  // namespace

std::expected<std::size_t, CryptoError> decrypt_data_to(ByteView file_key, std::uint32_t number,
                                                        std::uint16_t generation, ByteView data, CryptMethod method,
                                                        std::span<std::uint8_t> out) {
    // Room for the whole input is required with every method, although AES output is shorter than
    // its input.
    if (out.size() < data.size()) return std::unexpected(CryptoError::decrypt_failed("output buffer too small"));
    switch (method) {
        case CryptMethod::Identity:
            std::copy(data.begin(), data.end(), out.begin());
            return data.size();
        case CryptMethod::Rc4: {
            const SecretBytes key = object_key(file_key, number, generation, false);
            // RC4 works in place, so the ciphertext is copied first and only that part of a larger
            // buffer is touched.
            std::copy(data.begin(), data.end(), out.begin());
            p::rc4_inplace(key, out.first(data.size()));
            return data.size();
        }
        case CryptMethod::AesV2:
        case CryptMethod::AesV3: {
            SecretBytes key;
            if (method == CryptMethod::AesV2) {
                // A short file key yields a short object key, such as 10 bytes from 5, while
                // AES-128 needs exactly 16.
                key = fit_key(object_key(file_key, number, generation, true), 16);
            } else {
                if (file_key.size() != 32)
                    return std::unexpected(CryptoError::malformed("AESV3 file key not 32 bytes"));
                // AESV3 uses the file key itself, so the object and generation numbers play no
                // part.
                key = to_secret(file_key);
            }
            if (data.size() < 16)
                return std::unexpected(CryptoError::decrypt_failed("AES object data shorter than the 16-byte IV"));
            // An IV with no ciphertext behind it is accepted as empty plaintext.
            if (data.size() == 16) return 0;
            return method == CryptMethod::AesV2
                       ? p::aes128_cbc_decrypt_to(key, data.first(16), data.subspan(16), out)
                       : p::aes256_cbc_decrypt_to(key, data.first(16), data.subspan(16), out);
        }
    }
    return std::unexpected(CryptoError::decrypt_failed("unknown crypt method"));
}

std::expected<Bytes, CryptoError> decrypt_data(ByteView file_key, std::uint32_t number, std::uint16_t generation,
                                               ByteView data, CryptMethod method) {
    // The plaintext length is known only once the padding is removed, so the buffer starts at
    // input size and is cut afterwards. An AES input of 48 bytes holds 32 of ciphertext and leaves
    // 16 to 31 bytes.
    Bytes out(data.size());
    auto n = decrypt_data_to(file_key, number, generation, data, method, out);
    if (!n) return std::unexpected(n.error());
    out.resize(*n);
    return out;
}

std::expected<Bytes, CryptoError> encrypt_data(ByteView file_key, std::uint32_t number, std::uint16_t generation,
                                               ByteView data, CryptMethod method) {
    switch (method) {
        case CryptMethod::Identity: return to_bytes(data);
        case CryptMethod::Rc4: {
            const SecretBytes key = object_key(file_key, number, generation, false);
            return p::rc4(key, data);
        }
        case CryptMethod::AesV2:
        case CryptMethod::AesV3: {
            const bool v2 = method == CryptMethod::AesV2;
            const SecretBytes key =
                v2 ? fit_key(object_key(file_key, number, generation, true), 16) : fit_key(to_secret(file_key), 32);
            // A fresh IV for each call makes equal data under the same key encrypt differently.
            auto iv = random_iv();
            if (!iv) return std::unexpected(iv.error());
            auto ct = v2 ? p::aes128_cbc_encrypt(key, *iv, data) : p::aes256_cbc_encrypt(key, *iv, data);
            if (!ct) return std::unexpected(ct.error());
            Bytes out;
            // The IV goes in front, where decrypt_data_to looks for it. 20 bytes of data pad to 32
            // and come out as 48.
            out.reserve(16 + ct->size());
            out.insert(out.end(), iv->begin(), iv->end());
            out.insert(out.end(), ct->begin(), ct->end());
            return out;
        }
    }
    return to_bytes(data);
}

EncryptionMethod encryption_method_from_code(unsigned code) {
    switch (code) {
        case 0: return EncryptionMethod::Rc4_128;
        case 1: return EncryptionMethod::Aes128;
        default: return EncryptionMethod::Aes256;
    }
}

NewEncryption new_md5_encryption(unsigned revision, ByteView file_id, std::int32_t permissions,
                                 ByteView user_password, ByteView owner_password, CryptMethod method) {
    NewEncryption out;
    StandardParams& s = out.params;
    // The order is fixed: the file key is derived from the owner entry, and the user entry from
    // the file key.
    s.o = kdf::owner_entry(owner_password, user_password, revision, 16);
    // The 16 and true given here must agree with key_length and encrypt_metadata below, because
    // check_user_md5 derives the key again from those stored values.
    out.file_key = kdf::file_key(user_password, s.o, permissions, file_id, revision, 16, true);
    s.u = kdf::user_entry(out.file_key, file_id, revision);
    s.id = to_bytes(file_id);
    s.key_length = 16;
    s.p = permissions;
    s.encrypt_metadata = true;
    s.stream_method = method;
    s.string_method = method;
    s.v = revision == 3 ? 2 : 4;
    s.r = static_cast<std::uint8_t>(revision);
    return out;
}

namespace {

// The file key is random and does not depend on either password. Each password only wraps a copy
// of it, so both lead to the same key.
std::expected<NewEncryption, CryptoError> new_aes256(ByteView user_password, ByteView owner_password,
                                                     std::int32_t permissions) {
    NewEncryption out;
    out.file_key.resize(32);
    if (auto r = random_bytes(out.file_key); !r) return std::unexpected(r.error());
    // One draw supplies four 8-byte salts, a validation and a key salt for each password. The
    // views point into this buffer, so it must not be resized.
    SecretBytes salts(32);
    if (auto r = random_bytes(salts); !r) return std::unexpected(r.error());
    const ByteView user_valid = ByteView(salts).subspan(0, 8);
    const ByteView user_key = ByteView(salts).subspan(8, 8);
    const ByteView owner_valid = ByteView(salts).subspan(16, 8);
    const ByteView owner_key = ByteView(salts).subspan(24, 8);
    static constexpr std::uint8_t zero_iv[16] = {};

    StandardParams& s = out.params;
    auto h = kdf::hash_r6(user_password, user_valid, {});
    if (!h) return std::unexpected(h.error());
    // The entry is the hash, then the validation salt, then the key salt; hash_matches reads the
    // validation salt at bytes 32 to 39.
    s.u.assign(h->begin(), h->end());
    s.u.insert(s.u.end(), user_valid.begin(), user_valid.end());
    s.u.insert(s.u.end(), user_key.begin(), user_key.end());

    // The wrapping key uses its own salt, so the validation hash stored in the entry does not
    // reveal it.
    h = kdf::hash_r6(user_password, user_key, {});
    if (!h) return std::unexpected(h.error());
    // The 32-byte file key is exactly two AES blocks, so no padding is needed and the result is
    // the 32 bytes validate asks for.
    auto ue = p::aes256_cbc_encrypt_nopad(*h, zero_iv, out.file_key);
    if (!ue) return std::unexpected(ue.error());
    s.ue = std::move(*ue);

    // The user entry must be complete by now, since both owner hashes cover it; changing it later
    // would lock out the owner password.
    h = kdf::hash_r6(owner_password, owner_valid, s.u);
    if (!h) return std::unexpected(h.error());
    s.o.assign(h->begin(), h->end());
    s.o.insert(s.o.end(), owner_valid.begin(), owner_valid.end());
    s.o.insert(s.o.end(), owner_key.begin(), owner_key.end());

    h = kdf::hash_r6(owner_password, owner_key, s.u);
    if (!h) return std::unexpected(h.error());
    auto oe = p::aes256_cbc_encrypt_nopad(*h, zero_iv, out.file_key);
    if (!oe) return std::unexpected(oe.error());
    s.oe = std::move(*oe);

    s.key_length = 32;
    s.p = permissions;
    s.encrypt_metadata = true;
    s.stream_method = CryptMethod::AesV3;
    s.string_method = CryptMethod::AesV3;
    s.v = 5;
    s.r = 6;

    // /Perms: P (little-endian), four FF bytes, 'T'/'F' for EncryptMetadata,
    // "adb", four random bytes; AES-256-ECB under the file key.
    std::array<std::uint8_t, 16> perms{};
    // Converted to unsigned so the bytes are taken from the two's complement pattern: -4 becomes
    // FC FF FF FF.
    const auto up = static_cast<std::uint32_t>(permissions);
    for (int i = 0; i < 4; ++i) perms[i] = static_cast<std::uint8_t>(up >> (8 * i));
    for (int i = 4; i < 8; ++i) perms[i] = 0xFF;
    perms[8] = s.encrypt_metadata ? 'T' : 'F';
    perms[9] = 'a';
    perms[10] = 'd';
    perms[11] = 'b';
    if (auto r = random_bytes(std::span(perms).subspan(12)); !r) return std::unexpected(r.error());
    auto enc = p::aes256_ecb_encrypt_block(out.file_key, perms);
    // Wiped before the result is checked, so the plaintext block is cleared on failure too.
    secure_wipe(perms.data(), perms.size());
    if (!enc) return std::unexpected(enc.error());
    s.perms.assign(enc->begin(), enc->end());
    return out;
}

}  // namespace

std::expected<NewEncryption, CryptoError> new_encryption(const EncryptionOptions& options, ByteView file_id) {
    const ByteView user = options.user_password;
    // Without an owner password the user password serves for both entries, and authenticate then
    // reports Role::User.
    const ByteView owner = options.owner_password.empty() ? user : ByteView(options.owner_password);
    std::expected<NewEncryption, CryptoError> made;
    switch (options.method) {
        case EncryptionMethod::Rc4_128:
            made = new_md5_encryption(3, file_id, options.permissions, user, owner, CryptMethod::Rc4);
            break;
        case EncryptionMethod::Aes128:
            made = new_md5_encryption(4, file_id, options.permissions, user, owner, CryptMethod::AesV2);
            break;
        default: made = new_aes256(user, owner, options.permissions); break;
    }
    if (!made) return made;
    // New parameters have to pass the same length and revision checks as stored ones before they
    // are handed out.
    if (auto v = validate(made->params); !v) return std::unexpected(v.error());
    return made;
}

}  // namespace pagewren::crypto
