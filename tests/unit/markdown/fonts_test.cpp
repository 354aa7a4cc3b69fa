// Font roles and widths, and text measuring and line breaking.
#include "markdown/fonts.h"

#include <gtest/gtest.h>

#include "markdown/line_break.h"
#include "markdown_test_support.h"

namespace pagewren::markdown {
namespace {

using namespace testing;
using layout::Piece;
using R = FontRole;

// The set as on a machine without the covering system faces.
FontSet without_system(FontSet set) {
  // The path is replaced after the set is built, which works because a system face is not needed
  // until a character asks for it. With no file there the lookup falls through, and the result is
  // the same on every machine.
  for (SystemFont& f : set.system) f.path = "/nonexistent/font.ttf";
  return set;
}

TEST(MarkdownFonts, ResolveRole) {
  const FontSet none = without_system(font_set());
  const FontSet body = without_system(font_set(synth_font(U" abé")));
  const FontSet cjk = without_system(font_set(std::nullopt, synth_font(U"€日")));
  const FontSet both = without_system(font_set(synth_font(U" abé"), synth_font(U"€日")));
  // With DejaVu Sans and DejaVu Sans Mono (fonts-dejavu-core).
  const FontSet system = font_set();
  const FontSet body_system = font_set(synth_font(U" abé"));
  // A character in WinAnsi keeps its Helvetica or Courier role even if another font has it. Other
  // characters move to a face that covers them, or become '?' in the asked role. Body differs:
  // with a body font present, a character found nowhere keeps both role and value, to be drawn
  // with the font's glyph 0.
  const struct {
    const char* name;
    const FontSet* set;
    R role;
    char32_t c;
    R want_role;
    char32_t want;
  } cases[] = {
      {"é stays WinAnsi", &none, R::Helvetica, U'é', R::Helvetica, U'é'},
      {"€ is WinAnsi too", &none, R::HelveticaBold, U'€', R::HelveticaBold, U'€'},
      {"€ stays WinAnsi beside a fallback that has it", &cjk, R::Helvetica, U'€', R::Helvetica, U'€'},
      {"→ has no face", &none, R::HelveticaBold, U'→', R::HelveticaBold, U'?'},
      {"日 in the fallback", &cjk, R::Helvetica, U'日', R::Cjk, U'日'},
      {"fallback lacks it", &cjk, R::Courier, U'ж', R::Courier, U'?'},
      {"control in Courier", &none, R::Courier, U'\x01', R::Courier, U'?'},
      {"body has it", &body, R::Body, U'a', R::Body, U'a'},
      {"body lacks, no fallback", &body, R::Body, U'日', R::Body, U'日'},
      {"body lacks, fallback has", &both, R::Body, U'日', R::Cjk, U'日'},
      {"neither has it", &both, R::Body, U'ж', R::Body, U'ж'},
      {"no body: Helvetica", &none, R::Body, U'z', R::Helvetica, U'z'},
      {"no body, fallback", &cjk, R::Body, U'日', R::Cjk, U'日'},
      {"role 6 with the font", &cjk, R::Cjk, U'ж', R::Cjk, U'ж'},
      {"role 6 without", &none, R::Cjk, U'é', R::Helvetica, U'é'},
      {"role 6 without, not WinAnsi", &none, R::Cjk, U'日', R::Helvetica, U'?'},
      {"→ from the covering face", &system, R::HelveticaBold, U'→', R::SystemSans, U'→'},
      {"ж in code from the monospaced one", &system, R::Courier, U'ж', R::SystemMono, U'ж'},
      {"body lacks ж, the system has it", &body_system, R::Body, U'ж', R::SystemSans, U'ж'},
      {"no face has 日", &system, R::Helvetica, U'日', R::Helvetica, U'?'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resolve_role(*c.set, c.role, c.c), std::pair(c.want_role, c.want));
  }
  // What no face has is noted once per character.
  EXPECT_EQ(none.missing, (std::vector<char32_t>{U'→', U'日'}));  // control characters are no text
}

TEST(MarkdownFonts, Widths) {
  const FontSet none = font_set();
  // Widths are thousandths of the font size: 556 x 10 / 1000 = 5.56.
  EXPECT_DOUBLE_EQ(glyph_width(none, R::Helvetica, U'a', 10), 5.56);
  EXPECT_DOUBLE_EQ(glyph_width(none, R::HelveticaBold, U'a', 10), 5.56);
  EXPECT_DOUBLE_EQ(glyph_width(none, R::Courier, U'W', 10), 6.0);
  EXPECT_EQ(glyph_width(none, R::Body, U'a', 10), 0.0);  // no font, no width
  EXPECT_EQ(glyph_width(none, R::Cjk, U'a', 10), 0.0);
  // The synthetic font gives its glyphs an advance of 750, hence 7.5 at 10 points.
  const FontSet body = font_set(synth_font(U"ab", 750));
  EXPECT_DOUBLE_EQ(glyph_width(body, R::Body, U'a', 10), 7.5);
  EXPECT_DOUBLE_EQ(glyph_width(body, R::Body, U'z', 10), 7.5);  // glyph 0 has its width too

}

TEST(MarkdownFonts, NotAFontFailsWithTheParserError) {
  Options o;
  o.font = "not a font";
  const auto set = build_font_set(o);
  ASSERT_FALSE(set);
  // The parser's message is passed on behind the "fontfile" label, not replaced by a general one.
  EXPECT_EQ(set.error().display(), "unsupported: fontfile: not a parseable TTF/OTF or face index out of bounds");
}

// The pieces of the spans, and the lines of pieces, gathered in lists.
std::vector<Piece> pieces_of(const FontSet& set, const std::vector<Span>& spans, bool force_bold, double size) {
  std::vector<Piece> out;
  layout::each_piece(set, spans, force_bold, size, [&](const Piece& piece) { out.push_back(piece); });
  return out;
}

std::vector<layout::LayoutLine> lines_of(const FontSet& set, const std::vector<Piece>& pieces, double width,
                                         double size) {
  std::vector<layout::LayoutLine> out;
  layout::LineBreaker breaker(set, width, size, [&](layout::LayoutLine&& line) { out.push_back(std::move(line)); });
  for (const Piece& piece : pieces) breaker.add(piece);
  // Needed for the last line, which no later piece would push out.
  breaker.finish();
  return out;
}

std::string kinds(const std::vector<Piece>& pieces) {
  std::string out;
  for (const Piece& p : pieces) out += p.kind == Piece::Kind::Word ? 'W' : p.kind == Piece::Kind::Space ? 'S' : 'B';
  return out;
}

// Joins the runs of a line, so the comparisons ignore where styles change. A line without runs
// gives an empty string and stays visible in the list.
std::vector<std::string> line_texts(const std::vector<layout::LayoutLine>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) {
    std::string t;
    for (const auto& r : l.runs) t += r.text;
    out.push_back(t);
  }
  return out;
}

TEST(MarkdownLineBreak, Pieces) {
  const FontSet none = font_set();
  const FontSet cjk = font_set(std::nullopt, synth_font(U"日本"));
  // W, S and B stand for word, space and break. A run of blanks counts as one space, and blanks at
  // the very start as none, but a blank after a break is kept. A wide character is a word by
  // itself, so lines can break on either side. The no-break space literal is split in two because
  // the "b" would otherwise be read as part of the hex escape.
  const struct {
    const char* name;
    const FontSet* set;
    std::vector<Span> spans;
    const char* kinds;
  } cases[] = {
      {"two spaces", &none, {plain("a  b")}, "WSW"},
      {"leading blanks", &none, {plain("  a")}, "W"},
      {"tab and line feed", &none, {plain("a\tb\nc")}, "WSW"},  // the line feed is dropped inside "bc"
      {"style change splits a word", &none, {plain("ab", style("b")), plain("cd")}, "WW"},
      {"space after a break", &none, {plain("a"), Span::line_break(), plain(" b")}, "WBSW"},
      {"break first", &none, {Span::line_break(), plain("a")}, "BW"},
      {"wide characters are words", &none, {plain("x日本y")}, "WWWW"},
      {"wide with the fallback", &cjk, {plain("日本")}, "WW"},
      {"NBSP separates", &none, {plain("a\xC2\xA0" "b")}, "WSW"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kinds(pieces_of(*c.set, c.spans, false, 10)), c.kinds);
  }
  const auto wide = pieces_of(cjk, std::vector<Span>{plain("日")}, false, 10);
  // The same character goes to the fallback font when there is one and turns into "?" when there
  // is none.
  EXPECT_EQ(wide[0].runs[0].role, R::Cjk);
  const auto no_face = pieces_of(none, std::vector<Span>{plain("日")}, false, 10);
  EXPECT_EQ(no_face[0].runs[0].text, "?");
  const auto tab_line = pieces_of(none, std::vector<Span>{plain("a\tb\nc")}, false, 10);
  // Index 2 is the word after "a" and the space.
  EXPECT_EQ(tab_line[2].runs[0].text, "bc");
}

TEST(MarkdownLineBreak, RolesColoursAndLinks) {
  const FontSet none = font_set();
  // The body font lacks "d". Without system faces that character stays in the Body role, so the
  // last row of roles does not depend on installed fonts.
  const FontSet body = without_system(font_set(synth_font(U" ab")));
  const std::vector<Span> spans = {plain("a", style("bi")), plain("b", style("i")),
                                   plain("c", style("cb")), plain("d", style("l", 4))};
  // The four spans differ in style, so each becomes a piece of its own and one role per piece is
  // enough to compare.
  const auto roles = [&](const FontSet& set, bool force_bold) {
    std::vector<R> out;
    for (const Piece& p : pieces_of(set, spans, force_bold, 10)) out.push_back(p.runs[0].role);
    return out;
  };
  EXPECT_EQ(roles(none, false), (std::vector<R>{R::HelveticaBoldOblique, R::HelveticaOblique, R::Courier, R::Helvetica}));
  // Forced bold changes the Helvetica roles only; code stays in plain Courier whether bold comes
  // from the span or from the caller.
  EXPECT_EQ(roles(none, true), (std::vector<R>{R::HelveticaBoldOblique, R::HelveticaBoldOblique, R::Courier, R::HelveticaBold}));
  EXPECT_EQ(roles(body, true), (std::vector<R>{R::Body, R::Body, R::Courier, R::Body}));  // no bold with a body font
  // Copies the run, because the list of pieces is gone at the end of the statement.
  const auto link = pieces_of(none, spans, false, 10).back().runs[0];
  EXPECT_EQ(link.color, layout::kLinkColor);
  EXPECT_EQ(link.link, 4u);
}

TEST(MarkdownLineBreak, BreakLines) {
  const FontSet none = font_set();
  const auto lines = [&](std::vector<Span> spans, double width) {
    return line_texts(lines_of(none, pieces_of(none, spans, false, 10), width, 10));
  };
  // Helvetica at 10 points: a = 5.56, space = 2.78, m = 8.33.
  EXPECT_EQ(lines({plain("aa aa aa")}, 30), (std::vector<std::string>{"aa aa ", "aa"}));  // the space stays
  EXPECT_EQ(lines({plain("aa "), plain("aa", style("b")), plain(" aa")}, 30),
            (std::vector<std::string>{"aa aa", "aa"}));  // a space of another style is dropped at the end
  // Two m take 16.66 and three 24.99, so a word wider than the line is cut after every second
  // letter.
  EXPECT_EQ(lines({plain("mmmmmm")}, 20), (std::vector<std::string>{"mm", "mm", "mm"}));
  // No letter fits in a width of 1, yet each line takes one, so the breaker always moves on.
  EXPECT_EQ(lines({plain("abc")}, 1), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(lines({plain("mmmmm a")}, 20), (std::vector<std::string>{"mm", "mm", "m a"}));  // the tail takes the next word
  // The first break ends the line of "a" and the second ends a line with nothing on it, which is
  // kept as an empty one.
  EXPECT_EQ(lines({plain("a"), Span::line_break(), Span::line_break(), plain("b")}, 100),
            (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(lines({Span::line_break(), plain("b")}, 100), (std::vector<std::string>{"", "b"}));
  // Blanks alone give no line, while a lone break at the start does.
  EXPECT_TRUE(lines({plain("   ")}, 100).empty());

  const auto measured = lines_of(none, pieces_of(none, std::vector<Span>{plain("aa aa aa")}, false, 10), 30, 10);
  // The space kept at the end counts towards the width: 22.24 for four letters plus 5.56 for two
  // spaces.
  EXPECT_DOUBLE_EQ(measured[0].width, 4 * 5.56 + 2 * 2.78);
}

}  // namespace
}  // namespace pagewren::markdown
