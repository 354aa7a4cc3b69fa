/*
 * Finds the text boxes of a page image and returns them in reading order. detect_text asks
 * plan_detection for one or more tiles, and detect_at turns each into a normalised tensor, runs
 * the model and has extract_boxes read its map. With several tiles, moved shifts the boxes to page
 * coordinates, cut_by flags those at inner tile edges, and merge_tiles rejoins cut lines and drops
 * duplicates. Optional merging follows, and sorting comes last because the earlier steps leave
 * boxes in tile or discovery order. Boxes are in raster pixels, tile input sizes in model pixels.
 */
#include "ocr/paddle/detect.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <numeric>
#include <cstring>

#include "ocr/paddle/preprocess.h"

namespace pagewren::ocr::paddle::detect {

namespace {

constexpr float kMaxSide = 2000.0f;
// This is kMaxSide rounded up to a multiple of 32: 2000 / 32 is 62.5, and 63 x 32 = 2016. The two
// have to change together.
constexpr std::uint32_t kMaxModelSide = 2016;
// Of two boxes found in the overlap of two tiles, the smaller is dropped
// when at least this share of it lies in the larger.
constexpr float kCoveredShare = 0.6f;
constexpr std::array<float, 3> kMean = {0.485f, 0.456f, 0.406f};
constexpr std::array<float, 3> kStd = {0.229f, 0.224f, 0.225f};

std::uint32_t to_model_side(std::uint32_t v) {
  // The lower limit makes 32 the smallest possible side, even for a side that was rounded to 0.
  // Sides are rounded up: 33 becomes 64, while 960 stays 960.
  v = std::max<std::uint32_t>(v, 30);
  return (v + 31) / 32 * 32;
}

std::int64_t centre_y(const TextBox& b) { return (std::int64_t{b.y0} + b.y1) / 2; }
std::int64_t box_height(const TextBox& b) { return std::int64_t{b.y1} - b.y0; }

}  // namespace

TargetSize target_size(std::uint32_t width, std::uint32_t height, std::uint32_t limit_side) {
  const float s = static_cast<float>(limit_side) / static_cast<float>(std::max<std::uint32_t>(std::min(width, height), 1));
  std::uint32_t w = round_u32(static_cast<float>(width) * s);
  std::uint32_t h = round_u32(static_cast<float>(height) * s);
  // The long side wins over limit_side here. With a limit of 960, a 1000 x 4000 image first
  // becomes 960 x 3840, then 500 x 2000, and finally 512 x 2016 after rounding, so its short side
  // ends well below the limit.
  if (std::max(w, h) > static_cast<std::uint32_t>(kMaxSide)) {
    const float t = kMaxSide / static_cast<float>(std::max(w, h));
    w = round_u32(static_cast<float>(w) * t);
    h = round_u32(static_cast<float>(h) * t);
  }
  return {to_model_side(w), to_model_side(h)};
}

std::vector<TextBox> merge_boxes(const std::vector<TextBox>& boxes, float mx, float my, std::uint32_t width,
                                 std::uint32_t height) {
  const std::size_t n = boxes.size();
  if (n < 2) return boxes;
  std::vector<std::size_t> parent(n);
  std::iota(parent.begin(), parent.end(), std::size_t{0});
  // Finds the representative of box i's group, then points the boxes passed on the way straight at
  // it, which keeps later lookups short. It writes to parent but never changes which group a box
  // is in.
  const auto root = [&](std::size_t i) {
    std::size_t r = i;
    while (parent[r] != r) r = parent[r];
    while (parent[i] != r) {
      const std::size_t next = parent[i];
      parent[i] = r;
      i = next;
    }
    return r;
  };
  for (std::size_t i = 0; i < n; ++i) {
    const TextBox& a = boxes[i];
    const float hi = static_cast<float>(std::max<std::int64_t>(box_height(a), 1));
    for (std::size_t j = i + 1; j < n; ++j) {
      const TextBox& b = boxes[j];
      const float hj = static_cast<float>(std::max<std::int64_t>(box_height(b), 1));
      const float hm = std::max(hi, hj);
      // Both boxes are grown by half the tolerance on each side, so the permitted gap is the full
      // mx or my times the taller box's height. With mx = 1 and heights 20 and 30, boxes up to 30
      // pixels apart join. The original boxes are compared, not the merged ones, but groups chain:
      // if A joins B and B joins C, all three become one.
      const float tx = mx * hm * 0.5f;
      const float ty = hm * my * 0.5f;
      const auto f = [](std::int32_t v) { return static_cast<float>(v); };
      // Written so that a NaN tolerance joins nothing.
      const bool join = f(b.x1) + tx >= f(a.x0) - tx && f(b.y1) + ty >= f(a.y0) - ty &&
                        f(a.y1) + ty >= f(b.y0) - ty && f(a.x1) + tx >= f(b.x0) - tx;
      if (!join) continue;
      const std::size_t ri = root(i);
      const std::size_t rj = root(j);
      if (ri != rj) parent[ri] = rj;
    }
  }
  std::vector<TextBox> merged;
  std::vector<std::size_t> slot_of(n, n);
  // The level bounds of each merged box's text boxes.
  struct Bounds {
    float x0, y0, x1, y1;
    void add(const std::array<Point, 4>& q) {
      for (const Point& p : q) x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    }
  };
  std::vector<Bounds> text;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t r = root(i);
    // The value n is no valid slot and marks a group that has no merged box yet. Its first member
    // in input order opens the slot, so merged boxes keep the order of their first members.
    if (slot_of[r] == n) {
      slot_of[r] = merged.size();
      merged.push_back(boxes[i]);
      const Point& p = boxes[i].text_quad[0];
      // Starts from a real corner; starting from zeros would stretch the bounds to the page's
      // origin.
      text.push_back(Bounds{p.x, p.y, p.x, p.y});
      text.back().add(boxes[i].text_quad);
      continue;
    }
    TextBox& m = merged[slot_of[r]];
    const TextBox& b = boxes[i];
    text[slot_of[r]].add(b.text_quad);
    m.x0 = std::min(m.x0, b.x0);
    m.y0 = std::min(m.y0, b.y0);
    m.x1 = std::max(m.x1, b.x1);
    m.y1 = std::max(m.y1, b.y1);
    if (b.score > m.score) m.score = b.score;
  }
  for (std::size_t k = 0; k < merged.size(); ++k) {
    TextBox& m = merged[k];
    const Bounds& t = text[k];
    m.text_quad = {{{t.x0, t.y0}, {t.x1, t.y0}, {t.x1, t.y1}, {t.x0, t.y1}}};
    // Clamping waits until all members have been added, and quad is then rebuilt from the clamped
    // bounds so that the two agree. text_quad keeps its unclamped bounds.
    m.x0 = static_cast<std::int32_t>(std::clamp<std::int64_t>(m.x0, 0, width));
    m.x1 = static_cast<std::int32_t>(std::clamp<std::int64_t>(m.x1, 0, width));
    m.y0 = static_cast<std::int32_t>(std::clamp<std::int64_t>(m.y0, 0, height));
    m.y1 = static_cast<std::int32_t>(std::clamp<std::int64_t>(m.y1, 0, height));
    const float x0 = static_cast<float>(m.x0), y0 = static_cast<float>(m.y0);
    const float x1 = static_cast<float>(m.x1), y1 = static_cast<float>(m.y1);
    m.quad = {{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}};
    m.angle = 0;
  }
  return merged;
}

