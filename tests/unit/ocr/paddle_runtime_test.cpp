// The in-process engine on the real inference runtime: the tiny test models
// (tests/support/ocr_models.py) for exact expectations, the shipped models
// for real text. Skipped, with the reason, where the runtime or the models
// were not laid out (scripts/install-deps fetches them).
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "ocr/paddle/boxes.h"
#include "ocr/paddle/engine.h"
#include "ocr/paddle/onnx_runtime.h"
#include "paddle_support.h"
#include "render/render.h"
#include "../../support/test_pdf.h"

namespace pagewren::ocr::paddle {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

image::Pixmap to_pixmap(const OcrImage& image) {
  std::vector<std::uint8_t> rgb = image.pixels;
  auto p = image::pixmap::from_samples8(image.width, image.height, image::PixmapColorspace::RGB, false, std::move(rgb));
  EXPECT_TRUE(p.has_value());
  return *p;
}

std::unique_ptr<PaddleEngine> engine_or_fail() {
  auto engine = load_engine();
  EXPECT_TRUE(engine.has_value()) << engine.error().display();
  return engine ? std::move(*engine) : nullptr;
}

// The test models in force for one test.
struct FixtureModels {
  ScopedEnv models{"SCANWICK_MODELS", testing::fixture_models()};
  ScopedEnv dict{"SCANWICK_REC_DICT", testing::fixture_models() + "/rec_dict.txt"};
  ScopedEnv rec{"SCANWICK_REC_MODEL", std::nullopt};
};

// Black bars on a 736 x 736 page (detected at its own size): each becomes
// the box the extraction rules give for a bar of probability 1, and reads
// "#".
TEST(PaddleRuntime, FixtureBars) {
  PAGEWREN_NEED_RUNTIME();
  FixtureModels fixture;
  const std::vector<testing::Bar> bars = {{100, 100, 300, 130}, {400, 300, 700, 340}, {50, 500, 120, 520}};
  const OcrImage page = testing::image_with(736, 736, bars);
  auto engine = engine_or_fail();
  ASSERT_TRUE(engine);
  auto words = engine->recognize(to_pixmap(page), "eng", 300);
  ASSERT_TRUE(words.has_value()) << words.error().display();

  std::vector<float> ideal(736 * 736, 0.0f);
  for (const auto& b : bars)
    for (std::uint32_t y = b.y0; y < b.y1; ++y)
      for (std::uint32_t x = b.x0; x < b.x1; ++x) ideal[y * 736 + x] = 1.0f;
  const auto expected = detect::extract_boxes(ideal, 736, 736, {}, 1.0f, 1.0f, 736, 736);
  ASSERT_EQ(expected.size(), 3u);
  EXPECT_EQ(expected[0].x0, 78);  // worked by hand: dist = 200 x 30 x 1.6 / 460
  EXPECT_EQ(expected[0].y0, 78);
  EXPECT_EQ(expected[0].x1, 320);
  EXPECT_EQ(expected[0].y1, 150);
  ASSERT_EQ(words->size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ((*words)[i].text, "#");
    // Along the line the word spans the text's own box, not the padded one
    // the recogniser reads: the bar's pixels; across it, the type's size
    // (two thirds of the padded box) about the bar's middle.
    const auto& t = expected[i].text_quad;
    const auto& q = expected[i].quad;
    EXPECT_EQ((*words)[i].x0, std::min({t[0].x, t[1].x, t[2].x, t[3].x}));
    EXPECT_EQ((*words)[i].x1, std::max({t[0].x, t[1].x, t[2].x, t[3].x}));
    EXPECT_NEAR((*words)[i].x0, bars[i].x0, 1.0);
    EXPECT_NEAR((*words)[i].x1, bars[i].x1, 1.0);
    const double middle = (bars[i].y0 + bars[i].y1) / 2.0, half = (q[3].y - q[0].y) / 3.0;
    EXPECT_NEAR((*words)[i].y0, middle - half, 1.0);
    EXPECT_NEAR((*words)[i].y1, middle + half, 1.0);
    EXPECT_GT((*words)[i].confidence, 50.0f);
  }
  // A blank page has no text.
  auto none = engine->recognize(to_pixmap(OcrImage::filled(300, 200, 255)), "eng", 300);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

// Model files the runtime cannot use: clear errors through the reinstall
// hint, never a hang on a FIFO.
TEST(PaddleRuntime, BrokenModelFiles) {
  PAGEWREN_NEED_RUNTIME();
  const std::string dir = (fs::temp_directory_path() / ("pagewren-ocr-models-" + std::to_string(::getpid()))).string();
  fs::remove_all(dir);
  fs::create_directories(dir);
  const OcrImage page = testing::image_with(200, 100, {{20, 20, 120, 40}});
  const std::string hint =
      " (reinstall `pagewren` and its `scanwick-models` dependency, or set SCANWICK_MODELS to a valid model directory)";
  ScopedEnv models("SCANWICK_MODELS", dir);
  ScopedEnv dict("SCANWICK_REC_DICT", testing::fixture_models() + "/rec_dict.txt");
  // An empty folder.
  {
    auto engine = engine_or_fail();
    auto r = engine->recognize(to_pixmap(page), "eng", 300);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "unsupported: scanwick: unsupported: paddle: OCR model ppocrv5_det.onnx not found at " +
                                       dir + "/ppocrv5_det.onnx (No such file or directory). Set `SCANWICK_MODELS` to "
                                       "the dir holding the PP-OCR `*.onnx` files." + hint);
  }
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* error_start;
  };
  const Case cases[] = {
      {"garbage bytes",
       [](const std::string& p) {
         std::mt19937 rng(3);
         std::string junk(4000, '\0');
         for (char& c : junk) c = static_cast<char>(rng());
         std::ofstream(p, std::ios::binary) << junk;
       },
       "unsupported: scanwick: unsupported: paddle: failed to parse ONNX model: "},
      {"empty file", [](const std::string& p) { std::ofstream(p, std::ios::binary).flush(); },
       "unsupported: scanwick: unsupported: paddle: failed to parse ONNX model: "},
      {"zeros", [](const std::string& p) { std::ofstream(p, std::ios::binary) << std::string(1 << 20, '\0'); },
       "unsupported: scanwick: unsupported: paddle: failed to parse ONNX model: "},
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "unsupported: scanwick: unsupported: paddle: OCR model ppocrv5_det.onnx not found at "},
      {"2 GB of zeros",
       [](const std::string& p) {
         const int fd = ::open(p.c_str(), O_CREAT | O_WRONLY, 0600);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::ftruncate(fd, std::int64_t{2} << 30), 0);
         ::close(fd);
       },
       "unsupported: scanwick: unsupported: paddle: OCR model ppocrv5_det.onnx not found at "},
      {"a model of the wrong kind (the recogniser as detector)",
       [](const std::string& p) { fs::copy_file(testing::fixture_models() + "/ppocrv5_rec.onnx", p); },
       "unsupported: scanwick: unsupported: paddle: failed to optimize model: input 0 is float [? x 3 x 48 x ?]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string det = dir + "/ppocrv5_det.onnx";
    fs::remove(det);
    c.make(det);
    auto engine = engine_or_fail();
    auto r = engine->recognize(to_pixmap(page), "eng", 300);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display().rfind(c.error_start, 0), 0u) << r.error().display();
    EXPECT_TRUE(r.error().display().ends_with(hint));
  }
  fs::remove_all(dir);
}

