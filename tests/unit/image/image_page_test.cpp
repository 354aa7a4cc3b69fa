// Image-only pages: the scan that decides them, the pixmap of their one
// image, and nearest-neighbour resampling.
#include "image/image_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "../text/text_test_doc.h"
#include "core/filters.h"

namespace pagewren::image::getpixmap {
namespace {

// Page 3 with content 4 and resources naming Im0 (object 5, 3 x 2 RGB),
// Fm0 (object 6, a form drawing Im0) and Fself (object 7, a form drawing
// itself); `extra` adds objects.
struct ScanDoc {
  // The page refers to its contents and resources by object number, so it is of use only together
  // with this store.
  core::StoreHandle store;
  core::Dictionary page;
};

// page_extra is pasted into the page dictionary just before /Resources, so it has to be complete
// key and value pairs. Fm0 has no /Resources of its own, so the /Im0 it draws has to be found in
// the page's. The key /Im#201 reads as "Im 1", since #20 is an escaped space.
ScanDoc scan_doc(const std::string& content, const std::string& page_extra = "",
                 const std::vector<std::pair<std::uint32_t, std::string>>& extra = {}) {
  auto b = testdoc::one_page();
  b.add(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents 4 0 R" + page_extra +
               "/Resources<</XObject<</Im0 5 0 R/Fm0 6 0 R/Fself 7 0 R/Im#201 5 0 R>>>>>>")
      .add(4, testdoc::stream("", content))
      .add(5, testdoc::stream("/Type/XObject/Subtype/Image/Width 3/Height 2/BitsPerComponent 8"
                              "/ColorSpace/DeviceRGB",
                              "ABCDEFGHIJKLMNOPQR"))
      .add(6, testdoc::stream("/Type/XObject/Subtype/Form/BBox[0 0 1 1]", "q 1 0 0 1 0 0 cm /Im0 Do Q"))
      .add(7, testdoc::stream("/Type/XObject/Subtype/Form/BBox[0 0 1 1]"
                              "/Resources<</XObject<</Fself 7 0 R>>>>",
                              "/Fself Do"));
  for (const auto& [num, text] : extra) b.add(num, text);
  // The page can be read only once the store is open, so it starts empty and is filled in next.
  ScanDoc d{testdoc::open(b), {}};
  d.page = testdoc::dict_of(*d.store, 3);
  return d;
}

// Any text or path painting makes a page more than its images, while graphics state, colour, dash,
// marked content and comments do not count against it. An image drawn twice is listed twice. A
// form that draws itself has to end in a refusal and not in endless recursion.
TEST(ImageOnlyScan, Decisions) {
  struct Case {
    const char* content;
    std::size_t images;  // 0: not image-only (or no image)
  } cases[] = {
      {"q 612 0 0 792 0 0 cm /Im0 Do Q", 1},
      {"q 612 0 0 792 0 0 cm /Im0 Do Q BT /F1 12 Tf (x) Tj ET", 0},
      {"/Im0 Do /Im0 Do", 2},
      {"0 0 m 10 10 l S", 0},
      {"", 0},
      {"q BI /W 1 /H 1 /CS /G /BPC 8 ID \x80 EI Q", 0},
      {"/GS0 gs 0.5 g [1 2] 0 d /OC <</A (B)>> BDC /Fm0 Do EMC % comment\n", 1},
      {"/Fself Do", 0},
      {"/Im#201 Do", 0},  // the name is not unescaped, so it matches no key
      {"/Missing Do", 0},
      {"Do", 0},
      {"q (/Im0) Do Q", 0},  // a string clears the pending name
  };
  for (const Case& c : cases) {
    ScanDoc d = scan_doc(c.content);
    auto images = analyze_image_page(*d.store, d.page);
    // A refusal and an empty list both count as 0 here, so the table does not tell them apart.
    EXPECT_EQ(images ? images->size() : 0u, c.images) << c.content;
    if (images) {
      // An image drawn through Fm0 is reported as the image, object 5, and not as the form, object
      // 6.
      for (const core::ObjectRef& r : *images) EXPECT_EQ(r.num, 5u);
    }
  }
}

// Only the /Pages node names Im0 here; the page has no /Resources, and the scan does not look in
// the parent for them.
TEST(ImageOnlyScan, ResourcesOfTheParentDoNotCount) {
  auto b = testdoc::one_page();
  b.add(2, "<</Type/Pages/Kids[3 0 R]/Count 1/Resources<</XObject<</Im0 5 0 R>>>>>>")
      .add(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents 4 0 R>>")
      .add(4, testdoc::stream("", "/Im0 Do"))
      .add(5, testdoc::stream("/Subtype/Image/Width 1/Height 1/BitsPerComponent 8", "A"));
  auto store = testdoc::open(b);
  EXPECT_FALSE(analyze_image_page(*store, testdoc::dict_of(*store, 3)));
}

// Forms 10 .. 10 + depth - 1 each drawing the next; the last draws Im0.
TEST(ImageOnlyScan, FormsNestSixteenDeep) {
  // The two depths sit on either side of the limit: 16 nested forms are still followed to the
  // image, and one more makes the page not image-only.
  for (const auto& [depth, image_only] : {std::pair{16, true}, std::pair{17, false}}) {
    std::vector<std::pair<std::uint32_t, std::string>> forms;
    for (int i = 0; i < depth; ++i) {
      const bool last = i + 1 == depth;
      // Form i is object 10 + i, so the next one is 11 + i. Every form calls its target /X, which
      // works because each has its own /Resources giving that name another meaning.
      const std::string next = last ? "/X 5 0 R" : "/X " + std::to_string(11 + i) + " 0 R";
      forms.emplace_back(10 + i, testdoc::stream("/Subtype/Form/BBox[0 0 1 1]/Resources<</XObject<<" + next + ">>>>",
                                                 "/X Do"));
    }
    auto b = testdoc::one_page();
    b.add(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents 4 0 R"
             "/Resources<</XObject<</F 10 0 R>>>>>>")
        .add(4, testdoc::stream("", "/F Do"))
        .add(5, testdoc::stream("/Subtype/Image/Width 1/Height 1/BitsPerComponent 8", "A"));
    for (const auto& [num, text] : forms) b.add(num, text);
    auto store = testdoc::open(b);
    EXPECT_EQ(analyze_image_page(*store, testdoc::dict_of(*store, 3)).has_value(), image_only) << depth;
  }
}

// A form that draws another 50 times, ten levels deep, would be scanned
// 50^10 times without the budget.
TEST(ImageOnlyScan, FormFanOutIsBounded) {
  // The page and each of the ten forms run these 50 calls. Ten levels are below the nesting limit
  // of sixteen, so that limit cannot be what stops the scan.
  std::string calls;
  for (int i = 0; i < 50; ++i) calls += "/X Do ";
  auto b = testdoc::one_page();
  b.add(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents 4 0 R"
           "/Resources<</XObject<</X 10 0 R>>>>>>")
      .add(4, testdoc::stream("", calls))
      .add(5, testdoc::stream("/Subtype/Image/Width 1/Height 1/BitsPerComponent 8", "A"));
  for (int i = 0; i < 10; ++i) {
    // Objects 10 to 18 draw the next form and object 19 draws the image.
    const std::string next = i == 9 ? "5" : std::to_string(11 + i);
    b.add(10 + i, testdoc::stream("/Subtype/Form/BBox[0 0 1 1]/Resources<</XObject<</X " + next + " 0 R>>>>", calls));
  }
  auto store = testdoc::open(b);
  // Every path ends in an image, yet the page is refused: running out of budget counts as not
  // image-only.
  EXPECT_FALSE(analyze_image_page(*store, testdoc::dict_of(*store, 3)));
}

TEST(ImageOnlyScan, InlineImageDataIsNotTokenized) {
  // The scan starts at offset 2, just after ID. The EI inside xEIy has no delimiters around it and
  // is passed over; the one at offsets 8 and 9 ends the data, so the result is 10, right behind
  // it.
  EXPECT_EQ(skip_inline_image("ID xEIy EI Q", 2), 10u);
  // Without a closing EI the rest of the content is taken as image data, and the result is the
  // length of the text.
  EXPECT_EQ(skip_inline_image("ID abc", 2), 6u);
  // A slash ends a token even with no space before it.
  EXPECT_EQ(read_token("Do/Im0", 0).first, "Do");
}

// All three bytes of a pixel hold its index in row order, modulo 256, so any output byte tells
// which source pixel it was taken from.
Pixmap rgb(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> s(std::size_t{w} * h * 3);
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint8_t>(i / 3);
  return *pixmap::from_samples8(w, h, PixmapColorspace::RGB, false, std::move(s));
}

// Reads the first byte of each pixel in the top row. The step of 3 holds only for RGB without
// alpha.
std::vector<std::uint8_t> columns_of(const Pixmap& p) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t x = 0; x < p.width; ++x) out.push_back(p.bytes()[3 * x]);
  return out;
}

TEST(ResampleNearest, ScalesAndRefusals) {
  auto p = resample_nearest(rgb(3, 1), 1.5);
  ASSERT_TRUE(p);
  // Output column x takes source column floor((x + 0.5) / 1.5). The width 4.5 becomes 5, and
  // column 4 would take 4.5 / 1.5 = 3, past the last column, so it is held at 2.
  EXPECT_EQ(columns_of(*p), (std::vector<std::uint8_t>{0, 1, 1, 2, 2}));
  auto doubled = resample_nearest(rgb(100, 50), 2);
  ASSERT_TRUE(doubled);
  EXPECT_EQ(doubled->width, 200u);
  EXPECT_EQ(doubled->height, 100u);
  // Byte 603 starts pixel (1, 1) of the 200-wide result. floor(1.5 / 2) is 0 in both directions,
  // so it comes from source pixel (0, 0).
  EXPECT_EQ(doubled->bytes()[3 * 201 * 1], doubled->bytes()[0]);  // row 1 repeats row 0
  // 100 * 0.001 is 0.1, but a side never drops below 1. The source position 0.5 / 0.001 = 500 is
  // held at 99, so the one pixel left is the bottom right one: 9999 modulo 256 is 15.
  auto tiny = resample_nearest(rgb(100, 100), 0.001);
  ASSERT_TRUE(tiny);
  EXPECT_EQ(tiny->width, 1u);
  EXPECT_EQ(tiny->bytes()[0], static_cast<std::uint8_t>(99 * 100 + 99));
  // NaN compares false with everything, so a plain test for scale <= 0 would let it through;
  // infinity is refused with the same message.
  for (double bad : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
    auto r = resample_nearest(rgb(2, 2), bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "invalid argument: non-positive pixmap scale");
  }
  // Each side would be 100,000 pixels, 10,000,000,000 in all.
  auto big = resample_nearest(rgb(100, 100), 1000);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().display(), "limit exceeded: pixmap resample exceeds cap");
  auto same = resample_nearest_to(rgb(4, 4), 4, 4);
  ASSERT_TRUE(same);
  auto wide = resample_nearest_to(rgb(2, 2), 4, 1);
  ASSERT_TRUE(wide);  // one row: source row floor(0.5 / 0.5) = 1
  // Row 1 of the source holds pixels 2 and 3, and doubling the width repeats each of them.
  EXPECT_EQ(columns_of(*wide), (std::vector<std::uint8_t>{2, 2, 3, 3}));
}

