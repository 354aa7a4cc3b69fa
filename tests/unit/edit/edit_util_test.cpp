// The edit utilities: words, lines, single-byte codes, array items, and the
// annotation names read through them.
#include "edit/edit_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "edit/annot_ref.h"
#include "edit_test_support.h"

namespace pagewren::edit {
namespace {

using core::PdfObject;
using SV = std::vector<std::string_view>;

// The two splitters treat empty pieces differently. The white space one knows Unicode spaces such
// as U+3000, U+00A0, U+0085 and U+2028 and drops empty pieces, so blank text gives no words. The
// line one cuts at the line feed alone: it leaves a carriage return on its piece, and a final line
// feed or an empty text still yields an empty piece.
TEST(EditUtil, WordsAndLines) {
  EXPECT_EQ(edit_util::split_whitespace_vec("  a\u3000b\tc  "), (SV{"a", "b", "c"}));
  EXPECT_EQ(edit_util::split_whitespace_vec("x\u00A0y\u0085z\u2028w"), (SV{"x", "y", "z", "w"}));
  EXPECT_EQ(edit_util::split_whitespace_vec("\u3000 \t"), SV{});
  EXPECT_EQ(edit_util::split_whitespace_vec("\u00E9t\u00E9"), SV{"\u00E9t\u00E9"});
  EXPECT_EQ(edit_util::split_char_vec("a\r\nb\n"), (SV{"a\r", "b", ""}));
  EXPECT_EQ(edit_util::split_char_vec(""), SV{""});
}

TEST(EditUtil, SingleByteCodes) {
  // A code point up to U+00FF becomes the one byte of the same value, so U+00E9 gives E9. One
  // above that, like U+20AC, or a control character, like U+0007, becomes a question mark, so the
  // result has one byte per character.
  EXPECT_EQ(edit_util::collect_chars("\u00E9\u20AC\u0007A"), "\xE9??A");
  EXPECT_EQ(edit_util::collect_chars("\u007F\u009F\u00A0~"), "??\xA0~");
}

TEST(EditUtil, ArrayItems) {
  const core::Array items = {PdfObject(1), PdfObject(2.5), PdfObject::name("N"), PdfObject::string("s"),
                             PdfObject::ref(5, 0), PdfObject(), PdfObject::ref(7, 2)};
  // An item that is no number keeps its place as 0, so positions still match those of the array.
  EXPECT_EQ(edit_util::numbers_or_zero(core::Array(items.begin(), items.begin() + 4)),
            (std::vector<double>{1.0, 2.5, 0.0, 0.0}));
  EXPECT_TRUE(edit_util::numbers_or_zero({}).empty());
  // Here the other items are skipped, not replaced. The numbers lose the generation, while the
  // references keep it: 7 2 R gives 7 in one and {7, 2} in the other.
  EXPECT_EQ(edit_util::collect_ref_numbers(items), (std::vector<std::uint32_t>{5, 7}));
  EXPECT_EQ(edit_util::collect_array_refs(items), (std::vector<core::ObjectRef>{{5, 0}, {7, 2}}));
}

TEST(EditUtil, AnnotationNames) {
  auto store = testing::one_page()
                   .add(4, "<< /Type /Annot /NM (one) >>")
                   .add(5, "<< /Type /Annot >>")
                   .add(6, "<< /Type /Annot /NM <FEFF00E9> >>")
                   .add(7, "[1]")
                   .open();
  std::vector<AnnotRef> annots;
  // Object 7 is an array and 99 is not in the document. Both give an empty name, like the
  // annotation without /NM, so the names stay in step with the annotations passed in.
  for (std::uint32_t n : {4u, 5u, 6u, 7u, 99u}) annots.push_back({store.get(), {3, 0}, {n, 0}});
  EXPECT_EQ(annot::collect_nm_names(annots), (std::vector<std::string>{"one", "", "\u00E9", "", ""}));
  const auto widgets = form::refs_to_widget_refs({{4, 0}, {6, 0}}, *store);
  ASSERT_EQ(widgets.size(), 2u);
  EXPECT_EQ(widgets[1].widget, (core::ObjectRef{6, 0}));
  EXPECT_EQ(widgets[1].store, store.get());
}

TEST(EditUtil, RequireFinite) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(edit_util::require_finite({0.0, -1e308, 1e308, 5e-324}).has_value());
  // The bad value stands second, after a finite one, so looking at the first number alone would
  // not pass.
  for (double bad : {std::nan(""), inf, -inf}) {
    SCOPED_TRACE(bad);
    auto r = edit_util::require_finite({1.0, bad});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "invalid argument: non-finite number");
  }
}

}  // namespace
}  // namespace pagewren::edit
