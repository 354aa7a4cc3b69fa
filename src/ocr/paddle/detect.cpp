#include "ocr/paddle/detect.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <numeric>

#include "ocr/paddle/preprocess.h"

namespace pagewren::ocr::paddle::detect {

namespace {

constexpr float kMaxSide = 2000.0f;
constexpr std::array<float, 3> kMean = {0.485f, 0.456f, 0.406f};
constexpr std::array<float, 3> kStd = {0.229f, 0.224f, 0.225f};

std::uint32_t to_model_side(std::uint32_t v) {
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
    if (slot_of[r] == n) {
      slot_of[r] = merged.size();
      merged.push_back(boxes[i]);
      const Point& p = boxes[i].text_quad[0];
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

Result<std::vector<TextBox>> detect_text(const ModelSet& models, const OcrImage& image,
                                         const DetectorSettings& settings) {
  const TargetSize size = target_size(image.width, image.height, settings.limit_side);
  const float sx = static_cast<float>(image.width) / static_cast<float>(size.width);
  const float sy = static_cast<float>(image.height) / static_cast<float>(size.height);
  Tensor input;
  {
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
  const std::vector<std::int64_t>& shape = out->shape;
  if (shape.size() < 2 || shape.size() > 4)
    return unsupported(fill("paddle: unexpected detection output rank {}", {std::to_string(shape.size())}));
  const std::int64_t map_h = shape[shape.size() - 2];
  const std::int64_t map_w = shape[shape.size() - 1];
  if (map_h <= 0 || map_w <= 0) return std::vector<TextBox>{};
  if (static_cast<std::uint64_t>(map_h) * static_cast<std::uint64_t>(map_w) > out->values.size())
    return unsupported(fill("paddle: bad detection output: {} values for a {} x {} map",
                            {std::to_string(out->values.size()), std::to_string(map_h), std::to_string(map_w)}));
  std::vector<TextBox> boxes = extract_boxes(out->values, static_cast<std::uint32_t>(map_h),
                                             static_cast<std::uint32_t>(map_w), settings, sx, sy, image.width, image.height);
  if (settings.merge_x && boxes.size() >= 2)
    boxes = merge_boxes(boxes, *settings.merge_x, settings.merge_y, image.width, image.height);
  reading_order(boxes);
  return boxes;
}

}  // namespace pagewren::ocr::paddle::detect
