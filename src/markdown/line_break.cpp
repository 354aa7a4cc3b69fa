#include "markdown/line_break.h"

#include <algorithm>
#include <utility>

#include "core/utf8.h"

namespace pagewren::markdown::layout {

namespace {

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Characters of scripts written without spaces: a line may break between
// any two.
bool is_wide(char32_t c) {
  return (c >= 0x1100 && c <= 0x11FF) || (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x3FFFF);
}

FontRole span_role(const FontSet& fonts, const SpanStyle& style, bool force_bold) {
  if (style.code) return FontRole::Courier;
  if (fonts.body) return FontRole::Body;
  const int bold = style.bold || force_bold ? 1 : 0;
  const int italic = style.italic ? 1 : 0;
  return static_cast<FontRole>(bold + 2 * italic);
}

bool only_spaces(std::string_view text) { return text.find_first_not_of(' ') == std::string_view::npos; }

bool matches(const MeasuredRun& run, FontRole role, const Rgb& color, bool strikethrough,
             const std::optional<std::uint32_t>& link) {
  return run.role == role && run.color == color && run.strikethrough == strikethrough && run.link == link;
}

}  // namespace

void append_run(std::vector<MeasuredRun>& runs, FontRole role, std::string_view text, const Rgb& color,
                bool strikethrough, double width, std::optional<std::uint32_t> link) {
  if (!runs.empty() && matches(runs.back(), role, color, strikethrough, link)) {
    runs.back().text += text;
    runs.back().width += width;
    return;
  }
  runs.push_back(MeasuredRun{std::string(text), link, width, color, strikethrough, role});
}

void finish_line(std::vector<MeasuredRun>& runs, double& width, std::vector<LayoutLine>& lines, bool forced) {
  while (!runs.empty() && only_spaces(runs.back().text)) {
    width -= runs.back().width;
    runs.pop_back();
  }
  if (!runs.empty() || forced) lines.push_back(LayoutLine{std::move(runs), width});
  runs = {};
  width = 0.0;
}

std::vector<Piece> inline_pieces(const FontSet& fonts, std::span<const Span> spans, bool force_bold, double size) {
  std::vector<Piece> pieces;
  Piece word;
  const auto close_word = [&] {
    if (word.runs.empty()) return;
    pieces.push_back(std::move(word));
    word = Piece{};
  };
  std::string encoded;
  for (const Span& span : spans) {
    if (span.kind == Span::Kind::LineBreak) {
      close_word();
      pieces.push_back(Piece{Piece::Kind::Break, {}, 0.0});
      continue;
    }
    const FontRole role = span_role(fonts, span.style, force_bold);
    const Rgb color = span.style.link_styled ? kLinkColor : Rgb{};
    const bool strike = span.style.strikethrough;
    const auto& link = span.style.link;
    const FontRole space_role = resolve_role(fonts, role, U' ').first;
    const double space_width = glyph_width(fonts, space_role, U' ', size);
    for (std::size_t i = 0; i < span.text.size();) {
      char32_t c = core::next_code_point(span.text, i);
      if (c == U'\t') c = U' ';
      if (is_control(c)) continue;
      if (core::is_white_space(c)) {
        close_word();
        if (!pieces.empty() && pieces.back().kind != Piece::Kind::Space) {
          Piece space{Piece::Kind::Space, {}, space_width};
          space.runs.push_back(MeasuredRun{" ", link, space_width, color, strike, space_role});
          pieces.push_back(std::move(space));
        }
        continue;
      }
      const auto [drawn_role, drawn] = resolve_role(fonts, role, c);
      const double w = glyph_width(fonts, drawn_role, drawn, size);
      encoded.clear();
      core::append_utf8(encoded, drawn);
      if (is_wide(c)) {
        close_word();
        Piece single{Piece::Kind::Word, {}, w};
        single.runs.push_back(MeasuredRun{encoded, link, w, color, strike, drawn_role});
        pieces.push_back(std::move(single));
      } else {
        append_run(word.runs, drawn_role, encoded, color, strike, w, link);
        word.width += w;
      }
    }
    close_word();
  }
  return pieces;
}

std::vector<LayoutLine> break_lines(const FontSet& fonts, std::vector<Piece> pieces, double width, double size) {
  const double limit = std::max(width, 1.0) + 0.000001;
  std::vector<LayoutLine> lines;
  std::vector<MeasuredRun> line;
  double line_width = 0.0;
  std::string encoded;
  for (Piece& piece : pieces) {
    switch (piece.kind) {
      case Piece::Kind::Word: {
        if (!line.empty() && line_width + piece.width > limit) finish_line(line, line_width, lines, false);
        if (piece.width <= limit) {
          for (MeasuredRun& run : piece.runs)
            append_run(line, run.role, run.text, run.color, run.strikethrough, run.width, run.link);
          line_width += piece.width;
          break;
        }
        // Wider than a line: cut between characters.
        for (const MeasuredRun& run : piece.runs) {
          for (std::size_t i = 0; i < run.text.size();) {
            const char32_t c = core::next_code_point(run.text, i);
            const double w = glyph_width(fonts, run.role, c, size);
            if (!line.empty() && line_width + w > limit) finish_line(line, line_width, lines, false);
            encoded.clear();
            core::append_utf8(encoded, c);
            append_run(line, run.role, encoded, run.color, run.strikethrough, w, run.link);
            line_width += w;
          }
        }
        break;
      }
      case Piece::Kind::Space:
        if (!line.empty()) {
          const MeasuredRun& run = piece.runs.front();
          append_run(line, run.role, run.text, run.color, run.strikethrough, run.width, run.link);
          line_width += run.width;
        }
        break;
      case Piece::Kind::Break: finish_line(line, line_width, lines, true); break;
    }
  }
  finish_line(line, line_width, lines, false);
  return lines;
}

}  // namespace pagewren::markdown::layout
