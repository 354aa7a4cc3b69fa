// The "words" form.
#include "text/output/words.h"

#include <algorithm>

#include "core/utf8.h"
#include "text/output/records.h"

namespace pagewren::text::serialize {

void push_word(std::vector<const TextChar*>& chars, std::uint64_t block_no, std::uint64_t line_no,
               std::uint64_t& word_no, std::vector<TextWord>& out) {
  // Makes runs of white space harmless: no empty word is added and the number does not advance, so
  // "a  b" gives words 0 and 1.
  if (chars.empty()) return;
  TextWord w;
  w.text.reserve(chars.size());
  for (const TextChar* ch : chars) {
    core::append_utf8(w.text, ch->c);
    rect_union_into(w.bbox, ch->bbox);
  }
  w.block_no = block_no;
  w.line_no = line_no;
  w.word_no = word_no++;
  out.push_back(std::move(w));
  chars.clear();
}

namespace {

// Templated on the test, so that the plain form passes its constant lambda directly instead of
// through a std::function.
template <class Cut>
std::vector<TextWord> words_with(const TextPage& page, const Cut& cut) {
  std::vector<TextWord> out;
  std::vector<const TextChar*> current;
  for (const TextBlock& b : page.blocks) {
    for (std::size_t li = 0; li < b.lines.size(); ++li) {
      std::uint64_t word_no = 0;
      // Index of the line's first word; push_word does not know the direction, so it is filled in
      // from here once the line is done.
      const std::size_t first = out.size();
      current.clear();
      for (const TextSpan& s : b.lines[li].spans) {
        for (const TextChar& ch : s.chars) {
          if (core::is_white_space(ch.c)) {
            push_word(current, b.number, li, word_no, out);
          } else {
            // Only characters with no white space between them are tested, since white space has
            // emptied `current`. The list carries on across spans, so a word may begin in one and
            // end in another.
            if (!current.empty() && cut(*current.back(), ch)) push_word(current, b.number, li, word_no, out);
            current.push_back(&ch);
          }
        }
      }
      // The end of a line ends the word, so no word crosses into the next line.
      push_word(current, b.number, li, word_no, out);
      for (std::size_t k = first; k < out.size(); ++k) out[k].dir = b.lines[li].dir;
    }
  }
  return out;
}

}  // namespace

std::vector<TextWord> words(const TextPage& page) {
  return words_with(page, [](const TextChar&, const TextChar&) { return false; });
}

std::vector<TextWord> words(const TextPage& page, const std::function<bool(const TextChar&, const TextChar&)>& cut) {
  return words_with(page, cut);
}

std::vector<WordTuple> word_tuples(std::vector<TextWord> words) {
  std::vector<WordTuple> out;
  out.reserve(words.size());
  for (TextWord& w : words) {
    const Rect r = core::normalized(w.bbox);
    out.push_back(WordTuple{std::move(w.text), r.x0, r.y0, r.x1, r.y1, static_cast<std::int32_t>(w.block_no),
                            static_cast<std::int32_t>(w.line_no), static_cast<std::int32_t>(w.word_no)});
  }
  return out;
}

}  // namespace pagewren::text::serialize
