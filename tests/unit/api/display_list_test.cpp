// Display lists: recording a page, the image store and payloads, the replay
// event stream with its culling and errors, the replays into pixmaps and
// text pages, and the assembly of text pages.
#include "api/display_list.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "../text/text_test_doc.h"
#include "api/replay.h"
#include "api/text_assembly.h"
#include "core/filters.h"

namespace pagewren::api {
namespace {

using content::interp::PathItem;
using replay::EventKind;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A page of `content` with a Helvetica font F1, an RGB image Im1 (3 x 2
// samples, red first) and whatever `page_extra` and `objects` add.
Page page_of(const std::string& content, const std::string& page_extra = "",
             const std::vector<std::pair<std::uint32_t, std::string>>& objects = {}) {
  // Objects 3 to 6 are taken by the page, its content, the image and the font, so additions in
  // `objects` start at 7. `page_extra` lands inside the page dictionary and must be made of
  // complete key and value pairs. The image string is given its length, 3 * 2 * 3 = 18 bytes,
  // because its zero bytes would otherwise end it early.
  auto b = testdoc::one_page();
  b.add(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents 4 0 R" + page_extra +
               "/Resources<</Font<</F1 6 0 R>>/XObject<</Im1 5 0 R>>>>>>")
      .add(4, testdoc::stream("", content))
      .add(5, testdoc::stream("/Type/XObject/Subtype/Image/Width 3/Height 2/BitsPerComponent 8/ColorSpace/DeviceRGB",
                              std::string("\xff\x00\x00\x00\xff\x00\x00\x00\xff\xff\xff\x00\x00\xff\xff\xff\x00\xff", 18)))
      .add(6, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica/Encoding/WinAnsiEncoding>>");
  for (const auto& [num, body] : objects) b.add(num, body);
  return Page{testdoc::open(b), 0, core::ObjectRef{3, 0}};
}

// A failed recording is reported here but does not stop the test, since a fatal assertion cannot
// be used in a function that returns a value. Callers have to check the pointer for null before
// they read through it.
SharedDisplayList record(const Page& page, bool annots = true) {
  auto list = get_displaylist(page, annots);
  EXPECT_TRUE(list) << (list ? "" : list.error().display());
  return list ? *list : nullptr;
}

// Joins the event names with single spaces, so that one string comparison checks both which events
// were kept and their order.
std::string kinds(const std::vector<replay::ReplayEvent>& events) {
  std::string out;
  for (const auto& e : events) out += std::string(out.empty() ? "" : " ") + std::string(replay::kind_name(e.kind));
  return out;
}

// A hand-made recording on the page box (0, 0, 612, 792).
SharedDisplayList hand_made(std::vector<DisplayOp> ops, std::int32_t rotation = 0) {
  // No document store, image store or text runs are set, so such a list suits the event and
  // selection builders, which work from the operations, the box and the rotation.
  auto list = std::make_shared<DisplayList>();
  list->ops = std::move(ops);
  // Set from the list after the move, as `ops` has been emptied into it by then. An index equal to
  // the operation count means that no operation belongs to an annotation.
  list->annotations_at = list->ops.size();
  list->rect = core::Rect{0, 0, 612, 792};
  list->rotation = rotation;
  return list;
}

// A rectangle item carries two opposite corners instead of a width and height, unlike the operands
// of the `re` operator.
PathItem rect_item(double x0, double y0, double x1, double y1) {
  return PathItem{content::interp::kItemRect, {core::Point{x0, y0}, core::Point{x1, y1}}};
}

display::Fill fill(double x0, double y0, double x1, double y1) { return display::Fill{{rect_item(x0, y0, x1, y1)}}; }
display::Clip clip(double x0, double y0, double x1, double y1) { return display::Clip{{rect_item(x0, y0, x1, y1)}}; }
// The operation has no glyphs and so no box of its own. In PDF, mode 0 fills the text and mode 7
// paints nothing but adds it to the clip, which is the difference the culling cases rely on.
display::Text text_op(std::uint8_t mode) {
  display::Text t;
  t.render_mode = mode;
  return t;
}

// ---- recording ----

TEST(DisplayListRecording, EmptyPageAndRotations) {
  // Rotation is brought into the range 0 to 270: -90 + 360 = 270 and 450 - 360 = 90. A value that
  // is not a multiple of 90 counts as 0, and so does the real number 90.0, as an integer is
  // expected.
  struct Case {
    const char* extra;
    std::int32_t rotation;
  } cases[] = {{"", 0}, {"/Rotate -90", 270}, {"/Rotate 450", 90}, {"/Rotate 45", 0}, {"/Rotate 90.0", 0}};
  for (const Case& c : cases) {
    auto list = record(page_of("", c.extra));
    ASSERT_TRUE(list) << c.extra;
    EXPECT_EQ(list->ops.size(), 0u) << c.extra;
    EXPECT_EQ(list->rotation, c.rotation) << c.extra;
    // The recorded box stays upright even for the turned pages. The rotation is kept beside it and
    // is applied when the list is replayed.
    EXPECT_EQ(list->rect, (core::Rect{0, 0, 612, 792})) << c.extra;
    auto events = replay::build_events(list, std::nullopt, std::nullopt);
    ASSERT_TRUE(events);
    EXPECT_EQ(kinds(*events), "begin end");
    // Even an empty list gives the two framing events, numbered from 0.
    EXPECT_EQ((*events)[1].sequence, 1u);
  }
}

TEST(DisplayListRecording, PaintOrderAnnotationsAndTextRuns) {
  // The square's appearance stream is object 7, a form with a single blue fill. It gives the
  // recording something to append after the page's own operations.
  const std::string annot = "/Annots[<</Subtype/Square/Rect[0 0 50 50]/AP<</N 7 0 R>>>>]";
  const std::vector<std::pair<std::uint32_t, std::string>> objects = {
      {7, testdoc::stream("/Type/XObject/Subtype/Form/BBox[0 0 50 50]", "0 0 1 rg 0 0 50 50 re f")}};
  const Page page = page_of("q 1 0 0 rg 10 10 100 100 re f Q BT /F1 12 Tf 72 700 Td (Hi) Tj ET "
                            "q 30 0 0 20 300 300 cm /Im1 Do Q",
                            annot, objects);
  auto with = record(page);
  ASSERT_TRUE(with);
  // Each digit is the position of the operation's type in the variant: 0 save, 1 restore, 2 fill,
  // 5 text, 6 image. Reordering the variant's types changes this string, and a type at position 10
  // or above would take two characters and break the comparison by place.
  std::string k;
  for (const DisplayOp& op : with->ops) k += std::to_string(op.index());
  // save fill restore text save image restore, then the annotation's fill
  EXPECT_EQ(k.substr(0, 7), "0215061");
  // The page itself gives seven operations, at indices 0 to 6, so 7 is the index of the first one
  // that comes from an annotation.
  EXPECT_EQ(with->annotations_at, 7u);
  EXPECT_GT(with->ops.size(), 7u);
  ASSERT_EQ(with->text_runs.size(), 1u);
  // A text run ties a glyph range to the operation that draws it: operation 3 is the text. The
  // range excludes its end, so the difference is the two glyphs of Hi.
  EXPECT_EQ(with->text_runs[0].op_index, 3u);
  EXPECT_EQ(with->text_runs[0].end_glyph - with->text_runs[0].first_glyph, 2u);
  ASSERT_EQ(with->capture.images.size(), 1u);
  EXPECT_EQ(with->capture.images[0].key, "snapshot-image-0");

  // Leaving annotations out cuts the list at the same place where the full recording marks their
  // start, so the first seven operations do not depend on the flag.
  auto without = record(page, false);
  EXPECT_EQ(without->ops.size(), 7u);
  EXPECT_EQ(without->annotations_at, 7u);
}

TEST(DisplayListRecording, EditsAfterRecordingChangeNothing) {
  // The operations are save 0, image 1, restore 2 and fill 3, which is why the payload is asked
  // for at index 1 below.
  const Page page = page_of("q 30 0 0 20 300 300 cm /Im1 Do Q 0 0 1 rg 10 10 50 50 re f");
  auto list = record(page);
  ASSERT_TRUE(list);
  RenderOptions options;
  // This picture is taken before the edits. The new content would paint the whole page black, so a
  // replay that went back to the document would differ plainly.
  auto before = display_list_pixmap(*list, options);
  ASSERT_TRUE(before);
  // The page's content and its image are replaced in the document.
  ASSERT_TRUE(page.store->update_object(4, core::PdfObject(core::PdfStream{
                                               core::StreamDecoded{core::make_shared_bytes("0 g 0 0 612 792 re f")},
                                               core::Dictionary{}})));
  // Object 5 is the image itself. The recording has to hold on to what it needs of it, as the
  // payload is asked for after the object is gone.
  ASSERT_TRUE(page.store->delete_object(5));
  auto after = display_list_pixmap(*list, options);
  ASSERT_TRUE(after);
  EXPECT_TRUE(std::ranges::equal(before->bytes(), after->bytes()));
  auto image = image_payload(*list, 1);
  ASSERT_TRUE(image && *image) << (image ? "none" : image.error().display());
  EXPECT_EQ((*image)->format, "png");
}

// ---- image store and payloads ----

TEST(DisplayImageStore, PlacementsOfOneImageShareOneDecode) {
  // Keys are given per placement and not per image, so the one image drawn twice has two keys, and
  // size() counts both. The two keys must lead to the same entry, or the image would be decoded
  // once for each.
  auto list = record(page_of("q 30 0 0 20 10 10 cm /Im1 Do Q q 30 0 0 20 100 100 cm /Im1 Do Q"));
  ASSERT_TRUE(list && list->images);
  EXPECT_EQ(list->images->size(), 2u);
  auto first = list->images->entry("snapshot-image-0");
  auto second = list->images->entry("snapshot-image-1");
  ASSERT_TRUE(first);
  EXPECT_EQ(first, second);
  auto data = list->images->image_data("snapshot-image-1");
  ASSERT_TRUE(data);
  EXPECT_EQ(data->width, 3u);
  EXPECT_EQ(data->height, 2u);
  // No key at all and a key one past the last placement both give an empty result instead of a
  // failure.
  EXPECT_FALSE(list->images->image_data(std::nullopt));
  EXPECT_FALSE(list->images->image_data("snapshot-image-2"));
}

// Eight threads ask at once, four through each of the two keys, so requests for one image meet
// from both names.
TEST(DisplayImageStore, ConcurrentReadersShareTheOneDecode) {
  auto list = record(page_of("q 30 0 0 20 10 10 cm /Im1 Do Q q 30 0 0 20 100 100 cm /Im1 Do Q"));
  ASSERT_TRUE(list && list->images);
  // The vector gets its full size before any thread starts and does not grow afterwards, so each
  // thread can write its own element without a lock.
  std::vector<std::optional<TextImageData>> seen(8);
  std::vector<std::thread> readers;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    // The rest is captured by reference and stays alive until the joins below.
    readers.emplace_back([&, i] { seen[i] = list->images->image_data(i % 2 ? "snapshot-image-1" : "snapshot-image-0"); });
  }
  for (std::thread& t : readers) t.join();
  for (const auto& data : seen) {
    ASSERT_TRUE(data);
    // Element 0 is compared with itself first, after the check that it holds a value, so reading
    // it for the later elements is valid.
    EXPECT_EQ(data->image, seen[0]->image);
  }
}

TEST(DisplayImageStore, InlineImageAbbreviationsAndNamedColourSpaces) {
  // An inline image with CS, F and DP; and an XObject whose colour space is
  // a resource name, resolved at recording time.
  const std::string samples = core::filters::deflate_encode(std::string("\x10\x20\x30\x40", 4));
  // The short keys and names are legal in inline images alone: W, H, BPC, CS, F and DP stand for
  // the long keys, G for DeviceGray and Fl for FlateDecode. DP names Columns without a Predictor,
  // which leaves the four inflated samples as they are.
  const std::string content = "q 20 0 0 20 10 10 cm BI /W 2 /H 2 /BPC 8 /CS /G /F /Fl /DP <</Columns 2>> ID\n" +
                              samples + "\nEI Q q 20 0 0 20 100 100 cm /Im2 Do Q";
  auto b = testdoc::one_page();
  // Gr is an entry of the page's own ColorSpace resources, so object 5 cannot be understood from
  // its dictionary alone. The name has to be looked up while those resources are at hand.
  b.add(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents 4 0 R"
           "/Resources<</XObject<</Im2 5 0 R>>/ColorSpace<</Gr/DeviceGray>>>>>>")
      .add(4, testdoc::stream("", content))
      .add(5, testdoc::stream("/Type/XObject/Subtype/Image/Width 1/Height 1/BitsPerComponent 8/ColorSpace/Gr",
                              std::string("\x7f", 1)));
  auto list = record(Page{testdoc::open(b), 0, core::ObjectRef{3, 0}});
  ASSERT_TRUE(list);
  for (const char* key : {"snapshot-image-0", "snapshot-image-1"}) {
    auto data = list->images->image_data(key);
    ASSERT_TRUE(data) << key;
    // One component per sample shows that both G and Gr were taken as gray.
    EXPECT_EQ(data->n, 1u) << key;
  }
  // The inline image is 2 samples wide and the XObject 1, so this also proves that the numbers in
  // the keys follow the order of painting.
  EXPECT_EQ(list->images->image_data("snapshot-image-0")->width, 2u);
}

// A page that places four images: an RGB XObject twice, one with a soft
// mask, a stencil, and an inline gray image.
Page four_images_page() {
  // The fill colour is set to blue just before the stencil, since an image mask has no colours and
  // is painted in the current one. In all there are five placements of four distinct images, and
  // the tests below count on both numbers.
  const std::string content =
      "q 30 0 0 20 10 10 cm /Im1 Do Q q 60 0 0 40 10 400 cm /Im1 Do Q q 40 0 0 40 100 100 cm /Sm Do Q "
      "0 0 1 rg q 40 0 0 40 200 200 cm /St Do Q "
      "q 20 0 0 20 300 300 cm BI /W 2 /H 2 /BPC 8 /CS /G ID\n" + std::string("\x10\x20\x30\x40", 4) + "\nEI Q";
  // Each sample string has the exact length its dictionary asks for: 18 bytes for 3 x 2 RGB, 6 for
  // 2 x 1 RGB, 2 for the 2 x 1 gray mask. The stencil has 1 bit per sample, so 8 x 2 samples take
  // 2 bytes.
  auto b = testdoc::one_page();
  b.add(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents 4 0 R"
           "/Resources<</XObject<</Im1 5 0 R/Sm 6 0 R/St 8 0 R>>>>>>")
      .add(4, testdoc::stream("", content))
      .add(5, testdoc::stream("/Type/XObject/Subtype/Image/Width 3/Height 2/BitsPerComponent 8/ColorSpace/DeviceRGB",
                              std::string("\xff\x00\x00\x00\xff\x00\x00\x00\xff\xff\xff\x00\x00\xff\xff\xff\x00\xff", 18)))
      .add(6, testdoc::stream("/Type/XObject/Subtype/Image/Width 2/Height 1/BitsPerComponent 8/ColorSpace/DeviceRGB"
                              "/SMask 7 0 R",
                              std::string("\x20\x40\x60\x80\xa0\xc0", 6)))
      .add(7, testdoc::stream("/Type/XObject/Subtype/Image/Width 2/Height 1/BitsPerComponent 8/ColorSpace/DeviceGray",
                              std::string("\x40\xff", 2)))
      .add(8, testdoc::stream("/Type/XObject/Subtype/Image/Width 8/Height 2/ImageMask true", std::string("\xa5\x5a", 2)));
  return Page{testdoc::open(b), 0, core::ObjectRef{3, 0}};
}

// Gives one element per placement, in key order, with an empty one where an image has no data.
// This is the way a text page asks for its images, and it goes through the same store as a render.
std::vector<std::optional<TextImageData>> text_images(const DisplayList& list) {
  std::vector<std::optional<TextImageData>> out;
  for (std::size_t n = 0; n < list.image_refs.size(); ++n) {
    out.push_back(list.images->image_data("snapshot-image-" + std::to_string(n)));
  }
  return out;
}

// Copies the samples out, so the result stays valid after the pixmap is gone and can be compared
// later. A failed render is reported and gives an empty vector.
std::vector<std::uint8_t> rendered(const DisplayList& list) {
  auto pixmap = display_list_pixmap(list, RenderOptions{});
  EXPECT_TRUE(pixmap);
  if (!pixmap) return {};
  return {pixmap->bytes().begin(), pixmap->bytes().end()};
}

// Two results agree when the same elements are empty and the rest match in format, bytes,
// components, depth and size. Two empty elements count as equal, so a caller who needs images has
// to check for their presence separately.
bool same(const std::vector<std::optional<TextImageData>>& a, const std::vector<std::optional<TextImageData>>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].has_value() != b[i].has_value()) return false;
    if (a[i] && (a[i]->ext != b[i]->ext || a[i]->image != b[i]->image || a[i]->n != b[i]->n ||
                 a[i]->bpc != b[i]->bpc || a[i]->width != b[i]->width || a[i]->height != b[i]->height)) {
      return false;
    }
  }
  return true;
}

