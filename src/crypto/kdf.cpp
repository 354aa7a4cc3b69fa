/*
 * Derives file keys and password entries for security handler revisions 2 to 6. Revisions 2 to 4
 * pad the password to 32 bytes, hash it with MD5 and run RC4: the result of file_key is the key
 * user_entry takes, while owner_entry and user_password_from_owner reverse each other through a
 * shared owner key. Revisions 5 and 6 hash password, salt and user data into a 32-byte key, with
 * which unwrap decrypts /UE or /OE. No state is kept between calls; digests that become keys are
 * copied into SecretBytes and then wiped by hand.
 */
#include "crypto/kdf.h"

#include <algorithm>
#include <cstring>

#include "crypto/primitives.h"

namespace pagewren::crypto::kdf {
namespace p = primitives;

namespace {

// Owner key of algorithm 3 steps a to d: the RC4 key that /O is made with.
SecretBytes owner_key(ByteView owner_password, unsigned revision, std::size_t key_length) {
    const std::size_t n = md5_key_length(key_length);
    SecretBytes padded = pad_password(owner_password);
    p::Md5Digest d = p::md5(padded);
    // The 50 extra rounds rehash the full 16-byte digest whatever n is; file_key differs here and
    // rehashes n bytes only.
    if (revision >= 3)
        for (int i = 0; i < 50; ++i) d = p::md5(d);
    SecretBytes key(d.begin(), d.begin() + n);
    secure_wipe(d.data(), d.size());
    return key;
}

// RC4 pass i keys: every byte of `key` XOR i.
void xor_key(const SecretBytes& key, std::uint8_t i, SecretBytes& out) {
    // Pass 0 leaves the key unchanged, so a loop that includes i = 0 also covers the pass with the
    // plain key.
    out.resize(key.size());
    for (std::size_t k = 0; k < key.size(); ++k) out[k] = key[k] ^ i;
}

}  // namespace

SecretBytes pad_password(ByteView password) {
    SecretBytes out(32);
    // A 3-byte password is followed by the first 29 padding bytes, an empty one gives the whole
    // padding string, and one of 32 bytes or more gets none.
    const std::size_t n = std::min<std::size_t>(password.size(), 32);
    std::copy_n(password.begin(), n, out.begin());
    std::copy_n(kPasswordPadding.begin(), 32 - n, out.begin() + n);
    return out;
}

std::size_t md5_key_length(std::size_t key_length) {
    // Callers copy n bytes out of a 16-byte MD5 digest, so the cap keeps that copy in range: 5
    // stays 5, 32 becomes 16. A length of 0 would otherwise give an empty key.
    if (key_length == 0) return 1;
    return std::min<std::size_t>(key_length, 16);
}

SecretBytes file_key(ByteView password, ByteView o, std::int32_t perm, ByteView id, unsigned revision,
                     std::size_t key_length, bool encrypt_metadata) {
    const std::size_t n = md5_key_length(key_length);
    p::Md5 h;
    // The order of the updates is part of the algorithm: padded password, /O, permissions,
    // document id, then the metadata marker. Swapping any two gives a different key.
    h.update(pad_password(password));
    h.update(o);
    // The permissions are hashed as four bytes, low byte first, on any host. For example, -4
    // becomes 0xFFFFFFFC and is hashed as FC FF FF FF.
    const auto up = static_cast<std::uint32_t>(perm);
    const std::uint8_t pb[4] = {std::uint8_t(up), std::uint8_t(up >> 8), std::uint8_t(up >> 16),
                                std::uint8_t(up >> 24)};
    h.update(pb);
    h.update(id);
    // The marker goes in only when metadata is left unencrypted, and only from revision 4 on; for
    // older revisions encrypt_metadata has no effect.
    if (revision >= 4 && !encrypt_metadata) {
        static constexpr std::uint8_t ff[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        h.update(ff);
    }
    p::Md5Digest d = h.finish();
    if (revision >= 3)
        for (int i = 0; i < 50; ++i) d = p::md5({d.data(), n});
    SecretBytes key(d.begin(), d.begin() + n);
    secure_wipe(d.data(), d.size());
    return key;
}

Bytes user_entry(ByteView key, ByteView id, unsigned revision) {
    // Revision 2 encrypts the 32-byte padding string once and does not use the id.
    if (revision == 2) return p::rc4(key, kPasswordPadding);
    p::Md5 h;
    h.update(kPasswordPadding);
    h.update(id);
    p::Md5Digest d = h.finish();
    SecretBytes k(key.begin(), key.end());
    SecretBytes ki;
    // Twenty RC4 passes over the 16-byte digest, with the key XORed by 0 to 19 in turn.
    for (int i = 0; i < 20; ++i) {
        xor_key(k, static_cast<std::uint8_t>(i), ki);
        p::rc4_inplace(ki, d);
    }
    // Only the first 16 bytes carry information; the rest are zero fill up to the 32-byte entry
    // size. A password check for revision 3 or later should therefore compare just those 16.
    Bytes out(32, 0);
    std::copy(d.begin(), d.end(), out.begin());
    return out;
}

Bytes owner_entry(ByteView owner_password, ByteView user_password, unsigned revision, std::size_t key_length) {
    SecretBytes key = owner_key(owner_password, revision, key_length);
    SecretBytes data = pad_password(user_password);
    p::rc4_inplace(key, data);
    if (revision >= 3) {
        SecretBytes ki;
        // Starts at 1 because the call above already made the pass with the plain key, which gives
        // 20 passes in total.
        for (int i = 1; i <= 19; ++i) {
            xor_key(key, static_cast<std::uint8_t>(i), ki);
            p::rc4_inplace(ki, data);
        }
    }
    return Bytes(data.begin(), data.end());
}

SecretBytes user_password_from_owner(ByteView owner_password, ByteView o, unsigned revision,
                                     std::size_t key_length) {
    SecretBytes key = owner_key(owner_password, revision, key_length);
    SecretBytes data(o.begin(), o.end());
    if (revision == 2) {
        p::rc4_inplace(key, data);
    } else {
        SecretBytes ki;
        // RC4 with the same key undoes itself, so these are the 20 passes of owner_entry run
        // backwards, with 0 as the plain key. The result is still padded to 32 bytes; pad_password
        // leaves such a value as it is, so it can go straight into file_key.
        for (int i = 19; i >= 0; --i) {
            xor_key(key, static_cast<std::uint8_t>(i), ki);
            p::rc4_inplace(ki, data);
        }
    }
    return data;
}

std::expected<SecretBytes, CryptoError> hash_r5(ByteView password, ByteView salt, ByteView user_data) {
    SecretBytes in;
    in.reserve(password.size() + salt.size() + user_data.size());
    in.insert(in.end(), password.begin(), password.end());
    in.insert(in.end(), salt.begin(), salt.end());
    in.insert(in.end(), user_data.begin(), user_data.end());
    auto d = p::sha256(in);
    if (!d) return std::unexpected(d.error());
    SecretBytes out(d->begin(), d->end());
    secure_wipe(d->data(), d->size());
    return out;
}

std::expected<SecretBytes, CryptoError> hash_r6(ByteView password, ByteView salt, ByteView user_data) {
    auto first = hash_r5(password, salt, user_data);  // SHA-256 of the three
    if (!first) return first;
    SecretBytes k = std::move(*first);
    SecretBytes seq;
    for (unsigned rounds = 0;;) {
        // K is 32, 48 or 64 bytes long depending on the digest of the last round, so the unit is
        // measured anew each time. With a 10-byte password, a 32-byte K and no user data it is 42
        // bytes, and seq holds 2688.
        const std::size_t unit = password.size() + k.size() + user_data.size();
        seq.resize(unit * 64);
        for (std::size_t r = 0; r < 64; ++r) {
            std::uint8_t* dst = seq.data() + r * unit;
            if (!password.empty()) std::memcpy(dst, password.data(), password.size());
            std::memcpy(dst + password.size(), k.data(), k.size());
            if (!user_data.empty()) std::memcpy(dst + password.size() + k.size(), user_data.data(), user_data.size());
        }
        // The length is 64 times something, so always block-aligned and
        // non-empty; the key and IV are both 16 bytes of K.
        auto enc = p::aes128_cbc_encrypt_nopad(ByteView(k).subspan(0, 16), ByteView(k).subspan(16, 16), seq);
        if (!enc) return std::unexpected(enc.error());  // lengths are fixed above: only a missing libcrypto
        Bytes& e = *enc;
        // The digest is chosen by the first 16 bytes, read as one big number, modulo 3. Since 256
        // leaves remainder 1 when divided by 3, the sum of the bytes has the same remainder, and
        // no big-number arithmetic is needed.
        unsigned sum = 0;
        for (int i = 0; i < 16; ++i) sum += e[i];
        switch (sum % 3) {
            case 0: {
                auto d = p::sha256(e);
                if (!d) return std::unexpected(d.error());
                k.assign(d->begin(), d->end());
                secure_wipe(d->data(), d->size());
                break;
            }
            case 1: {
                auto d = p::sha384(e);
                if (!d) return std::unexpected(d.error());
                k.assign(d->begin(), d->end());
                secure_wipe(d->data(), d->size());
                break;
            }
            default: {
                auto d = p::sha512(e);
                if (!d) return std::unexpected(d.error());
                k.assign(d->begin(), d->end());
                secure_wipe(d->data(), d->size());
                break;
            }
        }
        ++rounds;
        const unsigned last = e.back();
        secure_wipe(e.data(), e.size());
        // At least 64 rounds run. After round 64 the last byte must be at most 32 to stop, after
        // round 65 at most 33, and so on; at round 287 the limit is 255, so the loop always ends.
        // The casts keep the comparison signed.
        if (rounds >= 64 && static_cast<int>(last) <= static_cast<int>(rounds) - 32) break;
    }
    // K may hold 48 or 64 bytes here; the first 32 are the result.
    k.resize(32);
    return k;
}

std::expected<SecretBytes, CryptoError> hash(Hash which, ByteView password, ByteView salt, ByteView user_data) {
    return which == Hash::R5 ? hash_r5(password, salt, user_data) : hash_r6(password, salt, user_data);
}

namespace {

// Shared by the user and owner paths. The password is not checked here: a wrong one still yields
// 32 bytes, just not the file key. An error from the hash or the cipher is passed on unchanged.
std::expected<SecretBytes, CryptoError> unwrap(ByteView password, ByteView entry, ByteView wrapped,
                                               ByteView user_data, Hash which, std::string_view short_text,
                                               std::string_view unwrap_text) {
    // A 48-byte entry holds a 32-byte hash, an 8-byte validation salt and an 8-byte key salt. The
    // key salt at offset 40 is the one used here, and this check keeps the subspan in range.
    if (entry.size() < 48) return std::unexpected(CryptoError::malformed(short_text));
    auto ikey = hash(which, password, entry.subspan(40, 8), user_data);
    if (!ikey) return std::unexpected(ikey.error());
    static constexpr std::uint8_t zero_iv[16] = {};
    auto plain = p::aes256_cbc_decrypt_nopad(*ikey, zero_iv, wrapped);
    if (!plain) return std::unexpected(plain.error());
    SecretBytes key;
    // A wrapped value of one 16-byte block decrypts without error but is too short, so key stays
    // empty and is reported below. Bytes past the first 32 are ignored.
    if (plain->size() >= 32) key.assign(plain->begin(), plain->begin() + 32);
    secure_wipe(plain->data(), plain->size());
    if (key.empty()) return std::unexpected(CryptoError::malformed(unwrap_text));
    return key;
}

}  // namespace

std::expected<SecretBytes, CryptoError> unwrap_user_key(ByteView password, ByteView u, ByteView ue, Hash which) {
    return unwrap(password, u, ue, {}, which, "/U shorter than 48 bytes", "/UE unwrap produced < 32 bytes");
}

std::expected<SecretBytes, CryptoError> unwrap_owner_key(ByteView password, ByteView o, ByteView oe, ByteView u,
                                                        Hash which) {
    // Only the first 48 bytes of /U enter the owner hash, so trailing bytes in a longer entry do
    // not change the key. The minimum keeps subspan in range for a shorter one.
    return unwrap(password, o, oe, u.subspan(0, std::min<std::size_t>(u.size(), 48)), which,
                  "/O shorter than 48 bytes", "/OE unwrap produced < 32 bytes");
}

}  // namespace pagewren::crypto::kdf
