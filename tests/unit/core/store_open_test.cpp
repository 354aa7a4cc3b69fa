// Opening a document: header search, strict and repairing paths, the
// catalog/page-tree gate, catalog /Version and lazy reading.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "core/pagetree.h"
#include "core/store.h"
#include "../../support/test_pdf.h"

namespace pagewren::core {
namespace {

using testpdf::minimal;
using testpdf::PdfBuilder;

std::string err_text(const CoreError& e) { return e.display(); }

// Repair is allowed in every case here, yet each still fails: without a usable header, open
// returns its error instead of going on to the object scan.
TEST(StoreOpen, HeaderErrors) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  };
  // The bytes pick the error. Empty input has its own message, and "%PDF" lacks the dash, so it
  // counts as no header. Once "%PDF-" is found, its version must parse: "1." has no minor digit
  // and "14" has no period. In the "ab" case the first marker decides, and the good header on the
  // next line is not tried.
  const Case cases[] = {
      {"empty", "", "source out of bounds: empty document"},
      {"four header bytes", "%PDF", "unsupported: missing %PDF- header"},
      {"no header", std::string(3000, 'x'), "unsupported: missing %PDF- header"},
      {"digit and period at end", "%PDF-1.", "unsupported: malformed %PDF- version"},
      {"letters, good header later", "%PDF-ab\n%PDF-1.4\n", "unsupported: malformed %PDF- version"},
      {"no period", "%PDF-14\n", "unsupported: malformed %PDF- version"},
  };
  for (const auto& c : cases) {
    auto r = DocumentStore::open(make_shared_bytes(c.bytes), true);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(err_text(r.error()), c.error) << c.name;
  }
  // A null buffer is reported just like an empty one, so callers need no null check of their own
  // before opening.
  auto absent = DocumentStore::open(nullptr, true);
  ASSERT_FALSE(absent);
  EXPECT_EQ(err_text(absent.error()), "source out of bounds: empty document");
}

TEST(StoreOpen, HeaderWindowEndsAt1024) {
  // Puts the given number of spaces before the header, then pads the file with newlines to at
  // least 2000 bytes. The file is thus longer than the 1024-byte window, and a miss comes from the
  // window and not from the end of the data. The max keeps resize from cutting off a longer file.
  auto at = [](std::size_t junk) {
    std::string s = minimal().prefix(std::string(junk, ' ')).build();
    s.resize(std::max<std::size_t>(s.size(), 2000), '\n');
    return DocumentStore::open(make_shared_bytes(s), false);
  };
  // The five bytes of "%PDF-" must lie wholly inside the window: 1019 + 5 = 1024 just fits, while
  // 1020 + 5 = 1025 is one byte too far. Repair is off, so leading junk by itself does not fail a
  // strict open.
  auto found = at(1019);
  ASSERT_TRUE(found) << found.error().display();
  EXPECT_EQ((*found)->header_offset(), 1019u);
  ASSERT_EQ((*found)->diagnostics().issues.size(), 1u);
  EXPECT_EQ((*found)->diagnostics().issues[0].text, "1019 junk byte(s) before %PDF- header");

  auto missing = at(1020);
  ASSERT_FALSE(missing);
  EXPECT_EQ(err_text(missing.error()), "unsupported: missing %PDF- header");
}

TEST(StoreOpen, JunkBeforeHeaderMarksRepaired) {
  auto r = DocumentStore::open(minimal().prefix("abc").header("%PDF-1.5\n").bytes(), true);
  ASSERT_TRUE(r) << r.error().display();
  const auto& s = **r;
  // A single issue means that the table itself was read without complaint. The junk alone makes
  // repaired() true, with no rebuild of the table behind it.
  ASSERT_EQ(s.diagnostics().issues.size(), 1u);
  EXPECT_EQ(s.diagnostics().issues[0].kind, 7);
  EXPECT_EQ(s.diagnostics().issues[0].offset, 0u);
  EXPECT_EQ(s.diagnostics().issues[0].text, "3 junk byte(s) before %PDF- header");
  EXPECT_TRUE(s.repaired());
  EXPECT_EQ(s.version(), (PdfVersion{1, 5}));
  // The header offset has to be added to the offsets in the table. If it were left out, the load
  // of object 3 below would start three bytes early.
  EXPECT_EQ(s.header_offset(), 3u);
  // Offsets in the table are header-relative in the file: objects load.
  auto page = (*r)->load_object(3);
  ASSERT_TRUE(page);
  EXPECT_TRUE((*page)->is_dict());
}

