#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "ocr/paddle/detect.h"
#include "ocr/paddle/preprocess.h"
#include "paddle_support.h"

namespace pagewren::ocr::paddle::detect {
namespace {

using testing::FakeLoader;
using testing::FakeModel;

TEST(PaddleDetect, TargetSizes) {
  struct Case {
    std::uint32_t w, h, limit, tw, th;
  };
  const Case cases[] = {
      {1000, 500, 736, 1472, 736}, {3000, 1000, 736, 2016, 672}, {1275, 1650, 736, 736, 960},
      {100, 4000, 736, 64, 2016},  {10, 10, 736, 736, 736},      {1, 1, 736, 736, 736},
      {50, 3, 100, 1696, 128},     {4, 41667, 736, 32, 2016},    {100000, 1, 736, 2016, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const TargetSize t = target_size(c.w, c.h, c.limit);
    EXPECT_EQ(t.width, c.tw);
    EXPECT_EQ(t.height, c.th);
  }
}

TextBox box(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, float score = 0.5f,
            float angle = 0.1f) {
  TextBox b;
  b.x0 = x0, b.y0 = y0, b.x1 = x1, b.y1 = y1, b.score = score, b.angle = angle;
  b.quad = {{{float(x0), float(y0)}, {float(x1), float(y0)}, {float(x1), float(y1)}, {float(x0), float(y1)}}};
  return b;
}

TEST(PaddleDetect, Merging) {
  // Gap 20 within mx x hm = 40: joined, with the larger score, level.
  auto joined = merge_boxes({box(10, 10, 50, 30, 0.6f), box(70, 12, 120, 32, 0.8f)}, 2.0f, 0.0f, 500, 500);
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(joined[0].x0, 10);
  EXPECT_EQ(joined[0].y0, 10);
  EXPECT_EQ(joined[0].x1, 120);
  EXPECT_EQ(joined[0].y1, 32);
  EXPECT_EQ(joined[0].score, 0.8f);
  EXPECT_EQ(joined[0].angle, 0.0f);
  // Gap 45: apart, but both rebuilt level.
  auto apart = merge_boxes({box(10, 10, 50, 30), box(95, 12, 145, 32)}, 2.0f, 0.0f, 500, 500);
  ASSERT_EQ(apart.size(), 2u);
  for (const TextBox& b : apart) {
    EXPECT_EQ(b.angle, 0.0f);
    EXPECT_EQ(b.quad[2].x, float(b.x1));
  }
  // my = 0: boxes one above the other without touching stay apart.
  EXPECT_EQ(merge_boxes({box(10, 10, 50, 30), box(10, 31, 50, 51)}, 2.0f, 0.0f, 500, 500).size(), 2u);
  // A chain joins through its middle; groups come in the order of their
  // first member; bounds are clamped to the raster.
  auto chain = merge_boxes({box(0, 0, 10, 10), box(300, 0, 450, 10), box(14, 0, 24, 10), box(28, 0, 120, 10)},
                           0.5f, 0.0f, 400, 400);
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0].x0, 0);
  EXPECT_EQ(chain[0].x1, 120);
  EXPECT_EQ(chain[1].x0, 300);
  EXPECT_EQ(chain[1].x1, 400);
  // A tolerance that is not a number joins nothing.
  EXPECT_EQ(merge_boxes({box(10, 10, 50, 30), box(20, 10, 60, 30)}, std::numeric_limits<float>::quiet_NaN(), 0.0f,
                        500, 500)
                .size(),
            2u);
}

TEST(PaddleDetect, ReadingOrder) {
  // B is a little lower than A but in its row, and left of it.
  std::vector<TextBox> boxes = {box(100, 10, 150, 30), box(10, 14, 60, 34), box(50, 60, 90, 80)};
  reading_order(boxes);
  EXPECT_EQ(boxes[0].x0, 10);
  EXPECT_EQ(boxes[1].x0, 100);
  EXPECT_EQ(boxes[2].x0, 50);
  // Centres 20, 28, 36: the third is compared with the row's first box,
  // not with its neighbour, and starts a row of its own.
  std::vector<TextBox> rows = {box(300, 10, 320, 30), box(200, 18, 220, 38), box(100, 26, 120, 46)};
  reading_order(rows);
  EXPECT_EQ(rows[0].x0, 200);
  EXPECT_EQ(rows[1].x0, 300);
  EXPECT_EQ(rows[2].x0, 100);
  // Equal keys keep their order.
  std::vector<TextBox> same = {box(10, 10, 20, 20, 0.1f), box(10, 10, 20, 20, 0.2f)};
  reading_order(same);
  EXPECT_EQ(same[0].score, 0.1f);
}

// A page raster with two dark bars, and a model that marks dark input
// pixels (below the mean) as text.
OcrImage two_bars() { return testing::image_with(400, 200, {{40, 40, 200, 60}, {60, 120, 360, 150}}); }

using testing::darkness_det;

TEST(PaddleDetect, OutputRanks) {
  std::vector<std::vector<TextBox>> found;
  for (const auto& prefix : std::vector<std::vector<std::int64_t>>{{1, 1}, {1}, {}}) {
    auto loader = std::make_shared<FakeLoader>();
    loader->set(ModelKind::Detection, darkness_det(prefix));
    ModelSet models({}, loader);
    auto boxes = detect_text(models, two_bars(), {});
    ASSERT_TRUE(boxes.has_value()) << boxes.error().display();
    found.push_back(*boxes);
  }
  ASSERT_EQ(found[0].size(), 2u);
  for (const auto& boxes : found) {
    ASSERT_EQ(boxes.size(), found[0].size());
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      EXPECT_EQ(boxes[i].x0, found[0][i].x0);
      EXPECT_EQ(boxes[i].y1, found[0][i].y1);
    }
  }
  // The bars, in raster pixels: each box holds its bar.
  EXPECT_LE(found[0][0].x0, 40);
  EXPECT_GE(found[0][0].x1, 200);
  EXPECT_LE(found[0][1].y0, 120);
  EXPECT_GE(found[0][1].y1, 150);