TEST(DisplayImageStore, RendersAndTextPagesShareOneDecode) {
  const Page page = four_images_page();
  // What each use gives on a recording that serves it alone.
  auto alone = record(page);
  // The pixels and the text images come from two separate recordings. If they shared one, a fault
  // in the sharing could spoil the expected values too and go unnoticed.
  ASSERT_TRUE(alone);
  const auto pixels = rendered(*alone);
  auto text_alone = record(page);
  const auto images = text_images(*text_alone);
  // One result for each of the five placements, including both of Im1.
  ASSERT_EQ(images.size(), 5u);
  for (const auto& image : images) EXPECT_TRUE(image && image->ext == "png");

  // Both orders are run because whichever use comes first fills the store for the other. A decode
  // kept in a form that suits one use alone would show up in one of the two orders.
  for (const bool render_first : {true, false}) {
    SCOPED_TRACE(render_first ? "rendered, then its text page images" : "text page images, then rendered");
    auto list = record(page);
    ASSERT_TRUE(list);
    // A reference into the recording's own store, read again after each use to see the count grow.
    // It is valid as long as `list` lives.
    const auto& kept = *list->images->kept();
    if (render_first) {
      EXPECT_EQ(rendered(*list), pixels);
      EXPECT_TRUE(same(text_images(*list), images));
    } else {
      EXPECT_TRUE(same(text_images(*list), images));
      EXPECT_EQ(rendered(*list), pixels);
    }
    // Im1 (placed twice), Sm with its mask, St and the inline image.
    EXPECT_EQ(kept.decodes(), 4u);
    // The second round must find each image still held: the results stay the same and the count
    // below stays at 4.
    EXPECT_EQ(rendered(*list), pixels);
    EXPECT_TRUE(same(text_images(*list), images));
    EXPECT_EQ(kept.decodes(), 4u);
  }
}

