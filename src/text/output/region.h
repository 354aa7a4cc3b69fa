#pragma once
// Text of a region: a text page cut to a clip rectangle, the text inside a
// rectangle, and the text between two points as a mouse drag selects it.
// Nothing here fails or changes the source page.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/geometry.h"
#include "text/textpage.h"

namespace pagewren::text {

// One character of a selection, in page order.
struct SelectionEntry {
  const TextChar* ch = nullptr;
  std::size_t block = 0;  // position in the page's block list
  std::size_t line = 0;   // index of the line in its block
  double y = 0.0;         // origin y of the character
  double size = 0.0;      // declared size of its span
};

namespace serialize {

// A new page holding only the characters (and image blocks) that overlap
// `clip` with positive area, spans, lines and blocks rebuilt from them,
// blocks and lines renumbered; its size is the clip's. An empty clip gives an
// empty page of size 0 x 0.
TextPage clip_text_page(const TextPage& page, const Rect& clip);

// The characters of text blocks that overlap `rect`, line by line, joined by
// "\n".
std::string text_in_rect(const TextPage& page, const Rect& rect);

// The text between points a and b in page order, "\n" where the line or
// block changes.
std::string selection_text(const TextPage& page, const Point& a, const Point& b);

// Every character of every text block in page order.
std::vector<SelectionEntry> selection_entries(const TextPage& page);

// The entry a point selects: as the start of a selection (`start`) or as its
// end. `entries` must not be empty.
std::size_t locate_point(const Point& p, const std::vector<SelectionEntry>& entries, bool start);

}  // namespace serialize
}  // namespace pagewren::text
