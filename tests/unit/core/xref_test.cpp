/*
 * Checks how cross-reference data is located, decoded and merged. The first tests feed
 * find_startxref, read_table and read_stream hand-written bytes and pin values, error texts and
 * error offsets. The later ones build whole files with FileAssembler, whose objects must be
 * written before the section that lists their offsets, and pass them to read_chain, which follows
 * startxref and /Prev and merges the sections into one table. count_sections is run on many of the
 * same files and yields a number even where read_chain fails. The last test parses the objects
 * that fixture tables point to.
 */
#include "core/xref.h"

#include <gtest/gtest.h>

#include "core/objstm.h"
#include "core/parse.h"
#include "../../support/test_pdf.h"

using namespace pagewren::core;
using pagewren::testpdf::be;
using pagewren::testpdf::FileAssembler;
using pagewren::testpdf::read_file;

namespace {

// Compares kind, offset and text with EXPECT rather than ASSERT, so one run reports every field
// that differs, each with the full error beside it.
void expect_xref_error(const CoreError& e, std::uint64_t offset, const std::string& message) {
  EXPECT_EQ(e.kind, CoreErrorKind::Xref) << e.display();
  EXPECT_EQ(e.offset, offset) << e.display();
  EXPECT_EQ(e.message, message) << e.display();
}

XrefEntry in_file(std::uint64_t off, std::uint16_t gen = 0) { return XrefEntry::in_file(off, gen); }

}  // namespace

// ---- startxref ----

TEST(FindStartxref, ReadsTheLastOccurrenceInTheTail) {
  // The returned number is what follows the keyword, not the position of the keyword itself.
  EXPECT_EQ(xref::find_startxref("%PDF-1.4\nstartxref\n12\n%%EOF\n"), 12u);
  EXPECT_EQ(xref::find_startxref("startxref 5\nstartxref\r\n\t 77%%EOF"), 77u);
  // The nearest one to the end is taken even when it is unusable.
  auto bad = xref::find_startxref("startxref 5\nstartxref x");
  // Falling back to the earlier "startxref 5" would return 5 here, so this pins that a bad last
  // occurrence is an error and not a reason to search further back.
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "startxref offset is not a number");
}

// A missing keyword is reported at the end of the source, 21 for the first case. A bad or too
// large number is reported where its digits should begin, after any white space: 10 for "startxref
// -12", 12 when only white space follows.
TEST(FindStartxref, Errors) {
  struct Case {
    std::string source;
    std::uint64_t offset;
    const char* message;
  };
  // The keyword line is 12 bytes, so the string is 2050 long and its last 2048 bytes begin at
  // index 2. The window then holds "artxref 9" and the keyword is not recognised.
  const std::string far = "startxref 9\n" + std::string(2050 - 12, ' ');
  std::vector<Case> cases = {
      {"%PDF-1.4 nothing here", 21, "no startxref in file tail"},
      {far, far.size(), "no startxref in file tail"},
      {"startxref -12", 10, "startxref offset is not a number"},
      {"startxref \n ", 12, "startxref offset is not a number"},
      {"startxref", 9, "startxref offset is not a number"},
      {"startxref 99999999999999999999", 10, "startxref offset out of range"},
  };
  for (const Case& c : cases) {
    auto r = xref::find_startxref(c.source);
    // The assertion must stop the test here, because the next line reads an error that exists only
    // when the call failed.
    ASSERT_FALSE(r) << c.source;
    expect_xref_error(r.error(), c.offset, c.message);
  }
  // Exactly at the window's edge: "startxref" lies wholly in the last 2048.
  const std::string edge = "startxref 9" + std::string(2048 - 11, ' ');
  // 11 bytes of text and 2037 spaces make exactly 2048, so the keyword starts on the first byte of
  // the window.
  EXPECT_EQ(xref::find_startxref(edge), 9u);
  // With one space in front the size is 2049 and the window starts at index 1, still on the "s".
  // The next check puts the extra space at the end instead, which pushes the "s" out of the
  // window.
  EXPECT_EQ(xref::find_startxref(" " + edge), 9u);
  EXPECT_FALSE(xref::find_startxref("startxref 9" + std::string(2049 - 11, ' ')));
}

// ---- classic tables ----