// Four threads render the recording while four read its images, so a first request for an image
// may arrive from both sides at the same moment. The expected values are made beforehand on a
// separate recording.
TEST(RenderThreads, ARecordingRenderedAndReadAtOnceSharesItsDecodes) {
  const Page page = four_images_page();
  auto alone = record(page);
  ASSERT_TRUE(alone);
  const auto pixels = rendered(*alone);
  const auto images = text_images(*alone);
  auto list = record(page);
  ASSERT_TRUE(list);
  std::vector<int> agreed(8, 0);  // not vector<bool>: each thread writes its own element
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < agreed.size(); ++i) {
    threads.emplace_back([&, i] {
      // Odd threads render and even ones read. Each compares within the thread and stores only the
      // outcome, which is checked after the joins.
      agreed[i] = i % 2 ? rendered(*list) == pixels : same(text_images(*list), images);
    });
  }
  for (std::thread& t : threads) t.join();
  for (std::size_t i = 0; i < agreed.size(); ++i) EXPECT_TRUE(agreed[i]) << i;
  // Still one decode per distinct image: a thread that asks for an image while another is decoding
  // it must not start a second decode.
  EXPECT_EQ(list->images->kept()->decodes(), 4u);
}

TEST(DisplayImageStore, ATinyBudgetEvictsAndDecodesAgain) {
  auto recorded = record(four_images_page());
  ASSERT_TRUE(recorded);
  // The expected values come from the recording with its normal store, before the copy with the
  // small one is made.
  const auto pixels = rendered(*recorded);
  const auto images = text_images(*recorded);
  // The same recording with a store that holds about one image at a time.
  auto list = std::make_shared<DisplayList>(*recorded);
  constexpr std::size_t kBudget = 200;
  // The store is rebuilt from the list's own operations and image references, so the keys stay the
  // same and only the budget differs.
  list->images = DisplayImageStore::build(list->store, list->ops, list->image_refs, {}, kBudget);
  // Copying the list copied the pointer to the kept render data too. A new object is needed, or
  // the next line would switch the original recording to the small store as well.
  list->kept = std::make_shared<render::Kept>();
  // Renders reach the images through `kept` and text pages through `images`. Both must lead to the
  // same small store, otherwise the limit and the count below would cover only one of the uses.
  list->kept->images = list->images->kept();
  const auto& kept = *list->images->kept();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(rendered(*list), pixels);
    EXPECT_TRUE(same(text_images(*list), images));
    // The limit must hold after each round, when the renders and reads have asked for more images
    // than fit.
    EXPECT_LE(kept.held_bytes(), kBudget);
  }
  // More decodes than there are distinct images prove that some were dropped and decoded again,
  // while the comparisons above prove that this does not change the output.
  EXPECT_GT(kept.decodes(), 4u);
}

