#include "text/tables/ruling.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <set>
#include <tuple>
#include <utility>

#include "text/util.h"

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

// The last index k >= from - 1 of `lines` such that every line from `from`
// to k lies within reach: reach >= lines[k] - s. The lines ascend, so the
// test holds up to some index and fails after it.
std::uint32_t last_reached(std::span<const double> lines, std::size_t from, double reach, double s) {
  auto fails = [&](std::size_t k) { return !(reach >= lines[k] - s); };
  std::size_t lo = from;
  std::size_t hi = lines.size();  // first failing index lies in [lo, hi]
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (fails(mid))
      hi = mid;
    else
      lo = mid + 1;
  }
  return static_cast<std::uint32_t>(lo - 1);
}

// For every line a of `starts` (but the last) and every line b of `across`:
// how far the border along `across[b]` that starts at `starts[a]` reaches
// along `starts`.
ReachTable reach_table(std::span<const double> starts, std::span<const double> across, const EdgeIndex& edges,
                       double s) {
  ReachTable table(starts.size() - 1, across.size());
  for (std::size_t a = 0; a + 1 < starts.size(); ++a) {
    const double limit = starts[a] + s;
    for (std::size_t b = 0; b < across.size(); ++b)
      table.at(a, b) = last_reached(starts, a + 1, edges.reach(across[b], limit, s), s);
  }
  table.finish();
  return table;
}

// ---------------------------------------------------------------------------
// Grouping

struct UnionFind {
  std::vector<std::size_t> parent;
  explicit UnionFind(std::size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0); }
  std::size_t find(std::size_t x) {
    std::size_t root = x;
    while (parent[root] != root) root = parent[root];
    while (parent[x] != root) x = std::exchange(parent[x], root);
    return root;
  }
  void unite(std::size_t a, std::size_t b) {
    a = find(a);
    b = find(b);
    if (a != b) parent[a] = b;
  }
};

constexpr double kLinkDistance = 1e-6;

bool close(double lower, double higher) { return higher - lower < kLinkDistance; }

struct Corner {
  Point p;
  std::size_t cell = 0;
  std::size_t xc = 0;  // chunk of x values
  std::size_t yc = 0;  // chunk of y values
};

// Numbers the chunks of one coordinate: sorted values, a chunk running from
// its first value to every later value less than 1e-6 beyond it. Two values
// of one chunk differ by less than 1e-6; values of chunks that are not
// neighbours never do.
template <class Get, class Set>
void number_chunks(std::vector<Corner>& corners, Get get, Set set) {
  std::vector<std::size_t> order(corners.size());
  std::iota(order.begin(), order.end(), 0);
  stable_sort_total(order.begin(), order.end(), [&](std::size_t i) { return get(corners[i]) + 0.0; });
  std::size_t chunk = 0;
  double start = 0.0;
  for (std::size_t n = 0; n < order.size(); ++n) {
    const double v = get(corners[order[n]]);
    if (n == 0 || !close(start, v)) {
      if (n > 0) ++chunk;
      start = v;
    }
    set(corners[order[n]], chunk);
  }
}

