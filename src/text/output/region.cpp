// Clipped text pages, text in a rectangle and selections.
#include "text/output/region.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include "core/utf8.h"
#include "text/font_runs.h"
#include "text/output/records.h"

namespace pagewren::text::serialize {

namespace {

// Strict overlap of a box (any corner order) with a normalised rectangle;
// touching edges and NaN coordinates do not overlap.
bool overlaps(const Rect& box, const Rect& r) {
  const Rect b = core::normalized(box);
  return b.x0 < r.x1 && b.x1 > r.x0 && b.y0 < r.y1 && b.y1 > r.y0;
}

// Style values are copied from the source span, while text, box, quad and position are worked out
// again from the characters that overlap the clip. Returns nothing when none do.
std::optional<TextSpan> clip_span(const TextSpan& src, const Rect& clip) {
  std::vector<TextChar> kept;
  for (const TextChar& ch : src.chars) {
    if (overlaps(ch.bbox, clip)) kept.push_back(ch);
  }
  if (kept.empty()) return std::nullopt;
  TextSpan s;
  s.font = src.font;
  s.declared_size = src.declared_size;
  s.ascender = src.ascender;
  s.descender = src.descender;
  s.dir = src.dir;
  s.flags = src.flags;
  s.color = src.color;
  s.origin = kept.front().origin;
  s.rendered_size = kept.front().rendered_size();
  s.seq = kept.front().seq;
  s.text.reserve(kept.size());
  for (const TextChar& ch : kept) {
    core::append_utf8(s.text, ch.c);
    rect_union_into(s.bbox, ch.bbox);
    // Takes the smallest value among the kept characters, so it does not depend on the first one
    // holding it.
    s.seq = std::min(s.seq, ch.seq);
  }
  SpanShape& shape = s.shape();
  shape.matrix = kept.front().matrix();
  shape.text_matrix = src.text_matrix();
  shape.ctm = src.ctm();
  // Must be computed before `kept` is moved into the span below, which leaves the vector without
  // its characters.
  shape.quad = font_display::covering_quad(kept, s.dir, true);
  s.chars = std::move(kept);
  s.shapes = src.shapes;  // what the kept chars point at
  return s;
}

std::optional<TextLine> clip_line(const TextLine& src, const Rect& clip) {
  TextLine l;
  for (const TextSpan& span : src.spans) {
    if (auto s = clip_span(span, clip)) {
      // The first kept span sets the value and later ones can only lower it; the initial 0 must
      // not take part in the minimum.
      if (l.spans.empty() || s->seq < l.seq) l.seq = s->seq;
      rect_union_into(l.bbox, s->bbox);
      l.spans.push_back(std::move(*s));
    }
  }
  if (l.spans.empty()) return std::nullopt;
  l.dir = src.dir;
  l.number = src.number;
  l.wmode = src.wmode;
  return l;
}

}  // namespace

TextPage clip_text_page(const TextPage& page, const Rect& clip) {
  TextPage out;
  // Written as negated comparisons so that NaN counts as empty. The clip is not normalised, so
  // swapped corners also give an empty page.
  if (!(clip.x0 < clip.x1) || !(clip.y0 < clip.y1)) return out;
  for (const TextBlock& b : page.blocks) {
    TextBlock nb;
    if (b.type == kImageBlock) {
      if (!overlaps(b.bbox, clip)) continue;
      const Rect r = core::normalized(b.bbox);
      // Only the box is cut; the image itself is carried over whole. A box (50, 50, 200, 80) under
      // the clip (0, 0, 100, 100) becomes (50, 50, 100, 80).
      nb.bbox = Rect{std::fmax(r.x0, clip.x0), std::fmax(r.y0, clip.y0), std::fmin(r.x1, clip.x1),
                     std::fmin(r.y1, clip.y1)};
      nb.image = b.image;
      nb.lines = b.lines;
      nb.seq = b.seq;
      nb.type = b.type;
    } else {
      for (const TextLine& line : b.lines) {
        if (auto l = clip_line(line, clip)) {
          if (nb.lines.empty() || l->seq < nb.seq) nb.seq = l->seq;
          rect_union_into(nb.bbox, l->bbox);
          nb.lines.push_back(std::move(*l));
        }
      }
      if (nb.lines.empty()) continue;
      nb.image = b.image;
      nb.type = b.type;
    }
    // Dropped blocks leave no holes: the number is the position in the new page.
    nb.number = out.blocks.size();
    out.blocks.push_back(std::move(nb));
  }
  std::uint64_t line_no = 0;
  for (TextBlock& b : out.blocks) {
    // Line numbers run on through the whole page and do not restart in each block; they replace
    // the source numbers that clip_line copied.
    for (TextLine& l : b.lines) l.number = line_no++;
  }
  out.width = std::fabs(clip.x1 - clip.x0);
  out.height = std::fabs(clip.y1 - clip.y0);
  return out;
}

std::string text_in_rect(const TextPage& page, const Rect& rect) {
  // Any corner order is accepted here, unlike in clip_text_page.
  const Rect r = core::normalized(rect);
  std::string out;
  bool first = true;
  std::string line_text;
  for (const TextBlock& b : page.blocks) {
    if (b.type == kImageBlock) continue;
    for (const TextLine& l : b.lines) {
      line_text.clear();
      bool any = false;
      for (const TextSpan& s : l.spans) {
        for (const TextChar& ch : s.chars) {
          if (!overlaps(ch.bbox, r)) continue;
          core::append_utf8(line_text, ch.c);
          any = true;
        }
      }
      // A line without a single overlapping character adds nothing, not even a blank line.
      if (!any) continue;
      if (!first) out.push_back('\n');
      out += line_text;
      first = false;
    }
  }
  return out;
}

std::vector<SelectionEntry> selection_entries(const TextPage& page) {
  std::vector<SelectionEntry> out;
  for (std::size_t bi = 0; bi < page.blocks.size(); ++bi) {
    const TextBlock& b = page.blocks[bi];
    if (b.type == kImageBlock) continue;
    for (std::size_t li = 0; li < b.lines.size(); ++li) {
      for (const TextSpan& s : b.lines[li].spans) {
        // Each entry points into the page, so the page must outlive the list. `bi` also counts the
        // skipped image blocks and therefore indexes page.blocks directly.
        for (const TextChar& ch : s.chars) out.push_back(SelectionEntry{&ch, bi, li, ch.origin.y, s.declared_size});
      }
    }
  }
  return out;
}

namespace {

struct SelectionLine {
  std::size_t first = 0;
  std::size_t last = 0;
  double y = 0.0;     // origin y of its first character
  double size = 0.0;  // largest declared size, NaN ignored
};

// Groups neighbouring entries with the same block and line into index ranges, both ends included.
// It relies on the entries being in page order.
std::vector<SelectionLine> selection_lines(const std::vector<SelectionEntry>& entries) {
  std::vector<SelectionLine> lines;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const SelectionEntry& e = entries[i];
    if (lines.empty() || entries[lines.back().first].block != e.block || entries[lines.back().first].line != e.line) {
      lines.push_back(SelectionLine{i, i, e.y, 0.0});
    }
    SelectionLine& l = lines.back();
    l.last = i;
    if (e.size > l.size) l.size = e.size;  // NaN compares false
  }
  return lines;
}

}  // namespace

