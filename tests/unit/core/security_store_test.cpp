// Files encrypted by qpdf, opened through the document store: after
// authentication every object reads as in the reference decryption.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/security.h"
#include "core/serialize.h"
#include "core/store.h"
#include "core/store_security.h"

namespace pagewren::core {
namespace {

// Binary mode matters: newline translation would shift the offsets in the cross-reference table
// and alter encrypted bytes. A file that cannot be opened gives an empty buffer here rather than
// an error.
SharedBytes fixture(const std::string& name) {
    std::ifstream in(std::string(PAGEWREN_FIXTURES) + "/crypto/" + name, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return make_shared_bytes(ss.str());
}

// Opens with repair allowed, so a test that depends on the fixture's own cross-reference data has
// to check repaired() itself. A failed open is recorded without ending the test and gives a null
// handle, which callers must assert on before use.
StoreHandle open_fixture(const std::string& name) {
    auto r = DocumentStore::open(fixture(name), true);
    EXPECT_TRUE(r) << name << ": " << (r ? "" : r.error().display());
    return r ? *r : nullptr;
}

const char kContent[] = "BT /F1 24 Tf 72 720 Td (Hello, encrypted world) Tj ET";

// The object without what encryption legitimately changes: a stream's
// /Length and body (compared decoded instead) and the catalog's /Extensions.
PdfObject normalised(DocumentStore& store, const PdfObject& o, Bytes* body) {
    // Edits go to a copy; the body is still read through `o`, whose dictionary is intact. Only
    // streams lose /Length, so in a plain dictionary that key still takes part in the comparison.
    // For an object that is not a stream, `*body` is left as the caller passed it.
    PdfObject copy = o;
    if (Dictionary* d = copy.dict_or_stream_dict_mut()) {
        d->remove("Extensions");
        if (copy.is_stream()) d->remove("Length");
    }
    if (const PdfStream* s = o.as_stream()) {
        auto data = store.stream_data(*s);
        EXPECT_TRUE(data);
        if (data) *body = data->data;
        // Gives both sides the same body, so that comparing the results covers dictionaries only.
        // The decoded bytes are compared separately through `body`.
        copy.as_stream_mut()->body = StreamDecoded{make_shared_bytes("")};
    }
    return copy;
}

// The decoded content stream of the first page, or "(unreadable)".
Bytes first_page_content(DocumentStore& s) {
    // Every early return gives this marker, which differs from kContent, so a broken step on the
    // way to the page shows as a content mismatch.
    const Bytes none = "(unreadable)";
    auto root = s.root_ref();
    if (!root) return none;
    auto catalog = s.resolve(*root);
    if (!catalog || !(*catalog)->as_dict()) return none;
    auto pages = s.dict_get(*(*catalog)->as_dict(), "Pages");
    // An absent key is a successful lookup holding a null pointer, so the result and the pointer
    // inside it both need a check.
    if (!pages || !*pages || !(*pages)->as_dict()) return none;
    // Uses get(), not dict_get(), so /Kids has to be a direct array. Its first entry must refer
    // straight to a page, since nested page tree nodes are not descended into.
    const PdfObject* kids = (*pages)->as_dict()->get("Kids");
    if (kids == nullptr || !kids->as_array() || kids->as_array()->empty()) return none;
    auto kid = (*kids->as_array())[0].as_ref();
    if (!kid) return none;
    auto page = s.resolve(*kid);
    if (!page || !(*page)->as_dict()) return none;
    auto contents = s.dict_get(*(*page)->as_dict(), "Contents");
    if (!contents || !*contents || !(*contents)->as_stream()) return none;
    auto data = s.stream_data(*(*contents)->as_stream());
    return data ? data->data : none;
}

struct Case {
    const char* file;
    const char* user;
    bool metadata_encrypted;
};

class StoreEncryptedFiles : public ::testing::TestWithParam<Case> {};

// Takes one file from locked to unlocked. The order matters: the state without a key is checked
// first, then a rejected password, then the owner and user passwords, and only then the objects
// against the reference.
TEST_P(StoreEncryptedFiles, PasswordsThenSameObjectsAsPlain) {
    const Case& c = GetParam();
    StoreHandle enc = open_fixture(c.file);
    StoreHandle ref = open_fixture("decrypted.pdf");
    ASSERT_TRUE(enc && ref);
    // A rebuilt cross-reference table could hide a failure to read the original one, so the file
    // must open without repair.
    EXPECT_FALSE(enc->repaired());
    EXPECT_TRUE(enc->is_encrypted());
    // Holds for the files with an empty user password too: opening alone does not supply the key,
    // and authenticate() must still be called.
    EXPECT_TRUE(enc->lacks_file_key());
    EXPECT_FALSE(ref->is_encrypted());
    EXPECT_EQ(enc->opens_without_password(), std::string_view(c.user).empty());
    // Readable before any password is given. 4294967292 is 2^32 - 4, a 32-bit value with all but
    // its two lowest bits set.
    EXPECT_EQ(enc->permissions(), 4294967292u);

    // Before a password: strings come back as stored.
    auto info_before = enc->resolve(2, 0);
    // This early read also sets up a later check: the loop below resolves object 2 again and
    // expects it to match the reference, so a copy kept from before authentication must not be
    // served then.
    ASSERT_TRUE(info_before);
    EXPECT_NE((*info_before)->as_dict()->get("Title")->as_string()->bytes, "Secret title");

    auto wrong = enc->authenticate("wrong");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().display(), "needs password: document is encrypted; call authenticate()");
    auto owner = enc->authenticate("owner");
    ASSERT_TRUE(owner) << owner.error().display();
    // The outer result says whether the password was accepted, the value inside whether it was the
    // owner's. False for the user password below is therefore a success, and authenticating a
    // second time is allowed.
    EXPECT_TRUE(*owner);
    auto user = enc->authenticate(c.user);
    ASSERT_TRUE(user) << user.error().display();
    EXPECT_FALSE(*user);
    EXPECT_FALSE(enc->lacks_file_key());

    // Object numbers agree between each encrypted file and the reference, so objects are paired by
    // number. Object 8 is left out because it is the /Encrypt dictionary, checked separately
    // below.
    for (std::uint32_t num = 1; num <= 7; ++num) {
        auto got = enc->resolve(num, 0);
        auto want = ref->resolve(num, 0);
        ASSERT_TRUE(got && want) << num;
        Bytes got_body, want_body;
        const PdfObject g = normalised(*enc, **got, &got_body);
        const PdfObject w = normalised(*ref, **want, &want_body);
        EXPECT_TRUE(g == w) << c.file << " object " << num << ": " << serialize::to_bytes(g) << " vs "
                            << serialize::to_bytes(w);
        EXPECT_EQ(got_body, want_body) << num;
    }
    // The /Encrypt object itself is read as stored.
    auto e = enc->resolve(8, 0);
    ASSERT_TRUE(e);
    EXPECT_TRUE((*e)->as_dict()->get("Filter")->is_name("Standard"));
    // /Metadata is stored in the clear only with /EncryptMetadata false.
    const Bytes raw = Bytes(enc->source_bytes());
    // Searches the raw file, not the decoded stream. For r4aesmeta.pdf the flag is false and the
    // text must be found; for r6.pdf it is true and the text must be absent.
    EXPECT_EQ(raw.find("<x:xmpmeta") != Bytes::npos, !c.metadata_encrypted);
}

INSTANTIATE_TEST_SUITE_P(Qpdf, StoreEncryptedFiles,
                         ::testing::Values(Case{"r2.pdf", "user", true}, Case{"r2e.pdf", "", true},
                                           Case{"r3.pdf", "user", true}, Case{"r3e.pdf", "", true},
                                           Case{"r4rc4.pdf", "user", true}, Case{"r4aes.pdf", "user", true},
                                           Case{"r4aese.pdf", "", true}, Case{"r4aesmeta.pdf", "user", false},
                                           Case{"r5.pdf", "user", true}, Case{"r6.pdf", "user", true},
                                           Case{"r6e.pdf", "", true}),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so the extension is cut off: "r4aes.pdf" becomes "r4aes".
                             std::string n = info.param.file;
                             return n.substr(0, n.find('.'));
                         });

// Cross-reference and object streams: the xref stream is read as stored, the
// object stream is decrypted once and its members are not decrypted again.
TEST(StoreEncryptedFiles, ObjectStreamsAndXrefStreams) {
    for (const char* file : {"r4aes_objstm.pdf", "r6_objstm.pdf"}) {
        StoreHandle s = open_fixture(file);
        ASSERT_TRUE(s);
        EXPECT_FALSE(s->repaired()) << file;
        ASSERT_TRUE(s->authenticate("user")) << file;

        EXPECT_EQ(first_page_content(*s), kContent) << file;

        // Looks /Info up through the trailer because numbering differs between fixtures: /Encrypt
        // is object 8 in r4aes.pdf but 9 in r6_objstm.pdf.
        auto info_ref = s->trailer_get("Info");
        ASSERT_TRUE(info_ref);
        auto info = s->resolve(*info_ref);
        ASSERT_TRUE(info);
        EXPECT_EQ((*info)->as_dict()->get("Title")->as_string()->bytes, "Secret title") << file;
        EXPECT_EQ((*info)->as_dict()->get("Author")->as_string()->bytes, "Hello") << file;
    }
}

// A damaged cross-reference section is rebuilt by scanning; the document
// stays encrypted (/Encrypt and /ID come from the file's own trailer or
// cross-reference stream) and decrypts as before.
TEST(StoreEncryptedFiles, RepairedDocumentStaysEncrypted) {
    for (const char* file : {"r4aes.pdf", "r6.pdf", "r3.pdf"}) {
        Bytes bytes = *fixture(file);
        const auto at = bytes.rfind("startxref\n");
        ASSERT_NE(at, Bytes::npos);
        // "startxref\n" is 10 bytes long, so at + 10 is the first digit of the offset. An ending
        // such as "startxref\n4321\n" becomes "startxref\n1\n", which points at no cross-reference
        // section. Bytes before the number keep their positions.
        bytes.replace(at + 10, bytes.find('\n', at + 10) - (at + 10), "1");
        auto r = DocumentStore::open(make_shared_bytes(bytes), true);
        ASSERT_TRUE(r) << r.error().display();
        StoreHandle s = *r;
        EXPECT_TRUE(s->repaired()) << file;
        EXPECT_TRUE(s->is_encrypted()) << file;
        // Holds whether the locked store refuses the read or returns undecrypted bytes, as neither
        // equals kContent.
        EXPECT_NE(first_page_content(*s), kContent) << file;
        ASSERT_TRUE(s->authenticate("user")) << file;
        EXPECT_EQ(first_page_content(*s), kContent) << file;
    }
}

TEST(StoreEncryptedFiles, SecurityEntriesFromTrailerOrXrefStream) {
    struct Case {
        const char* file;
        std::uint32_t encrypt;  // 0: none
    };
    for (const Case& c : {Case{"r4aes.pdf", 8}, Case{"r6_objstm.pdf", 9}, Case{"decrypted.pdf", 0}}) {
        // Works on raw bytes without a store, which is what a rebuild needs when the
        // cross-reference data cannot be followed.
        const Dictionary d = find_security_entries(*fixture(c.file));
        if (c.encrypt == 0) {
            EXPECT_TRUE(d.empty()) << c.file;
            continue;
        }
        ASSERT_NE(d.get("Encrypt"), nullptr) << c.file;
        EXPECT_EQ(d.get("Encrypt")->as_ref()->num, c.encrypt) << c.file;
        ASSERT_NE(d.get("ID"), nullptr) << c.file;
        // Nothing but /Encrypt and /ID is carried over from the trailer.
        EXPECT_EQ(d.size(), 2u);
    }
    EXPECT_TRUE(find_security_entries("").empty());
    // The input ends right after the keyword, with no dictionary to read; the result is empty
    // rather than an error.
    EXPECT_TRUE(find_security_entries("trailer").empty());
    EXPECT_TRUE(find_security_entries(" obj /XRef").empty());
}

// A document whose handler cannot be used stays encrypted and refuses reads.
TEST(StoreEncryptedFiles, UnusableHandlerIsNeverReadAsPlaintext) {
    struct Case {
        const char* from;
        const char* to;  // same length, so offsets stay valid
        const char* text;
    };
    const Case cases[] = {
        {"/Filter /Standard", "/Filter /Adobe.PS", "unsupported: document encrypted with security handler /Adobe.PS"},
        {"/R 4", "/R 9",
         "unsupported: document encrypted with security handler /Standard (unsupported security handler: unknown /R "
         "revision)"},
    };
    for (const auto& c : cases) {
        Bytes bytes = *fixture("r4aes.pdf");
        const auto at = bytes.find(c.from);
        ASSERT_NE(at, Bytes::npos);
        // Both /Filter strings are 17 bytes and both /R strings 4, so the cross-reference offsets
        // still hold and repaired() stays false below.
        bytes.replace(at, std::string_view(c.from).size(), c.to);
        auto r = DocumentStore::open(make_shared_bytes(bytes), true);
        // Opening still succeeds; the unusable handler is reported only when an object is read or
        // a password is tried.
        ASSERT_TRUE(r) << r.error().display();
        StoreHandle s = *r;
        EXPECT_TRUE(s->is_encrypted());
        EXPECT_FALSE(s->repaired());
        auto info = s->resolve(2, 0);
        ASSERT_FALSE(info);
        EXPECT_EQ(info.error().display(), c.text);
        // "user" is the right password for the unmodified file, so the refusal comes from the
        // handler and not from the password.
        EXPECT_FALSE(s->authenticate("user"));
        EXPECT_FALSE(s->opens_without_password());
    }
}

}  // namespace
}  // namespace pagewren::core