TEST(ImagePagePixmap, OneImageScaledWithItsMask) {
  ScanDoc d = scan_doc("q 612 0 0 792 0 0 cm /Im0 Do Q");
  // The size comes from the image's own 3 x 2 pixels times the scale; the 612 x 792 page box and
  // the cm matrix play no part.
  auto p = render_image_page(*d.store, d.page, false, 2);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->width, 6u);
  EXPECT_EQ(p->height, 4u);
  EXPECT_FALSE(p->alpha);
  auto opaque = render_image_page(*d.store, d.page, true, 1);
  ASSERT_TRUE(opaque);
  ASSERT_TRUE(opaque->alpha);
  // Asking for alpha on an image without a mask gives full opacity; byte 3 is the alpha of the
  // first RGBA pixel.
  EXPECT_EQ(opaque->bytes()[3], 255);

  // Im1 with a 2 x 1 gray soft mask; Im2 whose /SMask is an RGB image.
  auto b = testdoc::one_page();
  b.add(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents 4 0 R"
           "/Resources<</XObject<</Im1 5 0 R>>>>>>")
      .add(4, testdoc::stream("", "/Im1 Do"))
      .add(5, testdoc::stream("/Subtype/Image/Width 4/Height 1/BitsPerComponent 8/ColorSpace/DeviceGray"
                              "/SMask 6 0 R",
                              "abcd"))
      .add(6, testdoc::stream("/Subtype/Image/Width 2/Height 1/BitsPerComponent 8/ColorSpace/DeviceGray",
                              std::string("\x10\xf0", 2)));
  auto store = testdoc::open(b);
  auto masked = render_image_page(*store, testdoc::dict_of(*store, 3), true, 1);
  ASSERT_TRUE(masked);
  // One gray byte and one alpha byte per pixel, so the alpha values sit at the odd offsets read
  // below.
  ASSERT_EQ(masked->n, 2);
  const auto bytes = masked->bytes();
  // The mask is half as wide as the image, so each of its two values covers two image pixels.
  EXPECT_EQ(std::vector<std::uint8_t>({bytes[1], bytes[3], bytes[5], bytes[7]}),
            (std::vector<std::uint8_t>{0x10, 0x10, 0xf0, 0xf0}));

  // An empty text object shows nothing, but its operators alone make this a vector page.
  ScanDoc text = scan_doc("BT ET");
  auto vector = render_image_page(*text.store, text.page, false, 1);
  ASSERT_FALSE(vector);
  EXPECT_EQ(vector.error().display(), "unsupported: get_pixmap: vector page");
}

