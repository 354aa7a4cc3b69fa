#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "ocr/paddle/detect.h"
#include "ocr/paddle/engine.h"
#include "ocr/paddle/page_frame.h"
#include "ocr/paddle/preprocess.h"
#include "ocr/paddle/run.h"
#include "ocr/paddle/settings.h"
#include "paddle_support.h"

namespace pagewren::ocr::paddle {
namespace {

using testing::FakeLoader;
using testing::ScopedEnv;

// Six bars on six rows, widening downward, so that each line's crop lands
// in a width bucket of its own.
OcrImage six_bars() {
  std::vector<testing::Bar> bars;
  for (std::uint32_t i = 0; i < 6; ++i) bars.push_back({20, 20 + 50 * i, 60 + 90 * i, 40 + 50 * i});
  return testing::image_with(600, 320, bars);
}

// A recogniser reading the bucket as a letter: the k-th bucket of 64 reads
// the k-th letter, at probability `p`. `delay` holds narrow lines back.
std::shared_ptr<testing::FakeModel> bucket_reader(float p, bool delay) {
  return testing::fake_rec([=](const Tensor& t) {
    const std::int64_t bucket = t.shape[3] / 64;
    if (delay && bucket < 4) std::this_thread::sleep_for(std::chrono::milliseconds(30 * (4 - bucket)));
    std::vector<float> v(27, 0.0f);
    v[std::min<std::int64_t>(bucket, 26)] = p;
    return std::expected<ModelOutput, RunError>(testing::output({1, 1, 27}, v));
  });
}

std::vector<std::string> alphabet() {
  std::vector<std::string> d = {""};
  for (char c = 'a'; c <= 'z'; ++c) d.emplace_back(1, c);
  return d;
}

ModelSet fake_engine(std::shared_ptr<testing::FakeModel> rec, std::vector<std::string> dict = alphabet()) {
  auto loader = std::make_shared<FakeLoader>();
  loader->set(ModelKind::Detection, testing::darkness_det());
  loader->set(ModelKind::Classification, testing::fake_cls(1.0f, 0.0f));
  loader->set(ModelKind::Recognition, std::move(rec));
  return ModelSet(std::move(dict), loader);
}

// Lines come back in box order (top to bottom here) although the upper,
// narrower lines finish last.
TEST(PaddleRun, LinesInBoxOrder) {
  ModelSet models = fake_engine(bucket_reader(0.9f, true));
  auto lines = run_ocr(models, six_bars());
  ASSERT_TRUE(lines.has_value()) << lines.error().display();
  ASSERT_EQ(lines->size(), 6u);
  for (std::size_t i = 1; i < lines->size(); ++i) {
    EXPECT_LT((*lines)[i - 1].y0, (*lines)[i].y0);
    EXPECT_LT((*lines)[i - 1].text, (*lines)[i].text);
  }
  for (const OcrLine& line : *lines) {
    EXPECT_GT(line.score, 0.0f);
    EXPECT_LE(line.score, 100.0f);
  }
}

TEST(PaddleRun, NoBoxesNoLines) {
  ModelSet models = fake_engine(bucket_reader(0.9f, false));
  auto lines = run_ocr(models, OcrImage::filled(300, 200, 255));
  ASSERT_TRUE(lines.has_value());
  EXPECT_TRUE(lines->empty());
}

// The first error recorded ends the run; boxes not yet started are not
// read.
TEST(PaddleRun, FirstErrorEndsTheRun) {
  std::atomic<int> reads{0};
  ModelSet models = fake_engine(testing::fake_rec([&](const Tensor&) {
    ++reads;
    return std::expected<ModelOutput, RunError>(std::unexpected(RunError{RunError::Stage::Run, "rec broke"}));
  }));
  OcrImage many = testing::image_with(1000, 1000, {});
  for (std::uint32_t r = 0; r < 20; ++r)
    for (std::uint32_t c = 0; c < 10; ++c)
      for (std::uint32_t y = 20 + 48 * r; y < 40 + 48 * r; ++y)
        for (std::uint32_t x = 20 + 95 * c; x < 80 + 95 * c; ++x) many.at(x, y)[0] = many.at(x, y)[1] = many.at(x, y)[2] = 0;
  auto lines = run_ocr(models, many);
  ASSERT_FALSE(lines.has_value());
  EXPECT_EQ(lines.error().display(), "unsupported: paddle: rec inference failed: rec broke");
  EXPECT_LT(reads.load(), 200);
}

// SCANWICK_TEXT_SCORE against the recognition score: below is dropped,
// equal stays; empty and all-space texts yield nothing.
TEST(PaddleRun, TextScoreAndEmptyTexts) {
  const TextBox box = [] {
    TextBox b;
    b.x0 = 10, b.y0 = 10, b.x1 = 60, b.y1 = 30, b.score = 0.9f;
    b.quad = {{{10, 10}, {60, 10}, {60, 30}, {10, 30}}};
    return b;
  }();
  const OcrImage image = testing::image_with(100, 50, {{15, 15, 55, 25}});
  struct Case {
    const char* name;
    float p;
    std::size_t symbol;  // class read at the one step
    bool kept;
  };
  const Case cases[] = {
      {"0.85 below 0.9", 0.85f, 1, false},
      {"0.9 exactly", 0.9f, 1, true},
      {"blank only", 0.95f, 0, false},
      {"spaces only", 0.95f, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelSet models = fake_engine(testing::fake_rec([&](const Tensor&) {
                                    std::vector<float> v(3, 0.0f);
                                    v[c.symbol] = c.p;
                                    return std::expected<ModelOutput, RunError>(testing::output({1, 1, 3}, v));
                                  }),
                                  {"", "x", " \xe3\x80\x80 "});
    auto line = preprocess::recognize_box(image, models, 0.9f, box);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->has_value(), c.kept);
    if (*line) {
      EXPECT_EQ((*line)->text, "x");
      EXPECT_FLOAT_EQ((*line)->score, 0.9f * 0.9f * 100);
      EXPECT_EQ((*line)->x1, 60.0);
    }
  }
  // Through the environment, for a whole run.
  ScopedEnv score("SCANWICK_TEXT_SCORE", "0.95");
  ModelSet models = fake_engine(bucket_reader(0.9f, false));
  auto lines = run_ocr(models, six_bars());
  ASSERT_TRUE(lines.has_value());
  EXPECT_TRUE(lines->empty());
}

// A line the classifier calls turned is read both ways and the reading the
// recogniser is surer of is kept: the classifier is often sure of upright
// lines too. A line it calls upright is read once, as it is.
TEST(PaddleRun, TurnedLinesReadBothWays) {
  TextBox box;
  box.x0 = 0, box.y0 = 0, box.x1 = 80, box.y1 = 20, box.score = 1.0f;
  box.quad = {{{0, 0}, {80, 0}, {80, 20}, {0, 20}}};
  // Ink at the left end of the line: read upright, the crop starts dark.
  const OcrImage image = testing::image_with(80, 20, {{0, 0, 20, 20}});
  struct Case {
    const char* name;
    float turned;         // the classifier's probability of "turned"
    float upright_score;  // the recogniser's confidence in each reading
    float turned_score;
    const char* text;
    int reads;
  };
  const Case cases[] = {
      {"called turned, upright reads better", 0.99f, 0.95f, 0.60f, "u", 2},
      {"called turned, turned reads better", 0.99f, 0.60f, 0.95f, "t", 2},
      {"called turned, a tie keeps upright", 0.99f, 0.80f, 0.80f, "u", 2},
      {"called upright: read once", 0.5f, 0.60f, 0.95f, "u", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> reads{0};
    auto loader = std::make_shared<FakeLoader>();
    loader->set(ModelKind::Detection, testing::darkness_det());
    loader->set(ModelKind::Classification, testing::fake_cls(1.0f - c.turned, c.turned));
    loader->set(ModelKind::Recognition, testing::fake_rec([&](const Tensor& t) {
      ++reads;
      // The first column of the red channel: dark (below 0) for the
      // upright crop, white for the turned one.
      const bool upright = t.values[0] < 0.0f;
      std::vector<float> v(3, 0.0f);
      v[upright ? 1 : 2] = upright ? c.upright_score : c.turned_score;
      return std::expected<ModelOutput, RunError>(testing::output({1, 1, 3}, v));
    }));
    ModelSet models({"", "u", "t"}, loader);
    auto line = preprocess::recognize_box(image, models, 0.1f, box);
    ASSERT_TRUE(line.has_value() && line->has_value());
    EXPECT_EQ((*line)->text, c.text);
    EXPECT_EQ(reads.load(), c.reads);
  }
}

// A box of level corners from (x0, y0) to (x1, y1), its text quad the same.
TextBox level_box(float x0, float y0, float x1, float y1) {
  TextBox b;
  b.quad = {{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}};
  b.text_quad = b.quad;
  b.x0 = static_cast<std::int32_t>(x0), b.y0 = static_cast<std::int32_t>(y0);
  b.x1 = static_cast<std::int32_t>(x1), b.y1 = static_cast<std::int32_t>(y1);
  b.score = 1;
  return b;
}

// The page's turn from its lines: the axis they run along, then the
// classifier's mean view of the longest ones; when it is not sure, the
// recogniser reads them both ways (here it reads better with the dark end
// of a bar first).
TEST(PageFrame, TurnOfThePage) {
  // Bars of grey 100 with a black head at one end.
  const auto page = [](bool down, bool head_first) {
    OcrImage image = OcrImage::filled(down ? 200 : 400, down ? 400 : 200, 255);
    for (std::uint32_t k = 0; k < 3; ++k)
      for (std::uint32_t a = 20; a < 380; ++a)
        for (std::uint32_t b = 30 + 60 * k; b < 50 + 60 * k; ++b) {
          const bool head = head_first ? a < 60 : a >= 340;
          std::uint8_t* p = down ? image.at(b, a) : image.at(a, b);
          p[0] = p[1] = p[2] = head ? 0 : 100;
        }
    return image;
  };
  struct Case {
    const char* what;
    bool down, head_first;
    float turned;  // the classifier's probability of "turned"
    std::uint8_t turn;
  };
  const Case cases[] = {
      {"across, called upright", false, true, 0.01f, 0},
      {"across, called turned", false, true, 0.99f, 2},
      {"down, called upright", true, true, 0.01f, 1},
      {"down, called turned", true, true, 0.99f, 3},
      {"across, unsure: reads better as it is", false, true, 0.5f, 0},
      {"across, unsure: reads better turned", false, false, 0.5f, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto loader = std::make_shared<FakeLoader>();
    loader->set(ModelKind::Detection, testing::darkness_det());
    loader->set(ModelKind::Classification, testing::fake_cls(1.0f - c.turned, c.turned));
    loader->set(ModelKind::Recognition, testing::fake_rec([](const Tensor& t) {
      // Sure of a crop whose middle row starts black (-1 after
      // normalising), less of one that starts grey.
      const std::int64_t w = t.shape[3];
      bool black = false;
      for (std::int64_t x = 0; x < w / 10; ++x) black = black || t.values[static_cast<std::size_t>(24 * w + x)] < -0.9f;
      const float p = black ? 0.95f : 0.6f;
      return std::expected<ModelOutput, RunError>(testing::output({1, 1, 2}, {0.0f, p}));
    }));
    ModelSet models({"", "x"}, loader);
    const OcrImage image = page(c.down, c.head_first);
    auto boxes = detect::detect_text(models, image, detect::settings_from_env());
    ASSERT_TRUE(boxes.has_value());
    ASSERT_EQ(boxes->size(), 3u);
    auto turn = frame::page_turn(models, image, *boxes);
    ASSERT_TRUE(turn.has_value()) << turn.error().display();
    EXPECT_EQ(turn->turn, c.turn);
  }
}

// A page on its side is turned upright, read as an upright page and its
// lines placed back: in reading order (down the page, the lines from right
// to left), each running down the raster.
TEST(PageFrame, APageOnItsSideIsReadUpright) {
  OcrImage image = testing::image_with(200, 400, {{130, 20, 150, 380}, {70, 20, 90, 200}, {70, 220, 90, 380}});
  auto loader = std::make_shared<FakeLoader>();
  loader->set(ModelKind::Detection, testing::darkness_det());
  loader->set(ModelKind::Classification, testing::fake_cls(0.99f, 0.01f));
  loader->set(ModelKind::Recognition, bucket_reader(0.9f, false));
  ModelSet models(alphabet(), loader);
  auto lines = run_ocr(models, image);
  ASSERT_TRUE(lines.has_value()) << lines.error().display();
  ASSERT_EQ(lines->size(), 3u);
  const double first_x[] = {130, 70, 70}, first_y[] = {20, 20, 220};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const OcrLine& line = (*lines)[i];
    EXPECT_EQ(line.turn, 1);
    EXPECT_NEAR(line.text_quad[0].y, first_y[i], 2.0);  // the line's start, at its top
    EXPECT_GE(line.x1, first_x[i] + 20);
    EXPECT_LE(line.x0, first_x[i]);
  }
  // Words keep that direction and sit on the bars.
  const std::vector<OcrWord> words = lines_to_words(*lines);
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[0].turn, 1);
  EXPECT_NEAR((words[0].x0 + words[0].x1) / 2, 140, 2.0);
  EXPECT_NEAR(words[0].y0, 20, 2.0);
  EXPECT_NEAR(words[0].y1, 380, 2.0);
}

// Rows follow the page's skew: a line climbing 3 degrees stays one row
// although its far end sits higher than the next line's start.
TEST(PageFrame, ReadingOrderAlongTheSkew) {
  const float slope = std::tan(0.0524f);  // 3 degrees, climbing to the right (y upward on the page)
  const auto on_line = [&](float x0, float x1, float y) {
    TextBox b = level_box(x0, y - x0 * slope, x1, y - x1 * slope);
    // Corners of a tilted box 12 high.
    b.quad = b.text_quad = {{{x0, y - x0 * slope}, {x1, y - x1 * slope}, {x1, y - x1 * slope + 12},
                             {x0, y - x0 * slope + 12}}};
    return b;
  };
  // Two lines 20 apart, each of two words; the second line's first word
  // starts above the first line's last word.
  const std::vector<TextBox> boxes = {on_line(600, 1000, 100), on_line(0, 500, 120), on_line(0, 500, 100),
                                      on_line(600, 1000, 120)};
  const float skew = frame::page_skew(boxes, 0);
  EXPECT_NEAR(skew, -0.0524f, 1e-3);
  std::vector<std::size_t> rows;
  EXPECT_EQ(frame::reading_order(boxes, 0, skew, &rows), (std::vector<std::size_t>{2, 0, 1, 3}));
  // The two words of each line stand in one row.
  EXPECT_EQ(rows, (std::vector<std::size_t>{0, 0, 1, 1}));
}

// Facing a box the way the page reads shifts its corners: a level box on a
// page turned around starts at its bottom right.
TEST(PageFrame, Facing) {
  const TextBox level = level_box(10, 20, 110, 40);
  const TextBox around = frame::facing(level, 2, true);
  EXPECT_EQ(around.quad[0].x, 110);
  EXPECT_EQ(around.quad[0].y, 40);
  EXPECT_NEAR(around.angle, 3.14159f, 1e-4);
  const TextBox down = frame::facing(level, 1, false);  // a short edge runs down
  EXPECT_EQ(down.quad[0].x, 110);
  EXPECT_EQ(down.quad[0].y, 20);
  EXPECT_EQ(frame::quarter_of(down.quad[0], down.quad[1]), 1);
  EXPECT_EQ(frame::quarter_of(frame::facing(level, 1, true).quad[0], frame::facing(level, 1, true).quad[1]), 0);
}

// Recognition 0.8 on a box of 0.9 scores 72; a NaN score on either side
// keeps the line with a NaN score (the adaptor drops it).
TEST(PaddleRun, LineScore) {
  TextBox box;
  box.x0 = 0, box.y0 = 0, box.x1 = 40, box.y1 = 20, box.score = 0.9f;
  const OcrImage image = testing::image_with(50, 30, {{5, 5, 35, 15}});
  ModelSet models = fake_engine(testing::fake_rec([](const Tensor&) {
    return std::expected<ModelOutput, RunError>(testing::output({1, 1, 2}, {0.0f, 0.8f}));
  }));
  auto line = preprocess::recognize_box(image, models, 0.5f, box);
  ASSERT_TRUE(line.has_value() && line->has_value());
  EXPECT_FLOAT_EQ((*line)->score, 72.0f);
  box.score = std::numeric_limits<float>::quiet_NaN();
  line = preprocess::recognize_box(image, models, std::numeric_limits<float>::quiet_NaN(), box);
  ASSERT_TRUE(line.has_value() && line->has_value());
  EXPECT_TRUE(std::isnan((*line)->score));
}

// Every warped sample is the bilinear blend of its four neighbours (clamped
// at the edges), rounded half away from zero: checked byte for byte on
// tilted lines well inside a textured image, touching its edges and
// hanging over them.
TEST(PaddleRun, WarpedCropIsTheBilinearBlend) {
  constexpr std::uint32_t kW = 300, kH = 120;
  OcrImage image = OcrImage::filled(kW, kH, 0);
  for (std::uint32_t y = 0; y < kH; ++y)
    for (std::uint32_t x = 0; x < kW; ++x)
      for (std::uint32_t c = 0; c < 3; ++c)
        image.at(x, y)[c] = static_cast<std::uint8_t>((x * 37 + y * 91 + c * 50 + (x * y) % 13) & 0xFF);
  const auto sample = [&](std::int64_t x, std::int64_t y, int c) {
    x = std::clamp<std::int64_t>(x, 0, kW - 1), y = std::clamp<std::int64_t>(y, 0, kH - 1);
    return static_cast<float>(image.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y))[c]);
  };
  const std::array<Point, 4> quads[] = {
      {{{20.3f, 30.7f}, {260.9f, 38.2f}, {259.6f, 70.4f}, {19.1f, 62.8f}}},  // inside, tilted down
      {{{40.0f, 80.5f}, {280.0f, 60.25f}, {281.5f, 95.0f}, {41.5f, 115.0f}}},  // inside, tilted up
      {{{-3.5f, 2.0f}, {150.0f, -4.0f}, {151.0f, 20.0f}, {-2.5f, 26.0f}}},     // over the top left
      {{{200.0f, 100.0f}, {310.0f, 104.0f}, {309.0f, 125.0f}, {199.0f, 121.0f}}},  // over the bottom right
  };
  for (const auto& q : quads) {
    SCOPED_TRACE(q[0].x);
    TextBox box;
    box.quad = q, box.angle = 0.05f;
    const OcrImage warped = preprocess::crop_box(image, box);
    const float row_span = static_cast<float>(std::max<std::uint32_t>(warped.height, 2) - 1);
    const float col_span = static_cast<float>(std::max<std::uint32_t>(warped.width, 2) - 1);
    int off = 0;
    for (std::uint32_t r = 0; r < warped.height; ++r) {
      const float t = static_cast<float>(r) / row_span;
      const Point left{q[0].x + t * (q[3].x - q[0].x), q[0].y + t * (q[3].y - q[0].y)};
      const Point right{q[1].x + t * (q[2].x - q[1].x), q[1].y + t * (q[2].y - q[1].y)};
      for (std::uint32_t c = 0; c < warped.width; ++c) {
        const float s = static_cast<float>(c) / col_span;
        const float px = left.x + s * (right.x - left.x), py = left.y + s * (right.y - left.y);
        const auto fx = static_cast<std::int64_t>(std::floor(px)), fy = static_cast<std::int64_t>(std::floor(py));
        const float dx = px - static_cast<float>(fx), dy = py - static_cast<float>(fy);
        for (int k = 0; k < 3; ++k) {
          const float top = sample(fx, fy, k) + (sample(fx + 1, fy, k) - sample(fx, fy, k)) * dx;
          const float bottom = sample(fx, fy + 1, k) + (sample(fx + 1, fy + 1, k) - sample(fx, fy + 1, k)) * dx;
          const float v = std::clamp(std::round(top + (bottom - top) * dy), 0.0f, 255.0f);
          if (warped.at(c, r)[k] != static_cast<std::uint8_t>(v)) ++off;
        }
      }
    }
    EXPECT_EQ(off, 0);
  }
}

