// Image replacement in place: image targets by name and number, blanking and
// replacing by a JPEG.
#include "edit/page_images.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "edit_test_support.h"

namespace pagewren::edit::page_images {
namespace {

using testing::key_text;
using testing::one_page;
using testing::stream_text;

// Covers how an argument is turned into an object number: as a key of /XObject or as a number,
// followed by the check that the object is an image.
TEST(Images, TargetsByNameAndNumber) {
  auto store = one_page("/Resources << /XObject << /Im1 4 0 R /Direct 5 >> >>")
                   .stream(4, "/Type /XObject /Subtype /Image /Width 1 /Height 1", "x")
                   .stream(6, "/Subtype /Form", "")
                   .open();
  const core::Dictionary page = *core::resolve_dict(*store, {3, 0});
  // Expected values are either the object number as text or the full error text, so one table
  // serves both outcomes. The "op" passed below shows up only in the message for an object of the
  // wrong kind, as with form 6.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Im1", "4"},  {"4", "4"},  {"+4", "4"},  {"0004", "4"},
      {"-4", "unsupported: image name not found in /XObject"},
      {"4a", "unsupported: image name not found in /XObject"},
      {"Direct", "unsupported: image name not found in /XObject"},
      {"0", "invalid argument: bad xref"},
      {"4294967296", "unsupported: image name not found in /XObject"},
      {"99", "invalid argument: bad xref"},
      {"1", "unsupported: op: xref is not an image XObject"},
      {"6", "unsupported: op: xref is not an image XObject"},
  };
  for (const auto& [arg, want] : cases) {
    auto t = image_target(*store, page, arg, "op");
    EXPECT_EQ(t ? std::to_string(*t) : t.error().display(), want) << arg;
  }
  // The two lookups fail separately: a page without resources and a page whose resources lack
  // /XObject give different messages.
  auto bare = one_page().open();
  EXPECT_EQ(image_target(*bare, *core::resolve_dict(*bare, {3, 0}), "Im1", "op").error().display(),
            "unsupported: page has no /Resources");
  auto no_x = one_page("/Resources << >>").open();
  EXPECT_EQ(image_target(*no_x, *core::resolve_dict(*no_x, {3, 0}), "Im1", "op").error().display(),
            "unsupported: page has no /XObject resources");
}

TEST(Images, DeleteAndReplaceInPlace) {
  auto store = one_page("/Resources << /XObject << /Im1 4 0 R >> >>")
                   .stream(4, "/Type /XObject /Subtype /Image /Width 9 /Height 9 /SMask 5 0 R", "x")
                   .open();
  // Taken before any edit, so the comparison at the end shows that blanking, replacing and the
  // failed replacement all add no object.
  const std::uint32_t objects = store->xref_length();
  ASSERT_TRUE(delete_image(*store, 0, "Im1"));
  EXPECT_EQ(stream_text(*store, 4), "\xFF");
  EXPECT_EQ(key_text(*store, 4, "Width"), "1");
  // A mask left from the 9 by 9 image would still apply to the single pixel, so the entry must be
  // gone.
  EXPECT_EQ(key_text(*store, 4, "SMask"), "<absent>");
  const std::string jpeg = std::string("\xFF\xD8\xFF\xC0\x00\x0B\x08\x00\x02\x00\x03\x01\x01\x11\x00", 15);
  // Here the image is addressed by number; above it was addressed by name. Both lead to object 4,
  // which is still an image after blanking and can be replaced again.
  ASSERT_TRUE(replace_image(*store, 0, "4", jpeg));
  EXPECT_EQ(key_text(*store, 4, "Filter"), "/DCTDecode");
  // The colour space is set from the JPEG itself, not carried over from the old dictionary, which
  // had none.
  EXPECT_EQ(key_text(*store, 4, "ColorSpace"), "/DeviceGray");
  // Nine bytes cut the header short, so the data is refused.
  EXPECT_EQ(replace_image(*store, 0, "4", jpeg.substr(0, 9)).error().display(),
            "unsupported: replace_image: not a parseable JPEG");
  EXPECT_EQ(store->xref_length(), objects);
}

}  // namespace
}  // namespace pagewren::edit::page_images
