/*
 * Connects PDF objects with the byte-level crypto layer, both for opening encrypted documents and
 * for saving them. On opening, open_security turns an /Encrypt dictionary into parameters, has
 * them validated, and yields a handler or the reason there is none. The handler starts locked:
 * authenticate must store a key and role before decrypt_loaded_object changes anything. On saving,
 * new_encryption makes the key and parameters, encrypt_strings rewrites an object's strings in
 * place, and encryption_dictionary writes the parameters in the form that parse reads.
 */
#include "core/security.h"

#include <cstdio>

#include "crypto/kdf.h"

namespace pagewren::core {
namespace {

// Borrows the bytes without copying, so the result must not outlive the string behind the view.
crypto::ByteView bv(BytesView s) { return crypto::as_bytes(s); }

Bytes to_core_bytes(const crypto::Bytes& b) { return Bytes(b.begin(), b.end()); }

crypto::Bytes to_crypto_bytes(BytesView s) { return crypto::Bytes(s.begin(), s.end()); }

// A missing key and a value of another type both give nullopt, so callers treat them alike.
std::optional<std::int64_t> direct_int(const Dictionary& d, BytesView key) {
    const PdfObject* o = d.get(key);
    return o != nullptr ? o->as_int() : std::nullopt;
}

// Gives an empty string for a missing or mistyped entry; parse does not reject that itself but
// leaves the lengths to the validation in SecurityHandler::create.
crypto::Bytes direct_string(const Dictionary& d, BytesView key) {
    const PdfObject* o = d.get(key);
    const PdfString* s = o != nullptr ? o->as_string() : nullptr;
    return s != nullptr ? to_crypto_bytes(s->bytes) : crypto::Bytes{};
}

// Key length in bytes from /Length in bits: 5 when absent or below 48 bits,
// at most 16.
std::size_t length_rule(const Dictionary& d) {
    const auto len = direct_int(d, "Length");
    if (!len) return 5;
    // Integer division drops odd bits: 128 gives 16 and 100 gives 12, while 40 gives 5 and falls
    // under the minimum below, which is also 5. Negative values end there too.
    const std::int64_t k = *len / 8;
    if (k < 6) return 5;
    if (k > 16) return 16;
    return static_cast<std::size_t>(k);
}

// A name in a form fit for an error text: printable ASCII, other bytes as
// #XX, at most 64 bytes of the name.
std::string printable_name(BytesView name) {
    std::string out;
    for (std::size_t i = 0; i < name.size() && i < 64; ++i) {
        // The cast keeps bytes from 0x80 up positive where char is signed; otherwise %02X would
        // print a sign-extended value that does not fit in hex.
        const auto c = static_cast<unsigned char>(name[i]);
        // '#' is itself escaped, as #23, so a literal one cannot be mistaken for the start of an
        // escape. A space is escaped as well: "My Handler" becomes "My#20Handler".
        if (c > 0x20 && c < 0x7f && c != '#') {
            out.push_back(static_cast<char>(c));
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "#%02X", c);
            out += hex;
        }
    }
    if (name.size() > 64) out += "...";
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Reading /Encrypt

Result<CryptMethod> resolve_crypt_method(BytesView name, const Dictionary* cf) {
    // Must come before the null check, because Identity needs no /CF entry and parse falls back to
    // this name when /StmF or /StrF is missing.
    if (name == "Identity") return CryptMethod::Identity;
    if (cf == nullptr) return fail(CoreError::unsupported("crypt filter named but no /CF dictionary"));
    const PdfObject* entry = cf->get(name);
    const Dictionary* filter = entry != nullptr ? entry->dict_or_stream_dict() : nullptr;
    if (filter == nullptr) return fail(CoreError::unsupported("named crypt filter not found in /CF"));
    const PdfObject* cfm = filter->get("CFM");
    const Name* method = cfm != nullptr ? cfm->as_name() : nullptr;
    if (method == nullptr) return fail(CoreError::unsupported("crypt filter has no /CFM"));
    if (*method == "V2") return CryptMethod::Rc4;
    if (*method == "AESV2") return CryptMethod::AesV2;
    if (*method == "AESV3") return CryptMethod::AesV3;
    if (*method == "Identity") return CryptMethod::Identity;
    return fail(CoreError::unsupported("unsupported /CFM crypt method"));
}

Result<EncryptionParams> EncryptionParams::parse(const Dictionary& d, BytesView file_id) {
    const PdfObject* filter = d.get("Filter");
    if (filter == nullptr || !filter->is_name()) return fail(CoreError::xref(0, "/Encrypt has no /Filter"));
    if (*filter->as_name() != "Standard") return fail(CoreError::unsupported("non-Standard security handler"));

    EncryptionParams out;
    // A missing /V is tolerated and becomes 0, which takes the RC4 branch below; a missing /R or
    // /P ends the parse.
    const auto v = direct_int(d, "V");
    out.v = v ? static_cast<std::uint8_t>(*v & 0xFF) : 0;
    const auto r = direct_int(d, "R");
    if (!r) return fail(CoreError::xref(0, "/Encrypt has no /R"));
    out.r = static_cast<std::uint8_t>(*r & 0xFF);
    out.o = direct_string(d, "O");
    out.u = direct_string(d, "U");
    out.oe = direct_string(d, "OE");
    out.ue = direct_string(d, "UE");
    const auto p = direct_int(d, "P");
    if (!p) return fail(CoreError::xref(0, "/Encrypt has no /P"));
    // Files write /P either as a signed or as an unsigned 32-bit number. Keeping the low 32 bits
    // and reinterpreting them makes both forms equal: 4294967292 and -4 both give -4.
    out.p = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*p) & 0xFFFFFFFFu));
    out.id = to_crypto_bytes(file_id);

    // Either number being 5 or more fixes the key at 32 bytes, and /Length is then not consulted.
    // Revision 2 is tested first and fixes it at 5 bytes.
    const bool aes256 = out.r >= 5 || out.v >= 5;
    if (out.r == 2) {
        out.key_length = 5;
    } else if (aes256) {
        out.key_length = 32;
    } else {
        out.key_length = length_rule(d);
    }

    // Absent or not a boolean counts as true, so metadata streams are exempt from decryption only
    // on an explicit false.
    const PdfObject* em = d.get("EncryptMetadata");
    out.encrypt_metadata = em != nullptr && em->is_bool() ? *em->as_bool() : true;

    if (out.v >= 4) {
        const PdfObject* cf_obj = d.get("CF");
        const Dictionary* cf = cf_obj != nullptr ? cf_obj->dict_or_stream_dict() : nullptr;
        // The returned view points into the dictionary or at a literal, so it stays valid after
        // the lambda returns.
        auto method_name = [&](BytesView key) -> BytesView {
            const PdfObject* o = d.get(key);
            const Name* n = o != nullptr ? o->as_name() : nullptr;
            return n != nullptr ? BytesView(*n) : BytesView("Identity");
        };
        auto stm = resolve_crypt_method(method_name("StmF"), cf);
        if (!stm) return fail(stm.error());
        auto str = resolve_crypt_method(method_name("StrF"), cf);
        if (!str) return fail(str.error());
        out.stream_method = *stm;
        out.string_method = *str;
        // AES-128 needs a 128-bit key: a version 4 dictionary whose crypt
        // filter is AESV2 and that has no /Length of its own means 16 bytes,
        // not the 40-bit default.
        if (out.r != 2 && !aes256 && !direct_int(d, "Length") &&
            (out.stream_method == CryptMethod::AesV2 || out.string_method == CryptMethod::AesV2))
            out.key_length = 16;
    } else {
        out.stream_method = CryptMethod::Rc4;
        out.string_method = CryptMethod::Rc4;
    }
    return out;
}

