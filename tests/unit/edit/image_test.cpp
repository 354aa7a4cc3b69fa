// Image insertion: the JPEG marker scan on good and hostile headers, the
// image dictionaries, raw RGB checks and the placement on the page.
#include "edit/image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "edit_test_support.h"

namespace pagewren::edit::image {
namespace {

using testing::key_text;
using testing::one_page;

// The length field is big-endian and counts its own two bytes but not the marker, so the body
// "JFIF" gives 4 + 2 = 6, written as 00 06.
std::string segment(unsigned code, const std::string& body) {
  const std::size_t n = body.size() + 2;
  return std::string{'\xFF', static_cast<char>(code), static_cast<char>(n >> 8), static_cast<char>(n & 0xFF)} + body;
}

// The body holds precision, height, width and component count, height before width, then three
// bytes per component. With the defaults and three components that is 6 + 9 = 15 bytes, so
// segment() writes a length of 17. Other values let a test build a frame that is well formed but
// has to be refused.
std::string frame(unsigned code, int comps, int precision = 8, int h = 2, int w = 3) {
  std::string body{static_cast<char>(precision), static_cast<char>(h >> 8), static_cast<char>(h & 0xFF),
                   static_cast<char>(w >> 8),    static_cast<char>(w & 0xFF), static_cast<char>(comps)};
  // The explicit length 3 keeps the trailing zero byte, which a plain C string would lose.
  for (int i = 0; i < comps; ++i) body += std::string("\x01\x11\x00", 3);
  return segment(code, body);
}

const std::string kSoi = "\xFF\xD8";
// The count 12 is the five letters plus the seven bytes after them; without it the string would
// end at the first zero.
const std::string kAdobe = segment(0xEE, std::string("Adobe\x00\x64\x00\x00\x00\x00\x02", 12));

TEST(JpegHeader, Cases) {
  struct Case {
    const char* what;
    std::string data;
    std::string error;  // empty: accepted
    JpegHeader want = {};
  };
  const std::string base = kSoi + segment(0xE0, "JFIF") + frame(0xC0, 3);
  // The cut case drops 6 of the 9 component bytes, so precision, size and component count are
  // still there, yet the declared length of 17 runs past the data. In the case of the frame too
  // short for its fields, nine zero bytes follow the segment, so the scan has to go by the
  // segment's length and not by what is left in the buffer. Codes 0xC4 and 0xC8 lie among the
  // frame codes but have to be stepped over.
  const std::vector<Case> cases = {
      {"baseline", base, "", {3, 2, 3, 8, false}},
      {"progressive, fill bytes and standalone markers", kSoi + "\x00\xFF\xFF\x01\xFF\xD0" + frame(0xC2, 1), "",
       {3, 2, 1, 8, false}},
      {"Adobe CMYK", kSoi + kAdobe + frame(0xC0, 4), "", {3, 2, 4, 8, true}},
      {"DHT and JPG markers are no frames", kSoi + segment(0xC4, "xx") + segment(0xC8, "") + frame(0xC1, 2), "",
       {3, 2, 2, 8, false}},
      {"not a JPEG", "GIF89a...", "insert_image: not a parseable JPEG"},
      {"too short", kSoi + "\xFF", "insert_image: not a parseable JPEG"},
      {"ends before a frame", kSoi + segment(0xE0, "JFIF"), "insert_image: not a parseable JPEG"},
      {"cut inside the frame", base.substr(0, base.size() - 6), "insert_image: not a parseable JPEG"},
      {"frame length past the data", kSoi + "\xFF\xC0\x40\x00" + std::string(20, '\x01'),
       "insert_image: not a parseable JPEG"},
      {"frame too short for its fields", kSoi + segment(0xC0, std::string("\x08\x00\x01", 3)) + std::string(9, '\0'),
       "insert_image: not a parseable JPEG"},
      {"length below 2", kSoi + std::string("\xFF\xE0\x00\x01", 4) + frame(0xC0, 3),
       "insert_image: not a parseable JPEG"},
      {"12-bit", kSoi + frame(0xC1, 3, 12), "insert_image: only 8-bit JPEG is supported"},
      {"height from a DNL segment", kSoi + frame(0xC0, 3, 8, 0, 3), "insert_image: image width and height must be positive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto h = read_jpeg_header(c.data, "insert_image");
    if (c.error.empty()) {
      // A fatal check, because the lines below dereference the result.
      ASSERT_TRUE(h) << h.error().display();
      EXPECT_EQ(h->width, c.want.width);
      EXPECT_EQ(h->height, c.want.height);
      EXPECT_EQ(h->components, c.want.components);
      EXPECT_EQ(h->adobe, c.want.adobe);
    } else {
      ASSERT_FALSE(h);
      EXPECT_EQ(h.error().display(), "unsupported: " + c.error);
    }
  }
}

// Two components fall back to /DeviceRGB, and four give /DeviceCMYK with or without the Adobe
// segment. Only the Adobe form gets a Decode array, whose 1 0 pairs invert the four channels.
TEST(JpegImage, DictionaryPerComponentCount) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {kSoi + frame(0xC0, 1), "/DeviceGray", "<absent>"},
      {kSoi + frame(0xC0, 2), "/DeviceRGB", "<absent>"},
      {kSoi + frame(0xC0, 4), "/DeviceCMYK", "<absent>"},
      {kSoi + kAdobe + frame(0xC0, 4), "/DeviceCMYK", "[1 0 1 0 1 0 1 0]"},
  };
  for (const auto& [jpeg, space, decode] : cases) {
    // A fresh document per case keeps the numbering fixed: the page is object 3, so the image
    // becomes object 4 and is named Img0.
    auto store = one_page().open();
    auto name = insert_jpeg_image(*store, 0, {0, 0, 320, 240}, jpeg, 0);
    ASSERT_TRUE(name) << name.error().display();
    EXPECT_EQ(*name, "Img0");
    EXPECT_EQ(key_text(*store, 4, "ColorSpace"), space);
    EXPECT_EQ(key_text(*store, 4, "Decode"), decode);
    EXPECT_EQ(key_text(*store, 4, "Length"), std::to_string(jpeg.size()));
    EXPECT_EQ(store->xref_stream_raw(4).value_or(""), jpeg);  // stored as it came
    // The rectangle is measured from the top of the page while PDF counts from the bottom, so on a
    // page 792 high the lower edge is 792 - 240 = 552.
    EXPECT_EQ(testing::page_content(*store), "q\n320 0 0 240 0 552 cm\n/Img0 Do\nQ\n");
  }
}

TEST(RgbImage, SizesAndPlacement) {
  // Object 4 is an optional content group, so 4 is accepted as the last argument further down,
  // while 3, the page, is refused.
  auto store = one_page().obj(4, "<< /Type /OCG /Name (L) >>").open();
  // This is both the count that must not change on a refusal and the number the next new object
  // will get.
  const std::uint32_t objects = store->xref_length();
  EXPECT_EQ(insert_rgb_image(*store, 0, {0, 0, 1, 1}, 2, 2, std::string(11, 'x'), 0).error().display(),
            "unsupported: insert_image: RGB buffer length != width*height*3");
  // The true product is larger than 64 bits can hold, and the answer must still be a length
  // mismatch.
  EXPECT_EQ(insert_rgb_image(*store, 0, {0, 0, 1, 1}, 0xFFFFFFFF, 0xFFFFFFFF, "", 0).error().display(),
            "unsupported: insert_image: RGB buffer length != width*height*3");
  // An empty buffer does match 0 * 7 * 3, so the length check alone would let this through.
  EXPECT_EQ(insert_rgb_image(*store, 0, {0, 0, 1, 1}, 0, 7, "", 0).error().display(),
            "unsupported: insert_image: image width and height must be positive");
  EXPECT_EQ(insert_rgb_image(*store, 0, {0, 0, 1, 1}, 1, 1, "abc", 3).error().display(),
            "invalid argument: bad optional content: 'oc'");
  EXPECT_EQ(insert_rgb_image(*store, 1, {0, 0, 1, 1}, 1, 1, "abc", 0).error().display(),
            "unsupported: page index out of range");
  EXPECT_EQ(store->xref_length(), objects);
  const std::string samples(12, '\x7F');
  // The corners come in reverse order and are put right: x runs from 10 to 30 and y from 20 to 40,
  // giving a 20 x 20 image whose lower edge is at 792 - 40 = 752.
  auto name = insert_rgb_image(*store, 0, {30, 40, 10, 20}, 2, 2, samples, 4);
  ASSERT_TRUE(name);
  EXPECT_EQ(testing::stream_text(*store, objects), samples);
  EXPECT_EQ(key_text(*store, objects, "Filter"), "/FlateDecode");
  EXPECT_EQ(key_text(*store, objects, "OC"), "4 0 R");
  EXPECT_EQ(testing::page_content(*store), "q\n20 0 0 20 10 752 cm\n/Img0 Do\nQ\n");
}

}  // namespace
}  // namespace pagewren::edit::image
