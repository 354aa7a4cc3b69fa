// Content-stream rewrites and image replacement in place: joining, wrapping,
// damaged streams, retargeting /Contents, image targets by name and number.
#include "edit/page_content.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "edit_test_support.h"

namespace pagewren::edit::page_content {
namespace {

using testing::content_numbers;
using testing::key_text;
using testing::one_page;
using testing::stream_text;

// The array mixes what a damaged file may hold: three usable streams (5 is empty), a plain number,
// a name, and a reference to object 40, which is not defined here. The tests below rely on each of
// these being handled differently.
testing::DocBuilder three_streams() {
  return one_page("/Contents [4 0 R 5 0 R 6 0 R 9 /N 40 0 R]").stream(4, "", "A").stream(5, "", "").stream(6, "", "B");
}

TEST(Contents, CleanWrapAndRead) {
  for (bool wrap : {false, true}) {
    auto store = three_streams().open();
    // Read before the edit, because the joined stream is expected to take the first free number,
    // which equals the old table length.
    const std::uint32_t next = store->xref_length();
    ASSERT_TRUE(wrap ? wrap_contents(*store, 0) : clean_contents(*store, 0));
    EXPECT_EQ(content_numbers(*store), std::vector<std::uint32_t>{next});
    // The parts are joined by a newline: "A", "" and "B" give "A\n\nB", so even the empty stream
    // adds a separator. The number, the name and object 40 add neither text nor separator.
    EXPECT_EQ(stream_text(*store, next), wrap ? "q\nA\n\nB\nQ\n" : "A\n\nB");
    // The result goes into a new object, so the source streams keep their own bytes.
    EXPECT_EQ(stream_text(*store, 4), "A");
  }
  auto empty = one_page().open();
  ASSERT_TRUE(wrap_contents(*empty, 0));
  // With nothing to wrap, the two newlines around the empty body remain: "q\n" + "" + "\nQ\n".
  EXPECT_EQ(testing::page_content(*empty), "q\n\nQ\n");
  auto store = three_streams().open();
  // The qualifier is needed because the using-declaration above hides this function behind the
  // test helper of the same name. The listing is purely syntactic: 40 is reported although it
  // contributes nothing to the text read below.
  EXPECT_EQ(page_content::content_numbers(*store, {3, 0}), (std::vector<std::uint32_t>{4, 5, 6, 40}));
  EXPECT_EQ(read_contents(*store, {3, 0}), "A\n\nB");
}

TEST(Contents, DamagedStreamFailsAndChangesNothing) {
  // Stream 5 claims Flate data but holds plain text, so decoding it must fail.
  auto store = one_page("/Contents [4 0 R 5 0 R]").stream(4, "", "A").stream(5, "/Filter /FlateDecode", "garbage").open();
  const std::uint32_t objects = store->xref_length();
  const std::string page = testing::object_text(*store, 3);
  EXPECT_FALSE(clean_contents(*store, 0));
  EXPECT_FALSE(wrap_contents(*store, 0));
  EXPECT_EQ(store->xref_length(), objects);
  EXPECT_EQ(testing::object_text(*store, 3), page);
  // Reading is more lenient than rewriting: the stream that cannot be decoded is dropped together
  // with its separator, leaving "A" and not "A\n".
  EXPECT_EQ(read_contents(*store, {3, 0}), "A");
}

TEST(Contents, SetContents) {
  auto store = three_streams().obj(7, "<< /A 1 >>").open();
  // Numbers 0 and 99 name no usable object, while 7 exists but is a plain dictionary, hence the
  // different message.
  const std::vector<std::pair<std::uint32_t, std::string>> bad = {
      {0, "invalid argument: bad xref"}, {99, "invalid argument: bad xref"}, {7, "invalid argument: xref is no stream"}};
  for (const auto& [xref, text] : bad) EXPECT_EQ(set_contents(*store, 0, xref).error().display(), text);
  // Object 5 is a valid stream, so only the page index can be at fault.
  EXPECT_EQ(set_contents(*store, 1, 5).error().display(), "unsupported: page index out of range");
  ASSERT_TRUE(set_contents(*store, 0, 6));
  EXPECT_EQ(key_text(*store, 3, "Contents"), "6 0 R");
}

TEST(Images, TargetsByNameAndNumber) {
  auto store = one_page("/Resources << /XObject << /Im1 4 0 R /Direct 5 >> >>")
                   .stream(4, "/Type /XObject /Subtype /Image /Width 1 /Height 1", "x")
                   .stream(6, "/Subtype /Form", "")
                   .open();
  const core::Dictionary page = *core::resolve_dict(*store, {3, 0});
  // A number is accepted with a plus sign or leading zeros. Text that does not parse as a 32-bit
  // number, such as "4a" or 4294967296 (2^32), is reported as an unknown name, whereas 0 and 99
  // parse and fail as object numbers. "Direct" is listed, but its value is not a reference.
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
  const std::uint32_t objects = store->xref_length();
  ASSERT_TRUE(delete_image(*store, 0, "Im1"));
  // Deleting keeps object 4 and turns it into a one-pixel image, so references to it stay valid;
  // the soft mask entry has to go with the old pixels.
  EXPECT_EQ(stream_text(*store, 4), "\xFF");
  EXPECT_EQ(key_text(*store, 4, "Width"), "1");
  EXPECT_EQ(key_text(*store, 4, "SMask"), "<absent>");
  // The explicit length of 15 is required: the data contains zero bytes, and a plain C string
  // would end at the first one.
  const std::string jpeg = std::string("\xFF\xD8\xFF\xC0\x00\x0B\x08\x00\x02\x00\x03\x01\x01\x11\x00", 15);
  ASSERT_TRUE(replace_image(*store, 0, "4", jpeg));
  EXPECT_EQ(key_text(*store, 4, "Filter"), "/DCTDecode");
  EXPECT_EQ(key_text(*store, 4, "ColorSpace"), "/DeviceGray");
  EXPECT_EQ(replace_image(*store, 0, "4", jpeg.substr(0, 9)).error().display(),
            "unsupported: replace_image: not a parseable JPEG");
  EXPECT_EQ(store->xref_length(), objects);
}

}  // namespace
}  // namespace pagewren::edit::page_content
