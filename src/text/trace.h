#pragma once
// Two low-level views of a text page: the bounding-box log (one "fill-text"
// entry per text line, one "fill-image" entry per image, in page order) and
// the text trace (one style record per font run, with its glyphs).
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "text/textpage.h"

namespace pagewren::text::trace {

struct BboxLogEntry {
  std::string op;  // "fill-text" or "fill-image"
  Rect bbox;
};

struct TraceGlyph {
  Rect bbox;  // the character's box as stored
  Point origin;
  std::uint32_t ucs = 0;
  std::uint32_t gid = 0;  // the text page keeps no glyph ids: the character too
};

struct TraceSpan {
  std::string font;
  std::vector<TraceGlyph> chars;
  Point dir{1.0, 0.0};
  std::array<double, 3> color{};  // red, green, blue in 0..1
  double size = 0.0;
  double opacity = 1.0;
  double ascender = 0.0;
  double descender = 0.0;
  Rect bbox;
  std::uint64_t seqno = 0;  // index of the record in the page's trace
  std::uint32_t wmode = 0;
  std::uint32_t flags = 0;
  std::uint32_t colorspace = 3;
  std::uint32_t type = 0;
};

std::vector<BboxLogEntry> bbox_log(const TextPage& page);

// The trace with font names as the process-wide subset-names switch says
// (read once at the start).
std::vector<TraceSpan> text_trace(const TextPage& page);
// The trace with subset-tagged font names shown or not as `subset_names` says.
std::vector<TraceSpan> text_trace(const TextPage& page, bool subset_names);

}  // namespace pagewren::text::trace
