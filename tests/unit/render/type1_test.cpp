// Type 1 programs and charstrings: the parse of plain, PFB and hexadecimal
// programs with their bounds, and the charstring interpreter's operators,
// flex, seac and its limits.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "render/type1_charstring.h"
#include "render/type1_program.h"
#include "type1_test_font.h"

namespace pagewren::render::type1 {
namespace {

using testing::bytes_of;
using testing::charstring;
using testing::Type1Recipe;

// Writes each sink call as text: "M150 50 L250 50 C... Z".
class RecordingSink final : public GlyphOutlineSink {
 public:
  void move(float x, float y) override { add("M", {x, y}); }
  void line(float x, float y) override { add("L", {x, y}); }
  void quad(float x1, float y1, float x, float y) override { add("Q", {x1, y1, x, y}); }
  void curve(float x1, float y1, float x2, float y2, float x, float y) override { add("C", {x1, y1, x2, y2, x, y}); }
  // Steps are parted by one space, with none in front of the first, so an outline can be compared
  // as a whole string.
  void close() override { text += text.empty() ? "Z" : " Z"; }
  std::string text;
  int curves = 0;

 private:
  // Curves are also counted by themselves, for the flex test. The stream prints whole floats
  // without a decimal point, which keeps the expected outlines short.
  void add(const char* op, std::initializer_list<float> v) {
    if (*op == 'C') ++curves;
    std::ostringstream s;
    s << op;
    bool first = true;
    for (float f : v) {
      s << (first ? "" : " ") << f;
      first = false;
    }
    text += (text.empty() ? "" : " ") + s.str();
  }
};

// The charstrings are not handed over directly: they are built into a complete program and parsed
// again, so the parser must work for the interpreter tests to mean anything. A failed parse is
// recorded here, and the font returned is then empty.
Type1Font font_with(std::vector<std::pair<std::string, std::string>> glyphs, std::vector<std::string> subrs = {}) {
  Type1Recipe recipe;
  for (auto& [name, program] : glyphs) recipe.glyphs.emplace_back(name, charstring(program));
  for (auto& s : subrs) recipe.subrs.push_back(charstring(s));
  auto font = parse_program(bytes_of(testing::type1_program(recipe)));
  EXPECT_TRUE(font.has_value());
  return font ? std::move(*font) : Type1Font{};
}

// What a charstring leaves behind: the recorded outline, the operands still on the stack, whether
// the interpreter holds that it drew, and the number of curves.
struct RunResult {
  std::string outline;
  std::vector<float> stack;
  bool drew = false;
  int curves = 0;
};

// The program under test becomes glyph "g", next to the other glyphs a composite may refer to. The
// lookup by at() throws if the parser has dropped it.
RunResult run(const std::string& program, const std::vector<std::string>& subrs = {},
        std::vector<std::pair<std::string, std::string>> others = {}) {
  others.emplace_back("g", program);
  Type1Font font = font_with(others, subrs);
  RecordingSink sink;
  CharstringState state(font, sink);
  run_charstring(state, font.charstrings.at("g"));
  // A contour that is still open when the program ends is closed here, so an outline begun with a
  // move ends in Z.
  if (state.open) sink.close();
  return RunResult{sink.text, state.stack, state.drew, sink.curves};
}

// Operands are offsets from the current point, which "hsbw" sets to the side bearing: 100 and then
// a move of 50 50 give 150 50. In the curve case each of the three points adds to the one before,
// so 1 2 3 4 5 6 from 0 0 gives 1 2, 4 6 and 9 12; "vhcurveto" then starts upwards from there and
// "hvcurveto" sideways.
TEST(Type1Charstring, OperatorsDeliverTheOutline) {
  const struct {
    const char* name;
    std::string program;
    std::string outline;
  } cases[] = {
      {"square", "100 0 hsbw 50 50 rmoveto 100 0 rlineto 0 100 rlineto closepath endchar",
       "M150 50 L250 50 L250 150 Z"},
      {"second move closes the first contour", "0 0 hsbw 10 10 rmoveto 5 0 rlineto 10 10 rmoveto endchar",
       "M10 10 L15 10 Z M25 20 Z"},
      {"one operand: missing leading ones are 0", "0 0 hsbw 5 rlineto endchar", "L0 5"},
      {"h and v moves and lines", "0 0 hsbw 10 hmoveto 20 vmoveto 3 hlineto 4 vlineto endchar", "M10 0 Z M10 20 L13 20 L13 24 Z"},
      {"curves", "0 0 hsbw 0 0 rmoveto 1 2 3 4 5 6 rrcurveto 1 2 3 4 vhcurveto 1 2 3 4 hvcurveto endchar",
       "M0 0 C1 2 4 6 9 12 C9 13 11 16 15 16 C16 16 18 19 18 23 Z"},
      {"sbw sets both side bearings", "7 9 0 0 sbw 1 1 rmoveto endchar", "M8 10 Z"},
      {"setcurrentpoint moves silently", "0 0 hsbw 40 60 setcurrentpoint 1 0 rlineto endchar", "L41 60"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.program).outline, c.outline);
  }
  EXPECT_TRUE(run(cases[0].program).drew);
  // A line without a move before it still reaches the sink, as the one-operand case shows, but
  // does not count as drawn.
  EXPECT_FALSE(run("0 0 hsbw 5 5 rlineto endchar").drew);
}

// These run as raw bytes, without an end operator, so the stack can be looked at afterwards. 247
// and 251 begin two-byte numbers, offset by 108 up and down, and 255 is followed by four bytes,
// highest first. The explicit lengths keep the zero bytes in the strings. A division by zero or
// without operands gives 0, and a call to a missing subroutine takes only its index off the stack.
TEST(Type1Charstring, NumbersAndArithmetic) {
  const struct {
    const char* name;
    std::string program;  // raw bytes
    std::vector<float> stack;
  } cases[] = {
      {"247 0", std::string("\xF7\x00", 2), {108}},
      {"251 0", std::string("\xFB\x00", 2), {-108}},
      {"255 0 0 1 0", std::string("\xFF\x00\x00\x01\x00", 5), {256}},
      {"255 truncated reads zeros", std::string("\xFF\x00\x00\x01", 4), {256}},
      {"7 2 div", charstring("7 2 div"), {3.5f}},
      {"1 0 div", charstring("1 0 div"), {0}},
      {"div on an empty stack", charstring("div"), {0}},
      {"callsubr -1 keeps the operands", charstring("5 -1 callsubr"), {5}},
      {"callsubr past the end keeps the operands", charstring("5 1 callsubr"), {5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Type1Font font;
    // One subroutine exists, so index 0 is valid, and both -1 and 1 fall just outside.
    font.subrs.push_back(bytes_of(charstring("return")));
    RecordingSink sink;
    CharstringState state(font, sink);
    const std::vector<std::uint8_t> bytes(c.program.begin(), c.program.end());
    run_charstring(state, bytes);
    EXPECT_EQ(state.stack, c.stack);
  }
}

// The first of the seven moves leads to a reference point, 20 10, which is not part of the curves
// but from which the next move counts. The other six give 25 15, 30 20, 35 25 and 40 20, 45 15, 50
// 10: two curves of three points each. No M may appear between them, and the line after the flex
// goes on from 50 10.
TEST(Type1Charstring, FlexGivesTwoCurves) {
  // The standard sequence: start flex, seven moves each followed by
  // "0 2 callothersubr", then "50 x y 3 0 callothersubr pop pop
  // setcurrentpoint".
  const std::string flex =
      "0 0 hsbw 10 10 rmoveto 0 1 callothersubr "
      "10 0 rmoveto 0 2 callothersubr 5 5 rmoveto 0 2 callothersubr 5 5 rmoveto 0 2 callothersubr "
      "5 5 rmoveto 0 2 callothersubr 5 -5 rmoveto 0 2 callothersubr 5 -5 rmoveto 0 2 callothersubr "
      "5 -5 rmoveto 0 2 callothersubr 50 45 10 3 0 callothersubr pop pop setcurrentpoint 0 10 rlineto endchar";
  const RunResult r = run(flex);
  EXPECT_EQ(r.curves, 2);
  EXPECT_EQ(r.outline, "M10 10 C25 15 30 20 35 25 C40 20 45 15 50 10 L50 20 Z");
}

TEST(Type1Charstring, RunawayProgramsEnd) {
  const auto start = std::chrono::steady_clock::now();
  // A subroutine calling itself, and a program looping through two.
  EXPECT_TRUE(run("0 0 hsbw 1 1 rmoveto 0 callsubr endchar", {"1 0 rlineto 0 callsubr"}).drew);
  EXPECT_TRUE(run("0 0 hsbw 1 1 rmoveto 0 callsubr endchar", {"1 callsubr", "0 callsubr"}).drew);
  // A subroutine that ends the glyph stops everything after the call.
  EXPECT_EQ(run("0 0 hsbw 1 1 rmoveto 0 callsubr 5 0 rlineto endchar", {"endchar"}).outline, "M1 1 Z");
  // A huge callothersubr count takes only what the stack holds.
  EXPECT_EQ(run("1 2 2000000000 77 callothersubr pop pop pop endchar").stack, (std::vector<float>{1, 2, 0}));
  // The limit covers all the runs above together. It is wide enough for a slow machine and only
  // there to catch a program that keeps going.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// The operands of "seac" are asb, adx, ady and the codes of base and accent. The base keeps its
// own origin, 20 0. The accent starts at 20 + 40 = 60 and 10, and its move of 0 500 brings it to
// 60 510.
TEST(Type1Charstring, SeacComposite) {
  // "A" is StandardEncoding code 65, "acute" code 194.
  std::vector<std::pair<std::string, std::string>> parts = {
      {"A", "20 500 hsbw 0 0 rmoveto 100 0 rlineto endchar"},
      {"acute", "30 300 hsbw 0 500 rmoveto 10 0 rlineto endchar"},
  };
  // The accent's own side bearing equals asb: it starts at (sbx + adx, ady)
  // plus its own moves.
  EXPECT_EQ(run("20 500 hsbw 30 40 10 65 194 seac", {}, parts).outline, "M20 0 L120 0 Z M60 510 L70 510 Z");
  // A base code without a standard name draws only the accent.
  EXPECT_EQ(run("20 500 hsbw 30 40 10 1 194 seac", {}, parts).outline, "M60 510 L70 510 Z");
  // A composite naming itself as its part ends.
  parts.emplace_back("B", "0 0 hsbw 0 0 0 66 66 seac");
  // Code 66 is "B" itself, so the composite would go on calling itself. The font is built anew
  // because the list has grown, and the glyph is reached by its id, as outline_glyph takes no
  // name.
  Type1Font font = font_with(parts);
  RecordingSink sink;
  EXPECT_FALSE(outline_glyph(font, font.glyph_ids.at("B"), sink));
}

// The same recipe is written in three forms, and each must give the same glyphs and subroutines.
// The glyphs are listed out of order on purpose: ".notdef" comes first and the rest follow by byte
// value, capitals before small letters, and the id is the place in that list, so "a" is 2.
TEST(Type1Program, FormsParseAlike) {
  Type1Recipe recipe;
  recipe.glyphs = {{".notdef", charstring("0 0 hsbw endchar")},
                 {"b", charstring("0 0 hsbw 1 1 rmoveto endchar")},
                 {"a", charstring("0 0 hsbw 2 2 rmoveto endchar")},
                 {"B", charstring("0 0 hsbw 3 3 rmoveto endchar")}};
  recipe.subrs = {charstring("return"), charstring("1 0 rlineto return")};
  auto plain = parse_program(bytes_of(testing::type1_program(recipe)));
  auto hex = parse_program(bytes_of(testing::type1_program(recipe, true)));
  auto pfb = parse_program(bytes_of(testing::type1_pfb(recipe)));
  ASSERT_TRUE(plain && hex && pfb);
  EXPECT_EQ(plain->glyph_names, (std::vector<std::string>{".notdef", "B", "a", "b"}));
  EXPECT_EQ(plain->glyph_ids.at("a"), 2);
  for (const Type1Font* other : {&*hex, &*pfb}) {
    EXPECT_EQ(other->glyph_names, plain->glyph_names);
    EXPECT_EQ(other->charstrings, plain->charstrings);
    EXPECT_EQ(other->subrs, plain->subrs);
  }
  EXPECT_EQ(plain->subrs[1], bytes_of(charstring("1 0 rlineto return")));
}

// The units per em are the inverse of the matrix's scale, its sign ignored: 1 / 0.0005 = 2000. The
// scale 0.00001 would give 100000, more than the 16-bit field holds, and falls back to 1000, as do
// a zero matrix and one that cannot be read.
TEST(Type1Program, Fields) {
  auto parse = [](const Type1Recipe& s) { return parse_program(bytes_of(testing::type1_program(s))); };
  Type1Recipe recipe;
  recipe.glyphs = {{"A", charstring("0 0 hsbw endchar")}};
  const struct {
    const char* matrix;
    std::uint16_t units;
  } matrices[] = {{"0.001 0 0 0.001 0 0", 1000}, {"0.0005 0 0 0.0005 0 0", 2000}, {"-0.001 0 0 0.001 0 0", 1000},
                  {"0.00001 0 0 0.00001 0 0", 1000}, {"0 0 0 0 0 0", 1000}, {"x", 1000}};
  for (const auto& m : matrices) {
    SCOPED_TRACE(m.matrix);
    recipe.font_matrix = m.matrix;
    ASSERT_TRUE(parse(recipe));
    EXPECT_EQ(parse(recipe)->units_per_em, m.units);
  }
  recipe.font_matrix = "0.001 0 0 0.001 0 0";

  // Own encoding: entries 0-255 only; the standard one by name is none.
  EXPECT_FALSE(parse(recipe)->encoding);
  recipe.encoding = {{65, "A"}, {300, "B"}, {66, "nothere"}};
  auto font = parse(recipe);
  ASSERT_TRUE(font && font->encoding);
  EXPECT_EQ((*font->encoding)[65], "A");
  // "A" is the only glyph and there is no ".notdef", so it has id 0; a result of 0 is a glyph here
  // and differs from none. Code 66 has a name in the encoding but no glyph of that name, and 300
  // lies past the table.
  EXPECT_EQ(glyph_for_code(*font, 65), 0);
  EXPECT_EQ(glyph_for_code(*font, 66), std::nullopt);
  EXPECT_EQ(glyph_for_code(*font, 300), std::nullopt);

  // lenIV -1 counts as 4; a charstring not longer than lenIV is no glyph.
  recipe.len_iv = -1;
  recipe.glyphs.emplace_back("short", std::string());
  font = parse(recipe);
  ASSERT_TRUE(font);
  EXPECT_EQ(font->charstrings.at("A"), bytes_of(charstring("0 0 hsbw endchar")));
  EXPECT_FALSE(font->charstrings.contains("short"));
}

// Damage is refused only when nothing useful is left: an empty input, no encrypted section, one
// too short, or no glyph at all. Otherwise what can be read is kept.
TEST(Type1Program, DamagedPrograms) {
  Type1Recipe recipe;
  recipe.glyphs = {{"A", charstring("0 0 hsbw endchar")}};
  // A subroutine count no section of this size could hold fails at once.
  recipe.subrs_count = "2000000000";
  EXPECT_FALSE(parse_program(bytes_of(testing::type1_program(recipe))));
  // Indexes beyond the count are skipped; the rest are read.
  recipe.subrs_count = "1";
  recipe.subrs = {charstring("return"), charstring("1 return")};
  auto font = parse_program(bytes_of(testing::type1_program(recipe)));
  ASSERT_TRUE(font);
  EXPECT_EQ(font->subrs.size(), 1u);

  EXPECT_FALSE(parse_program({}));
  EXPECT_FALSE(parse_program(bytes_of("%!PS no section here")));
  EXPECT_FALSE(parse_program(bytes_of("eexec\n1234")));
  recipe.glyphs.clear();
  EXPECT_FALSE(parse_program(bytes_of(testing::type1_program(recipe))));
  // A truncated program keeps the glyphs read before the cut.
  recipe.glyphs = {{"A", charstring("0 0 hsbw endchar")}, {"B", charstring("0 0 hsbw 1 1 rmoveto endchar")}};
  // The private part is made in the clear first, so that the place to cut can be found by
  // searching for the entry of "B". The encrypted section is then cut shortly after that entry
  // begins, which leaves "A" whole and "B" without its charstring.
  const std::string priv = testing::type1_private(recipe);
  const std::string section = testing::type1_encrypt(priv, 55665);
  font = parse_program(bytes_of(testing::type1_cleartext(recipe) + section.substr(0, priv.rfind("/B ") + 10)));
  ASSERT_TRUE(font);
  EXPECT_EQ(font->glyph_names, std::vector<std::string>{"A"});
}

// The reader skips leading blanks, takes one sign and returns the value with the text left over. A
// sign without digits fails, and so does a number too large for 64 bits, instead of wrapping. The
// smallest value has to work although its positive counterpart does not fit, so it cannot be read
// as a positive number and then negated.
TEST(Type1Program, IntegerReader) {
  EXPECT_EQ(parse_int(" \t-42 rest"), (std::pair<std::int64_t, std::string_view>{-42, " rest"}));
  EXPECT_EQ(parse_int("+7")->first, 7);
  EXPECT_FALSE(parse_int("x1"));
  EXPECT_FALSE(parse_int("-"));
  EXPECT_FALSE(parse_int("99999999999999999999"));
  EXPECT_EQ(parse_int("-9223372036854775808")->first, std::numeric_limits<std::int64_t>::min());
}

}  // namespace
}  // namespace pagewren::render::type1