TEST(StoreOpen, CleanOpen) {
  // A second minor digit is ignored: "1.75" is read as 1.7.
  auto r = DocumentStore::open(minimal().header("%PDF-1.75\n").bytes(), false);
  ASSERT_TRUE(r) << r.error().display();
  const auto& s = **r;
  EXPECT_EQ(s.version(), (PdfVersion{1, 7}));
  EXPECT_FALSE(s.repaired());
  EXPECT_FALSE(s.lenient());
  EXPECT_TRUE(s.diagnostics().issues.empty());
  EXPECT_EQ(s.header_offset(), 0u);
  EXPECT_EQ((*r)->cached_object_count(), 0u);  // the gate empties the arena
  EXPECT_EQ(s.root_ref(), (ObjectRef{1, 0}));

  // lenient() reports the mode the document was opened in and repaired() what was done to it, so a
  // sound file opened with repair allowed is lenient but not repaired.
  auto lenient = DocumentStore::open(minimal().bytes(), true);
  ASSERT_TRUE(lenient);
  EXPECT_TRUE((*lenient)->lenient());
  EXPECT_FALSE((*lenient)->repaired());
}

// Repair is off, so the gate's own error comes back. With repair on, the same failures would start
// an object scan, as RepairAfterGateFailure shows.
TEST(StoreOpen, GateFailures) {
  struct Case {
    const char* name;
    PdfBuilder pdf;
    std::string error;
  };
  std::vector<Case> cases;
  // /Root has to be a reference. A catalog written directly into the trailer gets the same error
  // as a trailer with no /Root, though the dictionary itself would do.
  cases.push_back({"direct root",
                   PdfBuilder().add(2, "<</Type/Pages/Kids[]/Count 0>>").trailer("/Root<</Type/Catalog/Pages 2 0 R>>"),
                   "xref error at offset 0: trailer has no /Root"});
  cases.push_back({"no root", PdfBuilder().add(1, "<</Type/Catalog>>"), "xref error at offset 0: trailer has no /Root"});
  cases.push_back({"root missing", PdfBuilder().add(1, "<<>>").trailer("/Root 9 0 R"),
                   "xref error at offset 0: /Root does not resolve"});
  cases.push_back({"root not dict", PdfBuilder().add(1, "[1 2]").trailer("/Root 1 0 R"),
                   "xref error at offset 0: /Root is not a dictionary"});
  // Object 2 does not exist here either, but the wrong /Type is what gets reported: the gate
  // checks the root's type before it follows /Pages.
  cases.push_back({"root not catalog", PdfBuilder().add(1, "<</Type/Outlines/Pages 2 0 R>>").trailer("/Root 1 0 R"),
                   "xref error at offset 0: /Root is not /Type /Catalog"});
  cases.push_back({"no pages", PdfBuilder().add(1, "<</Type/Catalog>>").trailer("/Root 1 0 R"),
                   "xref error at offset 0: catalog has no /Pages"});
  cases.push_back({"pages missing", PdfBuilder().add(1, "<</Type/Catalog/Pages 7 0 R>>").trailer("/Root 1 0 R"),
                   "xref error at offset 0: /Pages does not resolve"});
  cases.push_back({"pages not node", PdfBuilder().add(1, "<</Type/Catalog/Pages 2 0 R>>").add(2, "5").trailer("/Root 1 0 R"),
                   "xref error at offset 0: /Pages is not a page-tree node"});
  // Being a dictionary is not enough for /Pages: the font is refused with the same message as the
  // number 5 in the case above.
  cases.push_back({"pages a font",
                   PdfBuilder()
                       .add(1, "<</Type/Catalog/Pages 2 0 R>>")
                       .add(2, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>")
                       .trailer("/Root 1 0 R"),
                   "xref error at offset 0: /Pages is not a page-tree node"});
  for (const auto& c : cases) {
    auto r = DocumentStore::open(c.pdf.bytes(), false);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(err_text(r.error()), c.error) << c.name;
  }
}

// A table that places /Root or /Pages on another object's header (an
// update written with wrong offsets) loads that object in its place: the
// gate refuses it, and the scan finds the objects where they are.
TEST(StoreOpen, RootOrPagesNotWhereTheTableSays) {
  struct Case {
    const char* name;
    std::uint32_t moved;   // the number listed at another object's offset
    std::uint32_t lands;   // that object
    std::string strict;    // the strict open's error; "" opens cleanly
  };
  // Zero in `moved` matches no object, since the loop below starts at 1, so the first case writes
  // a correct table and serves as the control for the other two.
  const Case cases[] = {
      {"in place", 0, 0, ""},
      {"pages on the font", 2, 5, "xref error at offset 0: /Pages is not where the table puts it"},
      {"root on the page", 1, 3, "xref error at offset 0: /Root is not where the table puts it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testpdf::FileAssembler f;
    f.obj(1, "<</Type/Catalog/Pages 2 0 R>>");
    f.obj(2, "<</Type/Pages/Kids[3 0 R]/Count 1>>");
    f.obj(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]>>");
    f.obj(5, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>");
    // The table's position has to be taken before the table is appended, because startxref must
    // point at the word "xref".
    const std::uint64_t at = f.rel();
    // The table is written by hand so that an entry can lie. The range "0 6" covers numbers 0 to
    // 5. Number 4 has no object and gets a free entry, like number 0.
    std::string table = "xref\n0 6\n0000000000 65535 f \n";
    for (std::uint32_t n = 1; n <= 5; ++n) {
      char line[32];
      // With moved = 2 and lands = 5, the entry for number 2 carries the offset of "5 0 obj", so a
      // reader that trusts the table gets the font when it asks for the page tree.
      const std::uint64_t off = n == 4 ? 0 : f.offset_of(n == c.moved ? c.lands : n);
      // A classic entry is exactly 20 bytes: ten digits, a space, five digits, a space, the
      // letter, a space and a newline. Readers may step through the table by that size, so the
      // trailing space matters. With the terminator it takes 21 of the 32 bytes.
      std::snprintf(line, sizeof line, n == 4 ? "%010llu 65535 f \n" : "%010llu 00000 n \n",
                    static_cast<unsigned long long>(off));
      table += line;
    }
    f.raw(table + "trailer\n<</Size 6/Root 1 0 R>>\n");
    f.startxref(at);
    const SharedBytes bytes = make_shared_bytes(f.bytes());

    auto strict = DocumentStore::open(bytes, false);
    if (c.strict.empty()) {
      ASSERT_TRUE(strict) << strict.error().display();
    } else {
      ASSERT_FALSE(strict);
      EXPECT_EQ(err_text(strict.error()), c.strict);
    }
    auto r = DocumentStore::open(bytes, true);
    ASSERT_TRUE(r) << r.error().display();
    // Repair must step in exactly where the strict open failed. The correctly written table is
    // kept as it is even though repair was allowed.
    EXPECT_EQ((*r)->repaired(), !c.strict.empty());
    auto tree = (*r)->resolve(2, 0);
    ASSERT_TRUE(tree);
    EXPECT_TRUE((*tree)->as_dict()->get("Type")->is_name("Pages"));
    EXPECT_EQ((*r)->root_ref(), (ObjectRef{1, 0}));
  }
}

// Without repair the failure to read the table goes straight to the caller. Just the kind is
// checked, so the message may change freely.
TEST(StoreOpen, StrictChainErrorIsReturned) {
  auto r = DocumentStore::open(minimal().break_xref().bytes(), false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, CoreErrorKind::Xref);
}

TEST(StoreOpen, RepairRebuildsBrokenTable) {
  auto r = DocumentStore::open(minimal().break_xref().bytes(), true);
  ASSERT_TRUE(r) << r.error().display();
  const auto& s = **r;
  EXPECT_TRUE(s.repaired());
  EXPECT_TRUE(s.lenient());
  ASSERT_FALSE(s.diagnostics().issues.empty());
  EXPECT_EQ(s.diagnostics().issues[0].kind, 1);
  // rfind with position 0 can match only at the start, so this is a prefix test. The cause in the
  // parentheses is left open.
  EXPECT_EQ(s.diagnostics().issues[0].text.rfind("cross-reference unreadable (", 0), 0u);
  EXPECT_FALSE(s.diagnostics().repairs.empty());
  auto cat = (*r)->resolve(1, 0);
  ASSERT_TRUE(cat);
  EXPECT_TRUE((*cat)->as_dict()->get("Type")->is_name("Catalog"));
}

TEST(StoreOpen, RepairAfterGateFailure) {
  // The table is readable, but its /Root points at the wrong object; the
  // scan finds the catalog.
  auto pdf = minimal().trailer("/Root 3 0 R");
  // Object 3 is the page. It loads without error, so it takes the gate, and not the table reader,
  // to notice that this is no catalog.
  auto r = DocumentStore::open(pdf.bytes(), true);
  ASSERT_TRUE(r) << r.error().display();
  const auto& d = (*r)->diagnostics();
  bool gate_issue = false;
  // The gate's issue is looked for at any position, so other issues may come before or after it.
  // && binds tighter than |=, so both kind and text must match on the same issue.
  for (const auto& i : d.issues) gate_issue |= i.kind == 2 && i.text == "clean parse failed the catalog/page-tree validation gate";
  EXPECT_TRUE(gate_issue);
  EXPECT_TRUE((*r)->repaired());
  EXPECT_EQ((*r)->root_ref(), (ObjectRef{1, 0}));
}

TEST(StoreOpen, FallbackStoreWhenRepairAlsoFails) {
  // No catalog anywhere: the clean store is returned, with the gate issue
  // and the scan's entries.
  auto pdf = PdfBuilder().add(1, "<</Type/Outlines>>").add(2, "<</Type/Pages/Kids[]/Count 0>>").trailer("/Root 1 0 R");
  auto r = DocumentStore::open(pdf.bytes(), true);
  ASSERT_TRUE(r) << r.error().display();
  // repaired() stays false although the repairs list below is not empty: the scan ran and left its
  // entries, but its result was dropped in favour of the store built from the readable table.
  EXPECT_FALSE((*r)->repaired());
  const auto& d = (*r)->diagnostics();
  ASSERT_FALSE(d.issues.empty());
  EXPECT_EQ(d.issues[0].kind, 2);
  EXPECT_FALSE(d.repairs.empty());
}

TEST(StoreOpen, DamagedTableWithoutCatalogStillOpens) {
  // The counterpart of the fallback case above. Here the table is damaged too, so there is no
  // clean store to return to, and the scanned one is handed out although it has no catalog.
  auto pdf = PdfBuilder().add(1, "<</Type/Outlines>>").trailer("/Root 1 0 R").break_xref();
  auto r = DocumentStore::open(pdf.bytes(), true);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE((*r)->repaired());
}

// Number 0 heads the free list: a file that defines "0 0 obj", through
// its table or found by the repair scan, has no object 0, so nothing reads
// what no save could write back.
TEST(StoreOpen, NumberZeroIsNeverAnObject) {
  // Both routes to an object are tried, the table and the scan, since each has to leave out number
  // 0 by itself.
  for (const bool broken : {false, true}) {
    SCOPED_TRACE(broken ? "repaired" : "table");
    // The one entry in /Kids names object 0, and the file does define a well-formed page there. If
    // either route let it in, page_refs would return one page instead of none.
    auto pdf = testpdf::rooted()
                   .add(1, "<< /Type /Catalog /Pages 2 0 R >>")
                   .add(2, "<< /Type /Pages /Kids [0 0 R] /Count 1 >>")
                   .add(0, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    if (broken) pdf.break_xref();
    auto r = DocumentStore::open(pdf.bytes(), true);
    ASSERT_TRUE(r) << r.error().display();
    auto zero = (*r)->resolve(0, 0);
    ASSERT_TRUE(zero);
    // The call succeeds without an object. A null pointer and a null object are both accepted, so
    // callers have to expect either form.
    EXPECT_TRUE(*zero == nullptr || (*zero)->is_null());
    EXPECT_TRUE(pagetree::page_refs(**r).empty());
    auto catalog = (*r)->resolve(1, 0);
    // Leaving out number 0 must not cost the other objects: the catalog still loads by both
    // routes.
    ASSERT_TRUE(catalog && *catalog);
    EXPECT_TRUE((*catalog)->as_dict()->get("Type")->is_name("Catalog"));
  }
}

TEST(StoreOpen, NothingToRepairFails) {
  // The header is good, so open gets past the version check and fails later. There is neither a
  // table nor an object to scan for, and the error returned is the scan's.
  std::string s = "%PDF-1.4\nno objects here\n";
  auto r = DocumentStore::open(make_shared_bytes(s), true);
  ASSERT_FALSE(r);
  EXPECT_EQ(err_text(r.error()), "xref error at offset 0: object scan found no indirect objects");
}

TEST(StoreOpen, CatalogVersion) {
  struct Case {
    std::string version_entry;
    PdfVersion expect;
  };
  // A well-formed catalog version replaces the header's 1.4 even when it is lower, as with 1.3. A
  // bad minor digit, a string in place of a name, or a missing period leaves the header's version
  // in force.
  const Case cases[] = {
      {"/Version/2.0", {2, 0}},
      {"/Version/1.3", {1, 3}},
      {"/Version/1.x", {1, 4}},
      {"/Version(2.0)", {1, 4}},
      {"/Version/2", {1, 4}},
  };
  for (const auto& c : cases) {
    PdfBuilder b;
    b.header("%PDF-1.4\n")
        .add(1, "<</Type/Catalog/Pages 2 0 R" + c.version_entry + ">>")
        .add(2, "<</Type/Pages/Kids[]/Count 0>>")
        .trailer("/Root 1 0 R");
    auto r = DocumentStore::open(b.bytes(), true);
    ASSERT_TRUE(r) << c.version_entry;
    EXPECT_EQ((*r)->version(), c.expect) << c.version_entry;
  }
}

TEST(StoreOpen, CatalogInObjectStream) {
  PdfBuilder b;
  // The last argument of add_compressed is the position inside the stream, counted from 0, so it
  // must follow the order of the list given to objstm_body: catalog first, page tree second.
  b.add(5, testpdf::objstm_body({{1, "<</Type/Catalog/Pages 2 0 R/Version/1.6>>"}, {2, "<</Type/Pages/Kids[]/Count 0>>"}}))
      .add_compressed(1, 5, 0)
      .add_compressed(2, 5, 1)
      .header("%PDF-1.4\n")
      .trailer("/Root 1 0 R");
  auto r = DocumentStore::open(b.bytes(), false);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ((*r)->version(), (PdfVersion{1, 6}));
  // The gate had to unpack the object stream to reach the catalog, and what it loaded that way is
  // dropped again as well.
  EXPECT_EQ((*r)->cached_object_count(), 0u);
}

TEST(StoreOpen, UnusableEncryptStaysEncrypted) {
  // Another security handler: opening succeeds, the document stays encrypted
  // and no object is handed out as plaintext, with or without repair.
  auto pdf = minimal().add(9, "<</Filter/Other/V 1/R 2/O(x)/U(y)/P -4>>").trailer("/Root 1 0 R/Encrypt 9 0 R");
  for (bool repair : {false, true}) {
    auto r = DocumentStore::open(pdf.bytes(), repair);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_TRUE((*r)->is_encrypted());
    EXPECT_TRUE((*r)->lacks_file_key());
    EXPECT_FALSE((*r)->opens_without_password());
    EXPECT_FALSE((*r)->repaired() && repair);
    EXPECT_EQ((*r)->encrypt_object(), 9u);
    // The file's catalog is in fact plain text, but the store cannot know that without a key. It
    // returns an error and not the bytes as they stand, which might be ciphertext.
    auto root = (*r)->resolve(1, 0);
    ASSERT_FALSE(root);
    EXPECT_EQ(root.error().display(), "unsupported: document encrypted with security handler /Other");
    auto auth = (*r)->authenticate("");
    ASSERT_FALSE(auth);
    EXPECT_EQ(auth.error().display(), "crypto error: unsupported security handler: Other");
  }
}

// Binary mode keeps line endings as they are; a translation would shift each offset in the file.
// If the file cannot be opened, the result is an empty buffer, which open then reports as "empty
// document".
SharedBytes fixture(const std::string& rel) {
  std::ifstream in(std::string(PAGEWREN_FIXTURES) + "/" + rel, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return make_shared_bytes(ss.str());
}

// The catalog check needs objects that cannot be read before decryption, so the key has to be set
// up before the gate runs. In the other order a sound file would fail the gate and be sent to
// repair.
TEST(StoreOpen, PageTreeInEncryptedObjectStream) {
  // Empty user password: the gate passes once it is tried, without repair.
  for (const char* f : {"store/aes256_empty_objstm.pdf", "store/aes128_empty_objstm.pdf"}) {
    for (bool repair : {false, true}) {
      auto r = DocumentStore::open(fixture(f), repair);
      ASSERT_TRUE(r) << f << ": " << r.error().display();
      EXPECT_TRUE((*r)->diagnostics().issues.empty()) << f;
      EXPECT_FALSE((*r)->repaired());
      EXPECT_TRUE((*r)->is_encrypted());
      EXPECT_FALSE((*r)->lacks_file_key());
      EXPECT_TRUE((*r)->check_structure());
    }
  }
  // A real user password: the clean table comes back as the fallback.
  auto r = DocumentStore::open(fixture("crypto/r6_objstm.pdf"), true);
  ASSERT_TRUE(r);
  EXPECT_FALSE((*r)->repaired());
  // Open succeeds here although the structure could not be checked, so callers should look at
  // lacks_file_key() before reading. Once authenticate has supplied the key, check_structure()
  // passes on the same store without reopening.
  EXPECT_TRUE((*r)->lacks_file_key());
  ASSERT_TRUE((*r)->authenticate("user"));
  EXPECT_TRUE((*r)->check_structure());
}

TEST(StoreOpen, ReadingIsLazy) {
  // 1000 pages: opening reads the catalog (twice: once for /Version, once
  // through the gate) and /Pages, nothing else.
  PdfBuilder b;
  std::string kids;
  // The pages take numbers 3 to 1002, leaving 1 and 2 for the catalog and the page tree, which are
  // added last because /Kids must be complete first.
  for (int i = 0; i < 1000; ++i) {
    const int num = 3 + i;
    b.add(num, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]>>");
    kids += std::to_string(num) + " 0 R ";
  }
  b.add(1, "<</Type/Catalog/Pages 2 0 R>>").add(2, "<</Type/Pages/Kids[" + kids + "]/Count 1000>>").trailer("/Root 1 0 R");
  auto r = DocumentStore::open(b.bytes(), true);
  ASSERT_TRUE(r) << r.error().display();
  // file_loads() counts reads from the file and is not reset when the cache is emptied. Walking
  // /Kids during open would add a load for each page, 1003 in all.
  EXPECT_EQ((*r)->file_loads(), 3u);
  EXPECT_EQ((*r)->cached_object_count(), 0u);
}

// A small document whose objects carry the given numbers, with a classic
// table: one subsection per number, each pointing at the object of
// `points_at` (itself unless named there).
std::string sparse_file(const std::map<std::uint64_t, std::string>& objects, const std::string& trailer,
                        const std::map<std::uint64_t, std::uint64_t>& points_at = {}) {
  std::string out = "%PDF-1.7\n";
  std::map<std::uint64_t, std::size_t> offsets;
  for (const auto& [num, body] : objects) {
    // The offset is noted before the object is appended, so it points at the first digit of the "N
    // 0 obj" header.
    offsets[num] = out.size();
    out += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 1\n0000000000 65535 f \n";
  for (const auto& [num, body] : objects) {
    auto target = points_at.find(num);
    char line[32];
    // An entry can be made to lie through points_at: {4000000000, 1} writes the offset of "1 0
    // obj" into the entry for 4000000000. The target must itself be a key of `objects`, or at()
    // throws.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offsets.at(target == points_at.end() ? num : target->second));
    out += std::to_string(num) + " 1\n" + line;
  }
  // The trailer text is used as given, so the caller must supply both /Size and /Root.
  out += "trailer\n<<" + trailer + ">>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

TEST(StoreOpen, NumbersBeyondTheFileLength) {
  // 4000000000 fits an unsigned 32-bit number but not a signed one, and it is far larger than the
  // file, so storage sized by the highest number would be huge.
  const std::map<std::uint64_t, std::string> objects = {
      {1, "<</Type/Catalog/Pages 2 0 R>>"},
      {2, "<</Type/Pages/Kids[]/Count 0>>"},
      {4000000000, "<</Far true>>"},
  };
  struct Case {
    const char* name;
    std::map<std::uint64_t, std::uint64_t> points_at;
    std::string size;
    std::vector<std::uint32_t> numbers;
    std::uint32_t length;
    std::vector<std::string> repairs;
  };
  // Length is the highest kept number plus one: 4000000001 with the far object, 3 when 1 and 2
  // remain. The last case shows that a /Size below the far number is dropped as well, as it still
  // exceeds the file's length.
  const Case cases[] = {
      // The header at the offset names the number: a sparse table, kept.
      {"backed", {}, "4000000001", {1, 2, 4000000000u}, 4000000001u, {}},
      // The entry points at another object: no file this small holds it.
      {"unbacked", {{4000000000, 1}}, "4000000001", {1, 2}, 3, {"ignored 1 cross-reference entry numbered beyond the file's length", "ignored trailer /Size 4000000001 beyond the file's length"}},
      {"size alone", {{4000000000, 2}}, "999999999", {1, 2}, 3, {"ignored 1 cross-reference entry numbered beyond the file's length", "ignored trailer /Size 999999999 beyond the file's length"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = sparse_file(objects, "/Size " + c.size + "/Root 1 0 R", c.points_at);
    auto r = DocumentStore::open(make_shared_bytes(file), true);
    ASSERT_TRUE(r) << r.error().display();
    DocumentStore& s = **r;
    // Dropping an entry or /Size is noted under repairs but does not make the document repaired:
    // the rest of the table is still in use.
    EXPECT_FALSE(s.repaired());
    EXPECT_EQ(s.object_numbers(), c.numbers);
    EXPECT_EQ(s.xref_length(), c.length);
    std::vector<std::string> repairs;
    for (const auto& rep : s.diagnostics().repairs) repairs.push_back(std::to_string(rep.kind) + ": " + rep.text);
    std::vector<std::string> expect;
    // The kinds run on from 5 in order, so the dropped entry is expected as "5: ..." and the
    // ignored /Size as "6: ...".
    for (std::size_t i = 0; i < c.repairs.size(); ++i) expect.push_back(std::to_string(5 + i) + ": " + c.repairs[i]);
    EXPECT_EQ(repairs, expect);
    auto far = s.xref_object(4000000000u);
    ASSERT_TRUE(far);
    // Three numbers means that the far object was kept. Otherwise its number reads as "null", like
    // any unused one, and not as an error.
    EXPECT_EQ(*far, c.numbers.size() == 3 ? "<</Far true>>" : "null");
  }
}

}  // namespace
}  // namespace pagewren::core