void reading_order(std::vector<TextBox>& boxes) {
  // Sorting by centre first lets the row scan below stop at the first box out of reach, and keeps
  // its centre differences from being negative.
  std::stable_sort(boxes.begin(), boxes.end(), [](const TextBox& a, const TextBox& b) {
    const std::int64_t ca = centre_y(a), cb = centre_y(b);
    return ca != cb ? ca < cb : a.x0 < b.x0;
  });
  std::size_t start = 0;
  while (start < boxes.size()) {
    const TextBox& first = boxes[start];
    std::size_t end = start + 1;
    while (end < boxes.size()) {
      const TextBox& c = boxes[end];
      // Distance is measured from the row's first box, not from the previous one, so a row can't
      // drift downwards. With heights of 20 the reach is 10: after a first centre at 100, 108
      // joins the row, but 115 opens a new one although it is only 7 below 108. The minimum of 1
      // keeps very flat boxes from having no reach.
      const std::int64_t reach = std::max<std::int64_t>(std::min(box_height(first), box_height(c)) / 2, 1);
      if (centre_y(c) - centre_y(first) > reach) break;
      ++end;
    }
    std::stable_sort(boxes.begin() + static_cast<std::ptrdiff_t>(start), boxes.begin() + static_cast<std::ptrdiff_t>(end),
                     [](const TextBox& a, const TextBox& b) {
                       return a.x0 != b.x0 ? a.x0 < b.x0 : centre_y(a) < centre_y(b);
                     });
    start = end;
  }
}

