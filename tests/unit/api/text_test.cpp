// The facade's text road: building (and clipping) a page's text page, the
// output-form table with its default flags, the page's image source and the
// page search.
#include "api/text.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <variant>

#include "../text/text_test_doc.h"

namespace pagewren::api {
namespace {

// One page (612 x 792): "Hello World" in 12 pt Helvetica at (72, 720), then
// "second line" 14 pt below it, and, when `image` is set, the image XObject
// /Im1 drawn at 100 x 50 and an inline image.
Page hello_page(bool image = false) {
  auto b = testdoc::one_page();
  std::string content = "BT /F1 12 Tf 72 720 Td (Hello World) Tj 0 -14 Td (second line) Tj ET";
  if (image) content += " q 100 0 0 50 72 500 cm /Im1 Do Q q 20 0 0 20 300 300 cm BI /W 1 /H 1 /CS /G /BPC 8 ID \x80 EI Q";
  b.add(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents 4 0 R"
           "/Resources<</Font<</F1 5 0 R>>/XObject<</Im1 6 0 R>>>>>>")
      .add(4, testdoc::stream("", content))
      .add(5, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>")
      .add(6, testdoc::stream("/Type/XObject/Subtype/Image/Width 1/Height 1/ColorSpace/DeviceGray/BitsPerComponent 8",
                                    "\x80"));
  auto store = testdoc::open(b);
  return Page{store, 0, core::ObjectRef{3, 0}};
}

std::size_t image_blocks(const TextPage& page) {
  std::size_t n = 0;
  for (const auto& b : page.blocks) n += b.image ? 1 : 0;
  return n;
}

TEST(TextFacade, FormsAndTheirDefaultFlags) {
  const Page page = hello_page();
  ASSERT_TRUE(page.store);
  struct Case {
    const char* format;
    std::size_t alternative;  // 0 string, 1 blocks, 2 words, 3 dict
  } cases[] = {{"text", 0}, {"TEXT", 0}, {"Dict", 0}, {"nonsense", 0}, {"html", 0}, {"xhtml", 0}, {"xml", 0},
               {"json", 0}, {"rawjson", 0}, {"blocks", 1},  {"words", 2}, {"dict", 3},  {"rawdict", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const TextOutput out = get_text(page, c.format, std::nullopt, nullptr);
    EXPECT_EQ(out.index(), c.alternative);
  }
  // Unknown names and other letter cases are the plain text.
  const auto text = std::get<std::string>(get_text(page, "text", std::nullopt, nullptr));
  EXPECT_EQ(text, "Hello World\nsecond line\n");
  EXPECT_EQ(std::get<std::string>(get_text(page, "TEXT", std::nullopt, nullptr)), text);
  EXPECT_EQ(std::get<std::string>(get_text(page, "", std::nullopt, nullptr)), text);

  const auto words = std::get<std::vector<text::WordTuple>>(get_text(page, "words", std::nullopt, nullptr));
  ASSERT_EQ(words.size(), 4u);
  EXPECT_EQ(words[0].text, "Hello");
  EXPECT_EQ(words[3].text, "line");
  // Words ignore flags.
  EXPECT_EQ(std::get<std::vector<text::WordTuple>>(get_text(page, "words", 0xFFFFFFFFu, nullptr)).size(), 4u);

  const auto raw = std::get<TextDict>(get_text(page, "rawdict", std::nullopt, nullptr));
  EXPECT_TRUE(raw.raw);
  EXPECT_EQ(raw.width, 612);
  EXPECT_EQ(raw.height, 792);
  ASSERT_EQ(raw.blocks.size(), 1u);
  const auto& block = std::get<text::OutputTextBlock>(raw.blocks[0]);
  ASSERT_EQ(block.lines.size(), 2u);
  EXPECT_EQ(block.lines[0].spans[0].chars.size(), 11u);
  EXPECT_FALSE(std::get<TextDict>(get_text(page, "dict", std::nullopt, nullptr)).raw);
}

TEST(TextFacade, ImageBlocksFollowTheFlags) {
  const Page page = hello_page(true);
  ASSERT_TRUE(page.store);
  const TextPage tp = text_page(page, 0, std::nullopt);
  ASSERT_EQ(image_blocks(tp), 2u);
  struct Case {
    const char* format;
    std::optional<std::uint32_t> flags;
    std::size_t blocks;
  } cases[] = {{"dict", std::nullopt, 3}, {"dict", 3, 1}, {"dict", 4, 3}, {"rawdict", 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + (c.flags ? std::to_string(*c.flags) : "none"));
    EXPECT_EQ(std::get<TextDict>(get_text(page, c.format, c.flags, &tp)).blocks.size(), c.blocks);
  }
  EXPECT_EQ(dict_blocks(page, tp, 71).size(), 3u);
  EXPECT_EQ(dict_blocks(page, tp, 67 & ~4u).size(), 1u);
  const auto blocks = std::get<std::vector<text::BlockTuple>>(get_text(page, "blocks", std::nullopt, &tp));
  EXPECT_EQ(blocks.size(), 1u);  // 67 leaves images out
  EXPECT_EQ(std::get<std::vector<text::BlockTuple>>(get_text(page, "blocks", 71, &tp)).size(), 3u);

  // JSON takes 71 by default, so it writes image blocks unless told not to.
  const auto json = [&](std::optional<std::uint32_t> flags) {
    return std::get<std::string>(get_text(page, "json", flags, &tp));
  };
  EXPECT_NE(json(std::nullopt).find("\"type\":1"), std::string::npos);
  EXPECT_EQ(json(3).find("\"type\":1"), std::string::npos);

  // The XObject's block carries the image as extraction writes it (a PNG);
  // the inline image, which has no key to look up, carries none.
  const TextOutput dict = get_text(page, "dict", std::nullopt, &tp);
  std::size_t with_data = 0, without = 0;
  for (const auto& b : std::get<TextDict>(dict).blocks) {
    if (const auto* image = std::get_if<text::OutputImageBlock>(&b)) {
      if (image->ext == "png" && image->size > 0) ++with_data;
      if (image->ext.empty() && image->size == 0) ++without;
    }
  }
  EXPECT_EQ(with_data, 1u);
  EXPECT_EQ(without, 1u);
}

TEST(TextFacade, PageImageSource) {
  const Page page = hello_page(true);
  ASSERT_TRUE(page.store);
  const auto names = page_image_names(page);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names.at("Im1"), 6u);
  PageImageSource source(page);
  EXPECT_FALSE(source.image_data(std::nullopt));
  EXPECT_FALSE(source.image_data("Missing"));
  EXPECT_FALSE(source.image_transform("Im1"));
  const auto im1 = source.image_data("Im1");
  ASSERT_TRUE(im1);
  EXPECT_EQ(im1->ext, "png");
  EXPECT_EQ((std::array{im1->n, im1->bpc, im1->width, im1->height, im1->xres, im1->yres}),
            (std::array<std::uint32_t, 6>{1, 8, 1, 1, 96, 96}));

  const TextPage tp = text_page(page, 0, std::nullopt);
  auto images = collect_page_images(page, tp);
  ASSERT_FALSE(images);
  EXPECT_EQ(images.error().kind, ApiErrorKind::Decode);
  // The XObject is read; the inline image after it cannot be looked up.
  EXPECT_EQ(images.error().display(), "cannot promote an unresolved inline target image");

  TextPage xobject_only = tp;
  std::erase_if(xobject_only.blocks, [](const text::TextBlock& b) { return b.image && !b.image->key; });
  images = collect_page_images(page, xobject_only);
  ASSERT_TRUE(images) << images.error().display();
  EXPECT_EQ(images->size(), 1u);

  TextPage inline_only = tp;
  std::erase_if(inline_only.blocks, [](const text::TextBlock& b) { return !b.image || b.image->key; });
  ASSERT_EQ(inline_only.blocks.size(), 1u);
  images = collect_page_images(page, inline_only);
  ASSERT_FALSE(images);
  EXPECT_EQ(images.error().display(), "cannot promote an unresolved inline target image");

  TextPage no_images = tp;
  std::erase_if(no_images.blocks, [](const text::TextBlock& b) { return b.image.has_value(); });
  images = collect_page_images(page, no_images);
  ASSERT_TRUE(images);
  EXPECT_TRUE(images->empty());
}

TEST(TextFacade, ClippedTextPages) {
  const Page page = hello_page();
  ASSERT_TRUE(page.store);
  // The first line sits between y 62.4 and 74.4 (text space, y down).
  const TextPage top = text_page(page, 0, core::Rect{0, 60, 612, 75});
  EXPECT_EQ(top.width, 612);
  EXPECT_EQ(top.height, 15);
  EXPECT_EQ(std::get<std::string>(get_text(page, "text", std::nullopt, &top)), "Hello World\n");
  for (const core::Rect& clip : {core::Rect{10, 10, 10, 50}, core::Rect{50, 10, 10, 50}}) {
    const TextPage empty = text_page(page, 0, clip);
    EXPECT_TRUE(empty.blocks.empty());
    EXPECT_EQ(empty.width, 0);
    EXPECT_EQ(empty.height, 0);
    EXPECT_EQ(std::get<std::string>(get_text(page, "text", std::nullopt, &empty)), "");
  }
}

TEST(TextFacade, SearchHonoursClipAndHitLimit) {
  const Page page = hello_page();
  ASSERT_TRUE(page.store);
  struct Case {
    const char* needle;
    SearchOptions options;
    std::size_t hits;
  } cases[] = {
      {"l", {}, 4},                                 // He-ll-o Wor-l-d, l-ine
      {"l", {std::nullopt, 1}, 1},                  //
      {"L", {core::Rect{0, 60, 612, 75}, 0}, 3},    // first line only
      {"hello world", {}, 1},                       //
      {"absent", {}, 0},                            //
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.needle);
    EXPECT_EQ(search_for(page, c.needle, c.options, nullptr).size(), c.hits);
  }
  // A given text page is searched as it is.
  const TextPage top = text_page(page, 0, core::Rect{0, 60, 612, 75});
  EXPECT_EQ(search_for(page, "line", {}, &top).size(), 0u);
  EXPECT_EQ(search_for(page, "line", {}, nullptr).size(), 1u);
}

TEST(TextFacade, BboxLogAndTextTrace) {
  const Page page = hello_page(true);
  ASSERT_TRUE(page.store);
  std::vector<std::string> ops;
  for (const auto& entry : get_bboxlog(page)) ops.push_back(entry.op);
  // Page order of the text page: the text block, then the two images.
  EXPECT_EQ(ops, (std::vector<std::string>{"fill-text", "fill-text", "fill-image", "fill-image"}));
  const auto trace = get_texttrace(page);
  ASSERT_EQ(trace.size(), 2u);
  EXPECT_EQ(trace[0].font, "Helvetica");
  EXPECT_EQ(trace[0].chars.size(), 11u);
  EXPECT_EQ(trace[1].chars.size(), 11u);

  // An unreadable page gives empty results.
  const Page missing{page.store, 0, core::ObjectRef{99, 0}};
  EXPECT_TRUE(get_bboxlog(missing).empty());
  EXPECT_TRUE(get_texttrace(missing).empty());
}

}  // namespace
}  // namespace pagewren::api
