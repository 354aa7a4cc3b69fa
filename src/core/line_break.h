#pragma once
// Line-break opportunities of UTF-8 text by the Unicode line-breaking
// algorithm (libunibreak): where a line may end, where it must, and where
// it may not (before closing punctuation, inside a word, between a number
// and its unit, ...). Text in scripts written without spaces may break
// between most characters; a URL may break after its slashes.
//
// Pure functions over the bytes given; ill-formed UTF-8 is read as the
// library reads it (each bad byte a character of its own) and never read
// past the end. Callable from any thread.
#include <cstdint>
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

}  // namespace pagewren::core
