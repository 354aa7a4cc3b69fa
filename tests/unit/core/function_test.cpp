/*
 * Parses PDF function objects and checks the values they evaluate to. Each test writes a function
 * as PDF text or stores it as a numbered object in a MemoryReader, calls parse_function, and
 * passes inputs to eval_function. Objects must be in the reader before a reference to them is
 * parsed. Exponential (type 2), stitching (type 3) and sampled (type 0) functions are evaluated,
 * along with arrays of functions; malformed, cyclic and oversized definitions are checked as well.
 */
#include "core/function.h"

#include <gtest/gtest.h>

#include <limits>

#include <string>
#include <vector>

#include "mini_pdf.h"

namespace pagewren::core::colorspace {
namespace {

using testing::MemoryReader;
using testing::pdf;
using testing::pdf_stream;

// Taking the inputs as a vector lets the tests write them as braced lists.
std::vector<float> eval(const PdfFunction& f, std::vector<float> in) { return eval_function(f, in); }

// The size check comes first because the loop indexes got by the length of want. A failed ASSERT
// leaves only this helper; the calling test goes on.
void expect_outputs(const std::vector<float>& got, const std::vector<float>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-5) << "output " << i;
}

// With no entries but the type, the function is the identity on [0 1].
TEST(FunctionParse, ExponentialDefaults) {
  MemoryReader r;
  auto f = parse_function(r, pdf("<< /FunctionType 2 >>"));
  ASSERT_TRUE(f);
  const Exponential* e = f->get<Exponential>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->domain, (Pair{0, 1}));
  EXPECT_EQ(e->c0, std::vector<float>{0});
  EXPECT_EQ(e->c1, std::vector<float>{1});
  EXPECT_EQ(e->n, 1.0f);
  // Inputs outside the domain are clipped to it first: 1.7 counts as 1 and -1 as 0.
  struct Case { float in, out; } cases[] = {{0.3f, 0.3f}, {1.7f, 1.0f}, {-1.0f, 0.0f}};
  for (auto c : cases) expect_outputs(eval(*f, {c.in}), {c.out});
  expect_outputs(eval(*f, {}), {0.0f});  // a missing input counts as 0
}

TEST(FunctionEval, ExponentialWithExponent) {
  MemoryReader r;
  auto f = parse_function(r, pdf("<< /FunctionType 2 /N 2 /C0 [0 0] /C1 [1 0.5] >>"));
  ASSERT_TRUE(f);
  // Each output is C0 + x^N * (C1 - C0). Here 0.5^2 = 0.25, giving 0.25 * 1 and 0.25 * 0.5.
  expect_outputs(eval(*f, {0.5f}), {0.25f, 0.125f});
  auto shorter = parse_function(r, pdf("<< /FunctionType 2 /C0 [0 0 0] /C1 [1] >>"));
  ASSERT_TRUE(shorter);
  // When C0 and C1 differ in length, the shorter one sets the number of outputs.
  EXPECT_EQ(eval(*shorter, {0.5f}).size(), 1u);
}

TEST(FunctionParse, UnsupportedAndMalformedGiveNone) {
  MemoryReader r;
  // The type must be an integer, so the real 2.0 is refused, and a stitching function with no
  // usable sub-function is refused as a whole.
  const char* cases[] = {
      "<< /FunctionType 4 /Domain [0 1] /Range [0 1] >>",
      "<< /FunctionType 1 >>",
      "<< /FunctionType 2.0 >>",
      "<< /Domain [0 1] >>",
      "<< /FunctionType 3 /Functions 5 >>",
      "<< /FunctionType 3 /Functions [<< /FunctionType 4 >>] >>",
      "<< /FunctionType 0 /Size [2] /BitsPerSample 8 >>",  // a dictionary has no samples
      "42",
      "9 0 R",  // does not resolve
  };
  for (const char* c : cases) EXPECT_FALSE(parse_function(r, pdf(c))) << c;
  // A type 4 function needs its program text: a stream.
  r.put(7, pdf_stream("<< /FunctionType 4 /Domain [0 1] /Range [0 1] >>", "{ dup }"));
  // The dictionary is the same as in the first refused case above, so the stream makes the
  // difference.
  EXPECT_TRUE(parse_function(r, pdf("7 0 R")));
}