TEST(DisplayListPayloads, ImagesAndFonts) {
  // These are the failing and special cases: object 7 is a composite font without descendants, 8
  // to 10 are a font with an embedded program, and 11 is an image with a filter that does not
  // exist.
  const std::vector<std::pair<std::uint32_t, std::string>> objects = {
      {7, "<</Type/Font/Subtype/Type0/BaseFont/X/Encoding/Identity-H/DescendantFonts[]>>"},
      {8, "<</Type/Font/Subtype/Type1/BaseFont/Emb/FontDescriptor 9 0 R>>"},
      {9, "<</Type/FontDescriptor/FontName/Emb/FontFile3 10 0 R>>"},
      {10, testdoc::stream("/Subtype/Type1C", "CFFDATA")},
      {11, testdoc::stream("/Type/XObject/Subtype/Image/Width 4/Height 4/BitsPerComponent 8/ColorSpace/DeviceRGB"
                           "/Filter/NoSuchDecode",
                           "no samples")},
  };
  auto b = testdoc::one_page();
  b.add(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents 4 0 R"
           "/Resources<</Font<</F1 6 0 R/F2 7 0 R/F3 8 0 R>>/XObject<</Im1 5 0 R/Bad 11 0 R>>>>>>")
      .add(4, testdoc::stream("", "0 g 0 0 9 9 re f BT /F1 9 Tf (a) Tj /F2 9 Tf <0001> Tj /F3 9 Tf (b) Tj ET "
                                  "/Im1 Do /Bad Do"))
      .add(5, testdoc::stream("/Type/XObject/Subtype/Image/Width 1/Height 1/BitsPerComponent 8/ColorSpace/DeviceGray",
                              std::string("\x80", 1)))
      .add(6, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>");
  for (const auto& [num, body] : objects) b.add(num, body);
  auto list = record(Page{testdoc::open(b), 0, core::ObjectRef{3, 0}});
  ASSERT_TRUE(list);
  // The positions are collected by type, so the checks below do not depend on how many other
  // operations the content records.
  std::vector<std::size_t> text_ops, image_ops;
  for (std::size_t i = 0; i < list->ops.size(); ++i) {
    if (std::holds_alternative<display::Text>(list->ops[i])) text_ops.push_back(i);
    if (std::holds_alternative<display::Image>(list->ops[i])) image_ops.push_back(i);
  }
  // The image with the unknown filter is recorded like a good one. Its fault comes to light when
  // the payload is asked for.
  ASSERT_EQ(image_ops.size(), 2u);

  // Not an image or text operation, or past the end: no payload.
  for (std::uint64_t index : {std::uint64_t{0}, std::uint64_t{list->ops.size()}, std::uint64_t{1} << 40}) {
    auto image = image_payload(*list, index);
    ASSERT_TRUE(image) << index;
    EXPECT_FALSE(*image) << index;
    // The two payload calls share one rule: an index that does not fit gives success with an empty
    // value, so an error means that a fitting operation had unusable data.
    auto font = font_payload(*list, index);
    ASSERT_TRUE(font) << index;
    EXPECT_FALSE(*font) << index;
  }
  auto good = image_payload(*list, image_ops[0]);
  ASSERT_TRUE(good && *good);
  EXPECT_EQ((*good)->format, "png");
  auto bad = image_payload(*list, image_ops[1]);
  ASSERT_FALSE(bad);
  // The kind tells a failed decode apart from the empty result of an operation that is not an
  // image.
  EXPECT_EQ(bad.error().kind, ApiErrorKind::Decode);
  EXPECT_EQ(bad.error().display(), "recorded image payload could not be decoded");

  // The base-14 font has no program; the composite font's descendants are
  // an empty array; the third embeds a Type1C program.
  ASSERT_EQ(text_ops.size(), 3u);
  auto base14 = font_payload(*list, text_ops[0]);
  ASSERT_TRUE(base14);
  // A font without an embedded program is a normal case and not an error, so the result is a
  // success that holds nothing.
  EXPECT_FALSE(*base14);
  auto composite = font_payload(*list, text_ops[1]);
  ASSERT_FALSE(composite);
  EXPECT_EQ(composite.error().display(), "invalid DescendantFonts");
  auto embedded = font_payload(*list, text_ops[2]);
  ASSERT_TRUE(embedded && *embedded);
  // The format name matches the Subtype of the font file stream. The bytes come back as they are
  // stored and are not parsed: the seven letters here are no valid font program.
  EXPECT_EQ((*embedded)->format, "Type1C");
  EXPECT_EQ((*embedded)->bytes, "CFFDATA");
}

// The main point is that each call returns at all: following the references without a limit would
// not end.
TEST(DisplayListPayloads, SelfReferencesEndInAnErrorOrNone) {
  // A composite font that names itself as its descendant, an image whose
  // soft mask is itself.
  auto b = testdoc::one_page();
  b.add(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents 4 0 R"
           "/Resources<</Font<</F1 6 0 R>>/XObject<</Im1 5 0 R>>>>>>")
      .add(4, testdoc::stream("", "BT /F1 9 Tf <0001> Tj ET /Im1 Do"))
      .add(5, testdoc::stream("/Type/XObject/Subtype/Image/Width 1/Height 1/BitsPerComponent 8/ColorSpace/DeviceGray"
                              "/SMask 5 0 R",
                              std::string("\x80", 1)))
      .add(6, "<</Type/Font/Subtype/Type0/BaseFont/X/Encoding/Identity-H/DescendantFonts[6 0 R]>>");
  auto list = record(Page{testdoc::open(b), 0, core::ObjectRef{3, 0}});
  ASSERT_TRUE(list);
  // Both calls are tried on each operation, whatever its type, because a mismatch gives an empty
  // result and does no harm.
  for (std::size_t i = 0; i < list->ops.size(); ++i) {
    auto font = font_payload(*list, i);
    EXPECT_TRUE(!font || !*font) << i;
    auto image = image_payload(*list, i);
    // The image may fail or decode without its mask, and either is accepted. What must not happen
    // is a success that carries no bytes.
    if (image && *image) {
      EXPECT_FALSE((*image)->bytes.empty());
    }
  }
}

// ---- the event stream ----

TEST(ReplayEvents, BaseTransformByRotation) {
  // The point (100, 700) in the 612 x 792 box goes to y = 792 - 700 = 92 when upright. At 90 the
  // axes swap, giving (700, 100); at 180 x becomes 612 - 100 = 512; at 270 the result is (92,
  // 512). -90 equals 270, and 45 is treated as 0.
  const core::Rect box{0, 0, 612, 792};
  struct Case {
    std::int64_t rotation;
    core::Point expected;
  } cases[] = {{0, {100, 92}}, {90, {700, 100}}, {270, {92, 512}}, {-90, {92, 512}}, {180, {512, 700}}, {45, {100, 92}}};
  for (const Case& c : cases) {
    const core::Point p = core::transform(replay::base_transform(box, c.rotation, std::nullopt), {100, 700});
    EXPECT_EQ(p, c.expected) << c.rotation;
  }
  // An identity matrix must give the same result as no matrix: the flip of the y axis by the box
  // height, 792.
  EXPECT_EQ(replay::base_transform(box, 0, core::Matrix{}), (core::Matrix{1, 0, 0, -1, 0, 792}));
  // An unnormalised box orients like the normalised one.
  EXPECT_EQ(replay::base_transform({612, 792, 0, 0}, 0, std::nullopt), (core::Matrix{1, 0, 0, -1, 0, 792}));
}

TEST(ReplayEvents, DepthsAndUnbalancedRestores) {
  auto list = hand_made({display::Restore{}, display::Save{}, display::Save{}, display::Restore{}, display::Save{}});
  auto events = replay::build_events(list, std::nullopt, std::nullopt);
  ASSERT_TRUE(events);
  EXPECT_EQ(kinds(*events), "begin restore save save restore save end");
  // The depth is the one after the operation: the saves give 1 and 2, the restore goes back to 1,
  // and the last save gives 2 again. The first restore has nothing to undo and stays at 0. The end
  // event is at 0 although two saves are still open.
  const std::vector<std::uint64_t> depths = {0, 0, 1, 2, 1, 2, 0};
  for (std::size_t i = 0; i < events->size(); ++i) {
    EXPECT_EQ((*events)[i].depth, depths[i]) << i;
    EXPECT_EQ((*events)[i].sequence, i);
    // Each event, the framing ones included, carries the full transform from page to replay space.
    EXPECT_EQ((*events)[i].matrix, (core::Matrix{1, 0, 0, -1, 0, 792}));
  }
  // The begin event stands for no operation and so has no index. As nothing is culled here, an
  // operation's index is its sequence number minus 1.
  EXPECT_FALSE((*events)[0].op_index);
  EXPECT_EQ((*events)[1].op_index, 0u);
}

// An operation is dropped when its box, the clip and the area have no common part, but the state
// has to stay right, so saves, restores and clips are kept. Text in mode 7 is kept for the same
// reason, as it shapes the clip.
TEST(ReplayEvents, Culling) {
  // Replay space is the page upright with y down: page y 700 is 92.
  struct Case {
    const char* why;
    std::vector<DisplayOp> ops;
    // The area is in replay space, while the operations are in page space. A fill from y 0 to 9
    // lands at 783 to 792 and misses an area that ends at 100, while one from 700 to 709 lands at
    // 83 to 92 and meets it. An inverted area counts as empty and is not put in order.
    std::optional<core::Rect> area;
    // In the clip cases the boxes 10 to 20 and 30 to 40 do not overlap, so the second clip leaves
    // nothing to paint on. A stroke without a path has no box and is normally kept, but a clip at
    // y 742 to 792 puts it outside an area that ends at 100.
    const char* expected;
  } cases[] = {
      {"empty area keeps save, restore, clip", {display::Save{}, fill(0, 0, 9, 9), clip(0, 0, 9, 9), text_op(7),
                                                display::Restore{}},
       core::Rect{0, 0, 0, 0}, "begin save clip restore end"},
      {"inverted area is empty", {fill(0, 0, 9, 9)}, core::Rect{10, 10, 5, 20}, "begin end"},
      {"area misses the fill", {fill(0, 0, 9, 9)}, core::Rect{0, 0, 100, 100}, "begin end"},
      {"area meets the fill", {fill(0, 700, 9, 709)}, core::Rect{0, 0, 100, 100}, "begin fill end"},
      {"empty clip drops paint but not clipping text",
       {clip(10, 10, 20, 20), clip(30, 30, 40, 40), fill(0, 0, 612, 792), text_op(0), text_op(7)}, std::nullopt,
       "begin clip clip text end"},
      {"restore ends the clip", {display::Save{}, clip(10, 10, 20, 20), clip(30, 30, 40, 40), display::Restore{},
                                 fill(0, 0, 612, 792)},
       std::nullopt, "begin save clip clip restore fill end"},
      {"unmatched restore keeps the clip", {clip(10, 10, 20, 20), display::Restore{}, clip(30, 30, 40, 40),
                                            fill(0, 0, 612, 792)},
       std::nullopt, "begin clip restore clip end"},
      {"clip box culls against the area", {clip(0, 0, 50, 50), display::Stroke{}}, core::Rect{0, 0, 100, 100},
       "begin clip end"},
      {"boxless paint inside an area", {display::Stroke{}, display::Shading{}}, core::Rect{0, 0, 100, 100},
       "begin stroke shading end"},
      {"empty path clip changes nothing", {display::Clip{}, fill(0, 0, 9, 9)}, std::nullopt, "begin clip fill end"},
  };
  for (const Case& c : cases) {
    auto events = replay::build_events(hand_made(c.ops), std::nullopt, c.area);
    ASSERT_TRUE(events) << c.why;
    EXPECT_EQ(kinds(*events), c.expected) << c.why;
    // The selection lists the operations that survive and has no framing events, hence the 2 added
    // below. Both builders must cull alike, or a pixmap and an event stream of one area would
    // differ.
    auto selection = replay::build_selection(*hand_made(c.ops), std::nullopt, c.area);
    ASSERT_TRUE(selection) << c.why;
    EXPECT_EQ(selection->size() + 2, events->size()) << c.why;
  }
}

TEST(ReplayEvents, BoundsAreInReplaySpace) {
  display::Image image;
  image.ctm = core::Matrix{30, 0, 0, 20, 300, 300};
  // The caller's matrix works after the flip. For the fill, y 20 to 40 becomes 752 to 772 and
  // then, doubled, 1504 to 1544. The image covers x 300 to 330 and y 300 to 320, which gives 600
  // to 660 and 944 to 984.
  auto events = replay::build_events(hand_made({fill(10, 20, 30, 40), image}), core::Matrix{2, 0, 0, 2, 0, 0},
                                     std::nullopt);
  ASSERT_TRUE(events);
  EXPECT_EQ((*events)[1].bounds, (core::Rect{20, 1504, 60, 1544}));
  EXPECT_EQ((*events)[2].bounds, (core::Rect{600, 944, 660, 984}));
  EXPECT_FALSE((*events)[0].bounds);
}

TEST(ReplayEvents, GeometryErrors) {
  // Three messages separate the sources: this one is for the caller's matrix or area, the next for
  // a number in a recorded operation or its transformed value, and the last for a box whose
  // corners overflow although the matrix is finite.
  const std::string request = "replay geometry must be finite";
  const std::string recorded = "recorded replay geometry is nonfinite or overflows";
  const std::string bounds = "replay transformed bounds overflow";
  display::Image huge_corner;
  huge_corner.ctm = core::Matrix{1e308, 0, 0, 1, 1e308, 0};  // finite, but e + a overflows
  // Neither this stroke nor the text below has any shape to draw, yet their line widths are
  // checked all the same, so bad numbers are refused before anything is culled for want of a box.
  display::Stroke wide;
  wide.line_width = kInf;
  display::Shading nan_shading;
  nan_shading.ctm.a = kNaN;
  display::Text glyphless = text_op(0);
  glyphless.line_width = kNaN;
  struct Case {
    const char* why;
    std::vector<DisplayOp> ops;
    // Finite input can still be refused. With a scale and an offset of 1e308, the flip's 792 is
    // multiplied by 1e308, which is beyond the largest double, about 1.8e308.
    std::optional<core::Matrix> matrix;
    std::optional<core::Rect> area;
    std::string expected;
  } cases[] = {
      {"NaN matrix", {}, core::Matrix{kNaN, 0, 0, 1, 0, 0}, std::nullopt, request},
      {"product overflows", {}, core::Matrix{1e308, 0, 0, 1e308, 1e308, 0}, std::nullopt, request},
      {"infinite area", {}, std::nullopt, core::Rect{0, 0, kInf, 1}, request},
      {"coordinate overflows under T", {fill(1e308, 0, 1e308, 10)}, core::Matrix{10, 0, 0, 10, 0, 0}, std::nullopt,
       recorded},
      {"NaN point", {display::Save{}, clip(kNaN, 0, 1, 1)}, std::nullopt, std::nullopt, recorded},
      {"infinite line width", {wide}, std::nullopt, std::nullopt, recorded},
      {"NaN shading matrix", {nan_shading}, std::nullopt, std::nullopt, recorded},
      {"NaN text line width", {glyphless}, std::nullopt, std::nullopt, recorded},
      {"image corner overflows", {huge_corner}, std::nullopt, std::nullopt, bounds},
  };
  for (const Case& c : cases) {
    // One bad number fails the whole build: no shortened event list is returned.
    auto events = replay::build_events(hand_made(c.ops), c.matrix, c.area);
    ASSERT_FALSE(events) << c.why;
    EXPECT_EQ(events.error().kind, ApiErrorKind::Value) << c.why;
    EXPECT_EQ(events.error().display(), c.expected) << c.why;
  }
}

// ---- replays ----

TEST(ReplayPixmap, Refusals) {
  // Two fills without save or restore, so operation 0 is the blue square and operation 1 the red
  // one, and 2 is the first index past the end.
  auto list = record(page_of("0 0 1 rg 10 10 100 100 re f 1 0 0 rg 200 200 50 50 re f"));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->ops.size(), 2u);
  auto rgb = image::pixmap::new_blank(20, 20, PixmapColorspace::RGB, false, 255);
  auto gray = image::pixmap::new_blank(20, 20, PixmapColorspace::Gray, false, 255);
  // A target without pixels is allowed and is used to show that the selection is checked even when
  // there is nothing to draw on.
  auto empty = image::pixmap::from_samples8(0, 0, PixmapColorspace::RGB, false, {});
  ASSERT_TRUE(rgb && gray && empty);
  struct Case {
    const char* why;
    const ApiPixmap* target;
    core::Matrix matrix;
    // The indices must rise strictly and stay below the operation count: {1, 0} falls, {1, 1}
    // repeats and {2} lies past the end of two operations.
    std::vector<std::uint64_t> selection;
    std::string expected;
  } cases[] = {
      {"gray target", &*gray, {}, {0}, "unsupported: replay target must be RGB or RGBA"},
      {"non-finite matrix", &*rgb, {kInf, 0, 0, 1, 0, 0}, {0}, "unsupported: invalid argument: nonfinite replay target transform"},
      {"decreasing selection", &*rgb, {}, {1, 0}, "unsupported: invalid argument: invalid replay selection order"},
      {"repeated index", &*rgb, {}, {1, 1}, "unsupported: invalid argument: invalid replay selection order"},
      {"index past the end", &*rgb, {}, {2}, "unsupported: invalid argument: invalid replay selection order"},
      {"empty target, bad selection", &*empty, {}, {0, 0},
       "unsupported: invalid argument: invalid replay selection order"},
  };
  for (const Case& c : cases) {
    auto drawn = replay_pixmap(*list, *c.target, c.matrix, 0, 0, c.selection);
    ASSERT_FALSE(drawn) << c.why;
    EXPECT_EQ(drawn.error().display(), c.expected) << c.why;
  }
  // An empty target with a good selection, and operations that draw nothing
  // on the target, give the target's own samples back.
  auto same = replay_pixmap(*list, *empty, {}, 0, 0, std::vector<std::uint64_t>{0, 1});
  ASSERT_TRUE(same);
  EXPECT_EQ(same->width, 0u);
  // The red square spans x 200 to 250, far to the right of the 20 pixel wide target.
  auto missed = replay_pixmap(*list, *rgb, {}, 0, 0, std::vector<std::uint64_t>{1});
  ASSERT_TRUE(missed);
  // Equal pointers, not just equal samples: when nothing is drawn, the target's buffer is handed
  // on without a copy.
  EXPECT_EQ(missed->bytes().data(), rgb->bytes().data());
  // The blue square, 10 pt in from the bottom left, seen from an origin
  // that puts the target's corner at (5, 777) in replay space.
  auto hit = replay_pixmap(*list, *rgb, {}, 5, 777, std::vector<std::uint64_t>{0});
  ASSERT_TRUE(hit);
  EXPECT_NE(hit->bytes().data(), rgb->bytes().data());
  // Rows are 20 pixels of 3 bytes without padding. A pixel plus the origin gives the replay point:
  // (10, 2) is (15, 779), and 792 - 779 is page y 13, inside the square that starts at 10. Pixel
  // (2, 2) is page x 7, to the left of it.
  const auto px = [&](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = hit->bytes().data() + (std::size_t{y} * 20 + x) * 3;
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  EXPECT_EQ(px(10, 2), (std::array<int, 3>{0, 0, 255}));  // page (15, 13)
  EXPECT_EQ(px(2, 2), (std::array<int, 3>{255, 255, 255}));  // page (7, 13)
}

TEST(ReplayTextPage, SelectionsAndLayout) {
  auto list = record(page_of("q 0 0 9 9 re f Q BT /F1 12 Tf 72 700 Td (Hello) Tj ET q 30 0 0 20 300 300 cm /Im1 Do Q"));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->ops.size(), 7u);  // save fill restore text save image restore
  const core::Rect target{0, 0, 612, 792};
  // The selection holds a save, a fill and a restore. With neither text nor image among them, no
  // text page is made.
  EXPECT_FALSE(replay_textpage(*list, std::vector<std::uint64_t>{0, 1, 2}, 7, {}, target));
  auto once = replay_textpage(*list, std::vector<std::uint64_t>{3}, 3, {}, target);
  // A repeated index is accepted here, while the pixmap replay refuses it. The text is still laid
  // out once: one block that reads Hello, not a doubled one.
  auto twice = replay_textpage(*list, std::vector<std::uint64_t>{3, 3}, 3, {}, target);
  ASSERT_TRUE(once && twice);
  ASSERT_EQ(once->blocks.size(), 1u);
  ASSERT_EQ(twice->blocks.size(), 1u);
  EXPECT_EQ(twice->blocks[0].lines[0].spans[0].text, "Hello");
  EXPECT_NEAR(once->blocks[0].bbox.x0, 72, 0.01);
  // The flags go from 3 to 7, which adds the 4 that keeps images, so the picture forms a second
  // block beside the text.
  auto all = replay_textpage(*list, std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5, 6}, 7, {}, target);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->blocks.size(), 2u);
  // Image placements land where the flipped unit square maps.
  auto transforms = textpage_transform(*list, core::Matrix{});
  ASSERT_TRUE(transforms.contains("snapshot-image-0"));
  // The image covers page y 300 to 320, so its top edge is at 792 - 320 = 472 with y pointing
  // down. The height stays positive, because the unit square is flipped along with the page.
  EXPECT_EQ(transforms["snapshot-image-0"], (core::Matrix{30, 0, 0, 20, 300, 472}));
}