// A one-image page whose image (object 5) is 7 x 5 samples of `components`
// bytes, sample i being (37 * i + 11) mod 256, stored as `data(samples)`
// under the dictionary entries `entries`.
ScanDoc sampled_doc(unsigned components, const std::string& entries,
                    const std::function<std::string(const std::string&)>& data) {
  // The dictionary always states 7 x 5 pixels, so whatever data() returns should decode, by way of
  // entries, to 35 * components bytes.
  std::string samples(7 * 5 * components, '\0');
  // 37 is odd, so the values repeat only after 256 samples. The largest image has 7 * 5 * 4 = 140,
  // so all its samples differ and a read from the wrong place shows up.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<char>((37 * i + 11) % 256);
  // Any count other than 1 or 3 is labelled CMYK, so callers pass 1, 3 or 4.
  const char* space = components == 1 ? "/DeviceGray" : components == 3 ? "/DeviceRGB" : "/DeviceCMYK";
  auto b = testdoc::one_page();
  b.add(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents 4 0 R"
           "/Resources<</XObject<</Im0 5 0 R>>>>>>")
      .add(4, testdoc::stream("", "q 612 0 0 792 0 0 cm /Im0 Do Q"))
      .add(5, testdoc::stream(std::string("/Subtype/Image/Width 7/Height 5/BitsPerComponent 8/ColorSpace") + space +
                                  entries,
                              data(samples)));
  ScanDoc d{testdoc::open(b), {}};
  d.page = testdoc::dict_of(*d.store, 3);
  return d;
}