TEST(FunctionEval, Stitching) {
  MemoryReader r;
  // Each sub-function returns its input unchanged in the first output and a
  // marker (0 or 10) in the second so the chosen function is visible.
  auto f = parse_function(r, pdf("<< /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1 0 1] /Functions ["
                                 "<< /FunctionType 2 /C0 [0 0] /C1 [1 0] >>"
                                 "<< /FunctionType 2 /C0 [0 10] /C1 [1 10] >> ] >>"));
  ASSERT_TRUE(f);
  // An input equal to a bound belongs to the interval above it. The second interval starts at 0.5,
  // which /Encode maps to 0.
  expect_outputs(eval(*f, {0.5f}), {0.0f, 10.0f});
  // 0.25 lies halfway through [0, 0.5], so the first sub-function receives 0.5.
  expect_outputs(eval(*f, {0.25f}), {0.5f, 0.0f});
  expect_outputs(eval(*f, {1.0f}), {1.0f, 10.0f});
  expect_outputs(eval(*f, {7.0f}), {1.0f, 10.0f});  // clamped to the domain
}

TEST(FunctionParse, StitchingKeepsParseableSubFunctions) {
  MemoryReader r;
  auto f = parse_function(r, pdf("<< /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1 0 1] /Functions ["
                                 "<< /FunctionType 2 /C0 [0] /C1 [1] >> << /FunctionType 4 >> ] >>"));
  ASSERT_TRUE(f);
  ASSERT_EQ(f->get<Stitching>()->functions.size(), 1u);
  // The one remaining function serves every input.
  expect_outputs(eval(*f, {0.25f}), {0.5f});
  // The bound still sets the scale after a sub-function is dropped: 0.25 / 0.5 gave 0.5 above. On
  // that scale 0.75 would be 1.5, and the result stops at 1.
  expect_outputs(eval(*f, {0.75f}), {1.0f});
}

TEST(FunctionParse, SelfReferenceAndDeepNestingEndInNone) {
  MemoryReader r;
  // The only sub-function is the object itself, so parsing has to stop the cycle and then finds
  // nothing usable.
  r.define(5, "<< /FunctionType 3 /Functions [5 0 R] >>");
  EXPECT_FALSE(parse_function(r, pdf("5 0 R")));
  // The same cycle through an array instead of a stitching function.
  r.define(6, "[6 0 R]");
  EXPECT_FALSE(parse_function(r, pdf("6 0 R")));
  // Two references to the next level at every level: 2^40 paths if walked
  // naively; the node budget ends it.
  for (std::uint32_t n = 100; n < 140; ++n) {
    r.define(n, "<< /FunctionType 3 /Functions [" + std::to_string(n + 1) + " 0 R " + std::to_string(n + 1) + " 0 R] >>");
  }
  // The chain ends in a valid function, so the refusal comes from the limits on the walk and not
  // from a missing leaf.
  r.define(140, "<< /FunctionType 2 >>");
  EXPECT_FALSE(parse_function(r, pdf("100 0 R")));
  // Shallow nesting still works.
  r.define(200, "<< /FunctionType 3 /Functions [201 0 R] >>");
  r.define(201, "<< /FunctionType 3 /Functions [202 0 R] >>");
  r.define(202, "<< /FunctionType 2 /C0 [1] /C1 [3] >>");
  auto f = parse_function(r, pdf("200 0 R"));
  ASSERT_TRUE(f);
  // Without /Bounds and /Encode the input passes through both stitching levels unchanged, so the
  // result is 1 + 0.5 * (3 - 1) = 2.
  expect_outputs(eval(*f, {0.5f}), {2.0f});
}

TEST(FunctionParse, FunctionArrays) {
  MemoryReader r;
  // Three exponential functions of one output each become a single Exponential with three outputs,
  // in array order.
  auto merged = parse_function(
      r, pdf("[<< /FunctionType 2 /C0 [0] /C1 [1] /N 1 >> << /FunctionType 2 /C0 [0] /C1 [1] /N 1 >>"
             " << /FunctionType 2 /C0 [0] /C1 [1] /N 1 >>]"));
  ASSERT_TRUE(merged);
  ASSERT_NE(merged->get<Exponential>(), nullptr);
  expect_outputs(eval(*merged, {0.5f}), {0.5f, 0.5f, 0.5f});

  // The explicit length is needed because the data starts with a zero byte, which would end a
  // plain C string. In the mixed array below, the result is this sampled function, which comes
  // first.
  r.put(3, pdf_stream("<< /FunctionType 0 /Size [2] /BitsPerSample 8 /Range [0 1] >>", std::string("\x00\xFF", 2)));
  auto first = parse_function(r, pdf("[3 0 R << /FunctionType 2 >>]"));
  ASSERT_TRUE(first);
  EXPECT_NE(first->get<Sampled>(), nullptr);

  // Unparseable elements are skipped; an array of nothing usable is none.
  auto skipped = parse_function(r, pdf("[<< /FunctionType 4 >> << /FunctionType 2 /C0 [2] /C1 [4] >>]"));
  ASSERT_TRUE(skipped);
  // Only the second element is usable: 2 + 0.5 * (4 - 2) = 3.
  expect_outputs(eval(*skipped, {0.5f}), {3.0f});
  EXPECT_FALSE(parse_function(r, pdf("[<< /FunctionType 4 >> 12]")));
  EXPECT_FALSE(parse_function(r, pdf("[]")));
}