Bytes trailer_file_id(const Dictionary& trailer) {
    const PdfObject* id = trailer.get("ID");
    const Array* a = id != nullptr ? id->as_array() : nullptr;
    // The emptiness test guards the index below.
    if (a == nullptr || a->empty()) return {};
    const PdfString* s = (*a)[0].as_string();
    return s != nullptr ? s->bytes : Bytes{};
}

bool is_exempt_stream(const Dictionary& stream_dict, bool encrypt_metadata) {
    const PdfObject* type = stream_dict.get("Type");
    if (type == nullptr) return false;
    if (type->is_name("XRef")) return true;
    return !encrypt_metadata && type->is_name("Metadata");
}

CoreError crypto_to_core(const crypto::CryptoError& e) {
    // Singled out so that callers can tell a document that merely needs a password from one whose
    // decryption failed.
    if (e.kind == crypto::CryptoErrorKind::PasswordRequired)
        return CoreError::document_locked();
    return CoreError::from_crypto(e);
}

// ---------------------------------------------------------------------------
// The handler

std::expected<SecurityHandler, crypto::CryptoError> SecurityHandler::create(EncryptionParams params) {
    // Validation reads params before the move on the next line empties it, so the two steps cannot
    // be swapped.
    if (auto v = crypto::validate(params); !v) return std::unexpected(v.error());
    return SecurityHandler(std::move(params));
}