// The image decoded whole, then sampled and converted: what every image
// gets when it cannot be read the short way.
Result<Pixmap> decoded_then_sampled(ScanDoc& d, std::uint32_t width, std::uint32_t height) {
  // Scale 1 keeps the image's own size, so the only resampling is the one at the end.
  // Nearest-neighbour picks whole pixels without mixing them, so converting to RGB first does not
  // alter the colours picked.
  auto whole = render_image_page(*d.store, d.page, false, 1.0);
  if (!whole) return whole;
  auto rgb = to_rgb(*whole);
  if (!rgb) return rgb;
  return resample_nearest_to(*rgb, width, height);
}

// Each stored form is read twice, once through the full decode and once through image_page_rgb,
// and the two results must agree in every byte. The forms include streams that a direct row-by-row
// read could easily get wrong: extra bytes, a bad checksum, a missing wrapper, a predictor and a
// decode array.
TEST(ImagePageRgb, EveryStoredFormGivesTheDecodedImagesPixels) {
  const auto deflated = [](const std::string& s) { return core::filters::deflate_encode(s); };
  struct Case {
    const char* why;
    unsigned components;
    std::string entries;
    std::function<std::string(const std::string&)> data;
  } cases[] = {
      {"gray scan", 1, "/Filter/FlateDecode", deflated},
      {"RGB scan", 3, "/Filter[/FlateDecode]", deflated},
      {"CMYK scan", 4, "/Filter/FlateDecode", deflated},
      {"bytes after the samples", 1, "/Filter/FlateDecode", [](const std::string& s) {
         return core::filters::deflate_encode(s + "trailing");
       }},
      {"checksum damaged", 3, "/Filter/FlateDecode", [](const std::string& s) {
         std::string z = core::filters::deflate_encode(s);
         // A zlib stream ends with its Adler-32 checksum, so changing the last byte leaves the
         // compressed data whole. XOR with a nonzero value is sure to change it.
         z.back() = static_cast<char>(z.back() ^ 0x5A);
         return z;
       }},
      {"deflate without its zlib wrapper", 1, "/Filter/FlateDecode", [](const std::string& s) {
         const std::string z = core::filters::deflate_encode(s);
         // Drops the 2-byte zlib header and the 4-byte checksum, 6 bytes in all, leaving bare
         // deflate data.
         return z.substr(2, z.size() - 6);
       }},
      {"PNG predictor", 3, "/Filter/FlateDecode/DecodeParms<</Predictor 15/Colors 3/Columns 7>>",
       [](const std::string& s) {
         std::string rows;
         // A PNG predictor expects a filter type byte before each row; 0 means the row is stored
         // unchanged. A row is 7 * 3 = 21 bytes, so five rows make 110 bytes.
         for (std::size_t y = 0; y < 5; ++y) rows += '\0' + s.substr(y * 21, 21);
         return core::filters::deflate_encode(rows);
       }},
      {"decode array", 1, "/Filter/FlateDecode/Decode[1 0]", deflated},
      {"no filter", 4, "", [](const std::string& s) { return s; }},
  };
  // Against the 7 x 5 source these shrink, keep and enlarge both sides, reduce to a single pixel,
  // and in 20 x 2 widen while losing rows.
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{3, 2}, {7, 5}, {16, 11}, {1, 1}, {20, 2}};
  for (const Case& c : cases) {
    for (const auto& [w, h] : sizes) {
      // A new document for each size keeps a result from depending on anything an earlier size
      // left in the store.
      ScanDoc d = sampled_doc(c.components, c.entries, c.data);
      auto expected = decoded_then_sampled(d, w, h);
      ASSERT_TRUE(expected) << c.why;
      auto got = image_page_rgb(*d.store, d.page, false, w, h);
      ASSERT_TRUE(got) << c.why << " " << w << "x" << h;
      EXPECT_EQ(got->width, w);
      EXPECT_EQ(got->height, h);
      EXPECT_EQ(got->colorspace, PixmapColorspace::RGB);
      EXPECT_FALSE(got->alpha);
      // The ranges must match in length as well as content, with no tolerance for rounding.
      EXPECT_TRUE(std::ranges::equal(got->bytes(), expected->bytes())) << c.why << " " << w << "x" << h;
    }
  }
}

TEST(ImagePageRgb, SamplesCutShortFailAsTheDecodedImageDoes) {
  // The 40 bytes are compressed after the cut, so the stream inflates without error but yields too
  // little: the image needs 7 * 5 * 3 = 105 bytes, and 40 end within its second row.
  ScanDoc d = sampled_doc(3, "/Filter/FlateDecode",
                          [](const std::string& s) { return core::filters::deflate_encode(s.substr(0, 40)); });
  auto got = image_page_rgb(*d.store, d.page, false, 3, 2);
  ASSERT_FALSE(got);
  auto whole = render_image_page(*d.store, d.page, false, 1.0);
  ASSERT_FALSE(whole);
  // A caller gets the same error text whichever way the image was read.
  EXPECT_EQ(got.error().display(), whole.error().display());

  // A zero side is refused as a bad argument, although this document's data is short as well.
  auto none = image_page_rgb(*d.store, d.page, false, 0, 2);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "invalid argument: zero pixmap dimension");
}

}  // namespace
}  // namespace pagewren::image::getpixmap