// ---- assembled text pages ----

text::TextBlock image_block(const std::string& key) {
  // The key is the part that matters to these tests: it is looked up in the transforms and
  // replaced by the name given in the target.
  text::TextBlock b;
  b.type = text::kImageBlock;
  b.image = text::TextImageRef{1, 1, key};
  return b;
}

text::TextBlock text_block() {
  text::TextBlock b;
  b.type = text::kTextBlock;
  return b;
}

TEST(TextAssembly, AppendedImagesAreNamedOnce) {
  // A store without images is enough, since the test is about the names, transforms and flags that
  // the target receives.
  auto store = std::make_shared<const DisplayImageStore>();
  struct Case {
    const char* why;
    std::vector<std::string> held;
    // The new name is not the lowest free one: with Im1 and append-image-2 held, the numbers 0 and
    // 1 are free, yet the image is named 3. What counts is that a name in use is not given out
    // again.
    std::string expected;
  } cases[] = {
      {"empty store", {}, "append-image-0"},
      {"two held", {"append-image-0", "append-image-1"}, "append-image-2"},
      {"two held, one named 2", {"Im1", "append-image-2"}, "append-image-3"},
  };
  for (const Case& c : cases) {
    TextPageImageStore target;
    for (const std::string& key : c.held) target.images.emplace(key, TextPageImage{TextImageData{}, false});
    std::vector<text::TextBlock> blocks = {text_block(), image_block("snapshot-image-0")};
    // The blocks are changed in place: the image block gets its new key, and its matrix is filed
    // under that key instead of the recording's one. Each block, text or image, adds one flag
    // word.
    append_images(target, blocks, store, 7, {{"snapshot-image-0", core::Matrix{2, 0, 0, 2, 0, 0}}});
    ASSERT_EQ(blocks.size(), 2u) << c.why;
    EXPECT_EQ(blocks[1].image->key, c.expected) << c.why;
    EXPECT_EQ(target.transforms.at(c.expected), (core::Matrix{2, 0, 0, 2, 0, 0})) << c.why;
    EXPECT_EQ(target.block_flags, (std::vector<std::uint32_t>{7, 7})) << c.why;
  }
  // Without flag 4 the image blocks stay behind.
  TextPageImageStore target;
  std::vector<text::TextBlock> blocks = {image_block("snapshot-image-0"), text_block(), text_block()};
  // The flags 3 lack the 4, so the image block is removed from the vector. It leaves no image in
  // the target and no flag word, which keeps the words in step with the two remaining blocks.
  append_images(target, blocks, store, 3, {});
  EXPECT_EQ(blocks.size(), 2u);
  EXPECT_TRUE(target.images.empty());
  EXPECT_EQ(target.block_flags, (std::vector<std::uint32_t>{3, 3}));
}

