// Full and incremental saves: byte layout, identifiers, filters of decoded
// streams, encryption and the refusals.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/writer.h"
#include "mini_pdf.h"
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

// Matches `text` against `pattern` exactly, where "{H32}" stands for 32
// upper-case hexadecimal digits and "{D10}" for 10 decimal digits; returns
// what the placeholders matched, in order.
std::optional<std::vector<std::string>> match_shape(const std::string& text, const std::string& pattern) {
  std::vector<std::string> groups;
  std::size_t t = 0;
  // Both placeholders are five characters long, so p moves on by 5 after one, while t moves by the
  // 32 or 10 characters it matched. Literal characters advance both by one.
  for (std::size_t p = 0; p < pattern.size();) {
    if (pattern.compare(p, 5, "{H32}") == 0 || pattern.compare(p, 5, "{D10}") == 0) {
      const bool hex = pattern[p + 1] == 'H';
      const std::size_t n = hex ? 32 : 10;
      // Checked before the loop reads text[i], so a text that ends inside a placeholder gives no
      // match instead of a read past its end.
      if (t + n > text.size()) return std::nullopt;
      for (std::size_t i = t; i < t + n; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Lower-case hexadecimal digits are refused, which lets a pattern also check the case in
        // which identifiers are written.
        if (!(std::isdigit(c) || (hex && c >= 'A' && c <= 'F'))) return std::nullopt;
      }
      groups.push_back(text.substr(t, n));
      t += n;
      p += 5;
    } else {
      if (t >= text.size() || text[t] != pattern[p]) return std::nullopt;
      ++t;
      ++p;
    }
  }
  // Text left over after the pattern is a mismatch; a match covers the whole text and not just its
  // start.
  if (t != text.size()) return std::nullopt;
  return groups;
}

PdfObject obj(std::string_view text) { return testing::MiniParser(text).parse(); }

// Two lower-case digits per byte, high half first, so the byte 0xAF gives "af". Saved trailers use
// upper case, hence the conversion before they are compared with this.
std::string hex(const FileId& id) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (auto b : id) s += d[b >> 4], s += d[b & 15];
  return s;
}

// A failed save is recorded as a test failure and gives empty bytes, so the calling test runs on
// and its later searches in the text fail too.
Bytes full(DocumentStore& s, SaveOptions o = {}) {
  auto r = write_full(s, o);
  EXPECT_TRUE(r) << (r ? "" : r.error().display());
  return r ? *r : Bytes();
}

// The trailer dictionary text of a saved file (between "trailer\n" and
// "\nstartxref").
std::string trailer_text(const Bytes& b) {
  // Searching from the end picks the trailer of the last revision, which for an incremental save
  // is the appended one. The 8 skips "trailer" and its line feed. The file must end with a classic
  // table, not a cross-reference stream.
  auto t = b.rfind("trailer\n");
  auto e = b.rfind("\nstartxref");
  return b.substr(t + 8, e - t - 8);
}

TEST(WriterId, HashVectors) {
  // These values pin the exact hash, empty input included. Saved identifiers are built from
  // id_hash, so changing it would change the bytes of saved files.
  EXPECT_EQ(hex(id_hash("")), "af63bd4c8601b7df10000000000001b3");
  EXPECT_EQ(hex(id_hash("abc")), "fc17b883ee074f5874121b08edeee59e");
}

TEST(WriterId, FirstIdKeeps16ByteStringElseHashesSource) {
  auto keep = minimal().trailer("/Root 1 0 R/ID[<00112233445566778899AABBCCDDEEFF><00>]").bytes();
  auto s1 = DocumentStore::open(keep, true);
  ASSERT_TRUE(s1);
  // The 16 bytes are taken over as they are; the second string of the array, one byte long here,
  // does not matter.
  EXPECT_EQ(hex(first_id(**s1)), "00112233445566778899aabbccddeeff");

  // 64 hexadecimal digits make 32 bytes, which is not the 16 an identifier has, so the hash of the
  // complete source is used in its place.
  auto longer = minimal().trailer("/Root 1 0 R/ID[<" + std::string(64, 'A') + "><00>]").bytes();
  auto s2 = DocumentStore::open(longer, true);
  ASSERT_TRUE(s2);
  EXPECT_EQ(first_id(**s2), id_hash(*longer));
}

TEST(WriterRuns, GroupsConsecutiveNumbers) {
  struct Case {
    std::vector<std::uint32_t> in;
    std::vector<std::vector<std::uint32_t>> out;
  };
  // The input is in ascending order. The last case ends at the largest 32-bit number, where adding
  // one wraps to 0, so a run test built on "previous plus one" must cope with that end.
  const Case cases[] = {
      {{}, {}},
      {{5}, {{5}}},
      {{5, 6, 7, 12}, {{5, 6, 7}, {12}}},
      {{1, 3, 5}, {{1}, {3}, {5}}},
      {{4294967294u, 4294967295u}, {{4294967294u, 4294967295u}}},
  };
  for (const auto& c : cases) EXPECT_EQ(group_runs(c.in), c.out);
}