  auto loader = std::make_shared<FakeLoader>();
  loader->set(ModelKind::Detection, darkness_det({1, 1, 1}));
  ModelSet models({}, loader);
  auto five = detect_text(models, two_bars(), {});
  ASSERT_FALSE(five.has_value());
  EXPECT_EQ(five.error().display(), "unsupported: paddle: unexpected detection output rank 5");
}

TEST(PaddleDetect, ModelFailures) {
  struct Case {
    const char* name;
    testing::RunFn fn;
    const char* error;
  };
  const Case cases[] = {
      {"run fails",
       [](const Tensor&) { return std::expected<ModelOutput, RunError>(std::unexpected(RunError{RunError::Stage::Run, "boom"})); },
       "unsupported: paddle: detection inference failed: boom"},
      {"output not float",
       [](const Tensor&) {
         return std::expected<ModelOutput, RunError>(std::unexpected(RunError{RunError::Stage::Output, "int64"}));
       },
       "unsupported: paddle: bad detection output: int64"},
      {"rank 1", [](const Tensor&) { return std::expected<ModelOutput, RunError>(testing::output({4}, {0, 0, 0, 0})); },
       "unsupported: paddle: unexpected detection output rank 1"},
      {"fewer values than its shape says",
       [](const Tensor&) { return std::expected<ModelOutput, RunError>(testing::output({10, 10}, {1, 1})); },
       "unsupported: paddle: bad detection output: 2 values for a 10 x 10 map"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto loader = std::make_shared<FakeLoader>();
    loader->set(ModelKind::Detection, std::make_shared<FakeModel>(std::vector<std::int64_t>{-1, 3, -1, -1}, c.fn));
    ModelSet models({}, loader);
    auto r = detect_text(models, two_bars(), {});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), c.error);
  }
  // A model fixed to another input size cannot be prepared for this one.
  auto loader = std::make_shared<FakeLoader>();
  loader->set(ModelKind::Detection, std::make_shared<FakeModel>(std::vector<std::int64_t>{1, 3, 640, 640},
                                                                [](const Tensor&) { return std::expected<ModelOutput, RunError>(); }));
  ModelSet models({}, loader);
  auto r = detect_text(models, two_bars(), {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(),
            "unsupported: paddle: failed to optimize model: input 0 is float [1 x 3 x 640 x 640], not float [1 x 3 x "
            "736 x 1472]");
}