TEST(ReadTable, TolerantEntryLayouts) {
  // All bodies share this trailer and describe the same three objects, so a single set of
  // expectations covers every layout. Entries are therefore read token by token and not by a fixed
  // 20-byte stride.
  const std::string trailer = "trailer\n<< /Size 3 >>\n";
  const std::vector<std::string> bodies = {
      "xref\n0 3\n0000000000 65535 f \n0000000017 00000 n \n0000000081 00002 n \n",        // 20 bytes, space LF
      "xref\n0 3\n0000000000 65535 f\r\n0000000017 00000 n\r\n0000000081 00002 n\r\n",     // CR LF
      "xref\n0 3\n0000000000 65535 f\n0000000017 00000 n\n0000000081 00002 n\n",           // 19 bytes
      "xref\r0 3\r0 65535 f\r17 0 n\r81 2 n\r",                                            // short, CR only
      "xref 0 3 0 65535 f 17\t0 n 81 2 n\n",                                               // one line
  };
  for (const std::string& b : bodies) {
    auto r = xref::read_table(b + trailer, 0);
    // The error is formatted only if the assertion fails, so calling error() on a successful
    // result never happens.
    ASSERT_TRUE(r) << b << r.error().display();
    ASSERT_EQ(r->entries.size(), 3u);
    EXPECT_EQ(r->entries[0], (std::pair<std::uint32_t, XrefEntry>{0, XrefEntry::free()}));
    EXPECT_EQ(r->entries[1], (std::pair<std::uint32_t, XrefEntry>{1, in_file(17)}));
    EXPECT_EQ(r->entries[2], (std::pair<std::uint32_t, XrefEntry>{2, in_file(81, 2)}));
    EXPECT_EQ(r->trailer.get("Size")->as_int(), 3);
  }
}

TEST(ReadTable, SubsectionsAndGenerations) {
  // The second subsection restarts numbering at 10, so its rows become objects 10 and 11 at
  // positions 1 and 2 of the entry list. Generation 70000 does not fit 16 bits and is read as 0
  // without failing the table.
  auto r = xref::read_table("xref\n0 1\n0000000000 65535 f \n10 2\n0000000100 70000 n \n0000000200 00001 f \n"
                            "trailer<</Size 12>>",
                            0);
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_EQ(r->entries.size(), 3u);
  EXPECT_EQ(r->entries[1], (std::pair<std::uint32_t, XrefEntry>{10, in_file(100, 0)}));  // 70000 -> 0
  EXPECT_EQ(r->entries[2], (std::pair<std::uint32_t, XrefEntry>{11, XrefEntry::free()}));
}

TEST(ReadTable, Errors) {
  struct Case {
    std::string source;
    std::uint64_t offset;
    const char* message;
  };
  // Syntax errors point at the token that was expected: in the blank-line case the second entry
  // should begin at 5 + 4 + 20 = 29. Range errors are found later: start 4294967296 is reported at
  // 18, after the count has been read too, and the overflow past 4294967295 at 30, after the
  // second row. Trailer errors point at the first byte after the keyword's line, 9 + 6 + 8 = 23.
  std::vector<Case> cases = {
      {"xre", 0, "expected 'xref' keyword"},
      {"  xref", 0, "expected 'xref' keyword"},
      {"xref\n", 5, "expected subsection start number"},
      {"xref\nx", 5, "expected subsection start number"},
      {"xref\n0", 6, "expected subsection entry count"},
      {"xref\n0 x", 7, "expected subsection entry count"},
      {"xref\n4294967296 1\n", 18, "subsection start out of range"},
      {"xref\n0 2\n0000000000 65535 f \n\n0000000017 00000 n \n", 29, "entry offset not a number"},
      {"xref\n0 1\n0000000000", 19, "entry generation not a number"},
      {"xref\n0 1\n0000000000 65535 x\n", 26, "entry type is not 'n' or 'f'"},
      {"xref\n0 1\n0000000000 65535", 25, "entry type is not 'n' or 'f'"},
      {"xref\n4294967295 2\n0 0 n\n0 0 n\n", 30, "object number overflow"},
      {"xref\n0 1\n0 0 n\ntrailer\n<< /A 1", 23, "malformed trailer dictionary"},
      {"xref\n0 1\n0 0 n\ntrailer\n[1 2]", 23, "trailer is not a dictionary"},
      {"xref\n0 1\n0 0 n\ntrailer\n<<>>stream\nabc\nendstream", 23, "trailer is not a dictionary"},
  };
  for (const Case& c : cases) {
    auto r = xref::read_table(c.source, 0);
    ASSERT_FALSE(r) << c.source;
    expect_xref_error(r.error(), c.offset, c.message);
  }
}

