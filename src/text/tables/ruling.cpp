#include "text/tables/ruling.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/numeric.h"

namespace pagewren::text::tables {

using core::Point;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// ---------------------------------------------------------------------------
// Border reach

// reach[a * width + b]: for line a of one axis and line b of the other, the
// last line index up to which the border starting at line a reaches (the
// index a itself when the border does not reach the next line). Searches
// for the first value at least some threshold within a row go block by
// block.
class ReachTable {
 public:
  ReachTable(std::size_t rows, std::size_t width) : width_(width), values_(rows * width) {}

  std::uint32_t& at(std::size_t row, std::size_t col) { return values_[row * width_ + col]; }
  std::uint32_t at(std::size_t row, std::size_t col) const { return values_[row * width_ + col]; }

  void finish() {
    blocks_ = (width_ + kBlock - 1) / kBlock;
    block_max_.assign(values_.size() / std::max<std::size_t>(width_, 1) * blocks_, 0);
    for (std::size_t i = 0; i < values_.size(); ++i) {
      std::uint32_t& m = block_max_[(i / width_) * blocks_ + (i % width_) / kBlock];
      m = std::max(m, values_[i]);
    }
  }

  // The first column in [from, to] of `row` whose value is at least
  // `threshold`; kNone when there is none.
  std::size_t first_at_least(std::size_t row, std::size_t from, std::size_t to, std::uint32_t threshold) const {
    const std::uint32_t* v = values_.data() + row * width_;
    const std::uint32_t* m = block_max_.data() + row * blocks_;
    for (std::size_t i = from; i <= to && i < width_;) {
      if (i % kBlock == 0 && m[i / kBlock] < threshold) {
        i += kBlock;
        continue;
      }
      if (v[i] >= threshold) return i;
      ++i;
    }
    return kNone;
  }

 private:
  static constexpr std::size_t kBlock = 32;
  std::size_t width_;
  std::size_t blocks_ = 0;
  std::vector<std::uint32_t> values_;
  std::vector<std::uint32_t> block_max_;
};

// For every line a of `starts` (but the last) and every line b of `across`:
// the last line of `starts` that the border along across[b] starting at
// starts[a] reaches (a itself when it does not reach the next one). The
// reach of a border grows with its start line and the lines ascend, so
// both move forward together along each across line.
ReachTable reach_table(std::span<const double> starts, std::span<const double> across, const EdgeIndex& edges,
                       double s) {
  const std::size_t n = starts.size() - 1;
  ReachTable table(n, across.size());
  std::vector<double> limits(n), reach(n);
  for (std::size_t a = 0; a < n; ++a) limits[a] = starts[a] + s;
  auto fails = [&](std::size_t k, double r) { return !(r >= starts[k] - s); };
  for (std::size_t b = 0; b < across.size(); ++b) {
    edges.reaches(across[b], limits, s, reach);
    std::size_t k = 0;  // lines before k are reached
    double last = -std::numeric_limits<double>::infinity();
    for (std::size_t a = 0; a < n; ++a) {
      const double r = reach[a];
      if (std::isnan(r)) {
        table.at(a, b) = static_cast<std::uint32_t>(a);
        continue;
      }
      if (r < last) k = 0;  // a smaller reach (not expected): search again
      last = r;
      k = std::max(k, a + 1);
      while (k < starts.size() && !fails(k, r)) ++k;
      table.at(a, b) = static_cast<std::uint32_t>(k - 1);
    }
  }
  table.finish();
  return table;
}

// ---------------------------------------------------------------------------
// Grouping

// Cells are counted in 32 bits: the finder's grids hold at most 2^20 slots.
struct UnionFind {
  std::vector<std::uint32_t> parent;
  explicit UnionFind(std::size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0u); }
  std::uint32_t find(std::uint32_t x) {
    std::uint32_t root = x;
    while (parent[root] != root) root = parent[root];
    while (parent[x] != root) x = std::exchange(parent[x], root);
    return root;
  }
  void unite(std::uint32_t a, std::uint32_t b) {
    a = find(a);
    b = find(b);
    if (a != b) parent[a] = b;
  }
};

