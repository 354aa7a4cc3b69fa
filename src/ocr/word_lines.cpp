/*
 * Groups a flat list of words into lines and numbered blocks, and turns points and boxes between
 * raster coordinates and the frame the text reads in.
 */
#include "ocr/word_lines.h"

namespace pagewren::ocr {

std::vector<WordLine> word_lines(std::span<const OcrWord> words) {
  std::vector<WordLine> lines;
  for (std::size_t i = 0; i < words.size();) {
    std::size_t end = i + 1;
    // Only neighbours are compared, so line numbers 4, 4, -1, -1, 4 give lines of 2, 1, 1 and 1
    // words.
    if (words[i].line >= 0)
      while (end < words.size() && words[end].line == words[i].line) ++end;
    std::size_t block = 0;
    if (!lines.empty()) {
      // The first word of a line stands for its whole line when blocks are compared.
      const OcrWord& before = words[lines.back().first];
      block = lines.back().block + (before.block == words[i].block ? 0 : 1);
    }
    lines.push_back(WordLine{i, end - i, block});
    i = end;
  }
  return lines;
}

core::Point to_reading(core::Point p, std::uint8_t turn) {
  switch (turn & 3) {
    case 1: return {p.y, -p.x};
    case 2: return {-p.x, -p.y};
    case 3: return {-p.y, p.x};
    default: return p;
  }
}

// Undoes to_reading for the same turn: with turn 1, (2, 5) reads as (5, -2) and comes back as (2,
// 5).
core::Point from_reading(core::Point p, std::uint8_t turn) {
  switch (turn & 3) {
    case 1: return {-p.y, p.x};
    case 2: return {-p.x, -p.y};
    case 3: return {p.y, -p.x};
    default: return p;
  }
}

namespace {

template <class Map>
core::Rect bounds_of(const core::Rect& r, Map map) {
  // Quarter turns keep opposite corners opposite but may swap which is smaller, so min and max are
  // taken again.
  const core::Point a = map(core::Point{r.x0, r.y0});
  const core::Point b = map(core::Point{r.x1, r.y1});
  return core::Rect{core::min_num(a.x, b.x), core::min_num(a.y, b.y), core::max_num(a.x, b.x),
                    core::max_num(a.y, b.y)};
}

}  // namespace

core::Rect to_reading(const core::Rect& r, std::uint8_t turn) {
  return bounds_of(r, [turn](core::Point p) { return to_reading(p, turn); });
}

core::Rect from_reading(const core::Rect& r, std::uint8_t turn) {
  return bounds_of(r, [turn](core::Point p) { return from_reading(p, turn); });
}

core::Point reading_direction(std::uint8_t turn) { return from_reading(core::Point{1.0, 0.0}, turn); }

}  // namespace pagewren::ocr