// ---- the shipped models ----

#define NEED_SHIPPED_MODELS()                                                                                    \
  PAGEWREN_NEED_RUNTIME();                                                                                       \
  if (testing::shipped_models().empty()) GTEST_SKIP() << "OCR models not laid out (run scripts/install-deps)"; \
  ScopedEnv models_env("SCANWICK_MODELS", std::nullopt);                                                         \
  ScopedEnv dict_env("SCANWICK_REC_DICT", std::nullopt);                                                         \
  ScopedEnv rec_env("SCANWICK_REC_MODEL", std::nullopt)

// A page with the given lines in 24 pt Helvetica, one inch apart from the
// top, rendered at `dpi`.
image::Pixmap text_page(const std::vector<std::string>& lines, double width_pt, double height_pt, std::uint32_t dpi) {
  std::string content = "BT /F1 24 Tf";
  double y = height_pt - 60;
  content += " 36 " + std::to_string(y) + " Td";
  for (std::size_t i = 0; i < lines.size(); ++i) content += (i ? " 0 -48 Td (" : " (") + lines[i] + ") Tj";
  content += " ET";
  testpdf::PdfBuilder b = testpdf::one_page();
  b.add(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 " + std::to_string(width_pt) + " " + std::to_string(height_pt) +
               "]/Resources<</Font<</F1 5 0 R>>>>/Contents 4 0 R>>");
  b.stream(4, "", content);
  b.add(5, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>");
  auto store = core::DocumentStore::open(b.bytes(), false);
  EXPECT_TRUE(store.has_value());
  render::RenderOptions options;
  options.dpi = dpi;
  auto pixmap = render::render_page(*store, core::ObjectRef{3, 0}, options);
  EXPECT_TRUE(pixmap.has_value());
  return *pixmap;
}

std::vector<std::string> texts(const std::vector<OcrWord>& words) {
  std::vector<std::string> out;
  for (const OcrWord& w : words) out.push_back(w.text);
  return out;
}

TEST(PaddleRuntime, ShippedModelsReadALine) {
  NEED_SHIPPED_MODELS();
  auto engine = engine_or_fail();
  ASSERT_TRUE(engine);
  const image::Pixmap page = text_page({"Hello World 123"}, 612, 792, 300);
  auto words = engine->recognize(page, "eng", 300);
  ASSERT_TRUE(words.has_value()) << words.error().display();
  ASSERT_EQ(texts(*words), std::vector<std::string>{"Hello World 123"});
  const OcrWord& w = words->front();
  // 36 pt from the left, the baseline 60 pt from the top, at 300 dpi.
  EXPECT_NEAR(w.x0, 150, 30);
  EXPECT_LT(w.y0, 250);
  EXPECT_GT(w.y1, 220);
  EXPECT_GT(w.confidence, 80.0f);
}

// Pages recognised from four threads at once on one engine give the words
// they give one at a time.
TEST(PaddleRuntime, ThreadsGiveTheSameWords) {
  NEED_SHIPPED_MODELS();
  auto engine = engine_or_fail();
  ASSERT_TRUE(engine);
  std::vector<image::Pixmap> pages;
  for (int i = 0; i < 8; ++i)
    pages.push_back(text_page({"Page " + std::to_string(i + 1), "Total " + std::to_string(i * 37)}, 216, 216, 100));
  std::vector<std::vector<std::string>> alone;
  for (const auto& page : pages) {
    auto words = engine->recognize(page, "eng", 100);
    ASSERT_TRUE(words.has_value()) << words.error().display();
    alone.push_back(texts(*words));
  }
  std::string first;
  for (const std::string& t : alone[0]) first += t + " ";
  EXPECT_NE(first.find("Page"), std::string::npos) << first;
  EXPECT_NE(first.find("Total"), std::string::npos) << first;
  std::vector<std::vector<std::string>> together(pages.size());
  std::vector<std::future<void>> threads;
  for (int t = 0; t < 4; ++t) {
    threads.push_back(std::async(std::launch::async, [&, t] {
      for (std::size_t i = static_cast<std::size_t>(t); i < pages.size(); i += 4) {
        auto words = engine->recognize(pages[i], "eng", 100);
        if (words) together[i] = texts(*words);
      }
    }));
  }
  for (auto& f : threads) f.get();
  EXPECT_EQ(together, alone);
}

// Hostile rasters on the real models: noise, blank, and a page one point
// wide and 10,000 points tall at 300 dpi. Results or clear errors; no
// crash, no hang.
TEST(PaddleRuntime, HostileRasters) {
  NEED_SHIPPED_MODELS();
  auto engine = engine_or_fail();
  ASSERT_TRUE(engine);
  OcrImage noise = OcrImage::filled(1000, 800, 0);
  std::mt19937 rng(7);
  for (std::uint8_t& v : noise.pixels) v = static_cast<std::uint8_t>(rng());
  auto noisy = engine->recognize(to_pixmap(noise), "eng", 300);
  EXPECT_TRUE(noisy.has_value()) << noisy.error().display();
  auto blank = engine->recognize(to_pixmap(OcrImage::filled(2550, 3300, 255)), "eng", 300);
  ASSERT_TRUE(blank.has_value());
  EXPECT_TRUE(blank->empty());
  auto tall = engine->recognize(to_pixmap(OcrImage::filled(4, 41667, 255)), "eng", 300);
  ASSERT_TRUE(tall.has_value());
  EXPECT_TRUE(tall->empty());
  auto dot = engine->recognize(to_pixmap(OcrImage::filled(1, 1, 0)), "eng", 300);
  EXPECT_TRUE(dot.has_value());
}

}  // namespace
}  // namespace pagewren::ocr::paddle