std::expected<bool, crypto::CryptoError> SecurityHandler::authenticate(BytesView password) {
    auto r = crypto::authenticate(params_, bv(password));
    // Returning before either member is assigned is what lets a failed attempt leave an earlier
    // key and role intact. The two are set together, which is why has_file_key can test role_
    // alone.
    if (!r) return std::unexpected(r.error());
    key_ = std::move(r->key);
    role_ = r->role;
    return r->role == Role::Owner;
}

bool SecurityHandler::opens_without_password(const EncryptionParams& params) {
    return crypto::opens_without_password(params);
}

std::expected<Bytes, crypto::CryptoError> SecurityHandler::decrypt_data(std::uint32_t number,
                                                                        std::uint16_t generation, BytesView data,
                                                                        CryptMethod method) const {
    // Identity data is handed back before the key check, so it can be read while the handler is
    // still locked.
    if (method == CryptMethod::Identity) return Bytes(data);
    if (!role_) return std::unexpected(crypto::CryptoError::password_required());
    // Decrypt straight into the result string: no second copy of a stream body.
    Bytes out;
    std::expected<std::size_t, crypto::CryptoError> n;
    // The output buffer is as large as the input, which is enough because decryption does not
    // lengthen data: RC4 keeps the length, and AES sheds the IV and padding. The lambda returns
    // the count really written, which becomes the string's length; on failure it returns 0 and the
    // error is passed on below.
    out.resize_and_overwrite(data.size(), [&](char* p, std::size_t size) {
        n = crypto::decrypt_data_to(key_, number, generation, bv(data), method,
                                    {reinterpret_cast<std::uint8_t*>(p), size});
        return n ? *n : 0;
    });
    if (!n) return std::unexpected(n.error());
    return out;
}

std::expected<Bytes, crypto::CryptoError> SecurityHandler::encrypt_data(std::uint32_t number,
                                                                        std::uint16_t generation, BytesView data,
                                                                        CryptMethod method) const {
    if (method == CryptMethod::Identity) return Bytes(data);
    if (!role_) return std::unexpected(crypto::CryptoError::password_required());
    // The core:: qualifier is needed: inside the class, the plain name would find this member
    // function instead of the free one.
    return core::encrypt_data(key_, number, generation, data, method);
}

std::expected<void, crypto::CryptoError> SecurityHandler::encrypt_strings(PdfObject& obj, std::uint32_t number,
                                                                          std::uint16_t generation) const {
    if (params_.string_method == CryptMethod::Identity) return {};
    if (!role_) return std::unexpected(crypto::CryptoError::password_required());
    return core::encrypt_strings(obj, key_, number, generation, params_.string_method);
}

// Turns the key length from bytes to bits: V 4, R 4 and 16 bytes with AesV2 give "Standard V4 R4
// 128-bit AES".
std::string SecurityHandler::description() const {
    const bool aes = params_.stream_method == CryptMethod::AesV2 || params_.stream_method == CryptMethod::AesV3;
    return "Standard V" + std::to_string(params_.v) + " R" + std::to_string(params_.r) + " " +
           std::to_string(params_.key_length * 8) + "-bit " + (aes ? "AES" : "RC4");
}