constexpr double kLinkDistance = 1e-6;

bool close(double lower, double higher) { return higher - lower < kLinkDistance; }

// A hash of a double's bits (the standard one hashes bytes, slowly); -0 is
// made +0 first by the callers.
struct BitsHash {
  std::size_t operator()(double v) const {
    std::uint64_t x = std::bit_cast<std::uint64_t>(v);
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    return static_cast<std::size_t>(x);
  }
};

// The chunks of one coordinate: its distinct finite values sorted, a chunk
// running from its first value to every later value less than 1e-6 beyond
// it. Two values of one chunk differ by less than 1e-6; values of chunks
// that are not neighbours never do.
class Chunks {
 public:
  void add(double v) {
    if (std::isfinite(v)) chunk_of_.emplace(v + 0.0, 0);
  }
  // Numbers the chunks once every value has been added.
  void finish() {
    std::vector<double> values;
    values.reserve(chunk_of_.size());
    for (const auto& entry : chunk_of_) values.push_back(entry.first);
    std::sort(values.begin(), values.end());
    std::uint32_t n = 0;
    double start = 0.0;
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i == 0 || !close(start, values[i])) {
        if (i > 0) ++n;
        start = values[i];
      }
      chunk_of_[values[i]] = n;
    }
    count_ = values.empty() ? 0 : n + 1;
  }
  std::uint32_t of(double v) const {
    // Neighbouring cells share their lines: remember the last two answers.
    v += 0.0;
    for (const auto& [value, chunk] : recent_)
      if (value == v) return chunk;
    const std::uint32_t chunk = chunk_of_.at(v);
    recent_[next_] = {v, chunk};
    next_ ^= 1;
    return chunk;
  }
  std::uint32_t count() const { return count_; }
  // Whether every chunk holds one value: distinct values are never close.
  bool singletons() const { return count_ == chunk_of_.size(); }

 private:
  std::unordered_map<double, std::uint32_t, BitsHash> chunk_of_;
  std::uint32_t count_ = 0;
  mutable std::array<std::pair<double, std::uint32_t>, 2> recent_{
      {{std::numeric_limits<double>::quiet_NaN(), 0}, {std::numeric_limits<double>::quiet_NaN(), 0}}};
  mutable std::size_t next_ = 0;
};

// The corners of one x chunk and one y chunk: all within 1e-6 of each other.
struct Bucket {
  std::uint32_t xc = 0, yc = 0;
  std::uint32_t first_cell = 0;
  double min_x = kInf, max_x = -kInf, min_y = kInf, max_y = -kInf;
  std::vector<Point> points = {};  // kept only once the bucket holds two different points

  bool single_point() const { return min_x == max_x && min_y == max_y; }
  void add(Point p) {
    const bool first = std::isinf(min_x);
    if (!first && points.empty() && !(p.x == min_x && p.y == min_y)) points.push_back(Point{min_x, min_y});
    min_x = std::min(min_x, p.x);
    max_x = std::max(max_x, p.x);
    min_y = std::min(min_y, p.y);
    max_y = std::max(max_y, p.y);
    if (!points.empty()) points.push_back(p);
  }
};

// Chunk pair -> index, in a dense table when the chunk grid is small (it
// is, for cells of one page grid within the finder's slot limit) and in a
// hashed map otherwise.
class PairIndex {
 public:
  static constexpr std::uint32_t kEmpty = std::numeric_limits<std::uint32_t>::max();
  PairIndex(std::uint64_t nx, std::uint64_t ny, std::size_t expected)
      : ny_(ny), dense_(nx * ny <= std::max<std::uint64_t>(std::uint64_t{1} << 22, 4 * expected)) {
    if (dense_) table_.assign(nx * ny, kEmpty);
  }
  std::uint32_t& at(std::uint64_t xc, std::uint64_t yc) {
    const std::uint64_t key = xc * ny_ + yc;
    if (dense_) return table_[key];
    return map_.try_emplace(key, kEmpty).first->second;
  }
  std::uint32_t find(std::uint64_t xc, std::uint64_t yc) const {
    const std::uint64_t key = xc * ny_ + yc;
    if (dense_) return table_[key];
    auto it = map_.find(key);
    return it == map_.end() ? kEmpty : it->second;
  }