TEST(WriterFilters, AddFlateFilter) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A reader applies filters from left to right, so the compression added last when writing has to
  // be listed first. With no filter before, the entry is a single name; otherwise it becomes an
  // array, even around a value such as 7 that is no filter name.
  const Case cases[] = {
      {"<< >>", "<</Filter /FlateDecode>>"},
      {"<</Filter/DCTDecode>>", "<</Filter [/FlateDecode /DCTDecode]>>"},
      {"<</Filter[/A85 /DCTDecode]>>", "<</Filter [/FlateDecode /A85 /DCTDecode]>>"},
      {"<</Filter 7>>", "<</Filter [/FlateDecode 7]>>"},
      // Parameters stay matched to their filters by position.
      {"<</Filter/CCITTFaxDecode/DecodeParms<</K -1>>>>",
       "<</DecodeParms [null <</K -1>>]/Filter [/FlateDecode /CCITTFaxDecode]>>"},
  };
  for (const auto& c : cases) {
    Dictionary d = *obj(c.in).as_dict();
    add_flate_filter(d);
    EXPECT_EQ(serialize::to_bytes(PdfObject(d)), c.out) << c.in;
  }
}

TEST(WriterFilters, DecodedBodiesLoseTheGeneralFilters) {
  struct Case {
    const char* in;
    const char* out;
  };
  // General filters are removed from the front only, up to the first one that is not general: in
  // /Fl /Unknown /Fl the last /Fl stays, because it can be undone only after /Unknown. Parameters
  // go with their filters, a single remaining entry is written without an array, and a parameter
  // list with only null left disappears.
  const Case cases[] = {
      {"<</Filter/FlateDecode/DecodeParms<</Predictor 12/Columns 4>>>>", "<<>>"},
      {"<</Filter[/ASCII85Decode/FlateDecode]>>", "<<>>"},
      {"<</Filter/DCTDecode>>", "<</Filter /DCTDecode>>"},
      {"<</Filter[/FlateDecode/DCTDecode]/DecodeParms[null<</ColorTransform 0>>]>>",
       "<</DecodeParms <</ColorTransform 0>>/Filter /DCTDecode>>"},
      {"<</Filter[/AHx/CCITTFaxDecode]/DecodeParms[null null]>>", "<</Filter /CCITTFaxDecode>>"},
      {"<</Filter[/Fl/Unknown/Fl]>>", "<</Filter [/Unknown /Fl]>>"},
      {"<</Subtype/Image>>", "<</Subtype /Image>>"},
  };
  for (const auto& c : cases) {
    Dictionary d = *obj(c.in).as_dict();
    clean_decoded_filters(d);
    EXPECT_EQ(serialize::to_bytes(PdfObject(d)), c.out) << c.in;
  }
}

