// Object queries and edits by number.
#include <gtest/gtest.h>

#include "core/store.h"
#include "../../support/test_pdf.h"

namespace pagewren::core {
namespace {

using testpdf::minimal;
using testpdf::PdfBuilder;

// The fixture for the tests below, which rely on these numbers. Object 11 is malformed on purpose.
// Open still succeeds because it does not read that object, so the error appears when a query asks
// for it.
StoreHandle doc() {
  auto b = minimal()
               .add(4, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica/W 5 0 R>>")
               .add(5, "[1 2 3]")
               .add(6, "<</Subtype/Form/BBox[0 0 1 1]/Length 3>>stream\nq Q\nendstream")
               .add(7, "<</Subtype/Image/Filter/DCTDecode/Length 4>>stream\n\xFF\xD8\xFF\xD9\nendstream")
               .add(8, "<</Subtype/Form>>")
               .add(9, "<</Length 2>>stream\nab\nendstream")
               .add(10, "<</N(caf\xC3\xA9 \xE9)>>")
               .add(11, "<<garbage")
               .add(12, "17");
  auto r = DocumentStore::open(b.bytes(), true);
  EXPECT_TRUE(r) << r.error().display();
  return *r;
}

TEST(StoreQuery, XrefObject) {
  auto s = doc();
  // An absent number and a deleted one both give the text "null" and count as success. An object
  // that is there but cannot be parsed is an error, as 11 shows below.
  EXPECT_EQ(*s->xref_object(5), "[1 2 3]");
  EXPECT_EQ(*s->xref_object(999), "null");
  ASSERT_TRUE(s->delete_object(5));
  EXPECT_EQ(*s->xref_object(5), "null");
  // A stream from the file is written without its bytes.
  EXPECT_EQ(*s->xref_object(9), "<</Length 0>>\nstream\n\nendstream");
  EXPECT_EQ(s->xref_object(11).error().kind, CoreErrorKind::Xref);
}

TEST(StoreQuery, XrefObjectTextIsUtf8) {
  auto s = doc();
  // A literal string is written with octal escapes, so the text is ASCII.
  EXPECT_EQ(*s->xref_object(10), "<</N (caf\\303\\251 \\351)>>");
  auto key = s->xref_get_keys(10);
  ASSERT_TRUE(key);
  ASSERT_EQ(key->size(), 1u);
  EXPECT_EQ((*key)[0], "N");
}

TEST(StoreQuery, GetKey) {
  auto s = doc();
  EXPECT_EQ(*s->xref_get_key(4, "Type"), "/Font");
  // Keys are given without the slash; with it the lookup finds nothing.
  EXPECT_EQ(*s->xref_get_key(4, "/Type"), std::nullopt);
  // The reference itself is returned, not the array that object 5 holds.
  EXPECT_EQ(*s->xref_get_key(4, "W"), "5 0 R");
  // The outer result succeeds and the inner optional is empty: a non-dictionary or a missing
  // object counts as having no such key, not as a failure.
  EXPECT_EQ(*s->xref_get_key(5, "Type"), std::nullopt);
  EXPECT_EQ(*s->xref_get_key(999, "Type"), std::nullopt);
  EXPECT_EQ(*s->xref_get_key(6, "BBox"), "[0 0 1 1]");
}

TEST(StoreQuery, GetKeys) {
  auto s = doc();
  // The names come back sorted; the file has them as Type, Subtype, BaseFont, W.
  EXPECT_EQ(*s->xref_get_keys(4), (std::vector<std::string>{"BaseFont", "Subtype", "Type", "W"}));
  EXPECT_TRUE(s->xref_get_keys(12)->empty());
  EXPECT_TRUE(s->xref_get_keys(999)->empty());
}

TEST(StoreQuery, KindPredicates) {
  auto s = doc();
  struct Case {
    std::uint32_t num;
    bool font, image, xobject, stream;
  };
  // Object 8 counts as an XObject by its /Subtype alone, with no stream. The image, 7, is not
  // reported as an XObject, so a caller that wants both kinds must ask both questions.
  const Case cases[] = {
      {4, true, false, false, false},   {6, false, false, true, true}, {7, false, true, false, true},
      {8, false, false, true, false},   {9, false, false, false, true}, {12, false, false, false, false},
      {999, false, false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(s->xref_is_font(c.num), c.font) << c.num;
    EXPECT_EQ(*s->xref_is_image(c.num), c.image) << c.num;
    EXPECT_EQ(*s->xref_is_xobject(c.num), c.xobject) << c.num;
    EXPECT_EQ(*s->is_stream(c.num), c.stream) << c.num;
  }
  // An unparseable object: false for the font test, an error elsewhere.
  EXPECT_FALSE(s->xref_is_font(11));
  auto e = s->is_stream(11);
  ASSERT_FALSE(e);
  EXPECT_NE(e.error().display().find("malformed object at xref offset"), std::string::npos);
  // These two check that the call itself failed. A result holding false would count as true here,
  // so the missing asterisk matters.
  EXPECT_FALSE(s->xref_is_image(11));
  EXPECT_FALSE(s->xref_is_xobject(11));
}

TEST(StoreQuery, StreamBytes) {
  auto s = doc();
  EXPECT_EQ(*s->xref_stream(6), "q Q");
  // JPEG data is not decoded, so callers must take it through xref_stream_raw, which skips the
  // filters.
  auto dct = s->xref_stream(7);
  ASSERT_FALSE(dct);
  EXPECT_EQ(dct.error().display(), "unsupported: DCTDecode");
  EXPECT_EQ(*s->xref_stream_raw(7), "\xFF\xD8\xFF\xD9");
  EXPECT_EQ(s->xref_stream(5).error().display(), "unsupported: object is not a stream");
  EXPECT_EQ(s->xref_stream_raw(5).error().display(), "unsupported: object is not a stream");
  // Unlike xref_object, the stream calls treat an absent number as an error.
  EXPECT_EQ(s->xref_stream(999).error().display(), "missing object 999 0");
  EXPECT_EQ(s->xref_stream_raw(999).error().kind, CoreErrorKind::MissingObject);
}

TEST(StoreQuery, SetKey) {
  auto s = doc();
  // Just the first object in the text is stored, and what follows it is ignored.
  ASSERT_TRUE(s->xref_set_key(4, "Encoding", "/WinAnsiEncoding trailing junk"));
  EXPECT_EQ(*s->xref_get_key(4, "Encoding"), "/WinAnsiEncoding");
  ASSERT_TRUE(s->xref_set_key(4, "W", "12 0 R"));
  EXPECT_EQ(*s->xref_get_key(4, "W"), "12 0 R");
  // Setting null removes the key, and removing one that is not there also succeeds.
  ASSERT_TRUE(s->xref_set_key(4, "BaseFont", "null"));
  EXPECT_EQ(*s->xref_get_key(4, "BaseFont"), std::nullopt);
  ASSERT_TRUE(s->xref_set_key(4, "Missing", "null"));

  // A stream keeps its body.
  ASSERT_TRUE(s->xref_set_key(6, "Name", "/X1"));
  EXPECT_EQ(*s->xref_stream(6), "q Q");
  EXPECT_EQ(*s->xref_get_key(6, "Name"), "/X1");

  const std::string unparseable = "unsupported: xref_set_key: value is not a parseable PDF object";
  EXPECT_EQ(s->xref_set_key(4, "A", "<<").error().display(), unparseable);
  // The value is parsed before the object is looked up, so bad text on a missing object reports
  // the text. With a good value the same number gives MissingObject below.
  EXPECT_EQ(s->xref_set_key(999, "A", "<<").error().display(), unparseable);
  EXPECT_EQ(s->xref_set_key(4, "A", "").error().display(), unparseable);
  EXPECT_EQ(s->xref_set_key(5, "A", "1").error().display(),
            "unsupported: xref_set_key: object is not a dictionary or stream");
  EXPECT_EQ(s->xref_set_key(999, "A", "1").error().kind, CoreErrorKind::MissingObject);
}

TEST(StoreQuery, Copy) {
  auto s = doc();
  ASSERT_TRUE(s->xref_copy(4, 5));
  EXPECT_EQ(*s->xref_get_keys(5), (std::vector<std::string>{"BaseFont", "Subtype", "Type", "W"}));

  // A stream copied beyond the table: stored there with its raw bytes.
  const std::uint32_t len = s->xref_length();
  ASSERT_TRUE(s->xref_copy(9, len + 5));
  EXPECT_EQ(*s->xref_stream(len + 5), "ab");
  EXPECT_EQ(*s->xref_get_key(len + 5, "Length"), "2");
  EXPECT_EQ(s->add_object(PdfObject(1))->num, len + 6);

  // Target keys do not survive.
  ASSERT_TRUE(s->xref_copy(8, 4));
  EXPECT_EQ(*s->xref_get_keys(4), (std::vector<std::string>{"Subtype"}));
  EXPECT_EQ(s->xref_copy(999, 4).error().kind, CoreErrorKind::MissingObject);
}

}  // namespace
}  // namespace pagewren::core