 private:
  std::uint64_t ny_;
  bool dense_;
  std::vector<std::uint32_t> table_;
  std::unordered_map<std::uint64_t, std::uint32_t> map_;
};

// Whether some point of `a` and some point of `b` lie within 1e-6 of each
// other, `b` lying in the next x chunk and in the y chunk `dy` away (-1, 0,
// 1), or in the same x chunk and the next y chunk (dy = 2).
bool buckets_linked(const Bucket& a, const Bucket& b, int dy) {
  if (dy == 0) return close(a.max_x, b.min_x);
  if (dy == 2) return close(a.max_y, b.min_y);
  // Necessary: the nearest values on both axes are close.
  if (!close(a.max_x, b.min_x)) return false;
  if (dy > 0 ? !close(a.max_y, b.min_y) : !close(b.max_y, a.min_y)) return false;
  if (a.single_point() && b.single_point()) return true;
  const std::vector<Point> a_points = a.points.empty() ? std::vector<Point>{Point{a.min_x, a.min_y}} : a.points;
  const std::vector<Point> b_points = b.points.empty() ? std::vector<Point>{Point{b.min_x, b.min_y}} : b.points;
  // a's points by descending x, with the largest (dy = 1) or smallest
  // (dy = -1) y so far; for each point of b the points of a close enough in
  // x are a prefix.
  std::vector<std::pair<double, double>> xs;
  xs.reserve(a_points.size());
  for (const Point& p : a_points) xs.emplace_back(p.x, p.y);
  std::sort(xs.begin(), xs.end(), [](const auto& l, const auto& r) { return l.first > r.first; });
  for (std::size_t i = 1; i < xs.size(); ++i)
    xs[i].second = dy > 0 ? std::max(xs[i].second, xs[i - 1].second) : std::min(xs[i].second, xs[i - 1].second);
  for (const Point& p : b_points) {
    auto past = std::partition_point(xs.begin(), xs.end(), [&](const auto& e) { return close(e.first, p.x); });
    if (past == xs.begin()) continue;
    const double ya = std::prev(past)->second;
    if (dy > 0 ? close(ya, p.y) : close(p.y, ya)) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Group grids

// Values kept in the order offered, each unless a kept value lies within s
// of it. Kept finite values lie more than s apart, so a lookup sees at most
// a few of them.
class DistinctValues {
 public:
  explicit DistinctValues(double s) : s_(s) {}

  void offer(double v) {
    // A value offered before gets the same answer: it, or the value it was
    // near, is kept. (Not so where no value is near any other: NaN, negative
    // tolerances, infinite values.)
    const bool repeatable = std::isfinite(v) && s_ >= 0;
    if (repeatable && !seen_.insert(v + 0.0).second) return;
    if (near_kept(v)) return;
    kept_.push_back(v);
    if (std::isnan(v)) return;
    ++numbers_;
    if (v == kInf)
      ++pos_inf_;
    else if (v == -kInf)
      ++neg_inf_;
    else
      finite_.insert(v);
  }

  std::vector<double> take() && { return std::move(kept_); }

 private:
  bool near_kept(double v) const {
    if (std::isnan(v) || std::isnan(s_) || s_ < 0) return false;
    if (std::isinf(s_)) {
      // |v - e| <= inf unless it is NaN: inf - inf.
      if (std::isfinite(v)) return numbers_ > 0;
      return finite_.size() + (v > 0 ? neg_inf_ : pos_inf_) > 0;
    }
    if (std::isinf(v)) return false;
    const double margin = (std::fabs(v) + s_) * 1e-15;
    for (auto it = finite_.lower_bound(v - s_ - margin); it != finite_.end() && *it <= v + s_ + margin; ++it)
      if (std::fabs(v - *it) <= s_) return true;
    return false;
  }

  double s_;
  std::unordered_set<double, BitsHash> seen_;
  std::vector<double> kept_;
  std::set<double> finite_;
  std::size_t numbers_ = 0;
  std::size_t pos_inf_ = 0;
  std::size_t neg_inf_ = 0;
};

// Slot centres between neighbouring positions: the indices of those that
// are numbers, with their values (ascending, as the positions ascend).
struct Centres {
  std::vector<std::uint64_t> index;
  std::vector<double> value;
};

Centres centres(const std::vector<double>& positions) {
  Centres out;
  for (std::size_t i = 0; i + 1 < positions.size(); ++i) {
    const double c = (positions[i] + positions[i + 1]) * 0.5;
    if (std::isnan(c)) continue;
    out.index.push_back(i);
    out.value.push_back(c);
  }
  return out;
}

// The range of centres within [lo, hi]; empty when either bound is NaN.
std::pair<std::size_t, std::size_t> centres_within(const Centres& c, double lo, double hi) {
  if (std::isnan(lo) || std::isnan(hi)) return {0, 0};
  auto first = std::lower_bound(c.value.begin(), c.value.end(), lo);
  auto last = std::upper_bound(first, c.value.end(), hi);
  return {static_cast<std::size_t>(first - c.value.begin()), static_cast<std::size_t>(last - c.value.begin())};
}

}  // namespace

// ---------------------------------------------------------------------------

std::vector<Rect> find_cells(std::span<const double> cx, std::span<const double> cy, const EdgeIndex& horizontal,
                             const EdgeIndex& vertical, double s) {
  std::vector<Rect> cells;
  if (cx.size() < 2 || cy.size() < 2) return cells;
  // down.at(j, l): the last row line that the vertical border along column
  // line l reaches from row line j; across.at(i, k): the last column line
  // that the horizontal border along row line k reaches from column line i.
  // A border that does not reach one line reaches no later one either.
  const ReachTable down = reach_table(cy, cx, vertical, s);
  const ReachTable across = reach_table(cx, cy, horizontal, s);
  // At most one cell per top-left corner (the caller bounds the grid).
  cells.reserve(std::min<std::size_t>((cx.size() - 1) * (cy.size() - 1), std::size_t{1} << 20));

  for (std::size_t i = 0; i + 1 < cx.size(); ++i) {
    for (std::size_t j = 0; j + 1 < cy.size(); ++j) {
      const std::size_t left = down.at(j, i);   // bottom lines j+1..left have a left side
      const std::size_t top = across.at(i, j);  // right lines i+1..top have a top side
      if (left <= j || top <= i) continue;
      // The nearest bottom line k with a closing right line l: l is the
      // first line at or after the last candidate whose right side reaches
      // k (later bottom lines only need later right lines), and it needs a
      // bottom side reaching l (so bottom lines whose rule stops short are
      // skipped).
      std::size_t k = j + 1;
      std::size_t l = i + 1;
      while (true) {
        l = down.first_at_least(j, l, top, static_cast<std::uint32_t>(k));
        if (l == kNone) break;
        if (across.at(i, k) >= l) {
          cells.push_back(Rect{cx[i], cy[j], cx[l], cy[k]});
          break;
        }
        if (k == left) break;
        k = across.first_at_least(i, k + 1, left, static_cast<std::uint32_t>(l));
        if (k == kNone) break;
      }
    }
  }
  return cells;
}

std::vector<Rect> find_cells(std::span<const double> cx, std::span<const double> cy,
                             std::span<const RulingEdge> horizontal, std::span<const RulingEdge> vertical, double s) {
  return find_cells(cx, cy, EdgeIndex(horizontal), EdgeIndex(vertical), s);
}

std::array<Point, 4> cell_corners(const Rect& c) {
  return {Point{c.x0, c.y0}, Point{c.x0, c.y1}, Point{c.x1, c.y0}, Point{c.x1, c.y1}};
}

std::vector<std::vector<Rect>> group_cells(std::vector<Rect> cells) {
  UnionFind links(cells.size());
  const auto cell_count = static_cast<std::uint32_t>(cells.size());
  Chunks x_chunks, y_chunks;
  for (const Rect& c : cells) {
    x_chunks.add(c.x0);
    x_chunks.add(c.x1);
    y_chunks.add(c.y0);
    y_chunks.add(c.y1);
  }
  x_chunks.finish();
  y_chunks.finish();
  const std::uint64_t nx = x_chunks.count(), ny = y_chunks.count();
  PairIndex index(nx, ny, cells.size() * 4);
  // Corners with a NaN or infinite coordinate are within 1e-6 of nothing.
  auto usable = [](const Point& p) { return std::isfinite(p.x) && std::isfinite(p.y); };

  if (x_chunks.singletons() && y_chunks.singletons()) {
    // No two different values are close: corners link exactly when they
    // coincide.
    for (std::uint32_t i = 0; i < cell_count; ++i)
      for (const Point& p : cell_corners(cells[i])) {
        if (!usable(p)) continue;
        std::uint32_t& first = index.at(x_chunks.of(p.x), y_chunks.of(p.y));
        if (first == PairIndex::kEmpty)
          first = i;
        else
          links.unite(first, i);
      }
  } else {
    std::vector<Bucket> buckets;
    for (std::uint32_t i = 0; i < cell_count; ++i)
      for (const Point& p : cell_corners(cells[i])) {
        if (!usable(p)) continue;
        const std::uint32_t xc = x_chunks.of(p.x), yc = y_chunks.of(p.y);
        std::uint32_t& slot = index.at(xc, yc);
        if (slot == PairIndex::kEmpty) {
          slot = static_cast<std::uint32_t>(buckets.size());
          buckets.push_back(Bucket{xc, yc, i});
        }
        Bucket& b = buckets[slot];
        links.unite(b.first_cell, i);
        b.add(p);
      }
    // Neighbouring buckets: to the right (same, next and previous y chunk)
    // and above.
    for (const Bucket& a : buckets) {
      const std::pair<std::uint64_t, int> neighbours[] = {{a.xc + 1, 0}, {a.xc + 1, 1}, {a.xc + 1, -1}, {a.xc, 2}};
      for (const auto& [xc, dy] : neighbours) {
        if (dy == -1 && a.yc == 0) continue;
        const std::uint64_t yc = dy == 2 ? a.yc + 1 : static_cast<std::uint64_t>(static_cast<std::int64_t>(a.yc) + dy);
        if (xc >= nx || yc >= ny) continue;
        const std::uint32_t b = index.find(xc, yc);
        if (b != PairIndex::kEmpty && buckets_linked(a, buckets[b], dy))
          links.unite(a.first_cell, buckets[b].first_cell);
      }
    }
  }

  constexpr std::uint32_t kNoGroup = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> group_of(cells.size(), kNoGroup);
  std::vector<std::size_t> sizes;
  for (std::uint32_t i = 0; i < cell_count; ++i) {
    std::uint32_t& g = group_of[links.find(i)];
    if (g == kNoGroup) {
      g = static_cast<std::uint32_t>(sizes.size());
      sizes.push_back(0);
    }
    ++sizes[g];
  }
  std::vector<std::vector<Rect>> groups;
  if (sizes.size() == 1) {
    groups.push_back(std::move(cells));  // one group: the cells as they are
    return groups;
  }
  groups.resize(sizes.size());
  for (std::size_t g = 0; g < sizes.size(); ++g) groups[g].reserve(sizes[g]);
  for (std::uint32_t i = 0; i < cell_count; ++i) groups[group_of[links.find(i)]].push_back(cells[i]);
  return groups;
}

std::optional<GroupGrid> group_grid(std::span<const Rect> group, double s) {
  DistinctValues xs(s);
  DistinctValues ys(s);
  for (const Rect& c : group) {
    xs.offer(c.x0);
    xs.offer(c.x1);
    ys.offer(c.y0);
    ys.offer(c.y1);
  }
  GroupGrid grid{std::move(xs).take(), std::move(ys).take(), {}};
  if (grid.xs.size() < 3 || grid.ys.size() < 2) return std::nullopt;
  core::stable_sort_total(grid.xs.begin(), grid.xs.end(), [](double v) { return v + 0.0; });
  core::stable_sort_total(grid.ys.begin(), grid.ys.end(), [](double v) { return v + 0.0; });
  const std::uint64_t n = grid.xs.size() - 1;
  const std::uint64_t m = grid.ys.size() - 1;
  if (m > kMaxGridSlots / n) return std::nullopt;

  // Each cell adds one to the rectangle of slots whose centres it holds
  // (grown by s), counted over the slots with numeric centres only.
  const Centres cc = centres(grid.xs);
  const Centres rc = centres(grid.ys);
  const std::size_t w = cc.index.size() + 1;
  std::vector<std::int64_t> count(w * (rc.index.size() + 1), 0);
  for (const Rect& c : group) {
    const auto [c0, c1] = centres_within(cc, c.x0 - s, c.x1 + s);
    const auto [r0, r1] = centres_within(rc, c.y0 - s, c.y1 + s);
    if (c0 >= c1 || r0 >= r1) continue;
    ++count[r0 * w + c0];
    --count[r0 * w + c1];
    --count[r1 * w + c0];
    ++count[r1 * w + c1];
  }
  grid.slots = SlotGrid{m, n, std::vector<bool>(m * n, false)};
  bool any = false;
  for (std::size_t r = 0; r < rc.index.size(); ++r) {
    for (std::size_t c = 0; c < cc.index.size(); ++c) {
      std::int64_t& v = count[r * w + c];
      if (r > 0) v += count[(r - 1) * w + c];
      if (c > 0) v += count[r * w + c - 1];
      if (r > 0 && c > 0) v -= count[(r - 1) * w + c - 1];
      if (v > 0) {
        grid.slots.occupied[rc.index[r] * n + cc.index[c]] = true;
        any = true;
      }
    }
  }
  if (!any) return std::nullopt;
  return grid;
}

bool ruling_merge_right(const GroupGrid& grid, const EdgeIndex& vertical, double s, std::uint64_t r, std::uint64_t c) {
  const double y0 = grid.ys[r];
  const double y1 = grid.ys[r + 1];
  return vertical.coverage(grid.xs[c], y0, y1, s) < (y1 - y0) * 0.5;
}

bool ruling_merge_down(const GroupGrid& grid, const EdgeIndex& horizontal, double s, std::uint64_t r, std::uint64_t c) {
  const double x0 = grid.xs[c];
  const double x1 = grid.xs[c + 1];
  return horizontal.coverage(grid.ys[r], x0, x1, s) < (x1 - x0) * 0.5;
}

std::optional<FoundTable> ruling_table(std::span<const Rect> group, const EdgeIndex& horizontal,
                                       const EdgeIndex& vertical, double s) {
  auto grid = group_grid(group, s);
  if (!grid) return std::nullopt;
  const GroupGrid& g = *grid;
  return assemble_table(
      g.xs, g.ys, g.slots, [&](std::uint64_t r, std::uint64_t c) { return ruling_merge_right(g, vertical, s, r, c); },
      [&](std::uint64_t r, std::uint64_t c) { return ruling_merge_down(g, horizontal, s, r, c); });
}

}  // namespace pagewren::text::tables
