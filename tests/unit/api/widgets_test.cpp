// The widget facade: creation through a page, the widgets of a page and
// their handles, the document form members, and the error kinds the
// binding raises.
#include "api/widgets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../text/text_test_doc.h"

namespace pagewren::api {
namespace {

// Object 3 is the page, so a test that builds a Page by hand can give it the reference {3, 0}.
Document one_page_doc() {
  auto b = testdoc::one_page();
  b.add(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]>>");
  return Document::from_core(testdoc::open(b));
}

// Dereferences the page reference unchecked, so the document must have a first page.
Page page0(const Document& doc) { return Page{doc.store, 0, *doc.page_ref(0)}; }

TEST(WidgetFacade, CreateListReadAndFill) {
  const Document doc = one_page_doc();
  const Page page = page0(doc);
  EXPECT_FALSE(has_acroform(doc));
  // Without a form the flags read -1, which keeps a missing entry apart from flags of 0.
  EXPECT_EQ(get_sigflags(doc), -1);

  WidgetSpec text;
  text.rect = {10, 10, 110, 30};
  text.field_name = "name";
  text.field_type = 7;
  text.text_color = {0, 0, 1};
  text.text_fontsize = 11;
  auto made = add_widget(page, text);
  ASSERT_TRUE(made) << made.error().display();
  EXPECT_EQ(widget::field_type_code(widget::field_kind(*made)), 7);
  WidgetSpec box = text;
  box.field_name = "box";
  box.field_type = 2;
  ASSERT_TRUE(add_widget(page, box));

  EXPECT_TRUE(has_acroform(doc));
  EXPECT_TRUE(is_form_pdf(doc));
  EXPECT_EQ(form_fonts(doc), std::vector<std::string>{"Helv"});
  EXPECT_EQ(form_field_names(doc), (std::vector<std::string>{"name", "box"}));
  // Widgets come back in the order they were added: ws[0] is the text field and ws[1] the check
  // box.
  const std::vector<WidgetHandle> ws = widgets(page);
  ASSERT_EQ(ws.size(), 2u);
  EXPECT_EQ(ws[0].widget, made->widget);
  EXPECT_EQ(ws[0].text_color(), (std::vector<double>{0, 0, 1}));
  EXPECT_EQ(ws[0].text_font(), "Helv");
  EXPECT_EQ(widget::text_fontsize(ws[0]), 11.0);
  EXPECT_EQ(widget::field_type_code(widget::field_kind(ws[0])), 7);
  EXPECT_EQ(widget::field_type_string(widget::field_kind(ws[1])), "CheckBox");
  EXPECT_EQ(widget::is_signed(ws[0]), std::nullopt);

  ASSERT_TRUE(form_fill(doc, "name", "Ann"));
  // The handles were taken before the fill and still give the new value, so a handle must not keep
  // a copy of the old one.
  EXPECT_EQ(widget::field_value(ws[0]), "Ann");
  ASSERT_TRUE(widget::set_field_value(ws[1], "true"));
  // A check box takes "true" as its on state and reads back that state's name, not the text passed
  // in.
  EXPECT_EQ(widget::field_value(ws[1]), "Yes");
  ASSERT_TRUE(widget::reset(ws[1]));
  EXPECT_EQ(widget::field_value(ws[1]), std::nullopt);
  ASSERT_TRUE(set_need_appearances(doc, true));
  EXPECT_TRUE(need_appearances(doc));
}

TEST(WidgetFacade, ErrorKinds) {
  const Document doc = one_page_doc();
  WidgetSpec request;
  request.rect = {0, 0, 10, 10};
  request.field_type = 7;
  // The reference is that of the real page; the index 1 alone makes this fail.
  auto past = add_widget(Page{doc.store, 1, {3, 0}}, request);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().kind, ApiErrorKind::Unsupported);
  EXPECT_EQ(past.error().display(), "unsupported: page index out of range");
  // With a valid page the same request now fails on the font name, which has spaces in it.
  request.text_font = "F 1 Tf";
  auto font = add_widget(page0(doc), request);
  ASSERT_FALSE(font);
  EXPECT_EQ(font.error().kind, ApiErrorKind::Syntax);
  EXPECT_EQ(font.error().display(), "invalid argument: invalid font name");
  auto fill = form_fill(doc, "none", "x");
  ASSERT_FALSE(fill);
  EXPECT_EQ(fill.error().kind, ApiErrorKind::Syntax);
  EXPECT_EQ(fill.error().display(), "invalid argument: no form field with that name");
  // Listing a page out of range gives an empty list, where adding to one is an error.
  EXPECT_TRUE(widgets(Page{doc.store, 5, {3, 0}}).empty());
}

}  // namespace
}  // namespace pagewren::api