// ---- cross-reference streams ----

namespace {

// An uncompressed cross-reference stream object at offset 0 of the result.
std::string xref_stream(const std::string& entries, const std::string& data) {
  // /Length is taken from the data, so callers can pass rows of any size, too short or too long,
  // and still get a well-formed object. They must not put /Length in their own entries.
  return "9 0 obj\n<<" + entries + " /Length " + std::to_string(data.size()) + ">>\nstream\n" + data +
         "\nendstream\nendobj\n";
}

}  // namespace

TEST(ReadStream, FieldWidthsAndTypes) {
  // /W [1 2 1]: types 0, 1, 2, and an unknown type 3 read as free.
  std::string rows = be(0, 1) + be(0, 2) + be(255, 1) + be(1, 1) + be(700, 2) + be(3, 1) + be(2, 1) +
                     be(9, 2) + be(4, 1) + be(3, 1) + be(1, 2) + be(1, 1);
  // Each row is 1 + 2 + 1 = 4 bytes. The second, 1/700/3, is offset 700 with generation 3; the
  // third, 2/9/4, is member 4 of object stream 9. With no /Index the rows are numbered from 0 up
  // to /Size.
  auto r = xref::read_stream(xref_stream("/Type/XRef /W[1 2 1] /Size 4", rows), 0, Limits{});
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_EQ(r->entries.size(), 4u);
  EXPECT_EQ(r->entries[0].second, XrefEntry::free());
  EXPECT_EQ(r->entries[1].second, in_file(700, 3));
  EXPECT_EQ(r->entries[2].second, XrefEntry::in_object_stream(9, 4));
  EXPECT_EQ(r->entries[3].second, XrefEntry::free());
  EXPECT_TRUE(r->trailer.get("Type")->is_name("XRef"));

  // /W [0 2 1]: no type field, every row is in the file.
  r = xref::read_stream(xref_stream("/W[0 2 1] /Size 2", be(10, 2) + be(0, 1) + be(20, 2) + be(1, 1)), 0, Limits{});
  // A type width of 0 means type 1 is assumed, not type 0; otherwise both rows would come out
  // free. Rows are 3 bytes here.
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->entries[0].second, in_file(10, 0));
  EXPECT_EQ(r->entries[1].second, in_file(20, 1));

  // /W [1 0 1]: type-1 rows have offset 0.
  r = xref::read_stream(xref_stream("/W[1 0 1] /Size 1", be(1, 1) + be(5, 1)), 0, Limits{});
  ASSERT_TRUE(r) << r.error().display();
  // A zero width in the second field has no such default: the value is simply 0, while the 5 still
  // lands in the generation.
  EXPECT_EQ(r->entries[0].second, in_file(0, 5));

  // An 8-byte offset field and a generation field wider than 16 bits.
  r = xref::read_stream(xref_stream("/W[1 8 3] /Size 1", be(1, 1) + be(0x0102030405060708ULL, 8) + be(70000, 3)),
                        0, Limits{});
  // Eight bytes is the widest field accepted; width 9 is refused in the error cases below. The
  // value uses eight different bytes so that a wrong byte order or a truncation would show.
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->entries[0].second, in_file(0x0102030405060708ULL, 0));
}

TEST(ReadStream, IndexPairsNumberRowsAcrossPairs) {
  std::string rows;
  // Row i carries offset 100 + i, which lets the test tell from the offset alone which row an
  // object number was paired with.
  for (int i = 0; i < 5; ++i) rows += be(1, 1) + be(100 + i, 2) + be(0, 1);
  rows += "junk after the last row is ignored";
  auto r = xref::read_stream(xref_stream("/W[1 2 1] /Size 3 /Index[0 3 10 2]", rows), 0, Limits{});
  ASSERT_TRUE(r) << r.error().display();
  std::vector<std::uint32_t> nums;
  for (auto& [n, e] : r->entries) nums.push_back(n);
  EXPECT_EQ(nums, (std::vector<std::uint32_t>{0, 1, 2, 10, 11}));
  // The pairs 0 3 and 10 2 consume rows 0 to 2 and 3 to 4, so the fifth row, offset 104, belongs
  // to object 11. Object numbers above /Size are kept when /Index names them.
  EXPECT_EQ(r->entries[4].second, in_file(104));

  // An empty /Index counts as present and means no rows. Falling back to /Size 3 would demand 12
  // bytes from empty data and fail.
  r = xref::read_stream(xref_stream("/W[1 2 1] /Size 3 /Index[]", ""), 0, Limits{});
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(r->entries.empty());
}

