/*
 * Checks how a PDF colour space value becomes a ColorSpace variant, and how components in that
 * space become 8-bit RGB. Most tests write the value as PDF text, put the objects it refers to in
 * a MemoryReader, resolve it, and then convert a few components. A failed resolve is an empty
 * optional, so the tests assert on the result before they read it. The last test repeats the main
 * paths on a document store, where references and stream filters are handled for real.
 */
#include "core/colorspace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/filters.h"
#include "../../support/test_pdf.h"
#include "mini_pdf.h"

namespace pagewren::core::colorspace {
namespace {

using testing::MemoryReader;
using testing::pdf;
using testing::pdf_stream;

// Empty resources text means a null resource dictionary, which is a different case from an empty
// dictionary.
std::optional<ColorSpace> resolve_text(const MemoryReader& r, std::string_view value,
                                       std::string_view resources = {}) {
  if (resources.empty()) return resolve(r, pdf(value), nullptr);
  // The parsed object is held in a local because as_dict points into it and must stay valid during
  // resolve.
  PdfObject res = pdf(resources);
  return resolve(r, pdf(value), res.as_dict());
}

// Takes a vector so that a test can pass too few or too many components as a braced list.
Rgb8 rgb(const ColorSpace& cs, std::vector<float> c) { return to_rgb8(cs, c); }

TEST(ColorSpaceResolve, DeviceNamesAndSimpleArrays) {
  MemoryReader r;
  struct Case {
    const char* value;
    // The numbers depend on the order of the variant's alternatives; reordering those means
    // changing these tables.
    std::size_t index;  // variant index: Gray 0, RGB 1, CMYK 2, Lab 3
  } cases[] = {
      {"/DeviceRGB", 1},  {"/RGB", 1},      {"/CalRGB", 1},       {"/DeviceGray", 0},
      {"/G", 0},          {"/CalGray", 0},  {"/DeviceCMYK", 2},   {"/CMYK", 2},
      {"/Lab", 3},        {"[/CalRGB << /Gamma [2.2 2.2 2.2] >>]", 1},
      {"[/CalGray << >>]", 0}, {"[/Lab << /WhitePoint [1 1 1] >>]", 3}, {"[/ICC]", 1},
      {"[/DeviceRGB]", 1}, {"[/ICCBased]", 1},
  };
  for (const auto& c : cases) {
    auto cs = resolve_text(r, c.value);
    ASSERT_TRUE(cs) << c.value;
    EXPECT_EQ(cs->value.index(), c.index) << c.value;
  }
  // Patterns do not resolve here, bare or in an array. An array must begin with a known name, and
  // a string is not taken as a name even when its text matches one.
  const char* none[] = {"/Pattern", "[/Pattern /DeviceRGB]", "/Foo", "[]", "[1 2]", "42", "(DeviceRGB)"};
  for (const char* v : none) EXPECT_FALSE(resolve_text(r, v)) << v;
}

TEST(ColorSpaceResolve, ResourcesAndIccProfiles) {
  MemoryReader r;
  // The stream data is not a real ICC profile; the expected space follows /N alone: 4 is CMYK, 3
  // is RGB, 1 is gray. With no /N (object 7) or no such object (99), the result is RGB.
  r.put(5, pdf_stream("<< /N 4 >>", "profile"));
  r.put(6, pdf_stream("<< /N 3 >>", "profile"));
  r.put(7, pdf_stream("<< >>", "profile"));
  r.put(8, pdf_stream("<< /N 1 >>", "profile"));
  r.define(9, "<< /CS0 [/ICCBased 5 0 R] >>");
  struct Case {
    const char* resources;
    std::size_t index;
  } cases[] = {
      {"<< /ColorSpace << /CS0 [/ICCBased 5 0 R] >> >>", 2},
      {"<< /ColorSpace << /CS0 [/ICCBased 6 0 R] >> >>", 1},
      {"<< /ColorSpace << /CS0 [/ICCBased 7 0 R] >> >>", 1},
      {"<< /ColorSpace << /CS0 [/ICCBased 8 0 R] >> >>", 0},
      {"<< /ColorSpace << /CS0 [/ICCBased 99 0 R] >> >>", 1},
      {"<< /ColorSpace 9 0 R >>", 2},  // an indirect /ColorSpace dictionary
  };
  for (const auto& c : cases) {
    auto cs = resolve_text(r, "/CS0", c.resources);
    ASSERT_TRUE(cs) << c.resources;
    EXPECT_EQ(cs->value.index(), c.index) << c.resources;
  }
  EXPECT_FALSE(resolve_text(r, "/CS0"));  // no resources
  // The name is absent from a dictionary that does exist; the next check has resources but no
  // /ColorSpace entry at all.
  EXPECT_FALSE(resolve_text(r, "/CS1", "<< /ColorSpace << /CS0 /DeviceRGB >> >>"));
  EXPECT_FALSE(resolve_text(r, "/CS0", "<< /Font << >> >>"));
  EXPECT_FALSE(resolve_text(r, "/A#FF", "<< /ColorSpace << /A#FF /DeviceRGB >> >>"));  // not UTF-8
  // A resource cannot redefine a device name.
  auto gray = resolve_text(r, "/DeviceGray", "<< /ColorSpace << /DeviceGray [/ICCBased 5 0 R] >> >>");
  ASSERT_TRUE(gray);
  EXPECT_TRUE(gray->is<DeviceGray>());
  // Resource names that refer to each other end at the depth bound.
  EXPECT_FALSE(resolve_text(r, "/A", "<< /ColorSpace << /A /B /B /A >> >>"));
}

// Wraps from the inside out: a count of 1 gives "[/Indexed /DeviceRGB 0 <FF0000>]". Every level
// has hival 0 and one three-byte entry, so depth is the only thing that varies.
std::string nested_indexed(int count) {
  std::string s = "/DeviceRGB";
  for (int i = 0; i < count; ++i) s = "[/Indexed " + s + " 0 <FF0000>]";
  return s;
}

TEST(ColorSpaceResolve, NestingDepthBound) {
  MemoryReader r;
  // Eight Indexed spaces over DeviceRGB: nine spaces at depths 0 to 8.
  EXPECT_TRUE(resolve_text(r, nested_indexed(8)));
  EXPECT_FALSE(resolve_text(r, nested_indexed(9)));
  EXPECT_FALSE(resolve_text(r, nested_indexed(10)));
  // Through a resource name the same array costs one level more.
  const std::string res7 = "<< /ColorSpace << /X " + nested_indexed(7) + " >> >>";
  const std::string res8 = "<< /ColorSpace << /X " + nested_indexed(8) + " >> >>";
  // The name takes depth 0, the seven arrays depths 1 to 7 and DeviceRGB depth 8, the last one
  // allowed. One more array pushes DeviceRGB to 9.
  EXPECT_TRUE(resolve_text(r, "/X", res7));
  EXPECT_FALSE(resolve_text(r, "/X", res8));
}

TEST(ColorSpaceIndexed, LookupAndHival) {
  MemoryReader r;
  // The table holds three bytes for each index, since the base is RGB: index 0 reads FF0000 and
  // index 1 reads 00FF00.
  auto cs = resolve_text(r, "[/Indexed /DeviceRGB 1 <FF000000FF00>]");
  ASSERT_TRUE(cs);
  EXPECT_EQ(rgb(*cs, {0.0f}), (Rgb8{255, 0, 0}));
  EXPECT_EQ(rgb(*cs, {1.0f}), (Rgb8{0, 255, 0}));
  EXPECT_EQ(rgb(*cs, {7.0f}), (Rgb8{0, 255, 0}));  // limited to hival

  // The table is shorter than hival promises. The space still resolves, and index 1, whose bytes
  // are absent, gives black.
  auto shorter = resolve_text(r, "[/Indexed /DeviceRGB 1 <FF0000>]");
  ASSERT_TRUE(shorter);
  EXPECT_EQ(rgb(*shorter, {1.0f}), (Rgb8{0, 0, 0}));

  // The highest index must be an integer, even when a real has a whole value. The table must be
  // present and be a string or stream, and the base must itself resolve.
  EXPECT_FALSE(resolve_text(r, "[/Indexed /DeviceRGB 1.0 <FF0000>]"));
  EXPECT_FALSE(resolve_text(r, "[/Indexed /DeviceRGB 1 /Foo]"));
  EXPECT_FALSE(resolve_text(r, "[/Indexed /DeviceRGB 1]"));
  EXPECT_FALSE(resolve_text(r, "[/Indexed /Pattern 1 <FF0000>]"));
  // /I is accepted like /Indexed, and a negative hival is raised to 0 and not refused.
  auto neg = resolve_text(r, "[/I /DeviceRGB -3 <FF0000>]");
  ASSERT_TRUE(neg);
  EXPECT_EQ(neg->get<Indexed>()->hival, 0u);

  // A lookup table held in a stream, decoded; one that cannot be decoded
  // makes the space unavailable.
  r.put(4, pdf_stream("<< >>", std::string("\x00\x00\xFF\xFF\xFF\xFF", 6)));
  r.put(5, pdf_stream("<< /Filter /DCTDecode >>", "xx"));
  auto streamed = resolve_text(r, "[/Indexed /DeviceRGB 1 4 0 R]");
  ASSERT_TRUE(streamed);
  EXPECT_EQ(rgb(*streamed, {0.0f}), (Rgb8{0, 0, 255}));
  EXPECT_FALSE(resolve_text(r, "[/Indexed /DeviceRGB 1 5 0 R]"));
}

TEST(ColorSpaceConvert, DeviceSpaces) {
  // The cases keep pointers to these spaces, so they must outlive the table.
  const ColorSpace gray{DeviceGray{}}, rgbs{DeviceRGB{}}, cmyk{DeviceCMYK{}};
  struct Case {
    const ColorSpace* cs;
    std::vector<float> in;
    Rgb8 out;
  } cases[] = {
      {&gray, {0.5f}, {128, 128, 128}},
      {&gray, {-1.0f}, {0, 0, 0}},
      {&gray, {2.0f}, {255, 255, 255}},
      {&gray, {}, {0, 0, 0}},
      {&gray, {std::numeric_limits<float>::quiet_NaN()}, {0, 0, 0}},
      {&rgbs, {1.0f}, {255, 0, 0}},
      {&rgbs, {0.2f, 0.4f, 0.6f}, {51, 102, 153}},
      {&cmyk, {0, 0, 0, 1}, {35, 31, 32}},
      {&cmyk, {0, 0, 0, 0}, {255, 255, 255}},
      {&cmyk, {1, 0, 0, 0}, {0, 173, 239}},
      {&cmyk, {1, 1, 0, 0}, {46, 49, 146}},
      {&cmyk, {0.25f, 0, 0, 0}, {192, 235, 251}},
      {&cmyk, {1, 1, 1, 1}, {0, 0, 0}},
  };
  // Values are limited to 0..1, scaled and rounded: 0.5 becomes 127.5 and then 128. Missing
  // components and NaN count as 0, so an empty gray is black. CMYK is not the plain one-minus-ink
  // formula: full cyan gives {0, 173, 239} where that would give {0, 255, 255}, and black ink
  // alone is a dark grey.
  for (const auto& c : cases) EXPECT_EQ(to_rgb8(*c.cs, c.in), c.out);
}

TEST(ColorSpaceConvert, Lab) {
  // Components are L*a*b* values; neutral colours are grey under any
  // white point.
  const ColorSpace d65{Lab{}};
  // The first group is the white point; the second is the lower and upper limit of a*, then of b*.
  const ColorSpace d50{Lab{{0.9642f, 1.0f, 0.8249f}, {-128, 127, -128, 127}}};
  for (const ColorSpace* lab : {&d65, &d50}) {
    const Rgb8 white = rgb(*lab, {100.0f, 0.0f, 0.0f});
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(white[i], 255, 1) << i;
    const Rgb8 mid = rgb(*lab, {50.0f, 0.0f, 0.0f});
    // L* 50 is a luminance of (66 / 116)^3, about 0.184, which the sRGB curve turns into about
    // 0.466, or 119 of 255.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(mid[i], 119, 1) << i;
    EXPECT_EQ(rgb(*lab, {0.0f}), (Rgb8{0, 0, 0}));  // missing a* and b* are 0
  }
  // Green-yellow under D50, as viewers show it.
  const Rgb8 green = rgb(d50, {80.0f, -30.0f, 60.0f});
  const int want[3] = {168, 213, 76};
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(green[i], want[i], 3) << i;
  // a* and b* beyond the range are clamped to it.
  const ColorSpace narrow{Lab{{0.9505f, 1.0f, 1.089f}, {-10, 10, -10, 10}}};
  // With a limit of 10, an a* of 90 must give the same colour as an a* of 10.
  EXPECT_EQ(rgb(narrow, {50.0f, 90.0f, 0.0f}), rgb(narrow, {50.0f, 10.0f, 0.0f}));
}

TEST(ColorSpaceConvert, SeparationAndDeviceN) {
  MemoryReader r;
  // Tint 1 is full cyan ink in the alternate CMYK space.
  auto sep = resolve_text(r, "[/Separation /All /DeviceCMYK << /FunctionType 2 /C0 [0 0 0 0] /C1 [1 0 0 0] >>]");
  ASSERT_TRUE(sep);
  // Tint 1 yields C1, the same ink as the cyan row for DeviceCMYK, so the same RGB is expected.
  EXPECT_EQ(rgb(*sep, {1.0f}), (Rgb8{0, 173, 239}));
  // A missing tint counts as 0 and yields C0, which is no ink and therefore white.
  EXPECT_EQ(rgb(*sep, {}), (Rgb8{255, 255, 255}));
  EXPECT_TRUE(resolve_text(r, "[/Separation /None /DeviceGray << /FunctionType 2 >>]"));

  // A PostScript calculator tint transform: the tint as magenta ink.
  r.put(8, pdf_stream("<< /FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1 0 1] >>", "{ 0 exch 0 0 }"));
  auto calculated = resolve_text(r, "[/Separation /Spot /DeviceCMYK 8 0 R]");
  ASSERT_TRUE(calculated);
  // The expected value comes from converting the same ink directly, so this checks the tint
  // transform and not the CMYK numbers.
  const auto cmyk = resolve_text(r, "/DeviceCMYK");
  ASSERT_TRUE(cmyk);
  EXPECT_EQ(rgb(*calculated, {1.0f}), rgb(*cmyk, {0.0f, 1.0f, 0.0f, 0.0f}));
  // The alternate space must resolve and the tint transform must be there; either one missing
  // makes the whole space unavailable.
  EXPECT_FALSE(resolve_text(r, "[/Separation /Spot /Pattern << /FunctionType 2 >>]"));
  EXPECT_FALSE(resolve_text(r, "[/Separation /Spot /DeviceGray]"));

  // Two colorants into RGB: red follows the first input, green the second.
  r.put(9, pdf_stream("<< /FunctionType 0 /Domain [0 1 0 1] /Size [2 2] /BitsPerSample 8 /Range [0 1 0 1 0 1] >>",
                      std::string("\x00\x00\x00" "\xFF\x00\x00" "\x00\xFF\x00" "\xFF\xFF\x00", 12)));
  auto devn = resolve_text(r, "[/DeviceN [/A /B] /DeviceRGB 9 0 R]");
  ASSERT_TRUE(devn);
  EXPECT_EQ(devn->components(), 2u);
  EXPECT_EQ(rgb(*devn, {1.0f, 0.0f, 1.0f}), (Rgb8{255, 0, 0}));  // the third component is dropped
  // The missing second component is read as 0, which selects the first sample.
  EXPECT_EQ(rgb(*devn, {0.0f}), (Rgb8{0, 0, 0}));
  EXPECT_EQ(rgb(*devn, {1.0f, 1.0f}), (Rgb8{255, 255, 0}));
  // An empty list of names still counts as one component. The trailing attributes dictionary is
  // accepted.
  auto empty_names = resolve_text(r, "[/DeviceN [] /DeviceGray << /FunctionType 2 >> << >>]");
  ASSERT_TRUE(empty_names);
  EXPECT_EQ(empty_names->components(), 1u);
  // The colorants must be an array; a single name is refused.
  EXPECT_FALSE(resolve_text(r, "[/DeviceN /A /DeviceGray << /FunctionType 2 >>]"));
}

TEST(ColorSpacePixels, LookupAndTables) {
  const ColorSpace rgbs{DeviceRGB{}};
  const std::string lut("\x10\x20\x30\x40\x50\x60", 6);
  // The second argument is the highest index allowed and the last one the index looked up; each
  // entry of the table takes three bytes in an RGB base.
  EXPECT_EQ(pixel_to_rgb8(rgbs, 1, lut, 0), (Rgb8{0x10, 0x20, 0x30}));
  EXPECT_EQ(pixel_to_rgb8(rgbs, 1, lut, 1), (Rgb8{0x40, 0x50, 0x60}));
  EXPECT_EQ(pixel_to_rgb8(rgbs, 1, lut, 9), (Rgb8{0x40, 0x50, 0x60}));  // limited to the highest index
  // Index 2 is within the limit of 5 but would start at byte 6, the end of the six-byte table, so
  // the result is black.
  EXPECT_EQ(pixel_to_rgb8(rgbs, 5, lut, 2), (Rgb8{0, 0, 0}));          // past the buffer
  // Three times this index does not fit in 64 bits; the lookup must still end as past the buffer
  // and not wrap round to a valid offset.
  EXPECT_EQ(pixel_to_rgb8(rgbs, UINT64_MAX, lut, UINT64_MAX), (Rgb8{0, 0, 0}));

  MemoryReader r;
  auto ix = resolve_text(r, "[/Indexed /DeviceRGB 2 <FF000000FF00>]");
  ASSERT_TRUE(ix);
  auto palette = indexed_palette(*ix->get<Indexed>());
  // The palette has hival + 1 entries even though the table supplies two colours; the third is
  // filled with black.
  ASSERT_EQ(palette.size(), 3u);
  EXPECT_EQ(palette[1], (Rgb8{0, 255, 0}));
  EXPECT_EQ(palette[2], (Rgb8{0, 0, 0}));
  // A huge hival does not stop the space from resolving, but the palette built from it ends at
  // 65536 entries.
  auto huge = resolve_text(r, "[/Indexed /DeviceRGB 99999999999 <FF0000>]");
  ASSERT_TRUE(huge);
  EXPECT_EQ(indexed_palette(*huge->get<Indexed>()).size(), 65536u);

  auto sep = resolve_text(r, "[/Separation /Spot /DeviceGray << /FunctionType 2 /C0 [1] /C1 [0] >>]");
  ASSERT_TRUE(sep);
  auto table = single_component_table(*sep);
  ASSERT_TRUE(table);
  // Entry v must equal a direct conversion of v / 255, so the table can stand in for it on 8-bit
  // samples.
  for (int v : {0, 77, 128, 255}) {
    float in[1] = {v / 255.0f};
    EXPECT_EQ((*table)[static_cast<std::size_t>(v)], to_rgb8(*sep, in));
  }
  // There is no table for a space with three components, nor for Indexed, whose single component
  // is an index and not a fraction of 1.
  EXPECT_FALSE(single_component_table(rgbs));
  EXPECT_FALSE(single_component_table(*ix));
}

}  // namespace
}  // namespace pagewren::core::colorspace

