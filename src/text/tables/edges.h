#pragma once
// Ruling edges: the horizontal and vertical rules a page draws, taken from
// its painted paths, merged where they lie on one line, and reduced to the
// row and column lines of the page's grid.
//
// Pure functions over their arguments; they never fail. Non-finite
// coordinates give edges that simply match nothing (or are dropped by the
// length filter); work is linear or n log n in the number of path items.
#include <cstddef>
#include <span>
#include <vector>

#include "content/interp.h"

namespace pagewren::text::tables {

// A rule: its position across (y of a horizontal edge, x of a vertical one)
// and its extent along. start <= end whenever the inputs are numbers.
struct RulingEdge {
  double position = 0.0;
  double start = 0.0;
  double end = 0.0;

  friend bool operator==(const RulingEdge&, const RulingEdge&) = default;
};

struct RulingEdges {
  std::vector<RulingEdge> horizontal;
  std::vector<RulingEdge> vertical;
};

// The edges of the paths' items (curves are ignored), in item order: lines
// and thin bars no thicker than `line_max_thickness` become one edge, other
// rectangles their four sides. A path's edges are cut to its clip bounds
// (give or take kClipSlack), so that rulings painted outside the visible
// area or wholly clipped away leave nothing. Edges shorter than
// `min_line_length` (and those of NaN length) are dropped.
RulingEdges edges_from_paths(std::span<const content::interp::CapturedPath> paths, double line_max_thickness,
                             double min_line_length);

// How far outside its clip bounds a ruling still counts: a rule stroked on
// the border of its own clip rectangle shows half its width.
inline constexpr double kClipSlack = 1.0;

// Edges of one orientation merged: positions that chain within `tolerance`
// form one cluster at their mean position, and within a cluster extents
// that overlap or lie at most `tolerance` apart join. Clusters come out by
// ascending position, a cluster's edges by ascending start.
std::vector<RulingEdge> merge_edges(std::span<const RulingEdge> edges, double tolerance);

// The merged edges of one cluster (edges in cluster order).
std::vector<RulingEdge> join_edge_cluster(std::span<const RulingEdge> cluster, double tolerance);

// The grid lines of merged edges: their positions (one per edge) sorted and
// chained within `snap_tolerance`, each chain at its mean; ascending.
std::vector<double> grid_lines(std::span<const RulingEdge> merged, double snap_tolerance);

}  // namespace pagewren::text::tables
