#pragma once
// Text measuring and line breaking for the layout: the spans of a heading,
// paragraph or table cell turned into measured words, spaces and breaks,
// and those filled greedily into lines of a width. No hyphenation, no
// justification; a word wider than the line is cut between characters, and
// characters of the wide East Asian scripts are words of their own.
// Building pieces and breaking lines cannot fail; they measure through the
// FontSet's memo (one thread at a time).
#include <cstdint>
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

std::vector<Piece> inline_pieces(const FontSet& fonts, std::span<const Span> spans, bool force_bold, double size);
std::vector<LayoutLine> break_lines(const FontSet& fonts, std::vector<Piece> pieces, double width, double size);

// Appends text to the last run when role, colour, strikethrough and link all
// match (widths add up), else as a new run.
void append_run(std::vector<MeasuredRun>& runs, FontRole role, std::string_view text, const Rgb& color,
                bool strikethrough, double width, std::optional<std::uint32_t> link);

// Closes a line: trailing runs of spaces only are dropped (their widths
// subtracted); the line is kept when it has runs or `forced`.
void finish_line(std::vector<MeasuredRun>& runs, double& width, std::vector<LayoutLine>& lines, bool forced);

// The colour of link text.
inline constexpr Rgb kLinkColor{0.05, 0.25, 0.7};

}  // namespace pagewren::markdown::layout