TEST(FunctionEval, SampledOneInput) {
  MemoryReader r;
  r.put(3, pdf_stream("<< /FunctionType 0 /Size [2] /BitsPerSample 8 /Range [0 1] >>", std::string("\x00\xFF", 2)));
  auto f = parse_function(r, pdf("3 0 R"));
  ASSERT_TRUE(f);
  // The two samples are 0 and 255, read as 0 and 1. An input between them is interpolated
  // linearly, so 0.5 gives 0.5.
  expect_outputs(eval(*f, {0.5f}), {0.5f});
  expect_outputs(eval(*f, {0.25f}), {0.25f});
  // Without /Domain the input is clipped to [0 1], so 2 reads the last sample.
  expect_outputs(eval(*f, {2.0f}), {1.0f});

  r.put(4, pdf_stream("<< /FunctionType 0 /Size [2] /BitsPerSample 8 /Decode [0 100] >>", std::string("\x00\xFF", 2)));
  auto scaled = parse_function(r, pdf("4 0 R"));
  ASSERT_TRUE(scaled);
  // Without /Range the output count comes from /Decode, one output per pair. The sample 255 then
  // maps to the top of [0 100].
  EXPECT_EQ(scaled->get<Sampled>()->outputs, 1u);
  expect_outputs(eval(*scaled, {1.0f}), {100.0f});
}

TEST(FunctionEval, SampledSeveralInputsNearest) {
  MemoryReader r;
  r.put(3, pdf_stream("<< /FunctionType 0 /Domain [0 1 0 1] /Size [2 2] /BitsPerSample 8 /Range [0 1] >>",
                      std::string("\x00\x40\x80\xFF", 4)));
  auto f = parse_function(r, pdf("3 0 R"));
  ASSERT_TRUE(f);
  // The first input varies fastest, so the sample index is x + 2 * y: (1, 0) reads sample 1 and
  // (0, 1) reads sample 2.
  expect_outputs(eval(*f, {1.0f, 0.0f}), {0x40 / 255.0f});
  expect_outputs(eval(*f, {0.0f, 1.0f}), {0x80 / 255.0f});
  // With several inputs each position is rounded to the nearest grid point. Here both round to 1,
  // which selects sample 3 (0xFF); blending the four samples would give about 0.54.
  expect_outputs(eval(*f, {0.6f, 0.6f}), {1.0f});
}

TEST(FunctionEval, SampledBitDepths) {
  MemoryReader r;
  struct Case {
    int bits;
    std::string data;
    // Expected outputs at inputs 0 and 1, which are the two samples divided by 2^bits - 1. Samples
    // are packed from the high bit down: 0x40 holds the bits 0 and 1, and the 12-bit case starts
    // its second sample in the middle of a byte.
    float at0, at1;
  } cases[] = {
      {1, std::string("\x40", 1), 0.0f, 1.0f},
      {4, std::string("\x3F", 1), 3 / 15.0f, 1.0f},
      {12, std::string("\x00\x0F\xFF", 3), 0.0f, 1.0f},
      {16, std::string("\x80\x00\xFF\xFF", 4), 0x8000 / 65535.0f, 1.0f},
      {32, std::string("\x00\x00\x00\x00\xFF\xFF\xFF\xFF", 8), 0.0f, 1.0f},
  };
  for (const auto& c : cases) {
    // Each round replaces object 3, so the function has to be parsed again afterwards.
    r.put(3, pdf_stream("<< /FunctionType 0 /Size [2] /BitsPerSample " + std::to_string(c.bits) + " /Range [0 1] >>",
                        c.data));
    auto f = parse_function(r, pdf("3 0 R"));
    ASSERT_TRUE(f) << c.bits;
    expect_outputs(eval(*f, {0.0f}), {c.at0});
    expect_outputs(eval(*f, {1.0f}), {c.at1});
  }
}

TEST(FunctionParse, SampledRefusals) {
  MemoryReader r;
  // 264 is 256 + 8, so it would look like a valid 8 if the width were cut to one byte before the
  // check. The real 8.0 is no substitute for the integer, and /Size has to be an array of numbers.
  const char* dicts[] = {
      "<< /FunctionType 0 /Size [2] /BitsPerSample 3 >>",
      "<< /FunctionType 0 /Size [2] /BitsPerSample 264 >>",
      "<< /FunctionType 0 /Size [2] /BitsPerSample 0 >>",
      "<< /FunctionType 0 /Size [2] /BitsPerSample 8.0 >>",
      "<< /FunctionType 0 /Size [/A] /BitsPerSample 8 >>",
      "<< /FunctionType 0 /Size 2 /BitsPerSample 8 >>",
      "<< /FunctionType 0 /Size [2] /BitsPerSample 8 /Filter /DCTDecode >>",  // ends in an image filter
  };
  for (const char* d : dicts) {
    r.put(3, pdf_stream(d, std::string("\x00\xFF", 2)));
    EXPECT_FALSE(parse_function(r, pdf("3 0 R"))) << d;
  }
}