// ---------------------------------------------------------------------------
// Object decryption

namespace {

// Walks nested arrays and dictionaries recursively. Number and generation are passed down
// unchanged, because a nested string is encrypted under the indirect object that contains it.
void decrypt_strings_in(PdfObject& obj, const SecurityHandler& h, std::uint32_t num, std::uint16_t gen,
                        CryptMethod method) {
    if (PdfString* s = obj.as_string_mut()) {
        if (auto plain = h.decrypt_data(num, gen, s->bytes, method)) s->bytes = std::move(*plain);
        return;
    }
    if (Array* a = obj.as_array_mut()) {
        for (PdfObject& e : *a) decrypt_strings_in(e, h, num, gen, method);
        return;
    }
    if (Dictionary* d = obj.dict_or_stream_dict_mut()) {
        for (auto& entry : *d) decrypt_strings_in(entry.second, h, num, gen, method);
    }
}

}  // namespace

void decrypt_strings(PdfObject& obj, const SecurityHandler& handler, std::uint32_t number,
                     std::uint16_t generation) {
    if (!handler.has_file_key()) return;
    decrypt_strings_in(obj, handler, number, generation, handler.params().string_method);
}

// Run this once per parsed object: nothing marks an object as decrypted, and a second pass would
// treat the plaintext as ciphertext.
Status decrypt_loaded_object(const SecurityHandler& handler, PdfObject& obj, std::uint32_t number,
                             std::uint16_t generation,
                             const std::function<Result<Bytes>(const PdfStream&)>& raw_body) {
    if (!handler.has_file_key()) return {};
    PdfStream* s = obj.as_stream_mut();
    if (s == nullptr) {
        decrypt_strings(obj, handler, number, generation);
        return {};
    }
    // Returns before the strings are touched too, so an exempt stream's dictionary also stays as
    // stored.
    if (is_exempt_stream(s->dict, handler.params().encrypt_metadata)) return {};
    // The stored bytes are fetched while s->body still describes them; the assignment below
    // replaces it. Both failure returns come before any change, so a failed call leaves the object
    // as it was.
    auto raw = raw_body(*s);
    if (!raw) return fail(raw.error());
    auto plain = handler.decrypt_data(number, generation, *raw, handler.params().stream_method);
    if (!plain) return fail(crypto_to_core(plain.error()));
    s->body = StreamEncoded{make_shared_bytes(std::move(*plain))};
    decrypt_strings(obj, handler, number, generation);
    return {};
}

// ---------------------------------------------------------------------------
// Unusable handlers

CoreError UnusableEncryption::error() const {
    std::string text = handler.empty() ? std::string("document encrypted with an unreadable security handler")
                                       : "document encrypted with security handler /" + handler;
    if (!reason.empty()) text += " (" + reason + ")";
    return CoreError::unsupported(text);
}

SecurityState open_security(const Dictionary& encrypt, const Dictionary& trailer) {
    UnusableEncryption unusable;
    // The name is captured before parsing, so the error text can still give it when parse fails.
    if (const PdfObject* f = encrypt.get("Filter"); f != nullptr && f->is_name())
        unusable.handler = printable_name(*f->as_name());
    auto params = EncryptionParams::parse(encrypt, trailer_file_id(trailer));
    if (!params) {
        // A non-standard name says all there is to say.
        if (unusable.handler.empty() || unusable.handler == "Standard") unusable.reason = params.error().message;
        return unusable;
    }
    // Parameters that parse well can still be refused here, for instance for a wrong /O length.
    // The crypto error's text then becomes the reason.
    auto handler = SecurityHandler::create(std::move(*params));
    if (!handler) {
        unusable.reason = handler.error().to_string();
        return unusable;
    }
    return std::move(*handler);
}

// ---------------------------------------------------------------------------
// New encryption