TEST(WriterFull, ByteLayout) {
  PdfBuilder b = minimal();
  // Objects 1, 2, 3 and 6 exist, which leaves a gap at 4 and 5 for the table to bridge.
  b.add(6, "<</Producer(x)>>").trailer("/Root 1 0 R/Info 6 0 R");
  auto s = open_bytes(b.build());
  ASSERT_TRUE(s);
  Bytes out = full(*s);
  ASSERT_FALSE(out.empty());
  // Nine bytes of version line and six of a comment with four bytes above 127, which marks the
  // file as binary for transfer tools. The length is passed explicitly.
  EXPECT_EQ(out.substr(0, 15), Bytes("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n", 15));

  // Objects in ascending order with their recorded offsets; gaps are free.
  const std::string xref = out.substr(out.rfind("\nxref\n") + 1);
  // One subsection covers numbers 0 to 6, which makes seven entries. The nine characters skipped
  // next are "xref", its line feed, "0 7" and the line feed after it.
  EXPECT_EQ(xref.substr(0, 8), "xref\n0 7");
  std::istringstream lines(xref.substr(9));
  std::string line;
  std::vector<std::string> entries;
  while (std::getline(lines, line) && line != "trailer") entries.push_back(line + "\n");
  ASSERT_EQ(entries.size(), 7u);
  for (std::uint32_t n = 0; n < 7; ++n) {
    // Every entry must be exactly 20 bytes, since readers find entry n by multiplying. The count
    // includes the line feed that getline removed and the loop put back.
    EXPECT_EQ(entries[n].size(), 20u);
    bool used = (n >= 1 && n <= 3) || n == 6;
    if (!used) {
      EXPECT_EQ(entries[n], "0000000000 65535 f \n") << n;
      continue;
    }
    std::uint64_t off = std::stoull(entries[n].substr(0, 10));
    // The first ten digits of an entry are the byte offset of the object from the start of the
    // file. The 7 added to the length of the number covers " 0 obj" and its line feed.
    EXPECT_EQ(out.substr(off, std::to_string(n).size() + 7), std::to_string(n) + " 0 obj\n");
  }
  EXPECT_NE(out.find("3 0 obj\n<</MediaBox [0 0 612 792]/Parent 2 0 R/Type /Page>>\nendobj\n"), Bytes::npos);

  // Trailer: /ID, /Info, /Root, /Size in key order; nothing else carried.
  const std::string t = trailer_text(out);
  const auto m = match_shape(t, "<</ID [<{H32}> <{H32}>]/Info 6 0 R/Root 1 0 R/Size 7>>");
  ASSERT_TRUE(m) << t;
  // The second identifier is the hash of everything before the cross-reference table. It cannot
  // cover the trailer, which contains the identifier itself.
  std::string upper = hex(id_hash(out.substr(0, out.rfind("\nxref\n") + 1)));
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ((*m)[1], upper);
  const auto sx = out.rfind("startxref\n");
  // The number after startxref must be the offset of the table's own first character. Searching
  // for "xref" together with "0 7" keeps the search from landing on the word startxref.
  EXPECT_EQ(std::stoull(out.substr(sx + 10)), out.rfind("xref\n0 7"));
  EXPECT_EQ(out.substr(out.size() - 6), "%%EOF\n");

  // Deterministic, reopens to the same objects.
  EXPECT_EQ(out, full(*s));
  auto back = open_bytes(out, false);
  ASSERT_TRUE(back);
  EXPECT_EQ(all_objects(*back), all_objects(*s));
}

TEST(WriterFull, ChangeSetIsLaidOver) {
  auto s = open_bytes(minimal().add(4, "(old)").add(5, "(gone)").build());
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->update_object(4, PdfObject::string("new")));
  ASSERT_TRUE(s->delete_object(5));
  // The store picks the number of an added object, so the expected text further down is built from
  // the returned one.
  auto added = s->add_object(PdfObject(std::int64_t{42}));
  ASSERT_TRUE(added);
  Bytes out = full(*s);
  EXPECT_NE(out.find("4 0 obj\n(new)\nendobj"), Bytes::npos);
  EXPECT_EQ(out.find("(gone)"), Bytes::npos);
  EXPECT_NE(out.find(std::to_string(added->num) + " 0 obj\n42\nendobj"), Bytes::npos);
  auto back = open_bytes(out, false);
  ASSERT_TRUE(back);
  // Reading s goes through its change set, so this compares the saved file with the edited
  // document and not with the bytes it was opened from.
  EXPECT_EQ(all_objects(*back), all_objects(*s));
}

TEST(WriterFull, GenerationsAndLengthReferences) {
  PdfBuilder b;
  // The references "2 1 R" here and "2 5 R" in the page carry generations that do not match object
  // 2. A full save writes objects with generation 0, so the references have to be rewritten as
  // well or they would name nothing.
  b.add(1, "<</Type/Catalog/Pages 2 1 R>>")
      .add(2, "<</Type/Pages/Kids[3 0 R]/Count 1>>")
      .add(3, "<</Type/Page/Parent 2 5 R/MediaBox[0 0 1 1]/Contents 4 0 R>>")
      .add(4, "<</Length 5 0 R>>stream\nabc\nendstream")
      .add(5, "3")
      .trailer("/Root 1 0 R");
  auto s = open_bytes(b.build());
  ASSERT_TRUE(s);
  for (std::uint8_t g : {0, 1, 2}) {
    SaveOptions o;
    o.garbage = g;
    Bytes out = full(*s, o);
    EXPECT_EQ(out.find(" 1 R"), Bytes::npos) << int(g);
    EXPECT_EQ(out.find(" 5 R"), Bytes::npos) << int(g);
    // The indirect length is written as a plain 3. Object 5 is reached only through that /Length,
    // so marking must still follow the reference for it to survive levels 1 and 2. As 1 to 5 have
    // no gap, renumbering leaves the expected texts the same.
    EXPECT_NE(out.find("<</Length 3>>\nstream\nabc\nendstream"), Bytes::npos) << int(g);
    // The object that held the length is still written.
    EXPECT_NE(out.find("5 0 obj\n3\nendobj"), Bytes::npos) << int(g);
  }
}