namespace {

// Boxes of one image detected at the model input size `size`, unordered
// and unmerged.
Result<std::vector<TextBox>> detect_at(const ModelSet& models, const OcrImage& image, const DetectorSettings& settings,
                                       TargetSize size) {
  // Each axis has its own scale because rounding the input sides to multiples of 32 slightly
  // changes the proportions. extract_boxes takes these as raster pixels per map pixel, which
  // relies on the map being as large as the model input.
  const float sx = static_cast<float>(image.width) / static_cast<float>(size.width);
  const float sy = static_cast<float>(image.height) / static_cast<float>(size.height);
  Tensor input;
  {
    // The inner scope frees the resized copy before inference starts.
    const OcrImage resized = preprocess::resize(image, size.width, size.height);
    input = preprocess::image_to_tensor(resized, kMean, kStd);
  }
  Result<ModelHandle> handle = models.det_model(size.height, size.width);
  if (!handle) return fail(handle.error());
  auto out = model::run(**handle, input);
  input = Tensor{};
  if (!out) {
    const bool bad_output = out.error().stage == RunError::Stage::Output;
    return unsupported((bad_output ? "paddle: bad detection output: " : "paddle: detection inference failed: ") +
                       out.error().message);
  }
  // The last two dimensions are the map's height and width; any leading ones are not examined. A
  // shape of 1 x 1 x 960 x 1440 is thus read as 960 rows of 1440 values.
  const std::vector<std::int64_t>& shape = out->shape;
  if (shape.size() < 2 || shape.size() > 4)
    return unsupported(fill("paddle: unexpected detection output rank {}", {std::to_string(shape.size())}));
  const std::int64_t map_h = shape[shape.size() - 2];
  const std::int64_t map_w = shape[shape.size() - 1];
  // An empty map means no boxes, not an error. Ruling out negative sides here also makes the
  // unsigned conversions below valid.
  if (map_h <= 0 || map_w <= 0) return std::vector<TextBox>{};
  if (static_cast<std::uint64_t>(map_h) * static_cast<std::uint64_t>(map_w) > out->values.size())
    return unsupported(fill("paddle: bad detection output: {} values for a {} x {} map",
                            {std::to_string(out->values.size()), std::to_string(map_h), std::to_string(map_w)}));
  return extract_boxes(out->values, static_cast<std::uint32_t>(map_h), static_cast<std::uint32_t>(map_w), settings,
                       sx, sy, image.width, image.height);
}

OcrImage region_of(const OcrImage& image, const Tile& t) {
  OcrImage out;
  out.width = t.width;
  out.height = t.height;
  // Three bytes per pixel, rows without gaps. The tile must lie wholly inside the image, since the
  // row copies do no bounds check of their own.
  out.pixels.resize(std::size_t{t.width} * t.height * 3);
  for (std::uint32_t y = 0; y < t.height; ++y)
    std::memcpy(out.at(0, y), image.at(t.x, t.y + y), std::size_t{t.width} * 3);
  return out;
}

// The box moved by (dx, dy) and its bounds clamped to width x height.
TextBox moved(TextBox b, std::uint32_t dx, std::uint32_t dy, std::uint32_t width, std::uint32_t height) {
  for (auto* q : {&b.quad, &b.text_quad})
    for (Point& p : *q) p.x += static_cast<float>(dx), p.y += static_cast<float>(dy);
  const auto shift = [](std::int32_t v, std::uint32_t by, std::uint32_t limit) {
    // The sum is formed in 64 bits, so it can't overflow before it is clamped. The corner points
    // above are moved without clamping.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{v} + by, 0, limit));
  };
  b.x0 = shift(b.x0, dx, width), b.x1 = shift(b.x1, dx, width);
  b.y0 = shift(b.y0, dy, height), b.y1 = shift(b.y1, dy, height);
  return b;
}

float box_area(const TextBox& b) {
  return static_cast<float>(std::max(0, b.x1 - b.x0)) * static_cast<float>(std::max(0, b.y1 - b.y0));
}

float overlap_area(const TextBox& a, const TextBox& b) {
  const std::int64_t w = std::min(a.x1, b.x1) - std::int64_t{std::max(a.x0, b.x0)};
  const std::int64_t h = std::min(a.y1, b.y1) - std::int64_t{std::max(a.y0, b.y0)};
  return w > 0 && h > 0 ? static_cast<float>(w) * static_cast<float>(h) : 0.0f;
}

// Whether b continues a along a's direction: their first edges point the
// same way, b starts before a ends, and across that way they overlap by at
// least half the thinner one.
bool continues(const TextBox& a, const TextBox& b) {
  const float ux = a.text_quad[1].x - a.text_quad[0].x, uy = a.text_quad[1].y - a.text_quad[0].y;
  const float len = std::hypot(ux, uy);
  const float vx = b.text_quad[1].x - b.text_quad[0].x, vy = b.text_quad[1].y - b.text_quad[0].y;
  const float vlen = std::hypot(vx, vy);
  // Rejects edges without length before dividing by them. The quotient is the cosine of the angle
  // between the two edges, and 0.98 allows about 11 degrees.
  if (!(len > 0) || !(vlen > 0) || (ux * vx + uy * vy) / (len * vlen) < 0.98f) return false;
  const float dx = ux / len, dy = uy / len;
  const auto along = [&](const Point& p) { return p.x * dx + p.y * dy; };
  const auto across = [&](const Point& p) { return p.y * dx - p.x * dy; };
  const float a_end = along(a.text_quad[1]), b_start = along(b.text_quad[0]), b_end = along(b.text_quad[1]);
  // b may start up to 2 pixels past a's end and must reach further than a. For a from 0 to 100, a
  // b from 90 to 180 qualifies; one from 10 to 80 adds nothing and is left to the duplicate check
  // in merge_tiles.
  if (!(b_start <= a_end + 2.0f) || !(b_end > a_end)) return false;
  const float a_lo = std::min(across(a.text_quad[0]), across(a.text_quad[3]));
  const float a_hi = std::max(across(a.text_quad[0]), across(a.text_quad[3]));
  const float b_lo = std::min(across(b.text_quad[0]), across(b.text_quad[3]));
  const float b_hi = std::max(across(b.text_quad[0]), across(b.text_quad[3]));
  const float common = std::min(a_hi, b_hi) - std::max(a_lo, b_lo);
  // For a spanning 10 to 30 across the line and b 18 to 42, the common part is 12, and half the
  // thinner box is 10, so they match.
  return common >= 0.5f * std::min(a_hi - a_lo, b_hi - b_lo);
}

// a and b (b continuing a) as one box.
TextBox joined(const TextBox& a, const TextBox& b) {
  TextBox m = a;
  // Takes the left edge from a and the right edge from b, so the order of the arguments matters.
  // The angle is recomputed below because the new top edge runs between corners of two different
  // boxes.
  m.quad = {a.quad[0], b.quad[1], b.quad[2], a.quad[3]};
  m.text_quad = {a.text_quad[0], b.text_quad[1], b.text_quad[2], a.text_quad[3]};
  m.x0 = std::min(a.x0, b.x0), m.y0 = std::min(a.y0, b.y0);
  m.x1 = std::max(a.x1, b.x1), m.y1 = std::max(a.y1, b.y1);
  if (b.score > m.score) m.score = b.score;
  m.angle = std::atan2(m.quad[1].y - m.quad[0].y, m.quad[1].x - m.quad[0].x);
  return m;
}

// Whether the box touches an edge of its tile that lies inside the image
// (the line may go on in the next tile).
bool cut_by(const TextBox& b, const Tile& t, std::uint32_t width, std::uint32_t height) {
  const std::int64_t x1 = std::int64_t{t.x} + t.width, y1 = std::int64_t{t.y} + t.height;
  // b must already be in page coordinates. One pixel of slack is allowed: for a tile covering 0 to
  // 1200 of a wider image, a box with x1 of 1199 counts as cut. Edges shared with the image's
  // border don't count, as nothing continues beyond them.
  return (t.x > 0 && b.x0 <= static_cast<std::int64_t>(t.x) + 1) || (x1 < width && b.x1 >= x1 - 1) ||
         (t.y > 0 && b.y0 <= static_cast<std::int64_t>(t.y) + 1) || (y1 < height && b.y1 >= y1 - 1);
}

// The boxes of all tiles as the page's: a line cut by a tile's edge is
// joined again with its continuation in the next tile, and of boxes found
// twice in the overlap of two tiles the larger stays.
std::vector<TextBox> merge_tiles(std::vector<TextBox> boxes, std::vector<bool> cut) {
  // Joining the cut pieces, each with the first piece that continues it,
  // until nothing joins any more (only lines crossing a tile's edge take
  // part, so there are few).
  for (bool again = true; again;) {
    again = false;
    for (std::size_t i = 0; i < boxes.size() && !again; ++i) {
      // Joining runs before duplicates are dropped, because a short continuation can lie mostly in
      // the overlap: beside a piece from 0 to 100, one from 80 to 105 is 80 percent covered and
      // would be lost together with the line's last 5 pixels.
      if (!cut[i]) continue;
      for (std::size_t j = 0; j < boxes.size() && !again; ++j)
        if (i != j && cut[j] && continues(boxes[i], boxes[j])) {
          // The joined box keeps its cut flag, so a line crossing three tiles can join again in
          // the next pass. boxes and cut share indices and must be erased together. The scan
          // restarts because erasing shifts the indices, and it ends because every join removes a
          // box.
          boxes[i] = joined(boxes[i], boxes[j]);
          boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(j));
          cut.erase(cut.begin() + static_cast<std::ptrdiff_t>(j));
          again = true;
        }
    }
  }
  std::vector<std::size_t> order(boxes.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Largest first, so a box is only tested against kept boxes at least as large. Of equal boxes
  // the earlier one stays.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return box_area(boxes[a]) > box_area(boxes[b]); });
  std::vector<bool> keep(boxes.size(), false);
  std::vector<std::size_t> kept_so_far;
  for (std::size_t i : order) {
    const float area = box_area(boxes[i]);
    bool covered = false;
    for (std::size_t j : kept_so_far) {
      // A box with zero area meets this test as soon as any box has been kept, and is dropped.
      if (overlap_area(boxes[i], boxes[j]) >= kCoveredShare * area) {
        covered = true;
        break;
      }
    }
    if (!covered) {
      keep[i] = true;
      kept_so_far.push_back(i);
    }
  }
  std::vector<TextBox> kept;
  for (std::size_t i = 0; i < boxes.size(); ++i)
    if (keep[i]) kept.push_back(boxes[i]);
  return kept;
}

}  // namespace