std::expected<NewEncryption, crypto::CryptoError> new_encryption(const EncryptionOptions& options,
                                                                 BytesView file_id) {
    // The same file_id must end up as the first /ID string in the saved trailer: up to revision 4
    // it is hashed into the file key, and encryption_dictionary does not record it.
    auto made = crypto::new_encryption(options, bv(file_id));
    if (!made) return std::unexpected(made.error());
    NewEncryption out;
    out.file_key = std::move(made->file_key);
    // The crypto layer returns the base struct, so it is moved into the base part of
    // EncryptionParams, which adds no fields of its own.
    static_cast<crypto::StandardParams&>(out.params) = std::move(made->params);
    return out;
}

std::expected<Bytes, crypto::CryptoError> encrypt_data(crypto::ByteView file_key, std::uint32_t number,
                                                       std::uint16_t generation, BytesView data,
                                                       CryptMethod method) {
    auto r = crypto::encrypt_data(file_key, number, generation, bv(data), method);
    if (!r) return std::unexpected(r.error());
    return to_core_bytes(*r);
}

// Stops at the first failure without undoing earlier work, so an object may be left with some
// strings encrypted and others not; discard it on error. Like decryption, it must run only once
// per object.
std::expected<void, crypto::CryptoError> encrypt_strings(PdfObject& obj, crypto::ByteView file_key,
                                                         std::uint32_t number, std::uint16_t generation,
                                                         CryptMethod method) {
    if (PdfString* s = obj.as_string_mut()) {
        auto enc = encrypt_data(file_key, number, generation, s->bytes, method);
        if (!enc) return std::unexpected(enc.error());
        s->bytes = std::move(*enc);
        return {};
    }
    if (Array* a = obj.as_array_mut()) {
        for (PdfObject& e : *a)
            if (auto r = encrypt_strings(e, file_key, number, generation, method); !r) return r;
        return {};
    }
    if (Dictionary* d = obj.dict_or_stream_dict_mut()) {
        for (auto& entry : *d)
            if (auto r = encrypt_strings(entry.second, file_key, number, generation, method); !r) return r;
    }
    return {};
}

Dictionary encryption_dictionary(const EncryptionParams& p) {
    auto str = [](const crypto::Bytes& b) { return PdfObject::string(Bytes(b.begin(), b.end())); };
    auto int_ = [](std::int64_t i) { return PdfObject(i); };
    Dictionary d;
    d.set("Filter", PdfObject::name("Standard"));
    d.set("V", int_(p.v));
    d.set("R", int_(p.r));
    // This /Length is in bits: 16 bytes are written as 128, which length_rule turns back into 16.
    d.set("Length", int_(static_cast<std::int64_t>(p.key_length) * 8));
    // Written as a signed number, which parse reads back to the same value.
    d.set("P", int_(p.p));
    d.set("O", str(p.o));
    d.set("U", str(p.u));
    if (p.v >= 4) {
        const bool v5 = p.v > 4;
        const std::string_view cfm = v5 ? "AESV3" : crypto::to_string(p.stream_method);
        Dictionary std_cf;
        std_cf.set("AuthEvent", PdfObject::name("DocOpen"));
        std_cf.set("CFM", PdfObject::name(cfm));
        // Unlike the top-level entry, this /Length is in bytes: 32 for V 5, otherwise the key
        // length as it stands.
        std_cf.set("Length", int_(v5 ? 32 : static_cast<std::int64_t>(p.key_length)));
        Dictionary cf;
        cf.set("StdCF", PdfObject(std::move(std_cf)));
        d.set("CF", PdfObject(std::move(cf)));
        d.set("StmF", PdfObject::name("StdCF"));
        d.set("StrF", PdfObject::name("StdCF"));
        if (v5) {
            d.set("OE", str(p.oe));
            d.set("UE", str(p.ue));
            if (!p.perms.empty()) d.set("Perms", str(p.perms));
            if (!p.encrypt_metadata) d.set("EncryptMetadata", PdfObject(false));
        }
    }
    return d;
}

}  // namespace pagewren::core