TEST(WriterFull, StreamBodiesAndDeflate) {
  // Object 4 is an unfiltered body read from the file, 9 a filter list for stream 8 to refer to,
  // and 10 a body that is encoded in the file.
  auto s = open_bytes(minimal()
                         .add(4, "<</Length 3>>stream\nraw\nendstream")
                         .add(9, "[/AHx/DCTDecode]")
                         .add(10, "<</Filter/AHx/Length 5>>stream\n7261>\nendstream")
                         .build());
  ASSERT_TRUE(s);
  // Decoded bodies, as the editing layers make them; one still names the
  // filter it no longer carries, one is an image.
  ASSERT_TRUE(s->put_stream(5, *obj("<</Filter/FlateDecode>>").as_dict(), "plain text", false));
  ASSERT_TRUE(s->put_stream(6, *obj("<</Filter/DCTDecode/Subtype/Image>>").as_dict(), "JPEGDATA", false));
  // The last argument tells whether the bytes are still encoded. Here they really are deflated, so
  // the filter entry is true and has to stay, unlike in object 5.
  ASSERT_TRUE(s->put_stream(7, *obj("<</Filter/FlateDecode>>").as_dict(), filters::deflate_encode("zz"), true));
  // A filter list held in another object is read before it is cleaned.
  ASSERT_TRUE(s->put_stream(8, *obj("<</Filter 9 0 R>>").as_dict(), "JPEG2", false));

  Bytes plain = full(*s);
  EXPECT_NE(plain.find("4 0 obj\n<</Length 3>>\nstream\nraw\nendstream"), Bytes::npos);
  // The list in object 9 names /AHx and /DCTDecode. Only the image filter still describes the
  // decoded body, so it is written directly and the reference goes away.
  EXPECT_NE(plain.find("8 0 obj\n<</Filter /DCTDecode/Length 5>>\nstream\nJPEG2"), Bytes::npos);
  // The body is not compressed, so a /FlateDecode left in the dictionary would make it unreadable.
  EXPECT_NE(plain.find("5 0 obj\n<</Length 10>>\nstream\nplain text\nendstream"), Bytes::npos);
  EXPECT_NE(plain.find("6 0 obj\n<</Filter /DCTDecode/Length 8/Subtype /Image>>\nstream\nJPEGDATA"), Bytes::npos);

  SaveOptions d;
  d.deflate = true;
  Bytes packed = full(*s, d);
  // Bodies without a filter are compressed, read from the file or not;
  // bodies with one are copied as held.
  EXPECT_NE(packed.find("4 0 obj\n<</Filter /FlateDecode/Length " +
                        std::to_string(filters::deflate_encode("raw").size()) + ">>\nstream\n" +
                        filters::deflate_encode("raw") + "\nendstream"),
            Bytes::npos);
  EXPECT_NE(packed.find("10 0 obj\n<</Filter /AHx/Length 5>>\nstream\n7261>\nendstream"), Bytes::npos);
  // The image body was put in as decoded, so it is deflated on top of its JPEG coding and gets
  // /FlateDecode in front, while stream 10, held encoded, gains no second filter.
  EXPECT_NE(packed.find("6 0 obj\n<</Filter [/FlateDecode /DCTDecode]"), Bytes::npos);
  // The length is that of a single compression: bytes that are already encoded are not deflated
  // again.
  EXPECT_NE(packed.find("7 0 obj\n<</Filter /FlateDecode/Length " +
                        std::to_string(filters::deflate_encode("zz").size()) + ">>"),
            Bytes::npos);
  auto back = open_bytes(packed, false);
  ASSERT_TRUE(back);
  auto five = back->load_object(5);
  ASSERT_TRUE(five);
  auto data = back->stream_data(*(*five)->as_stream());
  ASSERT_TRUE(data);
  EXPECT_EQ(data->data, "plain text");
  auto six = back->load_object(6);
  ASSERT_TRUE(six);
  auto img = back->stream_data(*(*six)->as_stream());
  ASSERT_TRUE(img);
  // Reading undoes /FlateDecode and stops at the image filter, which is reported by name while the
  // JPEG bytes come back as they were put in.
  EXPECT_EQ(img->image_filter, "DCTDecode");
  EXPECT_EQ(img->data, "JPEGDATA");
}

