#pragma once
// Inputs for the table finder tests: path items, words and ruled grids in
// the space of the text page (y down).
#include <string>
#include <vector>

#include "content/interp.h"
#include "text/output/words.h"
#include "text/tables/records.h"

namespace pagewren::text::tables::testing {

using content::interp::CapturedPath;
using content::interp::PathItem;

inline PathItem line(double x0, double y0, double x1, double y1) {
  return PathItem{content::interp::kItemLine, {core::Point{x0, y0}, core::Point{x1, y1}, {}, {}}};
}
inline PathItem rect(double x0, double y0, double x1, double y1) {
  return PathItem{content::interp::kItemRect, {core::Point{x0, y0}, core::Point{x1, y1}, {}, {}}};
}
inline PathItem curve(double x0, double y0, double x1, double y1) {
  return PathItem{content::interp::kItemCurve,
                  {core::Point{x0, y0}, core::Point{x0, y1}, core::Point{x1, y0}, core::Point{x1, y1}}};
}

// One path per item, as a page stroking each rule on its own draws them.
inline std::vector<CapturedPath> paths_of(const std::vector<PathItem>& items) {
  std::vector<CapturedPath> out;
  for (const PathItem& item : items) {
    CapturedPath p;
    p.items.push_back(item);
    p.rect = content::interp::path_rect(p.items);
    out.push_back(std::move(p));
  }
  return out;
}

inline TextWord word(std::string text, double x0, double y0, double x1, double y1) {
  return TextWord{std::move(text), core::Rect{x0, y0, x1, y1}, 0, 0, 0};
}

// The rules of a grid: a horizontal segment per slot side along every row
// line and a vertical one along every column line, each drawn separately.
inline std::vector<PathItem> grid_items(const std::vector<double>& xs, const std::vector<double>& ys) {
  std::vector<PathItem> items;
  for (double y : ys)
    for (std::size_t c = 0; c + 1 < xs.size(); ++c) items.push_back(line(xs[c], y, xs[c + 1], y));
  for (double x : xs)
    for (std::size_t r = 0; r + 1 < ys.size(); ++r) items.push_back(line(x, ys[r], x, ys[r + 1]));
  return items;
}

// Evenly spaced lines: count lines from `from`, `step` apart.
inline std::vector<double> spaced(double from, double step, std::size_t count) {
  std::vector<double> v;
  for (std::size_t i = 0; i < count; ++i) v.push_back(from + step * static_cast<double>(i));
  return v;
}

}  // namespace pagewren::text::tables::testing