// A page whose text the shorter-side rule would shrink past detection is
// detected at the floor resolution, in tiles of at most the model's input
// that cover it and overlap by kTileOverlap model pixels; a page at a
// sheet's size, or of unknown resolution, is one tile.
TEST(PaddleDetect, TilesOfLargePages) {
  struct Case {
    const char* what;
    std::uint32_t w, h;
    float dpi;
    std::uint32_t cols, rows;
  };
  const Case cases[] = {
      {"letter page at 300 dpi", 2550, 3300, 300, 1, 1},
      {"unknown resolution", 20000, 20000, 0, 1, 1},
      {"two letter pages side by side at 300 dpi", 5100, 3300, 300, 1, 1},
      {"2 x 2 letter pages at 300 dpi", 5100, 6600, 300, 1, 1},
      {"3 x 3 letter pages at 300 dpi", 7650, 9900, 300, 2, 2},
      {"20000 x 20000 at 200 dpi", 20000, 20000, 200, 5, 5},
      {"a strip", 40000, 3000, 100, 19, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const DetectionPlan plan = plan_detection(c.w, c.h, 736, c.dpi);
    ASSERT_EQ(plan.tiles.size(), std::size_t{c.cols} * c.rows);
    if (plan.tiles.size() == 1) {
      const Tile& t = plan.tiles[0];
      EXPECT_EQ((std::array<std::uint32_t, 4>{t.x, t.y, t.width, t.height}),
                (std::array<std::uint32_t, 4>{0, 0, c.w, c.h}));
      continue;
    }
    const double floor = kMinDetectionDpi / c.dpi;
    for (std::uint32_t r = 0; r < c.rows; ++r)
      for (std::uint32_t k = 0; k < c.cols; ++k) {
        const Tile& t = plan.tiles[r * c.cols + k];
        EXPECT_LE(t.input.width, 2016u);
        EXPECT_LE(t.input.height, 2016u);
        EXPECT_EQ(t.input.width % 32, 0u);
        EXPECT_EQ(t.input.height % 32, 0u);
        // Model pixels keep the floor's scale (within the rounding to 32).
        EXPECT_NEAR(t.input.width, t.width * floor, 32.0);
        EXPECT_LE(t.x + t.width, c.w);
        EXPECT_LE(t.y + t.height, c.h);
        if (k == 0) {
          EXPECT_EQ(t.x, 0u);
        }
        if (k + 1 == c.cols) {
          EXPECT_EQ(t.x + t.width, c.w);
        }
        if (r == 0) {
          EXPECT_EQ(t.y, 0u);
        }
        if (r + 1 == c.rows) {
          EXPECT_EQ(t.y + t.height, c.h);
        }
        if (k > 0) {
          const Tile& left = plan.tiles[r * c.cols + k - 1];
          EXPECT_GE((left.x + left.width - t.x) * floor, kTileOverlap - 1.0);
        }
        if (r > 0) {
          const Tile& above = plan.tiles[(r - 1) * c.cols + k];
          EXPECT_GE((above.y + above.height - t.y) * floor, kTileOverlap - 1.0);
        }
      }
  }
}

// Detected in tiles: a line across the tiles' seam is one box again, a
// word in their overlap (found by both) is one box, and a line within one
// tile stays as it is.
TEST(PaddleDetect, LinesAcrossTilesAreJoined) {
  auto loader = std::make_shared<FakeLoader>();
  loader->set(ModelKind::Detection, darkness_det({1, 1}));
  ModelSet models({}, loader);
  // At half the floor's resolution the raster is detected at twice its
  // size: 1500 pixels wide is two tiles, overlapping from 710 to 790.
  const float dpi = kMinDetectionDpi / 2;
  const OcrImage image = testing::image_with(1500, 600, {{50, 100, 1450, 112}, {720, 200, 780, 212}, {50, 200, 300, 212}});
  const DetectionPlan plan = plan_detection(image.width, image.height, 736, dpi);
  ASSERT_EQ(plan.tiles.size(), 2u);
  ASSERT_LT(plan.tiles[1].x, 720u);
  ASSERT_GT(plan.tiles[0].x + plan.tiles[0].width, 780u);
  auto boxes = detect_text(models, image, {}, dpi);
  ASSERT_TRUE(boxes.has_value()) << boxes.error().display();
  ASSERT_EQ(boxes->size(), 3u);
  const std::array<std::array<std::int32_t, 4>, 3> bars = {{{50, 100, 1450, 112}, {50, 200, 300, 212}, {720, 200, 780, 212}}};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const TextBox& b = (*boxes)[i];
    // The bar, and the detector's margin around it.
    EXPECT_LE(b.x0, bars[i][0] + 2);
    EXPECT_GE(b.x0, bars[i][0] - 12);
    EXPECT_GE(b.x1, bars[i][2] - 2);
    EXPECT_LE(b.x1, bars[i][2] + 12);
    EXPECT_NEAR((b.y0 + b.y1) / 2.0, (bars[i][1] + bars[i][3]) / 2.0, 4);
  }
}

