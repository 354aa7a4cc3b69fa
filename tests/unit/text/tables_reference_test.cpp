// The table finder's indexed searches against the plain definitions they
// replace, on random grids and word sets: the cell search (every later
// bottom and right line tried), the grouping (every pair of cells compared),
// the group grids and coverage (every cell, every edge), the text grid
// (every word for every slot and boundary) and cell membership (every word
// for every rectangle). Both sides must give identical results.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numeric>
#include <optional>
#include <random>
#include <vector>

#include "core/numeric.h"
#include "tables_test_util.h"
#include "text/tables/alignment.h"
#include "text/tables/assemble.h"
#include "text/tables/cell_text.h"
#include "text/tables/edge_index.h"
#include "text/tables/edges.h"
#include "text/tables/ruling.h"

namespace pagewren::text::tables {
namespace {

using namespace testing;
using core::max_num;
using core::min_num;

// ---- the plain definitions ----

bool ref_border(std::span<const RulingEdge> edges, double at, double from, double to, double s) {
  // One edge alone must span the whole side; pieces that only cover it together do not count. With
  // s = 3, the side at 100 from 0 to 50 is met by an edge at 102 from 2 to 48, since 2 <= 3 and 48
  // >= 47.
  for (const RulingEdge& e : edges)
    if (std::fabs(e.position - at) <= s && e.start <= from + s && e.end >= to - s) return true;
  return false;
}

std::vector<Rect> ref_find_cells(std::span<const double> cx, std::span<const double> cy, std::span<const RulingEdge> h,
                                 std::span<const RulingEdge> v, double s) {
  std::vector<Rect> cells;
  // x is the outer loop, so cells come out column by column. That order matters: the result is
  // compared as a vector and sets the order of the groups.
  for (std::size_t i = 0; i + 1 < cx.size(); ++i)
    for (std::size_t j = 0; j + 1 < cy.size(); ++j) {
      bool found = false;
      // Each top left corner yields at most one cell. The nearest bottom line is tried with each
      // right line before the next bottom line, so a smaller height wins over a smaller width.
      for (std::size_t k = j + 1; k < cy.size() && !found; ++k) {
        if (!ref_border(v, cx[i], cy[j], cy[k], s)) continue;
        for (std::size_t l = i + 1; l < cx.size() && !found; ++l) {
          if (ref_border(h, cy[j], cx[i], cx[l], s) && ref_border(h, cy[k], cx[i], cx[l], s) &&
              ref_border(v, cx[l], cy[j], cy[k], s)) {
            cells.push_back(Rect{cx[i], cy[j], cx[l], cy[k]});
            found = true;
          }
        }
      }
    }
  return cells;
}

std::vector<std::vector<Rect>> ref_group_cells(std::span<const Rect> cells) {
  std::vector<std::size_t> parent(cells.size());
  std::iota(parent.begin(), parent.end(), 0);
  std::function<std::size_t(std::size_t)> find = [&](std::size_t x) {
    return parent[x] == x ? x : parent[x] = find(parent[x]);
  };
  for (std::size_t a = 0; a < cells.size(); ++a)
    for (std::size_t b = a + 1; b < cells.size(); ++b) {
      bool linked = false;
      // One pair of corners closer than 1e-6 in both x and y is enough to link two cells. Links
      // carry over: a cell can join a group through a neighbour without touching its other cells.
      for (const auto& p : cell_corners(cells[a]))
        for (const auto& q : cell_corners(cells[b]))
          linked = linked || (std::fabs(p.x - q.x) < 1e-6 && std::fabs(p.y - q.y) < 1e-6);
      if (linked && find(a) != find(b)) parent[find(a)] = find(b);
    }
  std::vector<std::vector<Rect>> groups;
  std::vector<std::optional<std::size_t>> index(cells.size());
  for (std::size_t i = 0; i < cells.size(); ++i) {
    // Which cell is the root depends on the order of the unions, so it serves only as a key. A
    // group is numbered when its first cell turns up, which orders groups by first cell and keeps
    // cells in input order.
    auto& g = index[find(i)];
    if (!g) {
      g = groups.size();
      groups.emplace_back();
    }
    groups[*g].push_back(cells[i]);
  }
  return groups;
}

double ref_coverage(std::span<const RulingEdge> edges, double at, double from, double to, double s) {
  // Overlaps are added up, and a stretch covered by two edges counts twice. With s = 3, from 0 to
  // 50, edges of -10 to 20 and 30 to 60 are cut to -3 to 20 and 30 to 53, giving 23 + 23 = 46.
  double sum = 0.0;
  for (const RulingEdge& e : edges) {
    if (!(std::fabs(e.position - at) <= s)) continue;
    const double lo = max_num(e.start, from - s);
    const double hi = min_num(e.end, to + s);
    if (lo < hi) sum += hi - lo;
  }
  return sum;
}

std::optional<FoundTable> ref_ruling_table(std::span<const Rect> group, std::span<const RulingEdge> h,
                                           std::span<const RulingEdge> v, double s) {
  std::vector<double> xs, ys;
  // The first value seen stands for those within s of it, with no averaging: for s = 3, the values
  // 100, 102, 104 leave 100 and 104, but with 102 first only 102 is left. The order of the group's
  // cells therefore matters.
  auto add = [&](std::vector<double>& values, double x) {
    for (double e : values)
      if (std::fabs(x - e) <= s) return;
    values.push_back(x);
  };
  for (const Rect& c : group) {
    add(xs, c.x0);
    add(xs, c.x1);
    add(ys, c.y0);
    add(ys, c.y1);
  }
  // Three x lines and two y lines are the least for two columns and one row. The check also keeps
  // the unsigned subtractions for the grid size from wrapping.
  if (xs.size() < 3 || ys.size() < 2) return std::nullopt;
  // Adding 0.0 turns -0 into +0, giving both zeros the same key, and the stable sort then leaves
  // them in the order they came.
  core::stable_sort_total(xs.begin(), xs.end(), [](double x) { return x + 0.0; });
  core::stable_sort_total(ys.begin(), ys.end(), [](double x) { return x + 0.0; });
  SlotGrid grid{ys.size() - 1, xs.size() - 1, {}};
  bool any = false;
  for (std::size_t r = 0; r < grid.rows; ++r)
    for (std::size_t c = 0; c < grid.cols; ++c) {
      const double cx = (xs[c] + xs[c + 1]) * 0.5, cy = (ys[r] + ys[r + 1]) * 0.5;
      bool in = false;
      for (const Rect& cell : group)
        in = in || (cell.x0 - s <= cx && cx <= cell.x1 + s && cell.y0 - s <= cy && cy <= cell.y1 + s);
      grid.occupied.push_back(in);
      any = any || in;
    }
  if (!any) return std::nullopt;
  return assemble_table(
      xs, ys, grid,
      [&](std::uint64_t r, std::uint64_t c) {
        // The rule at xs[c] counts as missing when less than half the row height is covered: for a
        // row 20 high, under 10, with 10 itself enough. The next test does the same for the rule
        // at ys[r].
        return ref_coverage(v, xs[c], ys[r], ys[r + 1], s) < (ys[r + 1] - ys[r]) * 0.5;
      },
      [&](std::uint64_t r, std::uint64_t c) {
        return ref_coverage(h, ys[r], xs[c], xs[c + 1], s) < (xs[c + 1] - xs[c]) * 0.5;
      });
}

std::optional<FoundTable> ref_text_grid(std::span<const TextWord> words, double s) {
  // Bands and boundaries as the finder builds them; occupancy and merge
  // tests by scanning every word.
  auto probe = text_alignment_grid(words, s);
  // The lines are taken from text_alignment_grid, so the comparison bears on which slots are
  // occupied and merged, not on where the lines fall.
  if (!probe) return std::nullopt;
  const std::vector<double>& cols = probe->cols;
  const std::vector<double>& rows = probe->rows;
  SlotGrid grid{rows.size() - 1, cols.size() - 1, {}};
  for (std::size_t r = 0; r < grid.rows; ++r)
    for (std::size_t c = 0; c < grid.cols; ++c) {
      // Boundaries can be out of order: bands 0 to 130, 40 to 50 and 80 to 90 have midpoints (130
      // + 40) / 2 = 85 and (50 + 80) / 2 = 65. Ordering each pair keeps the slot's range from
      // being empty.
      const double x0 = std::min(cols[c], cols[c + 1]), x1 = std::max(cols[c], cols[c + 1]);
      const double y0 = std::min(rows[r], rows[r + 1]), y1 = std::max(rows[r], rows[r + 1]);
      bool in = false;
      for (const TextWord& w : words) {
        const double cx = (w.bbox.x0 + w.bbox.x1) * 0.5, cy = (w.bbox.y0 + w.bbox.y1) * 0.5;
        in = in || (x0 <= cx && cx <= x1 && y0 <= cy && cy <= y1);
      }
      grid.occupied.push_back(in);
    }
  return assemble_table(
      cols, rows, grid,
      [&](std::uint64_t r, std::uint64_t c) {
        for (const TextWord& w : words) {
          const double yc = (w.bbox.y0 + w.bbox.y1) * 0.5;
          // A word bridges the line when it extends more than s past it on both sides: for s = 3
          // and a line at 25, a word from 20 to 60 does, one from 23 to 60 does not. The row's
          // ends are excluded and not reordered, so a reversed row matches no word.
          if (yc > rows[r] && yc < rows[r + 1] && w.bbox.x0 < cols[c] - s && w.bbox.x1 > cols[c] + s) return true;
        }
        return false;
      },
      [&](std::uint64_t r, std::uint64_t c) {
        for (const TextWord& w : words) {
          const double xc = (w.bbox.x0 + w.bbox.x1) * 0.5;
          if (xc > cols[c] && xc < cols[c + 1] && w.bbox.y0 < rows[r] - s && w.bbox.y1 > rows[r] + s) return true;
        }
        return false;
      });
}

WordRefs ref_words_in_rect(const Rect& r, std::span<const TextWord> words) {
  WordRefs out;
  const double x0 = std::min(r.x0, r.x1), x1 = std::max(r.x0, r.x1);
  const double y0 = std::min(r.y0, r.y1), y1 = std::max(r.y0, r.y1);
  // std::min and std::max return their first argument when a comparison with NaN fails, so the
  // outcome would depend on which side is NaN; such a rectangle is refused outright.
  if (std::isnan(r.x0) || std::isnan(r.x1) || std::isnan(r.y0) || std::isnan(r.y1)) return out;
  for (const TextWord& w : words) {
    const double cx = (w.bbox.x0 + w.bbox.x1) * 0.5, cy = (w.bbox.y0 + w.bbox.y1) * 0.5;
    if (x0 <= cx && cx <= x1 && y0 <= cy && cy <= y1) out.push_back(&w);
  }
  return out;
}

void expect_same(const FoundTable& a, const FoundTable& b) {
  EXPECT_EQ(a.cols, b.cols);
  EXPECT_EQ(a.rows, b.rows);
  EXPECT_EQ(a.cells, b.cells);
  EXPECT_EQ(a.spans, b.spans);
  EXPECT_EQ(a.bbox, b.bbox);
}

// ---- random inputs ----

// Coordinates on a coarse lattice, now and then nudged by amounts around
// the tolerances and the corner distance of the grouping.
double coord(std::mt19937& rng, int cells, double step) {
  // The values 2.9, 3 and 3.1 fall around the tolerance of 3. Two coordinates nudged by 4e-7 and
  // -4e-7 are 8e-7 apart and still one corner when cells are grouped.
  static const double nudges[] = {0, 0, 0, 0, 0.5, 1, 2.9, 3, 3.1, 4e-7, -4e-7, 1e-6};
  const double base = step * static_cast<double>(std::uniform_int_distribution<int>(0, cells)(rng));
  return base + nudges[std::uniform_int_distribution<std::size_t>(0, std::size(nudges) - 1)(rng)];
}

std::vector<PathItem> random_rules(std::mt19937& rng) {
  std::vector<PathItem> items;
  const int n = std::uniform_int_distribution<int>(2, 40)(rng);
  for (int i = 0; i < n; ++i) {
    const int kind = std::uniform_int_distribution<int>(0, 4)(rng);
    // Declarators are evaluated one after another, which fixes the order of the random draws; as
    // arguments of a single call their order would be unspecified.
    const double a = coord(rng, 8, 20), b = coord(rng, 8, 20), c = coord(rng, 8, 20);
    if (kind <= 1)
      items.push_back(line(a, b, c, b));  // horizontal
    else if (kind <= 3)
      items.push_back(line(b, a, b, c));  // vertical
    else
      items.push_back(rect(a, b, c, coord(rng, 8, 20)));
  }
  return items;
}

TEST(TableReference, RulingSearchesMatchDefinitions) {
  std::mt19937 rng(20240611);
  std::size_t tables_seen = 0;
  for (int round = 0; round < 1500; ++round) {
    SCOPED_TRACE(round);
    const double s = std::array{0.0, 1.0, 3.0}[static_cast<std::size_t>(round % 3)];
    const auto items = random_rules(rng);
    const RulingEdges e = edges_from_paths(paths_of(items), 3, 3);
    const auto h = merge_edges(e.horizontal, s);
    const auto v = merge_edges(e.vertical, s);
    const auto cy = grid_lines(h, s);
    const auto cx = grid_lines(v, s);
    const EdgeIndex hi(h), vi(v);
    for (std::size_t probe = 0; probe < 20; ++probe) {
      const double at = coord(rng, 8, 20), from = coord(rng, 8, 20), to = coord(rng, 8, 20);
      ASSERT_EQ(vi.border(at, from, to, s), ref_border(v, at, from, to, s));
      // The doubles are compared exactly, so the index has to give the same sum to the last bit.
      ASSERT_EQ(hi.coverage(at, from, to, s), ref_coverage(h, at, from, to, s));
    }
    const auto cells = find_cells(cx, cy, hi, vi, s);
    ASSERT_EQ(cells, ref_find_cells(cx, cy, h, v, s));
    const auto groups = group_cells(cells);
    ASSERT_EQ(groups, ref_group_cells(cells));
    for (const auto& g : groups) {
      const auto table = ruling_table(g, hi, vi, s);
      const auto ref = ref_ruling_table(g, h, v, s);
      ASSERT_EQ(table.has_value(), ref.has_value());
      if (table) {
        expect_same(*table, *ref);
        ++tables_seen;
      }
    }
  }
  // Without this the test could pass while the random input yielded no tables to compare.
  EXPECT_GT(tables_seen, 100u);
}

TEST(TableReference, TextGridMatchesDefinitions) {
  std::mt19937 rng(7);
  std::size_t tables_seen = 0;
  for (int round = 0; round < 1500; ++round) {
    SCOPED_TRACE(round);
    const double s = std::array{1.0, 3.0, 0.0}[static_cast<std::size_t>(round % 3)];
    std::vector<TextWord> words;
    const int n = std::uniform_int_distribution<int>(2, 30)(rng);
    for (int i = 0; i < n; ++i) {
      const double x = coord(rng, 6, 40), y = coord(rng, 10, 12);
      // Mostly ordinary words; some wide or tall enough to cross lines and
      // to pull band edges past their neighbours.
      const double w = std::array{10.0, 25.0, 60.0, 130.0}[std::uniform_int_distribution<std::size_t>(0, 3)(rng)];
      const double hgt = std::array{8.0, 8.0, 20.0, 45.0}[std::uniform_int_distribution<std::size_t>(0, 3)(rng)];
      words.push_back(word("w" + std::to_string(i), x, y, x + w, y + hgt));
    }
    const auto table = text_alignment_grid(words, s);
    const auto ref = ref_text_grid(words, s);
    ASSERT_EQ(table.has_value(), ref.has_value());
    if (!table) continue;
    ++tables_seen;
    expect_same(*table, *ref);
    const WordSet set(words);
    for (const TableCell& c : table->spans) ASSERT_EQ(set.in_rect(c.box), ref_words_in_rect(c.box, words));
    for (int probe = 0; probe < 10; ++probe) {
      // The corners are drawn independently and may be reversed, which in_rect has to accept.
      const Rect r{coord(rng, 6, 40), coord(rng, 10, 12), coord(rng, 6, 40), coord(rng, 10, 12)};
      ASSERT_EQ(set.in_rect(r), ref_words_in_rect(r, words));
    }
  }
  EXPECT_GT(tables_seen, 300u);
}

}  // namespace
}  // namespace pagewren::text::tables