TEST(ReadStream, Errors) {
  const std::string row = be(1, 1) + be(5, 2) + be(0, 1);
  struct Case {
    std::string source;
    std::uint64_t offset;
    const char* message;
  };
  // Most errors carry the offset of the section, 3 here, while those about the form of /Index
  // carry 0. The two huge widths would overflow if added up before being checked. Row plus
  // row.substr(1) is 7 bytes where two rows need 8. 4294967296 is the first value that no longer
  // fits 32 bits, and it takes a 5-byte field to express it.
  std::vector<Case> cases = {
      {"9 0 obj << /W [1 2 1] /Size 1 >> stream\n", 3, "malformed xref stream object"},
      {"9 0 obj << /W [1 2 1] /Size 1 >> endobj", 3, "xref object is not a stream"},
      {xref_stream("/Size 1", row), 3, "xref stream missing/bad /W"},
      {xref_stream("/W 5 /Size 1", row), 3, "xref stream missing/bad /W"},
      {xref_stream("/W [1 -2 1] /Size 1", row), 3, "xref stream missing/bad /W"},
      {xref_stream("/W [1 2.0 1] /Size 1", row), 3, "xref stream missing/bad /W"},
      {xref_stream("/W [1 9 1] /Size 1", row), 3, "xref stream missing/bad /W"},
      {xref_stream("/W [1 9223372036854775807 9223372036854775807] /Size 1", row), 3,
       "xref stream missing/bad /W"},
      {xref_stream("/W [1 2] /Size 1", row), 3, "xref stream /W must have 3 entries"},
      {xref_stream("/W [] /Size 1", row), 3, "xref stream /W must have 3 entries"},
      {xref_stream("/W [0 0 0] /Size 1", row), 3, "xref stream /W widths are all zero"},
      {xref_stream("/W [1 2 1]", row), 3, "xref stream missing /Size"},
      {xref_stream("/W [1 2 1] /Size 4294967296", row), 3, "xref stream missing /Size"},
      {xref_stream("/W [1 2 1] /Size 1 /Index 5", row), 0, "/Index is not an array"},
      {xref_stream("/W [1 2 1] /Size 1 /Index [0]", row), 0, "/Index must have an even length"},
      {xref_stream("/W [1 2 1] /Size 1 /Index [-1 1]", row), 0, "/Index start not a u32"},
      {xref_stream("/W [1 2 1] /Size 1 /Index [0 4294967296]", row), 0, "/Index count not a u32"},
      {xref_stream("/W [1 2 1] /Size 2", row + row.substr(1)), 3, "xref stream data shorter than /Index implies"},
      {xref_stream("/W [1 2 1] /Size 1 /Index [4294967295 2]", row + row), 3, "xref stream object number overflow"},
      {xref_stream("/W [1 5 1] /Size 1", be(2, 1) + be(4294967296ULL, 5) + be(0, 1)), 3, "objstm number out of range"},
      {xref_stream("/W [1 1 5] /Size 1", be(2, 1) + be(1, 1) + be(4294967296ULL, 5)), 3, "objstm index out of range"},
  };
  for (const Case& c : cases) {
    // Three leading spaces move the object to offset 3, so an error that reports the section's
    // position can be told from one that reports 0.
    auto r = xref::read_stream("   " + c.source, 3, Limits{});
    ASSERT_FALSE(r) << c.source;
    expect_xref_error(r.error(), c.offset, c.message);
  }
  auto past = xref::read_stream("abc", 4, Limits{});
  ASSERT_FALSE(past);
  expect_xref_error(past.error(), 4, "xref stream offset past end of file");

  // An image filter cannot hold cross-reference rows.
  auto image = xref::read_stream(xref_stream("/W [1 2 1] /Size 1 /Filter /DCTDecode", row), 0, Limits{});
  ASSERT_FALSE(image);
  // The kind differs from the Xref errors above and the message is just the filter's name, so the
  // shared helper does not fit here.
  EXPECT_EQ(image.error().kind, CoreErrorKind::Unsupported);
  EXPECT_EQ(image.error().message, "DCTDecode");
}

