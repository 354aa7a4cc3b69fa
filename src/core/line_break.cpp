#include "core/line_break.h"

#include <mutex>
#include <string>
#include <utility>

#include <linebreak.h>

#include "core/utf8.h"

namespace pagewren::core {


namespace {

void init_once() {
  static std::once_flag once;
  std::call_once(once, [] { init_linebreak(); });
}

}  // namespace

void line_breaks(std::string_view text, std::vector<LineBreak>& out) {
  out.assign(text.size(), LineBreak::None);
  if (text.empty()) return;
  init_once();
  // The breaking library trusts its input to be UTF-8 (an ill-formed
  // sequence at the end trips its assertion and aborts the process): each
  // byte of an ill-formed sequence is handed over as "?" instead, which
  // keeps one entry per byte of `text`.
  std::string cleaned;
  if (!is_valid_utf8(text)) {
    cleaned.assign(text);
    for (std::size_t i = 0; i < text.size();) {
      char32_t cp = 0;
      const std::size_t next = decode_utf8(text, i, cp);
      if (cp == 0xFFFD && next == i + 1) cleaned[i] = '?';
      i = next;
    }
    text = cleaned;
  }
  static_assert(sizeof(LineBreak) == sizeof(char));
  set_linebreaks_utf8(reinterpret_cast<const utf8_t*>(text.data()), text.size(), nullptr,
                      reinterpret_cast<char*>(out.data()));
}

std::vector<std::string_view> break_segments(std::string_view text) {
  std::vector<std::string_view> out;
  std::vector<LineBreak> breaks;
  line_breaks(text, breaks);
  std::size_t start = 0;
  for (std::size_t i = 0; i < breaks.size(); ++i) {
    if (breaks[i] != LineBreak::Allow && breaks[i] != LineBreak::Must) continue;
    out.push_back(text.substr(start, i + 1 - start));
    start = i + 1;
  }
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}


namespace line_break {


namespace {

bool is_line_end(char32_t c) { return c == U'\n' || c == U'\r' || c == 0x85 || c == 0x2028 || c == 0x2029; }

// The state of one breaking run: the line being filled, the spaces after
// its last word (placed only when a word follows on the same line) and the
// word being read.
class Breaker {
 public:
  Breaker(double width, const std::function<double(char32_t)>& advance)
      : limit_(width + 1e-6), advance_(advance) {}

  // `break_after`: a line may end after c though no space follows.
  void add(char32_t c, bool break_after) {
    if (is_line_end(c)) {
      const bool crlf = last_cr_ && c == U'\n';
      last_cr_ = c == U'\r';
      if (!crlf) end_line();
      return;
    }
    last_cr_ = false;
    if (c == U'\t') c = U' ';
    if (is_break_space(c)) {
      place_word();
      // A line that was broken starts at its first word.
      if (line_.text.empty() && broken_) return;
      append_utf8(spaces_, c);
      spaces_width_ += advance_(c);
      return;
    }
    if (is_control(c)) return;
    append_utf8(word_, c);
    word_width_ += advance_(c);
    // A break opportunity inside a run of letters (after a hyphen, between
    // ideographs) ends a piece as a space would.
    if (break_after) place_word();
  }

  std::vector<Line> finish() {
    end_line();
    return std::move(out_);
  }

 private:
  void place_word() {
    if (word_.empty()) return;
    if (!line_.text.empty() && line_.width + spaces_width_ + word_width_ > limit_) {
      break_line();
    } else {
      line_.text += spaces_;
      line_.width += spaces_width_;
    }
    spaces_.clear();
    spaces_width_ = 0.0;
    if (line_.width + word_width_ <= limit_) {
      line_.text += word_;
      line_.width += word_width_;
    } else {
      // Wider than what is left of an empty line: cut between characters.
      for (std::size_t i = 0; i < word_.size();) {
        const std::size_t start = i;
        const double w = advance_(next_code_point(word_, i));
        if (!line_.text.empty() && line_.width + w > limit_) break_line();
        line_.text.append(word_, start, i - start);
        line_.width += w;
      }
    }
    broken_ = false;
    word_.clear();
    word_width_ = 0.0;
  }

  // Closes a full line; the spaces after its last word are dropped.
  void break_line() {
    out_.push_back(std::move(line_));
    line_ = {};
    spaces_.clear();
    spaces_width_ = 0.0;
    broken_ = true;
  }

  // Closes the line at a line feed or at the end of the text.
  void end_line() {
    place_word();
    line_.text += spaces_;
    line_.width += spaces_width_;
    out_.push_back(std::move(line_));
    line_ = {};
    spaces_.clear();
    spaces_width_ = 0.0;
    broken_ = false;
  }

  double limit_;
  const std::function<double(char32_t)>& advance_;
  std::vector<Line> out_;
  Line line_;
  std::string spaces_;
  double spaces_width_ = 0.0;
  std::string word_;
  double word_width_ = 0.0;
  bool broken_ = false;
  bool last_cr_ = false;
};

}  // namespace

bool is_break_space(char32_t c) {
  if (c == 0xA0 || c == 0x2007 || c == 0x202F || is_line_end(c)) return false;
  return is_white_space(c);
}

std::vector<Line> wrap(std::string_view text, double width, const std::function<double(char32_t)>& advance) {
  Breaker breaker(width, advance);
  std::vector<LineBreak> breaks;
  line_breaks(text, breaks);
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = next_code_point(text, i);
    breaker.add(c, breaks[i - 1] == LineBreak::Allow);
  }
  return breaker.finish();
}

}  // namespace line_break
}  // namespace pagewren::core
