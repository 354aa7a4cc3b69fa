// Password checks, key derivation and object decryption against files made by
// qpdf (see tests/fixtures/crypto/README), plus new encryption setup.
#include "crypto/standard.h"

#include <gtest/gtest.h>

#include "crypto/kdf.h"
#include "crypto/primitives.h"
#include "hex.h"

namespace pagewren::crypto {
namespace {
using namespace test;

// One encrypted file as a row of plain literals. The passwords, name and cfm are ordinary text,
// while the entries, the id and the four object bodies are hex and go through unhex before use.
// The rows in the included table are matched to the fields by position, so the order here has to
// stay in step with them.
struct QpdfVector {
    const char* name;
    const char* user;
    const char* owner;
    const char* o;
    const char* u;
    const char* oe;
    const char* ue;
    // length counts bits, as params_of divides it by 8.
    int p, r, v, length;
    const char* cfm;
    // When false, the metadata stream is stored unencrypted and the test compares it without
    // decrypting.
    bool encrypt_metadata;
    const char* id;
    const char* title;    // object 2, /Title, plaintext "Secret title"
    const char* author;   // object 2, /Author, plaintext "Hello"
    const char* content;  // object 6 stream body
    const char* metadata; // object 3 stream body
};

const QpdfVector kVectors[] = {
#include "qpdf_vectors.inc"
};

const char kContent[] = "BT /F1 24 Tf 72 720 Td (Hello, encrypted world) Tj ET";
const char kMetadata[] =
    "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'></x:xmpmeta>"
    "<?xpacket end='w'?>";

// A cfm that is neither of the two AES names, an empty one included, means RC4.
CryptMethod method_of(const QpdfVector& t) {
    // The view makes == compare characters; on the raw pointers it would compare addresses.
    const std::string_view cfm = t.cfm;
    if (cfm == "AESV2") return CryptMethod::AesV2;
    if (cfm == "AESV3") return CryptMethod::AesV3;
    return CryptMethod::Rc4;
}

StandardParams params_of(const QpdfVector& t) {
    StandardParams s;
    s.o = unhex(t.o);
    s.u = unhex(t.u);
    s.oe = unhex(t.oe);
    s.ue = unhex(t.ue);
    s.id = unhex(t.id);
    s.p = t.p;
    s.r = static_cast<std::uint8_t>(t.r);
    s.v = static_cast<std::uint8_t>(t.v);
    // Revision 2 has a fixed 5-byte key and revisions or versions from 5 on a 32-byte key,
    // whatever length says. In between, bits become bytes held to 5 to 16: 128 gives 16, and 0
    // gives 5.
    s.key_length = t.r == 2 ? 5 : (t.r >= 5 || t.v >= 5) ? 32 : std::clamp(t.length / 8, 5, 16);
    s.encrypt_metadata = t.encrypt_metadata;
    // The vectors name one method, so strings and streams get the same one.
    s.stream_method = s.string_method = method_of(t);
    return s;
}

class QpdfFiles : public ::testing::TestWithParam<QpdfVector> {};

TEST_P(QpdfFiles, PasswordsAndRoles) {
    const QpdfVector& t = GetParam();
    const StandardParams s = params_of(t);
    // The sizes are checked first, so that a badly built vector shows up here and not as a wrong
    // password.
    ASSERT_TRUE(validate(s));

    auto as_user = authenticate(s, as_bytes(t.user));
    ASSERT_TRUE(as_user);
    EXPECT_EQ(as_user->role, Role::User);
    auto as_owner = authenticate(s, as_bytes(t.owner));
    ASSERT_TRUE(as_owner);
    EXPECT_EQ(as_owner->role, Role::Owner);
    // The two passwords reach the file key by different routes, but there is only one key per
    // file.
    EXPECT_EQ(as_user->key, as_owner->key);
    EXPECT_EQ(as_user->key.size(), s.key_length);

    auto wrong = authenticate(s, as_bytes("wrong"));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), CryptoError::password_required());
    EXPECT_EQ(wrong.error().to_string(), "password required or incorrect");

    // True exactly for the vectors whose user password is empty; a set owner password does not
    // matter.
    EXPECT_EQ(opens_without_password(s), std::string_view(t.user).empty());
}

