// The "words" form.
#include "text/output/words.h"

#include <algorithm>

#include "core/utf8.h"
#include "text/output/records.h"

namespace pagewren::text::serialize {

void push_word(std::vector<const TextChar*>& chars, std::uint64_t block_no, std::uint64_t line_no,
               std::uint64_t& word_no, std::vector<TextWord>& out) {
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

std::vector<TextWord> words(const TextPage& page) {
  std::vector<TextWord> out;
  std::vector<const TextChar*> current;
  for (const TextBlock& b : page.blocks) {
    for (std::size_t li = 0; li < b.lines.size(); ++li) {
      std::uint64_t word_no = 0;
      current.clear();
      for (const TextSpan& s : b.lines[li].spans) {
        for (const TextChar& ch : s.chars) {
          if (core::is_white_space(ch.c)) {
            push_word(current, b.number, li, word_no, out);
          } else {
            current.push_back(&ch);
          }
        }
      }
      push_word(current, b.number, li, word_no, out);
    }
  }
  return out;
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
