// Line metrics and block formation: the grid test, reading-order groups and
// the paragraph breaks that cut a group into blocks.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "text/layout.h"
#include "text/layout_util.h"
#include "text/line_metrics.h"

namespace pagewren::text::layout {

namespace {

// Digits and bullet-like signs. paragraph_break does not let an indent alone start a paragraph
// after a line whose marker flag is set, so text hanging under a list item stays with it.
bool is_marker(std::uint32_t c) {
  return (c >= '0' && c <= '9') || c == 0x2022 || c == 0x2023 || c == 0x2043 || c == 0x2A || c == 0xB7 ||
         c == 0x2219 || c == 0x25CB || c == 0x25CF || c == 0x25E6;
}

}  // namespace

void LineMetricsBuilder::decide_marker(std::uint32_t c) {
  m_.marker = is_marker(c);
  marker_decided_ = true;
}

LineMetrics LineMetricsBuilder::finish(const TextLine& line) {
  // No usable point came from the characters, so the spans' own origins stand in. If none of those
  // is finite either, the corner of the box is used below.
  if (!have_point_) {
    for (const TextSpan& s : line.spans) {
      if (finite_point(s.origin)) take_point(s.origin);
    }
  }
  const Point corner{min_num(line.bbox.x0, line.bbox.x1), min_num(line.bbox.y0, line.bbox.y1)};
  if (!have_point_) {
    m_.anchor = corner;
    m_.start = corner;
  } else if (!offs_.empty() && offs_.one_value()) {
    // Every finite offset is the median: their distance to it is +0, the
    // least there is; the other points are at +inf or NaN.
    m_.anchor = first_finite_offset_;
  } else {
    // The point whose offset lies nearest the median, the first of equals.
    const double med = offs_.empty() ? offset(corner) : offs_.median();
    double best = std::numeric_limits<double>::infinity();
    bool have = false;
    for (const Point p : points_) {
      const double d = std::abs(offset(p) - med);
      // The first point is taken whatever its distance, so the anchor is set even when that
      // distance is not a number.
      if (!have || total_less(d, best)) {
        best = d;
        m_.anchor = p;
        have = true;
      }
    }
  }
  double scale = 1.0;
  if (!scales_.empty()) {
    scale = scales_.median();
  } else if (!sizes_.empty()) {
    scale = sizes_.median();
  }
  // Keeps a zero or negative size from reaching the code that divides by the scale or compares
  // against multiples of it.
  m_.scale = std::max(scale, kEps);
  return m_;
}

namespace {

// A line's metrics: from its summary when it was made without its
// characters.
LineMetrics line_metrics_with(const TextLine& line, MetricsScratch& scratch) {
  // Such a line holds no characters to measure, so the stored metrics have to be used.
  if (line.summary) return line.summary->metrics;
  LineMetricsBuilder b(line, scratch);
  for (const TextSpan& s : line.spans) {
    b.begin_span(s);
    for (const TextChar& c : s.chars) b.add(c.origin, c.bbox, c.c);
  }
  return b.finish(line);
}

}  // namespace

LineMetrics line_metrics(const TextLine& line) {
  // Kept between calls: callers ask for one line at a time, often more than
  // once.
  thread_local MetricsScratch scratch;
  const LineMetrics m = line_metrics_with(line, scratch);
  // The result is a copy, so the scratch storage can be cut back before returning.
  scratch.trim();
  return m;
}

// Gives ascending indices into `lines`. A line with no characters and no summary counts as blank.
std::vector<std::uint64_t> non_blank_lines(std::span<const TextLine> lines) {
  std::vector<std::uint64_t> out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].summary) {
      if (!lines[i].summary->blank) out.push_back(i);
      continue;
    }
    bool found = false;
    for (const TextSpan& s : lines[i].spans) {
      for (const TextChar& c : s.chars) {
        if (!is_white_space(c.c)) {
          found = true;
          break;
        }
      }
      if (found) break;
    }
    if (found) out.push_back(i);
  }
  return out;
}