TEST_P(QpdfFiles, DecryptsStringsAndStreams) {
    const QpdfVector& t = GetParam();
    const StandardParams s = params_of(t);
    auto auth = authenticate(s, as_bytes(t.user));
    ASSERT_TRUE(auth);
    // A reference into auth, which has to stay alive for the rest of the test.
    const SecretBytes& key = auth->key;

    // The object number and generation take part in the key for RC4 and AESV2, so they must be
    // those under which the file stores the string.
    auto title = decrypt_data(key, 2, 0, unhex(t.title), s.string_method);
    ASSERT_TRUE(title);
    EXPECT_EQ(*title, text("Secret title"));
    auto author = decrypt_data(key, 2, 0, unhex(t.author), s.string_method);
    ASSERT_TRUE(author);
    EXPECT_EQ(*author, text("Hello"));
    auto content = decrypt_data(key, 6, 0, unhex(t.content), s.stream_method);
    ASSERT_TRUE(content);
    EXPECT_EQ(*content, text(kContent));

    if (t.encrypt_metadata) {
        auto meta = decrypt_data(key, 3, 0, unhex(t.metadata), s.stream_method);
        ASSERT_TRUE(meta);
        EXPECT_EQ(*meta, text(kMetadata));
    } else {
        EXPECT_EQ(unhex(t.metadata), text(kMetadata));
    }
    // The key of another object does not decrypt this one.
    auto other = decrypt_data(key, 7, 0, unhex(t.author), s.string_method);
    // AESV3 uses the file key as it is for every object, so a different number makes no difference
    // there and nothing is compared.
    if (s.string_method != CryptMethod::AesV3) {
        // With RC4 the wrong key yields garbage; with AESV2 it may also fail at the padding.
        // value_or turns that failure into empty bytes, which differ from the text as well.
        EXPECT_NE(other.value_or(Bytes{}), text("Hello"));
    }
}

// The name of each vector becomes part of the test name, so it has to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(All, QpdfFiles, ::testing::ValuesIn(kVectors),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Validate, Errors) {
    struct Case {
        int r;
        // Sizes in bytes, used to fill the entries and the key length below.
        std::size_t o, u, oe, ue, key_length;
        const char* text;  // nullptr: valid
    };
    // Each bad row has one thing wrong. The row with revision 7, for example, has the sizes that
    // pass for revision 6, so only the revision can be refused.
    const Case cases[] = {
        {3, 32, 32, 0, 0, 16, nullptr},
        {3, 31, 32, 0, 0, 16, "malformed /Encrypt: /O or /U shorter than 32 bytes"},
        {4, 32, 32, 0, 0, 0, "malformed /Encrypt: invalid R2-R4 key length"},
        {4, 32, 32, 0, 0, 17, "malformed /Encrypt: invalid R2-R4 key length"},
        {6, 48, 48, 32, 32, 32, nullptr},
        {6, 48, 47, 32, 32, 32, "malformed /Encrypt: /O or /U shorter than 48 bytes (AES-256)"},
        {5, 48, 48, 32, 31, 32, "malformed /Encrypt: /OE or /UE shorter than 32 bytes"},
        {7, 48, 48, 32, 32, 32, "unsupported security handler: unknown /R revision"},
        {1, 32, 32, 0, 0, 5, "unsupported security handler: unknown /R revision"},
    };
    for (const auto& c : cases) {
        StandardParams s;
        s.r = static_cast<std::uint8_t>(c.r);
        // resize fills with zeros, which is enough because these checks look at lengths and not at
        // contents.
        s.o.resize(c.o);
        s.u.resize(c.u);
        s.oe.resize(c.oe);
        s.ue.resize(c.ue);
        s.key_length = c.key_length;
        auto v = validate(s);
        if (c.text == nullptr) {
            EXPECT_TRUE(v) << c.r;
        } else {
            ASSERT_FALSE(v) << c.text;
            EXPECT_EQ(v.error().to_string(), c.text);
            // Invalid parameters give a plain false here, with no error to handle.
            EXPECT_FALSE(opens_without_password(s));
        }
    }
}