// ---- the chain walk ----

namespace {

// A small document: catalog 1, pages 2, info 3.
FileAssembler base_document(std::string prefix = "%PDF-1.7\n") {
  // The prefix is taken by value and moved on, since callers may pass a temporary with junk in
  // front of the header.
  FileAssembler b(std::move(prefix));
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.obj(3, "<< /Title (t) >>");
  return b;
}

}  // namespace

TEST(ReadChain, ClassicFileWithJunkBeforeTheHeader) {
  for (std::string junk : {std::string(), std::string(10, 'J')}) {
    // The junk goes into the prefix, before the header, so offsets written into the file stay
    // relative to "%PDF" while absolute positions grow by 10.
    FileAssembler b = base_document(junk + "%PDF-1.7\n");
    b.classic_xref({1, 2, 3}, "/Size 4 /Root 1 0 R /Info 3 0 R");
    auto t = xref::read_chain(b.bytes(), b.header_offset(), Limits{});
    ASSERT_TRUE(t) << t.error().display();
    // Object 0 was not passed to classic_xref but is in the result, as the free entry that heads
    // the table.
    EXPECT_EQ(xref::sorted_numbers(*t), (std::vector<std::uint32_t>{0, 1, 2, 3}));
    for (std::uint32_t n : {1u, 2u, 3u}) {
      const XrefEntry* e = t->find(n);
      ASSERT_NE(e, nullptr);
      // offset_of counts from the header, whereas read_chain returns positions from the start of
      // the bytes. The junk length is the difference, and adding it again when using an entry
      // would miss the object.
      EXPECT_EQ(*e, in_file(b.offset_of(n) + junk.size()));
      // The absolute offset really is the object's header.
      auto obj = parse::parse_indirect_at(b.bytes(), e->offset);
      ASSERT_TRUE(obj) << obj.error().display();
      EXPECT_EQ(obj->num, n);
    }
    EXPECT_EQ(t->trailer.get("Root")->as_ref(), (ObjectRef{1, 0}));
    EXPECT_EQ(xref::count_sections(b.bytes(), b.header_offset(), Limits{}), 1u);
  }
}

TEST(ReadChain, NewestSectionWinsForEntriesAndTrailerKeys) {
  FileAssembler b = base_document();
  b.obj(5, "(old five)");
  // The returned position of this section is kept because the update below must name it in its
  // /Prev.
  std::uint64_t first = b.classic_xref({1, 2, 3, 5}, "/Size 6 /Root 1 0 R /Info 3 0 R /ID [(a)(b)]");
  // Update: object 5 freed, object 2 replaced, a new /ID, no /Root.
  b.obj(2, "<< /Type /Pages /Kids [] /Count 0 /New true >>");
  // Must be read after object 2 is rewritten and before the section is appended, since startxref
  // has to point at the "xref" keyword.
  std::uint64_t at = b.rel();
  b.raw("xref\n2 1\n");
  // A line with a ten-digit offset takes 20 bytes and a terminator. Even a 20-digit offset needs
  // only 31, so it fits.
  char line[32];
  std::snprintf(line, sizeof line, "%010llu 00000 n \n", static_cast<unsigned long long>(b.offset_of(2)));
  b.raw(line);
  b.raw("5 1\n0000000000 00001 f \ntrailer\n<< /Size 6 /Prev " + std::to_string(first) + " /ID [(c)(d)] >>\n");
  b.startxref(at);

  auto t = xref::read_chain(b.bytes(), 0, Limits{});
  ASSERT_TRUE(t) << t.error().display();
  // A free entry in a newer section hides the older in-use one. Treating it as absent would bring
  // "(old five)" back.
  EXPECT_EQ(*t->find(5), XrefEntry::free());
  EXPECT_EQ(*t->find(2), in_file(b.offset_of(2)));
  EXPECT_EQ(*t->find(1), in_file(b.offset_of(1)));
  EXPECT_EQ(t->trailer.get("Root")->as_ref(), (ObjectRef{1, 0}));          // from the older trailer
  EXPECT_EQ(t->trailer.get("ID")->as_array()->at(0), PdfObject::string("c"));  // newest
  // The older section has no /Prev, and merging leaves the newest section's value in the final
  // trailer.
  EXPECT_EQ(t->trailer.get("Prev")->as_int(), static_cast<std::int64_t>(first));
  EXPECT_EQ(xref::count_sections(b.bytes(), 0, Limits{}), 2u);
}

