// PostScript calculator functions: the language, the failures of a run, the
// programs refused, and the function type built on them.
#include "core/function_calculator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/function.h"
#include "mini_pdf.h"

namespace pagewren::core::colorspace {
namespace {

using testing::MemoryReader;
using testing::pdf;
using testing::pdf_stream;

// The top `outputs` values a program leaves for the inputs; none when the
// program does not compile or the run fails.
std::optional<std::vector<float>> run_text(const std::string& text, std::vector<float> in, std::size_t outputs) {
  auto program = calculator::compile(text);
  if (!program) return std::nullopt;
  std::vector<float> out(outputs);
  if (!calculator::run(*program, in, out)) return std::nullopt;
  return out;
}

TEST(Calculator, Operators) {
  struct Case {
    const char* program;
    std::vector<float> in;
    std::vector<float> want;
  } cases[] = {
      {"{ add }", {1, 2}, {3}},
      {"{ sub }", {1, 2}, {-1}},
      {"{ mul }", {1.5f, 2}, {3}},
      {"{ div }", {1, 4}, {0.25f}},
      {"{ 7 2 idiv -7 2 idiv }", {}, {3, -3}},
      {"{ 7 3 mod -7 3 mod }", {}, {1, -1}},
      {"{ neg abs }", {2}, {2}},
      {"{ 2.5 ceiling 2.5 floor 2.5 round -2.5 round 2.7 truncate -2.7 truncate }", {}, {3, 2, 3, -2, 2, -2}},
      {"{ 2.9 cvi -2.9 cvi 3 cvr }", {}, {2, -2, 3}},
      {"{ 90 sin 180 cos 0 1 atan 1 0 atan -1 0 atan }", {}, {1, -1, 0, 90, 270}},
      {"{ 2 10 exp 100 log 1 ln 16 sqrt }", {}, {1024, 2, 0, 4}},
      {"{ 12 10 and 12 10 or 12 10 xor 0 not }", {}, {8, 14, 6, -1}},
      {"{ 1 4 bitshift 16 -2 bitshift }", {}, {16, 4}},
      {"{ 1 2 eq { 1 } { 0 } ifelse 1 1.0 eq { 1 } { 0 } ifelse true false ne { 1 } { 0 } ifelse }", {}, {0, 1, 1}},
      {"{ 1 2 lt { 1 } { 0 } ifelse 2 2 le { 1 } { 0 } ifelse 3 2 gt { 1 } { 0 } ifelse 2 3 ge { 1 } { 0 } ifelse }",
       {},
       {1, 1, 1, 0}},
      {"{ true false and { 1 } { 0 } ifelse true false or { 1 } { 0 } ifelse false not { 1 } { 0 } ifelse }",
       {},
       {0, 1, 1}},
      {"{ dup }", {5}, {5, 5}},
      {"{ exch }", {1, 2}, {2, 1}},
      {"{ pop }", {1, 2}, {1}},
      {"{ 2 copy }", {1, 2}, {1, 2, 1, 2}},
      {"{ 2 index }", {1, 2, 3}, {1, 2, 3, 1}},
      {"{ 3 1 roll }", {1, 2, 3}, {3, 1, 2}},
      {"{ 3 -1 roll }", {1, 2, 3}, {2, 3, 1}},
      {"{ dup 0.5 gt { 1 exch sub } if }", {0.75f}, {0.25f}},
      {"{ dup 0.5 gt { 1 exch sub } if }", {0.25f}, {0.25f}},
      {"{ 0.5 gt { 0.5 lt { 1 } { 2 } ifelse } { 3 } ifelse }", {0.2f, 0.7f}, {1}},  // nested
      {"  {1 2 add % a comment\n 4.5e1 mul}  ", {}, {135}},
      {"{ 1 -.5 +3 }", {}, {1, -0.5f, 3}},
  };
  for (const Case& c : cases) {
    auto got = run_text(c.program, c.in, c.want.size());
    ASSERT_TRUE(got) << c.program;
    for (std::size_t i = 0; i < c.want.size(); ++i) EXPECT_NEAR((*got)[i], c.want[i], 1e-4) << c.program << " #" << i;
  }
}

TEST(Calculator, FailedRuns) {
  const char* cases[] = {
      "{ add }",              // one input: underflow
      "{ 1 0 div }",          // division by zero
      "{ 1 0 idiv }",         // integer division by zero
      "{ 1.5 2 idiv }",       // idiv of a real
      "{ -1 sqrt }",          // no real root
      "{ 0 ln }",             // no logarithm
      "{ 0 0 atan }",         // no angle
      "{ 1 { 2 } if }",       // if of a number
      "{ true 1 add }",       // arithmetic on a Boolean
      "{ true }",             // a Boolean output
      "{ 5 index }",          // past the stack
      "{ -1 copy }",          // a negative count
      "{ 1e12 cvi }",         // past 32 bits
      "{ 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31 32 33 34 35 36 37 "
      "38 39 40 41 42 43 44 45 46 47 48 49 50 51 52 53 54 55 56 57 58 59 60 61 62 63 64 65 66 67 68 69 70 71 72 "
      "73 74 75 76 77 78 79 80 81 82 83 84 85 86 87 88 89 90 91 92 93 94 95 96 97 98 99 100 }",  // stack overflow
  };
  for (const char* c : cases) EXPECT_FALSE(run_text(c, {1}, 1)) << c;
  EXPECT_FALSE(run_text("{ }", {}, 1)) << "fewer values than outputs";
}

TEST(Calculator, RefusedPrograms) {
  std::string deep = "{ true ";
  for (int i = 0; i < 70; ++i) deep += "true { ";
  for (int i = 0; i < 70; ++i) deep += "} if ";
  deep += "}";
  std::string long_program = "{";
  for (int i = 0; i < 70000; ++i) long_program += " 1 pop";
  long_program += " }";
  const std::string cases[] = {
      "",
      "1 2 add",                  // no braces
      "{ 1 2 add",                // unclosed
      "{ 1 2 add } }",            // closed twice
      "{ 1 2 add } 3",            // something after the program
      "{ { 1 } }",                // a procedure not used by if or ifelse
      "{ { 1 } { 2 } if }",       // two procedures for if
      "{ true { 1 } ifelse }",    // one procedure for ifelse
      "{ 1 2 frobnicate }",       // no such operator
      "{ (text) }",               // strings are not part of the language
      "{ /name }",
      "{ [1 2] }",
      "{ 16#FF }",
      "{ 1.2.3 }",
      "{ 1e }",
      deep,
      long_program,
  };
  for (const std::string& c : cases) EXPECT_FALSE(calculator::compile(c)) << c.substr(0, 60);
}

TEST(Calculator, FunctionTypeFour) {
  MemoryReader r;
  r.put(7, pdf_stream("<< /FunctionType 4 /Domain [0 1 0 1] /Range [0 1 -1 1 0 10] >>", "{ 2 copy mul }"));
  auto f = parse_function(r, pdf("7 0 R"));
  ASSERT_TRUE(f);
  ASSERT_NE(f->get<Calculator>(), nullptr);
  EXPECT_EQ(max_outputs(*f), 3u);
  EXPECT_EQ(eval_function(*f, std::vector<float>{0.5f, 0.25f}), (std::vector<float>{0.5f, 0.25f, 0.125f}));
  // Inputs are clipped to the domain, outputs to the range.
  EXPECT_EQ(eval_function(*f, std::vector<float>{2.0f, -3.0f}), (std::vector<float>{1.0f, 0.0f, 0.0f}));
  r.put(8, pdf_stream("<< /FunctionType 4 /Domain [0 1] /Range [0 2] >>", "{ 3 mul }"));
  auto clipped = parse_function(r, pdf("8 0 R"));
  ASSERT_TRUE(clipped);
  EXPECT_EQ(eval_function(*clipped, std::vector<float>{0.9f}), (std::vector<float>{2.0f}));
  // A run that fails gives the low end of each range.
  r.put(9, pdf_stream("<< /FunctionType 4 /Domain [0 1] /Range [0.25 1 0.5 1] >>", "{ 0 div }"));
  auto failing = parse_function(r, pdf("9 0 R"));
  ASSERT_TRUE(failing);
  EXPECT_EQ(eval_function(*failing, std::vector<float>{0.5f}), (std::vector<float>{0.25f, 0.5f}));
  // Without /Domain, /Range or program text, or with a program that does
  // not compile, there is no function.
  const char* refused[][2] = {
      {"<< /FunctionType 4 /Range [0 1] >>", "{ }"},
      {"<< /FunctionType 4 /Domain [0 1] >>", "{ }"},
      {"<< /FunctionType 4 /Domain [0 1] /Range [0 1] >>", "{ 1 2 add"},
  };
  for (auto [dict, text] : refused) {
    r.put(10, pdf_stream(dict, text));
    EXPECT_FALSE(parse_function(r, pdf("10 0 R"))) << dict << " " << text;
  }
  EXPECT_FALSE(parse_function(r, pdf("<< /FunctionType 4 /Domain [0 1] /Range [0 1] >>"))) << "no stream";
}

}  // namespace
}  // namespace pagewren::core::colorspace
