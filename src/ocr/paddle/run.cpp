#include "ocr/paddle/run.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "core/utf8.h"
#include "ocr/paddle/classify.h"
#include "ocr/paddle/detect.h"
#include "ocr/paddle/page_frame.h"
#include "ocr/paddle/preprocess.h"
#include "ocr/paddle/recognize.h"
#include "ocr/paddle/settings.h"
#include "platform/task_pool.h"

namespace pagewren::ocr::paddle {

namespace preprocess {

Result<BoxReadings> read_box(const OcrImage& image, const ModelSet& models, const TextBox& box) {
  const OcrImage crop = crop_box(image, box);
  Result<bool> turned = classify::looks_turned(models, crop);
  if (!turned) return fail(turned.error());
  Result<recognize::Reading> reading = recognize::recognize_text(models, crop);
  if (!reading) return fail(reading.error());
  BoxReadings readings{std::move(*reading), std::nullopt};
  if (*turned) {
    // The classifier also calls upright lines turned: the line is read the
    // other way round too and the recogniser's own confidence decides.
    Result<recognize::Reading> other = recognize::recognize_text(models, turn_around(crop));
    if (!other) return fail(other.error());
    readings.turned = std::move(*other);
  }
  return readings;
}

namespace {

enum class Orientation { Upright, Turned, Undecided };

Orientation decided(const BoxReadings& r) {
  if (!r.turned) return Orientation::Upright;
  // NaN scores decide nothing (both comparisons fail).
  if (r.turned->score >= r.upright.score + kDecisiveScoreGap) return Orientation::Turned;
  if (r.upright.score >= r.turned->score + kDecisiveScoreGap) return Orientation::Upright;
  return Orientation::Undecided;
}

}  // namespace

const recognize::Reading& chosen_reading(const BoxReadings& readings, bool page_turned) {
  switch (decided(readings)) {
    case Orientation::Upright: return readings.upright;
    case Orientation::Turned: return *readings.turned;
    case Orientation::Undecided: break;
  }
  return page_turned ? *readings.turned : readings.upright;
}

std::optional<OcrLine> line_of(const recognize::Reading& chosen, const TextBox& box, float text_score, bool turned) {
  const std::string_view text = detect::trim_white_space(chosen.text);
  if (text.empty()) return std::nullopt;
  if (text_score > chosen.score) return std::nullopt;  // a NaN keeps the line
  OcrLine line;
  line.text = recognize::normalise_spaces(text);
  line.x0 = box.x0, line.y0 = box.y0, line.x1 = box.x1, line.y1 = box.y1;
  // A line read turned around runs from the box's far corner (P2) back.
  const std::size_t shift = turned ? 2 : 0;
  for (std::size_t i = 0; i < 4; ++i) {
    line.quad[i] = box.quad[(i + shift) % 4];
    line.text_quad[i] = box.text_quad[(i + shift) % 4];
  }
  line.turn = frame::quarter_of(line.quad[0], line.quad[1]);
  // The trimmed code points' columns (spaces map one to one).
  std::size_t first = 0, count = 0;
  core::for_each_code_point(std::string_view(chosen.text).substr(0, text.data() - chosen.text.data()),
                            [&](char32_t) { ++first; });
  core::for_each_code_point(line.text, [&](char32_t) { ++count; });
  if (first + count <= chosen.columns.size())
    line.columns.assign(chosen.columns.begin() + static_cast<std::ptrdiff_t>(first),
                        chosen.columns.begin() + static_cast<std::ptrdiff_t>(first + count));
  const float score = chosen.score * box.score * 100.0f;
  line.score = std::isnan(score) ? score : std::clamp(score, 0.0f, 100.0f);
  return line;
}

Result<std::optional<OcrLine>> recognize_box(const OcrImage& image, const ModelSet& models, float text_score,
                                             const TextBox& box) {
  Result<BoxReadings> readings = read_box(image, models, box);
  if (!readings) return fail(readings.error());
  const recognize::Reading& kept = chosen_reading(*readings, false);
  return line_of(kept, box, text_score, &kept != &readings->upright);
}

}  // namespace preprocess

namespace {

// A box of the page, faced the way it is read (page_frame.h), and whether
// it runs across the page's text.
struct PageBox {
  TextBox box;
  bool across = false;
  const OcrImage* cut = nullptr;  // the box already cut out as faced, if it was
};

std::vector<PageBox> faced_boxes(const std::vector<TextBox>& boxes, std::uint8_t turn) {
  const std::uint8_t axis = turn & 1;
  std::vector<PageBox> out;
  out.reserve(boxes.size());
  for (const TextBox& b : boxes) {
    const bool line = frame::is_line(b);
    const TextBox along = frame::facing(b, turn, line);
    if (line && (frame::quarter_of(along.text_quad[0], along.text_quad[1]) & 1) != axis) {
      // A line across the text: its own long edge, down the page's text
      // (the way the detector sets lines that run down); the classifier
      // and the recogniser judge it.
      out.push_back(PageBox{frame::facing(b, static_cast<std::uint8_t>(turn + 1), true), true});
    } else {
      out.push_back(PageBox{along, false});
    }
  }
  return out;
}

Result<preprocess::BoxReadings> read_faced(const OcrImage& image, const ModelSet& models, const PageBox& page_box) {
  if (page_box.across) return preprocess::read_box(image, models, page_box.box);
  Result<recognize::Reading> reading =
      page_box.cut != nullptr ? recognize::recognize_text(models, *page_box.cut)
                              : recognize::recognize_text(models, preprocess::crop_box(image, page_box.box));
  if (!reading) return fail(reading.error());
  return preprocess::BoxReadings{std::move(*reading), std::nullopt};
}

// Han, kana and Hangul (not the full-width forms of Latin letters).
bool is_cjk_letter(char32_t c) {
  return (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3130 && c <= 0x318F) ||
         (c >= 0x31F0 && c <= 0x31FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF66 && c <= 0xFF9F) ||
         (c >= 0x20000 && c <= 0x3FFFF);
}

bool is_other_letter(char32_t c) {
  return (c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') ||
         (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7) || (c >= 0x370 && c <= 0x52F) ||
         (c >= 0xFF10 && c <= 0xFF19) || (c >= 0xFF21 && c <= 0xFF3A) || (c >= 0xFF41 && c <= 0xFF5A);
}

}  // namespace

bool is_cjk_text(const std::vector<OcrLine>& lines) {
  std::size_t cjk = 0, other = 0;
  for (const OcrLine& line : lines)
    core::for_each_code_point(line.text, [&](char32_t c) {
      if (is_cjk_letter(c)) ++cjk;
      else if (is_other_letter(c)) ++other;
    });
  return cjk > 0 && cjk >= other;
}

namespace {

bool same_corners(const TextBox& a, const TextBox& b) {
  return a.quad == b.quad && a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1 && a.angle == b.angle;
}

// The lines of a page whose text runs left to right, in reading order.
// `crops`: lines of `boxes` already cut out (by the page's turn vote).
Result<std::vector<OcrLine>> read_upright(const ModelSet& models, const OcrImage& image,
                                          const std::vector<TextBox>& boxes, float text_score,
                                          std::span<const frame::Crop> crops) {
  std::vector<PageBox> faced = faced_boxes(boxes, 0);
  for (const frame::Crop& c : crops)
    if (c.index < faced.size() && !faced[c.index].across && same_corners(c.faced, faced[c.index].box))
      faced[c.index].cut = &c.image;
  std::vector<std::size_t> rows;
  {
    std::vector<TextBox> along;
    along.reserve(faced.size());
    for (const PageBox& b : faced) along.push_back(b.box);
    const float skew = frame::page_skew(along, 0);
    const std::vector<std::size_t> order = frame::reading_order(along, 0, skew, &rows);
    std::vector<PageBox> ordered;
    ordered.reserve(faced.size());
    for (std::size_t i : order) ordered.push_back(std::move(faced[i]));
    faced = std::move(ordered);
  }
  // The longest lines first (a line costs about its length over its
  // height), so that the last to finish are short ones and no core waits
  // long for the others at the end of the page.
  std::vector<std::size_t> by_cost(faced.size());
  {
    std::vector<float> cost(faced.size());
    for (std::size_t i = 0; i < faced.size(); ++i) {
      const auto& q = faced[i].box.quad;
      const float w = std::hypot(q[1].x - q[0].x, q[1].y - q[0].y);
      const float h = std::hypot(q[2].x - q[1].x, q[2].y - q[1].y);
      cost[i] = faced[i].across ? 2 * w / std::max(h, 1.0f) : w / std::max(h, 1.0f);
    }
    std::iota(by_cost.begin(), by_cost.end(), std::size_t{0});
    std::stable_sort(by_cost.begin(), by_cost.end(), [&](std::size_t a, std::size_t b) { return cost[a] > cost[b]; });
  }
  auto costly_first = platform::parallel_map<preprocess::BoxReadings, PaddleError>(
      faced.size(), [&](std::size_t k) { return read_faced(image, models, faced[by_cost[k]]); });
  if (!costly_first) return fail(costly_first.error());
  std::vector<preprocess::BoxReadings> readings(faced.size());
  for (std::size_t k = 0; k < by_cost.size(); ++k) readings[by_cost[k]] = std::move((*costly_first)[k]);
  std::vector<OcrLine> out;
  for (std::size_t i = 0; i < readings.size(); ++i) {
    const preprocess::BoxReadings& r = readings[i];
    // A line across the text that reads as well both ways stays as faced.
    const recognize::Reading& kept = preprocess::chosen_reading(r, false);
    if (auto line = preprocess::line_of(kept, faced[i].box, text_score, &kept != &r.upright)) {
      line->row = rows[i];
      out.push_back(std::move(*line));
    }
  }
  return out;
}

// The line of the upright image made from a width x height image turned
// `turn`, back in that image.
void back_from_upright(OcrLine& line, std::uint8_t turn, std::uint32_t width, std::uint32_t height) {
  for (auto* q : {&line.quad, &line.text_quad})
    for (Point& p : *q) p = preprocess::from_upright(p, turn, width, height);
  const Point a = preprocess::from_upright(Point{static_cast<float>(line.x0), static_cast<float>(line.y0)}, turn,
                                           width, height);
  const Point b = preprocess::from_upright(Point{static_cast<float>(line.x1), static_cast<float>(line.y1)}, turn,
                                           width, height);
  line.x0 = std::min(a.x, b.x), line.y0 = std::min(a.y, b.y);
  line.x1 = std::max(a.x, b.x), line.y1 = std::max(a.y, b.y);
  line.turn = frame::quarter_of(line.quad[0], line.quad[1]);
}

}  // namespace

Result<std::vector<OcrLine>> run_ocr(const ModelSet& models, const OcrImage& image, float dpi) {
  const DetectorSettings settings = detect::settings_from_env();
  // The classifier and the recogniser load while detection runs.
  models.load_ahead(ModelKind::Classification);
  models.load_ahead(ModelKind::Recognition);
  Result<std::vector<TextBox>> boxes = detect::detect_text(models, image, settings, dpi);
  if (!boxes) return fail(boxes.error());
  Result<frame::PageTurn> frame_turn = frame::page_turn(models, image, *boxes);
  if (!frame_turn) return fail(frame_turn.error());
  const std::uint8_t turn = frame_turn->turn;
  Result<std::vector<OcrLine>> lines;
  if (turn == 0) {
    lines = read_upright(models, image, *boxes, settings.text_score, frame_turn->crops);
  } else {
    // A page fed in turned: turned upright and detected again (lines that
    // run down a page are found less well than level ones), then read as
    // an upright page and placed back.
    const OcrImage upright = preprocess::upright_image(image, turn);
    Result<std::vector<TextBox>> again = detect::detect_text(models, upright, settings, dpi);
    if (!again) return fail(again.error());
    lines = read_upright(models, upright, *again, settings.text_score, {});
    if (lines)
      for (OcrLine& line : *lines) back_from_upright(line, turn, image.width, image.height);
  }
  if (!lines) return lines;
  if (!is_cjk_text(*lines))
    for (OcrLine& line : *lines) line.text = recognize::ascii_from_fullwidth(line.text);
  return lines;
}

}  // namespace pagewren::ocr::paddle