namespace pagewren::core::colorspace {
namespace {

TEST(ColorSpaceStore, ReadsThroughTheDocument) {
  // Two entries, blue and then green, compressed so that the lookup must pass through FlateDecode
  // before any index is right.
  const std::string packed = filters::deflate_encode(std::string("\x00\x00\xFF\x00\xFF\x00", 6));
  testpdf::PdfBuilder b = testpdf::rooted();
  b.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .add(2, "<< /Type /Pages /Kids [] /Count 0 >>")
      .stream(4, "/Filter /FlateDecode", packed)
      .stream(5, "/Filter /DCTDecode", "not a jpeg")
      .stream(6, "/FunctionType 0 /Domain [0 1] /Size [2] /BitsPerSample 8 /Range [0 1 0 1 0 1]",
              std::string("\xFF\xFF\xFF\x00\x00\x00", 6))
      .add(7, "<< /CS0 [/Indexed /DeviceRGB 1 4 0 R] /CS1 [/Indexed /DeviceRGB 1 5 0 R]"
              " /CS2 [/Separation /Ink /DeviceRGB 6 0 R] >>");
  auto store = b.open();
  Dictionary res;
  // /ColorSpace is itself a reference, so resolving /CS0 goes from object 7 to the array and on to
  // the table in object 4.
  res.set("ColorSpace", PdfObject::ref(7));
  auto cs0 = resolve(*store, PdfObject::name("CS0"), &res);
  ASSERT_TRUE(cs0);
  EXPECT_EQ(to_rgb8(*cs0, std::vector<float>{0.0f}), (Rgb8{0, 0, 255}));
  EXPECT_EQ(to_rgb8(*cs0, std::vector<float>{1.0f}), (Rgb8{0, 255, 0}));
  EXPECT_FALSE(resolve(*store, PdfObject::name("CS1"), &res));  // lookup ends in an image filter
  auto cs2 = resolve(*store, PdfObject::name("CS2"), &res);
  ASSERT_TRUE(cs2);
  // The two samples of object 6 are white and black, so full tint is black and no tint is white.
  EXPECT_EQ(to_rgb8(*cs2, std::vector<float>{1.0f}), (Rgb8{0, 0, 0}));
  EXPECT_EQ(to_rgb8(*cs2, std::vector<float>{0.0f}), (Rgb8{255, 255, 255}));
  EXPECT_TRUE(parse_function(*store, PdfObject::ref(6)));
  // A colour space given as a reference to an object that does not exist has no fallback, unlike a
  // missing ICC profile.
  EXPECT_FALSE(resolve(*store, PdfObject::ref(99), &res));
}

}  // namespace
}  // namespace pagewren::core::colorspace
