// Image placements joined with the page's image listing, and the image
// information records of a page-built text page.
#include "api/image_info.h"

#include <gtest/gtest.h>

#include <string>

#include "../text/text_test_doc.h"

namespace pagewren::api {
namespace {

// Im1 (object 6, 2 x 3 ICC RGB with a soft mask, 5 stored bytes) drawn twice,
// an inline gray image between them, and Im2 (object 8, no mask) once.
Page images_page() {
  auto b = testdoc::one_page();
  // Each cm matrix scales the unit square an image fills: 100 0 0 50 72 500 gives x 72..172 and y
  // 500..550, from the page's bottom. The space after \x80 matters in C++ too: a hex escape takes
  // in every hex digit that follows, so an E directly behind it would become part of the escape.
  const std::string content =
      "q 100 0 0 50 72 500 cm /Im1 Do Q "
      "q 20 0 0 20 300 300 cm BI /W 1 /H 1 /CS /G /BPC 8 ID \x80 EI Q "
      "q 10 0 0 10 0 0 cm /Im1 Do Q "
      "q 40 0 0 30 200 100 cm /Im2 Do Q";
  // Only Im1 and Im2 are named in the resources; the soft mask, object 7, is reached through Im1
  // alone. The ICC profile stream is empty, so the three components and the RGB expected below
  // have to come from /N 3.
  b.add(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents 4 0 R"
           "/Resources<</XObject<</Im1 6 0 R/Im2 8 0 R>>>>>>")
      .add(4, testdoc::stream("", content))
      .add(6, testdoc::stream("/Type/XObject/Subtype/Image/Width 2/Height 3/BitsPerComponent 8"
                                    "/ColorSpace[/ICCBased 9 0 R]/SMask 7 0 R/Filter/FlateDecode",
                                    "abcde"))
      .add(7, testdoc::stream("/Type/XObject/Subtype/Image/Width 2/Height 3/BitsPerComponent 8"
                                    "/ColorSpace/DeviceGray",
                                    "123456"))
      .add(8, testdoc::stream("/Subtype/Image/Width 1/Height 1/BitsPerComponent 1/ColorSpace/Pattern", "z"))
      .add(9, testdoc::stream("/N 3", ""));
  // The object reference has to name the page dictionary added above as object 3.
  return Page{testdoc::open(b), 0, core::ObjectRef{3, 0}};
}

TEST(ImageInformation, PlacementsJoinTheListingByName) {
  const Page page = images_page();
  ASSERT_TRUE(page.store);
  // The result has one entry per drawing, not per image object, in content order, so Im1 appears
  // at 0 and 2.
  const auto rects = get_image_rects(page);
  ASSERT_EQ(rects.size(), 4u);
  EXPECT_EQ(rects[0].name, "Im1");
  EXPECT_FALSE(rects[0].is_inline);
  // An inline image has no resource name, which leaves nothing to join with the listing.
  EXPECT_EQ(rects[1].name, "");
  EXPECT_TRUE(rects[1].is_inline);

  const auto infos = get_image_info(page);
  ASSERT_EQ(infos.size(), 4u);
  // One row per placement; both Im1 rows repeat the same object data. Xref 0 stands for no object,
  // and a Pattern space has 0 components.
  struct Expect {
    std::uint32_t xref;
    const char* name;
    std::int32_t bpc;
    const char* colorspace;
    const char* cs_name;
    std::int32_t n;
    const char* filter;
  } expected[] = {
      {6, "Im1", 8, "ICCBased", "ICCBased(RGB)", 3, "FlateDecode"},
      {0, "", 0, "", "", 0, ""},  // inline: no listing row
      {6, "Im1", 8, "ICCBased", "ICCBased(RGB)", 3, "FlateDecode"},
      {8, "Im2", 1, "Pattern", "Pattern", 0, ""},
  };
  // The size check above keeps i inside the table.
  for (std::size_t i = 0; i < infos.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(infos[i].number, i);
    EXPECT_EQ(infos[i].xref, expected[i].xref);
    EXPECT_EQ(infos[i].name, expected[i].name);
    EXPECT_EQ(infos[i].bpc, expected[i].bpc);
    EXPECT_EQ(infos[i].colorspace, expected[i].colorspace);
    EXPECT_EQ(infos[i].cs_name, expected[i].cs_name);
    EXPECT_EQ(infos[i].n, expected[i].n);
    EXPECT_EQ(infos[i].filter, expected[i].filter);
    // The boxes are compared exactly, so both calls must agree on order and on arithmetic.
    EXPECT_EQ(infos[i].bbox, rects[i].bbox);
  }
}

TEST(ImageInformation, TextPageImageRecords) {
  const Page page = images_page();
  ASSERT_TRUE(page.store);
  const auto records = extract_imginfo(page);
  ASSERT_EQ(records.size(), 4u);
  struct Expect {
    std::uint32_t width, height;
    std::int32_t n;
    const char* cs_name;
    std::int32_t bpc;
    // Size counts the stored bytes: Im1 gives 5, the length of its stream, not the 2 x 3 x 3 = 18
    // bytes of decoded samples. The inline image reports bpc 0 although its own dictionary says 8.
    std::uint64_t size;
    bool has_mask;
  } expected[] = {
      {2, 3, 3, "ICCBased(RGB)", 8, 5, true},
      {1, 1, 0, "", 0, 0, false},  // inline images have no size and no mask
      {2, 3, 3, "ICCBased(RGB)", 8, 5, true},
      {1, 1, 0, "Pattern", 1, 1, false},
  };
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    const ImgInfo& r = records[i];
    EXPECT_EQ(r.number, i);
    EXPECT_EQ(r.width, expected[i].width);
    EXPECT_EQ(r.height, expected[i].height);
    EXPECT_EQ(r.n, expected[i].n);
    EXPECT_EQ(r.cs_name, expected[i].cs_name);
    EXPECT_EQ(r.bpc, expected[i].bpc);
    EXPECT_EQ(r.size, expected[i].size);
    EXPECT_EQ(r.has_mask, expected[i].has_mask);
    // The resolution is a fixed 96 and does not follow the placement: two samples across 100
    // points would be about 1.4 per inch.
    EXPECT_EQ(r.xres, 96);
    EXPECT_EQ(r.yres, 96);
    const core::Rect& b = r.bbox;
    // The transform is rebuilt from the box alone, as width and height on the diagonal and the top
    // left corner as offset. The first record gives 100, 0, 0, 50, 72, 242.
    EXPECT_EQ(r.transform, (core::Matrix{b.x1 - b.x0, 0, 0, b.y1 - b.y0, b.x0, b.y0}));
  }
  // The first placement is 100 x 50 at (72, 500) in PDF space: y down from
  // the top of the 792 pt page.
  EXPECT_NEAR(records[0].bbox.x0, 72, 1e-9);
  // The top edge comes from the higher PDF coordinate, 500 + 50, so y0 is 242 and y1 is 292.
  EXPECT_NEAR(records[0].bbox.y0, 792 - 550, 1e-9);
  EXPECT_NEAR(records[0].bbox.x1, 172, 1e-9);
  EXPECT_NEAR(records[0].bbox.y1, 792 - 500, 1e-9);
}

TEST(ImageInformation, PageWithoutImages) {
  auto b = testdoc::one_page();
  // Im1 is listed in the resources but the content never draws it, so a listing row alone must not
  // produce a placement.
  b.add(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents 4 0 R/Resources<</XObject<</Im1 5 0 R>>>>>>")
      .add(4, testdoc::stream("", "BT ET"))
      .add(5, testdoc::stream("/Subtype/Image/Width 1/Height 1", "x"));
  const Page page{testdoc::open(b), 0, core::ObjectRef{3, 0}};
  ASSERT_TRUE(page.store);
  EXPECT_TRUE(get_image_rects(page).empty());
  EXPECT_TRUE(extract_imginfo(page).empty());
}

// get_image_bbox takes a resource name first, then a decimal object number.
TEST(ImageInformation, BboxByNameOrNumber) {
  auto b = testdoc::one_page();
  // The name 12 belongs to object 8 while object 12 is drawn as Im3. The text "12" therefore fits
  // two placements, 1 by name and 2 by number, and shows which lookup wins.
  b.add(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents 4 0 R"
           "/Resources<</XObject<</Im1 6 0 R/12 8 0 R/Im3 12 0 R>>>>>>")
      .add(4, testdoc::stream("", "q 10 0 0 10 0 0 cm /Im1 Do Q q 20 0 0 20 100 100 cm /12 Do Q "
                                  "q 30 0 0 30 300 300 cm /Im3 Do Q"))
      .add(6, testdoc::stream("/Subtype/Image/Width 1/Height 1/BitsPerComponent 8/ColorSpace/DeviceGray", "a"))
      .add(8, testdoc::stream("/Subtype/Image/Width 1/Height 1/BitsPerComponent 8/ColorSpace/DeviceGray", "b"))
      .add(12, testdoc::stream("/Subtype/Image/Width 1/Height 1/BitsPerComponent 8/ColorSpace/DeviceGray", "c"));
  const Page page{testdoc::open(b), 0, core::ObjectRef{3, 0}};
  ASSERT_TRUE(page.store);
  const auto infos = get_image_info(page);
  ASSERT_EQ(infos.size(), 3u);
  // "6" is no resource name and falls through to the object number. One leading plus is accepted,
  // but spaces, a lone sign or two signs are not. 99999999999 does not fit in 32 bits and must
  // give no box rather than wrap to some other number.
  struct Case {
    const char* text;
    int placement;  // -1: none
  } cases[] = {{"Im1", 0}, {"12", 1}, {"6", 0}, {"+6", 0}, {"-0", -1}, {"0", -1}, {"+", -1}, {"-", -1},
               {"", -1},   {" 6", -1}, {"6 ", -1}, {"99999999999", -1}, {"Im9", -1}, {"+-6", -1}};
  for (const Case& c : cases) {
    const auto bbox = get_image_bbox(page, c.text);
    if (c.placement < 0) {
      EXPECT_FALSE(bbox) << c.text;
    } else {
      ASSERT_TRUE(bbox) << c.text;
      EXPECT_EQ(*bbox, infos[static_cast<std::size_t>(c.placement)].bbox) << c.text;
    }
  }
}

}  // namespace
}  // namespace pagewren::api