TEST(PaddleRun, CropBox) {
  // A 10 x 10 image with distinct pixels.
  OcrImage image = OcrImage::filled(10, 10, 0);
  for (std::uint32_t y = 0; y < 10; ++y)
    for (std::uint32_t x = 0; x < 10; ++x) image.at(x, y)[0] = static_cast<std::uint8_t>(y * 10 + x);
  const auto make = [](std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, float angle,
                       std::array<Point, 4> quad) {
    TextBox b;
    b.x0 = x0, b.y0 = y0, b.x1 = x1, b.y1 = y1, b.angle = angle, b.quad = quad;
    return b;
  };
  const std::array<Point, 4> level = {{{2, 3}, {6, 3}, {6, 5}, {2, 5}}};
  // Angle 0: cut by the bounds; any other angle, however slight (a scan's
  // skew), warped from the corners.
  OcrImage cut = preprocess::crop_box(image, make(1, 1, 4, 3, 0.0f, level));
  EXPECT_EQ(cut.width, 3u);
  EXPECT_EQ(cut.height, 2u);
  EXPECT_EQ(cut.at(0, 0)[0], 11);
  for (const float angle : {0.001f, -0.01f, 0.05f, 0.06f}) {
    SCOPED_TRACE(angle);
    OcrImage warped = preprocess::crop_box(image, make(1, 1, 4, 3, angle, level));
    EXPECT_EQ(warped.width, 4u);
    EXPECT_EQ(warped.height, 2u);
    EXPECT_EQ(warped.at(0, 0)[0], 32);
    EXPECT_EQ(warped.at(3, 1)[0], 56);
  }
  // Partly outside: clamped; wholly outside: one black pixel.
  OcrImage partly = preprocess::crop_box(image, make(-5, 8, 3, 20, 0, level));
  EXPECT_EQ(partly.width, 3u);
  EXPECT_EQ(partly.height, 2u);
  EXPECT_EQ(partly.at(0, 0)[0], 80);
  for (const TextBox& outside : {make(12, 0, 20, 5, 0, level), make(3, 3, 3, 8, 0, level)}) {
    OcrImage black = preprocess::crop_box(image, outside);
    EXPECT_EQ(black.width, 1u);
    EXPECT_EQ(black.height, 1u);
    EXPECT_EQ(black.pixels, (std::vector<std::uint8_t>{0, 0, 0}));
  }
  // Warped corners that are not finite, or a warp far larger than the
  // image, give one black pixel instead of a huge allocation.
  const float inf = std::numeric_limits<float>::infinity();
  const std::array<Point, 4> endless = {{{0, 0}, {inf, 0}, {inf, 1}, {0, 1}}};
  const std::array<Point, 4> vast = {{{0, 0}, {1e6f, 1e5f}, {1e6f - 1e5f, 1.1e6f}, {-1e5f, 1e6f}}};
  for (const auto& quad : {endless, vast}) {
    OcrImage black = preprocess::crop_box(image, make(0, 0, 10, 10, 0.5f, quad));
    EXPECT_EQ(black.width * black.height, 1u);
  }
  // Turning around puts the last pixel first.
  OcrImage small = OcrImage::filled(3, 2, 0);
  for (std::uint32_t k = 0; k < 6; ++k) small.pixels[k * 3 + 1] = static_cast<std::uint8_t>(k);
  OcrImage turned = preprocess::turn_around(small);
  for (std::uint32_t k = 0; k < 6; ++k) EXPECT_EQ(turned.pixels[k * 3 + 1], 5 - k);
}

