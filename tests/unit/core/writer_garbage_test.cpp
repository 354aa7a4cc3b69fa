// The garbage pass of a full save: marking from the trailer's roots,
// merging duplicates and dense renumbering.
#include <gtest/gtest.h>

#include "core/serialize.h"
#include "core/writer.h"
#include "mini_pdf.h"
#include "../../support/test_pdf.h"
#include "writer_support.h"

namespace pagewren::core::writer {
namespace {

// Builds small object maps from PDF syntax, runs collect_garbage on them at a chosen level, and
// compares the surviving objects and the returned roots; the last two tests go through write_full
// and reopen the bytes. Roots are given as catalog, info and encryption dictionary, in that order,
// and come back renumbered together with the map. Level 0 changes nothing, level 1 drops what the
// roots do not reach, level 2 also renumbers, and levels 3 and 4 merge duplicates too. Objects are
// compared as serialized text, which puts dictionary keys in sorted order, so expected strings
// differ in order from the input.
PdfObject obj(std::string_view text) { return testing::MiniParser(text).parse(); }

// A number listed twice keeps its first text, because emplace does not overwrite an entry.
ObjectMap objects(std::initializer_list<std::pair<std::uint32_t, const char*>> list) {
  ObjectMap m;
  for (const auto& [n, t] : list) m.emplace(n, obj(t));
  return m;
}

// The dict text must parse to a dictionary, since the result of as_dict is dereferenced unchecked.
// A /Length in it is kept as written and not computed from the body, which lets a test state 99
// for a body of three bytes.
PdfObject stream(const char* dict, const char* body) {
  return PdfObject(PdfStream{StreamEncoded{make_shared_bytes(body)}, *obj(dict).as_dict()});
}

std::map<std::uint32_t, std::string> texts(const ObjectMap& m) {
  std::map<std::uint32_t, std::string> out;
  for (const auto& [n, o] : m) out[n] = serialize::to_bytes(o);
  return out;
}

using Texts = std::map<std::uint32_t, std::string>;

TEST(WriterGarbage, Level1DropsUnreachableKeepsNumbers) {
  auto m = objects({{1, "<</Type/Catalog/Pages 2 0 R>>"},
                    {2, "<</Type/Pages/Kids[]/Count 0>>"},
                    {3, "(orphan)"},
                    {5, "<</Producer(me)>>"},
                    {7, "<</Type/ObjStm/N 0/First 0>>"}});
  // Object 2 survives through the catalog's /Pages and 5 only because it is the info root. Nothing
  // leads to 3 or 7, so both go, and the numbers 1, 2 and 5 keep their gap.
  auto [roots, out] = collect_garbage(m, SaveRoots{1, 5, std::nullopt}, 1);
  EXPECT_EQ(roots, (SaveRoots{1, 5, std::nullopt}));
  EXPECT_EQ(texts(out), (Texts{{1, "<</Pages 2 0 R/Type /Catalog>>"},
                               {2, "<</Count 0/Kids []/Type /Pages>>"},
                               {5, "<</Producer (me)>>"}}));
}

TEST(WriterGarbage, EmptyMapAndLevelZero) {
  // None of the roots 3, 4 and 5 exists in the map; even at the highest level used here they come
  // back unchanged.
  auto [roots, out] = collect_garbage({}, SaveRoots{3, 4, 5}, 4);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(roots, (SaveRoots{3, 4, 5}));
  auto m = objects({{9, "(x)"}});
  // Level 0 does no marking: object 9 stays although the named root 1 is not in the map at all.
  auto [r0, same] = collect_garbage(m, SaveRoots{1, {}, {}}, 0);
  EXPECT_EQ(texts(same), texts(m));
}

TEST(WriterGarbage, Level2RenumbersDensely) {
  auto m = objects({{1, "<</Type/Catalog/Pages 4 0 R/Dangling 12 0 R>>"},
                    {4, "<</Type/Pages/Kids[9 0 R]/Count 1>>"},
                    {9, "<</Type/Page/Parent 4 0 R>>"},
                    {11, "<</Title(info)>>"}});
  // The survivors are numbered in ascending order: 1 stays 1, 4 becomes 2, 9 becomes 3 and 11
  // becomes 4, so the info root changes from 11 to 4. Objects 4 and 9 refer to each other, so
  // marking has to stop at what it has already visited.
  auto [roots, out] = collect_garbage(m, SaveRoots{1, 11, std::nullopt}, 2);
  EXPECT_EQ(roots, (SaveRoots{1, 4, std::nullopt}));
  // A reference to no object does not come to name one of the renumbered.
  EXPECT_EQ(texts(out), (Texts{{1, "<</Dangling null/Pages 2 0 R/Type /Catalog>>"},
                               {2, "<</Count 1/Kids [3 0 R]/Type /Pages>>"},
                               {3, "<</Parent 2 0 R/Type /Page>>"},
                               {4, "<</Title (info)>>"}}));
}

TEST(WriterGarbage, Level3MergesFontsNeverPagesOrAnnotations) {
  auto m = objects({
      {1, "<</Type/Catalog/Pages 2 0 R>>"},
      {2, "<</Type/Pages/Kids[3 0 R 4 0 R]/Count 2>>"},
      {3, "<</Type/Page/Parent 2 0 R/Resources<</Font<</F1 5 0 R>>>>/Annots[7 0 R 9 0 R]>>"},
      {4, "<</Type/Page/Parent 2 0 R/Resources<</Font<</F1 6 0 R>>>>/Annots[8 0 R 10 0 R]>>"},
      {5, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>"},
      {6, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>"},
      {7, "<</Type/Annot/Subtype/Square/Rect[0 0 1 1]>>"},
      {8, "<</Type/Annot/Subtype/Square/Rect[0 0 1 1]>>"},
      {9, "<</Subtype/Link/Rect[0 0 1 1]>>"},  // annotation without /Type
      {10, "<</Subtype/Link/Rect[0 0 1 1]>>"},
  });
  m.emplace(11, stream("<</Type/XObject/Subtype/Image/Length 3>>", "img"));
  m.emplace(12, stream("<</Type/XObject/Subtype/Image/Length 99>>", "img"));
  // Two identical page dictionaries stay two pages.
  m.at(4) = m.at(3);
  // With page 4 now a copy of page 3, both name font 5 and annotations 7 and 9. These catalog
  // references keep 6, 8 and 10 reachable; without them they would be dropped as garbage and the
  // test would say nothing about merging.
  m.at(1).as_dict_mut()->set("Extra", PdfObject(Array{PdfObject::ref(6), PdfObject::ref(8), PdfObject::ref(10)}));
  m.at(1).as_dict_mut()->set("Images", PdfObject(Array{PdfObject::ref(11), PdfObject::ref(12)}));
  // Objects 13 and 14 get equal text as well, yet both must survive levels 3 and 4, as they carry
  // /StructParent.
  m.at(1).as_dict_mut()->set("StructA", PdfObject::ref(13));
  m.at(1).as_dict_mut()->set("StructB", PdfObject::ref(14));
  m.emplace(13, obj("<</StructParent 1/K 0>>"));
  m.emplace(14, obj("<</StructParent 1/K 0>>"));

  auto [roots3, out3] = collect_garbage(m, SaveRoots{1, std::nullopt, std::nullopt}, 3);
  // Only the font merged (6 into 5); everything after shifts down by one.
  ASSERT_EQ(out3.size(), 13u);
  // Pages 3 and 4 lie below the merged font, so their numbers do not shift and their texts still
  // match.
  EXPECT_EQ(serialize::to_bytes(out3.at(3)), serialize::to_bytes(out3.at(4)));
  EXPECT_NE(serialize::to_bytes(out3.at(3)).find("/F1 5 0 R"), std::string::npos);
  // Font 6 became 5 and every later number dropped by one: 8 is now 7, 10 is 9, the images 11 and
  // 12 are 10 and 11, and 13 and 14 are 12 and 13.
  EXPECT_EQ(serialize::to_bytes(out3.at(1)),
            "<</Extra [5 0 R 7 0 R 9 0 R]/Images [10 0 R 11 0 R]/Pages 2 0 R/StructA 12 0 R/StructB 13 0 R/Type /Catalog>>");

  // Level 4 also merges the two images, whose dictionaries differ only in /Length.
  auto [roots4, out4] = collect_garbage(m, SaveRoots{1, std::nullopt, std::nullopt}, 4);
  // Fourteen objects less one font and one image leave twelve.
  ASSERT_EQ(out4.size(), 12u);
  // Both image references now name 10, and the objects after the second image move down once more:
  // 13 ends as 11 and 14 as 12.
  EXPECT_EQ(serialize::to_bytes(out4.at(1)),
            "<</Extra [5 0 R 7 0 R 9 0 R]/Images [10 0 R 10 0 R]/Pages 2 0 R/StructA 11 0 R/StructB 12 0 R/Type /Catalog>>");
}

TEST(WriterGarbage, EncryptAndInfoAreRootsAndEncryptIsNeverMerged) {
  auto m = objects({{1, "<</Type/Catalog/A 2 0 R>>"}, {2, "<</Filter/Standard>>"}, {3, "<</Filter/Standard>>"},
                    {4, "<</Only(info)>>"}});
  // Objects 2 and 3 have the same text, but 3 is the encryption root. Merging them would leave
  // three objects and shift the info root from 4 to 3, so unchanged roots and a count of four show
  // they stayed apart.
  auto [roots, out] = collect_garbage(m, SaveRoots{1, 4, 3}, 3);
  EXPECT_EQ(roots, (SaveRoots{1, 4, 3}));
  EXPECT_EQ(out.size(), 4u);
}

TEST(WriterGarbage, LongChainsAreMarkedWithoutRecursion) {
  ObjectMap m;
  // Each object is reachable only through the one before it, so marking with one call per link
  // would nest 100000 deep and could exhaust the stack.
  const std::uint32_t n = 100000;
  for (std::uint32_t i = 1; i < n; ++i) {
    Dictionary d;
    d.set("Next", PdfObject::ref(i + 1));
    m.emplace(i, PdfObject(std::move(d)));
  }
  m.emplace(n, obj("<</End true>>"));
  auto [roots, out] = collect_garbage(std::move(m), SaveRoots{1, std::nullopt, std::nullopt}, 2);
  EXPECT_EQ(out.size(), n);
}

TEST(WriterGarbage, FullSaveWithGarbageReopens) {
  testpdf::PdfBuilder b = testpdf::minimal();
  b.add(4, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>")
      .add(9, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>")
      .add(12, "(unreferenced)")
      .add(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Resources<</Font<</F1 4 0 R/F2 9 0 R>>>>>>");
  auto s = writertest::open_bytes(b.build());
  ASSERT_TRUE(s);
  SaveOptions o;
  o.garbage = 3;
  auto out = write_full(*s, o);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->find("unreferenced"), Bytes::npos);
  // Font 9 merges into 4 and the string 12 is dropped, which leaves objects 1 to 4; /Size is the
  // highest number plus one.
  EXPECT_NE(out->find("/Size 5>>"), Bytes::npos);
  EXPECT_NE(out->find("/Font <</F1 4 0 R/F2 4 0 R>>"), Bytes::npos);
  // Repair is switched off, so a wrong offset or table in the saved bytes cannot be covered up by
  // rebuilding it.
  auto back = writertest::open_bytes(*out, false);
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->repaired());
}

// Page 4 is no page of the tree (the pages were edited), yet destinations
// everywhere lead to it: in a save with a garbage pass each of them is
// written as null, so page 4 and its content go; the links, outline item and
// names stay. Destinations to page 3, which the tree lists, are unchanged.
TEST(WriterGarbage, DestinationsOfRemovedPagesBecomeNull) {
  // The tree argument becomes the catalog's /Pages value and kept_dest the /Dest of link 12. Page
  // 4 is reached from /OpenAction, link 10, array 22 behind the outline item's action, the /Dests
  // dictionary 30 and the name tree 31, so each place a destination can sit is covered.
  auto build = [](const std::string& tree, const std::string& kept_dest) {
    testpdf::PdfBuilder b = testpdf::rooted();
    b.add(1, "<</Type/Catalog/Pages " + tree + "/Outlines 20 0 R/Dests 30 0 R/Names<</Dests 31 0 R>>"
             "/OpenAction[4 0 R/Fit]>>")
        .add(2, "<</Type/Pages/Kids[3 0 R]/Count 1>>")
        .add(3, "<</Type/Page/Parent 2 0 R/Annots[10 0 R 11 0 R 12 0 R]>>")
        .add(4, "<</Type/Page/Parent 2 0 R/Contents 5 0 R>>")
        .stream(5, "", "removed page content")
        .add(10, "<</Type/Annot/Subtype/Link/Rect[0 0 1 1]/Dest[4 0 R/XYZ null null null]>>")
        .add(11, "<</Type/Annot/Subtype/Link/Rect[0 0 2 2]/Dest[3 0 R/Fit]>>")
        .add(12, "<</Type/Annot/Subtype/Link/Rect[0 0 3 3]/Dest" + kept_dest + ">>")
        .add(20, "<</Type/Outlines/First 21 0 R/Last 21 0 R/Count 1>>")
        .add(21, "<</Title(a)/Parent 20 0 R/A<</S/GoTo/D 22 0 R>>>>")
        .add(22, "[4 0 R/FitR 0 0 1 1]")
        .add(30, "<</gone[4 0 R/Fit]/here[3 0 R/FitH 5]>>")
        .add(31, "<</Names[(d)<</D[4 0 R/FitBH 3]>>]>>");
    return writertest::open_bytes(b.build());
  };
  using Texts = std::map<std::uint32_t, std::string>;
  // Returns the reopened file's objects as text by number. Level 1 keeps numbers, so the results
  // can be looked up under those used in build.
  auto saved = [](DocumentStore& s, std::uint8_t garbage) {
    SaveOptions o;
    o.garbage = garbage;
    auto out = write_full(s, o);
    EXPECT_TRUE(out);
    std::string log;
    if (out && writertest::have_qpdf()) {
      EXPECT_EQ(writertest::qpdf_check(*out, &log), 0) << log;
    }
    auto back = writertest::open_bytes(out ? *out : Bytes(), false);
    return back ? writertest::all_objects(*back) : Texts{};
  };

  auto s = build("2 0 R", "(here)");
  ASSERT_TRUE(s);
  const Texts dropped = saved(*s, 1);
  EXPECT_FALSE(dropped.contains(4));
  EXPECT_FALSE(dropped.contains(5));
  // The parts are searched for inside the object's text. Outline item 21 keeps its reference to
  // 22; it is the array object 22 itself that turns into null.
  const Texts expected_parts{
      {1, "/OpenAction null"},
      {10, "<</Dest null/Rect [0 0 1 1]/Subtype /Link/Type /Annot>>"},
      {11, "<</Dest [3 0 R /Fit]/Rect [0 0 2 2]/Subtype /Link/Type /Annot>>"},
      {12, "/Dest (here)"},
      {21, "/A <</D 22 0 R/S /GoTo>>"},
      {22, "null"},
      {30, "<</gone null/here [3 0 R /FitH 5]>>"},
      {31, "<</Names [(d) <</D null>>]>>"},
  };
  for (const auto& [n, part] : expected_parts) {
    ASSERT_TRUE(dropped.contains(n)) << n;
    EXPECT_NE(dropped.at(n).find(part), std::string::npos) << n << ": " << dropped.at(n);
  }

  // Without a garbage pass nothing is dropped or rewritten.
  const Texts all = saved(*s, 0);
  EXPECT_TRUE(all.contains(4) && all.contains(5));
  EXPECT_EQ(all.at(10), "<</Dest [4 0 R /XYZ null null null]/Rect [0 0 1 1]/Subtype /Link/Type /Annot>>");

  // An array that is no destination (no fit kind after the page) is left as
  // it is, and keeps the page; so does everything when the tree cannot be
  // read.
  auto other = build("2 0 R", "[4 0 R/Other]");
  ASSERT_TRUE(other);
  const Texts kept = saved(*other, 1);
  EXPECT_TRUE(kept.contains(4));
  EXPECT_NE(kept.at(12).find("/Dest [4 0 R /Other]"), std::string::npos);
  // Although page 4 is kept for the sake of link 12, real destinations to it are still written as
  // null.
  EXPECT_EQ(kept.at(22), "null");
  // Here /Pages holds the dictionary directly instead of a reference, which is the case of a tree
  // that cannot be read.
  auto unreadable = build("<</Type/Pages/Kids[3 0 R]/Count 1>>", "(here)");
  ASSERT_TRUE(unreadable);
  const Texts untouched = saved(*unreadable, 1);
  EXPECT_TRUE(untouched.contains(4));
  EXPECT_EQ(untouched.at(22), "[4 0 R /FitR 0 0 1 1]");
}

}  // namespace
}  // namespace pagewren::core::writer