DetectionPlan plan_detection(std::uint32_t width, std::uint32_t height, std::uint32_t limit_side, float dpi) {
  DetectionPlan plan;
  const float fit = static_cast<float>(limit_side) / static_cast<float>(std::max<std::uint32_t>(std::min(width, height), 1));
  // An unknown or unusable dpi gives a floor of 0, which the fit can't fall below, so the whole
  // image becomes one tile.
  const float floor = dpi > 0 && std::isfinite(dpi) ? kMinDetectionDpi / dpi : 0.0f;
  if (!(fit < floor)) {
    plan.tiles.push_back(Tile{0, 0, width, height, target_size(width, height, limit_side)});
    return plan;
  }
  // The text would shrink past detection: the page at the floor, in tiles
  // of at most the model's input.
  const auto scaled = [&](std::uint32_t v) { return static_cast<double>(v) * floor; };
  const auto count = [&](std::uint32_t side) -> std::uint32_t {
    const double s = scaled(side);
    if (s <= kMaxSide) return 1;
    // n tiles of 2000 that overlap by 160 cover 160 + n x 1840 model pixels. A side of 5000 at 172
    // dpi has a floor of 0.5 and scales to 2500, and 2340 / 1840 rounds up to 2 tiles.
    return static_cast<std::uint32_t>(std::ceil((s - kTileOverlap) / (kMaxSide - kTileOverlap)));
  };
  const std::uint32_t cols = count(width), rows = count(height);
  const double overlap = kTileOverlap / floor;  // raster pixels
  const auto span = [&](std::uint32_t side, std::uint32_t n) {
    // The tiles share the side evenly: for that side of 5000 the overlap is 320 raster pixels, and
    // (5000 + 320) / 2 gives tiles of 2660.
    return static_cast<std::uint32_t>(std::ceil((side + (n - 1) * overlap) / n));
  };
  const std::uint32_t tw = std::min(width, span(width, cols)), th = std::min(height, span(height, rows));
  for (std::uint32_t r = 0; r < rows; ++r) {
    for (std::uint32_t c = 0; c < cols; ++c) {
      Tile t;
      // Spreads the tiles so that the first starts at 0 and the last ends at the image's edge; the
      // example's tiles start at 0 and 2340. A single column is handled apart because the divisor
      // would be 0.
      t.x = cols == 1 ? 0 : static_cast<std::uint32_t>(std::llround(static_cast<double>(width - tw) * c / (cols - 1)));
      t.y = rows == 1 ? 0 : static_cast<std::uint32_t>(std::llround(static_cast<double>(height - th) * r / (rows - 1)));
      t.width = tw;
      t.height = th;
      const auto side = [&](std::uint32_t v) {
        // Limiting before the rounding keeps the input within 2016, itself a multiple of 32. The
        // example's 2660 scales to 1330 and becomes 1344.
        return to_model_side(std::min<std::uint32_t>(round_u32(static_cast<float>(v) * floor), kMaxModelSide));
      };
      t.input = TargetSize{side(tw), side(th)};
      plan.tiles.push_back(t);
    }
  }
  return plan;
}

