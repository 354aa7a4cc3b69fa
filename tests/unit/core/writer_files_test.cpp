// Saving the fixture files (classic and stream cross-references, object
// streams, linearized, every encryption revision) with each kind of save:
// qpdf --check accepts every result and the saved file reads back to the
// same objects.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/writer.h"
#include "writer_support.h"

namespace pagewren::core::writer {
namespace {

using writertest::all_objects;
using writertest::object_text;
using writertest::open_bytes;
using writertest::qpdf_check;

struct Fixture {
  const char* file;
  const char* password;  // accepted user password, "" for none or empty
};

const Fixture kFixtures[] = {
    {"core/xref_base.pdf", ""},        {"core/xref_linearized.pdf", ""}, {"core/xref_linearized_objstm.pdf", ""},
    {"core/xref_objstm.pdf", ""},      {"core/xref_qdf.pdf", ""},        {"crypto/plain.pdf", ""},
    {"crypto/r2.pdf", "user"},         {"crypto/r3e.pdf", ""},           {"crypto/r4rc4.pdf", "user"},
    {"crypto/r4aes.pdf", "user"},      {"crypto/r4aesmeta.pdf", "user"}, {"crypto/r4aes_objstm.pdf", "user"},
    {"crypto/r5.pdf", "user"},         {"crypto/r6.pdf", "user"},        {"crypto/r6_objstm.pdf", "user"},
};

StoreHandle open_fixture(const Fixture& f) {
  auto s = open_bytes(*writertest::read_fixture(f.file));
  if (s && s->is_encrypted()) {
    auto a = s->authenticate(f.password);
    EXPECT_TRUE(a) << f.file;
  }
  return s;
}

// The decoded content of every page, in page order.
std::vector<std::string> page_contents(DocumentStore& s) {
  std::vector<std::string> out;
  auto root = s.root_ref();
  if (!root) return out;
  auto cat = s.resolve(*root);
  if (!cat || !*cat || !(*cat)->as_dict()) return out;
  auto pages = s.dict_get(*(*cat)->as_dict(), "Pages");
  std::vector<SharedObject> stack;
  if (pages && *pages) stack.push_back(*pages);
  int guard = 0;
  while (!stack.empty() && ++guard < 10000) {
    SharedObject node = stack.back();
    stack.pop_back();
    const Dictionary* d = node->as_dict();
    if (d == nullptr) continue;
    if (auto kids = s.dict_get(*d, "Kids"); kids && *kids && (*kids)->as_array()) {
      const Array& a = *(*kids)->as_array();
      for (auto it = a.rbegin(); it != a.rend(); ++it) {
        if (auto r = it->as_ref()) {
          if (auto k = s.resolve(*r); k && *k) stack.push_back(*k);
        }
      }
      continue;
    }
    std::string text;
    if (auto c = s.dict_get(*d, "Contents"); c && *c && (*c)->is_stream()) text = object_text(s, **c);
    out.push_back(text);
  }
  return out;
}

SaveOptions encrypted(EncryptionMethod m, std::uint8_t garbage = 0) {
  SaveOptions o;
  o.garbage = garbage;
  o.encryption = EncryptionOptions{};
  o.encryption->user_password = crypto::to_secret(crypto::as_bytes("u"));
  o.encryption->owner_password = crypto::to_secret(crypto::as_bytes("o"));
  o.encryption->method = m;
  return o;
}

TEST(WriterFiles, EverySaveChecksAndReadsBack) {
  if (!writertest::have_qpdf()) GTEST_SKIP() << "qpdf not installed";
  struct Mode {
    const char* name;
    SaveOptions options;
  };
  std::vector<Mode> modes;
  for (std::uint8_t g = 0; g <= 4; ++g) {
    SaveOptions o;
    o.garbage = g;
    o.deflate = g == 3;
    modes.push_back({"garbage", o});
  }
  modes.push_back({"rc4", encrypted(EncryptionMethod::Rc4_128)});
  modes.push_back({"aes128", encrypted(EncryptionMethod::Aes128, 3)});
  modes.push_back({"aes256", encrypted(EncryptionMethod::Aes256, 1)});

  for (const auto& f : kFixtures) {
    auto src = open_fixture(f);
    ASSERT_TRUE(src) << f.file;
    auto expect = all_objects(*src);
    if (auto e = src->encrypt_object(); e && src->is_encrypted()) {
      // The old security handler is not saved, and what named it (the
      // dictionary of a cross-reference stream kept as an object) names
      // nothing written: that reference is saved as null.
      expect.erase(*e);
      const std::string named = "/Encrypt " + std::to_string(*e) + " 0 R";
      for (auto& [n, text] : expect) {
        for (auto at = text.find(named); at != std::string::npos; at = text.find(named, at)) {
          text.replace(at, named.size(), "/Encrypt null");
        }
      }
    }
    // Members of object streams are written as objects of their own; the
    // containers, which would still hold their old bytes, are left out.
    std::erase_if(expect, [](const auto& e) { return e.second.find("/Type /ObjStm>>|stream|") != std::string::npos; });
    const auto expect_pages = page_contents(*src);
    ASSERT_FALSE(expect_pages.empty()) << f.file;

    for (const auto& m : modes) {
      SCOPED_TRACE(std::string(f.file) + " " + m.name + " garbage " + std::to_string(m.options.garbage));
      auto out = write_full(*src, m.options);
      ASSERT_TRUE(out) << out.error().display();
      EXPECT_EQ(out->substr(0, 5), "%PDF-");
      std::string log;
      const bool enc = m.options.encryption.has_value();
      EXPECT_EQ(qpdf_check(*out, &log, enc ? "u" : ""), 0) << log;

      auto back = open_bytes(*out, false);
      ASSERT_TRUE(back);
      EXPECT_FALSE(back->repaired());
      EXPECT_EQ(back->is_encrypted(), enc);
      if (enc) {
        ASSERT_TRUE(back->authenticate("u"));
      }
      EXPECT_EQ(page_contents(*back), expect_pages);
      if (m.options.garbage == 0 && !enc) {
        EXPECT_EQ(all_objects(*back), expect);
        // Unchanged documents save to the same bytes every time.
        EXPECT_EQ(*write_full(*src, m.options), *out);
      }
      if (m.options.garbage == 1 && !m.options.deflate) {
        // Level 1 keeps numbers: every object written reads as before.
        for (const auto& [n, text] : all_objects(*back)) {
          if (back->encrypt_object() == n) continue;
          EXPECT_EQ(text, expect[n]) << n;
        }
      }
    }
  }
}

TEST(WriterFiles, IncrementalEditsCheckAndReadBack) {
  if (!writertest::have_qpdf()) GTEST_SKIP() << "qpdf not installed";
  for (const auto& f : kFixtures) {
    auto src = open_fixture(f);
    ASSERT_TRUE(src) << f.file;
    if (src->is_encrypted() || src->repaired()) continue;
    SCOPED_TRACE(f.file);
    auto root = src->root_ref();
    ASSERT_TRUE(root);
    auto cat = src->load_object(root->num);
    ASSERT_TRUE(cat);
    PdfObject edited = **cat;
    edited.as_dict_mut()->set("PageMode", PdfObject::name("UseOutlines"));
    ASSERT_TRUE(src->update_object(root->num, edited));
    ASSERT_TRUE(src->add_object(PdfObject::string("appended")));
    auto out = write_incremental(*src, {});
    ASSERT_TRUE(out) << out.error().display();
    EXPECT_EQ(out->substr(0, writertest::read_fixture(f.file)->size()), *writertest::read_fixture(f.file));
    std::string log;
    EXPECT_EQ(qpdf_check(*out, &log), 0) << log;
    auto back = open_bytes(*out, false);
    ASSERT_TRUE(back);
    EXPECT_EQ(all_objects(*back), all_objects(*src));
  }
}

}  // namespace
}  // namespace pagewren::core::writer
