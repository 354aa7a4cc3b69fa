// The JSON text form: exact member order and number text, string escapes,
// image blocks with base64 data, raw characters.
#include <gtest/gtest.h>

#include "output_test_page.h"
#include "text/output/forms.h"
#include "text/subset_names.h"

namespace pagewren::text {
namespace {

using namespace testpage;

// Compares the output of json_page and json_string with literal text, so a change in member order,
// number format or escaping fails a test. Pages come from the testpage helpers, and image bytes
// from a source that knows one key. Some tests compare a whole page, others search for the part
// that matters. One test switches the process-wide subset_fontnames flag on around a single call.
class OneImage : public TextImageSource {
 public:
  std::optional<TextImageData> image_data(std::optional<std::string_view> key) const override {
    // The size given here is 2 by 3 while the test's block says 64 by 48, so the output shows
    // which of the two was used. A null key compares unequal to "Im0" and also gets nothing.
    if (key == "Im0") return TextImageData{"png", "abc", 1, 8, 2, 3, 96, 96};
    return std::nullopt;
  }
  std::optional<core::Matrix> image_transform(std::optional<std::string_view>) const override {
    // No transform is offered, so the one in the output cannot have come from the source.
    return std::nullopt;
  }
};

TEST(OutputJson, EmptyPage) {
  EXPECT_EQ(serialize::json_page(page({}), false, 71, nullptr), R"({"width":612,"height":792,"blocks":[]})");
}

// One character "A" at (10, 20), size 10, 5 wide.
TextPage one_char_page() {
  auto cs = chars(U"A", 10, 20);
  // Must happen before the chars are moved into the span. The 3 then shows up as seq of the char,
  // span, line and block.
  number_chars(cs, 3);
  TextSpan s = span(std::move(cs), "Helv", 10, 18, 255);
  s.shape().text_matrix = {1, 0, 0, 1, 0.5, 0};
  return page({block({line({s}, 0)}, 0)}, 100.5, 200);
}

TEST(OutputJson, TextBlockExact) {
  // Everything up to the point where the two forms part. The box follows from baseline 20 and size
  // 10: top 20 - 8 = 12, bottom 20 + 2 = 22, right edge 10 + 5 = 15.
  const std::string block_head =
      R"({"width":100.5,"height":200,"blocks":[{"type":0,"bbox":[10,12,15,22],"number":0,"seq":3,"lines":[)"
      R"({"wmode":0,"dir":[1,0],"bbox":[10,12,15,22],"number":0,"seq":3,"spans":[)"
      R"({"size":10,"flags":18,"font":"Helv","color":255,"ascender":0.8,"descender":-0.2,"origin":[10,20],)"
      R"("bbox":[10,12,15,22],"declared_size":10,"rendered_size":10,"matrix":[10,0,0,10,10,20],)"
      R"("text_matrix":[1,0,0,1,0.5,0],"ctm":[1,0,0,1,0,0],"dir":[1,0],"quad":[10,12,15,12,10,22,15,22],"seq":3,)";
  const TextPage p = one_char_page();
  EXPECT_EQ(serialize::json_page(p, false, 71, nullptr), block_head + R"("text":"A"}]}]}]})");
  // The raw form differs only in "chars" replacing "text".
  EXPECT_EQ(serialize::json_page(p, true, 71, nullptr),
            block_head + R"("chars":[{"origin":[10,20],"bbox":[10,12,15,22],"c":"A","matrix":[10,0,0,10,10,20],)"
                         R"("quad":[10,12,15,12,10,22,15,22],"rendered_size":10,"seq":3,"synthetic":false}]}]}]}]})");
}

TEST(OutputJson, LineWithoutSpansAndSplitRunsWriteNull) {
  EXPECT_NE(serialize::json_page(page({block({line({})})}), false, 0, nullptr).find(R"("spans":[])"),
            std::string::npos);

  auto cs = chars(U"ab", 0, 10);
  // Only the second char is tagged, so the span splits into two runs. The second does not start at
  // the span's first char and has no matrices to write, hence the nulls.
  cs[1].subset_name = std::make_shared<const std::string>("XYZABC+F");
  const TextPage p = page({block({line({span(std::move(cs), "F")})})});
  // The flag outlives the test, so it goes back to off right after the one call that needs it;
  // otherwise later pages in this process would be split too.
  subset_fontnames.store(true);
  const std::string json = serialize::json_page(p, false, 0, nullptr);
  subset_fontnames.store(false);
  EXPECT_NE(json.find(R"("font":"XYZABC+F")"), std::string::npos);
  EXPECT_NE(json.find(R"("text_matrix":null,"ctm":null)"), std::string::npos);
}

TEST(OutputJson, StringEscapes) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"a\"b", R"("a\"b")"},
      {"a\\b", R"("a\\b")"},
      {"\t\n\r", R"("\t\n\r")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"caf\xc3\xa9/x", "\"caf\xc3\xa9/x\""},
      {"bad\xff", "\"bad\xef\xbf\xbd\""},  // ill-formed UTF-8 repaired
  };
  for (const auto& c : cases) {
    std::string out;
    serialize::json_string(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

TEST(OutputJson, ImageBlocks) {
  const TextPage p = page({image_block({10, 20, 110, 70}, 0, 64, 48, "Im0"), text_block(U"x", 0, 300, 1),
                           image_block({10, 20, 110, 70}, 2, 64, 48, "Other")});
  OneImage src;
  const std::string json = serialize::json_page(p, false, 71, &src);
  // Width and height come from the source's data, not the block. "size" counts the 3 raw bytes,
  // not the 4 base64 characters. The transform maps the unit square onto the box: 100 wide, 50
  // high, at (10, 20).
  EXPECT_NE(json.find(R"({"type":1,"bbox":[10,20,110,70],"number":0,"width":2,"height":3,"ext":"png",)"
                      R"("colorspace":1,"xres":96,"yres":96,"bpc":8,"transform":[100,0,0,50,10,20],"size":3,)"
                      R"("image":"YWJj"})"),
            std::string::npos)
      << json;
  // The source does not know "Other", so the block's own 64 by 48 is written and the members
  // describing the data are empty or zero.
  EXPECT_NE(json.find(R"({"type":1,"bbox":[10,20,110,70],"number":2,"width":64,"height":48,"ext":"",)"
                      R"("colorspace":0,"xres":0,"yres":0,"bpc":0,"transform":[100,0,0,50,10,20],"size":0,)"
                      R"("image":""})"),
            std::string::npos)
      << json;
  // Without flag 4 no image block is written and the text block keeps its number.
  const std::string no_images = serialize::json_page(p, false, 3, &src);
  // 71 is 64 + 4 + 2 + 1 and includes flag 4; 3 does not.
  EXPECT_EQ(no_images.find(R"("type":1)"), std::string::npos);
  EXPECT_NE(no_images.find(R"("blocks":[{"type":0,"bbox":[0,292,5,302],"number":1,)"), std::string::npos);
}

}  // namespace
}  // namespace pagewren::text
