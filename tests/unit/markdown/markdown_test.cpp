// The conversion entry: option checks and the order of the steps.
#include "markdown/markdown.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "markdown_test_support.h"

namespace pagewren::markdown {
namespace {

constexpr const char* kGeometry = "invalid argument: markdown_to_pdf: page geometry must be finite and non-negative";
constexpr const char* kPositive = "invalid argument: markdown_to_pdf: body_font_size must be positive";
constexpr const char* kMargins = "invalid argument: markdown_to_pdf: margins leave no usable content area";

// Takes pointers to members, so a table row can name the fields it changes while the others keep
// their defaults. `w` counts only when `other` is given.
Options with(double Options::*field, double v, double Options::*other = nullptr, double w = 0) {
  Options o;
  o.*field = v;
  if (other != nullptr) o.*other = w;
  return o;
}

TEST(MarkdownEntry, OptionChecks) {
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  double Options::*fields[] = {&Options::page_width,    &Options::page_height, &Options::margin_top,
                               &Options::margin_right,  &Options::margin_bottom, &Options::margin_left,
                               &Options::body_font_size};
  for (auto field : fields) {
    // NaN compares false with every number, so a test for `v < 0` alone would let it through. The
    // body size is among the fields: -1 there gives the geometry error, while zero, below, gives
    // the positive-size one.
    for (const double bad : {nan, inf, -inf, -1.0}) {
      Options o;
      o.*field = bad;
      const auto status = validate_options(o);
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().display(), kGeometry);
    }
  }
  // The default margins take 144 points, so width 166 leaves 22 and passes, while 165.9 leaves
  // 21.9 and fails: the limit itself is allowed. Negative zero equals zero, so it is accepted as a
  // margin and refused as a body size.
  const struct {
    const char* name;
    Options o;
    const char* error;  // empty: accepted
  } cases[] = {
      {"defaults", Options{}, ""},
      {"zero body size", with(&Options::body_font_size, 0), kPositive},
      {"negative zero body size", with(&Options::body_font_size, -0.0), kPositive},
      {"width 166 leaves exactly two lines", with(&Options::page_width, 166), ""},
      {"width 165.9", with(&Options::page_width, 165.9), kMargins},
      {"height", with(&Options::page_height, 165.9), kMargins},
      {"negative zero margins", with(&Options::margin_top, -0.0, &Options::margin_right, -0.0), ""},
      {"subnormal body size", with(&Options::body_font_size, 5e-324), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto status = validate_options(c.o);
    if (std::string_view(c.error).empty()) {
      EXPECT_TRUE(status);
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().display(), c.error);
    }
  }
}

TEST(MarkdownEntry, StepsRunInOrder) {
  // Options before fonts, fonts before the Markdown, the Markdown before
  // images.
  std::string huge_table = "|" + std::string(8000, '|') + "\n|" + std::string(4000, '-') + "|" + std::string(4000, '|') + "\n";
  for (int i = 0; i < 100; ++i) huge_table += "x\n";
  // Size, font and table are all bad at once, so the message tells which check ran first. Mending
  // the size then brings out the font error.
  Options bad_font;
  bad_font.font = "nope";
  bad_font.body_font_size = 0;
  EXPECT_EQ(markdown_to_pdf(huge_table, bad_font).error().display(), kPositive);
  bad_font.body_font_size = 11;
  EXPECT_EQ(markdown_to_pdf(huge_table, bad_font).error().display(),
            "unsupported: fontfile: not a parseable TTF/OTF or face index out of bounds");
  EXPECT_EQ(markdown_to_pdf(huge_table + "![](x.png)", Options{}).error().display(),
            "invalid argument: markdown_to_pdf: table too large");
  // The same image fails when alone, so the table error above won by order.
  EXPECT_EQ(markdown_to_pdf("![](x.png)", Options{}).error().display(),
            "invalid argument: markdown_to_pdf: relative image path requires base_dir");
}

TEST(MarkdownEntry, TinyBodySizesFinish) {
  // A subnormal body size passes the checks; code chunks must still end.
  for (const double size : {5e-324, 1e-300, 1e-9}) {
    SCOPED_TRACE(size);
    Options o;
    o.body_font_size = size;
    // At 5e-324 half the body size rounds to zero, and at 1e-300 adding a line height to a
    // coordinate such as 72 leaves it unchanged. A loop that waited for the position to move would
    // never end.
    const auto pdf = markdown_to_pdf("# H\n\n```\na\nb\nc\n```\n\n- x\n\n| a |\n|-|\n| b |\n\n> q", o);
    EXPECT_TRUE(pdf) << pdf.error().display();
  }
}

}  // namespace
}  // namespace pagewren::markdown
