#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ocr/paddle/classify.h"
#include "ocr/paddle/recognize.h"
#include "ocr/paddle/run.h"
#include "paddle_support.h"

namespace pagewren::ocr::paddle {
namespace {

using testing::FakeLoader;
using testing::FakeModel;

TEST(PaddleClassify, TargetWidth) {
  struct Case {
    std::uint32_t w, h, t;
  };
  const Case cases[] = {{400, 40, 192}, {100, 100, 48}, {1, 1000, 1}, {160, 80, 96}, {3, 2, 72}, {0, 0, 48}, {21, 100, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    EXPECT_EQ(classify::target_width(c.w, c.h), c.t);
  }
}

TEST(PaddleClassify, TurnDecision) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float a, b;
    bool turns;
  };
  // Raw scores go through a softmax: (0, 2.2) gives 0.9002, (0, 2.0)
  // 0.881. Values within [0, 1] are probabilities already.
  const Case cases[] = {{0.0f, 2.2f, true},  {0.0f, 2.0f, false}, {0.05f, 0.95f, true}, {0.5f, 0.5f, false},
                        {0.1f, 0.9f, false}, {3.0f, 3.0f, false}, {nan, 5.0f, false},   {5.0f, nan, false},
                        {-8.0f, 8.0f, true}, {0.0f, 1.0f, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + ", " + std::to_string(c.b));
    const float p = classify::turned_probability(c.a, c.b);
    EXPECT_EQ(p > 0.9f, c.turns) << p;
  }
  EXPECT_NEAR(classify::turned_probability(0.0f, 2.2f), 0.9002f, 1e-4);
}

// The classifier sees the crop resized to height 48 and padded with black
// to 192; a turned crop has its last pixel first.
TEST(PaddleClassify, TurnsTheCrop) {
  for (bool turned : {false, true}) {
    SCOPED_TRACE(turned);
    auto loader = std::make_shared<FakeLoader>();
    auto cls = testing::fake_cls(0.0f, turned ? 1.0f : 0.0f);
    loader->set(ModelKind::Classification, cls);
    ModelSet models({}, loader);
    OcrImage crop = OcrImage::filled(3, 2, 0);
    for (std::uint32_t k = 0; k < 6; ++k) crop.pixels[k * 3] = static_cast<std::uint8_t>(k * 10);
    auto out = classify::classify_orientation(models, crop);
    ASSERT_TRUE(out.has_value());
    ASSERT_EQ(out->width, 3u);
    EXPECT_EQ(out->pixels[0], turned ? 50 : 0);
    EXPECT_EQ(out->pixels[15], turned ? 0 : 50);
    EXPECT_EQ(cls->shapes().front(), (std::vector<std::int64_t>{1, 3, 48, 192}));
  }
}

// A line much longer than the classifier's window is judged by three
// windows of its own proportions, not squeezed into one.
TEST(PaddleClassify, LongLinesAreJudgedByWindows) {
  struct Case {
    std::uint32_t w, h;
    std::size_t runs;
  };
  const Case cases[] = {{120, 30, 1}, {180, 30, 1}, {181, 30, 3}, {2000, 30, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w);
    auto loader = std::make_shared<FakeLoader>();
    auto cls = testing::fake_cls(0.0f, 1.0f);
    loader->set(ModelKind::Classification, cls);
    ModelSet models({}, loader);
    auto turned = classify::looks_turned(models, OcrImage::filled(c.w, c.h, 255));
    ASSERT_TRUE(turned.has_value());
    EXPECT_TRUE(*turned);
    EXPECT_EQ(cls->shapes().size(), c.runs);
  }
}

TEST(PaddleClassify, Failures) {
  auto loader = std::make_shared<FakeLoader>();
  loader->set(ModelKind::Classification,
              std::make_shared<FakeModel>(std::vector<std::int64_t>{-1, 3, 48, 192}, [](const Tensor&) {
                return std::expected<ModelOutput, RunError>(std::unexpected(RunError{RunError::Stage::Run, "no"}));
              }));
  ModelSet models({}, loader);
  auto r = classify::classify_orientation(models, OcrImage::filled(5, 5, 0));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "unsupported: paddle: cls inference failed: no");
  // Fewer than two values: the crop as it is.
  auto one = std::make_shared<FakeLoader>();
  one->set(ModelKind::Classification,
           std::make_shared<FakeModel>(std::vector<std::int64_t>{-1, 3, 48, 192}, [](const Tensor&) {
             return std::expected<ModelOutput, RunError>(testing::output({1}, {9.0f}));
           }));
  ModelSet models_one({}, one);
  auto kept = classify::classify_orientation(models_one, OcrImage::filled(5, 5, 7));
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->pixels[0], 7);
}

