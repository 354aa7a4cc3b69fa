#pragma once
// Line breaking of Unicode text, shared by text boxes, form fields and the
// Markdown layout.
//
// Break opportunities follow the Unicode line-breaking algorithm
// (libunibreak): where a line may end, where it must, and where it may not
// (before closing punctuation, inside a word, between a number and its
// unit, ...). Text in scripts written without spaces may break between most
// characters; a URL may break after its slashes.
//
// `line_break::wrap` fills lines of a width greedily at those opportunities,
// with a caller's measure of one character.
//
// Pure functions over the bytes given; ill-formed UTF-8 is read as the
// library reads it (each bad byte a character of its own) and never read
// past the end. The work grows with the text; callable from any thread.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pagewren::core {

enum class LineBreak : std::uint8_t {
  Must = 0,   // a line ends here (after a line feed, at the end of the text)
  Allow = 1,  // a line may end here
  None = 2,   // a line may not end here
  Inside = 3  // inside the bytes of one character
};

// One entry per byte of `text`: what may happen after that byte.
void line_breaks(std::string_view text, std::vector<LineBreak>& out);

// The pieces of `text` between break opportunities, in order, each with the
// spaces that follow it (a line that ends there drops them); the last piece
// ends the text. Empty text gives none.
std::vector<std::string_view> break_segments(std::string_view text);

namespace line_break {

// C0 controls, DEL and the C1 controls: not drawn.
constexpr bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// White space a line may break at: White_Space less the no-break spaces
// (U+00A0, U+2007, U+202F) and the line feeds.
bool is_break_space(char32_t c);

struct Line {
  std::string text;    // UTF-8
  double width = 0.0;  // the sum of the measures of its characters
};

// The lines of `text` in a width (at least one line). `advance` gives the
// width of one character in the unit of `width`.
//
// Each line takes as many pieces (the text between break opportunities) as
// fit; a piece wider than the line is cut between characters. No
// hyphenation, no justification. Line feeds (LF, CR LF, CR, NEL, U+2028,
// U+2029) end a line, so an empty text, or one ending in a line feed, gives
// an empty last line. Spaces at the end of a line that was broken are
// dropped, those of the text kept. Tabs count as spaces; other control
// characters are left out.
std::vector<Line> wrap(std::string_view text, double width, const std::function<double(char32_t)>& advance);

}  // namespace line_break
}  // namespace pagewren::core