TEST(WriterFull, SparseNumbersCostWhatTheObjectsCost) {
  auto s = open_bytes(minimal().add(6, "<</Producer(x)>>").build());
  ASSERT_TRUE(s);
  const Bytes before = full(*s);
  // This is one below the largest object number qpdf reads, so the document can still be checked
  // once the farther object is deleted.
  ASSERT_TRUE(s->update_object(2147483646, obj("<</K 1>>")));
  ASSERT_TRUE(s->update_object(4294967294u, obj("<<>>")));
  const Bytes after = full(*s);
  // At 20 bytes an entry, a table filled up to number 4294967294 would take about 86 gigabytes.
  // The bound of 300 bytes allows only for the two objects, their subsection headers and entries,
  // and a longer /Size.
  EXPECT_LT(after.size(), before.size() + 300);

  // Object 0 with the dense head (the gap at 4 and 5 is bridged), then one
  // subsection per far run.
  const std::string xref = after.substr(after.rfind("\nxref\n") + 1);
  auto shape = match_shape(xref.substr(0, xref.find("trailer\n")),
                           "xref\n0 7\n0000000000 65535 f \n{D10} 00000 n \n{D10} 00000 n \n{D10} 00000 n \n"
                           "0000000000 65535 f \n0000000000 65535 f \n{D10} 00000 n \n"
                           "2147483646 1\n{D10} 00000 n \n4294967294 1\n{D10} 00000 n \n");
  ASSERT_TRUE(shape) << xref;
  // The highest number plus one is 4294967295, the largest value 32 bits can hold.
  EXPECT_NE(trailer_text(after).find("/Size 4294967295"), std::string::npos);

  auto back = open_bytes(after, false);
  ASSERT_TRUE(back);
  EXPECT_EQ(all_objects(*back), all_objects(*s));
  // The far numbers must open through the table as written, without anything being put right on
  // the way.
  EXPECT_TRUE(back->diagnostics().repairs.empty());
  std::string log;
  // qpdf reads object numbers up to 2147483647 only: check the document
  // without the far object.
  ASSERT_TRUE(s->delete_object(4294967294u));
  if (have_qpdf()) {
    EXPECT_EQ(qpdf_check(full(*s), &log), 0) << log;
  }
}

TEST(WriterFull, DamagedObjectsAreWrittenAsNull) {
  // 4 holds no value, 5 is not PDF, 7 points past the end of the file.
  PdfBuilder b = minimal();
  b.add(4, "").add(5, "<</A 1 ) >>").add(6, "[4 0 R 5 0 R]").add(8, "(kept)");
  std::string bytes = b.build();
  // Finds the start of the first table entry: the 5 steps over "xref" and its line feed to the
  // subsection header, and the entries begin after that header's own line end.
  const std::size_t first_line = bytes.find('\n', bytes.find("xref\n0 ") + 5) + 1;
  // Entry 7 lies seven entries of 20 bytes further on. Its replacement is 20 bytes long too, so
  // nothing behind it moves and the other offsets stay valid.
  bytes.replace(first_line + 20 * 7, 20, "9999999999 00000 n\r\n");
  // Opened without repair, because rebuilding the table would replace the bad entry this test
  // depends on.
  auto s = open_bytes(bytes, false);
  ASSERT_TRUE(s);
  auto four = s->xref_object(4);
  ASSERT_TRUE(four);
  // An object with nothing between its markers reads as null without an error, which is why it
  // does not appear among the warnings below.
  EXPECT_EQ(*four, "null");

  for (std::uint8_t garbage : {0, 3}) {
    SCOPED_TRACE(int(garbage));
    std::vector<SaveWarning> warnings;
    SaveOptions o;
    o.garbage = garbage;
    auto out = write_full(*s, o, &warnings);
    ASSERT_TRUE(out) << out.error().display();
    if (garbage != 0) {
      // Nothing reaches them: a save that drops what nothing reaches does
      // not read them.
      EXPECT_TRUE(warnings.empty());
    } else {
      // Warnings come in the order of the object numbers: 5 for its syntax, with its offset in the
      // source, and 7 for its position past the end. The save itself succeeds.
      ASSERT_EQ(warnings.size(), 2u);
      EXPECT_EQ(warnings[0].number, 5u);
      EXPECT_EQ(warnings[0].text, "xref error at offset " + std::to_string(bytes.find("5 0 obj")) +
                                      ": malformed object at xref offset");
      EXPECT_EQ(warnings[1].number, 7u);
      EXPECT_EQ(warnings[1].text, "source out of bounds: offset past end of source");
    }
    auto back = open_bytes(*out, false);
    ASSERT_TRUE(back);
    std::string log;
    if (have_qpdf()) {
      EXPECT_EQ(qpdf_check(*out, &log), 0) << log;
    }
    // A level 3 save has dropped 4 to 8, so only the save without a garbage pass can be compared.
    if (garbage != 0) continue;
    for (auto [n, text] : {std::pair<std::uint32_t, const char*>{4, "null"}, {5, "null"}, {6, "[4 0 R 5 0 R]"},
                           {7, "null"}, {8, "(kept)"}}) {
      auto t = back->xref_object(n);
      ASSERT_TRUE(t) << n;
      EXPECT_EQ(*t, text) << n;
    }
  }
  // Without a list for them, the warnings are dropped and the save succeeds.
  EXPECT_TRUE(write_full(*s, {}));
}

