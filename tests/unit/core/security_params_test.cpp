// Reading /Encrypt dictionaries, the unusable-handler state and the
// /Encrypt dictionary written for new encryption.
#include <gtest/gtest.h>

#include "core/parse.h"
#include "core/security.h"
#include "core/serialize.h"

namespace pagewren::core {
namespace {

// Text that is no dictionary records a failure and gives an empty dictionary, so the calling test
// goes on without a null dereference. EXPECT is needed here because ASSERT cannot be used in a
// function that returns a value.
Dictionary dict_of(std::string_view text) {
    auto o = parse::parse_object_at(Bytes(text), 0);
    EXPECT_TRUE(o && o->as_dict()) << text;
    return o && o->as_dict() ? *o->as_dict() : Dictionary{};
}

const std::string kOU =
    "/O <0000000000000000000000000000000000000000000000000000000000000000> "
    "/U <0000000000000000000000000000000000000000000000000000000000000000>";

TEST(EncryptionParamsParse, Errors) {
    struct Case {
        std::string dict;
        const char* text;
    };
    // A value of the wrong type counts as missing: a string for /Filter, the real 3.0 for /R.
    // References are not followed either, so /P 5 0 R is no /P and /StdCF 7 0 R is no filter.
    const Case cases[] = {
        {"<< /R 3 /P -4 >>", "xref error at offset 0: /Encrypt has no /Filter"},
        {"<< /Filter (Standard) /R 3 /P -4 >>", "xref error at offset 0: /Encrypt has no /Filter"},
        {"<< /Filter /Adobe.PubSec /R 3 /P -4 >>", "unsupported: non-Standard security handler"},
        {"<< /Filter /Standard /P -4 >>", "xref error at offset 0: /Encrypt has no /R"},
        {"<< /Filter /Standard /R 3.0 /P -4 >>", "xref error at offset 0: /Encrypt has no /R"},
        {"<< /Filter /Standard /R 3 >>", "xref error at offset 0: /Encrypt has no /P"},
        {"<< /Filter /Standard /R 3 /P 5 0 R >>", "xref error at offset 0: /Encrypt has no /P"},
        {"<< /Filter /Standard /V 4 /R 4 /P -4 /StmF /StdCF >>",
         "unsupported: crypt filter named but no /CF dictionary"},
        {"<< /Filter /Standard /V 4 /R 4 /P -4 /CF << >> /StmF /StdCF >>",
         "unsupported: named crypt filter not found in /CF"},
        {"<< /Filter /Standard /V 4 /R 4 /P -4 /CF << /StdCF 7 0 R >> /StmF /StdCF >>",
         "unsupported: named crypt filter not found in /CF"},
        {"<< /Filter /Standard /V 4 /R 4 /P -4 /CF << /StdCF << >> >> /StrF /StdCF >>",
         "unsupported: crypt filter has no /CFM"},
        {"<< /Filter /Standard /V 4 /R 4 /P -4 /CF << /StdCF << /CFM /None >> >> /StmF /StdCF >>",
         "unsupported: unsupported /CFM crypt method"},
    };
    for (const auto& c : cases) {
        auto r = EncryptionParams::parse(dict_of(c.dict), "");
        ASSERT_FALSE(r) << c.dict;
        // The full message is compared, so a change of wording in the parser must be repeated in
        // this table.
        EXPECT_EQ(r.error().display(), c.text) << c.dict;
    }
}

TEST(EncryptionParamsParse, KeyLengthsMethodsAndFields) {
    // Each row adds its entries to a common dictionary. The expected key length is in bytes, while
    // /Length in the dictionary is in bits.
    struct Case {
        std::string extra;
        std::size_t key_length;
        CryptMethod stream, string;
    };
    const auto rc4 = CryptMethod::Rc4, aes = CryptMethod::AesV2, id = CryptMethod::Identity;
    // Names one AESV2 filter for both streams and strings, without giving a key length of its own.
    const std::string aescf = "/CF << /StdCF << /CFM /AESV2 >> >> /StmF /StdCF /StrF /StdCF";
    // /Length 128 gives 128 / 8 = 16 bytes and 88 gives 11, while 256 still gives 16. The values
    // 41, -8 and the real 128.0 end at 5 bytes, as does a missing entry. Revision 2 stays at 5 and
    // revisions 5 and 6 at 32, whatever /Length says. With /V 4 or 5, a stream or string filter
    // that is not named means Identity, and /Identity itself needs no entry in /CF.
    const Case cases[] = {
        {"/V 2 /R 3 /Length 40", 5, rc4, rc4},
        {"/V 2 /R 3 /Length 128", 16, rc4, rc4},
        {"/V 2 /R 4 /Length 256", 16, rc4, rc4},
        {"/V 2 /R 3 /Length 41", 5, rc4, rc4},
        {"/V 2 /R 3 /Length 88", 11, rc4, rc4},
        {"/V 2 /R 3 /Length -8", 5, rc4, rc4},
        {"/V 2 /R 3 /Length 128.0", 5, rc4, rc4},
        {"/V 2 /R 2 /Length 128", 5, rc4, rc4},
        {"/V 5 /R 6", 32, id, id},
        {"/V 2 /R 5 /Length 40", 32, rc4, rc4},
        {"/R 3", 5, rc4, rc4},
        {"/V 4 /R 4", 5, id, id},
        // AES-128 without a top-level /Length still gets a 128-bit key.
        {"/V 4 /R 4 " + aescf, 16, aes, aes},
        {"/V 4 /R 4 /Length 40 " + aescf, 5, aes, aes},
        {"/V 4 /R 4 /Length 128 /CF << /StdCF << /CFM /V2 >> /X << /CFM /Identity >> >> /StmF /X /StrF /StdCF", 16,
         id, rc4},
        {"/V 4 /R 4 /Length 128 /CF << /A << /CFM /AESV3 >> >> /StmF /A /StrF /Identity", 16,
         CryptMethod::AesV3, id},
    };
    for (const auto& c : cases) {
        const std::string text = "<< /Filter /Standard /P -4 " + c.extra + " >>";
        auto r = EncryptionParams::parse(dict_of(text), "ID");
        ASSERT_TRUE(r) << text << ": " << r.error().display();
        EXPECT_EQ(r->key_length, c.key_length) << text;
        EXPECT_EQ(r->stream_method, c.stream) << text;
        EXPECT_EQ(r->string_method, c.string) << text;
        // The file ID passed in is kept as raw bytes next to the dictionary values.
        EXPECT_EQ(r->id, crypto::Bytes({'I', 'D'}));
    }

    // Some writers store /P unsigned: 4294967292 is 2^32 - 4 and must read as -4. The /U reference
    // is not followed and leaves the field empty, yet parsing succeeds; the length of /O and /U is
    // checked later, when a handler is made.
    auto p = EncryptionParams::parse(
        dict_of("<< /Filter /Standard /V 2 /R 3 /P 4294967292 /O (abc) /U 4 0 R /EncryptMetadata false >>"), "");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->p, -4);
    EXPECT_EQ(p->v, 2);
    EXPECT_EQ(p->r, 3);
    EXPECT_EQ(p->o, crypto::Bytes({'a', 'b', 'c'}));
    EXPECT_TRUE(p->u.empty());
    EXPECT_FALSE(p->encrypt_metadata);
    // An integer 0 is not the boolean false, so /EncryptMetadata keeps its default of true. For
    // /V, 260 = 256 + 4 leaves 4.
    auto q = EncryptionParams::parse(dict_of("<< /Filter /Standard /V 260 /R 3 /P -4 /EncryptMetadata 0 >>"), "");
    ASSERT_TRUE(q);
    EXPECT_EQ(q->v, 4);  // low 8 bits
    EXPECT_TRUE(q->encrypt_metadata);
}

TEST(TrailerFileId, OnlyDirectStringFirstElement) {
    // Only the first of the two strings is used. In the cases below a missing, indirect or empty
    // entry gives an empty ID, not an error.
    EXPECT_EQ(trailer_file_id(dict_of("<< /ID [<0102> <0304>] >>")), Bytes("\x01\x02"));
    EXPECT_EQ(trailer_file_id(dict_of("<< /ID 5 0 R >>")), "");
    EXPECT_EQ(trailer_file_id(dict_of("<< /ID [5 0 R (x)] >>")), "");
    EXPECT_EQ(trailer_file_id(dict_of("<< /ID [] >>")), "");
    EXPECT_EQ(trailer_file_id(dict_of("<< >>")), "");
}

TEST(ExemptStreams, XRefAlwaysMetadataOnlyInTheClear) {
    EXPECT_TRUE(is_exempt_stream(dict_of("<< /Type /XRef >>"), true));
    EXPECT_TRUE(is_exempt_stream(dict_of("<< /Type /XRef >>"), false));
    EXPECT_FALSE(is_exempt_stream(dict_of("<< /Type /Metadata >>"), true));
    EXPECT_TRUE(is_exempt_stream(dict_of("<< /Type /Metadata >>"), false));
    // The type must be a name; a string with the same letters does not exempt the stream.
    EXPECT_FALSE(is_exempt_stream(dict_of("<< /Type (XRef) >>"), false));
    EXPECT_FALSE(is_exempt_stream(dict_of("<< /Length 3 >>"), false));
}

// open_security has no failure result of its own: a dictionary it cannot use becomes the
// UnusableEncryption alternative, which builds the message shown to the user.
TEST(OpenSecurity, UnusableHandlersNameThemselves) {
    struct Case {
        std::string dict;
        const char* text;
    };
    // The rows also fix the order of the checks. A foreign /Filter is reported even when /R and /P
    // are absent, and an unknown revision is reported before the missing /O and /U. The name with
    // #20 is parsed to a space and escaped again in the message.
    const Case cases[] = {
        {"<< /Filter /Adobe.PubSec /R 3 /P -4 >>",
         "unsupported: document encrypted with security handler /Adobe.PubSec"},
        {"<< /Filter /Weird#20Name >>", "unsupported: document encrypted with security handler /Weird#20Name"},
        {"<< /R 3 /P -4 >>",
         "unsupported: document encrypted with an unreadable security handler (/Encrypt has no /Filter)"},
        {"<< /Filter /Standard /V 2 /R 3 /P -4 /O <00> /U <00> >>",
         "unsupported: document encrypted with security handler /Standard (malformed /Encrypt: /O or /U shorter "
         "than 32 bytes)"},
        {"<< /Filter /Standard /V 2 /R 7 /P -4 >>",
         "unsupported: document encrypted with security handler /Standard (unsupported security handler: unknown "
         "/R revision)"},
        {"<< /Filter /Standard /V 2 /P -4 >>",
         "unsupported: document encrypted with security handler /Standard (/Encrypt has no /R)"},
    };
    for (const auto& c : cases) {
        // The empty trailer supplies no file ID; none of these dictionaries gets far enough to
        // need one.
        SecurityState s = open_security(dict_of(c.dict), Dictionary{});
        ASSERT_TRUE(std::holds_alternative<UnusableEncryption>(s)) << c.dict;
        const CoreError e = std::get<UnusableEncryption>(s).error();
        EXPECT_EQ(e.kind, CoreErrorKind::Unsupported);
        EXPECT_EQ(e.display(), c.text);
    }
}

// A new encryption, written as an /Encrypt dictionary, serialised and read
// back, opens with its passwords and decrypts what was encrypted.
TEST(SecurityNewEncryption, DictionaryRoundTrip) {
    struct Case {
        EncryptionMethod method;
        const char* want;  // serialised keys in order
    };
    // The dictionary iterates in name order, so the strings list sorted keys. RC4 needs no crypt
    // filters and has no /CF, /StmF or /StrF; AES-256 adds /OE, /UE and /Perms.
    const Case cases[] = {
        {EncryptionMethod::Rc4_128, "/Filter/Length/O/P/R/U/V"},
        {EncryptionMethod::Aes128, "/CF/Filter/Length/O/P/R/StmF/StrF/U/V"},
        {EncryptionMethod::Aes256, "/CF/Filter/Length/O/OE/P/Perms/R/StmF/StrF/U/UE/V"},
    };
    const Bytes file_id(16, '\x5a');
    for (const auto& c : cases) {
        EncryptionOptions opt;
        opt.user_password = crypto::to_secret(crypto::as_bytes("u"));
        opt.owner_password = crypto::to_secret(crypto::as_bytes("o"));
        opt.permissions = -1852;
        opt.method = c.method;
        auto made = new_encryption(opt, file_id);
        ASSERT_TRUE(made);
        const Dictionary d = encryption_dictionary(made->params);
        std::string keys;
        for (const auto& [k, v] : d) keys += "/" + k;
        EXPECT_EQ(keys, c.want);
        EXPECT_EQ(*d.get("P")->as_int(), -1852);
        // The parameters count bytes and the dictionary counts bits: 16 becomes 128 and 32 becomes
        // 256.
        EXPECT_EQ(*d.get("Length")->as_int(), static_cast<std::int64_t>(made->params.key_length * 8));

        // Going through text also tests that the binary password entries survive writing and
        // parsing.
        const Bytes text = serialize::to_bytes(PdfObject(d));
        auto back = parse::parse_object_at(text, 0);
        ASSERT_TRUE(back && back->as_dict()) << text;
        Dictionary trailer;
        // Must repeat the ID used for new_encryption; with another one, the RC4 and AES-128
        // passwords would no longer verify.
        trailer.set("ID", PdfObject(Array{PdfObject::string(file_id), PdfObject::string(file_id)}));
        SecurityState st = open_security(*back->as_dict(), trailer);
        ASSERT_TRUE(std::holds_alternative<SecurityHandler>(st)) << text;
        SecurityHandler& h = std::get<SecurityHandler>(st);
        EXPECT_EQ(h.params().stream_method, made->params.stream_method);
        EXPECT_EQ(h.params().key_length, made->params.key_length);
        // Either password makes the call succeed, so the role is what tells them apart. The user
        // password comes last, and its key does the decryption below.
        ASSERT_TRUE(h.authenticate("o"));
        EXPECT_EQ(h.role(), Role::Owner);
        ASSERT_TRUE(h.authenticate("u"));
        EXPECT_EQ(h.role(), Role::User);

        // The nested array shows that strings are found at depth, and the integer in it must come
        // through untouched.
        PdfObject obj(Dictionary::from_entries(
            {{"A", PdfObject::string("first")}, {"B", PdfObject(Array{PdfObject::string(""), PdfObject(3)})}}));
        const PdfObject plain = obj;
        // The object number 12 and generation 0 are free to choose, but decryption must use the
        // same pair.
        ASSERT_TRUE(encrypt_strings(obj, made->file_key, 12, 0, made->params.string_method));
        // Guards against a round trip that passes because nothing was encrypted. Under RC4 the
        // empty string stays empty, so the difference has to come from "first".
        EXPECT_FALSE(obj == plain);
        // The encryption used the key from new_encryption, while the handler recovered its own
        // from the password; equal plain text shows that the two agree.
        decrypt_strings(obj, h, 12, 0);
        EXPECT_TRUE(obj == plain);
    }
}

}  // namespace
}  // namespace pagewren::core
