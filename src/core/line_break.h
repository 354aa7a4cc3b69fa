#pragma once
// Line breaking of plain Unicode text into lines of a width: the character
// classes the breakers share (control characters, which are not drawn, and
// the characters of the wide East Asian scripts, which are written without
// spaces, so that a line may break before and after each), and a greedy
// breaker over UTF-8 text with a caller's measure of one character.
//
// The breaker fills each line with as many words as fit, breaking at white
// space and around wide characters; a word wider than the line is cut
// between characters. No hyphenation, no justification. Line feeds (LF, CR
// LF, CR, U+2028, U+2029) end a line, so an empty text, or one ending in a
// line feed, gives an empty last line. Spaces at the end of a line that was
// broken are dropped, those of the text kept. Tabs count as spaces; other
// control characters are left out.
//
// Pure functions: the work grows with the text (each character measured
// once); no state, no locking.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pagewren::core::line_break {

// C0 controls, DEL and the C1 controls.
constexpr bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Hangul Jamo, CJK (radicals to unified ideographs), Hangul syllables, CJK
// compatibility ideographs, half- and full-width forms, and the
// supplementary ideographic planes.
constexpr bool is_wide(char32_t c) {
  return (c >= 0x1100 && c <= 0x11FF) || (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x3FFFF);
}

// White space a line may break at: White_Space less the no-break spaces
// (U+00A0, U+2007, U+202F) and the line feeds.
bool is_break_space(char32_t c);

struct Line {
  std::string text;    // UTF-8
  double width = 0.0;  // the sum of the measures of its characters
};

// The lines of `text` in a width (at least one line). `advance` gives the
// width of one character in the unit of `width`.
std::vector<Line> wrap(std::string_view text, double width, const std::function<double(char32_t)>& advance);

}  // namespace pagewren::core::line_break