// A reference to a number the save does not write names nothing in the
// saved file: it is written as null, and an /Info that is not written is
// left out of the trailer. Without a catalog to write there is no file.
TEST(WriterFull, ReferencesToObjectsNotWrittenBecomeNull) {
  PdfBuilder b = minimal();
  // Nothing defines 8 or 9. They are named from an array, from a nested dictionary and, for 9,
  // from the trailer, which covers the three places a dangling reference can sit.
  b.add(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Annots[9 0 R 4 0 R]/Resources<</Font<</F1 8 0 R>>>>>>")
      .add(4, "<</Subtype/Text/Rect[0 0 1 1]>>")
      .trailer("/Root 1 0 R/Info 9 0 R");
  auto s = open_bytes(b.build());
  ASSERT_TRUE(s);
  for (std::uint8_t garbage : {0, 1, 3}) {
    SCOPED_TRACE(int(garbage));
    SaveOptions o;
    o.garbage = garbage;
    const Bytes out = full(*s, o);
    EXPECT_EQ(trailer_text(out).find("/Info"), std::string::npos);
    auto back = open_bytes(out, false);
    ASSERT_TRUE(back);
    // The page is still number 3 at level 3, because objects 1 to 4 leave no gap to close.
    auto page = back->xref_object(3);
    ASSERT_TRUE(page);
    // The null keeps its place in the array and the reference to annotation 4 follows it, so the
    // other elements do not shift.
    EXPECT_NE(page->find("/Annots [null "), std::string::npos) << *page;
    EXPECT_NE(page->find("/F1 null"), std::string::npos) << *page;
    if (have_qpdf()) {
      std::string log;
      EXPECT_EQ(qpdf_check(out, &log), 0) << log;
    }
  }
  // The trailer does name a root, but object 7 does not exist. The save is refused with the same
  // message as for a missing /Root.
  auto rootless = open_bytes(PdfBuilder().add(2, "<</Type/Pages/Kids[]/Count 0>>").trailer("/Root 7 0 R").build());
  ASSERT_TRUE(rootless);
  auto out = write_full(*rootless, {});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().display(), "xref error at offset 0: cannot save: trailer has no /Root");
}

TEST(WriterFull, EncryptedOutput) {
  // Object 5 carries the type of a cross-reference stream so that the exemption from encryption
  // can be seen in clear text. As the highest number it also decides that the encryption
  // dictionary becomes 6 and /Size 7.
  auto s = open_bytes(minimal().add(4, "<</Title(secret title)>>").add(5, "<</Type/XRef/Length 4>>stream\nxref\nendstream").build());
  ASSERT_TRUE(s);
  struct Case {
    EncryptionMethod method;
    const char* vr;
  };
  // The second member only labels a failed authentication in the test log; which revision was
  // written is checked for Aes256 alone.
  const Case cases[] = {{EncryptionMethod::Rc4_128, "/R 3"}, {EncryptionMethod::Aes128, "/R 4"},
                        {EncryptionMethod::Aes256, "/R 6"}};
  for (const auto& c : cases) {
    SaveOptions o;
    o.encryption = EncryptionOptions{};
    o.encryption->user_password = crypto::to_secret(crypto::as_bytes("user"));
    o.encryption->owner_password = crypto::to_secret(crypto::as_bytes("owner"));
    o.encryption->method = c.method;
    Bytes out = full(*s, o);
    EXPECT_EQ(out.find("secret title"), Bytes::npos);
    // The /Encrypt dictionary is one above the highest object, within /Size.
    EXPECT_NE(out.find("6 0 obj\n<<"), Bytes::npos);
    EXPECT_NE(trailer_text(out).find("/Encrypt 6 0 R"), std::string::npos);
    EXPECT_NE(trailer_text(out).find("/Size 7"), std::string::npos);
    // A cross-reference stream is never encrypted.
    EXPECT_NE(out.find("stream\nxref\nendstream"), Bytes::npos);
    if (c.method == EncryptionMethod::Aes256) {
      auto at = out.find("6 0 obj\n");
      // The text is cut to the encryption dictionary first, so that a key such as /Length found
      // elsewhere in the file cannot satisfy the check.
      std::string enc = out.substr(at, out.find("endobj", at) - at);
      for (const char* k : {"/V 5", "/R 6", "/Length 256", "/OE", "/UE", "/AESV3"})
        EXPECT_NE(enc.find(k), std::string::npos) << k;
    }

    auto back = open_bytes(out, false);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->is_encrypted());
    // A user password was set, so the empty password must not open the file.
    EXPECT_FALSE(back->opens_without_password());
    auto auth = back->authenticate("user");
    ASSERT_TRUE(auth) << c.vr;
    auto four = back->load_object(4);
    ASSERT_TRUE(four);
    EXPECT_EQ(serialize::to_bytes(**four), "<</Title (secret title)>>");
    // The store above already holds the key after the user password, so the owner password is
    // tried on a newly opened one.
    auto owner = open_bytes(out, false);
    auto as_owner = owner->authenticate("owner");
    ASSERT_TRUE(as_owner);
    EXPECT_TRUE(*as_owner);
  }
}