Result<std::vector<TextBox>> detect_text(const ModelSet& models, const OcrImage& image,
                                         const DetectorSettings& settings, float dpi) {
  const DetectionPlan plan = plan_detection(image.width, image.height, settings.limit_side, dpi);
  std::vector<TextBox> boxes;
  // Even a plan made at the dpi floor can be a single tile. It then needs no copy of the image, no
  // shifting and no tile merging.
  if (plan.tiles.size() == 1 && plan.tiles[0].width == image.width && plan.tiles[0].height == image.height) {
    Result<std::vector<TextBox>> found = detect_at(models, image, settings, plan.tiles[0].input);
    if (!found) return found;
    boxes = std::move(*found);
  } else {
    std::vector<bool> cut;
    for (const Tile& t : plan.tiles) {
      Result<std::vector<TextBox>> found = detect_at(models, region_of(image, t), settings, t.input);
      if (!found) return found;
      for (TextBox& b : *found) {
        // Shifting has to come before cut_by, which compares against page coordinates. boxes and
        // cut grow in step, as merge_tiles expects.
        b = moved(b, t.x, t.y, image.width, image.height);
        boxes.push_back(b);
        cut.push_back(cut_by(b, t, image.width, image.height));
      }
    }
    boxes = merge_tiles(std::move(boxes), std::move(cut));
  }
  // An unset merge_x turns merging off. With fewer than two boxes nothing is merged, so a lone box
  // keeps its angle.
  if (settings.merge_x && boxes.size() >= 2)
    boxes = merge_boxes(boxes, *settings.merge_x, settings.merge_y, image.width, image.height);
  reading_order(boxes);
  return boxes;
}

}  // namespace pagewren::ocr::paddle::detect
