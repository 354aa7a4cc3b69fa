/*
 * Cuts styled spans into measured words, spaces and hard breaks, and packs these greedily into
 * lines of a given width. each_piece chooses the font role of every character, adds up the widths
 * and hands on one piece at a time; LineBreaker collects pieces until the next word no longer
 * fits. stream_lines joins the two, so no more than the current word and the current line is held
 * however long the text is. A caller that only needs widths can use each_piece alone.
 */
#include "markdown/line_break.h"

#include <algorithm>
#include <utility>

#include "core/line_break.h"
#include "core/utf8.h"

namespace pagewren::markdown::layout {

namespace {

using core::line_break::is_control;

// Code wins over everything, and a body font replaces all bold and italic variants. Otherwise the
// cast relies on the first four FontRole values standing in the order regular, bold, italic, bold
// italic: bold and italic together give 1 + 2 = 3.
FontRole span_role(const FontSet& fonts, const SpanStyle& style, bool force_bold) {
  if (style.code) return FontRole::Courier;
  if (fonts.body) return FontRole::Body;
  const int bold = style.bold || force_bold ? 1 : 0;
  const int italic = style.italic ? 1 : 0;
  return static_cast<FontRole>(bold + 2 * italic);
}

// Whether a text may have break opportunities inside its runs of
// non-white characters. ASCII letters, digits, spaces and the punctuation
// . , : ; ' " ( ) have none (the rules keep such runs whole), so prose of
// only these needs no look at the rules.
bool may_break_inside_words(std::string_view text) {
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ') continue;
    if (c == '.' || c == ',' || c == ':' || c == ';' || c == '\'' || c == '"' || c == '(' || c == ')') continue;
    // Any other byte, such as a hyphen or part of a multi-byte character, only means that the
    // rules are consulted, not that a break exists.
    return true;
  }
  return false;
}

bool only_spaces(std::string_view text) { return text.find_first_not_of(' ') == std::string_view::npos; }

bool matches(const MeasuredRun& run, FontRole role, const Rgb& color, bool strikethrough,
             const std::optional<std::uint32_t>& link) {
  return run.role == role && run.color == color && run.strikethrough == strikethrough && run.link == link;
}

}  // namespace

// Extends the last run when its look and link are the same, otherwise starts a new one. Words
// added character by character thus stay a single run until the font role or style changes.
void append_run(std::vector<MeasuredRun>& runs, FontRole role, std::string_view text, const Rgb& color,
                bool strikethrough, double width, std::optional<std::uint32_t> link) {
  if (!runs.empty() && matches(runs.back(), role, color, strikethrough, link)) {
    runs.back().text += text;
    runs.back().width += width;
    return;
  }
  runs.push_back(MeasuredRun{std::string(text), link, width, color, strikethrough, role});
}

// The piece passed to out is valid only during the call, because its runs are cleared straight
// afterwards; a receiver that keeps them must copy them.
void each_piece(const FontSet& fonts, std::span<const Span> spans, bool force_bold, double size,
                const std::function<void(const Piece&)>& out) {
  // One word and one space, reused from piece to piece.
  Piece word;
  Piece space{Piece::Kind::Space, {}, 0.0};
  std::vector<core::LineBreak> breaks;
  std::optional<Piece::Kind> last;  // the kind of the piece handed on last
  const auto hand_on = [&](Piece& piece) {
    out(piece);
    last = piece.kind;
    piece.runs.clear();
  };
  const auto close_word = [&] {
    if (word.runs.empty()) return;
    hand_on(word);
    word.width = 0.0;
  };
  const Piece line_break{Piece::Kind::Break, {}, 0.0};
  std::string encoded;
  for (const Span& span : spans) {
    if (span.kind == Span::Kind::LineBreak) {
      // The word in progress has to go out before the break, or it would land on the line after
      // it.
      close_word();
      out(line_break);
      last = Piece::Kind::Break;
      continue;
    }
    const FontRole role = span_role(fonts, span.style, force_bold);
    const Rgb color = span.style.link_styled ? kLinkColor : Rgb{};
    const bool strike = span.style.strikethrough;
    const auto& link = span.style.link;
    const FontRole space_role = resolve_role(fonts, role, U' ').first;
    const double space_width = glyph_width(fonts, space_role, U' ', size);
    // Inside a run of text the Unicode line-breaking rules say where one
    // word ends and the next begins (after a hyphen, between ideographs).
    const bool rules = may_break_inside_words(span.text);
    if (rules) core::line_breaks(span.text, breaks);
    // Starts again with each span, since breaks is indexed by byte position within that span's
    // text.
    std::size_t previous_end = 0;  // one past the last character put into the word
    for (std::size_t i = 0; i < span.text.size();) {
      const std::size_t at = i;
      char32_t c = core::next_code_point(span.text, i);
      // Must precede the control test, which would otherwise be able to discard the tab instead of
      // letting it separate words.
      if (c == U'\t') c = U' ';
      if (is_control(c)) continue;
      if (core::is_white_space(c)) {
        close_word();
        // Gives one space for a row of white characters and none at the very start. As last
        // outlives the span, "a " followed by " b" in another span also gives one space.
        if (last && *last != Piece::Kind::Space) {
          space.width = space_width;
          space.runs.push_back(MeasuredRun{" ", link, space_width, color, strike, space_role});
          hand_on(space);
        }
        continue;
      }
      // The entry at a character's last byte tells whether a break may follow it. In "well-known"
      // the hyphen is byte 4, so at the k previous_end is 5 and breaks[4] decides whether "well-"
      // ends a word.
      if (rules && !word.runs.empty() && previous_end > 0 && previous_end <= at &&
          (breaks[previous_end - 1] == core::LineBreak::Allow || breaks[previous_end - 1] == core::LineBreak::Must))
        close_word();
      const auto [drawn_role, drawn] = resolve_role(fonts, role, c);
      const double w = glyph_width(fonts, drawn_role, drawn, size);
      encoded.clear();
      core::append_utf8(encoded, drawn);
      append_run(word.runs, drawn_role, encoded, color, strike, w, link);
      word.width += w;
      previous_end = i;
    }
    close_word();
  }
}

