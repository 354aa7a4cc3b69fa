// The form field model: the terminal-field walk and full names (with the
// cycles and depths a hostile file brings), field kinds, /DA parsing, values,
// the widget properties and the document form settings.
#include "edit/form.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "edit_test_support.h"

namespace pagewren::edit::form {
namespace {

using core::ObjectRef;
using testing::key_text;
using testing::one_page;

// A one-page document whose catalog carries `acroform` (PDF text of the
// value, or "" for none) and whose page lists `annots`.
testpdf::PdfBuilder form_doc(const std::string& acroform, const std::string& annots = "") {
  // Object 1 is the catalog. With `acroform` empty the /AcroForm key is left out altogether, which
  // is how the tests get a document without a form; an empty `annots` leaves out /Annots in the
  // same way.
  testpdf::PdfBuilder b = one_page(annots.empty() ? "" : "/Annots " + annots);
  b.add(1, "<< /Type /Catalog /Pages 2 0 R " + (acroform.empty() ? "" : "/AcroForm " + acroform) + " >>");
  return b;
}

// The names keep the order of the walk, so comparing them with a list also fixes the order in
// which terminal_fields returns the fields.
std::vector<std::string> names(core::DocumentStore& store) {
  std::vector<std::string> out;
  for (const WidgetRef& f : refs_to_widget_refs(terminal_fields(store), store)) out.push_back(field_name(f));
  return out;
}

TEST(FormWalk, TerminalFieldsAndFullNames) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::uint32_t, std::string>> objects;
    std::vector<std::string> expected;
  };
  // A level without /T adds nothing to the name, not even a dot, so a, no name, c gives a.c. An
  // empty /T is still a part and gives a..c. A kid that is only a widget adds no part either,
  // which is why the mixed case lists it under its parent's name p. In the cycle 10, 11, 10 no
  // field is ever a leaf, so the list is empty, while a field that is its own /Parent is named
  // once and not over and over.
  const std::vector<Case> cases = {
      {"three levels",
       {{10, "<< /T (a) /Kids [11 0 R] >>"}, {11, "<< /T (b) /Parent 10 0 R /Kids [12 0 R] >>"},
        {12, "<< /T (c) /Parent 11 0 R /FT /Tx >>"}},
       {"a.b.c"}},
      {"middle level without /T",
       {{10, "<< /T (a) /Kids [11 0 R] >>"}, {11, "<< /Parent 10 0 R /FT /Tx /Kids [12 0 R] >>"},
        {12, "<< /T (c) /Parent 11 0 R >>"}},
       {"a.c"}},
      {"middle /T empty",
       {{10, "<< /T (a) /Kids [11 0 R] >>"}, {11, "<< /T () /Parent 10 0 R /Kids [12 0 R] >>"},
        {12, "<< /T (c) /Parent 11 0 R >>"}},
       {"a..c"}},
      {"kids that are widgets only: the field itself is terminal",
       {{10, "<< /T (addr) /FT /Tx /Kids [11 0 R 12 0 R] >>"}, {11, "<< /Subtype /Widget /Parent 10 0 R >>"},
        {12, "<< /Subtype /Widget /Parent 10 0 R >>"}},
       {"addr"}},
      {"a field kid beside a widget kid: both listed",
       {{10, "<< /T (p) /Kids [11 0 R 12 0 R] >>"}, {11, "<< /T (q) /Parent 10 0 R >>"},
        {12, "<< /Subtype /Widget /Parent 10 0 R >>"}},
       {"p.q", "p"}},
      {"UTF-16 name",
       {{10, "<< /T <FEFF00E9> /FT /Tx >>"}},
       {"\xC3\xA9"}},
      {"a /Kids cycle ends",
       {{10, "<< /T (x) /Kids [11 0 R] >>"}, {11, "<< /T (y) /Parent 10 0 R /Kids [10 0 R] >>"}},
       {}},
      {"a field that is its own /Parent",
       {{10, "<< /T (me) /Parent 10 0 R /FT /Tx >>"}},
       {"me"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only object 10 is named in /Fields; the others have to be reached through /Kids.
    testpdf::PdfBuilder b = form_doc("<< /Fields [10 0 R] >>");
    for (const auto& [num, text] : c.objects) b.add(num, text);
    auto store = b.open();
    EXPECT_EQ(names(*store), c.expected);
  }
}

// A chain of `n` fields below /Fields, each the only kid of the one before.
testpdf::PdfBuilder chain(std::uint32_t n) {
  testpdf::PdfBuilder b = form_doc("<< /Fields [10 0 R] >>");
  for (std::uint32_t i = 0; i < n; ++i) {
    // Field i is object 10 + i, so its parent is 9 + i and its kid 11 + i. For i = 1 that is
    // object 11 with /Parent 10 and /Kids [12]. The first field has no parent and the last has no
    // kids.
    std::string d = "<< /T (f" + std::to_string(i) + ")";
    if (i > 0) d += " /Parent " + std::to_string(9 + i) + " 0 R";
    if (i + 1 < n) d += " /Kids [" + std::to_string(11 + i) + " 0 R]";
    b.add(10 + i, d + " /FT /Tx >>");
  }
  return b;
}

TEST(FormWalk, DepthBounds) {
  // Depths 0 to 50 are walked: a chain of 51 lists its last field, one of
  // 52 lists nothing.
  auto ok = chain(51).open();
  ASSERT_EQ(terminal_fields(*ok).size(), 1u);
  // The 51 fields are objects 10 to 60, and the one at depth 50 is the leaf.
  EXPECT_EQ(terminal_fields(*ok)[0].num, 60u);
  EXPECT_TRUE(terminal_fields(*chain(52).open()).empty());

  // A 10,000-deep /Parent chain: names and inherited lookups stop after the
  // object and 50 ancestors.
  auto deep = chain(10000).open();
  // Object 10009 is field number 9999, the far end of the chain, so climbing from it meets the
  // bound long before it meets the root.
  const WidgetRef last{deep.get(), {10009, 0}};
  const std::string name = field_name(last);
  EXPECT_EQ(name.substr(name.size() - 12), ".f9998.f9999");
  // The object and 50 ancestors are 51 parts, f9949 to f9999, joined by 50 dots.
  EXPECT_EQ(std::count(name.begin(), name.end(), '.'), 50);
  // A key that no level has makes the lookup climb as far as it may and then give no value, rather
  // than fail.
  EXPECT_FALSE(field_attr(*deep, {10009, 0}, "Nothing").has_value());
  EXPECT_EQ(field_kind(last), FieldKind::Text);
}

TEST(FormWalk, SharedKidsArrayIsExaminedOnce) {
  // 4,000 fields whose /Kids is one shared array of 4,000 widgets: each
  // field is terminal, and the walk stays linear (this took seconds when
  // every field examined every kid).
  constexpr std::uint32_t n = 4000;
  // Objects 8 and 9 are kept for the two shared arrays. The fields take 10 to 4009 and the widgets
  // 4010 to 8009. Looking at every kid of every field would be 4,000 x 4,000, or 16 million,
  // lookups.
  std::string fields = "[", kids = "[";
  testpdf::PdfBuilder b = form_doc("<< /Fields 9 0 R >>");
  for (std::uint32_t i = 0; i < n; ++i) {
    fields += std::to_string(10 + i) + " 0 R ";
    kids += std::to_string(10 + n + i) + " 0 R ";
    b.add(10 + i, "<< /T (f" + std::to_string(i) + ") /FT /Tx /Kids 8 0 R >>");
    b.add(10 + n + i, "<< /Subtype /Widget >>");
  }
  b.add(9, fields + "]").add(8, kids + "]");
  auto store = b.open();
  // The count is one entry for each field; the widgets must add none of their own.
  EXPECT_EQ(terminal_fields(*store).size(), n);
}

TEST(FormWalk, InheritedAttributesAndWidgets) {
  // Field 10 has two widgets. Widget 11 has no /DA of its own and inherits, widget 12 overrides
  // it, and the form's own /DA is the last resort, which must not win here. The third entry of
  // /Annots is a dictionary written in place, without an object number.
  auto store = form_doc("<< /Fields [10 0 R] /DA (0 g /Helv 7 Tf) >>", "[11 0 R 12 0 R << /Subtype /Widget >>]")
                   .add(10, "<< /T (r) /FT /Btn /Ff 32768 /DA 13 0 R /Kids [11 0 R 12 0 R] >>")
                   .add(11, "<< /Subtype /Widget /Parent 10 0 R /AP << /N << /A 20 0 R /Off 20 0 R >> >> >>")
                   .add(12, "<< /Subtype /Widget /Parent 10 0 R /DA (1 0 0 rg /Cour 9 Tf) >>")
                   .add(13, "(0 0 1 rg /Helv 12 Tf)")
                   .stream(20, "", "")
                   .open();
  const WidgetRef kid{store.get(), {11, 0}};
  // Widget 11 has neither /T nor /FT, so its field is the parent, object 10.
  EXPECT_EQ(field_of_widget(kid).widget.num, 10u);
  EXPECT_EQ(field_kind(kid), FieldKind::RadioButton);
  EXPECT_EQ(da_string(kid), "0 0 1 rg /Helv 12 Tf");  // through /Parent, a reference to a string
  EXPECT_EQ(da_string({store.get(), {12, 0}}), "1 0 0 rg /Cour 9 Tf");
  EXPECT_EQ(da_string({store.get(), {10, 0}}), "0 0 1 rg /Helv 12 Tf");
  EXPECT_EQ(field_widgets({store.get(), {10, 0}}), (std::vector<ObjectRef>{{11, 0}, {12, 0}}));
  // The list holds object references, so the annotation written in place cannot appear in it.
  EXPECT_EQ(page_widgets(*store, 0), (std::vector<ObjectRef>{{11, 0}, {12, 0}}));
  // Page 1 does not exist in a one-page document. The answer is an empty list and not an error.
  EXPECT_TRUE(page_widgets(*store, 1).empty());
  // The on-state is the key of /AP /N that is not Off; button_states below lists both keys.
  EXPECT_EQ(widget_on_state(*store, {11, 0}), "A");
  EXPECT_EQ(on_state(kid), "A");
  EXPECT_EQ(button_states(kid), (std::vector<std::string>{"A", "Off"}));
  EXPECT_EQ(rb_parent(kid), 10u);

  // With no /DA on the field and no form to fall back on, the result is an empty string.
  auto bare = form_doc("").add(10, "<< /FT /Tx >>").open();
  EXPECT_EQ(da_string({bare.get(), {10, 0}}), "");
}

TEST(FormKinds, FromFtAndFlags) {
  struct Case {
    std::string entries;
    FieldKind kind;
  };
  // The kind comes from /FT first and then from single bits of /Ff: 32768 is 1 << 15, 65536 is 1
  // << 16 and 131072 is 1 << 17, and 98304 is the sum of the first two. /FT has to be a name in
  // the exact case, so the string (Tx) and the name /tx are both Unknown.
  const std::vector<Case> cases = {
      {"/FT /Tx", FieldKind::Text},
      {"/FT /Btn", FieldKind::CheckBox},
      {"/FT /Btn /Ff 32768", FieldKind::RadioButton},
      {"/FT /Btn /Ff 65536", FieldKind::PushButton},
      {"/FT /Btn /Ff 98304", FieldKind::PushButton},  // both bits: push button first
      {"/FT /Btn /Ff 32768.0", FieldKind::CheckBox},  // a real /Ff counts as 0
      {"/FT /Ch /Ff 131072", FieldKind::ComboBox},
      {"/FT /Ch", FieldKind::ListBox},
      {"/FT /Sig", FieldKind::Signature},
      {"/FT (Tx)", FieldKind::Unknown},
      {"/FT /tx", FieldKind::Unknown},
      {"", FieldKind::Unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    auto store = form_doc("").add(10, "<< " + c.entries + " >>").open();
    EXPECT_EQ(field_kind({store.get(), {10, 0}}), c.kind);
  }
  EXPECT_EQ(field_kind_name(FieldKind::ComboBox), "ComboBox");
  EXPECT_EQ(field_kind_name(FieldKind::Unknown), "Unknown");
}

TEST(FormDa, Parse) {
  struct Case {
    const char* da;
    std::string font;
    double size;
    std::vector<double> color;
  };
  // Operands gather until an operator takes them. The number of components tells the colour space:
  // one is gray, three RGB, four CMYK. A later colour operator replaces an earlier one, so 1 0 0
  // rg 0.5 g leaves {0.5}. An operator with the wrong operands changes nothing, and the start
  // values stay: Helv, size 0, black. In /Ti x Tf the font is still taken although the size cannot
  // be read. Colours are not clamped at this stage: -1e1 comes out as -10.
  const std::vector<Case> cases = {
      {"0 g /Helv 12 Tf", "Helv", 12, {0}},
      {"1 0 0 rg /Cour 9 Tf", "Cour", 9, {1, 0, 0}},
      {"1 0 0 rg 0.5 g", "Helv", 0, {0.5}},
      {"//Helv 3 Tf", "Helv", 3, {0, 0, 0}},
      {"0 1 0 k /F 2 Tf", "F", 2, {0, 0, 0}},  // k with three operands
      {"0 0 0 1 k", "Helv", 0, {0, 0, 0, 1}},
      {"/Ti x Tf", "Ti", 0, {0, 0, 0}},
      {"1 0 0 rg (x) Tj /F 9 Tf", "F", 9, {1, 0, 0}},
      {"+.5 -1e1 +2. rg", "Helv", 0, {0.5, -10, 2}},
      {"", "Helv", 0, {0, 0, 0}},
      {"Tf rg", "Helv", 0, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.da);
    const DaSpec s = parse_da(c.da);
    EXPECT_EQ(s.font, c.font);
    EXPECT_EQ(s.size, c.size);
    EXPECT_EQ(s.color, c.color);
  }
  // Infinity and NaN pass through the parser as they are, so whoever uses the size has to deal
  // with them. NaN is not equal to itself and needs isnan.
  EXPECT_TRUE(std::isinf(parse_da("/F INF Tf").size));
  EXPECT_TRUE(std::isnan(parse_da("/F nan Tf").size));
  // A malformed number is refused as a whole; 1e is not read as 1.
  EXPECT_FALSE(da_number("+-1").has_value());
  EXPECT_FALSE(da_number("1e").has_value());
}

TEST(FormValues, FromObjects) {
  struct Case {
    core::PdfObject value;
    std::optional<std::string> text;
  };
  // An array stands for its first element, and that rule repeats inside it, so [[(n)]] gives n.
  // Numbers, booleans and an empty array have no text at all, which is not the same as an empty
  // text.
  const std::vector<Case> cases = {
      {core::PdfObject::string("abc"), "abc"},
      {core::PdfObject::name("Yes"), "Yes"},
      {core::PdfObject(core::Array{core::PdfObject::string("a"), core::PdfObject::string("b")}), "a"},
      {core::PdfObject(core::Array{core::PdfObject::name("Yes"), core::PdfObject::name("No")}), "Yes"},
      {core::PdfObject(core::Array{}), std::nullopt},
      {core::PdfObject(core::Array{core::PdfObject(core::Array{core::PdfObject::string("n")})}), "n"},
      {core::PdfObject(3), std::nullopt},
      {core::PdfObject(true), std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(value_from_object(cases[i].value), cases[i].text);
  }
}

TEST(FormWidgetProps, BorderDisplayColoursAndOptions) {
  struct Case {
    std::string entries;
    std::string style;
    double width;
    std::optional<std::vector<std::int64_t>> dashes;
    int display;
  };
  // Dash lengths round half away from zero: 3.5 gives 4, 2.5 gives 3 and -2.5 gives -3. A name
  // counts as 0 and 1e300 stops at the largest integer. An empty /D is a present but empty list,
  // while /D 3 is no list. A width of 0 or of the wrong type reads as 1. For the display, /F 4
  // gives 0, 6 and 32 give 1, 36 gives 3, and a missing or real /F gives 2.
  const std::vector<Case> cases = {
      {"", "Solid", 1.0, std::nullopt, 2},
      {"/BS << /W 0 /S /Underline >> /F 4", "Underline", 1.0, std::nullopt, 0},
      {"/BS << /W 2.5 /S /D /D [3.5 2] >> /F 6", "Dashed", 2.5, std::vector<std::int64_t>{4, 2}, 1},
      {"/BS << /D [3 2.5 -2.5 /x] /S (Dashed) >> /F 36", "Solid", 1.0, std::vector<std::int64_t>{3, 3, -3, 0}, 3},
      {"/BS << /D [] /S /Beveled >> /F 32", "Beveled", 1.0, std::vector<std::int64_t>{}, 1},
      {"/BS << /D 3 /S /Inset /W /x >> /F 4.0", "Inset", 1.0, std::nullopt, 2},
      {"/BS << /D [1e300] >>", "Solid", 1.0, std::vector<std::int64_t>{std::numeric_limits<std::int64_t>::max()}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    auto store = form_doc("").add(10, "<< /Subtype /Widget " + c.entries + " >>").open();
    const WidgetRef w{store.get(), {10, 0}};
    EXPECT_EQ(border_style(w), c.style);
    EXPECT_EQ(border_width(w), c.width);
    EXPECT_EQ(border_dashes(w), c.dashes);
    EXPECT_EQ(field_display(w), c.display);
  }

  auto store = form_doc("")
                   .add(10, "<< /FT /Ch /T (c) /TU (tip) /Opt [(A) [(b) (Bee)] /C [] 5] /MaxLen 7 /Kids [11 0 R] >>")
                   .add(11, "<< /Subtype /Widget /Parent 10 0 R /TU /name /Rect [100 50 0 0] "
                            "/MK << /BG [] /BC [1 0] /CA (Go) >> >>")
                   .open();
  // The checks below start from the widget, object 11. The label, the options and /MaxLen are on
  // its parent, object 10.
  const WidgetRef w{store.get(), {11, 0}};
  EXPECT_EQ(mk_color(w, "BG"), std::vector<double>{});
  EXPECT_EQ(mk_color(w, "BC"), (std::vector<double>{1.0, 0.0}));
  EXPECT_EQ(button_caption(w), "Go");
  EXPECT_EQ(field_label(w), "tip");  // a /TU name on the widget is ignored
  // Each of the five /Opt entries yields one value, so positions still match /Opt. A pair gives
  // its first string, and entries that are not usable give an empty one.
  EXPECT_EQ(choice_values(field_of_widget(w)), (std::vector<std::string>{"A", "b", "", "", ""}));
  EXPECT_EQ(int_attr(*store, w.widget, "MaxLen"), 7);
  // rect_entry returns the four numbers in file order, and widget_rect below puts the smaller
  // coordinate first on each axis.
  const auto r = rect_entry(*widget_dict(w), "Rect");
  EXPECT_EQ(r, (std::array<double, 4>{100, 50, 0, 0}));
  const core::Rect n = widget_rect(w);
  EXPECT_EQ((std::array<double, 4>{n.x0, n.y0, n.x1, n.y1}), (std::array<double, 4>{0, 0, 100, 50}));
  EXPECT_EQ(on_state(w), std::nullopt);  // not a button
  EXPECT_EQ(rb_parent(w), std::nullopt);
}

TEST(FormSettings, ReadAndWrite) {
  struct Case {
    std::string acroform;
    bool has_form;
    bool is_form;
    std::int32_t sigflags;
    bool need;
    std::vector<std::string> fonts;
  };
  // Without a form the signature flags read -1, and with a form that lacks them 0. 4294967297 is
  // 2^32 + 1, of which the low 32 bits leave 1, and the real 3.0 counts as 0. A field dictionary
  // written in place does not make the document a form. /Fields may be a reference, but a
  // referenced /NeedAppearances reads as false although object 12 is true. The font names come
  // back sorted, not in file order.
  const std::vector<Case> cases = {
      {"", false, false, -1, false, {}},
      {"<< /Fields [] >>", true, false, 0, false, {}},
      {"<< /Fields [<< /T (x) >>] /SigFlags 3 >>", true, false, 3, false, {}},
      {"<< /Fields [10 0 R] /SigFlags 3.0 /NeedAppearances true >>", true, true, 0, true, {}},
      {"<< /Fields 11 0 R /SigFlags 4294967297 /NeedAppearances 12 0 R >>", true, true, 1, false, {}},
      {"<< /DR 13 0 R >>", true, false, 0, false, {"Helv", "ZaDb"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.acroform);
    auto store = form_doc(c.acroform)
                     .add(10, "<< /T (x) /FT /Tx >>")
                     .add(11, "[10 0 R]")
                     .add(12, "true")
                     .add(13, "<< /Font << /ZaDb 10 0 R /Helv 10 0 R >> >>")
                     .open();
    EXPECT_EQ(acroform_dict(*store).has_value(), c.has_form);
    EXPECT_EQ(is_form_pdf(*store), c.is_form);
    EXPECT_EQ(get_sigflags(*store), c.sigflags);
    EXPECT_EQ(need_appearances(*store), c.need);
    EXPECT_EQ(form_fonts(*store), c.fonts);
  }
}

TEST(FormSettings, SetNeedAppearancesWritesWhereTheFormLives) {
  // A form written inside the catalog can only be changed by rewriting the catalog, object 1.
  auto direct = form_doc("<< /Fields [] >>").open();
  ASSERT_TRUE(set_need_appearances(*direct, true));
  EXPECT_TRUE(need_appearances(*direct));
  EXPECT_EQ(testing::squeeze(key_text(*direct, 1, "AcroForm")), testing::squeeze("<</Fields []/NeedAppearances true>>"));

  // Here the flag goes into object 10, and the catalog keeps its reference.
  auto indirect = form_doc("10 0 R").add(10, "<< /Fields [] >>").open();
  ASSERT_TRUE(set_need_appearances(*indirect, true));
  EXPECT_TRUE(need_appearances(*indirect));
  EXPECT_EQ(key_text(*indirect, 1, "AcroForm"), "10 0 R");
  EXPECT_FALSE(indirect->change_set_lookup(1).has_value());  // the catalog is not rewritten

  // Without a form there is nowhere to put the flag. The call succeeds, writes nothing and does
  // not create a form.
  auto none = form_doc("").open();
  ASSERT_TRUE(set_need_appearances(*none, true));
  EXPECT_FALSE(none->is_dirty());

  // /AcroForm leads to an array, which cannot hold the key, so the call is refused.
  auto broken = form_doc("10 0 R").add(10, "[1 2]").open();
  auto r = set_need_appearances(*broken, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "invalid argument: /AcroForm is not a dictionary");
}

}  // namespace
}  // namespace pagewren::edit::form