TEST(Authenticate, Revision3FiveByteKey) {
    const Bytes id = text("0123456789abcdef");
    StandardParams s;
    s.r = 3;
    s.v = 2;
    s.key_length = 5;
    s.p = -44;
    s.id = id;
    // The entries have to be built in this order: /O from the passwords, the file key from /O, and
    // /U from the file key.
    s.o = kdf::owner_entry(as_bytes("own"), as_bytes("usr"), 3, 5);
    const SecretBytes key = kdf::file_key(as_bytes("usr"), s.o, s.p, id, 3, 5, true);
    ASSERT_EQ(key.size(), 5u);
    s.u = kdf::user_entry(key, id, 3);

    auto owner = authenticate(s, as_bytes("own"));
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->role, Role::Owner);
    EXPECT_EQ(owner->key, key);

    // The user password recovered from /O opens the file as user.
    const SecretBytes recovered = kdf::user_password_from_owner(as_bytes("own"), s.o, 3, 5);
    // What comes out of /O is the padded 32-byte form, not the three letters typed. It still
    // authenticates below, because padding a password that already has 32 bytes leaves it
    // unchanged.
    EXPECT_EQ(recovered, kdf::pad_password(as_bytes("usr")));
    auto user = authenticate(s, recovered);
    ASSERT_TRUE(user);
    EXPECT_EQ(user->role, Role::User);
    EXPECT_FALSE(opens_without_password(s));
}

TEST(Authenticate, Revision2NeedsExactUserEntry) {
    const QpdfVector& t = kVectors[0];
    // The test relies on the first row being the revision 2 file, so a reordered table stops here.
    ASSERT_EQ(std::string_view(t.name), "r2");
    StandardParams s = params_of(t);
    // 33 bytes still meet the minimum of 32, but revision 2 compares the entry as a whole. The
    // owner password fails too, since it leads to the user password, which is then checked against
    // the same /U.
    s.u.push_back(0);  // 33 bytes
    EXPECT_FALSE(authenticate(s, as_bytes(t.user)));
    EXPECT_FALSE(authenticate(s, as_bytes(t.owner)));
}