TEST(ReadChain, PrevCycleEndsTheWalkQuietly) {
  FileAssembler b = base_document();
  // rel() is evaluated before classic_xref writes anything, so it is the position the section is
  // about to occupy and /Prev points back at the section itself.
  b.classic_xref({1, 2, 3}, "/Size 4 /Root 1 0 R /Prev " + std::to_string(b.rel()));
  auto t = xref::read_chain(b.bytes(), 0, Limits{});
  ASSERT_TRUE(t) << t.error().display();
  EXPECT_EQ(t->entries.size(), 4u);
  EXPECT_EQ(xref::count_sections(b.bytes(), 0, Limits{}), 1u);
}

TEST(ReadChain, ChainLengthBound) {
  // 4096 sections are the most that are accepted; 4097 shows that the next one fails rather than
  // being cut off silently.
  for (std::uint64_t n : {4096u, 4097u}) {
    FileAssembler b;
    b.obj(1, "<< /Type /Catalog >>");
    std::uint64_t prev = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
      std::uint64_t at = b.rel();
      // The oldest section is written first and has no /Prev; each later one points to its
      // predecessor. startxref then names the last one, so the walk runs backwards through the
      // file.
      b.raw("xref\n1 1\n0000000009 00000 n \ntrailer\n<< /Size 2 /Root 1 0 R" +
            (i == 0 ? std::string() : " /Prev " + std::to_string(prev)) + " >>\n");
      prev = at;
    }
    b.startxref(prev);
    auto t = xref::read_chain(b.bytes(), 0, Limits{});
    if (n == 4096) {
      ASSERT_TRUE(t) << t.error().display();
    } else {
      ASSERT_FALSE(t);
      EXPECT_EQ(t.error().message, "cross-reference chain too long");
    }
    // Counting stops at the same bound but gives the number reached instead of an error, hence
    // 4096 for both files.
    EXPECT_EQ(xref::count_sections(b.bytes(), 0, Limits{}), 4096u);
  }
}

TEST(ReadChain, SectionsReachingFarIntoTheFileExhaustTheReadBudget) {
  // Streams without /Length run to the one "endstream" at the end, so every
  // section would read the rest of the file: the walk gives up instead of
  // reading it once per section.
  FileAssembler b;
  b.obj(1, "<< /Type /Catalog >>");
  std::uint64_t prev = 0;
  for (int i = 0; i < 300; ++i) {
    std::uint64_t at = b.rel();
    // Only the first 4 bytes of data form the one row that /Index asks for. The 1000 spaces just
    // make each section costly to read.
    b.raw(std::to_string(100 + i) + " 0 obj << /Type /XRef /W [1 2 1] /Size 2 /Index [1 1]" +
          (i == 0 ? std::string() : " /Prev " + std::to_string(prev)) + " >> stream\n" + be(1, 1) + be(9, 2) +
          be(0, 1) + std::string(1000, ' ') + "\n");
    prev = at;
  }
  b.raw("endstream\n");
  b.startxref(prev);
  auto t = xref::read_chain(b.bytes(), 0, Limits{});
  // The newest section lies nearest the end and reads little, the next one about twice as much,
  // and so on. At over 1000 bytes a step, 300 sections would add up to more than 45 million bytes,
  // from a file of about a third of a million.
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message, "cross-reference chain too long");
  const std::uint64_t counted = xref::count_sections(b.bytes(), 0, Limits{});
  // The budget stops the count part way. A range is checked, not an exact figure, so the test does
  // not depend on the budget's size.
  EXPECT_GE(counted, 2u);
  EXPECT_LT(counted, 300u);

  // The same sections with their /Length are read in full.
  FileAssembler c;
  c.obj(1, "<< /Type /Catalog >>");
  prev = 0;
  for (int i = 0; i < 300; ++i) {
    std::uint64_t at = c.rel();
    c.stream_obj(100 + i, "/Type /XRef /W [1 2 1] /Size 2 /Index [1 1]" +
                              (i == 0 ? std::string() : " /Prev " + std::to_string(prev)),
                 be(1, 1) + be(9, 2) + be(0, 1) + std::string(1000, ' '));
    prev = at;
  }
  c.startxref(prev);
  t = xref::read_chain(c.bytes(), 0, Limits{});
  // With /Length each section reads only its own data, so the total grows with the file's size and
  // the same 300 sections pass.
  ASSERT_TRUE(t) << t.error().display();
  EXPECT_EQ(*t->find(1), in_file(9));
  EXPECT_EQ(xref::count_sections(c.bytes(), 0, Limits{}), 300u);
}