namespace {

// The metrics of every line, each worked out once; the grid test and the
// paragraph breaks both measure lines.
using MetricsOf = std::span<const LineMetrics>;

// The result runs parallel to `lines`, blank ones included, so a line's index is also the index of
// its metrics.
std::vector<LineMetrics> all_line_metrics(std::span<const TextLine> lines) {
  std::vector<LineMetrics> out;
  out.reserve(lines.size());
  thread_local MetricsScratch thread_scratch;  // looked up once per page
  MetricsScratch& scratch = thread_scratch;
  for (const TextLine& l : lines) out.push_back(line_metrics_with(l, scratch));
  scratch.trim();
  return out;
}

// Decides whether the page is laid out as a table. It keeps the lines of the prevailing direction,
// sorts them into rows by baseline, and then accepts either several rows of three or more lines,
// or many paired rows that stand far apart with wide gaps. `nb` and `metrics` both go by index
// into `lines`.
bool grid_page_with(std::span<const TextLine> lines, std::span<const std::uint64_t> nb, MetricsOf metrics) {
  struct Cluster {
    Point dir;
    std::uint8_t wmode;
    std::vector<std::uint64_t> members;
  };
  std::vector<Cluster> clusters;
  for (std::uint64_t i : nb) {
    const TextLine& l = lines[i];
    bool joined = false;
    for (Cluster& c : clusters) {
      // The dot product of unit directions is at least 0.999 within about 2.5 degrees. The
      // comparison is with the direction of the cluster's first line, so a cluster does not drift
      // as it grows.
      if (c.wmode == l.wmode && c.dir.x * l.dir.x + c.dir.y * l.dir.y >= 0.999) {
        c.members.push_back(i);
        joined = true;
        break;
      }
    }
    if (!joined) clusters.push_back(Cluster{l.dir, l.wmode, {i}});
  }
  if (clusters.empty()) return false;
  const Cluster* dom = &clusters[0];
  for (const Cluster& c : clusters) {
    if (c.members.size() >= dom->members.size()) dom = &c;
  }
  // The prevailing direction must hold at least 80% of the non-blank lines: 16 of 20 pass, 15 do
  // not.
  if (0.8 * static_cast<double>(nb.size()) > static_cast<double>(dom->members.size())) return false;

  const double dx = dom->dir.x, dy = dom->dir.y;
  struct Item {
    double perp, start, end;
  };
  std::vector<Item> items;
  std::vector<double> scales;
  for (std::uint64_t i : dom->members) {
    const TextLine& l = lines[i];
    const LineMetrics& m = metrics[i];
    // The position across the writing direction. For direction (1, 0) this is simply anchor.y, so
    // lines on one baseline share it.
    const double perp = m.anchor.y * dx - m.anchor.x * dy;
    const double left = min_num(l.bbox.x0, l.bbox.x1), right = max_num(l.bbox.x0, l.bbox.x1);
    const double top = min_num(l.bbox.y0, l.bbox.y1), bottom = max_num(l.bbox.y0, l.bbox.y1);
    double s = std::numeric_limits<double>::infinity(), e = -std::numeric_limits<double>::infinity();
    // Which corners lie furthest along the direction depends on its angle, so the four are
    // projected. For direction (1, 0) the extent is the box's left and right edges.
    for (Point p : {Point{left, top}, Point{right, top}, Point{left, bottom}, Point{right, bottom}}) {
      const double v = p.x * dx + p.y * dy;
      s = min_num(s, v);
      e = max_num(e, v);
    }
    items.push_back({perp, s, e});
    if (std::isfinite(m.scale)) scales.push_back(m.scale);
  }
  if (scales.empty()) return false;
  const double scale = median_total(std::move(scales));
  stable_sort_total(items.begin(), items.end(), [](const Item& it) { return it.perp; });
  // A tenth of the line size, held between 0.5 and 2: size 12 gives 1.2, size 4 gives 0.5 and size
  // 30 gives 2.
  const double tol = std::min(2.0, std::max(0.5, 0.1 * scale));

  std::vector<double> spacings, gaps;
  std::size_t rows = 0, r2 = 0, r3 = 0, l2 = 0;
  std::size_t k = 0;
  double prev_first = 0;
  while (k < items.size()) {
    const double first = items[k].perp;
    // Measured from the row's first line, not from the previous one, so small steps cannot chain
    // rows together. With tolerance 1.2, positions 100, 101 and 102 make a row of two and a new
    // row at 102.
    std::size_t e = k + 1;
    while (e < items.size() && items[e].perp - first <= tol) ++e;
    if (rows > 0) spacings.push_back(first - prev_first);
    prev_first = first;
    ++rows;
    const std::size_t count = e - k;
    if (count >= 2) {
      std::vector<std::pair<double, double>> se;
      for (std::size_t j = k; j < e; ++j) se.emplace_back(items[j].start, items[j].end);
      stable_sort_total(se.begin(), se.end(), [](const auto& p) { return p.first; });
      // The space between one line's end and the next line's start; it is negative where they
      // overlap.
      for (std::size_t j = 1; j < se.size(); ++j) gaps.push_back(se[j].first - se[j - 1].second);
      l2 += count;
      ++r2;
      if (count >= 3) ++r3;
    }
    k = e;
  }
  const double nbn = static_cast<double>(nb.size());
  // Three rows of three or more lines, with at least 65% of the non-blank lines in shared rows,
  // are enough: 13 lines out of 20, for example.
  if (r3 >= 3 && static_cast<double>(l2) >= 0.65 * nbn) return true;
  // Rows of two are weaker evidence. At least 8 shared rows are needed, and no more than 90% of
  // all rows may be shared, which turns away text in two even columns, where nearly every row is a
  // pair.
  if (r2 < 8 || static_cast<double>(r2) > 0.9 * static_cast<double>(rows)) return false;
  std::erase_if(spacings, [](double v) { return !std::isfinite(v); });
  std::erase_if(gaps, [](double v) { return !std::isfinite(v); });
  if (spacings.empty() || gaps.empty()) return false;
  const double rs = median_total(std::move(spacings));
  const double g = median_total(std::move(gaps));
  // With a line size of 10, rows must typically be 16 apart and the gaps within them 60 wide.
  return rs >= 1.6 * scale && g >= 6.0 * scale;
}

// Whether line m starts a new paragraph after line p: a change of
// direction or writing mode, a baseline step of more than 1.5 line sizes,
// or an indented line at least 0.8 line sizes below (not after a marker).
bool paragraph_break(const LineMetrics& p, const LineMetrics& m) {
  if (p.wmode != m.wmode || p.dir.x * m.dir.x + p.dir.y * m.dir.y < 0.999) return true;
  const double ux = m.anchor.x - p.anchor.x, uy = m.anchor.y - p.anchor.y;
  const double dx = m.dir.x, dy = m.dir.y;
  // The cross product measures the step across the writing direction, so moving along the line
  // adds nothing. For size 10, a step of 12 gives 1.2: no break by itself, but a break when the
  // line is also indented.
  const double r = std::abs(ux * dy - uy * dx) / std::max(m.scale, kEps);
  // Unlike the step, the indent is in page units and not divided by the line size. It is signed,
  // so a line starting further back does not count as indented.
  const double indent = dx * (m.start.x - p.start.x) + dy * (m.start.y - p.start.y);
  return r > 1.5 || (indent > 0.5 && p.wmode == 0 && !p.marker && r >= 0.8);
}

// Cuts each group's lines, by sequence number, into blocks at paragraph
// breaks. A line listed in more than one group goes with the first. Each
// block's list of lines is allocated once, at its size.
void blocks_from_groups_with(const std::vector<std::vector<std::uint64_t>>& groups, std::span<TextLine> lines,
                             std::vector<TextBlock>& blocks, MetricsOf metrics) {
  // Marks lines already claimed by a group. Since emit moves lines out, taking one again would put
  // an emptied line into a block.
  std::vector<char> taken(lines.size(), 0);
  std::vector<std::uint64_t> order;
  auto emit = [&](std::size_t from, std::size_t to) {
    std::vector<TextLine> cur;
    cur.reserve(to - from);
    // The metrics were measured before any move and are looked up by index, so they remain valid
    // for lines already moved out.
    for (std::size_t k = from; k < to; ++k) cur.push_back(std::move(lines[order[k]]));
    make_block(std::move(cur), blocks);
  };
  for (const auto& group : groups) {
    // The group's lines not yet taken, by sequence number.
    order.clear();
    for (std::uint64_t i : group) {
      if (i < lines.size() && !taken[i]) {
        taken[i] = 1;
        order.push_back(i);
      }
    }
    // Sorted while the group's lines are still in place, because place() reads them; emit runs
    // after this. Equal places keep the group's order.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint64_t a, std::uint64_t b) { return lines[a].place() < lines[b].place(); });
    std::size_t from = 0;
    for (std::size_t k = 1; k < order.size(); ++k) {
      const LineMetrics& p = metrics[order[k - 1]];
      const LineMetrics& m = metrics[order[k]];
      if (paragraph_break(p, m)) {
        emit(from, k);
        from = k;
      }
    }
    // The last run has no break after it and is emitted here; a group with nothing left makes no
    // block.
    if (from < order.size()) emit(from, order.size());
  }
}

}  // namespace