TEST(FunctionEval, SampledDegenerateAndHostileSizes) {
  MemoryReader r;
  r.put(3, pdf_stream("<< /FunctionType 0 /Size [0] /BitsPerSample 8 /Range [0 1 0 1] >>", std::string("\xFF\xFF", 2)));
  auto zero = parse_function(r, pdf("3 0 R"));
  ASSERT_TRUE(zero);
  // An empty grid has no sample to read, so both outputs are 0 although the data is all ones.
  expect_outputs(eval(*zero, {0.5f}), {0.0f, 0.0f});

  // Huge sizes must neither overflow the index arithmetic nor read outside
  // the data: positions past the end read as 0.
  r.put(4, pdf_stream("<< /FunctionType 0 /Size [9223372036854775807 9223372036854775807 3] /BitsPerSample 32"
                      " /Range [0 1 0 1 0 1] >>",
                      std::string(12, '\xFF')));
  auto huge = parse_function(r, pdf("4 0 R"));
  ASSERT_TRUE(huge);
  // The 12 bytes hold exactly one grid point of three 32-bit outputs. The origin reads it, while
  // the far corner lies beyond the data.
  expect_outputs(eval(*huge, {0.0f, 0.0f, 0.0f}), {1.0f, 1.0f, 1.0f});
  expect_outputs(eval(*huge, {1.0f, 1.0f, 1.0f}), {0.0f, 0.0f, 0.0f});
  r.put(5, pdf_stream("<< /FunctionType 0 /Size [9223372036854775807] /BitsPerSample 16 /Range [0 1] >>",
                      std::string(2, '\xFF')));
  auto long1 = parse_function(r, pdf("5 0 R"));
  ASSERT_TRUE(long1);
  expect_outputs(eval(*long1, {0.0f}), {1.0f});
  // The last position is about 2^63 samples in, but the data holds only the first one.
  expect_outputs(eval(*long1, {1.0f}), {0.0f});
  float nan_in[1] = {std::numeric_limits<float>::quiet_NaN()};
  // For NaN only the number of outputs is checked; reaching this line also shows that the position
  // derived from it did not crash the lookup.
  EXPECT_EQ(eval_function(*long1, nan_in).size(), 1u);
}

TEST(FunctionHelpers, NumberArraysAndDomain) {
  Dictionary d = *pdf("<< /A [1 /x 2.5 3] /B 7 0 R /D [0.5] /E [1 2 3] /F [1 /x] >>").as_dict();
  auto a = number_array(d, "A");
  ASSERT_TRUE(a);
  // Elements that are not numbers are left out, and the others keep their order.
  EXPECT_EQ(*a, (std::vector<float>{1, 2.5f, 3}));
  EXPECT_FALSE(number_array(d, "B"));  // a reference counts as the wrong type
  EXPECT_FALSE(number_array(d, "Z"));
  // Pairs are formed after the name has been dropped, so 1 and 2.5 become neighbours. The 3 has no
  // partner and is left out.
  EXPECT_EQ(number_pairs(d, "A"), (std::vector<Pair>{{1, 2.5f}}));
  EXPECT_TRUE(number_pairs(d, "B").empty());
  Dictionary dom = *pdf("<< /Domain [2 4 6] >>").as_dict();
  // Only the first two numbers count; the trailing 6 is ignored.
  EXPECT_EQ(read_domain(dom), (Pair{2, 4}));
  EXPECT_FALSE(read_domain(*pdf("<< /Domain [0.5] >>").as_dict()));
  // Two elements are not enough when only one of them is a number.
  EXPECT_FALSE(read_domain(*pdf("<< /Domain [1 /x] >>").as_dict()));
}

TEST(FunctionEval, IntoBoundedBuffer) {
  MemoryReader r;
  auto f = parse_function(r, pdf("<< /FunctionType 2 /C0 [0 0 0] /C1 [1 1 1] >>"));
  ASSERT_TRUE(f);
  EXPECT_EQ(max_outputs(*f), 3u);
  // The buffer is shorter than the function's three outputs, and -1 is a value the function cannot
  // produce here, so an unwritten slot would show.
  float out[2] = {-1, -1};
  float in[1] = {0.5f};
  // The return value is the number of outputs written, limited by the buffer and not the
  // function's own count.
  EXPECT_EQ(eval_function_into(*f, in, out), 2u);
  EXPECT_FLOAT_EQ(out[1], 0.5f);
}

}  // namespace
}  // namespace pagewren::core::colorspace
