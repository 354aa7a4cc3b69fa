#include "text/tables/edge_index.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "core/geometry.h"
#include "core/numeric.h"

namespace pagewren::text::tables {

using core::max_num;
using core::min_num;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

EdgeIndex::EdgeIndex(std::span<const RulingEdge> edges) {
  std::vector<std::size_t> order;
  order.reserve(edges.size());
  for (std::size_t i = 0; i < edges.size(); ++i)
    if (!std::isnan(edges[i].position)) order.push_back(i);
  // By position, and by start within one position (NaN starts at the ends).
  core::stable_sort_total(order.begin(), order.end(), [&](std::size_t i) { return edges[i].start + 0.0; });
  core::stable_sort_total(order.begin(), order.end(), [&](std::size_t i) { return edges[i].position + 0.0; });

  entries_.reserve(order.size());
  for (std::size_t i : order) entries_.push_back(Entry{edges[i], i, kNaN, -kInf});
  for (std::size_t first = 0; first < entries_.size();) {
    Group g;
    g.position = entries_[first].edge.position;
    g.first = first;
    g.last = first;
    while (g.last < entries_.size() && entries_[g.last].edge.position == g.position) ++g.last;
    g.numbered = g.first;
    while (g.numbered < g.last && std::isnan(entries_[g.numbered].edge.start)) ++g.numbered;
    g.numbered_end = g.numbered;
    while (g.numbered_end < g.last && !std::isnan(entries_[g.numbered_end].edge.start)) ++g.numbered_end;
    double reach = kNaN;
    double cover = -kInf;
    for (std::size_t e = g.numbered; e < g.numbered_end; ++e) {
      const double end = entries_[e].edge.end;
      reach = max_num(reach, end);
      cover = std::isnan(end) ? kInf : std::max(cover, end);
      entries_[e].reach = reach;
      entries_[e].cover = cover;
    }
    groups_.push_back(g);
    first = g.last;
  }
}

bool EdgeIndex::near(double position, double at, double s) { return std::fabs(position - at) <= s; }

std::span<const EdgeIndex::Group> EdgeIndex::window(double at, double s) const {
  if (std::isnan(at) || std::isnan(s) || s < 0) return {};
  if (std::isinf(s)) return groups_;
  if (std::isinf(at)) return {};  // |±inf - p| is inf or NaN, beyond any finite s
  // A little wider than at ± s, so that rounding never hides a match.
  const double margin = (std::fabs(at) + s) * 1e-15;
  const double lo = at - s - margin;
  const double hi = at + s + margin;
  auto first =
      std::lower_bound(groups_.begin(), groups_.end(), lo, [](const Group& g, double v) { return g.position < v; });
  auto last = std::upper_bound(first, groups_.end(), hi, [](double v, const Group& g) { return v < g.position; });
  return {first, last};
}

double EdgeIndex::reach(double at, double start_limit, double s) const {
  double result = kNaN;
  if (std::isnan(start_limit)) return result;
  for (const Group& g : window(at, s)) {
    if (!near(g.position, at, s)) continue;
    auto begin = entries_.begin() + static_cast<std::ptrdiff_t>(g.numbered);
    auto end = entries_.begin() + static_cast<std::ptrdiff_t>(g.numbered_end);
    auto past = std::upper_bound(begin, end, start_limit, [](double v, const Entry& e) { return v < e.edge.start; });
    if (past != begin) result = max_num(result, std::prev(past)->reach);
  }
  return result;
}

void EdgeIndex::reaches(double at, std::span<const double> limits, double s, std::span<double> out) const {
  std::fill(out.begin(), out.end(), kNaN);
  for (const Group& g : window(at, s)) {
    if (!near(g.position, at, s)) continue;
    std::size_t past = g.numbered;  // entries before it start at most at the limit
    double last = -kInf;
    for (std::size_t i = 0; i < limits.size(); ++i) {
      const double limit = limits[i];
      if (std::isnan(limit)) continue;
      if (limit < last) past = g.numbered;  // not ascending: search again from the first
      last = limit;
      while (past < g.numbered_end && entries_[past].edge.start <= limit) ++past;
      if (past > g.numbered) out[i] = max_num(out[i], entries_[past - 1].reach);
    }
  }
}

double EdgeIndex::coverage(double at, double from, double to, double s) const {
  const double a = from - s;
  const double b = to + s;
  // (order, overlap) of the edges that overlap: usually one or two, kept on
  // the stack unless there are more.
  std::array<std::pair<std::size_t, double>, 8> few;
  std::size_t count = 0;
  std::vector<std::pair<std::size_t, double>> many;
  auto add = [&](const Entry& e) {
    const double lo = max_num(e.edge.start, a);
    const double hi = min_num(e.edge.end, b);
    if (!(lo < hi)) return;
    if (count < few.size())
      few[count++] = {e.order, hi - lo};
    else
      many.emplace_back(e.order, hi - lo);
  };
  for (const Group& g : window(at, s)) {
    if (!near(g.position, at, s)) continue;
    if (std::isnan(a) || std::isnan(b)) {
      for (std::size_t e = g.first; e < g.last; ++e) add(entries_[e]);
      continue;
    }
    if (!(a < b)) continue;  // lo >= a >= b >= hi for every edge
    for (std::size_t e = g.first; e < g.numbered; ++e) add(entries_[e]);
    for (std::size_t e = g.numbered_end; e < g.last; ++e) add(entries_[e]);
    // Numbered starts: only those before b can overlap, and of those only
    // the ones from the first whose end (so far) passes a.
    auto begin = entries_.begin() + static_cast<std::ptrdiff_t>(g.numbered);
    auto end = entries_.begin() + static_cast<std::ptrdiff_t>(g.numbered_end);
    auto stop = std::lower_bound(begin, end, b, [](const Entry& e, double v) { return e.edge.start < v; });
    auto from_it = std::upper_bound(begin, stop, a, [](double v, const Entry& e) { return v < e.cover; });
    for (auto it = from_it; it != stop; ++it) add(*it);
  }
  // Summed in the order the edges were given.
  auto sum_in_order = [](auto first, auto last) {
    for (auto it = first; it != last; ++it)  // few items: insertion sort
      for (auto at = it; at != first && *at < *std::prev(at); --at) std::iter_swap(at, std::prev(at));
    double sum = 0.0;
    for (auto it = first; it != last; ++it) sum += it->second;
    return sum;
  };
  if (many.empty()) return sum_in_order(few.begin(), few.begin() + static_cast<std::ptrdiff_t>(count));
  many.insert(many.end(), few.begin(), few.end());
  return sum_in_order(many.begin(), many.end());
}

}  // namespace pagewren::text::tables
