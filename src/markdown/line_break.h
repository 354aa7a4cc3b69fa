#pragma once
// Text measuring and line breaking for the layout: the spans of a heading,
// paragraph or table cell turned into measured words, spaces and breaks,
// and those filled greedily into lines of a width. Words end at white space
// and at the break opportunities of the Unicode line-breaking rules
// (core/line_break.h: after hyphens and slashes, between ideographs, never
// before closing punctuation). No hyphenation, no justification; a word
// wider than the line is cut between characters.
// Building pieces and breaking lines cannot fail; they measure through the
// FontSet's memo (one thread at a time).
//
// Breaking is greedy and never looks past the next piece, so pieces can be
// made one at a time and lines handed on as they close: a paragraph of any
// length holds one word and one line at once (stream_lines).
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "markdown/blocks.h"
#include "markdown/fonts.h"

namespace pagewren::markdown::layout {

struct Rgb {
  double r = 0.0, g = 0.0, b = 0.0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct MeasuredRun {
  std::string text;                   // UTF-8
  std::optional<std::uint32_t> link;  // index into the link targets
  double width = 0.0;                 // points
  Rgb color;
  bool strikethrough = false;
  FontRole role = FontRole::Helvetica;
};

struct Piece {
  enum class Kind : std::uint8_t { Word, Space, Break };
  Kind kind = Kind::Word;
  std::vector<MeasuredRun> runs;  // Word: its runs; Space: one run of " "
  double width = 0.0;             // Word: the sum of its runs
};

struct LayoutLine {
  std::vector<MeasuredRun> runs;
  double width = 0.0;
};

// The pieces of the spans in order, each handed to `out`, which copies what
// it keeps: the piece is reused for the next.
void each_piece(const FontSet& fonts, std::span<const Span> spans, bool force_bold, double size,
                const std::function<void(const Piece&)>& out);

// Fills pieces into lines of a width, handing each line on as it closes.
class LineBreaker {
 public:
  LineBreaker(const FontSet& fonts, double width, double size, std::function<void(LayoutLine&&)> out);
  void add(const Piece& piece);
  // Closes the last line (kept when it has runs).
  void finish();

 private:
  // Closes a line: trailing runs of spaces only are dropped (their widths
  // subtracted); the line is handed on when it has runs or `forced`.
  void close(bool forced);

  const FontSet& fonts_;
  double size_;
  double limit_;
  std::function<void(LayoutLine&&)> out_;
  std::vector<MeasuredRun> line_;
  double line_width_ = 0.0;
  std::string encoded_;
};

// The lines of the spans, made and handed on one at a time.
void stream_lines(const FontSet& fonts, std::span<const Span> spans, bool force_bold, double size, double width,
                  const std::function<void(LayoutLine&&)>& out);

// Appends text to the last run when role, colour, strikethrough and link all
// match (widths add up), else as a new run.
void append_run(std::vector<MeasuredRun>& runs, FontRole role, std::string_view text, const Rgb& color,
                bool strikethrough, double width, std::optional<std::uint32_t> link);

// The colour of link text.
inline constexpr Rgb kLinkColor{0.05, 0.25, 0.7};

}  // namespace pagewren::markdown::layout
