// Page resources and content streams: operand text, fresh resource names,
// appending content on top, optional-content property names, page space.
#include "edit/resources.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "edit_test_support.h"

namespace pagewren::edit::resources {
namespace {

using core::PdfObject;
using testing::content_numbers;
using testing::key_text;
using testing::one_page;
using testing::stream_text;

TEST(ContentText, Numbers) {
  const double inf = std::numeric_limits<double>::infinity();
  // Two zeros are pinned apart here: -0.0 gives 0, while -0.00001 only rounds to zero and keeps
  // its sign as -0. Both read as zero in PDF.
  const std::vector<std::pair<double, std::string>> cases = {
      {2.0, "2"},
      {-3.0, "-3"},
      {612.0, "612"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333"},
      {12.34567, "12.3457"},
      {72.123456, "72.1235"},
      {0.99999, "1"},
      {0.00001, "0"},
      {-0.00001, "-0"},
      {-0.0, "0"},
      {0.00005, "0.0001"},       // the double lies just above the tie
      {1e15, "1000000000000000"},
      {9.2e18, "9200000000000000000"},
      {1e20, "100000000000000000000.0"},  // past 2^63: kept a real
      {-1e30, "-1000000000000000019884624838656.0"},
      {1000000000000000.5, "1000000000000000.5"},
      {inf, "0"},
      {-inf, "0"},
      {std::nan(""), "0"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(fmt_num(v), text) << v;
}

TEST(ContentText, StringsNamesAndColours) {
  EXPECT_EQ(escape_string("a(b)c\\"), "a\\(b\\)c\\\\");
  EXPECT_EQ(escape_string("\n\r\t\b\f"), "\\n\\r\\t\\b\\f");
  EXPECT_EQ(escape_string("\xE9\x01"), "\xE9\x01");  // passed through, no octal escapes
  EXPECT_EQ(name_token("F0"), "/F0");
  // Space, slash and parentheses would end a name token, so each becomes # and two hex digits: the
  // space is #20, the slash #2F.
  EXPECT_EQ(name_token("a b/c(d)"), "/a#20b#2Fc#28d#29");
  EXPECT_EQ(name_token("\xC3\xBC"), "/#C3#BC");
  EXPECT_EQ(fill_rgb_op({1, 0.5, 0}), "1 0.5 0 rg");
  // Components are clamped to 0..1: 2 becomes 1, -1 becomes 0, and NaN becomes 0 too.
  EXPECT_EQ(fill_rgb_op({2, -1, std::nan("")}), "1 0 0 rg");
  EXPECT_EQ(stroke_rgb_op({0, 0, 0}), "0 0 0 RG");
}

// The new name is the prefix plus the lowest number not yet used within the same category. With
// Img0 and Img2 taken the gap gives Img1, and an Img0 among the fonts does not count against
// /XObject.
TEST(Resources, FreshNamesPerCategory) {
  struct Case {
    const char* what;
    std::string page;
    std::string expected_name;
  };
  const std::vector<Case> cases = {
      {"no resources", "", "Img0"},
      {"Img0 and Img2 taken", "/Resources << /XObject << /Img0 9 0 R /Img2 9 0 R >> >>", "Img1"},
      {"Img0 in another category", "/Resources << /Font << /Img0 9 0 R >> >>", "Img0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto store = one_page(c.page).open();
    // The page is addressed by object number and generation, here object 3 of generation 0, not by
    // page index.
    const PageTarget t{*store, {3, 0}};
    auto name = add_named_resource(t, "XObject", "Img", PdfObject::ref(9));
    ASSERT_TRUE(name) << name.error().display();
    EXPECT_EQ(*name, c.expected_name);
    EXPECT_EQ(key_text(*store, 3, "Resources").find("/" + c.expected_name + " 9 0 R") != std::string::npos, true)
        << key_text(*store, 3, "Resources");
  }
  auto store = one_page().open();
  const PageTarget t{*store, {3, 0}};
  // Object 9 is registered twice on purpose: the second call does not look for an existing entry
  // and hands out Img1. Compare oc_property_name below, which does reuse one.
  EXPECT_EQ(add_named_resource(t, "XObject", "Img", PdfObject::ref(9)), "Img0");
  EXPECT_EQ(add_named_resource(t, "XObject", "Img", PdfObject::ref(9)), "Img1");
}

TEST(Resources, SharedAndInheritedResources) {
  // Pages 3 and 4 share /Resources 5; page 6 inherits from the /Pages node.
  auto store = testpdf::rooted()
                   .add(1, "<< /Type /Catalog /Pages 2 0 R >>")
                   .add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 6 0 R] /Count 3 /Resources << /Font << /F1 7 0 R >> >> >>")
                   .add(3, "<< /Type /Page /Parent 2 0 R /Resources 5 0 R >>")
                   .add(4, "<< /Type /Page /Parent 2 0 R /Resources 5 0 R >>")
                   .add(5, "<< /XObject << /Im 8 0 R >> >>")
                   .add(6, "<< /Type /Page /Parent 2 0 R >>")
                   .add(7, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
                   .open();
  // Taken before the change, so the test can show that object 5 itself is left as it was while
  // page 3 moves to a copy.
  const std::string shared_before = testing::object_text(*store, 5);
  ASSERT_TRUE(add_named_resource({*store, {3, 0}}, "XObject", "Img", PdfObject::ref(9)));
  // Page 3 now holds a direct dictionary with the shared /Im and the new /Img0. Writing into
  // object 5 instead would have changed page 4 as well.
  EXPECT_EQ(key_text(*store, 3, "Resources"), "<</XObject <</Im 8 0 R/Img0 9 0 R>>>>");
  EXPECT_EQ(key_text(*store, 4, "Resources"), "5 0 R");
  EXPECT_EQ(testing::object_text(*store, 5), shared_before);
  // The inherited fonts stay visible to the page's earlier content.
  ASSERT_TRUE(add_named_resource({*store, {6, 0}}, "XObject", "Img", PdfObject::ref(9)));
  EXPECT_EQ(key_text(*store, 6, "Resources"), "<</Font <</F1 7 0 R>>/XObject <</Img0 9 0 R>>>>");
}

// append_contents puts q before and Q after the old streams, so that a matrix or colour they leave
// behind does not reach the new one. With nothing to shield, as for blank or absent contents, only
// the new stream is written.
TEST(Resources, AppendBracketsEarlierContent) {
  struct Case {
    const char* what;
    testpdf::PdfBuilder doc = testpdf::rooted();
    std::string expected;  // decoded streams joined with "|"
  };
  // Object 4 is the stream; `contents` is the raw /Contents value, which may name it directly, in
  // an array or through object 5.
  auto with_stream = [](const std::string& contents, const std::string& data) {
    return one_page("/Contents " + contents).stream(4, "", data);
  };
  const std::vector<Case> cases = {
      {"one stream", with_stream("4 0 R", "OLD"), "q\n|OLD|\nQ\n|NEW"},
      {"blank stream dropped", with_stream("4 0 R", "  \r\n"), "NEW"},
      {"NUL is not blank", with_stream("4 0 R", std::string(1, '\0')), std::string("q\n|") + '\0' + "|\nQ\n|NEW"},
      {"no contents", one_page(), "NEW"},
      {"empty array", one_page("/Contents []"), "NEW"},
      {"array", with_stream("[4 0 R 4 0 R]", "A"), "q\n|A|A|\nQ\n|NEW"},
      {"reference to an array", with_stream("5 0 R", "A").add(5, "[4 0 R]"), "q\n|A|\nQ\n|NEW"},
      {"a direct name is dropped", one_page("/Contents /Foo"), "NEW"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto store = c.doc.open();
    ASSERT_TRUE(append_contents({*store, {3, 0}}, "NEW"));
    EXPECT_EQ(testing::page_content(*store), c.expected);
  }
  // A reference to a missing object stays, bracketed.
  auto store = one_page("/Contents 40 0 R").open();
  ASSERT_TRUE(append_contents({*store, {3, 0}}, "NEW"));
  const auto nums = content_numbers(*store);
  // The four entries are q, the missing object 40, Q and the new stream, so 40 sits at index 1.
  ASSERT_EQ(nums.size(), 4u);
  EXPECT_EQ(nums[1], 40u);
  // Twice on one stream: [q, q, S, Q, A1, Q, A2]; the new stream gets the
  // lowest new number.
  store = with_stream("4 0 R", "S").open();
  ASSERT_TRUE(append_contents({*store, {3, 0}}, "A1"));
  // The first call numbers its text 5, q 6 and Q 7; the second takes 8, 9 and 10 in the same
  // order. The second q goes in front of everything and its Q just before A2, so the pairs stay
  // balanced.
  ASSERT_TRUE(append_contents({*store, {3, 0}}, "A2"));
  EXPECT_EQ(testing::page_content(*store), "q\n|q\n|S|\nQ\n|A1|\nQ\n|A2");
  EXPECT_EQ(content_numbers(*store), (std::vector<std::uint32_t>{9, 6, 4, 7, 5, 10, 8}));
  // "A1" is two bytes long and is stored without compression.
  EXPECT_EQ(key_text(*store, 5, "Length"), "2");
  EXPECT_EQ(key_text(*store, 5, "Filter"), "<absent>");
  // Not a page dictionary.
  store = one_page().add(4, "[1 2]").open();
  // Object 4 exists but is an array, so the target is refused when it is read as a page.
  auto bad = append_contents({*store, {4, 0}}, "x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "xref error at offset 0: page leaf is not a dictionary");
}

TEST(Resources, OptionalContentNames) {
  auto store = one_page("/Resources << /Properties << /oc1 6 0 R >> >>")
                   .add(5, "<< /Type /OCG /Name (A) >>")
                   .add(6, "<< /Type /OCMD /OCGs [5 0 R] >>")
                   .add(7, "<< /Type /Font >>")
                   .add(8, "<< /Type 9 0 R >>")
                   .add(9, "/OCG")
                   .open();
  const PageTarget t{*store, {3, 0}};
  EXPECT_EQ(oc_property_name(t, 5), "MC0");
  // The second call for object 5 finds the entry made by the first, so repeated insertions share
  // one property name. Object 6 is found the same way under oc1, the name the page already gave
  // it.
  EXPECT_EQ(oc_property_name(t, 5), "MC0");
  EXPECT_EQ(oc_property_name(t, 6), "oc1");
  EXPECT_EQ(key_text(*store, 3, "Resources"), "<</Properties <</MC0 5 0 R/oc1 6 0 R>>>>");
  struct Bad {
    std::uint32_t oc;
    const char* text;
  };
  // Numbers 0 and 99 name no object and fail the first check. The others exist but are refused for
  // their content: 7 is a font, 8 gives its /Type only through a reference, and 9 is a bare name
  // instead of a dictionary.
  for (const Bad& b : std::vector<Bad>{{0, "invalid argument: bad xref"},
                                       {99, "invalid argument: bad xref"},
                                       {7, "invalid argument: bad optional content: 'oc'"},
                                       {8, "invalid argument: bad optional content: 'oc'"},  // /Type by reference
                                       {9, "invalid argument: bad optional content: 'oc'"}}) {
    auto r = oc_property_name(t, b.oc);
    ASSERT_FALSE(r) << b.oc;
    EXPECT_EQ(r.error().display(), b.text) << b.oc;
  }
}

}  // namespace
}  // namespace pagewren::edit::resources