TEST(Authenticate, DamagedUeFailsEvenWithRightPassword) {
    EncryptionOptions opt;
    opt.user_password = to_secret(as_bytes("u"));
    opt.owner_password = to_secret(as_bytes("o"));
    opt.method = EncryptionMethod::Aes256;
    auto made = new_encryption(opt, {});
    ASSERT_TRUE(made);
    // Works on a copy, so that the second half can start again from intact parameters.
    StandardParams s = made->params;
    s.ue.pop_back();  // 31 bytes
    auto r = authenticate(s, as_bytes("u"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "AES-256 no-pad input not a multiple of 16");
    s = made->params;
    // 16 bytes are a whole block, so unlike the 31 bytes above they pass the alignment check.
    // Decryption then yields 16 bytes, and the later test for 32 stops it.
    s.oe.resize(16);
    auto r2 = authenticate(s, as_bytes("o"));
    ASSERT_FALSE(r2);
    EXPECT_EQ(r2.error().message, "/OE unwrap produced < 32 bytes");
}

TEST(DecryptData, EdgeCases) {
    const Bytes key16(16, 9);
    const Bytes key32(32, 9);
    // Identity passes data through without looking at the key, so an empty one will do.
    EXPECT_EQ(decrypt_data({}, 1, 0, text("as is"), CryptMethod::Identity).value(), text("as is"));
    // Only an IV: empty result.
    EXPECT_EQ(decrypt_data(key16, 1, 0, Bytes(16, 1), CryptMethod::AesV2).value(), Bytes{});
    auto short_data = decrypt_data(key16, 1, 0, Bytes(10, 1), CryptMethod::AesV2);
    ASSERT_FALSE(short_data);
    EXPECT_EQ(short_data.error().to_string(), "decrypt failed: AES object data shorter than the 16-byte IV");
    // The data is fine here; the 16-byte key is what AESV3 refuses.
    auto bad_key = decrypt_data(key16, 1, 0, Bytes(32, 1), CryptMethod::AesV3);
    ASSERT_FALSE(bad_key);
    EXPECT_EQ(bad_key.error().to_string(), "malformed /Encrypt: AESV3 file key not 32 bytes");
    // After the 16-byte IV, 17 bytes of ciphertext remain.
    auto unaligned = decrypt_data(key32, 1, 0, Bytes(33, 1), CryptMethod::AesV3);
    ASSERT_FALSE(unaligned);
    EXPECT_EQ(unaligned.error().message, "AES-256 ciphertext length not a multiple of 16");
}

TEST(ObjectKey, LengthAndSalt) {
    const Bytes k5(5, 1), k16(16, 1);
    // An object key has five bytes more than the file key, up to 16: 5 + 5 = 10, while 16 + 5 = 21
    // is cut to 16.
    EXPECT_EQ(object_key(k5, 1, 0, false).size(), 10u);
    EXPECT_EQ(object_key(k16, 1, 0, false).size(), 16u);
    // The last argument marks AES, which mixes an extra salt into the hash.
    EXPECT_NE(object_key(k16, 1, 0, false), object_key(k16, 1, 0, true));
    EXPECT_NE(object_key(k16, 1, 0, false), object_key(k16, 1, 1, false));
    // Only the low three bytes of the number count.
    EXPECT_EQ(object_key(k16, 0x01000005, 0, false), object_key(k16, 5, 0, false));
}

TEST(NewEncryption, EveryMethodRoundTrips) {
    const Bytes id = unhex("00112233445566778899aabbccddeeff");
    struct Case {
        unsigned code;
        std::uint8_t v, r;
        std::size_t key, ou, oeue;
        CryptMethod method;
    };
    // Code 7 is not one of the codes listed before it and gets the same AES-256 setup as code 2.
    const Case cases[] = {
        {0, 2, 3, 16, 32, 0, CryptMethod::Rc4},
        {1, 4, 4, 16, 32, 0, CryptMethod::AesV2},
        {2, 5, 6, 32, 48, 32, CryptMethod::AesV3},
        {7, 5, 6, 32, 48, 32, CryptMethod::AesV3},
    };
    for (const auto& c : cases) {
        EncryptionOptions opt;
        opt.user_password = to_secret(as_bytes("user pw"));
        opt.owner_password = to_secret(as_bytes("owner pw"));
        opt.permissions = -3904;
        opt.method = encryption_method_from_code(c.code);
        auto made = new_encryption(opt, id);
        ASSERT_TRUE(made) << c.code;
        const StandardParams& s = made->params;
        EXPECT_EQ(s.v, c.v);
        EXPECT_EQ(s.r, c.r);
        EXPECT_EQ(s.key_length, c.key);
        EXPECT_EQ(made->file_key.size(), c.key);
        EXPECT_EQ(s.o.size(), c.ou);
        EXPECT_EQ(s.u.size(), c.ou);
        EXPECT_EQ(s.oe.size(), c.oeue);
        EXPECT_EQ(s.ue.size(), c.oeue);
        EXPECT_EQ(s.p, -3904);
        EXPECT_TRUE(s.encrypt_metadata);
        EXPECT_EQ(s.stream_method, c.method);
        EXPECT_EQ(s.string_method, c.method);
        // Revision 6 does not use the file id in its key, so the id passed in is not kept.
        EXPECT_EQ(s.id, c.r == 6 ? Bytes{} : id);

        auto user = authenticate(s, as_bytes("user pw"));
        ASSERT_TRUE(user);
        EXPECT_EQ(user->role, Role::User);
        EXPECT_EQ(user->key, made->file_key);
        auto owner = authenticate(s, as_bytes("owner pw"));
        ASSERT_TRUE(owner);
        EXPECT_EQ(owner->role, Role::Owner);
        EXPECT_FALSE(opens_without_password(s));

        for (std::size_t n : {0u, 5u, 16u, 100u}) {
            const Bytes plain(n, 0x33);
            auto enc = encrypt_data(made->file_key, 12, 0, plain, c.method);
            ASSERT_TRUE(enc);
            if (c.method != CryptMethod::Rc4) {
                // A 16-byte IV comes first, then the padded data: 5 bytes give 16 + 16 = 32 and 16
                // bytes give 16 + 32 = 48.
                EXPECT_EQ(enc->size(), 16 + 16 * (n / 16 + 1));
            }
            auto dec = decrypt_data(made->file_key, 12, 0, *enc, c.method);
            ASSERT_TRUE(dec);
            EXPECT_EQ(*dec, plain);
        }
    }
}

TEST(NewEncryption, PermsEntryOfRevision6) {
    EncryptionOptions opt;
    opt.user_password = to_secret(as_bytes("a"));
    // -44 is 0xFFFFFFD4 in two's complement, so the block below starts with d4 ff ff ff.
    opt.permissions = -44;
    auto made = new_encryption(opt, {});
    ASSERT_TRUE(made);
    ASSERT_EQ(made->params.perms.size(), 16u);
    auto block = primitives::aes256_ecb_decrypt_block(made->file_key, made->params.perms);
    ASSERT_TRUE(block);
    // P little-endian, four FF bytes, 'T' (metadata encrypted), "adb".
    EXPECT_EQ(hex(ByteView(*block).first(12)), "d4ffffffffffffff54616462");
}

TEST(NewEncryption, Md5MethodsAreDeterministicAes256IsNot) {
    const Bytes id(16, 0xab);
    EncryptionOptions rc4;
    rc4.user_password = to_secret(as_bytes("same"));
    rc4.method = EncryptionMethod::Rc4_128;
    auto a = new_encryption(rc4, id);
    auto b = new_encryption(rc4, id);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->params.o, b->params.o);
    EXPECT_EQ(a->params.u, b->params.u);
    EXPECT_EQ(a->file_key, b->file_key);
    // An empty owner password means the user password.
    rc4.owner_password = to_secret(as_bytes("same"));
    auto c = new_encryption(rc4, id);
    EXPECT_EQ(c->params.o, a->params.o);
    // Same user and owner password: authenticates as user first.
    EXPECT_EQ(authenticate(c->params, as_bytes("same"))->role, Role::User);

    EncryptionOptions aes;
    aes.user_password = to_secret(as_bytes("same"));
    // No method was set, so this also shows that the default is AES-256. Key and salts are random,
    // which is why equal input gives different entries.
    auto x = new_encryption(aes, id);
    auto y = new_encryption(aes, id);
    ASSERT_TRUE(x && y);
    EXPECT_NE(x->file_key, y->file_key);
    EXPECT_NE(x->params.u, y->params.u);
    EXPECT_NE(x->params.o, y->params.o);
    EXPECT_EQ(authenticate(x->params, as_bytes("same"))->role, Role::User);
    auto e1 = encrypt_data(x->file_key, 1, 0, text("abc"), CryptMethod::AesV3);
    auto e2 = encrypt_data(x->file_key, 1, 0, text("abc"), CryptMethod::AesV3);
    ASSERT_TRUE(e1 && e2);
    // The first 16 bytes are the IV, which must be new for each call even with the same key,
    // object and text.
    EXPECT_NE(Bytes(e1->begin(), e1->begin() + 16), Bytes(e2->begin(), e2->begin() + 16));
}

