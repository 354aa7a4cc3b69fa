// Drop caps: a large initial letter beside the first three or four lines of
// a paragraph. Its baseline is that of the last line beside it, so baseline
// grouping would file it there; line grouping keeps these glyphs out of the
// rows and puts each one back at the start of the topmost line beside it.
#include <algorithm>
#include <cmath>

#include "text/layout.h"
#include "text/layout_util.h"
#include "text/reading_order.h"

namespace pagewren::text::layout {

namespace {

bool same_dir(Point a, Point b) { return a.x == b.x && a.y == b.y; }

// Glyph indices with a non-NaN baseline y, sorted by it, for range queries.
struct ByBaseline {
  std::vector<std::pair<double, std::uint64_t>> items;

  explicit ByBaseline(std::span<const LayoutGlyph> glyphs) {
    items.reserve(glyphs.size());
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
      if (!std::isnan(glyphs[i].origin.y)) items.emplace_back(glyphs[i].origin.y, i);
    }
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  // Items whose y lies in [lo, hi]; callers still test the exact condition.
  auto range(double lo, double hi) const {
    auto b = std::lower_bound(items.begin(), items.end(), lo, [](const auto& it, double v) { return it.first < v; });
    auto e = std::upper_bound(b, items.end(), hi, [](double v, const auto& it) { return v < it.first; });
    return std::span(b, e);
  }
};

}  // namespace

// (The cap's font is not compared with the body's: caps are often set in a
// display or decorative face of their own.)
bool drop_cap_neighbour(const LayoutGlyph& c, const LayoutGlyph& g, double m) {
  return same_dir(c.dir(), g.dir()) && c.wmode() == 0 && 0.2 * m > std::abs(effective_size(c) - m) &&
         g.bbox.x1 - 0.25 * m <= c.bbox.x0 && c.bbox.x0 <= g.bbox.x1 + 0.5 * m &&
         g.bbox.y0 + 0.5 * m <= c.origin.y && c.origin.y <= g.bbox.y1;
}

std::vector<DropCap> find_drop_caps(std::span<const LayoutGlyph> glyphs, double m) {
  std::vector<DropCap> caps;
  if (!std::isfinite(m)) return caps;
  // Candidates are rare on real pages (a letter 2.5 times the median size),
  // and each scans only the glyphs near its baseline. A page made of
  // thousands of huge letters on a few baselines would make that quadratic:
  // once the scans have looked at 64 times as many glyphs as the page has,
  // plus a million, the search stops with the caps found so far.
  double budget = 64.0 * static_cast<double>(glyphs.size()) + 1048576.0;
  // Every condition below that involves another glyph's baseline bounds it
  // to an interval, so one index sorted by baseline serves all the scans;
  // glyphs with a NaN baseline fail those conditions anyway.
  std::optional<ByBaseline> index;
  struct Item {
    double y, x;
    std::uint64_t j;
  };
  std::vector<Item> items;
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    const LayoutGlyph& g = glyphs[i];
    const double e = effective_size(g);
    if (!(e >= 2.5 * m) || g.dir().x != 1.0 || g.dir().y != 0.0 || g.wmode() != 0) continue;
    const std::vector<std::uint32_t> cps = code_points(g.text);
    if (cps.size() != 1 || !is_alphabetic(cps[0])) continue;
    if (!index) index.emplace(glyphs);
    if (budget < 0) break;

    // A comparable letter on the same baseline: a heading, not a drop cap.
    bool heading = false;
    const double reach = 0.3 * e;
    const auto near_baseline = index->range(g.origin.y - reach, g.origin.y + reach);
    budget -= static_cast<double>(near_baseline.size());
    for (const auto& [y, j] : near_baseline) {
      const LayoutGlyph& o = glyphs[j];
      if (o.seq != g.seq && effective_size(o) > 0.8 * e && std::abs(o.origin.y - g.origin.y) < reach &&
          o.bbox.x0 < g.bbox.x1 + e && o.bbox.x1 > g.bbox.x0 - e) {
        heading = true;
        break;
      }
    }
    if (heading) continue;

    items.clear();
    const auto beside = index->range(g.bbox.y0 + 0.5 * m, g.bbox.y1);
    budget -= static_cast<double>(beside.size());
    for (const auto& [y, j] : beside) {
      if (drop_cap_neighbour(glyphs[j], g, m)) items.push_back({glyphs[j].origin.y, glyphs[j].bbox.x0, j});
    }
    // The range query hands them over by baseline; the rules below expect
    // the page's drawing order first.
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.j < b.j; });

    // Only the starts of lines count: drop an item with a glyph on its
    // baseline between the cap's left edge and the item.
    std::erase_if(items, [&](const Item& it) {
      const double tol = 0.25 * m;
      const auto level = index->range(it.y - tol, it.y + tol);
      budget -= static_cast<double>(level.size());
      for (const auto& [y, j] : level) {
        const LayoutGlyph& p = glyphs[j];
        if (p.seq != g.seq && same_dir(p.dir(), g.dir()) && std::abs(p.origin.y - it.y) < tol &&
            g.bbox.x0 - tol <= p.bbox.x0 && p.bbox.x0 < it.x - tol) {
          return true;
        }
      }
      return false;
    });

    // One item per baseline, the leftmost.
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
      const int c = total_cmp(a.y, b.y);
      return c != 0 ? c < 0 : total_less(a.x, b.x);
    });
    std::vector<Item> kept;
    for (const Item& it : items) {
      if (!kept.empty() && std::abs(it.y - kept.back().y) < 0.5 * m) continue;
      kept.push_back(it);
      if (kept.size() > 4) break;
    }

    if (kept.size() != 3 && kept.size() != 4) continue;
    if (!(std::abs(kept.back().y - g.origin.y) <= 0.5 * m)) continue;
    bool spaced = true;
    for (std::size_t k = 0; k + 1 < kept.size(); ++k) {
      const double d = kept[k + 1].y - kept[k].y;
      if (!(0.75 * m <= d && d <= 1.75 * m)) spaced = false;
    }
    if (spaced) caps.push_back(DropCap{i, kept.front().j});
  }
  return caps;
}

void place_drop_caps(std::vector<GlyphIndices>& lines, std::span<const DropCap> caps,
                     std::span<const LayoutGlyph> glyphs) {
  for (const DropCap& cap : caps) {
    auto it = std::find_if(lines.begin(), lines.end(), [&](const GlyphIndices& l) {
      return std::find(l.begin(), l.end(), cap.first) != l.end();
    });
    if (it == lines.end()) {
      lines.push_back(GlyphIndices{static_cast<std::uint32_t>(cap.glyph)});
      continue;
    }
    it->push_back(static_cast<std::uint32_t>(cap.glyph));
    stable_sort_total(it->begin(), it->end(), [&](std::uint64_t i) {
      const LayoutGlyph& g = glyphs[i];
      return g.origin.x * g.dir().x + g.origin.y * g.dir().y;
    });
  }
}

}  // namespace pagewren::text::layout
