#include "text/tables/alignment.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>

#include "core/geometry.h"
#include "core/numeric.h"
#include "text/tables/assemble.h"

namespace pagewren::text::tables {

using core::max_num;
using core::min_num;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// (key, low, high) of each word, walked in key order: a key more than
// `threshold` beyond the one before it opens a new band.
template <class Triple>
std::vector<AlignmentBand> bands_of(std::span<const TextWord> words, Triple triple, double threshold) {
  std::vector<AlignmentBand> t;
  t.reserve(words.size());
  for (const TextWord& w : words) t.push_back(triple(w));
  core::stable_sort_total(t.begin(), t.end(), [](const AlignmentBand& b) { return b.key + 0.0; });
  std::vector<AlignmentBand> bands;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (i == 0 || t[i].key - t[i - 1].key > threshold) {
      bands.push_back(t[i]);
    } else {
      bands.back().low = min_num(bands.back().low, t[i].low);
      bands.back().high = max_num(bands.back().high, t[i].high);
    }
  }
  return bands;
}

// Whether the word centres fill the slots. Positions need not ascend (a
// tall word can put a band's high past the next band's low), so each slot
// spans from the smaller to the larger of its two lines, and a centre on a
// line belongs to the slots on both sides. The centres are counted on the
// grid cut by every line value (each value and each gap between two values
// a cell of its own); a slot is then a rectangle of that grid.
class CentreCounts {
 public:
  CentreCounts(std::span<const TextWord> words, const std::vector<double>& cols, const std::vector<double>& rows)
      : xs_(values(cols)), ys_(values(rows)), width_(2 * xs_.size() + 1), sums_(width_ * (2 * ys_.size() + 1), 0) {
    for (const TextWord& w : words) {
      const double cx = (w.bbox.x0 + w.bbox.x1) * 0.5;
      const double cy = (w.bbox.y0 + w.bbox.y1) * 0.5;
      if (std::isnan(cx) || std::isnan(cy)) continue;
      ++sums_[cell(ys_, cy) * width_ + cell(xs_, cx)];
    }
    const std::size_t height = sums_.size() / width_;
    for (std::size_t r = 0; r < height; ++r)
      for (std::size_t c = 0; c < width_; ++c) {
        std::uint32_t& v = sums_[r * width_ + c];
        if (r > 0) v += sums_[(r - 1) * width_ + c];
        if (c > 0) v += sums_[r * width_ + c - 1];
        if (r > 0 && c > 0) v -= sums_[(r - 1) * width_ + c - 1];
      }
  }

  // Whether a centre lies between lines x0, x1 and between y0, y1.
  bool any(double x0, double x1, double y0, double y1) const {
    if (std::isnan(x0) || std::isnan(x1) || std::isnan(y0) || std::isnan(y1)) return false;
    const std::size_t c0 = cell(xs_, std::min(x0, x1));
    const std::size_t c1 = cell(xs_, std::max(x0, x1));
    const std::size_t r0 = cell(ys_, std::min(y0, y1));
    const std::size_t r1 = cell(ys_, std::max(y0, y1));
    auto at = [&](std::size_t r, std::size_t c) { return sums_[r * width_ + c]; };
    std::uint32_t total = at(r1, c1);
    if (r0 > 0) total -= at(r0 - 1, c1);
    if (c0 > 0) total -= at(r1, c0 - 1);
    if (r0 > 0 && c0 > 0) total += at(r0 - 1, c0 - 1);
    return total > 0;
  }

 private:
  // The distinct line values that are numbers, ascending.
  static std::vector<double> values(const std::vector<double>& lines) {
    std::vector<double> v;
    for (double x : lines)
      if (!std::isnan(x)) v.push_back(x + 0.0);
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
  }
  // 2k + 1 for the value v[k] itself, 2k for the gap below it.
  static std::size_t cell(const std::vector<double>& v, double x) {
    const auto p = static_cast<std::size_t>(std::lower_bound(v.begin(), v.end(), x) - v.begin());
    return 2 * p + (p < v.size() && v[p] == x ? 1 : 0);
  }

  std::vector<double> xs_;
  std::vector<double> ys_;
  std::size_t width_;
  std::vector<std::uint32_t> sums_;
};

// Whether some word has key strictly between two values, `low` below a
// limit and `high` above another. The words are held in key order; level h
// keeps every run of 2^h of them sorted by `low`, each entry with the
// largest `high` of its run so far, so a question looks at O(log n) runs
// with one binary search each.
class CrossingIndex {
 public:
  struct Item {
    double key, low, high;
  };

