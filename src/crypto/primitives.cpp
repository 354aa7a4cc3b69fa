/*
 * Supplies AES and SHA-2 through libcrypto, which is loaded on first use, and the memory wipe used
 * by the crypto layer. The public AES functions pick a cipher and error texts, then go through a
 * padded, unpadded or single-block helper to aes_raw, the one place that drives the EVP interface.
 * The digests share the same lazily built function table but call the library directly. Failures
 * come back as CryptoError values: Malformed for input of the wrong shape, DecryptFailed when the
 * library or a cipher is unavailable or a call fails, also while encrypting.
 */
#include "crypto/primitives.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/shared_library.h"

namespace pagewren::crypto {

// Null or a zero size does nothing, so the data and size of an empty buffer can be passed without
// a check.
void secure_wipe(void* data, std::size_t size) noexcept {
    if (data != nullptr && size != 0) explicit_bzero(data, size);
}

}  // namespace pagewren::crypto

namespace pagewren::crypto::primitives {
namespace {

// A new value also needs a case in LibCrypto::cipher and the right key length in aes_raw, which
// takes everything except Aes128Cbc as having a 32-byte key.
enum class Cipher { Aes128Cbc, Aes256Cbc, Aes256Ecb };

// AES and SHA-2 come from libcrypto, opened the first time a document needs
// one of them: most documents never do, and loading it costs every process
// about 1.4 MiB.
// The entry points are typed from OpenSSL's own declarations.
struct LibCrypto {
    decltype(&::EVP_CIPHER_fetch) cipher_fetch = nullptr;
    decltype(&::EVP_CIPHER_CTX_new) ctx_new = nullptr;
    decltype(&::EVP_CIPHER_CTX_free) ctx_free = nullptr;
    decltype(&::EVP_CipherInit_ex2) init = nullptr;
    decltype(&::EVP_CIPHER_CTX_set_padding) set_padding = nullptr;
    decltype(&::EVP_CipherUpdate) update = nullptr;
    decltype(&::EVP_CipherFinal_ex) final_ex = nullptr;
    decltype(&::SHA256) sha256 = nullptr;
    decltype(&::SHA384) sha384 = nullptr;
    decltype(&::SHA512) sha512 = nullptr;
    // Fetched once per process; OpenSSL picks the hardware or software path.
    EVP_CIPHER* aes128cbc = nullptr;
    EVP_CIPHER* aes256cbc = nullptr;
    EVP_CIPHER* aes256ecb = nullptr;
    std::string error;  // why AES is unavailable; empty when it is

    LibCrypto() {
        // Static, so the library object outlives this constructor; the pointers bound below are
        // used until the process ends.
        static platform::SharedLibrary lib(PAGEWREN_LIBCRYPTO_SONAME);
        // Binding stops at the first symbol that fails, and a single failure makes AES and the
        // digests unavailable together.
        const bool bound = lib.bind(cipher_fetch, "EVP_CIPHER_fetch") && lib.bind(ctx_new, "EVP_CIPHER_CTX_new") &&
                           lib.bind(ctx_free, "EVP_CIPHER_CTX_free") && lib.bind(init, "EVP_CipherInit_ex2") &&
                           lib.bind(set_padding, "EVP_CIPHER_CTX_set_padding") &&
                           lib.bind(update, "EVP_CipherUpdate") && lib.bind(final_ex, "EVP_CipherFinal_ex") &&
                           lib.bind(sha256, "SHA256") && lib.bind(sha384, "SHA384") && lib.bind(sha512, "SHA512");
        if (!bound) {
            error = lib.error();
            return;
        }
        // A failed fetch leaves a null pointer but does not set error, so the digests keep working
        // and only that cipher is refused, by the null check in aes_raw.
        aes128cbc = cipher_fetch(nullptr, "AES-128-CBC", nullptr);
        aes256cbc = cipher_fetch(nullptr, "AES-256-CBC", nullptr);
        aes256ecb = cipher_fetch(nullptr, "AES-256-ECB", nullptr);
    }

