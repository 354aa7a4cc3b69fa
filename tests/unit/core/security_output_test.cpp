// Documents encrypted with a new handler: our store reads them back, and so
// does qpdf (when installed), which checks the /Encrypt entries (/O, /U, /OE,
// /UE, /Perms) independently.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <unistd.h>

#include "core/security.h"
#include "core/serialize.h"
#include "core/store.h"
#include "core/writer.h"

namespace pagewren::core {
namespace {

const char kContent[] = "BT /F1 24 Tf 72 720 Td (Hello, encrypted world) Tj ET";
const char kMetadata[] = "<x:xmpmeta xmlns:x='adobe:ns:meta/'></x:xmpmeta>";

// Short form for the nested literals below; the entries are moved, not copied.
Dictionary dict(std::vector<Dictionary::Entry> e) { return Dictionary::from_entries(std::move(e)); }

// A one-page document encrypted with `made`, written by hand.
Bytes build_encrypted(const NewEncryption& made, const Bytes& file_id, bool xref_stream_object) {
    // The map's ascending order matters: the cross-reference table below lists offsets by
    // position, so the numbers must run from 1 without gaps.
    std::map<std::uint32_t, PdfObject> objs;
    objs[1] = dict({{"Type", PdfObject::name("Catalog")}, {"Pages", PdfObject::ref(2)},
                    {"Metadata", PdfObject::ref(6)}});
    objs[2] = dict({{"Type", PdfObject::name("Pages")}, {"Kids", Array{PdfObject::ref(3)}}, {"Count", 1}});
    objs[3] = dict({{"Type", PdfObject::name("Page")},
                    {"Parent", PdfObject::ref(2)},
                    {"MediaBox", Array{0, 0, 612, 792}},
                    {"Contents", PdfObject::ref(4)}});
    objs[4] = PdfStream{StreamEncoded{make_shared_bytes(kContent)}, Dictionary{}};
    // The two keywords cover the padding edges under AES: an empty string still pads to one full
    // block of 16 bytes, and 40 bytes pad to 48.
    objs[5] = dict({{"Title", PdfObject::string("Secret title")},
                    {"Keywords", Array{PdfObject::string(""), PdfObject::string(Bytes(40, 'k'))}}});
    objs[6] = PdfStream{StreamEncoded{make_shared_bytes(kMetadata)},
                        dict({{"Type", PdfObject::name("Metadata")}, {"Subtype", PdfObject::name("XML")}})};
    if (xref_stream_object) {
        // Not used as the file's cross-reference; only shows exempt streams stay as they are.
        objs[7] = PdfStream{StreamEncoded{make_shared_bytes("plain")},
                            dict({{"Type", PdfObject::name("XRef")}, {"Note", PdfObject::string("clear")}})};
    }
    // Taken before the /Encrypt dictionary is added, this gives the next free number: 7 with six
    // objects, 8 when the extra stream is present.
    const std::uint32_t encrypt_num = static_cast<std::uint32_t>(objs.size()) + 1;

    const auto& p = made.params;
    for (auto& [num, obj] : objs) {
        if (PdfStream* s = obj.as_stream_mut()) {
            // Skips the string encryption below as well as the body, so the /Note of object 7 also
            // stays readable.
            if (is_exempt_stream(s->dict, p.encrypt_metadata)) continue;
            // The number and generation go into the per-object key for RC4 and AES-128, so they
            // must match the "N 0 obj" header written later.
            auto enc = encrypt_data(made.file_key, num, 0, *s->held_bytes(), p.stream_method);
            EXPECT_TRUE(enc);
            s->body = StreamEncoded{make_shared_bytes(std::move(*enc))};
        }
        EXPECT_TRUE(encrypt_strings(obj, made.file_key, num, 0, p.string_method));
    }
    // Added only after the loop, because the dictionary itself must stay unencrypted: a reader
    // needs it to derive the key.
    objs[encrypt_num] = encryption_dictionary(p);

    // The four bytes above 127 in the comment line mark the file as binary for transfer tools.
    Bytes out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    for (const auto& [num, obj] : objs) {
        // Recorded before the header is appended, so the offset points at the first digit of the
        // object number.
        offsets.push_back(out.size());
        out += std::to_string(num) + " 0 obj\n";
        serialize::write_object(out, obj);
        out += "\nendobj\n";
    }
    const std::size_t xref = out.size();
    // The count includes entry 0, the head of the free list: seven objects give "0 8".
    out += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t off : offsets) {
        // Each row must be exactly 20 bytes (10 digits, space, 5 digits, space, n, space,
        // newline), since readers find entries by multiplication. The 21st byte holds snprintf's
        // terminator.
        char line[21];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        out += line;
    }
    // The /ID must carry the same bytes that were given to new_encryption: the RC4 and AES-128
    // keys depend on its first string. /Size is the highest object number plus one.
    Dictionary trailer = dict({{"Size", static_cast<std::int64_t>(objs.size() + 1)},
                               {"Root", PdfObject::ref(1)},
                               {"Info", PdfObject::ref(5)},
                               {"Encrypt", PdfObject::ref(encrypt_num)},
                               {"ID", Array{PdfObject::string(file_id, true), PdfObject::string(file_id, true)}}});
    out += "trailer\n";
    serialize::write_object(out, trailer);
    out += "\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

EncryptionOptions options(EncryptionMethod m, const char* user, const char* owner) {
    EncryptionOptions o;
    o.user_password = crypto::to_secret(crypto::as_bytes(user));
    o.owner_password = crypto::to_secret(crypto::as_bytes(owner));
    o.permissions = -3904;
    o.method = m;
    return o;
}

// Shared by the tests below, so a method added here is covered by each of them.
const EncryptionMethod kMethods[] = {EncryptionMethod::Rc4_128, EncryptionMethod::Aes128,
                                     EncryptionMethod::Aes256};

TEST(SecurityOutput, StoreReadsBackEveryMethod) {
    const Bytes id = "0123456789abcdef";
    for (EncryptionMethod m : kMethods) {
        auto made = new_encryption(options(m, "user", "owner"), id);
        ASSERT_TRUE(made);
        auto opened = DocumentStore::open(make_shared_bytes(build_encrypted(*made, id, true)), false);
        ASSERT_TRUE(opened) << opened.error().display();
        StoreHandle s = *opened;
        // These three answers are available before any password has been given.
        EXPECT_TRUE(s->is_encrypted());
        EXPECT_FALSE(s->opens_without_password());
        // The signed value is read back as its 32-bit pattern: 4294967296 - 3904 = 4294963392.
        EXPECT_EQ(s->permissions(), static_cast<std::uint32_t>(-3904));
        ASSERT_TRUE(s->authenticate("owner").value_or(false));
        // The fallback is true so that an error fails too; only a success that reports the user
        // role passes. The owner line above uses false for the same reason.
        ASSERT_FALSE(s->authenticate("user").value_or(true));

        auto info = s->resolve(5, 0);
        ASSERT_TRUE(info);
        EXPECT_EQ((*info)->as_dict()->get("Title")->as_string()->bytes, "Secret title");
        const Array* kw = (*info)->as_dict()->get("Keywords")->as_array();
        EXPECT_EQ((*kw)[0].as_string()->bytes, "");
        EXPECT_EQ((*kw)[1].as_string()->bytes, Bytes(40, 'k'));
        // Class template deduction turns both arrays into const char*, so the two pairs have one
        // type despite the different text lengths.
        for (auto [num, text] : {std::pair{4u, kContent}, std::pair{6u, kMetadata}}) {
            auto st = s->resolve(num, 0);
            ASSERT_TRUE(st);
            auto data = s->stream_data(*(*st)->as_stream());
            ASSERT_TRUE(data);
            EXPECT_EQ(data->data, text);
        }
        auto x = s->resolve(7, 0);
        ASSERT_TRUE(x);
        // Decrypting this exempt dictionary by mistake would turn the clear text into noise.
        EXPECT_EQ((*x)->as_stream()->dict.get("Note")->as_string()->bytes, "clear");
        EXPECT_EQ(*s->stream_data(*(*x)->as_stream())->data.data(), 'p');
    }
}

// Runs qpdf with `args` on `file`; its standard output, or nullopt when it
// is not installed or fails.
std::optional<std::string> qpdf(const std::string& args, const std::string& file) {
    if (!std::filesystem::exists("/usr/bin/qpdf")) return std::nullopt;
    // Error output is merged in, so callers can search for warnings and password errors. Only the
    // file name is quoted; args is split by the shell and may hold several options.
    const std::string cmd = "/usr/bin/qpdf " + args + " '" + file + "' 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return std::nullopt;
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int rc = ::pclose(p);
    // A failing run still returns text, which lets a caller inspect the message. The number is the
    // raw status from pclose, so on Linux exit code 2 reads as 512.
    if (rc != 0) return "exit " + std::to_string(rc) + ": " + out;
    return out;
}

TEST(SecurityOutput, QpdfAcceptsOurEncryption) {
    if (!std::filesystem::exists("/usr/bin/qpdf")) GTEST_SKIP() << "qpdf not installed";
    const Bytes id = "fedcba9876543210";
    const auto dir = std::filesystem::temp_directory_path();
    int i = 0;
    for (EncryptionMethod m : kMethods) {
        // With the empty user password, qpdf must also accept the document when given no real
        // password.
        for (const char* user : {"user", ""}) {
            auto made = new_encryption(options(m, user, "owner"), id);
            ASSERT_TRUE(made);
            // The process id and the counter keep parallel runs and the six files of this test
            // apart.
            const std::string path =
                (dir / ("pagewren_security_output_" + std::to_string(::getpid()) + "_" + std::to_string(i++) + ".pdf"))
                    .string();
            {
                // The inner block closes the stream, and so flushes the file, before qpdf reads
                // it.
                std::ofstream f(path, std::ios::binary);
                f << build_encrypted(*made, id, false);
            }
            for (const char* pw : {user, "owner"}) {
                const std::string pwarg = std::string("--password=") + pw;
                auto check = qpdf(pwarg + " --check", path);
                // Says only that qpdf could be started; a nonzero exit shows up as the missing
                // success phrase in the next check.
                ASSERT_TRUE(check);
                EXPECT_NE(check->find("No syntax or stream encoding errors"), std::string::npos) << *check;
                EXPECT_EQ(check->find("WARNING"), std::string::npos) << *check;
                auto info = qpdf(pwarg + " --show-object=5", path);
                ASSERT_TRUE(info);
                EXPECT_NE(info->find("(Secret title)"), std::string::npos) << *info;
                auto content = qpdf(pwarg + " --show-object=4 --filtered-stream-data", path);
                ASSERT_TRUE(content);
                // Exact equality also rules out any warning, because error output would be mixed
                // into the stream data.
                EXPECT_EQ(*content, kContent);
            }
            auto enc = qpdf("--password=owner --show-encryption", path);
            ASSERT_TRUE(enc);
            EXPECT_NE(enc->find("Supplied password is owner password"), std::string::npos) << *enc;
            // The refused password makes qpdf exit with an error, and its message is read from the
            // returned text.
            auto wrong = qpdf("--password=nope --check", path);
            ASSERT_TRUE(wrong);
            EXPECT_NE(wrong->find("invalid password"), std::string::npos) << *wrong;
            // Not reached when an ASSERT above ends the test, so the file concerned then stays on
            // disk.
            std::filesystem::remove(path);
        }
    }
}

// A whole save with encryption, checked by qpdf: the writer's use of the
// new handler (keys, /Encrypt dictionary, encrypted strings and streams).
TEST(SecurityOutput, QpdfAcceptsEncryptedSaves) {
    if (!std::filesystem::exists("/usr/bin/qpdf")) GTEST_SKIP() << "qpdf not installed";
    std::ifstream in(std::string(PAGEWREN_FIXTURES) + "/crypto/decrypted.pdf", std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    // One store, opened from the unencrypted fixture, serves all three saves, so a save must leave
    // it usable for the next.
    auto store = DocumentStore::open(make_shared_bytes(ss.str()), true);
    ASSERT_TRUE(store);
    const auto path = (std::filesystem::temp_directory_path() /
                       ("pagewren_security_save_" + std::to_string(::getpid()) + ".pdf"))
                          .string();
    for (EncryptionMethod m : kMethods) {
        writer::SaveOptions opt;
        opt.encryption = options(m, "user", "owner");
        opt.deflate = true;
        auto bytes = writer::write_full(**store, opt);
        ASSERT_TRUE(bytes) << bytes.error().display();
        {
            // Opening for output truncates, so each round replaces the file of the previous
            // method.
            std::ofstream f(path, std::ios::binary);
            f << *bytes;
        }
        for (const char* pw : {"user", "owner"}) {
            const std::string pwarg = std::string("--password=") + pw;
            auto check = qpdf(pwarg + " --check", path);
            ASSERT_TRUE(check);
            EXPECT_NE(check->find("No syntax or stream encoding errors"), std::string::npos) << *check;
            EXPECT_EQ(check->find("WARNING"), std::string::npos) << *check;
            // The title sits in object 2 of this fixture, not 5 as in the handwritten document.
            // The check relies on the full save keeping that number.
            auto info = qpdf(pwarg + " --show-object=2", path);
            ASSERT_TRUE(info);
            EXPECT_NE(info->find("(Secret title)"), std::string::npos) << *info;
        }
    }
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace pagewren::core
