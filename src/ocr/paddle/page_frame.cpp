/*
 * Works out from detected boxes which way a page's text runs, how far it is tilted and in what
 * order the boxes read. Small geometry helpers compare the edges of a box's text quad, and the
 * public functions build on them as a chain: page_turn gives the turn, page_skew measures boxes
 * whose first edge already points that way, and reading_order takes both results. An error from
 * cutting, classifying or reading the sample lines ends page_turn and goes to its caller.
 */
#include "ocr/paddle/page_frame.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

#include "ocr/paddle/classify.h"
#include "ocr/paddle/preprocess.h"
#include "ocr/paddle/recognize.h"
#include "ocr/word_lines.h"
#include "platform/task_pool.h"

namespace pagewren::ocr::paddle::frame {

namespace {

struct Vec {
  double x = 0, y = 0;
};

// Side k of the quad as a vector from corner k to the next; the index wraps, so side 3 runs from
// P3 back to P0.
Vec edge(const std::array<Point, 4>& q, std::size_t k) {
  const Point& a = q[k % 4];
  const Point& b = q[(k + 1) % 4];
  return Vec{static_cast<double>(b.x) - a.x, static_cast<double>(b.y) - a.y};
}

double length(Vec v) { return std::hypot(v.x, v.y); }

// Unit vector of a quarter turn, with y pointing down; only the low two bits count, so 4 means 0
// again.
Vec direction(std::uint8_t turn) {
  switch (turn & 3) {
    case 1: return {0, 1};
    case 2: return {-1, 0};
    case 3: return {0, -1};
    default: return {1, 0};
  }
}

// The long edge of the text quad (0: P0 -> P1, 1: P1 -> P2) and the two
// side lengths, long first.
struct Shape {
  std::size_t long_edge = 0;
  double long_side = 0;
  double short_side = 0;
};

Shape shape_of(const TextBox& box) {
  const double a = length(edge(box.text_quad, 0));
  const double b = length(edge(box.text_quad, 1));
  // A NaN in just one of the lengths ends up as short_side, where the comparison in is_line fails
  // and the box does not count as a line.
  if (a >= b || std::isnan(b)) return Shape{0, a, b};
  return Shape{1, b, a};
}

// The quarter of the axis a line runs along: 0 across, 1 down.
std::uint8_t axis_of(const TextBox& box) {
  const Vec v = edge(box.text_quad, shape_of(box).long_edge);
  return std::abs(v.x) >= std::abs(v.y) ? 0 : 1;
}

}  // namespace

std::uint8_t quarter_of(const Point& from, const Point& to) {
  const double dx = static_cast<double>(to.x) - from.x, dy = static_cast<double>(to.y) - from.y;
  // Written as a negated less-than so that a tie or a NaN falls to the horizontal case: a step of
  // (-3, 3) gives 2.
  if (!(std::abs(dx) < std::abs(dy))) return dx >= 0 || std::isnan(dx) ? 0 : 2;
  return dy >= 0 ? 1 : 3;
}

TextBox facing(const TextBox& box, std::uint8_t turn, bool long_edges) {
  const Vec d = direction(turn);
  const std::size_t first_long = shape_of(box).long_edge;
  std::size_t best = 0;
  // Below the lowest score a side can get, so the first side tried is taken even when the quad has
  // collapsed to a point.
  double best_dot = -2;
  for (std::size_t k = 0; k < 4; ++k) {
    // Sides of equal parity are opposite each other, so this leaves the two long ones.
    if (long_edges && k % 2 != first_long) continue;
    const Vec e = edge(box.text_quad, k);
    const double len = length(e);
    // Cosine of the angle between the side and the wanted direction. For a level box whose sides
    // run right, down, left, up, turn 1 scores 0, 1, 0, -1 and picks side 1, so P1 becomes the new
    // first corner.
    const double dot = len > 0 ? (e.x * d.x + e.y * d.y) / len : -1;
    if (dot > best_dot) best_dot = dot, best = k;
  }
  TextBox out = box;
  // Both quads shift by the same amount, so their corners keep matching.
  for (std::size_t i = 0; i < 4; ++i) {
    out.quad[i] = box.quad[(i + best) % 4];
    out.text_quad[i] = box.text_quad[(i + best) % 4];
  }
  // crop_box depends on this angle: at exactly 0 it copies the upright bounds, otherwise it
  // samples along the shifted corners, which is what turns the text.
  out.angle = std::atan2(out.quad[1].y - out.quad[0].y, out.quad[1].x - out.quad[0].x);
  return out;
}

bool is_line(const TextBox& box) {
  const Shape s = shape_of(box);
  // The first test keeps out a box of no size, which would pass the ratio as 0 >= 0.
  return s.long_side > 0 && s.long_side >= kLineRatio * s.short_side;
}

std::uint8_t text_axis(std::span<const TextBox> boxes) {
  double along[2] = {0, 0};
  for (const TextBox& b : boxes)
    if (is_line(b)) along[axis_of(b)] += shape_of(b).long_side;
  return along[1] > along[0] ? 1 : 0;
}

Result<PageTurn> page_turn(const ModelSet& models, const OcrImage& image, std::span<const TextBox> boxes) {
  if (boxes.empty()) return PageTurn{};
  const std::uint8_t axis = text_axis(boxes);
  // The longest lines along the axis; without any, the largest boxes.
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < boxes.size(); ++i)
    if (is_line(boxes[i]) && axis_of(boxes[i]) == axis) order.push_back(i);
  // Empty only when no box is a line, since otherwise the winning axis has at least one.
  const bool lines = !order.empty();
  if (!lines) {
    order.resize(boxes.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
  }
  const auto size = [&](std::size_t i) {
    const Shape s = shape_of(boxes[i]);
    return lines ? s.long_side : s.long_side * s.short_side;
  };
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return size(a) > size(b); });
  order.resize(std::min(order.size(), kSampleLines));

  auto crops = platform::parallel_map<Crop, PaddleError>(order.size(), [&](std::size_t k) -> Result<Crop> {
    // The crops face the axis (0 or 1), so "turned" from the classifier means axis + 2. They keep
    // this facing in the result even when the turn returned is axis + 2.
    Crop c{order[k], facing(boxes[order[k]], axis, lines), {}};
    c.image = preprocess::crop_box(image, c.faced);
    return c;
  });
  if (!crops) return fail(crops.error());
  auto turned = platform::parallel_map<float, PaddleError>(
      crops->size(), [&](std::size_t k) { return classify::line_turned_probability(models, (*crops)[k].image); });
  if (!turned) return fail(turned.error());
  float mean = 0;
  // A NaN counts as one half and so pulls towards neither side.
  for (float p : *turned) mean += std::isnan(p) ? 0.5f : p;
  mean /= static_cast<float>(turned->size());
  // Moves the crops out, so it may run only once, as the last step before returning.
  const auto decided = [&](std::uint8_t turn) { return PageTurn{turn, std::move(*crops)}; };
  if (mean > 0.5f + kUndecided) return decided(static_cast<std::uint8_t>(axis + 2));
  if (mean < 0.5f - kUndecided) return decided(axis);
  // The classifier is not sure: the recogniser reads a few lines both ways.
  const std::size_t checked = std::min(crops->size(), kCheckedBothWays);
  // Two tasks for each crop: even k reads it as cut, odd k turned around, so k = 5 is crop 2
  // turned around.
  auto scores = platform::parallel_map<float, PaddleError>(2 * checked, [&](std::size_t k) -> Result<float> {
    const OcrImage& crop = (*crops)[k / 2].image;
    Result<recognize::Reading> r =
        k % 2 == 0 ? recognize::recognize_text(models, crop) : recognize::recognize_text(models, preprocess::turn_around(crop));
    if (!r) return fail(r.error());
    return std::isnan(r->score) ? 0.0f : r->score;
  });
  if (!scores) return fail(scores.error());
  float upright = 0, around = 0;
  for (std::size_t k = 0; k < scores->size(); ++k) (k % 2 == 0 ? upright : around) += (*scores)[k];
  // Equal scores keep the axis as it is.
  return decided(around > upright ? static_cast<std::uint8_t>(axis + 2) : axis);
}

