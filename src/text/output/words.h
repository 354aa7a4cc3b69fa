#pragma once
// The "words" form: every line split at white space into words with their
// boxes and their places in the block/line structure. The table finder reads
// the same word list.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/geometry.h"
#include "text/textpage.h"

namespace pagewren::text {

struct TextWord {
  std::string text;
  Rect bbox;  // union of the characters' non-empty boxes; (0,0,0,0) for none
  std::uint64_t block_no = 0;  // the block's stored number
  std::uint64_t line_no = 0;   // index of the line in its block
  std::uint64_t word_no = 0;   // index of the word in its line
  Point dir{1.0, 0.0};         // its line's writing direction
};

// One element of the "words" form.
struct WordTuple {
  std::string text;
  double x0 = 0.0;
  double y0 = 0.0;
  double x1 = 0.0;
  double y1 = 0.0;
  std::int32_t block_no = 0;
  std::int32_t line_no = 0;
  std::int32_t word_no = 0;
};

namespace serialize {

// The page's words in page order (block, line, word).
std::vector<TextWord> words(const TextPage& page);
// The same, with a word also ended between two characters of it for which
// `cut` holds (the table finder's cell edges).
std::vector<TextWord> words(const TextPage& page, const std::function<bool(const TextChar&, const TextChar&)>& cut);
// The words as tuples: boxes normalised, numbers narrowed to 32 bits.
std::vector<WordTuple> word_tuples(std::vector<TextWord> words);
// Appends one word made of `chars` (when not empty), advances `word_no` and
// empties `chars`.
void push_word(std::vector<const TextChar*>& chars, std::uint64_t block_no, std::uint64_t line_no,
               std::uint64_t& word_no, std::vector<TextWord>& out);

}  // namespace serialize
}  // namespace pagewren::text