// The limit is at least 1 point, and the small addition lets text exactly as wide as the line fit
// despite rounding, as in a table column sized to its widest cell.
LineBreaker::LineBreaker(const FontSet& fonts, double width, double size, std::function<void(LayoutLine&&)> out)
    : fonts_(fonts), size_(size), limit_(std::max(width, 1.0) + 0.000001), out_(std::move(out)) {}

// Ends the current line. An empty line is handed on only when forced, so two hard breaks in a row
// leave a blank line, while finish adds nothing after a final break.
void LineBreaker::close(bool forced) {
  while (!line_.empty() && only_spaces(line_.back().text)) {
    line_width_ -= line_.back().width;
    line_.pop_back();
  }
  if (!line_.empty() || forced) out_(LayoutLine{std::move(line_), line_width_});
  line_ = {};
  line_width_ = 0.0;
}

void LineBreaker::add(const Piece& piece) {
  switch (piece.kind) {
    case Piece::Kind::Word: {
      // A word that does not fit moves to a new line, even if it is too wide for that one as well
      // and will be cut there.
      if (!line_.empty() && line_width_ + piece.width > limit_) close(false);
      if (piece.width <= limit_) {
        for (const MeasuredRun& run : piece.runs)
          append_run(line_, run.role, run.text, run.color, run.strikethrough, run.width, run.link);
        line_width_ += piece.width;
        break;
      }
      // Wider than a line: cut between characters.
      for (const MeasuredRun& run : piece.runs) {
        // With a limit of 50 and characters 6 wide, a 20 character word gives lines of 8 and 8,
        // and the last 4 stay in line_ for the next piece to follow. The run already holds the
        // drawn characters and their role, so they are measured without resolving the role again.
        for (std::size_t i = 0; i < run.text.size();) {
          const char32_t c = core::next_code_point(run.text, i);
          const double w = glyph_width(fonts_, run.role, c, size_);
          if (!line_.empty() && line_width_ + w > limit_) close(false);
          encoded_.clear();
          core::append_utf8(encoded_, c);
          append_run(line_, run.role, encoded_, run.color, run.strikethrough, w, run.link);
          line_width_ += w;
        }
      }
      break;
    }
    case Piece::Kind::Space:
      // Spaces at the start of a line are dropped. Elsewhere they are added without a width check,
      // as only a word can cause a wrap.
      if (!line_.empty()) {
        const MeasuredRun& run = piece.runs.front();
        append_run(line_, run.role, run.text, run.color, run.strikethrough, run.width, run.link);
        line_width_ += run.width;
      }
      break;
    case Piece::Kind::Break: close(true); break;
  }
}

// Has to be called after the last piece, or the line still being collected is lost. Text without
// any words gives no line at all.
void LineBreaker::finish() { close(false); }

void stream_lines(const FontSet& fonts, std::span<const Span> spans, bool force_bold, double size, double width,
                  const std::function<void(LayoutLine&&)>& out) {
  LineBreaker breaker(fonts, width, size, out);
  each_piece(fonts, spans, force_bold, size, [&](const Piece& piece) { breaker.add(piece); });
  breaker.finish();
}

}  // namespace pagewren::markdown::layout
