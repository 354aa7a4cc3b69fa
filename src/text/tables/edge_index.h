#pragma once
// Border and coverage queries over merged ruling edges of one orientation.
//
// The edges are kept sorted by position, and by start within one position,
// so a query looks only at the positions within the tolerance of the asked
// one (binary search) and, within a position, only at the edges that can
// reach the asked extent. NaN positions never match; the other non-finite
// values follow the comparisons of the queries exactly. Immutable after
// construction.
#include <cstddef>
#include <span>
#include <vector>

#include "text/tables/edges.h"

namespace pagewren::text::tables {

class EdgeIndex {
 public:
  explicit EdgeIndex(std::span<const RulingEdge> edges);

  // The largest end (NaN ends ignored) of the edges e with
  // |e.position - at| <= s and e.start <= start_limit; NaN when there are
  // none.
  double reach(double at, double start_limit, double s) const;

  // reach(at, limits[i], s) into out[i] for every i, in one pass when the
  // limits that are numbers ascend (as those of ascending grid lines do).
  void reaches(double at, std::span<const double> limits, double s, std::span<double> out) const;

  // Whether some edge e has |e.position - at| <= s, e.start <= from + s and
  // e.end >= to - s: a border at `at` from `from` to `to`.
  bool border(double at, double from, double to, double s) const { return reach(at, from + s, s) >= to - s; }

  // The summed overlap, over the edges e with |e.position - at| <= s, of e
  // with the segment from - s .. to + s: max(e.start, from - s) to
  // min(e.end, to + s) where that is not empty (a NaN end of either side
  // takes the other). Edges are added in the order they were given.
  double coverage(double at, double from, double to, double s) const;

 private:
  struct Group {
    double position = 0.0;
    std::size_t first = 0;     // entries [first, last) are at this position
    std::size_t numbered = 0;  // entries [numbered, numbered_end) have a number as start
    std::size_t numbered_end = 0;
    std::size_t last = 0;
  };
  struct Entry {
    RulingEdge edge;
    std::size_t order = 0;  // index in the edges given
    double reach = 0.0;     // largest end (NaN ignored) of the numbered entries up to here
    double cover = 0.0;     // largest end (NaN as +inf) of the entries up to here
  };

  // The groups whose position may lie within s of `at`; every one of them
  // is still tested exactly.
  std::span<const Group> window(double at, double s) const;
  static bool near(double position, double at, double s);

  std::vector<Entry> entries_;
  std::vector<Group> groups_;  // ascending position
};

}  // namespace pagewren::text::tables