// The model sees the resized, normalised raster, and the same shape twice
// loads and prepares the model once.
TEST(PaddleDetect, InputTensorAndCaching) {
  auto loader = std::make_shared<FakeLoader>();
  auto det = darkness_det({1, 1});
  loader->set(ModelKind::Detection, det);
  ModelSet models({}, loader);
  ASSERT_TRUE(detect_text(models, two_bars(), {}).has_value());
  ASSERT_TRUE(detect_text(models, two_bars(), {}).has_value());
  DetectorSettings small;
  small.limit_side = 64;
  ASSERT_TRUE(detect_text(models, two_bars(), small).has_value());
  EXPECT_EQ(loader->loads(ModelKind::Detection), 1);
  const auto shapes = det->shapes();
  ASSERT_EQ(shapes.size(), 3u);
  EXPECT_EQ(shapes[0], (std::vector<std::int64_t>{1, 3, 736, 1472}));
  EXPECT_EQ(shapes[2], (std::vector<std::int64_t>{1, 3, 64, 128}));
}

TEST(PaddleDetect, TensorConversion) {
  OcrImage image = OcrImage::filled(2, 1, 0);
  image.at(1, 0)[0] = 255;
  image.at(1, 0)[2] = 51;
  const Tensor t = preprocess::image_to_tensor(image, {0.485f, 0.456f, 0.406f}, {0.229f, 0.224f, 0.225f});
  EXPECT_EQ(t.shape, (std::vector<std::int64_t>{1, 3, 1, 2}));
  ASSERT_EQ(t.values.size(), 6u);
  EXPECT_FLOAT_EQ(t.values[0], (0.0f - 0.485f) / 0.229f);      // R of pixel 0
  EXPECT_FLOAT_EQ(t.values[1], (1.0f - 0.485f) / 0.229f);      // R of pixel 1
  EXPECT_FLOAT_EQ(t.values[5], (51 / 255.0f - 0.406f) / 0.225f);  // B of pixel 1
}

// A line's input in one pass is the resize, copied onto the padded canvas
// and converted: the same floats, for shrinks, stretches, a same-size copy
// and a line as wide as its canvas.
TEST(PaddleDetect, PaddedTensorIsResizePadAndConvert) {
  OcrImage line = OcrImage::filled(173, 61, 0);
  for (std::uint32_t y = 0; y < line.height; ++y)
    for (std::uint32_t x = 0; x < line.width; ++x)
      for (std::uint32_t c = 0; c < 3; ++c) line.at(x, y)[c] = static_cast<std::uint8_t>((x * 29 + y * 7 + c * 80) & 0xFF);
  struct Case {
    std::uint32_t width, canvas, height;
    std::uint8_t fill;
  };
  for (const Case k : {Case{136, 192, 48, 127}, Case{192, 192, 48, 127}, Case{173, 256, 61, 0}, Case{400, 448, 80, 0},
                       Case{1, 64, 48, 127}, Case{60, 160, 80, 0}}) {
    SCOPED_TRACE(k.width);
    const OcrImage resized = preprocess::resize(line, k.width, k.height);
    OcrImage canvas = OcrImage::filled(k.canvas, k.height, k.fill);
    for (std::uint32_t y = 0; y < k.height; ++y) std::memcpy(canvas.at(0, y), resized.at(0, y), std::size_t{k.width} * 3);
    const Tensor want = preprocess::image_to_tensor(canvas, {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f});
    const Tensor got = preprocess::padded_tensor(line, k.width, k.canvas, k.height, k.fill, {0.5f, 0.5f, 0.5f},
                                                 {0.5f, 0.5f, 0.5f});
    EXPECT_EQ(got.shape, want.shape);
    EXPECT_EQ(got.values, want.values);
  }
}

