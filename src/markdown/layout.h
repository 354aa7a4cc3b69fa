#pragma once
// Page layout of the block model: one greedy pass from the top of the first
// page down, placing positioned text runs, filled and stroked rectangles,
// segments, discs, images and link areas, and one mark per heading. A new
// page starts whenever the next line, row, rule, image or code chunk does
// not fit; nothing is moved back, and something taller than a page runs
// past its bottom margin on a page of its own.
//
// Pages are handed on as they fill: once the layout has moved to the next
// page nothing more is drawn on the last, so it holds the current page, the
// current block's pending line or code chunk and the heading marks, whatever
// the length of the document.
//
// Coordinates are points, x from the page's left edge, y from its TOP edge
// growing downward; text is placed by its baseline, boxes and images by
// their top-left corner. The layout reports no errors. It recurses once per
// nested list or block quote (bounded by the fold's nesting cap).
#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "markdown/blocks.h"
#include "markdown/fonts.h"
#include "markdown/images.h"
#include "markdown/line_break.h"
#include "markdown/options.h"

namespace pagewren::markdown::layout {

struct PlacedText {
  std::string text;  // one run of one role
  double size = 0.0;
  Rgb color;
  double x = 0.0;  // left end
  double y = 0.0;  // baseline
  FontRole role = FontRole::Helvetica;
};
struct FillRect {
  double x = 0.0, y = 0.0, w = 0.0, h = 0.0;
  Rgb color;
};
struct StrokeRect {
  double x = 0.0, y = 0.0, w = 0.0, h = 0.0;
  Rgb color;
  double line_width = 0.0;
};
struct Segment {
  double x1 = 0.0, y1 = 0.0, x2 = 0.0, y2 = 0.0;
  Rgb color;
  double line_width = 0.0;
};
struct Disc {
  double cx = 0.0, cy = 0.0, radius = 0.0;
  Rgb color;
};
struct PlacedImage {
  std::uint64_t image = 0;  // index into the prepared images
  double x = 0.0, y = 0.0, w = 0.0, h = 0.0;
};
using PageItem = std::variant<PlacedText, FillRect, StrokeRect, Segment, Disc, PlacedImage>;

struct LinkArea {
  double x = 0.0, y = 0.0, w = 0.0, h = 0.0;
  std::uint32_t link = 0;  // index into the link targets
};

struct LaidOutPage {
  std::vector<PageItem> items;  // in drawing order
  std::vector<LinkArea> links;
};

// Where a heading starts: its page and the top of its first line.
struct HeadingMark {
  std::uint64_t page = 0;
  double y = 0.0;
};

struct LaidOutDocument {
  std::vector<LaidOutPage> pages;  // at least one
  std::vector<HeadingMark> headings;
};

// Lays the blocks out, handing each finished page to `out` in order (at
// least one); returns the heading marks.
std::vector<HeadingMark> layout_pages(const std::vector<Block>& blocks, const FontSet& fonts, const Options& options,
                                      const std::vector<images::PreparedImage>& images,
                                      const std::function<void(LaidOutPage&&)>& out);

// The whole layout at once.
LaidOutDocument layout_document(const std::vector<Block>& blocks, const FontSet& fonts, const Options& options,
                                const std::vector<images::PreparedImage>& images);

}  // namespace pagewren::markdown::layout