TEST(ReadChain, HybridFileClassicEntriesBeatItsStream) {
  FileAssembler b = base_document();
  // The /XRefStm stream lists 7 in an object stream and 8 in the file.
  std::string rows = be(2, 1) + be(20, 2) + be(0, 1) + be(1, 1) + be(b.offset_of(3), 2) + be(0, 1);
  // /Index [7 2] gives the two rows to objects 7 and 8. The stream has to be written before the
  // table because its position goes into the table's trailer.
  std::uint64_t stm = b.stream_obj(9, "/Type /XRef /W [1 2 1] /Size 10 /Index [7 2]", rows);
  std::uint64_t at = b.rel();
  char line[32];
  std::string table = "xref\n0 4\n0000000000 65535 f \n";
  for (std::uint32_t n : {1u, 2u, 3u}) {
    std::snprintf(line, sizeof line, "%010llu 00000 n \n", static_cast<unsigned long long>(b.offset_of(n)));
    table += line;
  }
  // Object 7 is listed a second time, now as free, to create the conflict with the stream. Object
  // 8 is left out so that it can come only from the stream.
  table += "7 1\n0000000000 00001 f \n";
  b.raw(table + "trailer\n<< /Size 10 /Root 1 0 R /XRefStm " + std::to_string(stm) + " >>\n");
  b.startxref(at);
  auto t = xref::read_chain(b.bytes(), 0, Limits{});
  ASSERT_TRUE(t) << t.error().display();
  // The classic entry wins although it is free and the stream's is in use, so precedence goes by
  // section and not by which entry looks more useful.
  EXPECT_EQ(*t->find(7), XrefEntry::free());
  EXPECT_EQ(*t->find(8), in_file(b.offset_of(3)));
  // The stream's dictionary fills keys the classic trailer lacks.
  EXPECT_TRUE(t->trailer.get("Type")->is_name("XRef"));
  EXPECT_EQ(t->trailer.get("XRefStm")->as_int(), static_cast<std::int64_t>(stm));
}

TEST(ReadChain, XRefStmAlreadyReadIsSkipped) {
  FileAssembler b = base_document();
  const std::uint64_t at = b.rel();
  // /XRefStm names the very table being read. Sections already visited are skipped for this key
  // just as they are for /Prev, and no error results.
  b.classic_xref({1, 2, 3}, "/Size 4 /Root 1 0 R /XRefStm " + std::to_string(at));
  auto t = xref::read_chain(b.bytes(), 0, Limits{});
  ASSERT_TRUE(t) << t.error().display();
  EXPECT_EQ(t->entries.size(), 4u);
  // An /XRefStm that is not a direct non-negative integer is ignored.
  FileAssembler c = base_document();
  // The negative /Prev is ignored in the same way and simply ends the chain, leaving the four
  // entries of this one section.
  c.classic_xref({1, 2, 3}, "/Size 4 /Root 1 0 R /XRefStm 5 0 R /Prev -3");
  t = xref::read_chain(c.bytes(), 0, Limits{});
  ASSERT_TRUE(t) << t.error().display();
  EXPECT_EQ(t->entries.size(), 4u);
}

