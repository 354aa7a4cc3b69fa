// Column gaps and spanning headers. Rows of glyphs that share a baseline run
// across the whole page, so on a page set in columns one row holds text of
// several columns. The gaps found here are the vertical strips that hardly
// any glyph covers and that have text on both sides; row splitting cuts rows
// there. A title row at the top whose text runs straight across a gap is a
// spanning header: it is offered whole, as a merge record, beside the column
// pieces that row splitting makes of it.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <queue>

#include "text/layout.h"
#include "text/layout_util.h"
#include "text/reading_order.h"

namespace pagewren::text::layout {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

double xmin_of(const LayoutGlyph& g) { return min_num(g.bbox.x0, g.bbox.x1); }
double xmax_of(const LayoutGlyph& g) { return max_num(g.bbox.x0, g.bbox.x1); }
double ymin_of(const LayoutGlyph& g) { return min_num(g.bbox.y0, g.bbox.y1); }
double ymax_of(const LayoutGlyph& g) { return max_num(g.bbox.y0, g.bbox.y1); }
double perp_of(const LayoutGlyph& g) { return g.origin.y * g.dir().x - g.origin.x * g.dir().y; }

// Start and end of a glyph along its own direction.
std::pair<double, double> extent_of(const LayoutGlyph& g) {
  double lo = kInf, hi = -kInf;
  const Rect& b = g.bbox;
  for (Point p : {Point{b.x0, b.y0}, Point{b.x1, b.y0}, Point{b.x0, b.y1}, Point{b.x1, b.y1}}) {
    const double v = p.x * g.dir().x + p.y * g.dir().y;
    if (std::isnan(v)) continue;
    lo = min_num(lo, v);
    hi = max_num(hi, v);
  }
  return {lo, hi};
}

// Bin number of a text-area offset, saturating into [0, nb - 1]; NaN gives 0.
// floor(offset) > 0 exactly when offset >= 1, floor(offset) >= nb - 1 exactly
// when offset >= nb - 1 (an integer), and between the two the conversion
// truncates as floor would: no call into the maths library per glyph.
std::size_t bin_of(double offset, std::size_t nb) {
  if (!(offset >= 1.0)) return 0;
  if (offset >= static_cast<double>(nb - 1)) return nb - 1;
  return static_cast<std::size_t>(offset);
}

// medians[k] = median of counters[0, k) for every k (0 for k = 0), the same
// value `median_count` gives, in one pass with two heaps.
std::vector<std::uint32_t> prefix_medians(std::span<const std::uint32_t> counters) {
  std::vector<std::uint32_t> out(counters.size() + 1, 0);
  std::priority_queue<std::uint32_t> lower;                                                   // max-heap
  std::priority_queue<std::uint32_t, std::vector<std::uint32_t>, std::greater<>> upper;  // min-heap
  // Invariant: lower holds the k/2 smallest values, upper the rest, so the
  // element at index k/2 of the sorted values is upper's top.
  for (std::size_t k = 0; k < counters.size(); ++k) {
    const std::uint32_t v = counters[k];
    if (!lower.empty() && v < lower.top()) {
      lower.push(v);
      upper.push(lower.top());
      lower.pop();
    } else {
      upper.push(v);
    }
    const std::size_t n = k + 1;
    while (lower.size() < n / 2) {
      lower.push(upper.top());
      upper.pop();
    }
    out[n] = upper.top();
  }
  return out;
}

}  // namespace

namespace {

bool row_counts(const GlyphIndices& row, std::span<const LayoutGlyph> glyphs) {
  return !row.empty() && glyphs[row.front()].wmode() != 1;
}

using Range = std::pair<double, double>;  // xmin, xmax

// The lists the search works in, reused from page to page on a thread.
struct GapScratch {
  std::vector<Range> stretches;  // of the rows whose glyphs join up
  std::vector<std::int32_t> cover;
  std::vector<std::int64_t> delta;
  std::vector<std::uint32_t> bins, nonzero;