TEST(TextAssembly, ExtendNumbersOnAndDispatchWritesPerBlockFlags) {
  auto list = record(page_of("BT /F1 12 Tf 72 700 Td (One) Tj ET BT /F1 12 Tf 72 400 Td (Two) Tj ET"));
  ASSERT_TRUE(list);
  TextPageSnapshot target;
  target.text.width = 612;
  target.text.height = 792;
  // Five blocks numbered 0 to 4 stand for a page that already has content, so the next free number
  // is 5.
  for (int i = 0; i < 5; ++i) {
    target.text.blocks.push_back(text_block());
    target.text.blocks.back().number = static_cast<std::uint64_t>(i);
  }
  // The target starts with one flag word per block, as extraction pairs the two by position.
  target.images.block_flags.assign(5, 3);
  auto laid = replay_textpage(*list, std::vector<std::uint64_t>{0, 1}, 3, {}, {0, 0, 612, 792});
  ASSERT_TRUE(laid);
  ASSERT_EQ(laid->blocks.size(), 2u);
  // The laid-out page is moved into the target and must not be read afterwards. Its two blocks
  // take the numbers 5 and 6, and the flags 3 are added once for each.
  extend(target, std::move(*laid), list->images, 3, {});
  ASSERT_EQ(target.text.blocks.size(), 7u);
  EXPECT_EQ(target.text.blocks[5].number, 5u);
  EXPECT_EQ(target.text.blocks[6].number, 6u);
  EXPECT_EQ(target.images.block_flags.size(), 7u);

  // Only as many blocks as there are flag words are written.
  TextPage two;
  two.blocks = {target.text.blocks[5], target.text.blocks[6]};
  TextPageImageStore one_flag;
  // One word for two blocks: the second block, Two, has no flags and is left out of both outputs.
  one_flag.block_flags = {3};
  auto text = extract_dispatch(one_flag, two, "text");
  ASSERT_TRUE(std::holds_alternative<std::string>(text));
  EXPECT_EQ(std::get<std::string>(text), "One\n");
  auto blocks = extract_dispatch(one_flag, two, "blocks");
  ASSERT_EQ(std::get<std::vector<text::BlockTuple>>(blocks).size(), 1u);
  // The tuple shows the number the block was given by the extension, not its position in this
  // smaller page.
  EXPECT_EQ(std::get<std::vector<text::BlockTuple>>(blocks)[0].number, 5);
}