  explicit CrossingIndex(std::vector<Item> items) {
    std::erase_if(items, [](const Item& i) { return std::isnan(i.key) || std::isnan(i.low); });
    core::stable_sort_total(items.begin(), items.end(), [](const Item& i) { return i.key + 0.0; });
    keys_.reserve(items.size());
    std::vector<Entry> level;
    level.reserve(items.size());
    for (const Item& i : items) {
      keys_.push_back(i.key);
      level.push_back({i.low, i.high});
    }
    while (size_ < items.size()) size_ *= 2;
    levels_.push_back(level);
    for (std::size_t run = 1; run < size_; run *= 2) {
      std::vector<Entry> next(level.size());
      for (std::size_t at = 0; at < level.size(); at += 2 * run) {
        const auto first = level.begin() + static_cast<std::ptrdiff_t>(at);
        const auto mid = level.begin() + static_cast<std::ptrdiff_t>(std::min(at + run, level.size()));
        const auto last = level.begin() + static_cast<std::ptrdiff_t>(std::min(at + 2 * run, level.size()));
        std::merge(first, mid, mid, last, next.begin() + static_cast<std::ptrdiff_t>(at),
                   [](const Entry& a, const Entry& b) { return a.low < b.low; });
      }
      level = next;
      levels_.push_back(std::move(next));
    }
    // Each run's largest high so far (a NaN high takes no part).
    for (std::size_t h = 0; h < levels_.size(); ++h) {
      const std::size_t run = std::size_t{1} << h;
      std::vector<Entry>& entries = levels_[h];
      double best = -kInf;
      for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i % run == 0) best = -kInf;
        best = max_num(best, entries[i].high);
        entries[i].high = best;
      }
    }
  }

  // Some item with key_lo < key < key_hi, low < low_limit and high > high_limit.
  bool any(double key_lo, double key_hi, double low_limit, double high_limit) const {
    if (std::isnan(key_lo) || std::isnan(key_hi) || std::isnan(low_limit) || std::isnan(high_limit)) return false;
    std::size_t lo = static_cast<std::size_t>(std::upper_bound(keys_.begin(), keys_.end(), key_lo) - keys_.begin());
    std::size_t hi = static_cast<std::size_t>(std::lower_bound(keys_.begin(), keys_.end(), key_hi) - keys_.begin());
    // Bottom-up over the runs that make up [lo, hi).
    std::size_t h = 0;
    for (lo += size_, hi += size_; lo < hi; lo /= 2, hi /= 2, ++h) {
      if ((lo & 1) && run_any(h, lo++, low_limit, high_limit)) return true;
      if ((hi & 1) && run_any(h, --hi, low_limit, high_limit)) return true;
    }
    return false;
  }

 private:
  struct Entry {
    double low;
    double high;  // after construction: the largest high of the run up to here
  };

  // Node `node` of height h covers the run of items [k * 2^h, (k + 1) * 2^h).
  bool run_any(std::size_t h, std::size_t node, double low_limit, double high_limit) const {
    const std::vector<Entry>& entries = levels_[h];
    const std::size_t k = node - (size_ >> h);
    const std::size_t first = std::min(k << h, entries.size());
    const std::size_t last = std::min((k + 1) << h, entries.size());
    const auto begin = entries.begin() + static_cast<std::ptrdiff_t>(first);
    const auto end = entries.begin() + static_cast<std::ptrdiff_t>(last);
    auto past = std::lower_bound(begin, end, low_limit, [](const Entry& e, double v) { return e.low < v; });
    return past != begin && std::prev(past)->high > high_limit;
  }

  std::vector<double> keys_;
  std::size_t size_ = 1;
  std::vector<std::vector<Entry>> levels_;  // levels_[h]: runs of 2^h items
};

}  // namespace

std::vector<double> grid_boundaries(std::span<const AlignmentBand> bands) {
  std::vector<double> out;
  out.reserve(bands.size() + 1);
  out.push_back(bands.front().low - 1.0);
  for (std::size_t i = 1; i < bands.size(); ++i) out.push_back((bands[i - 1].high + bands[i].low) * 0.5);
  out.push_back(bands.back().high + 1.0);
  return out;
}

std::optional<FoundTable> text_alignment_grid(std::span<const TextWord> words, double s) {
  if (words.size() < 2) return std::nullopt;
  const double threshold = max_num(2.0 * s, 3.0);
  const auto row_bands = bands_of(
      words,
      [](const TextWord& w) {
        return AlignmentBand{(w.bbox.y0 + w.bbox.y1) * 0.5, w.bbox.y0, w.bbox.y1};
      },
      threshold);
  const auto col_bands = bands_of(
      words,
      [](const TextWord& w) {
        return AlignmentBand{w.bbox.x0, w.bbox.x0, w.bbox.x1};
      },
      threshold);
  if (row_bands.size() < 2 || col_bands.size() < 2) return std::nullopt;
  const std::uint64_t m = row_bands.size();
  const std::uint64_t n = col_bands.size();
  if (m > kMaxGridSlots / n) return std::nullopt;

  std::vector<double> rows = grid_boundaries(row_bands);
  std::vector<double> cols = grid_boundaries(col_bands);
  const CentreCounts centres(words, cols, rows);
  SlotGrid grid{m, n, std::vector<bool>(m * n, false)};
  bool any = false;
  for (std::uint64_t r = 0; r < m; ++r)
    for (std::uint64_t c = 0; c < n; ++c)
      if (centres.any(cols[c], cols[c + 1], rows[r], rows[r + 1])) grid.occupied[r * n + c] = any = true;
  if (!any) return std::nullopt;

  // Merge right across cols[c] in row r: a word centred (strictly) in the
  // row reaching more than s past the line on both sides; merge down alike.
  std::vector<CrossingIndex::Item> by_row, by_col;
  by_row.reserve(words.size());
  by_col.reserve(words.size());
  for (const TextWord& w : words) {
    by_row.push_back({(w.bbox.y0 + w.bbox.y1) * 0.5, w.bbox.x0, w.bbox.x1});
    by_col.push_back({(w.bbox.x0 + w.bbox.x1) * 0.5, w.bbox.y0, w.bbox.y1});
  }
  const CrossingIndex across_cols(std::move(by_row));
  const CrossingIndex across_rows(std::move(by_col));
  return assemble_table(
      cols, rows, grid,
      [&](std::uint64_t r, std::uint64_t c) { return across_cols.any(rows[r], rows[r + 1], cols[c] - s, cols[c] + s); },
      [&](std::uint64_t r, std::uint64_t c) {
        return across_rows.any(cols[c], cols[c + 1], rows[r] - s, rows[r] + s);
      });
}

}  // namespace pagewren::text::tables
