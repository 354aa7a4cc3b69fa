// Files encrypted by qpdf (tests/fixtures/crypto/README) decrypt, object by
// object, to the objects of the reference decryption.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "core/parse.h"
#include "core/security.h"
#include "core/serialize.h"

namespace pagewren::core {
namespace {

// Reads the whole fixture in binary mode, so ciphertext bytes and offsets survive unchanged. A
// file that cannot be opened gives empty bytes, not an error; the callers notice only later, when
// no objects or trailer turn up.
Bytes read_fixture(const std::string& name) {
    std::ifstream in(std::string(PAGEWREN_FIXTURES) + "/crypto/" + name, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Objects are keyed by number alone; the generation stays inside the IndirectObject. The trailer
// is left empty when none can be read.
struct LoadedFile {
    std::map<std::uint32_t, IndirectObject> objects;
    Dictionary trailer;
};

// Every "N G obj" at a line start, plus the classic trailer.
LoadedFile load(const Bytes& data) {
    LoadedFile f;
    std::size_t pos = 0;
    // The leading space keeps "endobj" from matching. From a hit, the search goes back to the last
    // newline: in "\n5 0 obj" the hit is the space before "obj", and parsing starts at the 5.
    while ((pos = data.find(" obj", pos)) != Bytes::npos) {
        std::size_t start = data.rfind('\n', pos);
        start = start == Bytes::npos ? 0 : start + 1;
        auto obj = parse::parse_indirect_at(data, start);
        // Chance matches inside binary stream data that do not parse are dropped. When a number
        // occurs twice, the later definition replaces the earlier one.
        if (obj) f.objects[obj->num] = std::move(*obj);
        // Steps past the four characters of " obj"; without this, find would return the same hit
        // forever.
        pos += 4;
    }
    // The last trailer in the file counts, and parsing starts after the seven letters of the
    // keyword.
    const std::size_t t = data.rfind("trailer");
    if (t != Bytes::npos) {
        auto tr = parse::parse_object_at(data, t + 7);
        if (tr && tr->as_dict()) f.trailer = *tr->as_dict();
    }
    return f;
}

// Null means either that the object is no stream or that the stream holds no bytes in memory.
const Bytes* body_of(const PdfObject& o) {
    const PdfStream* s = o.as_stream();
    return s != nullptr ? s->held_bytes() : nullptr;
}

// Same object apart from a stream's /Length, which encryption changes, and
// the catalog's /Extensions, which qpdf adds for AES-256.
void expect_same(PdfObject got, PdfObject want, std::uint32_t num) {
    // Both parameters are copies, so removing keys here leaves the loaded files untouched.
    if (got.is_dict() && want.is_dict()) {
        got.as_dict_mut()->remove("Extensions");
        want.as_dict_mut()->remove("Extensions");
    }
    if (want.is_stream()) {
        // An ASSERT in this void helper ends only the helper; the caller's loop goes on to the
        // next object, and the printed number tells which one failed.
        ASSERT_TRUE(got.is_stream()) << num;
        Dictionary a = got.as_stream()->dict, b = want.as_stream()->dict;
        a.remove("Length");
        b.remove("Length");
        EXPECT_TRUE(a == b) << num;
        ASSERT_NE(body_of(got), nullptr);
        EXPECT_EQ(*body_of(got), *body_of(want)) << num;
    } else {
        EXPECT_TRUE(got == want) << num << ": " << serialize::to_bytes(got) << " vs " << serialize::to_bytes(want);
    }
}

// An empty user password marks a file that must open without one.
struct Case {
    const char* file;
    const char* user;
    bool metadata_encrypted;
};

class EncryptedFiles : public ::testing::TestWithParam<Case> {};

TEST_P(EncryptedFiles, DecryptToReferenceObjects) {
    const Case& c = GetParam();
    const LoadedFile enc = load(read_fixture(c.file));
    const LoadedFile ref = load(read_fixture("decrypted.pdf"));
    ASSERT_FALSE(ref.objects.empty());

    const PdfObject* eref = enc.trailer.get("Encrypt");
    ASSERT_NE(eref, nullptr);
    // The fixtures hold /Encrypt as an indirect object, so the trailer gives only its number and
    // the dictionary comes from the loaded objects.
    const std::uint32_t encrypt_num = eref->as_ref()->num;
    const Dictionary* encrypt = enc.objects.at(encrypt_num).object.as_dict();
    ASSERT_NE(encrypt, nullptr);

    SecurityState state = open_security(*encrypt, enc.trailer);
    ASSERT_TRUE(std::holds_alternative<SecurityHandler>(state));
    // The handler is a reference into state, which must therefore outlive it. std::get throws if
    // the variant holds the other alternative, hence the check first.
    SecurityHandler& h = std::get<SecurityHandler>(state);
    // Opening never authenticates by itself: even a file with an empty user password has no key
    // yet.
    EXPECT_FALSE(h.has_file_key());
    EXPECT_EQ(h.opens_without_password(), std::string_view(c.user).empty());

    auto wrong = h.authenticate("not it");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(crypto_to_core(wrong.error()).display(), "needs password: document is encrypted; call authenticate()");
    EXPECT_FALSE(h.has_file_key());

    // A successful result carries true for the owner password and false for the user password, so
    // success and role are checked separately.
    auto owner = h.authenticate("owner");
    ASSERT_TRUE(owner);
    EXPECT_TRUE(*owner);
    auto user = h.authenticate(c.user);
    ASSERT_TRUE(user);
    EXPECT_FALSE(*user);
    // A failed attempt keeps the key accepted before.
    ASSERT_FALSE(h.authenticate("nope"));
    EXPECT_EQ(h.role(), Role::User);

    // Hands decrypt_loaded_object the stored bytes of a stream; here they are already in memory,
    // so a copy is enough.
    auto raw = [](const PdfStream& s) -> Result<Bytes> { return *s.held_bytes(); };
    // The loop follows the reference file, so an object found only in the encrypted file, such as
    // its /Encrypt dictionary, is not compared.
    for (const auto& [num, want] : ref.objects) {
        ASSERT_TRUE(enc.objects.contains(num)) << num;
        // Decryption changes the object in place. Working on a copy keeps the stored form for the
        // metadata check below.
        PdfObject got = enc.objects.at(num).object;
        ASSERT_TRUE(decrypt_loaded_object(h, got, num, enc.objects.at(num).gen, raw)) << num;
        expect_same(got, want.object, num);
    }

    // The metadata stream (object 3) is stored in the clear only with
    // /EncryptMetadata false.
    EXPECT_EQ(*body_of(enc.objects.at(3).object) == *body_of(ref.objects.at(3).object), !c.metadata_encrypted);
}

INSTANTIATE_TEST_SUITE_P(Qpdf, EncryptedFiles,
                         ::testing::Values(Case{"r2.pdf", "user", true}, Case{"r2e.pdf", "", true},
                                           Case{"r3.pdf", "user", true}, Case{"r3e.pdf", "", true},
                                           Case{"r4rc4.pdf", "user", true}, Case{"r4aes.pdf", "user", true},
                                           Case{"r4aese.pdf", "", true}, Case{"r4aesmeta.pdf", "user", false},
                                           Case{"r5.pdf", "user", true}, Case{"r6.pdf", "user", true},
                                           Case{"r6e.pdf", "", true}),
                         [](const auto& info) {
                             // Test names may not contain a dot, so "r4aes.pdf" becomes "r4aes".
                             std::string n = info.param.file;
                             return n.substr(0, n.find('.'));
                         });

TEST(EncryptedFiles, DescriptionsAndKeyLengths) {
    struct Want {
        const char* file;
        const char* description;
    };
    const Want wants[] = {
        {"r2.pdf", "Standard V1 R2 40-bit RC4"},     {"r3.pdf", "Standard V2 R3 128-bit RC4"},
        {"r4rc4.pdf", "Standard V4 R4 128-bit RC4"}, {"r4aes.pdf", "Standard V4 R4 128-bit AES"},
        {"r5.pdf", "Standard V5 R5 256-bit AES"},    {"r6.pdf", "Standard V5 R6 256-bit AES"},
    };
    for (const auto& w : wants) {
        const LoadedFile f = load(read_fixture(w.file));
        const Dictionary* encrypt = f.objects.at(f.trailer.get("Encrypt")->as_ref()->num).object.as_dict();
        auto params = EncryptionParams::parse(*encrypt, trailer_file_id(f.trailer));
        ASSERT_TRUE(params) << w.file;
        // The description comes from the parsed parameters alone; no password is given.
        auto h = SecurityHandler::create(*params);
        ASSERT_TRUE(h);
        EXPECT_EQ(h->description(), w.description);
    }
}

TEST(EncryptedFiles, StreamsWithoutKeyOrExemptStayAsStored) {
    const LoadedFile f = load(read_fixture("r4aes.pdf"));
    const Dictionary* encrypt = f.objects.at(8).object.as_dict();
    SecurityState state = open_security(*encrypt, f.trailer);
    SecurityHandler& h = std::get<SecurityHandler>(state);
    auto raw = [](const PdfStream& s) -> Result<Bytes> { return *s.held_bytes(); };

    // Without a key nothing changes.
    PdfObject info = f.objects.at(2).object;
    // Without a key the call still succeeds and leaves the object alone, while decrypt_data, asked
    // directly, reports the missing password.
    ASSERT_TRUE(decrypt_loaded_object(h, info, 2, 0, raw));
    EXPECT_EQ(info, f.objects.at(2).object);
    auto direct = h.decrypt_data(2, 0, "abc", CryptMethod::AesV2);
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error().to_string(), "password required or incorrect");

    // From here on a key is present, so unchanged data can no longer be explained by its absence.
    ASSERT_TRUE(h.authenticate("user"));
    // A cross-reference stream is never decrypted, its dictionary strings included.
    Dictionary d;
    d.set("Type", PdfObject::name("XRef"));
    d.set("Note", PdfObject::string("stored"));
    PdfObject xref(PdfStream{StreamEncoded{make_shared_bytes("raw bytes")}, d});
    const PdfObject before = xref;
    ASSERT_TRUE(decrypt_loaded_object(h, xref, 9, 0, raw));
    EXPECT_EQ(xref, before);

    // A damaged AES body fails the read with the crypto error.
    PdfObject bad(PdfStream{StreamEncoded{make_shared_bytes(Bytes(20, 'x'))}, Dictionary{}});
    auto st = decrypt_loaded_object(h, bad, 6, 0, raw);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().display(), "crypto error: malformed /Encrypt: AES-128 ciphertext length not a multiple of 16");
    // A bad string is left as stored, silently.
    PdfObject s = PdfObject::string(Bytes(10, 'y'));
    // Ten bytes cannot even hold the initialisation vector. Unlike the stream above, the failure
    // shows only in the unchanged value.
    decrypt_strings(s, h, 2, 0);
    EXPECT_EQ(*s.as_string(), PdfString{Bytes(10, 'y')});
}

}  // namespace
}  // namespace pagewren::core