TEST(TextAssembly, PromotingPageImages) {
  const Page page = page_of("q 30 0 0 20 300 300 cm /Im1 Do Q");
  // The text page is built from the page itself and not from a recording, so its image goes by the
  // resource name Im1 instead of a numbered key.
  TextPage built = text_page(page, 0, std::nullopt);
  auto store = promote_target_images(page, built);
  ASSERT_TRUE(store) << store.error().display();
  EXPECT_TRUE(store->images.contains("Im1"));
  // Each block gets the same flag word. The value 71 contains the 4 that keeps image blocks.
  EXPECT_EQ(store->block_flags, std::vector<std::uint32_t>(built.blocks.size(), 71));
  auto data = store->image_data("Im1");
  ASSERT_TRUE(data);
  EXPECT_EQ(data->width, 3u);

  // An inline image has its samples inside the content stream and no entry in the resources, so
  // there is no name to find it by. The promotion is refused as a whole.
  const Page inline_page = page_of("q 10 0 0 10 0 0 cm BI /W 1 /H 1 /BPC 8 /CS /G ID\n\x80\nEI Q");
  auto refused = promote_target_images(inline_page, text_page(inline_page, 0, std::nullopt));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "cannot promote an unresolved inline target image");
}

}  // namespace
}  // namespace pagewren::api
