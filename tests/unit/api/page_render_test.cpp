// Page pixmaps of image-only pages: when the fast road is taken, and that
// it gives the render target's size with the image's own pixels.
#include "api/page_render.h"

#include <gtest/gtest.h>

#include <string>

#include "../text/text_test_doc.h"
#include "core/filters.h"

namespace pagewren::api {
namespace {

// 612 x 792 points at 300 dpi are 612 * 300 / 72 = 2550 by 792 * 300 / 72 = 3300 pixels, so at
// that resolution one scan sample meets exactly one device pixel.
constexpr std::uint32_t kW = 2550, kH = 3300;

// A gray scan of kW x kH whose sample at (x, y) is (x + 3y) mod 251.
std::string scan_samples() {
  // Moving one column changes a sample by 1 and one row by 3, modulo 251, so output shifted by a
  // single pixel cannot match. Values stay within 0..250 and fit a byte.
  std::string s(std::size_t{kW} * kH, '\0');
  for (std::uint32_t y = 0; y < kH; ++y)
    for (std::uint32_t x = 0; x < kW; ++x) s[std::size_t{y} * kW + x] = static_cast<char>((x + 3 * y) % 251);
  return s;
}

// The samples are over 8 million bytes, so they are compressed once, on the first call, and the
// same string serves each page built here.
const std::string& scan_stream() {
  static const std::string data = core::filters::deflate_encode(scan_samples());
  return data;
}

// The extra strings are pasted as PDF source into the page, image and resource dictionaries, so
// each must be made of complete key and value pairs.
Page scan_page(const std::string& content, const std::string& page_extra = "",
               const std::string& image_extra = "", const std::string& resources_extra = "") {
  auto b = testdoc::one_page();
  b.add(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents 4 0 R" + page_extra +
               "/Resources<</XObject<</Im0 5 0 R>>" + resources_extra + ">>>>")
      .add(4, testdoc::stream("", content))
      .add(5, testdoc::stream("/Type/XObject/Subtype/Image/Width 2550/Height 3300/BitsPerComponent 8"
                              "/ColorSpace/DeviceGray/Filter/FlateDecode" + image_extra,
                              scan_stream()));
  return Page{testdoc::open(b), 0, core::ObjectRef{3, 0}};
}

TEST(ImagePagePixmap, FullPageScanTakesTheFastRoad) {
  const Page page = scan_page("q 612 0 0 792 0 0 cm /Im0 Do Q");
  EXPECT_TRUE(is_image_only(page));
  RenderOptions at72;
  at72.dpi = 72;
  auto small = image_page_pixmap(page, at72);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->width, 612u);
  EXPECT_EQ(small->height, 792u);
  EXPECT_EQ(small->colorspace, PixmapColorspace::RGB);

  RenderOptions at300;
  at300.dpi = 300;
  auto full = image_page_pixmap(page, at300);
  ASSERT_TRUE(full);
  ASSERT_EQ(full->width, kW);
  ASSERT_EQ(full->height, kH);
  const std::string samples = scan_samples();
  const auto bytes = full->bytes();
  // The index counts samples: 1234567 is row 484, column 367. Bytes 3i and 3i + 2 are red and
  // blue, which must both equal the gray sample.
  for (std::size_t i : {std::size_t{0}, std::size_t{1234567}, samples.size() - 1}) {
    ASSERT_EQ(bytes[3 * i], static_cast<std::uint8_t>(samples[i])) << i;
    ASSERT_EQ(bytes[3 * i + 2], static_cast<std::uint8_t>(samples[i])) << i;
  }
  // The full road agrees on the size.
  auto rendered = page_get_pixmap(page, at72);
  ASSERT_TRUE(rendered);
  EXPECT_EQ(rendered->width, 612u);