// Whether some corner of `a` and some corner of `b` lie within 1e-6 of each
// other, `b` being in the next x chunk and the y chunk `dy` away (-1, 0, 1),
// or in the same x chunk and the next y chunk (dy = 2).
bool buckets_linked(std::span<const Corner> a, std::span<const Corner> b, int dy) {
  auto max_of = [](std::span<const Corner> s, auto get) {
    double m = -kInf;
    for (const Corner& c : s) m = std::max(m, get(c));
    return m;
  };
  auto min_of = [](std::span<const Corner> s, auto get) {
    double m = kInf;
    for (const Corner& c : s) m = std::min(m, get(c));
    return m;
  };
  auto x = [](const Corner& c) { return c.p.x; };
  auto y = [](const Corner& c) { return c.p.y; };
  if (dy == 0) return close(max_of(a, x), min_of(b, x));
  if (dy == 2) return close(max_of(a, y), min_of(b, y));
  // Diagonal neighbours: a's corners by descending x, with the largest
  // (dy = 1) or smallest (dy = -1) y so far; for each corner of b the
  // corners of a close enough in x are a prefix.
  std::vector<std::pair<double, double>> xs;  // (x, best y so far)
  xs.reserve(a.size());
  for (const Corner& c : a) xs.emplace_back(c.p.x, c.p.y);
  std::sort(xs.begin(), xs.end(), [](const auto& l, const auto& r) { return l.first > r.first; });
  for (std::size_t i = 1; i < xs.size(); ++i)
    xs[i].second = dy > 0 ? std::max(xs[i].second, xs[i - 1].second) : std::min(xs[i].second, xs[i - 1].second);
  for (const Corner& c : b) {
    auto past = std::partition_point(xs.begin(), xs.end(), [&](const auto& e) { return close(e.first, c.p.x); });
    if (past == xs.begin()) continue;
    const double ya = std::prev(past)->second;
    if (dy > 0 ? close(ya, c.p.y) : close(c.p.y, ya)) return true;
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

  for (std::size_t i = 0; i + 1 < cx.size(); ++i) {
    for (std::size_t j = 0; j + 1 < cy.size(); ++j) {
      const std::size_t left = down.at(j, i);  // bottom lines j+1..left have a left side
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

std::vector<std::vector<Rect>> group_cells(std::span<const Rect> cells) {
  UnionFind links(cells.size());
  std::vector<Corner> corners;
  corners.reserve(cells.size() * 4);
  for (std::size_t i = 0; i < cells.size(); ++i)
    for (const Point& p : cell_corners(cells[i]))
      if (!std::isnan(p.x) && !std::isnan(p.y)) corners.push_back(Corner{p, i, 0, 0});

  number_chunks(corners, [](const Corner& c) { return c.p.x; }, [](Corner& c, std::size_t n) { c.xc = n; });
  number_chunks(corners, [](const Corner& c) { return c.p.y; }, [](Corner& c, std::size_t n) { c.yc = n; });
  std::sort(corners.begin(), corners.end(),
            [](const Corner& a, const Corner& b) { return std::tie(a.xc, a.yc) < std::tie(b.xc, b.yc); });

  // Buckets of one x chunk and one y chunk: every two corners in one are
  // within 1e-6 of each other.
  struct Bucket {
    std::size_t xc, yc, first, last;
  };
  std::vector<Bucket> buckets;
  for (std::size_t first = 0; first < corners.size();) {
    std::size_t last = first + 1;
    while (last < corners.size() && corners[last].xc == corners[first].xc && corners[last].yc == corners[first].yc)
      ++last;
    for (std::size_t n = first + 1; n < last; ++n) links.unite(corners[first].cell, corners[n].cell);
    buckets.push_back(Bucket{corners[first].xc, corners[first].yc, first, last});
    first = last;
  }
  auto find_bucket = [&](std::size_t xc, std::size_t yc) -> const Bucket* {
    auto it = std::lower_bound(buckets.begin(), buckets.end(), std::pair{xc, yc},
                               [](const Bucket& b, const std::pair<std::size_t, std::size_t>& k) {
                                 return std::tie(b.xc, b.yc) < std::tie(k.first, k.second);
                               });
    return it != buckets.end() && it->xc == xc && it->yc == yc ? &*it : nullptr;
  };
  const std::span<const Corner> all(corners);
  for (const Bucket& a : buckets) {
    const auto a_corners = all.subspan(a.first, a.last - a.first);
    const std::pair<std::size_t, int> neighbours[] = {{a.xc + 1, 0}, {a.xc + 1, 1}, {a.xc + 1, -1}, {a.xc, 2}};
    for (const auto& [xc, dy] : neighbours) {
      if (dy == -1 && a.yc == 0) continue;
      const std::size_t yc = dy == 2 ? a.yc + 1 : static_cast<std::size_t>(static_cast<std::ptrdiff_t>(a.yc) + dy);
      const Bucket* b = find_bucket(xc, yc);
      if (b && buckets_linked(a_corners, all.subspan(b->first, b->last - b->first), dy))
        links.unite(corners[a.first].cell, corners[b->first].cell);
    }
  }

  std::vector<std::vector<Rect>> groups;
  std::vector<std::size_t> group_of(cells.size(), kNone);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    std::size_t& g = group_of[links.find(i)];
    if (g == kNone) {
      g = groups.size();
      groups.emplace_back();
    }
    groups[g].push_back(cells[i]);
  }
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
  stable_sort_total(grid.xs.begin(), grid.xs.end(), [](double v) { return v + 0.0; });
  stable_sort_total(grid.ys.begin(), grid.ys.end(), [](double v) { return v + 0.0; });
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

bool ruling_merge_right(const GroupGrid& grid, const EdgeIndex& vertical, double s, std::uint64_t r,
                        std::uint64_t c) {
  const double y0 = grid.ys[r];
  const double y1 = grid.ys[r + 1];
  return vertical.coverage(grid.xs[c], y0, y1, s) < (y1 - y0) * 0.5;
}

bool ruling_merge_down(const GroupGrid& grid, const EdgeIndex& horizontal, double s, std::uint64_t r,
                       std::uint64_t c) {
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