  // A huge page does not leave its lists held.
  void trim() {
    constexpr std::size_t kKeep = std::size_t{1} << 16;
    if (stretches.capacity() > kKeep || cover.capacity() > kKeep ||
        delta.capacity() > kKeep || bins.capacity() > kKeep || nonzero.capacity() > kKeep) {
      *this = GapScratch{};
    }
  }
};

// Step 1: the horizontal extent of the text that counts (rows of horizontal
// writing, glyphs of some width) and the sum of its glyph sizes. A row
// whose glyphs, taken in row order, each meet the stretch of the ones
// before it covers one unbroken stretch of x: that stretch is kept too.
struct TextArea {
  std::size_t rows = 0;
  std::size_t glyphs = 0;
  double x0 = kInf, x1 = -kInf, size_sum = 0.0;
};

TextArea text_area(const std::vector<GlyphIndices>& rows, std::span<const LayoutGlyph> glyphs, GapScratch& scratch) {
  TextArea area;
  std::vector<Range>& stretches = scratch.stretches;
  stretches.clear();
  // Glyphs of one run share its size: it is read again only when the run
  // changes.
  const LayoutRun* run = nullptr;
  double abs_size = 0.0;
  for (const GlyphIndices& row : rows) {
    if (!row_counts(row, glyphs)) continue;
    ++area.rows;
    double lo = kInf, hi = -kInf;
    bool joined = true;
    for (std::uint64_t i : row) {
      const LayoutGlyph& gl = glyphs[i];
      const double xmin = xmin_of(gl), xmax = xmax_of(gl);
      if (!(xmin < xmax)) continue;
      area.x0 = min_num(area.x0, xmin);
      area.x1 = max_num(area.x1, xmax);
      if (const LayoutRun* r = &gl.run(); r != run) {
        run = r;
        abs_size = std::abs(r->size);
      }
      area.size_sum += abs_size;
      ++area.glyphs;
      if (lo > hi) {
        lo = xmin;
        hi = xmax;
      } else if (xmin <= hi && xmax >= lo) {
        lo = std::min(lo, xmin);
        hi = std::max(hi, xmax);
      } else {
        joined = false;
      }
    }
    if (joined && lo <= hi) stretches.emplace_back(lo, hi);
  }
  return area;
}

// Whether the rows leave no room for a gap, found from the joined rows'
// stretches alone. A bin of a gap is covered by at most two glyphs; a gap
// never takes the first bin (it would start on the area's left edge) and,
// when a run up to the last bin ends on the right edge as the check below
// finds, never the last. A joined row covers every bin from its first
// glyph's to its last glyph's (the bins of glyphs that meet in x meet too).
// So when every other bin lies in at least three joined rows' stretches,
// the histogram has no gap candidate: exactly what the full search would
// find, without binning each glyph.
bool rows_leave_no_gap(const TextArea& area, std::size_t nb, GapScratch& scratch) {
  const std::vector<Range>& stretches = scratch.stretches;
  if (stretches.size() < 3) return false;
  if (!(min_num(area.x0 + static_cast<double>(nb), area.x1) >= area.x1 - 1e-6)) return false;
  if (nb <= 2) return true;
  std::vector<std::int32_t>& cover = scratch.cover;
  cover.assign(nb + 1, 0);
  for (const auto& [lo, hi] : stretches) {
    ++cover[bin_of(lo - area.x0, nb)];
    --cover[bin_of(hi - area.x0, nb) + 1];
  }
  std::int32_t depth = cover[0];
  for (std::size_t k = 1; k + 1 < nb; ++k) {
    depth += cover[k];
    if (depth < 3) return false;
  }
  return true;
}

// Step 2: coverage histogram, one counter per point of `nb` from the area's
// left edge: how many glyphs cover that point (the glyphs step 1 counted;
// most pages never get here, and their glyphs' ranges are not kept). Made in the scratch's
// `bins`, with its nonzero counters, in order, in `nonzero`.
void coverage(const TextArea& area, const std::vector<GlyphIndices>& rows, std::span<const LayoutGlyph> glyphs,
              std::size_t nb, GapScratch& scratch) {
  std::vector<std::int64_t>& delta = scratch.delta;
  delta.assign(nb + 1, 0);
  const double x0 = area.x0;
  // The glyphs text_area counted, in its order.
  for (const GlyphIndices& row : rows) {
    if (!row_counts(row, glyphs)) continue;
    for (std::uint64_t i : row) {
      const LayoutGlyph& gl = glyphs[i];
      const double xmin = xmin_of(gl), xmax = xmax_of(gl);
      if (!(xmin < xmax)) continue;
      const std::size_t a = bin_of(xmin - x0, nb);
      const std::size_t b = bin_of(xmax - x0, nb);
      if (a > b) continue;
      ++delta[a];
      --delta[b + 1];
    }
  }
  std::vector<std::uint32_t>& bins = scratch.bins;
  std::vector<std::uint32_t>& nonzero = scratch.nonzero;
  bins.resize(nb);
  nonzero.clear();
  std::int64_t run = 0;
  for (std::size_t k = 0; k < nb; ++k) {
    run += delta[k];
    const std::uint32_t c = saturating_u32(static_cast<std::uint64_t>(std::max<std::int64_t>(run, 0)));
    bins[k] = c;
    if (c != 0) nonzero.push_back(c);
  }
}

// Step 3: the histogram's levels: bins at or below `low` are empty enough
// for a gap, bins of `dense` are text; a gap is at least `min_width` wide.
struct Levels {
  std::uint32_t low = 0;
  double dense = 0;
  double min_width = 0;
};

// From the nonzero counters (reordered).
std::optional<Levels> levels(std::vector<std::uint32_t>& nonzero, const TextArea& area) {
  if (nonzero.empty()) return std::nullopt;
  // The counter at index n/2 of the sorted counters: the median.
  const auto mid = nonzero.begin() + static_cast<std::ptrdiff_t>(nonzero.size() / 2);
  std::nth_element(nonzero.begin(), mid, nonzero.end());
  const std::uint32_t m = std::max<std::uint32_t>(*mid, 1);
  const double md = static_cast<double>(m);
  Levels lv;
  lv.low = std::min<std::uint32_t>(static_cast<std::uint32_t>(std::round(0.15 * md)), 2);
  lv.dense = std::ceil(0.4 * md);
  const double avg = max_num(area.size_sum / static_cast<double>(area.glyphs), 1.0);
  lv.min_width = max_num(0.4 * avg, 2.0);
  return lv;
}

// Steps 4 and 5: runs of empty-enough bins, wide enough and clear of the
// area's edges.
struct GapRun {
  std::size_t start, end;
  double gx0, gx1;
};

std::vector<GapRun> empty_runs(const std::vector<std::uint32_t>& bins, const TextArea& area, const Levels& lv) {
  const std::size_t nb = bins.size();
  std::vector<GapRun> candidates;
  for (std::size_t s = 0; s < nb;) {
    if (bins[s] > lv.low) {
      ++s;
      continue;
    }
    std::size_t e = s;
    while (e < nb && bins[e] <= lv.low) ++e;
    const double gx0 = max_num(area.x0 + static_cast<double>(s), area.x0);
    const double gx1 = min_num(area.x0 + static_cast<double>(e), area.x1);
    const std::size_t start = s;
    s = e;
    if (gx0 <= area.x0 + 1e-6 || gx1 >= area.x1 - 1e-6 || gx1 - gx0 < lv.min_width) continue;
    candidates.push_back(GapRun{start, e, gx0, gx1});
  }
  return candidates;
}

// Step 6: the runs with dense text on both sides: the median of the bins
// before the run and of those after it. A few runs take their medians
// directly; many share the medians of every prefix and every suffix, made in
// one pass each.
std::vector<ColumnGap> flanked_gaps(const std::vector<GapRun>& candidates, const std::vector<std::uint32_t>& bins,
                                    const Levels& lv) {
  const std::size_t nb = bins.size();
  std::vector<ColumnGap> gaps;
  constexpr std::size_t kDirectMedians = 8;
  std::vector<std::uint32_t> pre, suf;  // suf[k]: median of the last k bins
  if (candidates.size() > kDirectMedians) {
    pre = prefix_medians(bins);
    std::vector<std::uint32_t> reversed(bins.rbegin(), bins.rend());
    suf = prefix_medians(reversed);
  }
  std::vector<std::uint32_t> scratch;
  auto median_of = [&](std::size_t first, std::size_t end) -> std::uint32_t {
    if (first >= end) return 0;
    scratch.assign(bins.begin() + static_cast<std::ptrdiff_t>(first), bins.begin() + static_cast<std::ptrdiff_t>(end));
    const auto mid = scratch.begin() + static_cast<std::ptrdiff_t>((end - first) / 2);
    std::nth_element(scratch.begin(), mid, scratch.end());
    return *mid;
  };
  for (const GapRun& run : candidates) {
    const std::size_t e = std::min(run.end, nb);
    const std::uint32_t l = pre.empty() ? median_of(0, run.start) : pre[run.start];
    const std::uint32_t r = suf.empty() ? median_of(e, nb) : suf[nb - e];
    if (!(static_cast<double>(std::max(l, r)) >= lv.dense && std::min(l, r) >= 2)) continue;
    gaps.push_back(ColumnGap{run.gx0, run.gx1, false});
  }
  return gaps;
}

// Step 7: confirmation: two distinct baselines with a pair of adjacent
// glyphs on either side of the gap, the gap between them. The pairs are
// walked once in row order; each pair looks only at the gaps it can confirm.
void confirm_gaps(std::vector<ColumnGap>& gaps, const std::vector<GlyphIndices>& rows,
                  std::span<const LayoutGlyph> glyphs) {
  std::vector<double> centre(gaps.size());
  for (std::size_t k = 0; k < gaps.size(); ++k) centre[k] = (gaps[k].x0 + gaps[k].x1) * 0.5 - 0.5;
  std::vector<std::vector<double>> recorded(gaps.size());
  std::size_t open = gaps.size();
  auto consider = [&](std::size_t k, const LayoutGlyph& p, const LayoutGlyph& q, double d, double close) {
    if (recorded[k].size() >= 2) return;
    const double w = gaps[k].x1 - gaps[k].x0;
    if (!(d >= 0.8 * w) || !(d < close || xmin_of(q) <= gaps[k].x1 + 1.0)) return;
    const double pp = perp_of(p);
    for (double v : recorded[k]) {
      if (std::abs(v - pp) <= 1e-6) return;
    }
    recorded[k].push_back(pp);
    if (recorded[k].size() == 2) --open;
  };
  for (const GlyphIndices& row : rows) {
    if (open == 0) break;
    for (std::size_t t = 0; t + 1 < row.size(); ++t) {
      const LayoutGlyph& p = glyphs[row[t]];
      const LayoutGlyph& q = glyphs[row[t + 1]];
      if (!(std::abs(perp_of(p) - perp_of(q)) <= 1e-6)) continue;
      const double pl = xmin_of(p), ql = xmin_of(q);
      // Gaps with pl < centre <= ql: centres ascend with the gaps. Most
      // pairs have none between them, and are not measured.
      const auto first = static_cast<std::size_t>(std::upper_bound(centre.begin(), centre.end(), pl) - centre.begin());
      const auto last = static_cast<std::size_t>(std::upper_bound(centre.begin(), centre.end(), ql) - centre.begin());
      if (first >= last) continue;
      const double d = extent_of(q).first - extent_of(p).second;
      const double close = 0.4 * std::max(effective_size(p), effective_size(q));
      if (d < close) {
        for (std::size_t k = first; k < last; ++k) consider(k, p, q, d, close);
      } else {
        // Only gaps whose right edge reaches within a point of q qualify;
        // the gaps are disjoint, so they are the last few of the range.
        for (std::size_t k = last; k-- > first;) {
          if (!(gaps[k].x1 + 1.0 >= ql)) break;
          consider(k, p, q, d, close);
        }
      }
    }
  }
  for (std::size_t k = 0; k < gaps.size(); ++k) gaps[k].confirmed = recorded[k].size() >= 2;
}

// The search over one page.
std::vector<ColumnGap> gaps_with(const std::vector<GlyphIndices>& rows, std::span<const LayoutGlyph> glyphs,
                                 GapScratch& scratch) {
  if (rows.size() < 4) return {};  // fewer rows than a gap needs
  const TextArea area = text_area(rows, glyphs, scratch);
  if (area.rows < 4 || area.glyphs < 16 || !(area.x0 < area.x1)) return {};
  // A text area wider than the bound is no page layout anyone sets in
  // columns (absurd glyph boxes or coordinates); it gets no gaps rather than
  // a huge allocation.
  const double width = max_num(area.x1 - area.x0, 1.0);
  if (!(width <= static_cast<double>(kMaxGapBins))) return {};
  const auto nb = static_cast<std::size_t>(std::ceil(width));
  // A page of unbroken lines (one column of running text) is known to hold
  // no gap before any glyph is binned.
  if (rows_leave_no_gap(area, nb, scratch)) return {};
  coverage(area, rows, glyphs, nb, scratch);
  const std::vector<std::uint32_t>& bins = scratch.bins;
  const std::optional<Levels> lv = levels(scratch.nonzero, area);
  if (!lv) return {};
  const std::vector<GapRun> candidates = empty_runs(bins, area, *lv);
  if (candidates.empty()) return {};
  std::vector<ColumnGap> gaps = flanked_gaps(candidates, bins, *lv);
  if (gaps.empty()) return gaps;
  confirm_gaps(gaps, rows, glyphs);
  stable_sort_total(gaps.begin(), gaps.end(), [](const ColumnGap& c) { return (c.x0 + c.x1) / 2; });
  return gaps;
}

}  // namespace