  // A clip and gray output sample the same way: the clip's pixels are the
  // scan's own, and gray keeps the gray samples.
  // Device pixels 100..110 x 200..205 at 300 dpi, in page space.
  RenderOptions clipped = at300;
  // One device pixel is 72 / 300 = 0.24 points, so the clip runs from x 24 to 26.4 and y 48 to
  // 49.2. Its size must come out as exactly 10 x 5 despite rounding in these products.
  clipped.clip = core::Rect{100 * 0.24, 200 * 0.24, 110 * 0.24, 205 * 0.24};
  auto area = image_page_pixmap(page, clipped);
  ASSERT_TRUE(area);
  ASSERT_EQ(area->width, 10u);
  ASSERT_EQ(area->height, 5u);
  RenderOptions gray = clipped;
  gray.colorspace = PixmapColorspace::Gray;
  auto gray_area = image_page_pixmap(page, gray);
  ASSERT_TRUE(gray_area);
  ASSERT_EQ(gray_area->n, 1u);
  for (std::uint32_t y = 0; y < 5; ++y) {
    for (std::uint32_t x = 0; x < 10; ++x) {
      // The clip's pixel (0, 0) is scan sample (100, 200), with the value (100 + 600) mod 251 =
      // 198. Rows count from the top in both.
      const auto want = static_cast<std::uint8_t>(samples[std::size_t{200 + y} * kW + 100 + x]);
      ASSERT_EQ(area->bytes()[(y * 10 + x) * 3 + 1], want) << x << "," << y;
      ASSERT_EQ(gray_area->bytes()[y * 10 + x], want) << x << "," << y;
    }
  }
}

TEST(ImagePagePixmap, CasesTheFastRoadLeavesToTheRenderer) {
  RenderOptions options;
  options.dpi = 72;
  // Each row departs in one respect from the page accepted above. The turned image still covers
  // the whole page, so coverage alone is not enough; its matrix must also be upright.
  struct Case {
    const char* why;
    std::string content, page_extra, image_extra;
    std::string resources_extra = {};
  } cases[] = {
      {"rotated page", "q 612 0 0 792 0 0 cm /Im0 Do Q", "/Rotate 90", ""},
      {"half page", "q 612 0 0 396 0 0 cm /Im0 Do Q", "", ""},
      {"turned image", "q 0 792 -612 0 612 0 cm /Im0 Do Q", "", ""},
      {"two images", "q 612 0 0 792 0 0 cm /Im0 Do Q q 612 0 0 792 0 0 cm /Im0 Do Q", "", ""},
      {"soft mask without alpha", "q 612 0 0 792 0 0 cm /Im0 Do Q", "", "/SMask 5 0 R"},
      {"stencil", "q 612 0 0 792 0 0 cm /Im0 Do Q", "", "/ImageMask true"},
      {"annotations", "q 612 0 0 792 0 0 cm /Im0 Do Q", "/Annots[<</Subtype/Square/Rect[0 0 9 9]>>]", ""},
      {"half opacity", "/GS gs q 612 0 0 792 0 0 cm /Im0 Do Q", "", "", "/ExtGState<</GS<</ca 0.5>>>>"},
      {"blend mode", "/GS gs q 612 0 0 792 0 0 cm /Im0 Do Q", "", "", "/ExtGState<</GS<</BM/Multiply>>>>"},
  };
  for (const Case& c : cases) {
    const Page page = scan_page(c.content, c.page_extra, c.image_extra, c.resources_extra);
    // An empty result is the signal to use the full renderer, not an error.
    EXPECT_FALSE(image_page_pixmap(page, options)) << c.why;
  }
  // This test is wider than the fast road: two drawings still count as image-only, though the road
  // refuses them. A text object rules the page out even when it shows no text.
  EXPECT_TRUE(is_image_only(scan_page("/Im0 Do /Im0 Do")));
  EXPECT_FALSE(is_image_only(scan_page("/Im0 Do BT ET")));
}

}  // namespace
}  // namespace pagewren::api
