// Page resource listings: name order, duplicate references, colour-space
// naming, font file kinds and XObject boxes.
#include "api/resources.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "../text/text_test_doc.h"

namespace pagewren::api {
namespace {

// Page 3 with `resources` as its /Resources (written as is) and the extra
// objects; an empty text leaves /Resources out.
Page page_with(const std::string& resources, const std::map<std::uint32_t, std::string>& objects = {}) {
  // Object 3 is both written here and named as the page's reference below, which is why the
  // listings in these tests report 3 as `referencer`.
  auto b = testdoc::one_page();
  // The dictionary stays open until the ">>" added with object 3, so that /Resources can still go
  // inside it.
  std::string page = "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]";
  if (!resources.empty()) page += "/Resources " + resources;
  b.add(3, page + ">>");
  for (const auto& [num, body] : objects) b.add(num, body);
  // The page is put together by hand, without a Document. The tests check `store` before they list
  // anything, since the rest means nothing if the built file did not open.
  return Page{testdoc::open(b), 0, core::ObjectRef{3, 0}};
}

// `entries` follows /Image directly, so it has to be empty or start with a slash. The data "xyz"
// need not fit the declared size or filter: the listings report dictionary entries.
std::string image(const std::string& entries) { return testdoc::stream("/Subtype/Image" + entries, "xyz"); }

// Works for image, font and XObject rows alike, as it needs just a `name`. The order of the rows
// is kept, so comparing the result checks order as well as content.
std::vector<std::string> names_of(const auto& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.name);
  return out;
}

TEST(ResourceListings, ImagesInNameOrderWithoutDuplicates) {
  // Im1 and Im3 share object 10; #FF makes a name that is not UTF-8, which
  // is skipped without marking object 11 as seen, so Im4 lists it.
  const Page page = page_with(
      "<</XObject<</Im2 10 0 R/Im10 12 0 R/Im3 10 0 R/Im1 10 0 R/Fm 13 0 R/Im#FF 11 0 R/Im4 11 0 R"
      "/D1<</Subtype/Image/Width 5>>/D2<</Subtype/Image/Width 6>>/Bad 99 0 R/Num 7>>>>",
      {{10, image("/Width 4/Height 2/BitsPerComponent 8/ColorSpace/DeviceGray/SMask 12 0 R")},
       {11, image("/Width 1.5/Height 14 0 R/BitsPerComponent 3000000000/Filter[/FlateDecode/DCTDecode]")},
       {12, image("/Filter/DCTDecode")},
       {13, testdoc::stream("/Subtype/Form/BBox[0 0 1 1]/Resources<</XObject<</Inner 12 0 R>>>>", "")},
       {14, "7"}});
  ASSERT_TRUE(page.store);
  const auto rows = get_images(page);
  // Names sort as bytes, not by number, so Im10 comes before Im4. Im1 is the first name for object
  // 10, which drops Im2 along with Im3. Fm is a form, Bad does not resolve and Num is no
  // dictionary; Inner sits in the form's own resources, which are not searched.
  EXPECT_EQ(names_of(rows), (std::vector<std::string>{"D1", "D2", "Im1", "Im10", "Im4"}));
  // The fixed indexes below need these five rows, so a wrong count has to stop the test here.
  ASSERT_EQ(rows.size(), 5u);
  // Direct image dictionaries have no number and are never merged.
  EXPECT_EQ(rows[0].xref, 0);
  EXPECT_EQ(rows[0].width, 5);
  EXPECT_EQ(rows[1].xref, 0);

  const ImageEntry& im1 = rows[2];
  EXPECT_EQ(im1.xref, 10);
  EXPECT_EQ(im1.smask, 12);
  EXPECT_EQ(im1.width, 4);
  EXPECT_EQ(im1.height, 2);
  EXPECT_EQ(im1.bpc, 8);
  EXPECT_EQ(im1.colorspace, "DeviceGray");
  // The component count follows from the colour space: DeviceGray has 1.
  EXPECT_EQ(im1.n, 1);
  EXPECT_EQ(im1.referencer, 3);

  // This is Im10, object 12, which is also the /SMask of object 10. Serving as a mask does not
  // keep an image off the list.
  EXPECT_EQ(rows[3].filter, "DCTDecode");
  EXPECT_EQ(rows[3].smask, 0);
  // A real, a reference and a value past 32 bits all read as 0; the first
  // filter of an array is taken.
  const ImageEntry& im4 = rows[4];
  EXPECT_EQ(im4.xref, 11);
  EXPECT_EQ(im4.width, 0);
  // /Height 14 0 R leads to the integer 7 and still reads as 0: references are not followed for
  // this number, though they are for a colour space (see 24 0 R in the next test).
  EXPECT_EQ(im4.height, 0);
  // 3000000000 is above 2147483647, the largest signed 32-bit value; it becomes 0 and does not
  // wrap to a negative number.
  EXPECT_EQ(im4.bpc, 0);
  EXPECT_EQ(im4.filter, "FlateDecode");
  EXPECT_EQ(im4.colorspace, "");
  EXPECT_EQ(im4.n, 0);
}

TEST(ResourceListings, ColourSpaceNaming) {
  struct Case {
    const char* colorspace;  // the /ColorSpace value as written
    // The name itself, or the first element of an array, with the short form /I written out as
    // Indexed. Empty if there is no readable name in that place.
    const char* family;
    // Comes from /Alternate in the ICC profile's dictionary. The alternate space inside a
    // Separation array is not reported here.
    const char* alternate;
    // Same as the family except for ICCBased, where a known component count adds a suffix. /N 4
    // gives (CMYK) without any /Alternate, while /N 2 adds nothing.
    const char* cs_name;
    // Taken from /N for ICCBased and from the family otherwise. Indexed counts 1, its index,
    // whatever the base space has; Pattern and Separation give 0.
    std::int32_t n;
  } cases[] = {
      {"/DeviceRGB", "DeviceRGB", "", "DeviceRGB", 3},
      {"/CalGray", "CalGray", "", "CalGray", 1},
      {"/DeviceCMYK", "DeviceCMYK", "", "DeviceCMYK", 4},
      {"/Pattern", "Pattern", "", "Pattern", 0},
      {"[/ICCBased 20 0 R]", "ICCBased", "DeviceRGB", "ICCBased(RGB)", 3},
      {"[/ICCBased 21 0 R]", "ICCBased", "", "ICCBased", 2},
      {"[/ICCBased 22 0 R]", "ICCBased", "DeviceGray", "ICCBased(Gray)", 1},
      {"[/ICCBased<</N 4>>]", "ICCBased", "", "ICCBased(CMYK)", 4},
      {"[/ICCBased]", "ICCBased", "", "ICCBased", 0},
      {"[/ICCBased 99 0 R]", "ICCBased", "", "ICCBased", 0},
      {"[/ICCBased 23 0 R]", "ICCBased", "", "ICCBased", 0},  // /N not a direct integer
      {"[/Indexed/DeviceRGB 1<000000FFFFFF>]", "Indexed", "", "Indexed", 1},
      {"[/I/DeviceRGB 1<000000FFFFFF>]", "Indexed", "", "Indexed", 1},
      {"[/Separation/Spot/DeviceCMYK 0]", "Separation", "", "Separation", 0},
      {"[/CalRGB<<>>]", "CalRGB", "", "CalRGB", 3},
      {"24 0 R", "DeviceRGB", "", "DeviceRGB", 3},  // a reference to a name
      {"[]", "", "", "", 0},
      {"[1 /DeviceRGB]", "", "", "", 0},
      {"5", "", "", "", 0},
      {"/Dev#FFRGB", "", "", "", 0},
  };
  // Object 22 is a plain dictionary and not a stream, yet its /N and /Alternate are read in the
  // same way.
  const std::map<std::uint32_t, std::string> profiles = {
      {20, testdoc::stream("/N 3/Alternate/DeviceRGB", "")},
      {21, testdoc::stream("/N 2", "")},
      {22, "<</N 1/Alternate/DeviceGray>>"},
      {23, testdoc::stream("/N 30 0 R", "")},
      {24, "/DeviceRGB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.colorspace);
    // The space after /ColorSpace matters: without it, values such as 5 or 24 0 R would run into
    // the name.
    const Page page =
        page_with("<</XObject<</Im1<</Subtype/Image/ColorSpace " + std::string(c.colorspace) + ">>>>>>", profiles);
    ASSERT_TRUE(page.store);
    const auto rows = get_images(page);
    // An unusable colour space, such as [] or 5, blanks the colour fields but does not drop the
    // image.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].colorspace, c.family);
    EXPECT_EQ(rows[0].alt_colorspace, c.alternate);
    EXPECT_EQ(rows[0].cs_name, c.cs_name);
    EXPECT_EQ(rows[0].n, c.n);
  }
}

TEST(ResourceListings, FontKinds) {
  const Page page = page_with(
      "<</Font<</F1 10 0 R/F 11 0 R/F2 12 0 R/F3 13 0 R/F4 14 0 R/F5 15 0 R/F6 16 0 R/F7 17 0 R/F8 18 0 R"
      "/F9<</Subtype/TrueType/FontDescriptor<</FontFile2 1 0 R/FontFile 1 0 R>>>>>>>>",
      {{10, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica/Encoding/WinAnsiEncoding>>"},
       {11, "<</Subtype/Type1/BaseFont/Times-Roman/Encoding<</BaseEncoding/MacRomanEncoding>>"
            "/FontDescriptor 20 0 R>>"},
       {12, "<</Subtype/TrueType/Encoding 30 0 R/FontDescriptor<</FontFile2 1 0 R>>>>"},
       {13, "<</Subtype/Type1C/Encoding<</Differences[1/a]>>/FontDescriptor<</FontFile3 21 0 R>>>>"},
       {14, "<</Subtype/Type0/FontDescriptor<</FontFile3 22 0 R>>>>"},
       {15, "<</Subtype/Type1/FontDescriptor<</FontFile3 99 0 R>>>>"},
       {16, "<</Subtype/Type0/BaseFont/Cid/DescendantFonts[23 0 R]>>"},
       {17, "<</Subtype/Type0/DescendantFonts[]>>"},
       {18, "<</Subtype/Type1/FontDescriptor<</FontName/X>>/Encoding 5>>"},
       {20, "<</FontFile 1 0 R>>"},
       {21, testdoc::stream("", "")},
       {22, testdoc::stream("/Subtype/OpenType", "")},
       {23, "<</Subtype/CIDFontType2/FontDescriptor<</FontFile2 1 0 R>>>>"},
       {30, "/MacRomanEncoding"}});
  ASSERT_TRUE(page.store);
  const auto rows = get_fonts(page);
  // F sorts before F1 because a prefix comes first. The loop below indexes `expected` by row, so
  // this check also keeps it within the table's ten entries.
  ASSERT_EQ(names_of(rows),
            (std::vector<std::string>{"F", "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9"}));
  struct Expect {
    std::int32_t xref;
    // Decided by which font file key the descriptor holds, not by the font's /Subtype: F9 calls
    // itself TrueType but has /FontFile, hence pfb. /FontFile3 means cff unless its stream says
    // /OpenType.
    const char* ext;
    const char* type;
    const char* basefont;
    // Either a name or the /BaseEncoding of a dictionary. A dictionary with just /Differences, or
    // a number as in F8, leaves it empty.
    const char* encoding;
  } expected[] = {
      {11, "pfb", "Type1", "Times-Roman", "MacRomanEncoding"},
      {10, "n/a", "Type1", "Helvetica", "WinAnsiEncoding"},  // no descriptor
      {12, "ttf", "TrueType", "", "MacRomanEncoding"},      // encoding by reference
      {13, "cff", "Type1C", "", ""},                         // FontFile3 without /Subtype
      {14, "otf", "Type0", "", ""},
      {15, "cff", "Type1", "", ""},  // FontFile3 that does not resolve
      {16, "ttf", "Type0", "Cid", ""},  // descriptor of the descendant font
      {17, "n/a", "Type0", "", ""},
      {18, "n/a", "Type1", "", ""},  // descriptor without a font file
      {0, "pfb", "TrueType", "", ""},  // /FontFile is looked for first
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(rows[i].xref, expected[i].xref);
    EXPECT_EQ(rows[i].ext, expected[i].ext);
    EXPECT_EQ(rows[i].type, expected[i].type);
    EXPECT_EQ(rows[i].basefont, expected[i].basefont);
    EXPECT_EQ(rows[i].encoding, expected[i].encoding);
    EXPECT_EQ(rows[i].referencer, 3);
  }
}

TEST(ResourceListings, FontWithNonUtf8NameHidesItsObject) {
  // In byte order FA < FB < F#FF < G. F#FF is not UTF-8 but still marks
  // object 10 seen, so G does not list it either; an image or XObject name
  // that is not UTF-8 marks nothing.
  const Page page = page_with("<</Font<</F#FF 10 0 R/G 10 0 R/FA 11 0 R/FB 11 0 R>>/XObject<</X#FF 12 0 R/Y 12 0 R>>>>",
                              {{10, "<</Subtype/Type1/BaseFont/Helvetica>>"},
                               {11, "<</Subtype/Type1/BaseFont/Courier>>"},
                               {12, image("")}});
  ASSERT_TRUE(page.store);
  // FA comes before FB and both point at object 11, so FB is dropped as a duplicate.
  EXPECT_EQ(names_of(get_fonts(page)), (std::vector<std::string>{"FA"}));
  EXPECT_EQ(names_of(get_images(page)), (std::vector<std::string>{"Y"}));
  // Object 12 is an image, so it shows up in both listings, under the one name that can be read.
  EXPECT_EQ(names_of(get_xobjects(page)), (std::vector<std::string>{"Y"}));
}

TEST(ResourceListings, XObjectBoxesAndMatrices) {
  const Page page = page_with(
      "<</XObject<</A 10 0 R/B 11 0 R/C 12 0 R/D 13 0 R/E 14 0 R/F 15 0 R/Dup 10 0 R>>>>",
      {{10, testdoc::stream("/Subtype/Form/BBox[0 0 100]/Matrix[1 0 0 1 5]", "")},
       {11, testdoc::stream("/Subtype/Form/Matrix[2 0 0 2 /x 7.5 9]", "")},
       {12, testdoc::stream("/Subtype/Form/BBox 20 0 R", "")},
       {13, image("/Width 1/Height 1")},
       {14, testdoc::stream("/BBox[1 2 3 4 5 6]", "")},
       {15, "<</Subtype/PS/BBox[(a) 2.5 -3 4]>>"},
       {20, "[0 0 50 50]"}});
  ASSERT_TRUE(page.store);
  const auto rows = get_xobjects(page);
  // Dup sorts between D and E but shares object 10 with A, so it is left out. E, without a
  // /Subtype, and F, of type PS, are still listed.
  ASSERT_EQ(names_of(rows), (std::vector<std::string>{"A", "B", "C", "D", "E", "F"}));
  const core::Matrix identity{};
  struct Expect {
    const char* type;
    // Takes the first four numbers and fills a short array with zeros: [0 0 100] gives 0 0 100 0,
    // and [1 2 3 4 5 6] gives 1 2 3 4. Without a direct array the box is the unit square.
    core::Rect bbox;
    // Unlike a box, a matrix with fewer than six elements is discarded whole for the identity. Of
    // B's seven elements the first six count, with /x as 0: 2 0 0 2 0 7.5.
    core::Matrix matrix;
  } expected[] = {
      {"Form", {0, 0, 100, 0}, identity},                // short BBox, five-number Matrix
      {"Form", {0, 0, 1, 1}, {2, 0, 0, 2, 0, 7.5}},       // no BBox; a non-number is 0
      {"Form", {0, 0, 1, 1}, identity},                  // BBox by reference
      {"Image", {0, 0, 1, 1}, identity},
      {"", {1, 2, 3, 4}, identity},
      {"PS", {0, 2.5, -3, 4}, identity},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(rows[i].type, expected[i].type);
    // Exact comparison works, as values such as 2.5 and 7.5 have exact binary forms.
    EXPECT_EQ(rows[i].bbox, expected[i].bbox);
    EXPECT_EQ(rows[i].matrix, expected[i].matrix);
    EXPECT_EQ(rows[i].referencer, 3);
  }
  EXPECT_EQ(rows[0].xref, 10);
}

TEST(ResourceListings, EmptyListings) {
  const std::map<std::uint32_t, std::string> objects = {
      {10, testdoc::stream("/Subtype/Form/Resources<</XObject<</Im1 11 0 R>>/Font<</F1 12 0 R>>>>", "")},
      {11, image("")},
      {12, "<</Subtype/Type1>>"},
      {13, "[1 2]"}};
  const char* cases[] = {
      "",                                 // no /Resources
      "<<>>",                             // no categories
      "<</XObject 5/Font/Helvetica>>",    // categories of the wrong kind
      "<</XObject 13 0 R/Font 13 0 R>>",  // by reference to an array
      "<</XObject 99 0 R/Font 98 0 R>>",  // references that do not resolve
      "<</XObject<</Fm 10 0 R>>>>",       // images only inside a form
  };
  for (const char* resources : cases) {
    SCOPED_TRACE(resources);
    const Page page = page_with(resources, objects);
    ASSERT_TRUE(page.store);
    // get_xobjects is not checked in this loop, because the last case does have one XObject, the
    // form.
    EXPECT_TRUE(get_images(page).empty());
    EXPECT_TRUE(get_fonts(page).empty());
  }
  // The form itself is listed, so the empty image list for the same resources comes from not
  // looking inside forms, not from failing to read /XObject.
  EXPECT_EQ(get_xobjects(page_with("<</XObject<</Fm 10 0 R>>>>", objects)).size(), 1u);
}

// Here the page has no /Resources of its own and must take those of its parent, object 2. It is
// loaded through a Document, as the lookup by page index needs one.
TEST(ResourceListings, InheritedResourcesAndPageIndex) {
  testpdf::PdfBuilder b;
  b.add(1, "<</Type/Catalog/Pages 2 0 R>>")
      .add(2, "<</Type/Pages/Kids[3 0 R]/Count 1/Resources<</XObject<</Im1 4 0 R>>>>>>")
      .add(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]>>")
      .add(4, image("/Width 1/Height 1"))
      .trailer("/Root 1 0 R");
  auto store = testdoc::open(b);
  ASSERT_TRUE(store);
  const Document doc = Document::from_core(store);
  ASSERT_EQ(doc.page_count(), 1u);
  EXPECT_EQ(names_of(get_images(*doc.load_page(0))), (std::vector<std::string>{"Im1"}));
  EXPECT_EQ(names_of(get_page_xobjects(doc, 0)), (std::vector<std::string>{"Im1"}));
  // Indexes start at 0, so 1 is just past the end of this one-page document; that gives an empty
  // list.
  EXPECT_TRUE(get_page_xobjects(doc, 1).empty());
}

}  // namespace
}  // namespace pagewren::api
