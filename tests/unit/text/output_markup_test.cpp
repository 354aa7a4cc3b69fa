// The HTML, XHTML and XML forms: exact element text, escaping, and font
// names that cannot inject style or markup.
#include <gtest/gtest.h>

#include "output_test_page.h"
#include "text/output/forms.h"

namespace pagewren::text {
namespace {

using namespace testpage;

// A line at (72, 700, 300, 712) with spans of declared sizes 10 and 12.
TextPage styled_page() {
  // Flags 18 come out as bold and italic, and colour 255 as #0000ff. The second span leaves both
  // at their defaults.
  TextSpan a = span(chars(U"a<b", 72, 710), "Times", 10, 18, 255);
  TextSpan b = span(chars(U"&\"'>", 100, 710, 12), "Foo;Bar{x}\"", 12);
  TextLine l = line({a, b});
  // The corners are stored swapped, yet the page expects top 700 and left 72. This is set before
  // the line is copied into its block; later it would have no effect there.
  l.bbox = {300, 712, 72, 700};
  return page({block({l}), image_block({100, 50, 20, 10}, 1)}, 612, 792);
}

TEST(OutputHtml, ExactPage) {
  const TextPage p = styled_page();
  // Both forms end the paragraph with this text and differ only in the opening tags. In element
  // text the quotes stay bare, while &, < and > are escaped.
  const std::string para =
      R"(<span style="font-family:Times;font-size:10pt;color:#0000ff;font-weight:bold;font-style:italic">a&lt;b</span>)"
      R"(<span style="font-family:FooBarx;font-size:12pt;color:#000000">&amp;"'&gt;</span></p>)"
      "\n";
  // Box (100, 50, 20, 10) is swapped as well: left 20, top 10, width 100 - 20 = 80, height 50 - 10
  // = 40.
  const std::string img = R"(<img style="top:10pt;left:20pt;width:80pt;height:40pt;pointer-events:none"/>)"
                          "\n";
  EXPECT_EQ(serialize::html_page(p), R"(<div id="page0" style="width:612pt;height:792pt">)"
                                     "\n"
                                     R"(<p style="top:700pt;left:72pt;line-height:12pt">)" +
                                         para + img + "</div>\n");
  EXPECT_EQ(serialize::xhtml_page(p), "<div id=\"page0\">\n<p>" + para + img + "</div>\n");
}

TEST(OutputHtml, LineWithoutSpans) {
  TextLine l;
  // The box is 2 high, but the expected line height is 0, so the height does not come from the
  // box. The paragraph is still written, only empty.
  l.bbox = {1, 2, 3, 4};
  const TextPage p = page({block({l})});
  EXPECT_EQ(serialize::html_page(p), "<div id=\"page0\" style=\"width:612pt;height:792pt\">\n"
                                     "<p style=\"top:2pt;left:1pt;line-height:0pt\"></p>\n</div>\n");
}

TEST(OutputHtml, FontNamesCannotInjectStyle) {
  // Characters that could end the declaration or the attribute are dropped one by one and the rest
  // closes up. Commas, plus signs, spaces and letters outside ASCII stay, and an ill-formed byte
  // becomes U+FFFD.
  const struct {
    std::string name, family;
  } cases[] = {
      {"ABCDEF+Arial,Bold", "ABCDEF+Arial,Bold"},
      {"Foo;Bar{x}\"", "FooBarx"},
      {"x;background:url(http://evil/)", "xbackgroundurlhttpevil"},
      {"a&#59;b", "a59b"},
      {"a\\3b b", "a3b b"},
      {"a/**/b'c<d>", "abcd"},
      {"MS \xe6\x98\x8e\xe6\x9c\x9d", "MS \xe6\x98\x8e\xe6\x9c\x9d"},
      {std::string("a\x01\xc2\x85z", 5), "az"},  // C0 and C1 controls
      {"bad\xff", "bad\xef\xbf\xbd"},
  };
  for (const auto& c : cases) EXPECT_EQ(serialize::css_font_family(c.name), c.family) << c.name;
}

TEST(OutputHtml, TextEscapesAndDropsControls) {
  // The length 14 covers nine visible characters and five controls. 0x01 and 0x0B vanish, tab and
  // newline stay, and the carriage return is written as a reference because an XML parser would
  // read a bare one as a newline.
  EXPECT_EQ(serialize::html_escape(std::string("<a & b>\"'\x01\x0b\t\r\n", 14)), "&lt;a &amp; b&gt;\"'\t&#13;\n");
  EXPECT_EQ(serialize::html_escape("x\xef\xbf\xbfy"), "xy");
}

TEST(OutputXml, EmptyPage) {
  EXPECT_EQ(serialize::xml_page(page({}, 595.5, 842)),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<page id=\"page0\" width=\"595.5\" height=\"842\">\n"
            "</page>\n");
}

TEST(OutputXml, ExactPage) {
  // The declared size 9.5 goes into the font element, while the boxes come from chars of size 10.
  // Colour 65280 is 0x00FF00.
  TextSpan s = span(chars(U"<A", 10, 20), "O'Font", 9.5, 18, 65280);
  TextLine l = line({s}, 0);
  // Added after line() has built the line. A span without chars still gets its font element, with
  // nothing inside.
  l.spans.push_back(span({}, ""));
  l.wmode = 1;
  l.dir = {0, -1};
  const TextPage p = page({image_block({100, 50, 20, 10}, 0), block({l}, 1)}, 100, 50);
  EXPECT_EQ(serialize::xml_page(p),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<page id=\"page0\" width=\"100\" height=\"50\">\n"
            "<image bbox=\"20 10 100 50\"/>\n"
            "<block bbox=\"10 12 20 22\" justify=\"unknown\">\n"
            "<line bbox=\"10 12 20 22\" wmode=\"1\" dir=\"0 -1\" flags=\"0\" text=\"&lt;A\">\n"
            "<font name=\"O&apos;Font\" size=\"9.5\">\n"
            "<char quad=\"10 12 15 12 10 22 15 22\" x=\"10\" y=\"20\" bidi=\"0\" color=\"#00ff00\" alpha=\"#ff\" "
            "flags=\"18\" c=\"&lt;\"/>\n"
            "<char quad=\"15 12 20 12 15 22 20 22\" x=\"15\" y=\"20\" bidi=\"0\" color=\"#00ff00\" alpha=\"#ff\" "
            "flags=\"18\" c=\"A\"/>\n"
            "</font>\n"
            "<font name=\"\" size=\"10\">\n"
            "</font>\n"
            "</line>\n"
            "</block>\n"
            "</page>\n");
}

TEST(OutputXml, Escape) {
  // Unlike html_escape, this one also turns tabs, newlines and both quotes into references. Its
  // output lands in attribute values, where a parser would turn a bare tab or newline into a
  // space.
  const struct {
    std::string in, out;
  } cases[] = {
      {"\"&'<>", "&quot;&amp;&apos;&lt;&gt;"},
      {"a\tb\nc\rd", "a&#9;b&#10;c&#13;d"},
      {std::string("a\0b\x08\x1f", 5), "ab"},
      {"\xef\xbf\xbe\xef\xbf\xbf\xef\xbf\xbd", "\xef\xbf\xbd"},  // noncharacters dropped
      {"\xc3\xa9", "\xc3\xa9"},
      {"\xc3", "\xef\xbf\xbd"},
  };
  for (const auto& c : cases) EXPECT_EQ(serialize::xml_escape(c.in), c.out);
}

TEST(OutputXml, BlackIsSixDigits) {
  // The colour is left at its default of 0, which must be padded to six digits and not printed as
  // a single one.
  const TextPage p = page({text_block(U"x", 0, 10)});
  EXPECT_NE(serialize::xml_page(p).find("color=\"#000000\""), std::string::npos);
}

}  // namespace
}  // namespace pagewren::text