std::vector<ColumnGap> find_column_gaps(const std::vector<GlyphIndices>& rows, std::span<const LayoutGlyph> glyphs) {
  thread_local GapScratch thread_scratch;  // looked up once per page
  GapScratch& scratch = thread_scratch;
  std::vector<ColumnGap> gaps = gaps_with(rows, glyphs, scratch);
  scratch.trim();
  return gaps;
}

std::optional<std::size_t> find_spanning_header(const std::vector<GlyphIndices>& rows,
                                                std::span<const LayoutGlyph> glyphs,
                                                std::span<const ColumnGap> gaps) {
  if (gaps.empty()) return std::nullopt;
  // 1-2. The horizontal row with the smallest top.
  std::optional<std::size_t> cand;
  double best_top = 0.0;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const GlyphIndices& row = rows[r];
    if (row.empty()) continue;
    bool horizontal = true;
    double top = kInf;
    for (std::uint64_t i : row) {
      const LayoutGlyph& g = glyphs[i];
      if (g.wmode() != 0 || !(g.dir().x > 0) || !(std::abs(g.dir().y) <= 1e-6)) {
        horizontal = false;
        break;
      }
      top = min_num(top, ymin_of(g));
    }
    if (!horizontal) continue;
    if (!cand || total_less(top, best_top)) {
      cand = r;
      best_top = top;
    }
  }
  if (!cand) return std::nullopt;
  const GlyphIndices& row = rows[*cand];

  // 3-4. One baseline; its size and bottom.
  const double p0 = perp_of(glyphs[row.front()]);
  double s = 0.0, bottom = -kInf;
  std::vector<double> sizes;
  for (std::uint64_t i : row) {
    const LayoutGlyph& g = glyphs[i];
    if (!(std::abs(perp_of(g) - p0) <= 1e-6)) return std::nullopt;
    const double e = effective_size(g);
    s = max_num(s, e);
    sizes.push_back(e);
    bottom = max_num(bottom, ymax_of(g));
  }
  if (!(s > 0)) return std::nullopt;

  // 5. Isolation from everything below.
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (r == *cand) continue;
    for (std::uint64_t i : rows[r]) {
      if (ymin_of(glyphs[i]) < bottom + 0.5 * s) return std::nullopt;
    }
  }

  // 6. Normal letter spacing straight across a gap wide enough.
  if (row.size() < 2) return std::nullopt;
  const double hm = median_total(std::move(sizes));
  std::vector<double> centres;
  for (const ColumnGap& gap : gaps) {
    if ((gap.x1 - gap.x0) + 1e-6 >= 0.4 * hm) centres.push_back((gap.x0 + gap.x1) * 0.5);
  }
  std::erase_if(centres, [](double c) { return std::isnan(c); });
  std::sort(centres.begin(), centres.end());
  for (std::size_t t = 0; t + 1 < row.size(); ++t) {
    const LayoutGlyph& p = glyphs[row[t]];
    const LayoutGlyph& q = glyphs[row[t + 1]];
    // Any centre c with p.xmin < c <= q.xmin, and the pair closely spaced.
    auto it = std::upper_bound(centres.begin(), centres.end(), xmin_of(p));
    if (it == centres.end() || !(*it <= xmin_of(q))) continue;
    if (extent_of(q).first - extent_of(p).second < 0.8 * s) return *cand;
  }
  return std::nullopt;
}

