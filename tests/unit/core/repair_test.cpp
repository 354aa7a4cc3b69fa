/*
 * Tests rebuilding a cross-reference table by scanning a file's bytes for "n g obj" headers. Most
 * tests assemble a small file, run repair::scan over it, and compare the entries, the synthesized
 * trailer and the notes left in Diagnostics. Objects in the file, members of object streams and
 * old trailers each add to the result, and the tests fix which source wins when they disagree. The
 * last two tests use fixture files, first with their startxref keywords overwritten and then with
 * random damage.
 */
#include "core/repair.h"

#include <gtest/gtest.h>

#include "core/objstm.h"
#include "core/parse.h"
#include "../../support/test_pdf.h"

using namespace pagewren::core;
using pagewren::testpdf::FileAssembler;
using pagewren::testpdf::read_file;

namespace {

// Joining kind and text lets one vector comparison check the number, order and wording of the
// notes.
std::vector<std::string> repair_texts(const Diagnostics& d) {
  std::vector<std::string> out;
  for (const auto& r : d.repairs) out.push_back(std::to_string(r.kind) + ": " + r.text);
  return out;
}

// An uncompressed object stream holding the given members.
std::string objstm_body(const std::vector<std::pair<std::uint32_t, std::string>>& members) {
  std::string header, objects;
  for (const auto& [num, text] : members) {
    // The offset must be taken before the member's text is appended, since it counts from the
    // first object and not from the start of the data. Members of 17 and 20 characters followed by
    // a third give offsets 0, 18 and 39, as each text is followed by a space.
    header += std::to_string(num) + " " + std::to_string(objects.size()) + " ";
    objects += text + " ";
  }
  // /First is the size of the number and offset pairs, the point where the objects begin. /Length
  // covers both parts, without the line end before "endstream".
  return "<< /Type /ObjStm /N " + std::to_string(members.size()) + " /First " + std::to_string(header.size()) +
         " /Length " + std::to_string(header.size() + objects.size()) + " >>\nstream\n" + header + objects +
         "\nendstream";
}

}  // namespace

TEST(RepairScan, NoObjectsFails) {
  Diagnostics d;
  // The last input comes close to a header twice: "0obj" has no white space before the keyword,
  // and "x" is no generation number.
  for (std::string s : {"", "ob", "%PDF-1.4\nnothing at all\n", "%PDF-1.4 12 0obj 5 x obj"}) {
    auto t = repair::scan(s, Limits{}, d);
    ASSERT_FALSE(t) << s;
    EXPECT_EQ(t.error().display(), "xref error at offset 0: object scan found no indirect objects");
  }
  // One Diagnostics serves all four scans, so this shows that a failed scan leaves no repair note.
  EXPECT_TRUE(d.repairs.empty());
}

TEST(RepairScan, HeaderRecognition) {
  struct Case {
    std::string text;
    std::uint32_t num;
    std::uint64_t offset;  // of the first digit; UINT64_MAX when nothing is recorded
    std::uint16_t gen;
  };
  constexpr std::uint64_t kNone = UINT64_MAX;
  // The first line takes 9 bytes, so a header right behind it is at 9, and at 10 when an "x" comes
  // first. A generation of 70000 does not fit 16 bits and is recorded as 0, while one of eleven
  // digits drops the header. 4294967296 is looked up as 0, the number it would become if cut to 32
  // bits.
  std::vector<Case> cases = {
      {"%PDF-1.4\nx12 0 obj null endobj", 12, 10, 0},
      {"%PDF-1.4\n12 0obj null endobj", 12, kNone, 0},
      {"%PDF-1.4\n12 0 obj/Name endobj", 12, 9, 0},
      {"%PDF-1.4\n4294967296 0 obj null endobj", 0, kNone, 0},
      {"%PDF-1.4\n7 70000 obj null endobj", 7, 9, 0},
      {"%PDF-1.4\n7\r\n3\t\fobj null endobj", 7, 9, 3},
      {"%PDF-1.4\n7 12345678901 obj null", 7, kNone, 0},
      {"%PDF-1.4\n1 0 objx 2 0 obj", 2, 18, 0},
      {"3 0 obj", 3, 0, 0},
  };
  for (const Case& c : cases) {
    Diagnostics d;
    auto t = repair::scan(c.text, Limits{}, d);
    if (c.offset == kNone) {
      // Either outcome is accepted here, a scan that fails or a table without this number.
      EXPECT_FALSE(t && t->find(c.num)) << c.text;
      continue;
    }
    ASSERT_TRUE(t) << c.text << ": " << t.error().display();
    const XrefEntry* e = t->find(c.num);
    ASSERT_NE(e, nullptr) << c.text;
    EXPECT_EQ(*e, XrefEntry::in_file(c.offset, c.gen)) << c.text;
  }
}