// ---- incremental ----

Bytes incremental(DocumentStore& s, SaveOptions o = {}) {
  // As with full, a refused save counts as a failure and gives empty bytes.
  auto r = write_incremental(s, o);
  EXPECT_TRUE(r) << (r ? "" : r.error().display());
  return r ? *r : Bytes();
}

// Objects 4 to 12 hold ten times their number, so 5 holds 50, and an object updated to another
// value is easy to tell from the original.
PdfBuilder twelve() {
  PdfBuilder b = minimal();
  for (std::uint32_t n = 4; n <= 12; ++n) b.add(n, std::to_string(n * 10));
  return b;
}

TEST(WriterIncremental, SubsectionsPrevAndSize) {
  const Bytes src = twelve().build();
  auto s = open_bytes(src);
  ASSERT_TRUE(s);
  // The new value is the number itself, so the appended text for 5 reads 5 where the source has
  // 50.
  for (std::uint32_t n : {5u, 6u, 7u}) ASSERT_TRUE(s->update_object(n, PdfObject(std::int64_t{n})));
  ASSERT_TRUE(s->delete_object(12));
  Bytes out = incremental(*s);
  // An incremental save must leave every original byte in place, since the older table still
  // points into them.
  ASSERT_EQ(out.substr(0, src.size()), src);
  const std::string tail = out.substr(src.size());
  EXPECT_EQ(tail.substr(0, 16), "5 0 obj\n5\nendobj");
  const auto x = tail.find("xref\n");
  std::string section = tail.substr(x, tail.find("trailer\n") - x);
  const auto m = match_shape(section,
                             "xref\n0 1\n0000000000 65535 f \n5 3\n{D10} 00000 n \n{D10} 00000 n \n{D10} 00000 n \n"
                             "12 1\n0000000000 00001 f \n");
  ASSERT_TRUE(m) << section;
  // Appended offsets count from the start of the whole file and not of the appended part. The
  // source ends in a line feed, so nothing is inserted and the first object begins right at its
  // old end. The deleted 12 gets a free entry with generation 1.
  EXPECT_EQ(std::stoull((*m)[0]), src.size());
  EXPECT_EQ(out.substr(std::stoull((*m)[1]), 8), "6 0 obj\n");

  auto prev = xref::find_startxref(src);
  ASSERT_TRUE(prev);
  const std::string t = trailer_text(out);
  // /Prev leads to the table of the source, through which the unchanged objects are still found.
  // /Size stays 13, because the deleted number 12 still counts.
  EXPECT_NE(t.find("/Prev " + std::to_string(*prev) + "/Root 1 0 R/Size 13>>"), std::string::npos) << t;

  auto back = open_bytes(out, false);
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->repaired());
  EXPECT_EQ(all_objects(*back), all_objects(*s));
}

TEST(WriterIncremental, LineEndBeforeAppendedData) {
  struct Case {
    const char* tail;
    bool lf_added;
  };
  const Case cases[] = {{"", false}, {"\r\n", false}, {"\r", true}, {"%%comment", true}};
  for (const auto& c : cases) {
    Bytes src = minimal().build();
    src.pop_back();  // drop the final LF of "%%EOF\n"
    src += c.tail;
    // An empty tail means the ordinary ending, so the line feed removed above is put back. The
    // other cases follow the marker with CR LF, a lone CR, or a comment that has no line end.
    if (std::string(c.tail).empty()) src += "\n";
    auto s = open_bytes(src, false);
    ASSERT_TRUE(s) << c.tail;
    Bytes out = incremental(*s);
    ASSERT_EQ(out.substr(0, src.size()), src);
    // With no changes the table is the first thing appended. A lone CR does not count as a line
    // end here, and without the added line feed "xref" would run on from the comment in the last
    // case.
    EXPECT_EQ(out.substr(src.size(), 5), c.lf_added ? "\nxref" : "xref\n") << c.tail;
  }
}