std::vector<HeaderMerge> header_merges_of(const std::vector<GlyphIndices>& segments,
                                          std::span<const LayoutGlyph> glyphs, std::vector<GlyphIndices> pieces,
                                          const std::function<TextLine(GlyphIndices)>& assemble) {
  std::vector<HeaderMerge> out;
  auto min_seq = [&](const GlyphIndices& seg) {
    std::uint64_t m = std::numeric_limits<std::uint64_t>::max();
    for (std::uint64_t i : seg) m = std::min<std::uint64_t>(m, glyphs[i].seq);
    return m;
  };
  std::vector<std::uint64_t> row_seqs;
  for (const GlyphIndices& a : segments) {
    if (!a.empty()) row_seqs.push_back(min_seq(a));
  }
  std::sort(row_seqs.begin(), row_seqs.end());

  for (GlyphIndices& b : pieces) {
    GlyphIndices members = b;
    std::sort(members.begin(), members.end());
    std::vector<std::uint64_t> seqs;
    for (const GlyphIndices& a : segments) {
      if (!a.empty() && std::binary_search(members.begin(), members.end(), a.front())) seqs.push_back(min_seq(a));
    }
    if (seqs.size() < 2) continue;
    std::sort(seqs.begin(), seqs.end());
    out.push_back(HeaderMerge{std::move(seqs), row_seqs, assemble(std::move(b))});
  }
  return out;
}

std::vector<HeaderMerge> make_header_merges(const GlyphIndices& row, const std::vector<GlyphIndices>& segments,
                                            std::span<const LayoutGlyph> glyphs, std::span<const ColumnGap> gaps,
                                            double median_height, bool inhibit_spaces) {
  return header_merges_of(segments, glyphs, split_row(row, glyphs, gaps, median_height, true),
                          [&](GlyphIndices b) { return assemble_line(std::move(b), glyphs, inhibit_spaces); });
}

}  // namespace pagewren::text::layout