// The triangle filter: a flat image stays flat, a same-size resize is a
// copy, and a shrink averages (a black and white checker turns grey).
TEST(PaddleDetect, Resize) {
  const OcrImage flat = OcrImage::filled(37, 23, 90);
  for (auto [w, h] : {std::pair{10u, 5u}, std::pair{100u, 77u}, std::pair{1u, 1u}, std::pair{37u, 1u}}) {
    const OcrImage r = preprocess::resize(flat, w, h);
    ASSERT_EQ(r.width, w);
    ASSERT_EQ(r.height, h);
    for (std::uint8_t v : r.pixels) ASSERT_EQ(v, 90);
  }
  OcrImage checker = OcrImage::filled(64, 64, 0);
  for (std::uint32_t y = 0; y < 64; ++y)
    for (std::uint32_t x = 0; x < 64; ++x)
      if ((x + y) % 2) checker.at(x, y)[0] = checker.at(x, y)[1] = checker.at(x, y)[2] = 255;
  const OcrImage small = preprocess::resize(checker, 8, 8);
  for (std::uint8_t v : small.pixels) EXPECT_NEAR(v, 128, 2);
  EXPECT_EQ(preprocess::resize(checker, 64, 64).pixels, checker.pixels);
}

// A page-sized resize and tensor (made in bands of rows on the task pool
// when the machine has cores for it) against the filter as documented,
// computed here pixel by pixel.
TEST(PaddleDetect, LargeResizeAndTensorMatchTheFilter) {
  constexpr std::uint32_t kW = 1300, kH = 1100, kOutW = 760, kOutH = 640;
  OcrImage page = OcrImage::filled(kW, kH, 0);
  for (std::uint32_t y = 0; y < kH; ++y)
    for (std::uint32_t x = 0; x < kW; ++x)
      for (int c = 0; c < 3; ++c) page.at(x, y)[c] = static_cast<std::uint8_t>((x * (c + 1) + y * 3 + (x * y) % 7) & 0xFF);
  const auto weights = [](std::uint32_t source, std::uint32_t target, std::uint32_t i) {
    const double ratio = static_cast<double>(source) / target, support = std::max(1.0, ratio);
    const double m = (i + 0.5) * ratio;
    std::vector<std::pair<std::uint32_t, double>> taps;
    double total = 0;
    for (std::int64_t j = static_cast<std::int64_t>(std::floor(m - support)); j <= static_cast<std::int64_t>(std::ceil(m + support)); ++j) {
      if (j < 0 || j >= static_cast<std::int64_t>(source)) continue;
      const double w = std::max(0.0, 1.0 - std::fabs(j + 0.5 - m) / support);
      if (w > 0) taps.emplace_back(static_cast<std::uint32_t>(j), w), total += w;
    }
    for (auto& t : taps) t.second /= total;
    return taps;
  };
  const OcrImage out = preprocess::resize(page, kOutW, kOutH);
  ASSERT_EQ(out.pixels.size(), std::size_t{kOutW} * kOutH * 3);
  int off = 0;
  for (std::uint32_t y = 0; y < kOutH; y += 7) {
    const auto rows = weights(kH, kOutH, y);
    for (std::uint32_t x = 0; x < kOutW; x += 5) {
      const auto cols = weights(kW, kOutW, x);
      for (int c = 0; c < 3; ++c) {
        double v = 0;
        for (auto [r, wr] : rows)
          for (auto [q, wq] : cols) v += wr * wq * page.at(q, r)[c];
        const int got = out.pixels[(std::size_t{y} * kOutW + x) * 3 + c];
        if (std::abs(got - static_cast<int>(std::lround(v))) > 1) ++off;
      }
    }
  }
  EXPECT_EQ(off, 0);
  const Tensor t = preprocess::image_to_tensor(out, {0.485f, 0.456f, 0.406f}, {0.229f, 0.224f, 0.225f});
  ASSERT_EQ(t.values.size(), out.pixels.size());
  const std::size_t plane = std::size_t{kOutW} * kOutH;
  const float mean[3] = {0.485f, 0.456f, 0.406f}, sd[3] = {0.229f, 0.224f, 0.225f};
  for (std::size_t k = 0; k < plane; k += 97)
    for (int c = 0; c < 3; ++c)
      ASSERT_FLOAT_EQ(t.values[c * plane + k], (out.pixels[k * 3 + c] / 255.0f - mean[c]) / sd[c]) << k;
}

}  // namespace
}  // namespace pagewren::ocr::paddle::detect
