/*
 * Turns painted lines and rectangles into rules, and the rules into grid positions.
 * edges_from_paths sorts path items into horizontal and vertical edges, clips them path by path
 * and drops the short ones. merge_edges then takes one orientation at a time, cuts it into
 * clusters by position and has join_edge_cluster fuse the extents of each; grid_lines reduces the
 * result to ascending positions. An edge stores no orientation, so callers must keep the two lists
 * apart and swap the axes where they matter.
 */
#include "text/tables/edges.h"

#include <cmath>

#include "core/geometry.h"
#include "core/numeric.h"

namespace pagewren::text::tables {

using core::max_num;
using core::min_num;
using core::Point;

namespace {

// A straight segment from a to b: horizontal, vertical or nothing.
void line_edge(Point a, Point b, double thickness, RulingEdges& out) {
  const double dx = std::fabs(b.x - a.x);
  const double dy = std::fabs(b.y - a.y);
  if (dx > dy && dy <= thickness) {
    out.horizontal.push_back({(a.y + b.y) * 0.5, min_num(a.x, b.x), max_num(a.x, b.x)});
  } else if (dx <= thickness && dy > dx) {
    out.vertical.push_back({(a.x + b.x) * 0.5, min_num(a.y, b.y), max_num(a.y, b.y)});
  }
}

// A rectangle: a thin bar rules through its middle, anything else by its
// outline.
void rect_edges(Point a, Point b, double thickness, RulingEdges& out) {
  const Point lo{min_num(a.x, b.x), min_num(a.y, b.y)};
  const Point hi{max_num(a.x, b.x), max_num(a.y, b.y)};
  const double w = hi.x - lo.x;
  const double h = hi.y - lo.y;
  // A bar from y 10 to 11 and 200 wide becomes one edge at 10.5. A 2 by 2 square is thin but not
  // longer one way, so it goes to the outline branch.
  if (h <= thickness && h < w) {
    out.horizontal.push_back({(a.y + b.y) * 0.5, lo.x, hi.x});
  } else if (w <= thickness && h > w) {
    out.vertical.push_back({(a.x + b.x) * 0.5, lo.y, hi.y});
  } else {
    line_edge(lo, Point{hi.x, lo.y}, thickness, out);
    line_edge(Point{lo.x, hi.y}, hi, thickness, out);
    line_edge(lo, Point{lo.x, hi.y}, thickness, out);
    line_edge(Point{hi.x, lo.y}, hi, thickness, out);
  }
}

// Cuts the edges from `first` on to the clip: those whose position lies
// outside it go, the others keep the part of their extent inside it.
void clip_edges(std::vector<RulingEdge>& edges, std::size_t first, double lo_across, double hi_across,
                double lo_along, double hi_along) {
  std::size_t kept = first;
  for (std::size_t i = first; i < edges.size(); ++i) {
    RulingEdge e = edges[i];
    // Written as a negated range test so that a NaN position is dropped too. For a clip from 0 to
    // 100, position 100.8 stays and 101.5 goes.
    if (!(e.position >= lo_across - kClipSlack && e.position <= hi_across + kClipSlack)) continue;
    e.start = max_num(e.start, lo_along - kClipSlack);
    e.end = min_num(e.end, hi_along + kClipSlack);
    // An extent wholly beyond the clip comes out reversed: 120 to 150 cut to 0 to 100 has start
    // 120 and end 101.
    if (!(e.start <= e.end)) continue;
    edges[kept++] = e;
  }
  edges.resize(kept);
}

void drop_short(std::vector<RulingEdge>& edges, double min_length) {
  std::erase_if(edges, [&](const RulingEdge& e) { return !(e.end - e.start >= min_length); });
}

}  // namespace

RulingEdges edges_from_paths(std::span<const content::interp::CapturedPath> paths, double line_max_thickness,
                             double min_line_length) {
  RulingEdges out;
  for (const content::interp::CapturedPath& path : paths) {
    // Remember where this path's edges begin, so that its clip leaves the edges of earlier paths
    // alone.
    const std::size_t h = out.horizontal.size(), v = out.vertical.size();
    for (const content::interp::PathItem& item : path.items) {
      if (item.kind == content::interp::kItemLine)
        line_edge(item.points[0], item.points[1], line_max_thickness, out);
      else if (item.kind == content::interp::kItemRect)
        rect_edges(item.points[0], item.points[1], line_max_thickness, out);
    }
    if (path.clip) {
      const core::Rect c = core::normalized(*path.clip);
      // A horizontal edge has its position in y and its extent in x, so the y bounds go first; the
      // vertical call swaps them.
      clip_edges(out.horizontal, h, c.y0, c.y1, c.x0, c.x1);
      clip_edges(out.vertical, v, c.x0, c.x1, c.y0, c.y1);
    }
  }
  // Length is tested after clipping and before any merging: a long rule with a sliver left in its
  // clip goes, and so do short dashes that merge_edges could have joined.
  drop_short(out.horizontal, min_line_length);
  drop_short(out.vertical, min_line_length);
  return out;
}

std::vector<RulingEdge> join_edge_cluster(std::span<const RulingEdge> cluster, double tolerance) {
  std::vector<RulingEdge> out;
  if (cluster.empty()) return out;
  // Negative zero is the neutral start of a sum: positions that are all -0.0 keep their sign,
  // which a start of +0.0 would lose.
  double sum = -0.0;
  for (const RulingEdge& e : cluster) sum += e.position;
  const double position = sum / static_cast<double>(cluster.size());

  std::vector<RulingEdge> extents(cluster.begin(), cluster.end());
  // Adding 0.0 turns -0.0 into +0.0, so both zeros give the sort the same key.
  core::stable_sort_total(extents.begin(), extents.end(), [](const RulingEdge& e) { return e.start + 0.0; });
  RulingEdge run{position, extents[0].start, extents[0].end};
  for (std::size_t i = 1; i < extents.size(); ++i) {
    // With tolerance 3, extents 0 to 10 and 12 to 20 join as 0 to 20, while one starting at 24
    // opens a new run. The maximum keeps the run's end when an extent lies inside it.
    if (run.end + tolerance >= extents[i].start) {
      run.end = max_num(run.end, extents[i].end);
    } else {
      out.push_back(run);
      run = RulingEdge{position, extents[i].start, extents[i].end};
    }
  }
  out.push_back(run);
  return out;
}

std::vector<RulingEdge> merge_edges(std::span<const RulingEdge> edges, double tolerance) {
  std::vector<RulingEdge> out;
  if (edges.empty()) return out;
  std::vector<RulingEdge> sorted(edges.begin(), edges.end());
  core::stable_sort_total(sorted.begin(), sorted.end(), [](const RulingEdge& e) { return e.position + 0.0; });
  std::size_t first = 0;
  // The loop runs one step past the last edge so that the final cluster is closed by the same
  // code. Each edge is compared with its predecessor, not with the cluster's first: 10, 12, 14 and
  // 16 at tolerance 3 form one cluster at 13.
  for (std::size_t i = 1; i <= sorted.size(); ++i) {
    if (i < sorted.size() && std::fabs(sorted[i].position - sorted[i - 1].position) <= tolerance) continue;
    auto merged = join_edge_cluster(std::span(sorted).subspan(first, i - first), tolerance);
    out.insert(out.end(), merged.begin(), merged.end());
    first = i;
  }
  return out;
}

std::vector<double> grid_lines(std::span<const RulingEdge> merged, double snap_tolerance) {
  std::vector<double> values;
  values.reserve(merged.size());
  for (const RulingEdge& e : merged) values.push_back(e.position);
  core::stable_sort_total(values.begin(), values.end(), [](double v) { return v + 0.0; });

  std::vector<double> lines;
  std::size_t first = 0;
  double sum = -0.0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // A cluster that merge_edges left in several runs repeats its position, and the repeats chain
    // here into one line: 50, 50, 80 gives 50 and 80.
    if (i > first && !(std::fabs(values[i] - values[i - 1]) <= snap_tolerance)) {
      lines.push_back(sum / static_cast<double>(i - first));
      first = i;
      sum = -0.0;
    }
    sum += values[i];
  }
  // The loop closes a chain only when the next one starts, so the last is still open here.
  if (!values.empty()) lines.push_back(sum / static_cast<double>(values.size() - first));
  return lines;
}

}  // namespace pagewren::text::tables