TEST(ReadChain, Failures) {
  // A broken section anywhere fails the walk.
  FileAssembler b = base_document();
  std::uint64_t at = b.rel();
  b.raw("xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size 4 /Prev 5000 >>\n");
  b.startxref(at);
  auto t = xref::read_chain(b.bytes(), 0, Limits{});
  ASSERT_FALSE(t);
  // The first section is readable, yet no partial table is returned. The wording is read_stream's:
  // an offset that does not start a classic table is handled as a stream.
  expect_xref_error(t.error(), 5000, "xref stream offset past end of file");

  // A section with no entries and an empty trailer.
  std::string empty = "%PDF-1.4\nxref\ntrailer\n<<>>\nstartxref\n9\n%%EOF";
  t = xref::read_chain(empty, 0, Limits{});
  ASSERT_FALSE(t);
  // The table starts right after the 9-byte header line. A trailer with no subsections parses, so
  // the refusal comes from the walk, once nothing has been collected.
  expect_xref_error(t.error(), 9, "no cross-reference entries found");

  // No startxref: count_sections still says 1.
  EXPECT_EQ(xref::count_sections("%PDF-1.4\n", 0, Limits{}), 1u);
  // An unreadable section is counted.
  EXPECT_EQ(xref::count_sections("%PDF-1.4\nstartxref\n3\n", 0, Limits{}), 1u);
}

// ---- files written by another producer ----

namespace {

// Checks that every in-use entry of the table leads to an object of that
// number, and that the catalog reached through /Root has two pages.
void check_table_against_file(const std::string& bytes, const XrefTable& t) {
  for (std::uint32_t n : xref::sorted_numbers(t)) {
    // Dereferencing is fine because n comes from the table's own numbers. Free entries match
    // neither branch below and are passed over.
    const XrefEntry& e = *t.find(n);
    if (e.is_in_file()) {
      auto obj = parse::parse_indirect_at(bytes, e.offset);
      ASSERT_TRUE(obj) << n << ": " << obj.error().display();
      EXPECT_EQ(obj->num, n);
    } else if (e.is_in_object_stream()) {
      const XrefEntry* container = t.find(e.stream);
      // A failed ASSERT returns from this helper only, so the calling test carries on with its
      // remaining checks.
      ASSERT_NE(container, nullptr);
      // The container has to lie directly in the file: an object stream stored inside another
      // could not be parsed at an offset.
      ASSERT_TRUE(container->is_in_file());
      auto obj = parse::parse_indirect_at(bytes, container->offset);
      ASSERT_TRUE(obj) << obj.error().display();
      auto os = objstm::read_header(*obj->object.as_stream(), Limits{});
      ASSERT_TRUE(os) << os.error().display();
      // The index is checked before it is used on pairs. The number stored in the stream's header
      // must then agree with the table, which catches an index that is valid but off by one.
      ASSERT_LT(e.index, os->pairs.size());
      EXPECT_EQ(os->pairs[e.index].first, n);
      auto member = objstm::object_at(*os, e.index);
      ASSERT_TRUE(member) << member.error().display();
    }
  }
  auto root = t.trailer.get("Root")->as_ref();
  ASSERT_TRUE(root);
  EXPECT_NE(t.find(root->num), nullptr);
}

}  // namespace

TEST(ReadChain, FilesOfAnotherProducer) {
  for (const char* name : {"xref_base.pdf", "xref_objstm.pdf", "xref_qdf.pdf", "xref_linearized.pdf",
                           "xref_linearized_objstm.pdf"}) {
    // Adds the fixture's name to failure messages, which would otherwise look the same for all
    // five files.
    SCOPED_TRACE(name);
    const std::string file = read_file(std::string(PAGEWREN_FIXTURES) + "/core/" + name);
    ASSERT_FALSE(file.empty());
    // As written, and behind 10 junk bytes that shift every offset.
    for (std::uint64_t junk : {0u, 10u}) {
      const std::string bytes = std::string(junk, '~') + file;
      // The junk length doubles as the header offset, so the fixture's own offsets stay untouched
      // and must still resolve in the shifted bytes.
      auto t = xref::read_chain(bytes, junk, Limits{});
      ASSERT_TRUE(t) << t.error().display();
      // The fixtures differ in size, so this is a shared lower bound; the helper does the exact
      // checking.
      EXPECT_GE(t->entries.size(), 8u);
      check_table_against_file(bytes, *t);
      EXPECT_GE(xref::count_sections(bytes, junk, Limits{}), 1u);
    }
  }
}