TEST(RepairScan, LastHeaderWinsAndTrailerIsSynthesized) {
  FileAssembler b("%PDF-1.4\n");
  b.obj(5, "(first five)");
  b.obj(4, "<< /Type /Catalog /Pages 2 0 R /Which (old) >>");
  b.obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.obj(9, "<< /Type /Info /Title (t) >>");
  b.obj(10, "<< /Title (plain info, no /Type) >>");
  b.obj(5, "(second five)");
  b.obj(20, "<< /Type /Catalog /Pages 2 0 R >>");
  b.obj(41, "<< /Type /Catalog /Pages 2 0 R >>\nendstream");  // not parsed as a stream: a dictionary
  b.raw("garbage xref section\n");
  Diagnostics d;
  auto t = repair::scan(b.bytes(), Limits{}, d);
  ASSERT_TRUE(t) << t.error().display();
  EXPECT_EQ(*t->find(5), XrefEntry::in_file(b.offset_of(5), 0));
  // Eight headers were written, but number 5 appears twice and keeps one entry.
  EXPECT_EQ(t->entries.size(), 7u);
  // /Root is the highest-numbered catalog.
  EXPECT_EQ(t->trailer.get("Root")->as_ref(), (ObjectRef{41, 0}));
  // Object 9 is chosen for its /Type /Info. Object 10 has a higher number and a /Title, but no
  // /Type.
  EXPECT_EQ(t->trailer.get("Info")->as_ref(), (ObjectRef{9, 0}));
  // /Size is one more than the highest object number, 41 + 1.
  EXPECT_EQ(t->trailer.get("Size")->as_int(), 42);
  EXPECT_FALSE(t->trailer.contains("Encrypt"));
  EXPECT_EQ(t->trailer.size(), 3u);
  // The order counts too: the catalog is reported before the trailer that refers to it.
  EXPECT_EQ(repair_texts(d), (std::vector<std::string>{"0: recovered 7 object(s) by full-file scan",
                                                       "2: located /Type /Catalog at object 41",
                                                       "1: synthesized trailer with /Size 42"}));
}

TEST(RepairScan, TwoCatalogsTakeTheLaterRoot) {
  FileAssembler b("%PDF-1.4\n");
  b.obj(4, "<< /Type /Catalog /Pages 2 0 R >>");
  b.obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.obj(20, "<< /Type /Catalog /Pages 2 0 R >>");
  Diagnostics d;
  auto t = repair::scan(b.bytes(), Limits{}, d);
  ASSERT_TRUE(t) << t.error().display();
  EXPECT_EQ(t->trailer.get("Root")->as_ref(), (ObjectRef{20, 0}));
  ASSERT_EQ(d.repairs.size(), 3u);
  // Index 0 holds the note on recovered objects, so the catalog note comes second.
  EXPECT_EQ(d.repairs[1].kind, 2);
  EXPECT_EQ(d.repairs[1].text, "located /Type /Catalog at object 20");

  // A catalog standing in the file beats a higher-numbered one in an object stream.
  b.obj(30, objstm_body({{31, "<< /Type /Catalog /Pages 2 0 R >>"}}));
  // A fresh Diagnostics keeps the notes of the first scan out of the second.
  Diagnostics d2;
  t = repair::scan(b.bytes(), Limits{}, d2);
  ASSERT_TRUE(t) << t.error().display();
  // The arguments are the number of the containing stream and the member's index in it, so object
  // 31 is member 0 of stream 30.
  EXPECT_EQ(*t->find(31), XrefEntry::in_object_stream(30, 0));
  EXPECT_EQ(t->trailer.get("Root")->as_ref(), (ObjectRef{20, 0}));
}

