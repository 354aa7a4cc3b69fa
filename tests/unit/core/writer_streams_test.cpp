// Full saves with object streams and a cross-reference stream: every object
// reads back as it was (encrypted or not), the layout is the compact one,
// and qpdf finds nothing wrong.
#include <gtest/gtest.h>

#include <string>

#include "core/writer.h"
#include "../../support/test_pdf.h"
#include "writer_support.h"

namespace pagewren::core::writer {
namespace {

using testpdf::minimal;
using testpdf::PdfBuilder;
using writertest::all_objects;
using writertest::have_qpdf;
using writertest::open_bytes;
using writertest::qpdf_check;

Bytes full(DocumentStore& s, SaveOptions o) {
  auto r = write_full(s, o);
  EXPECT_TRUE(r) << (r ? "" : r.error().display());
  return r ? *r : Bytes();
}

// More objects than one object stream holds, streams among them, a string
// to hide, numbers with a wide gap and one object deleted in the change set.
PdfBuilder many() {
  PdfBuilder b = minimal();
  b.header("%PDF-1.4");
  b.add(4, "<</Title(secret title)/Kids[5 0 R 6 0 R]>>");
  for (std::uint32_t n = 5; n < 260; ++n) b.add(n, "[" + std::to_string(n) + " (item " + std::to_string(n) + ") 4 0 R]");
  b.stream(260, "/Type/XObject/Subtype/Form/BBox[0 0 1 1]", "0 0 m 1 1 l S");
  b.add(5000, "<</Far true/Back 4 0 R>>");
  return b;
}

int count(const Bytes& text, std::string_view what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != Bytes::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(WriterObjectStreams, EveryObjectReadsBack) {
  auto s = open_bytes(many().build());
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->delete_object(7));
  const auto before = all_objects(*s);
  SaveOptions o;
  o.object_streams = true;
  const Bytes out = full(*s, o);

  // Version 1.5 at least, no classic table, one cross-reference stream; the
  // 259 objects that are not streams fill three object streams, and only
  // the form, the containers and the cross-reference stream stand alone.
  EXPECT_EQ(out.substr(0, 9), "%PDF-1.5\n");
  EXPECT_EQ(out.find("\nxref\n"), Bytes::npos);
  EXPECT_EQ(out.find("trailer"), Bytes::npos);
  EXPECT_EQ(count(out, "/Type /XRef"), 1);
  EXPECT_EQ(count(out, "/Type /ObjStm"), 3);
  EXPECT_EQ(count(out, " 0 obj\n"), 5);
  EXPECT_EQ(out.find("secret title"), Bytes::npos);  // deflated

  auto back = open_bytes(out, /*allow_repair=*/false);
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->repaired());
  auto after = all_objects(*back);
  // The containers and the cross-reference stream are new; the rest is the
  // document's own, object 7 gone.
  for (auto it = after.begin(); it != after.end();) {
    it = it->second.find("/Type /ObjStm") != std::string::npos || it->second.find("/Type /XRef") != std::string::npos
             ? after.erase(it)
             : std::next(it);
  }
  for (const auto& [n, text] : before) EXPECT_EQ(after[n], text) << n;
  EXPECT_EQ(after.size(), before.size());
  EXPECT_FALSE(after.contains(7));
  if (have_qpdf()) {
    std::string log;
    EXPECT_EQ(qpdf_check(out, &log), 0) << log;
  }
  // A second save of what was read packs the objects anew: the old
  // containers are not carried.
  const Bytes second = full(*back, o);
  EXPECT_EQ(count(second, "/Type /ObjStm"), 3);
  auto again = open_bytes(second, false);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->load_object(5000).value()->is_dict(), true);
}

TEST(WriterObjectStreams, EncryptedAndCollected) {
  auto s = open_bytes(many().build());
  ASSERT_TRUE(s);
  for (const auto method : {EncryptionMethod::Rc4_128, EncryptionMethod::Aes128, EncryptionMethod::Aes256}) {
    for (const std::uint8_t garbage : {0, 3}) {
      SCOPED_TRACE(static_cast<int>(method) * 10 + garbage);
      SaveOptions o;
      o.object_streams = true;
      o.garbage = garbage;
      o.encryption = EncryptionOptions{};
      o.encryption->user_password = crypto::to_secret(crypto::as_bytes("user"));
      o.encryption->method = method;
      const Bytes out = full(*s, o);
      EXPECT_EQ(out.find("secret title"), Bytes::npos);
      // (Without repair a store checks its catalog before the password,
      // which an object stream keeps encrypted.)
      auto back = open_bytes(out);
      ASSERT_TRUE(back);
      EXPECT_FALSE(back->repaired());
      auto auth = back->authenticate("user");
      ASSERT_TRUE(auth) << auth.error().display();
      EXPECT_FALSE(back->lacks_file_key());
      auto catalog = back->resolve(*back->root_ref());
      ASSERT_TRUE(catalog && *catalog);
      // Object 4 is reached from nothing: a garbage pass drops it.
      bool found = false;
      for (const auto& [n, text] : all_objects(*back)) found = found || text.find("secret title") != std::string::npos;
      EXPECT_EQ(found, garbage == 0);
      if (have_qpdf()) {
        std::string log;
        EXPECT_EQ(qpdf_check(out, &log, "user"), 0) << log;
      }
    }
  }
}

}  // namespace
}  // namespace pagewren::core::writer