// The dictionary's ideographic space between Latin words and numbers
// becomes a plain space; between CJK characters it stays.
TEST(PaddleRecognize, NormaliseSpaces) {
  struct Case {
    const char* text;
    const char* normalised;
  };
  const Case cases[] = {
      {"12%\u3000-136", "12% -136"},
      {"Total\u3000\u3000sales", "Total  sales"},
      {"a\u00A0b\tc\u2003d", "a b c d"},
      {"\u6771\u3000\u4EAC", "\u6771\u3000\u4EAC"},                // Han, Han
      {"\u3072\u3089\u3000\u30AB\u30CA", "\u3072\u3089\u3000\u30AB\u30CA"},  // kana
      {"\uD55C\u3000\uAE00", "\uD55C\u3000\uAE00"},                // Hangul
      {"\u6771\u3000A", "\u6771 A"},                                 // Han, Latin
      {"A\u3000\u4EAC", "A \u4EAC"},
      {"\u3000\u4EAC", " \u4EAC"},                                   // nothing before
      {"plain text", "plain text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(recognize::normalise_spaces(c.text), c.normalised);
  }
}

// The dictionary's full-width forms of ASCII (which the recogniser picks
// for a lone digit or sign now and then) made ASCII, and when a page counts
// as CJK text, which keeps them.
TEST(PaddleRecognize, FullWidthAscii) {
  EXPECT_EQ(recognize::ascii_from_fullwidth("\uFF18"), "8");
  EXPECT_EQ(recognize::ascii_from_fullwidth("\uFF01A\uFF5E \uFF21\uFF42\uFF43"), "!A~ Abc");
  EXPECT_EQ(recognize::ascii_from_fullwidth("\u3000\uFF5F\u6771"), "\u3000\uFF5F\u6771");  // not ASCII forms
  const auto lines = [](std::vector<std::string> texts) {
    std::vector<OcrLine> out;
    for (std::string& t : texts) {
      OcrLine line;
      line.text = std::move(t);
      out.push_back(std::move(line));
    }
    return out;
  };
  struct Case {
    const char* what;
    std::vector<std::string> texts;
    bool cjk;
  };
  const Case cases[] = {
      {"Latin", {"Total sales", "\uFF18"}, false},
      {"Han", {"\u6771\u4EAC\u90FD", "\uFF18"}, true},
      {"kana and a few Latin letters", {"\u3072\u3089\u304C\u306A", "abc"}, true},
      {"mostly Latin with one Han", {"Tokyo \u6771", "sales"}, false},
      {"full-width letters count as Latin", {"\u6771", "\uFF21\uFF22"}, false},
      {"no letters at all", {"\uFF18", "--"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(is_cjk_text(lines(c.texts)), c.cjk);
  }
}

TEST(PaddleRecognize, Widths) {
  struct Case {
    std::uint32_t w, h, scaled, bucket;
  };
  const Case cases[] = {{200, 48, 200, 256}, {64, 32, 96, 128}, {1, 1, 48, 64},    {128, 48, 128, 128},
                        {2550, 1, 3200, 3200}, {3150, 48, 3150, 3200}, {0, 5, 10, 64}, {4000, 48, 3200, 3200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const recognize::Widths w = recognize::widths_for(c.w, c.h);
    EXPECT_EQ(w.scaled, c.scaled);
    EXPECT_EQ(w.bucket, c.bucket);
  }
}

// One-hot rows for the argmax classes, each the given probability.
std::vector<float> rows(const std::vector<std::size_t>& classes, std::size_t c, float p = 0.9f) {
  std::vector<float> v(classes.size() * c, (1.0f - p) / static_cast<float>(c));
  for (std::size_t s = 0; s < classes.size(); ++s) v[s * c + classes[s]] = p;
  return v;
}

TEST(PaddleRecognize, CtcDecoding) {
  const std::vector<std::string> dict = {"", "a", "b", "c", "d", "e", "f", "g"};
  // A repeat after a blank counts again; three probabilities averaged.
  auto r = recognize::ctc_decode(rows({0, 5, 5, 0, 5, 7}, 8), 6, 8, dict);
  EXPECT_EQ(r.text, "eeg");
  EXPECT_FLOAT_EQ(r.score, 0.9f);
  // All blank: empty, score 0.
  r = recognize::ctc_decode(rows({0, 0, 0}, 8), 3, 8, dict);
  EXPECT_EQ(r.text, "");
  EXPECT_EQ(r.score, 0.0f);
  // A class past the dictionary adds nothing but counts.
  std::vector<float> v = rows({1, 0, 9}, 10);
  v[2 * 10 + 9] = 0.3f;
  r = recognize::ctc_decode(v, 3, 10, dict);
  EXPECT_EQ(r.text, "a");
  EXPECT_FLOAT_EQ(r.score, (0.9f + 0.3f) / 2);
  // Raw scores (above 1) become the chosen class's softmax.
  r = recognize::ctc_decode(std::vector<float>{0.0f, 3.0f, 0.0f}, 1, 3, dict);
  EXPECT_EQ(r.text, "a");
  EXPECT_NEAR(r.score, std::exp(3.0f) / (std::exp(3.0f) + 2), 1e-6);
  // NaN never wins; an all-NaN step is a blank; ties go to the first.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  r = recognize::ctc_decode(std::vector<float>{nan, nan, nan, nan, 0.5f, 0.5f, 0.2f, nan, 0.7f}, 3, 3, dict);
  EXPECT_EQ(r.text, "ab");
  // Nothing to decode.
  EXPECT_EQ(recognize::ctc_decode({}, 0, 0, dict).text, "");
  EXPECT_EQ(recognize::ctc_decode(std::vector<float>{1.0f}, 5, 3, dict).text, "");
}

// Rows as wide as the shipped dictionary's: the first largest class
// wherever it stands among them, NaN never winning.
TEST(PaddleRecognize, CtcDecodingWideRows) {
  constexpr std::size_t kClasses = 6625;
  std::vector<std::string> dict = {""};
  for (std::size_t c = 1; c < kClasses; ++c) dict.push_back("<" + std::to_string(c) + ">");
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    float rest;                                   // every class not set below
    std::vector<std::pair<std::size_t, float>> set;
    const char* text;
  };
  const Case cases[] = {
      {"largest early", 0.1f, {{5, 0.9f}}, "<5>"},
      {"largest last", 0.1f, {{6624, 0.9f}}, "<6624>"},
      {"largest past the last full block", 0.1f, {{6610, 0.9f}}, "<6610>"},
      {"ties go to the first", 0.1f, {{3000, 0.8f}, {17, 0.8f}, {6000, 0.8f}}, "<17>"},
      {"NaN beside the largest", 0.1f, {{100, nan}, {101, 0.6f}, {6624, nan}, {0, nan}}, "<101>"},
      {"infinity wins", 0.1f, {{4321, inf}, {4322, inf}}, "<4321>"},
      {"nothing above -infinity: blank", -inf, {{7, nan}}, ""},
      {"the blank largest", 0.1f, {{0, 0.9f}, {9, 0.8f}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> row(kClasses, c.rest);
    for (const auto& [k, v] : c.set) row[k] = v;
    EXPECT_EQ(recognize::ctc_decode(row, 1, kClasses, dict).text, c.text);
  }
}

// The recogniser sees the crop resized to height 48 and padded with mid
// grey to its bucket; the output rank decides how it is read.
TEST(PaddleRecognize, InputAndOutputShapes) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> shape;
    const char* text;  // nullptr: the error below
    const char* error;
  };
  const Case cases[] = {
      {"rank 3", {1, 4, 3}, "ab", nullptr},
      {"rank 2", {4, 3}, "ab", nullptr},
      {"rank 4", {1, 1, 4, 3}, nullptr, "unsupported: paddle: unexpected rec output rank 4"},
      {"rank 1", {12}, nullptr, "unsupported: paddle: unexpected rec output rank 1"},
      {"no steps", {1, 0, 3}, "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto loader = std::make_shared<FakeLoader>();
    std::vector<float> values = rows({1, 0, 2, 2}, 3);
    if (c.shape.size() == 3 && c.shape[1] == 0) values.clear();
    auto rec = testing::fake_rec([&](const Tensor&) {
      return std::expected<ModelOutput, RunError>(testing::output(c.shape, values));
    });
    loader->set(ModelKind::Recognition, rec);
    ModelSet models({"", "a", "b"}, loader);
    OcrImage crop = OcrImage::filled(200, 48, 0);
    auto r = recognize::recognize_text(models, crop);
    if (c.text) {
      ASSERT_TRUE(r.has_value()) << r.error().display();
      EXPECT_EQ(r->text, c.text);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().display(), c.error);
    }
  }
  // The tensor: 200 black columns, then 56 of mid grey.
  auto loader = std::make_shared<FakeLoader>();
  Tensor seen;
  loader->set(ModelKind::Recognition, testing::fake_rec([&](const Tensor& t) {
                seen = t;
                return std::expected<ModelOutput, RunError>(testing::output({1, 1, 3}, {1, 0, 0}));
              }));
  ModelSet models({}, loader);
  ASSERT_TRUE(recognize::recognize_text(models, OcrImage::filled(200, 48, 0)).has_value());
  ASSERT_EQ(seen.shape, (std::vector<std::int64_t>{1, 3, 48, 256}));
  EXPECT_FLOAT_EQ(seen.values[199], -1.0f);
  EXPECT_FLOAT_EQ(seen.values[200], (127 / 255.0f - 0.5f) / 0.5f);
  // A crop far too wide for the cap is squeezed into it.
  ASSERT_TRUE(recognize::recognize_text(models, OcrImage::filled(2550, 1, 0)).has_value());
  EXPECT_EQ(seen.shape, (std::vector<std::int64_t>{1, 3, 48, 3200}));
  EXPECT_FLOAT_EQ(seen.values[3199], -1.0f);
}

}  // namespace
}  // namespace pagewren::ocr::paddle