bool is_grid_page(std::span<const TextLine> lines, std::span<const std::uint64_t> nb) {
  return grid_page_with(lines, nb, all_line_metrics(lines));
}

// Moves the group's lines out in the order listed and empties their slots. An index that is out of
// range, repeated or already taken is skipped, so a line has one owner.
std::vector<TextLine> take_group_lines(const std::vector<std::uint64_t>& group, LineSlots& slots) {
  std::vector<TextLine> out;
  out.reserve(group.size());
  for (std::uint64_t i : group) {
    if (i < slots.size() && slots[i]) {
      out.push_back(std::move(*slots[i]));
      slots[i].reset();
    }
  }
  return out;
}

void blocks_from_groups(const std::vector<std::vector<std::uint64_t>>& groups, LineSlots& slots,
                        std::vector<TextBlock>& blocks) {
  for (const auto& group : groups) {
    std::vector<TextLine> lines = take_group_lines(group, slots);
    std::stable_sort(lines.begin(), lines.end(),
                     [](const TextLine& a, const TextLine& b) { return a.place() < b.place(); });
    std::vector<TextLine> cur;
    LineMetrics p;
    bool have_prev = false;
    for (TextLine& line : lines) {
      // Measured before the line is moved into `cur`. The previous metrics are kept by value for
      // the same reason.
      const LineMetrics m = line_metrics(line);
      if (have_prev) {
        if (paragraph_break(p, m) && !cur.empty()) {
          make_block(std::move(cur), blocks);
          // A moved-from vector has an unspecified state; clearing makes it a known empty list for
          // the next block.
          cur.clear();
        }
      }
      cur.push_back(std::move(line));
      p = m;
      have_prev = true;
    }
    if (!cur.empty()) make_block(std::move(cur), blocks);
  }
}

std::vector<TextBlock> blocks_from_lines(std::vector<TextLine> lines) {
  std::vector<TextBlock> blocks;
  if (lines.empty()) return blocks;
  const std::vector<std::uint64_t> nb = non_blank_lines(lines);
  std::vector<std::vector<std::uint64_t>> groups;
  std::vector<std::uint64_t> all(lines.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  // Measured once, before any line is moved, and used by both the grid test and the paragraph
  // breaks.
  const std::vector<LineMetrics> metrics = all_line_metrics(lines);
  // Fewer than 12 non-blank lines are not tested as a grid. A grid page becomes one group of all
  // its lines, so they follow sequence order instead of the grouping that order_lines makes.
  if (nb.size() >= 12 && grid_page_with(lines, nb, metrics)) {
    groups.push_back(std::move(all));
  } else {
    order_lines(lines, all, groups);
  }
  blocks_from_groups_with(groups, lines, blocks, metrics);
  return blocks;
}

}  // namespace pagewren::text::layout