// The adaptor: every line is one word, inner spaces kept; the language is
// ignored.
TEST(PaddleRun, AdaptorWords) {
  PaddleEngine engine(fake_engine(testing::fake_rec([](const Tensor&) {
                                    return std::expected<ModelOutput, RunError>(
                                        testing::output({1, 3, 3}, {0, 0.9f, 0, 0, 0, 0.9f, 0, 0.9f, 0}));
                                  }),
                                  {"", "a", " "}));
  std::vector<std::uint8_t> rgb = six_bars().pixels;
  auto raster = image::pixmap::from_samples8(600, 320, image::PixmapColorspace::RGB, false, std::move(rgb));
  ASSERT_TRUE(raster.has_value());
  auto eng = engine.recognize(*raster, "eng", 300);
  auto deu = engine.recognize(*raster, "deu", 72);
  ASSERT_TRUE(eng.has_value() && deu.has_value());
  ASSERT_EQ(eng->size(), 6u);
  ASSERT_EQ(deu->size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ((*eng)[i].text, "a a");
    EXPECT_EQ((*eng)[i].x0, (*deu)[i].x0);
    EXPECT_NEAR((*eng)[i].confidence, (*deu)[i].confidence, 0);
  }
}

}  // namespace
}  // namespace pagewren::ocr::paddle