// Chooses a line by the point's height first, then a character in it by x. Between two lines, a
// start point goes to the beginning of the lower line and an end point to the end of the upper
// one.
std::size_t locate_point(const Point& p, const std::vector<SelectionEntry>& entries, bool start) {
  const std::vector<SelectionLine> lines = selection_lines(entries);
  if (lines.empty()) return 0;
  const SelectionLine* chosen = nullptr;
  if (start) {
    for (const SelectionLine& l : lines) {
      // The first line whose lower limit is not above the point. With y 100 and size 16 the limit
      // is 102.
      if (p.y <= l.y + 0.125 * l.size) {
        chosen = &l;
        break;
      }
    }
    if (!chosen) chosen = &lines.back();
  } else {
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
      // Searched from the bottom up: the last line whose upper limit is not below the point. With
      // y 100 and size 16 the limit is 86.
      if (it->y - 0.875 * it->size <= p.y) {
        chosen = &*it;
        break;
      }
    }
    if (!chosen) chosen = &lines.front();
  }
  const double yl = entries[chosen->last].y;
  const double sl = chosen->size;
  if (!start && p.y > yl + 0.125 * sl) return chosen->last;
  if (start && p.y < yl - 0.875 * sl) return chosen->first;
  if (start) {
    for (std::size_t i = chosen->first; i <= chosen->last; ++i) {
      const Rect& b = entries[i].ch->bbox;
      // The middle of the box decides. For a box from 10 to 20, a start at x 14 takes this
      // character and one at 16 passes on to the next.
      if (p.x <= (b.x0 + b.x1) * 0.5) return i;
    }
    return chosen->last;
  }
  // Testing before the decrement lets the unsigned index reach `first` even when that is 0,
  // without wrapping.
  for (std::size_t i = chosen->last + 1; i-- > chosen->first;) {
    const Rect& b = entries[i].ch->bbox;
    if ((b.x0 + b.x1) * 0.5 <= p.x) return i;
  }
  return chosen->first;
}

std::string selection_text(const TextPage& page, const Point& a, const Point& b) {
  const std::vector<SelectionEntry> entries = selection_entries(page);
  // locate_point returns 0 for an empty list, which would index past its end below.
  if (entries.empty()) return {};
  const std::size_t i = locate_point(a, entries, true);
  const std::size_t j = locate_point(b, entries, false);
  // The points may come in either order; both end characters are included, so the result holds at
  // least one.
  const std::size_t lo = std::min(i, j);
  const std::size_t hi = std::max(i, j);
  std::string out;
  for (std::size_t k = lo; k <= hi; ++k) {
    if (k > lo && (entries[k].block != entries[k - 1].block || entries[k].line != entries[k - 1].line)) {
      out.push_back('\n');
    }
    core::append_utf8(out, entries[k].ch->c);
  }
  return out;
}

}  // namespace pagewren::text::serialize