TEST(NewEncryption, EmptyUserPasswordOpensWithoutPassword) {
    for (auto m : {EncryptionMethod::Rc4_128, EncryptionMethod::Aes128, EncryptionMethod::Aes256}) {
        EncryptionOptions opt;
        // The user password is left empty, which is what lets the file open without one.
        opt.owner_password = to_secret(as_bytes("boss"));
        opt.method = m;
        auto made = new_encryption(opt, Bytes(16, 1));
        ASSERT_TRUE(made);
        EXPECT_TRUE(opens_without_password(made->params));
        EXPECT_EQ(authenticate(made->params, as_bytes("boss"))->role, Role::Owner);
    }
    // AES-128 of an empty string: IV plus one block of padding.
    auto e = encrypt_data(Bytes(16, 2), 4, 0, {}, CryptMethod::AesV2);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->size(), 32u);
}

TEST(Kdf, LongRevision6PasswordIsHashedWhole) {
    std::string longpw(200, 'x');
    EncryptionOptions opt;
    opt.user_password = to_secret(as_bytes(longpw));
    auto made = new_encryption(opt, {});
    ASSERT_TRUE(made);
    EXPECT_TRUE(authenticate(made->params, as_bytes(longpw)));
    // If the hash stopped at 127 bytes, this shorter password would match the long one.
    EXPECT_FALSE(authenticate(made->params, as_bytes(longpw.substr(0, 127))));
}

TEST(Kdf, PaddingAndUserEntry) {
    EXPECT_EQ(kdf::pad_password({}), SecretBytes(kdf::kPasswordPadding.begin(), kdf::kPasswordPadding.end()));
    // 40 characters are cut to 32, so none of the standard padding is added.
    const SecretBytes p = kdf::pad_password(as_bytes(std::string(40, 'z')));
    EXPECT_EQ(p, SecretBytes(32, 'z'));
    // The length is held to 1 to 16 bytes: 0 is raised to 1 and 40 lowered to 16.
    EXPECT_EQ(kdf::md5_key_length(0), 1u);
    EXPECT_EQ(kdf::md5_key_length(40), 16u);
    // Revisions 3+ fill /U up with 16 zero bytes.
    const Bytes u = kdf::user_entry(Bytes(16, 1), Bytes(16, 2), 3);
    ASSERT_EQ(u.size(), 32u);
    EXPECT_EQ(Bytes(u.begin() + 16, u.end()), Bytes(16, 0));
}

}  // namespace
}  // namespace pagewren::crypto