    const EVP_CIPHER* cipher(Cipher c) const {
        switch (c) {
            case Cipher::Aes128Cbc: return aes128cbc;
            case Cipher::Aes256Cbc: return aes256cbc;
            case Cipher::Aes256Ecb: return aes256ecb;
        }
        return nullptr;
    }
};

// Built on the first call, and the language makes that initialisation thread-safe. A failed load
// is kept as well: later calls see the same error and do not try again.
const LibCrypto& libcrypto() {
    static const LibCrypto lib;
    return lib;
}

// Runs only for a context that ctx_new returned, so ctx_free is bound by then.
struct CtxDeleter {
    void operator()(EVP_CIPHER_CTX* c) const { libcrypto().ctx_free(c); }
};

constexpr std::string_view kCipherUnavailable = "AES cipher unavailable";
constexpr std::string_view kBadKey = "AES key or IV of the wrong length";

// Raw block transform of a whole number of blocks, no padding. `out` must
// have room for in.size() bytes.
std::expected<void, CryptoError> aes_raw(Cipher c, bool encrypt, ByteView key, ByteView iv, ByteView in,
                                         std::uint8_t* out) {
    const std::size_t key_len = c == Cipher::Aes128Cbc ? 16 : 32;
    // Checked before libcrypto() is called, so a key or IV of the wrong size does not load the
    // library. ECB takes no IV and skips that part.
    if (key.size() != key_len || (c != Cipher::Aes256Ecb && iv.size() != kAesBlock))
        return std::unexpected(CryptoError::malformed(kBadKey));
    const LibCrypto& lib = libcrypto();
    if (!lib.error.empty()) return std::unexpected(CryptoError::decrypt_failed(lib.error));
    const EVP_CIPHER* ciph = lib.cipher(c);
    if (ciph == nullptr) return std::unexpected(CryptoError::decrypt_failed(kCipherUnavailable));
    std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter> ctx(lib.ctx_new());
    if (!ctx) return std::unexpected(CryptoError::decrypt_failed(kCipherUnavailable));
    const unsigned char* ivp = c == Cipher::Aes256Ecb ? nullptr : iv.data();
    // With the library's own padding switched off, output length equals input length; the helpers
    // below add and check PKCS#7 themselves.
    if (lib.init(ctx.get(), ciph, key.data(), ivp, encrypt ? 1 : 0, nullptr) != 1 ||
        lib.set_padding(ctx.get(), 0) != 1)
        return std::unexpected(CryptoError::decrypt_failed(kCipherUnavailable));
    // EVP lengths are int: feed large inputs in chunks that keep block alignment.
    constexpr std::size_t kChunk = std::size_t{1} << 30;
    std::size_t done = 0;
    while (done < in.size()) {
        // The chunk of 2^30 bytes fits in an int and is a multiple of 16, so each update must
        // return exactly as many bytes as it was given. The context carries the CBC chaining from
        // one chunk to the next.
        const std::size_t n = std::min(kChunk, in.size() - done);
        int outl = 0;
        if (lib.update(ctx.get(), out + done, &outl, in.data() + done, static_cast<int>(n)) != 1 ||
            static_cast<std::size_t>(outl) != n)
            return std::unexpected(CryptoError::decrypt_failed(kCipherUnavailable));
        done += n;
    }
    int finl = 0;
    // Nothing may be left over, since the input was whole blocks; any output or failure here is an
    // error.
    if (lib.final_ex(ctx.get(), out + done, &finl) != 1 || finl != 0)
        return std::unexpected(CryptoError::decrypt_failed(kCipherUnavailable));
    return {};
}

constexpr std::string_view kLen128 = "AES-128 ciphertext length not a multiple of 16";
constexpr std::string_view kUnpad128 = "AES-128 PKCS#7 unpad failed";
constexpr std::string_view kLen256 = "AES-256 ciphertext length not a multiple of 16";
constexpr std::string_view kUnpad256 = "AES-256 PKCS#7 unpad failed";

// Decrypts into `out` (room for ct.size() bytes) and checks the padding;
// returns the plaintext length. On failure `out` holds nothing useful.
std::expected<std::size_t, CryptoError> cbc_decrypt_padded_to(Cipher c, ByteView key, ByteView iv, ByteView ct,
                                                              std::span<std::uint8_t> out,
                                                              std::string_view length_text,
                                                              std::string_view unpad_text) {
    // Empty input is refused too: padded data always has at least one block.
    if (ct.empty() || ct.size() % kAesBlock != 0) return std::unexpected(CryptoError::malformed(length_text));
    if (out.size() < ct.size()) return std::unexpected(CryptoError::malformed(kBadKey));
    if (auto r = aes_raw(c, false, key, iv, ct, out.data()); !r) return std::unexpected(r.error());
    const std::size_t n = ct.size();
    const std::uint8_t b = out[n - 1];
    // The last byte gives the padding length, 1 to 16. As n is at least 16, n - b cannot go below
    // zero. With n = 32 and b = 5, bytes 27 to 31 must all be 5 and 27 is returned; b = 16 drops a
    // whole block, so 16 bytes of ciphertext can give length 0.
    if (b == 0 || b > kAesBlock) return std::unexpected(CryptoError::malformed(unpad_text));
    for (std::size_t i = n - b; i < n; ++i)
        if (out[i] != b) return std::unexpected(CryptoError::malformed(unpad_text));
    return n - b;
}

std::expected<Bytes, CryptoError> cbc_decrypt_padded(Cipher c, ByteView key, ByteView iv, ByteView ct,
                                                     std::string_view length_text,
                                                     std::string_view unpad_text) {
    // Repeats the check of the function it calls, so that a bad length is refused before the
    // buffer is allocated.
    if (ct.empty() || ct.size() % kAesBlock != 0) return std::unexpected(CryptoError::malformed(length_text));
    Bytes out(ct.size());
    auto n = cbc_decrypt_padded_to(c, key, iv, ct, out, length_text, unpad_text);
    if (!n) return std::unexpected(n.error());
    out.resize(*n);
    return out;
}

std::expected<Bytes, CryptoError> cbc_encrypt_padded(Cipher c, ByteView key, ByteView iv, ByteView pt) {
    // Always adds 1 to 16 bytes: 20 bytes of input get 12, and 32 get a full extra block of 16.
    // Without that block the decryptor could not tell padding from data.
    const std::size_t pad = kAesBlock - pt.size() % kAesBlock;
    Bytes buf(pt.size() + pad);
    if (!pt.empty()) std::memcpy(buf.data(), pt.data(), pt.size());
    std::memset(buf.data() + pt.size(), static_cast<int>(pad), pad);
    // Encrypts in place; EVP allows input and output to be the very same buffer.
    if (auto r = aes_raw(c, true, key, iv, buf, buf.data()); !r) return std::unexpected(r.error());
    return buf;
}

std::expected<Bytes, CryptoError> cbc_nopad(Cipher c, bool encrypt, ByteView key, ByteView iv, ByteView in,
                                            std::string_view length_text) {
    // Nothing is added or removed, so the caller must bring whole blocks and gets the same number
    // of bytes back.
    if (in.empty() || in.size() % kAesBlock != 0) return std::unexpected(CryptoError::malformed(length_text));
    Bytes out(in.size());
    if (auto r = aes_raw(c, encrypt, key, iv, in, out.data()); !r) return std::unexpected(r.error());
    return out;
}

// One block without chaining or IV, so equal blocks under one key give equal results.
std::expected<std::array<std::uint8_t, 16>, CryptoError> ecb_block(bool encrypt, ByteView key, ByteView block) {
    if (block.size() != kAesBlock) return std::unexpected(CryptoError::malformed("AES block not 16 bytes"));
    std::array<std::uint8_t, 16> out{};
    if (auto r = aes_raw(Cipher::Aes256Ecb, encrypt, key, {}, block, out.data()); !r)
        return std::unexpected(r.error());
    return out;
}

}  // namespace

std::expected<Bytes, CryptoError> aes128_cbc_decrypt(ByteView key, ByteView iv, ByteView ciphertext) {
    return cbc_decrypt_padded(Cipher::Aes128Cbc, key, iv, ciphertext, kLen128, kUnpad128);
}

std::expected<Bytes, CryptoError> aes256_cbc_decrypt(ByteView key, ByteView iv, ByteView ciphertext) {
    return cbc_decrypt_padded(Cipher::Aes256Cbc, key, iv, ciphertext, kLen256, kUnpad256);
}

// The buffer needs room for the whole ciphertext, padding included, even though the returned
// plaintext length is 1 to 16 bytes smaller. Only that many leading bytes are plaintext.
std::expected<std::size_t, CryptoError> aes128_cbc_decrypt_to(ByteView key, ByteView iv, ByteView ciphertext,
                                                              std::span<std::uint8_t> out) {
    return cbc_decrypt_padded_to(Cipher::Aes128Cbc, key, iv, ciphertext, out, kLen128, kUnpad128);
}

std::expected<std::size_t, CryptoError> aes256_cbc_decrypt_to(ByteView key, ByteView iv, ByteView ciphertext,
                                                              std::span<std::uint8_t> out) {
    return cbc_decrypt_padded_to(Cipher::Aes256Cbc, key, iv, ciphertext, out, kLen256, kUnpad256);
}

// The result is ciphertext only. The IV is not put in front, so the caller has to store it for
// decryption.
std::expected<Bytes, CryptoError> aes128_cbc_encrypt(ByteView key, ByteView iv, ByteView plaintext) {
    return cbc_encrypt_padded(Cipher::Aes128Cbc, key, iv, plaintext);
}

std::expected<Bytes, CryptoError> aes256_cbc_encrypt(ByteView key, ByteView iv, ByteView plaintext) {
    return cbc_encrypt_padded(Cipher::Aes256Cbc, key, iv, plaintext);
}

// Used by kdf::hash_r6, whose input is 64 equal units and therefore always whole blocks.
std::expected<Bytes, CryptoError> aes128_cbc_encrypt_nopad(ByteView key, ByteView iv, ByteView plaintext) {
    return cbc_nopad(Cipher::Aes128Cbc, true, key, iv, plaintext, "AES-128 no-pad input not a multiple of 16");
}

std::expected<Bytes, CryptoError> aes256_cbc_encrypt_nopad(ByteView key, ByteView iv, ByteView plaintext) {
    return cbc_nopad(Cipher::Aes256Cbc, true, key, iv, plaintext, "AES-256 no-pad input not a multiple of 16");
}

// Used by the key unwrapping in kdf. With no padding to check, a wrong key is not noticed here and
// simply gives other bytes.
std::expected<Bytes, CryptoError> aes256_cbc_decrypt_nopad(ByteView key, ByteView iv, ByteView ciphertext) {
    return cbc_nopad(Cipher::Aes256Cbc, false, key, iv, ciphertext, "AES-256 no-pad input not a multiple of 16");
}

std::expected<std::array<std::uint8_t, 16>, CryptoError> aes256_ecb_encrypt_block(ByteView key, ByteView block) {
    return ecb_block(true, key, block);
}

std::expected<std::array<std::uint8_t, 16>, CryptoError> aes256_ecb_decrypt_block(ByteView key, ByteView block) {
    return ecb_block(false, key, block);
}

// The member pointer selects the SHA function, and N must be its digest size: the function writes
// that many bytes into out whatever N says. A library that failed to load is reported before the
// pointer, null in that case, could be called.
template <std::size_t N, class Fn>
std::expected<std::array<std::uint8_t, N>, CryptoError> digest(Fn LibCrypto::*fn, ByteView data) {
    const LibCrypto& lib = libcrypto();
    if (!lib.error.empty()) return std::unexpected(CryptoError::decrypt_failed(lib.error));
    std::array<std::uint8_t, N> out{};
    (lib.*fn)(data.data(), data.size(), out.data());
    return out;
}

// The digest comes back in a plain array that does not wipe itself, so a caller hashing key
// material clears it, as kdf does.
std::expected<std::array<std::uint8_t, 32>, CryptoError> sha256(ByteView data) {
    return digest<32>(&LibCrypto::sha256, data);
}

std::expected<std::array<std::uint8_t, 48>, CryptoError> sha384(ByteView data) {
    return digest<48>(&LibCrypto::sha384, data);
}

std::expected<std::array<std::uint8_t, 64>, CryptoError> sha512(ByteView data) {
    return digest<64>(&LibCrypto::sha512, data);
}

}  // namespace pagewren::crypto::primitives