TEST(RepairScan, ObjectStreamMembers) {
  FileAssembler b("%PDF-1.5\n");
  b.obj(3, "(three in the file)");
  b.obj(10, objstm_body({{3, "(three in stream)"}, {9, "(nine, first stream)"}, {1, "<< /Type /Catalog >>"}}));
  b.obj(11, objstm_body({{9, "(nine, second stream)"}, {12, "12"}}));
  Diagnostics d;
  auto t = repair::scan(b.bytes(), Limits{}, d);
  ASSERT_TRUE(t) << t.error().display();
  EXPECT_EQ(*t->find(3), XrefEntry::in_file(b.offset_of(3), 0));  // the file wins
  EXPECT_EQ(*t->find(9), XrefEntry::in_object_stream(11, 0));     // the later stream wins
  // The index is the position in the stream's header: object 1 is listed third, after 3 and 9.
  EXPECT_EQ(*t->find(1), XrefEntry::in_object_stream(10, 2));
  EXPECT_EQ(*t->find(12), XrefEntry::in_object_stream(11, 1));
  // No catalog stands in the file: the one in an object stream is used.
  EXPECT_EQ(t->trailer.get("Root")->as_ref(), (ObjectRef{1, 0}));
  // Members of object streams count towards /Size as well. The highest number is 12, which exists
  // only inside stream 11, so the result is 13.
  EXPECT_EQ(t->trailer.get("Size")->as_int(), 13);
  EXPECT_EQ(repair_texts(d), (std::vector<std::string>{"0: recovered 3 object(s) by full-file scan",
                                                       "4: recovered 4 object(s) from object stream(s)",
                                                       "2: located /Type /Catalog at object 1",
                                                       "1: synthesized trailer with /Size 13"}));
  EXPECT_TRUE(d.issues.empty());
}

TEST(RepairScan, BrokenObjectStreamIsAnIssue) {
  FileAssembler b("%PDF-1.5\n");
  b.obj(1, "<< /Type /Catalog >>");
  // The two streams break in different places. This one has data its filter cannot decode, while
  // the next has no filter but claims 99999999 members in a body of five bytes.
  std::uint64_t at = b.stream_obj(6, "/Type /ObjStm /N 1 /First 4 /Filter /FlateDecode", "not deflate data");
  std::uint64_t at2 = b.stream_obj(7, "/Type /ObjStm /N 99999999 /First 4", "1 0 1");
  Diagnostics d;
  auto t = repair::scan(b.bytes(), Limits{}, d);
  // An unreadable object stream costs only its members. The scan goes on and reports one issue for
  // each such stream.
  ASSERT_TRUE(t) << t.error().display();
  ASSERT_EQ(d.issues.size(), 2u);
  EXPECT_EQ(d.issues[0].kind, 8);
  // The issue carries the file offset of the stream object, the value returned when it was added.
  EXPECT_EQ(d.issues[0].offset, at);
  EXPECT_EQ(d.issues[0].text, "object stream 6 could not be decoded during scan");
  EXPECT_EQ(d.issues[1].offset, at2);
  EXPECT_EQ(d.issues[1].text, "object stream 7 could not be decoded during scan");
  EXPECT_EQ(t->trailer.get("Root")->as_ref(), (ObjectRef{1, 0}));
}