TEST(WriterIncremental, EmptyChangeSetAndStreams) {
  auto s = open_bytes(minimal().trailer("/Root 1 0 R/ID[<00112233445566778899AABBCCDDEEFF><00>]").build());
  ASSERT_TRUE(s);
  Bytes out = incremental(*s);
  // Even with nothing changed a complete section is written, holding only the free entry for
  // object 0.
  EXPECT_NE(out.find("xref\n0 1\n0000000000 65535 f \ntrailer\n"), Bytes::npos);
  // The first identifier is carried over from the source, so the revisions can be recognised as
  // the same document.
  EXPECT_NE(trailer_text(out).find("<</ID [<00112233445566778899AABBCCDDEEFF> <"), std::string::npos);

  ASSERT_TRUE(s->put_stream(4, *obj("<</Filter/FlateDecode>>").as_dict(), "hello hello hello", false));
  SaveOptions d;
  d.deflate = true;
  Bytes packed = incremental(*s, d);
  // The body was put in decoded although its dictionary names /FlateDecode. One filter and not two
  // must come out, or the text read back below would not match.
  EXPECT_NE(packed.find("4 0 obj\n<</Filter /FlateDecode/Length"), Bytes::npos);
  auto back = open_bytes(packed, false);
  ASSERT_TRUE(back);
  auto four = back->load_object(4);
  ASSERT_TRUE(four);
  auto data = back->stream_data(*(*four)->as_stream());
  ASSERT_TRUE(data);
  EXPECT_EQ(data->data, "hello hello hello");
}

TEST(WriterIncremental, RefusesRepairedAndRedactedDocuments) {
  const std::string repaired = "incremental save requires a clean parse; use full save";
  const std::string redaction =
      "incremental save would keep the redacted content in the original bytes; redaction needs a full save";
  // Bytes before the header and a broken table both lead to a repaired document, whose source
  // table a new section could not build on.
  auto junk = open_bytes(minimal().prefix("garbage").build());
  ASSERT_TRUE(junk);
  auto broken = open_bytes(minimal().break_xref().build());
  ASSERT_TRUE(broken);
  auto redacted = open_bytes(minimal().build());
  ASSERT_TRUE(redacted);
  // The mark alone is enough for the refusal; no content has to be removed first.
  redacted->set_redacted(true);
  for (auto* s : {junk.get(), broken.get(), redacted.get()}) {
    // The query and the save have to agree for every document here, so a caller may ask first.
    // Full saves stay open to all three because they write the file anew.
    EXPECT_FALSE(can_save_incrementally(*s));
    auto r = write_incremental(*s, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), s == redacted.get() ? redaction : repaired);
    EXPECT_TRUE(write_full(*s, {}));
  }
}

// ---- encrypted documents ----

TEST(WriterEncryptedSource, LockedIsRefusedAuthenticatedIsWrittenPlain) {
  auto s = open_bytes(*writertest::read_fixture("crypto/r4aes.pdf"));
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->lacks_file_key());
  // Neither kind of save goes ahead until the file key is known; both give the same error.
  for (bool inc : {false, true}) {
    auto r = inc ? write_incremental(*s, {}) : write_full(*s, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "needs password: document is encrypted; call authenticate()");
  }
  ASSERT_TRUE(s->authenticate("user"));
  Bytes out = full(*s);
  // Without encryption options a full save writes the decrypted document, so the trailer entry and
  // the encryption dictionary must both be gone.
  EXPECT_EQ(trailer_text(out).find("/Encrypt"), std::string::npos);
  EXPECT_EQ(out.find("/Standard"), Bytes::npos);
  auto back = open_bytes(out, false);
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->is_encrypted());
  auto expect = all_objects(*s);
  // The source store still lists its encryption dictionary as an object, and the plain save leaves
  // it out, so it is taken from the expected set.
  expect.erase(*s->encrypt_object());
  EXPECT_EQ(all_objects(*back), expect);

  // Incremental: the appended objects are encrypted with the file's own
  // key, so the string is not in clear and reads back after authenticating.
  auto added = s->add_object(PdfObject::string("plain words"));
  ASSERT_TRUE(added);
  auto inc = write_incremental(*s, {});
  ASSERT_TRUE(inc);
  EXPECT_EQ(inc->find("plain words"), Bytes::npos);
  EXPECT_NE(trailer_text(*inc).find("/Encrypt"), std::string::npos);
  auto reread = open_bytes(*inc, false);
  ASSERT_TRUE(reread);
  // The appended revision keeps the file locked: the new string can be read only after the
  // password has been given again.
  ASSERT_TRUE(reread->lacks_file_key());
  ASSERT_TRUE(reread->authenticate("user"));
  auto got = reread->load_object(added->num);
  ASSERT_TRUE(got);
  // Checked first, because the next line dereferences the string without a test of its own.
  ASSERT_TRUE((*got)->is_string());
  EXPECT_EQ((*got)->as_string()->bytes, "plain words");
}

}  // namespace
}  // namespace pagewren::core::writer