float page_skew(std::span<const TextBox> boxes, std::uint8_t turn) {
  const Vec d = direction(turn);
  std::vector<std::pair<double, double>> angles;  // angle, weight
  for (const TextBox& b : boxes) {
    if (!is_line(b) || quarter_of(b.text_quad[0], b.text_quad[1]) != (turn & 3)) continue;
    const Vec u = edge(b.text_quad, 0);
    // Signed angle from the page's direction to the line, from the cross and dot products, so it
    // is measured the same way for each of the four turns.
    const double a = std::atan2(d.x * u.y - d.y * u.x, d.x * u.x + d.y * u.y);
    if (std::abs(a) <= kMaxSkew) angles.emplace_back(a, length(u));
  }
  if (angles.empty()) return 0.0f;
  std::sort(angles.begin(), angles.end());
  double total = 0;
  for (const auto& [a, w] : angles) total += w;
  double run = 0;
  for (const auto& [a, w] : angles) {
    run += w;
    // With weights 100, 300, 100 at angles 0.01, 0.02, 0.3 the half is 250; the running sums are
    // 100, then 400, so 0.02 is returned and the outlier has no pull.
    if (run >= total / 2) return static_cast<float>(a);
  }
  return static_cast<float>(angles.back().first);
}

std::vector<std::size_t> reading_order(std::span<const TextBox> boxes, std::uint8_t turn, float skew,
                                       std::vector<std::size_t>* rows) {
  struct Key {
    double x0, y0, y1;
    double cy() const { return (y0 + y1) / 2; }
    double height() const { return y1 - y0; }
  };
  // Rotating by minus the skew brings points along a tilted line to one height: at skew 0.1, (100,
  // 10) lands at y of about 0.
  const double c = std::cos(static_cast<double>(skew)), s = std::sin(static_cast<double>(skew));
  std::vector<Key> keys;
  keys.reserve(boxes.size());
  for (const TextBox& b : boxes) {
    Key k{0, 0, 0};
    double x1 = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const core::Point p = to_reading(core::Point{b.quad[i].x, b.quad[i].y}, turn);
      // Turned back by the skew: level lines.
      const double x = p.x * c + p.y * s, y = -p.x * s + p.y * c;
      if (i == 0 || x < k.x0) k.x0 = x;
      if (i == 0 || x > x1) x1 = x;
      if (i == 0 || y < k.y0) k.y0 = y;
      if (i == 0 || y > k.y1) k.y1 = y;
    }
    keys.push_back(k);
  }
  std::vector<std::size_t> order(boxes.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const double ca = keys[a].cy(), cb = keys[b].cy();
    return ca != cb ? ca < cb : keys[a].x0 < keys[b].x0;
  });
  if (rows != nullptr) rows->clear();
  std::size_t row = 0;
  for (std::size_t start = 0; start < order.size();) {
    const Key& first = keys[order[start]];
    std::size_t end = start + 1;
    // Centres are compared with the row's first box, not the previous one, so a row cannot drift
    // down the page. From a first box with centre 100 and height 20, a box at 108 joins if it is
    // 18 high (reach 9) but not if it is 12 high (reach 6). The floor of 1 lets very flat boxes
    // share a row.
    while (end < order.size()) {
      const Key& k = keys[order[end]];
      const double reach = std::max(std::min(first.height(), k.height()) / 2, 1.0);
      if (!(k.cy() - first.cy() <= reach)) break;
      ++end;
    }
    std::stable_sort(order.begin() + static_cast<std::ptrdiff_t>(start), order.begin() + static_cast<std::ptrdiff_t>(end),
                     [&](std::size_t a, std::size_t b) {
                       return keys[a].x0 != keys[b].x0 ? keys[a].x0 < keys[b].x0 : keys[a].cy() < keys[b].cy();
                     });
    // One entry per box, parallel to the returned order: (*rows)[i] belongs to boxes[order[i]].
    if (rows != nullptr) rows->insert(rows->end(), end - start, row);
    ++row;
    start = end;
  }
  return order;
}

}  // namespace pagewren::ocr::paddle::frame