TEST(RepairScan, ObjectBound) {
  FileAssembler b("%PDF-1.5\n");
  b.obj(1, "1");
  b.obj(2, "2");
  b.obj(3, "3");
  b.obj(1, "(1 again, replaced although the table is full)");
  b.obj(10, objstm_body({{2, "x"}, {50, "y"}}));
  Limits limits;
  // Objects 1, 2 and 3 fill the table. The second header for 1 may still replace its entry because
  // that adds no number.
  limits.max_objects = 3;
  Diagnostics d;
  auto t = repair::scan(b.bytes(), limits, d);
  ASSERT_TRUE(t) << t.error().display();
  // Objects 10 and 50 are left out without an error, so reaching the bound gives a shorter table
  // and not a failed scan.
  EXPECT_EQ(xref::sorted_numbers(*t), (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(*t->find(1), XrefEntry::in_file(b.offset_of(1), 0));
}

TEST(RepairScan, EncryptionAndIdComeFromTheLastTrailer) {
  FileAssembler b("%PDF-1.4\n");
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.obj(3, "<< /Filter /Standard /V 1 /R 2 >>");
  // The sections hold no usable entries, so the test depends on the "trailer" dictionaries alone.
  // The two differ in /Encrypt and /ID, which shows which one was used.
  b.raw("xref\nbroken\ntrailer\n<< /Size 4 /Root 1 0 R /Encrypt 99 0 R /ID [<01><02>] >>\n");
  b.raw("xref\nbroken\ntrailer\n<< /Size 4 /Root 1 0 R /Encrypt 3 0 R /ID [<AA><BB>] >>\nstartxref\n1\n%%EOF\n");
  Diagnostics d;
  auto t = repair::scan(b.bytes(), Limits{}, d);
  ASSERT_TRUE(t) << t.error().display();
  EXPECT_EQ(t->trailer.get("Encrypt")->as_ref(), (ObjectRef{3, 0}));
  EXPECT_EQ(t->trailer.get("ID")->as_array()->at(0).as_string()->bytes, "\xAA");
  EXPECT_EQ(t->trailer.get("Root")->as_ref(), (ObjectRef{1, 0}));

  // A cross-reference stream's dictionary counts as a trailer too.
  FileAssembler s("%PDF-1.5\n");
  s.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  s.obj(3, "<< /Filter /Standard /V 1 /R 2 >>");
  // The stream has no data and so no rows to read. Its dictionary alone has to supply /Encrypt and
  // /ID.
  s.stream_obj(8, "/Type /XRef /W [1 2 1] /Size 9 /Encrypt 3 0 R /ID [<CC><DD>]", "");
  Diagnostics d2;
  t = repair::scan(s.bytes(), Limits{}, d2);
  ASSERT_TRUE(t) << t.error().display();
  EXPECT_EQ(t->trailer.get("Encrypt")->as_ref(), (ObjectRef{3, 0}));
  // Reading the second element here, after the first one above, shows that the /ID array is
  // carried over with both strings.
  EXPECT_EQ(t->trailer.get("ID")->as_array()->at(1).as_string()->bytes, "\xDD");
}

TEST(RepairScan, UnterminatedObjectsDoNotHideLaterOnes) {
  // Each object is read only up to the next header, so an unterminated
  // string or stream does not swallow the objects after it.
  std::string s = "%PDF-1.4\n1 0 obj (never closed\n2 0 obj << /Type /Catalog /Pages 3 0 R >> endobj\n"
                  "3 0 obj << /Length 5 >> stream\nab\n4 0 obj << /Type /ObjStm /N 1 /First 4 >> stream\n"
                  "5 0 (x)\nendstream\n";
  Diagnostics d;
  auto t = repair::scan(s, Limits{}, d);
  ASSERT_TRUE(t) << t.error().display();
  EXPECT_EQ(t->trailer.get("Root")->as_ref(), (ObjectRef{2, 0}));
  // Object stream 4 has no /Length, so its end is found from "endstream". /First 4 skips the pair
  // "5 0 ", which leaves object 5 as member 0.
  EXPECT_EQ(*t->find(5), XrefEntry::in_object_stream(4, 0));
}

TEST(RepairScan, RebuildsFilesOfAnotherProducer) {
  for (const char* name : {"xref_base.pdf", "xref_objstm.pdf", "xref_linearized_objstm.pdf"}) {
    SCOPED_TRACE(name);
    std::string bytes = read_file(std::string(PAGEWREN_FIXTURES) + "/core/" + name);
    // A fixture that could not be read should fail here and not as a confusing scan error.
    ASSERT_FALSE(bytes.empty());
    // Destroy every startxref so that only a scan can find the objects.
    for (auto p = bytes.find("startxref"); p != std::string::npos; p = bytes.find("startxref", p)) {
      // The replacement has the same nine bytes, so the objects keep their offsets. The next
      // search can start at the same place because the keyword there is gone.
      bytes.replace(p, 9, "XXXXXXXXX");
    }
    Diagnostics d;
    auto t = repair::scan(bytes, Limits{}, d);
    ASSERT_TRUE(t) << t.error().display();
    auto root = t->trailer.get("Root");
    ASSERT_NE(root, nullptr);
    const XrefEntry* catalog = t->find(root->as_ref()->num);
    ASSERT_NE(catalog, nullptr);
    // The pages, the two page objects and the contents are all found.
    EXPECT_GE(t->entries.size(), 7u);
    // Comparing two booleans checks both directions: xref_base.pdf must give a trailer without
    // /ID, and the other two must give one with it.
    EXPECT_TRUE(t->trailer.contains("ID") == (std::string(name) != "xref_base.pdf"));
  }
}

// Damaged copies of real files: every reader must come back with a table or
// an error, never crash or read out of bounds (run under the sanitizers).
TEST(RepairScan, SurvivesDamagedFiles) {
  // The fixed start value repeats the same damage on each run. It must not be zero, because shifts
  // and XORs would then yield zero forever.
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  // The state is captured by reference and runs on across files, so adding a file or an extra draw
  // changes the damage done afterwards.
  auto next = [&state]() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (const char* name : {"xref_base.pdf", "xref_objstm.pdf", "xref_linearized_objstm.pdf", "xref_qdf.pdf"}) {
    const std::string file = read_file(std::string(PAGEWREN_FIXTURES) + "/core/" + name);
    ASSERT_FALSE(file.empty());
    for (int round = 0; round < 300; ++round) {
      std::string bytes = file;
      const int edits = 1 + static_cast<int>(next() % 4);
      for (int i = 0; i < edits; ++i) {
        const std::size_t at = next() % bytes.size();
        switch (next() % 4) {
          case 0: bytes[at] = static_cast<char>(next()); break;
          case 1: bytes.erase(at, 1 + next() % 16); break;
          // The literal has twelve characters before its terminator, which is why the index is
          // taken modulo 12. One of them is inserted one to four times.
          case 2: bytes.insert(at, std::string(1 + next() % 4, "0 R<>()[]/ \n"[next() % 12])); break;
          case 3: bytes.resize(at + 1); break;
        }
        // An erase can remove the whole file, and the next edit would then take a remainder by
        // zero.
        if (bytes.empty()) bytes = "%";
      }
      Diagnostics d;
      auto chain = xref::read_chain(bytes, 0, Limits{});
      (void)xref::count_sections(bytes, 0, Limits{});
      auto scanned = repair::scan(bytes, Limits{}, d);
      // Either reader may have failed. Whichever tables exist are followed down to the object
      // stream members, so that entries built from damaged bytes are used and not just stored.
      for (const auto* t : {chain ? &*chain : nullptr, scanned ? &*scanned : nullptr}) {
        if (t == nullptr) continue;
        for (std::uint32_t n : xref::sorted_numbers(*t)) {
          const XrefEntry& e = *t->find(n);
          if (!e.is_in_object_stream()) continue;
          const XrefEntry* c = t->find(e.stream);
          // An entry may name a stream that is absent, is itself inside an object stream, or has
          // an offset beyond the shortened file.
          if (c == nullptr || !c->is_in_file() || c->offset >= bytes.size()) continue;
          auto obj = parse::parse_indirect_at(bytes, c->offset);
          if (!obj || !obj->object.is_stream()) continue;
          auto os = objstm::read_header(*obj->object.as_stream(), Limits{});
          // The index is passed on as the table gives it, even if the stream has fewer members.
          // The result is dropped because only coming back from the call matters.
          if (os) (void)objstm::object_at(*os, e.index);
        }
      }
    }
  }
}
