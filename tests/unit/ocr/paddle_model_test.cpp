#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "ocr/paddle/engine.h"
#include "ocr/paddle/model.h"
#include "paddle_support.h"

namespace pagewren::ocr::paddle {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

// A fresh folder for one test's files.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "pagewren-ocr-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string file(const std::string& name, const std::string& bytes) const {
    const std::string p = path_ + "/" + name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(PaddleModels, DictionarySplitting) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> symbols;
  };
  const Case cases[] = {
      {"final line feed", "blank\na\nb\n", {"", "a", "b"}},
      {"no final line feed", "blank\na\nb", {"", "a", "b"}},
      {"only one trailing empty piece dropped", "x\ny\n\n", {"", "y", ""}},
      {"carriage returns stay", "blank\r\na\r\nb\r\n", {"", "a\r", "b\r"}},
      {"first line replaced whatever it is", "zzz\n \n", {"", " "}},
      {"empty text", "", {}},
      {"a lone line feed", "\n", {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(model::split_dictionary(c.text), c.symbols);
  }
}

// The embedded dictionary goes with the shipped recogniser: its 6,625
// classes, the blank first and the space last.
TEST(PaddleModels, EmbeddedDictionary) {
  if (model::embedded_dictionary().empty()) GTEST_SKIP() << "built without the OCR models (run scripts/install-deps)";
  ScopedEnv dict("SCANWICK_REC_DICT", std::nullopt);
  auto symbols = model::load_dictionary();
  ASSERT_TRUE(symbols.has_value());
  ASSERT_EQ(symbols->size(), 6625u);
  EXPECT_EQ(symbols->front(), "");
  EXPECT_EQ(symbols->back(), " ");
  for (const std::string& s : *symbols) EXPECT_EQ(s.find('\n'), std::string::npos);
}

TEST(PaddleModels, DictionaryFile) {
  TempDir dir;
  {
    ScopedEnv dict("SCANWICK_REC_DICT", dir.file("d.txt", "blank\nx\ny\n"));
    auto symbols = model::load_dictionary();
    ASSERT_TRUE(symbols.has_value());
    EXPECT_EQ(*symbols, (std::vector<std::string>{"", "x", "y"}));
  }
  struct Case {
    const char* name;
    std::string path;
    std::string why;
  };
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const Case cases[] = {
      {"missing", dir.path() + "/none.txt", "No such file or directory"},
      {"not UTF-8", dir.file("bad.txt", "blank\n\xff\n"), "not valid UTF-8"},
      {"a FIFO is not read (it would wait for a writer)", fifo, "not a regular file"},
      {"a directory", dir.path(), "Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv dict("SCANWICK_REC_DICT", c.path);
    auto symbols = model::load_dictionary();
    ASSERT_FALSE(symbols.has_value());
    EXPECT_EQ(symbols.error().display(), "unsupported: paddle: rec dictionary not found at " + c.path + " (" + c.why +
                                             "). Unset `SCANWICK_REC_DICT` to use the embedded dictionary.");
    // The engine is not made, and says how to repair it.
    auto engine = load_engine();
    ASSERT_FALSE(engine.has_value());
    EXPECT_EQ(engine.error().kind, OcrErrorKind::Unsupported);
    EXPECT_EQ(engine.error().display(), "unsupported: scanwick: " + symbols.error().display() +
                                            " (reinstall `pagewren` and its `scanwick-models` dependency, or set "
                                            "SCANWICK_MODELS to a valid model directory)");
  }
}

// Model files: the directory from SCANWICK_MODELS (an empty one fails on
// the first model asked for), the recogniser from SCANWICK_REC_MODEL.
TEST(PaddleModels, ModelFiles) {
  TempDir empty;
  {
    ScopedEnv models("SCANWICK_MODELS", empty.path());
    auto bytes = model::read_model_of(ModelKind::Detection);
    ASSERT_FALSE(bytes.has_value());
    EXPECT_EQ(bytes.error().display(), "unsupported: paddle: OCR model ppocrv5_det.onnx not found at " + empty.path() +
                                           "/ppocrv5_det.onnx (No such file or directory). Set `SCANWICK_MODELS` to "
                                           "the dir holding the PP-OCR `*.onnx` files.");
  }
  {
    ScopedEnv models("SCANWICK_MODELS", testing::fixture_models());
    ScopedEnv rec("SCANWICK_REC_MODEL", empty.path() + "/rec.onnx");
    EXPECT_TRUE(model::read_model_of(ModelKind::Detection).has_value());
    auto bytes = model::read_model_of(ModelKind::Recognition);
    ASSERT_FALSE(bytes.has_value());
    EXPECT_EQ(bytes.error().display(), "unsupported: paddle: rec model not found at " + empty.path() +
                                           "/rec.onnx (No such file or directory). Unset `SCANWICK_REC_MODEL` to use "
                                           "the bundled rec model.");
  }
  {
    // Without the variable, the folder beside the module.
    ScopedEnv models("SCANWICK_MODELS", std::nullopt);
    EXPECT_EQ(model::model_dir(), model::install_dir() + "/models");
  }
}

// Hostile model files are refused before they are read: a FIFO (which
// would block a plain open) and a 2 GB file (sparse here, so the test
// writes nothing).
TEST(PaddleModels, HostileFilesAreNotRead) {
  TempDir dir;
  const std::string fifo = dir.path() + "/ppocrv5_det.onnx";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = dir.path() + "/ppocrv5_cls.onnx";
  const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, std::int64_t{2} << 30), 0);
  ::close(fd);
  ScopedEnv models("SCANWICK_MODELS", dir.path());
  auto det = model::read_model_of(ModelKind::Detection);
  ASSERT_FALSE(det.has_value());
  EXPECT_NE(det.error().message.find("(not a regular file)"), std::string::npos) << det.error().message;
  auto cls = model::read_model_of(ModelKind::Classification);
  ASSERT_FALSE(cls.has_value());
  EXPECT_NE(cls.error().message.find("(2147483648 bytes, more than the 1073741824 bytes allowed)"), std::string::npos)
      << cls.error().message;
}

// Loads are kept per engine: shapes share one load, a failed load is not
// kept, and a new engine loads again.
TEST(PaddleModels, LoadsAreCachedPerEngine) {
  auto loader = std::make_shared<testing::FakeLoader>();
  ModelSet models({}, loader);
  EXPECT_FALSE(models.rec_model(64).has_value());
  EXPECT_FALSE(models.rec_model(64).has_value());
  EXPECT_EQ(loader->loads(ModelKind::Recognition), 2);
  loader->set(ModelKind::Recognition, testing::fake_rec({}));
  auto a = models.rec_model(64);
  auto b = models.rec_model(128);
  auto c = models.rec_model(64);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(loader->loads(ModelKind::Recognition), 3);
  EXPECT_EQ(a->get(), c->get());
  EXPECT_EQ((*b)->width, 128u);
  EXPECT_EQ((*a)->model.get(), (*b)->model.get());
  ModelSet other({}, loader);
  ASSERT_TRUE(other.rec_model(64).has_value());
  EXPECT_EQ(loader->loads(ModelKind::Recognition), 4);
}

image::Pixmap pixmap(std::uint32_t w, std::uint32_t h, image::PixmapColorspace cs, bool alpha,
                     std::vector<std::uint8_t> samples) {
  auto p = image::pixmap::from_samples8(w, h, cs, alpha, std::move(samples));
  EXPECT_TRUE(p.has_value());
  return *p;
}

TEST(PaddleAdaptor, PixmapToRgb) {
  using image::PixmapColorspace;
  struct Case {
    const char* name;
    image::Pixmap pixmap;
    std::vector<std::uint8_t> rgb;
  };
  const Case cases[] = {
      {"gray with alpha feeds the first byte to all three",
       pixmap(2, 1, PixmapColorspace::Gray, true, {10, 99, 200, 0}), {10, 10, 10, 200, 200, 200}},
      {"rgb as it is", pixmap(1, 1, PixmapColorspace::RGB, false, {1, 2, 3}), {1, 2, 3}},
      {"rgba drops alpha", pixmap(2, 1, PixmapColorspace::RGB, true, {1, 2, 3, 4, 5, 6, 7, 8}), {1, 2, 3, 5, 6, 7}},
      {"cmyk white, cyan, black",
       pixmap(3, 1, PixmapColorspace::CMYK, false, {0, 0, 0, 0, 255, 0, 0, 0, 10, 20, 30, 255}),
       {255, 255, 255, 0, 255, 255, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pixmap_to_rgb(c.pixmap), c.rgb);
  }
  // Bytes past the end of the samples read as 0.
  image::Pixmap short_rows = pixmap(2, 2, PixmapColorspace::RGB, false, std::vector<std::uint8_t>(12, 9));
  short_rows.stride = 9;
  EXPECT_EQ(pixmap_to_rgb(short_rows), (std::vector<std::uint8_t>{9, 9, 9, 9, 9, 9, 9, 9, 9, 0, 0, 0}));
}

TEST(PaddleAdaptor, LinesToWords) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<OcrLine> lines(4);
  lines[0].text = "two words", lines[0].x0 = 1, lines[0].y0 = 2, lines[0].x1 = 30, lines[0].y1 = 12, lines[0].score = 72;
  lines[1].text = "nan score", lines[1].score = nan;
  lines[2].text = "infinite box", lines[2].x1 = std::numeric_limits<double>::infinity();
  lines[3].text = "last", lines[3].score = 100;
  const std::vector<OcrWord> words = lines_to_words(lines);
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0].text, "two words");
  EXPECT_EQ(words[0].x1, 30);
  EXPECT_EQ(words[0].confidence, 72.0f);
  EXPECT_EQ(words[1].text, "last");
}

// The pieces of one row of the page that read the same way are one line
// of the page (the detector cuts a line at wide gaps); a new row, or a
// piece that reads another way, starts the next line. A dropped piece
// leaves no gap in the numbers. All are one block.
TEST(PaddleAdaptor, PiecesOfARowAreOneLine) {
  struct Piece {
    std::size_t row;
    std::uint8_t turn;
    float score;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Piece pieces[] = {{0, 0, 90}, {0, 0, 90}, {1, 0, nan}, {1, 0, 90}, {1, 2, 90}, {2, 0, 90}, {2, 0, 90}};
  std::vector<OcrLine> lines;
  for (const Piece& p : pieces) {
    OcrLine line;
    line.text = "w";
    line.x0 = 0, line.y0 = 0, line.x1 = 10, line.y1 = 10;
    line.score = p.score;
    line.row = p.row;
    line.turn = p.turn;
    lines.push_back(line);
  }
  const std::vector<OcrWord> words = lines_to_words(lines);
  std::vector<std::pair<std::int32_t, std::int32_t>> numbers;
  for (const OcrWord& w : words) numbers.emplace_back(w.block, w.line);
  EXPECT_EQ(numbers, (std::vector<std::pair<std::int32_t, std::int32_t>>{{0, 0}, {0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 3}}));
}

// A line's word sits in the text box along the line (not the padded box)
// and, across it, the type's size (two thirds of the padded box, about the
// text's centre); each character where the recogniser's columns put it:
// boundaries halfway between neighbours, the ends half a pitch out. A line
// read turned around runs from its far corner, its characters right to
// left.
TEST(PaddleAdaptor, CharactersWhereTheyWereRead) {
  OcrLine line;
  line.text = "ab cd";
  line.x0 = 0, line.y0 = 0, line.x1 = 100, line.y1 = 30, line.score = 90;
  line.quad = {{{0, 0}, {100, 0}, {100, 30}, {0, 30}}};
  line.text_quad = {{{10, 5}, {90, 5}, {90, 25}, {10, 25}}};
  struct Case {
    const char* name;
    bool turned;
    std::vector<float> columns;
    std::vector<std::pair<double, double>> xs;  // each character's left and right
  };
  const Case cases[] = {
      {"upright", false, {0.2f, 0.3f, 0.5f, 0.7f, 0.8f}, {{12.5, 25}, {25, 40}, {40, 60}, {60, 75}, {75, 87.5}}},
      {"turned", true, {0.2f, 0.3f, 0.5f, 0.7f, 0.8f}, {{75, 87.5}, {60, 75}, {40, 60}, {25, 40}, {12.5, 25}}},
      {"ends clamped to the text box", false, {0.05f, 0.3f, 0.5f, 0.7f, 0.95f},
       {{10, 20}, {20, 40}, {40, 60}, {60, 80}, {80, 90}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OcrLine read = line;
    read.columns = c.columns;
    if (c.turned) {
      for (std::size_t i = 0; i < 4; ++i) {
        read.quad[i] = line.quad[(i + 2) % 4];
        read.text_quad[i] = line.text_quad[(i + 2) % 4];
      }
      read.turn = 2;
    }
    const std::vector<OcrWord> words = lines_to_words({read});
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ((std::array<double, 4>{words[0].x0, words[0].y0, words[0].x1, words[0].y1}),
              (std::array<double, 4>{10, 5, 90, 25}));
    ASSERT_EQ(words[0].chars.size(), 5u);
    for (std::size_t k = 0; k < 5; ++k) {
      SCOPED_TRACE(k);
      EXPECT_NEAR(words[0].chars[k].x0, c.xs[k].first, 1e-3);
      EXPECT_NEAR(words[0].chars[k].x1, c.xs[k].second, 1e-3);
      EXPECT_NEAR(words[0].chars[k].y0, 5, 1e-3);
      EXPECT_NEAR(words[0].chars[k].y1, 25, 1e-3);
    }
  }
  // Columns that do not match the text (one per code point): no character
  // boxes; the padded box on request (image tables).
  line.columns = {0.5f};
  EXPECT_TRUE(lines_to_words({line})[0].chars.empty());
  line.columns = cases[0].columns;
  const OcrWord padded = lines_to_words({line}, true)[0];
  EXPECT_EQ((std::array<double, 4>{padded.x0, padded.y0, padded.x1, padded.y1}), (std::array<double, 4>{0, 0, 100, 30}));
  EXPECT_TRUE(padded.chars.empty());
}

TEST(PaddleAdaptor, EmptyRasterFails) {
  PaddleEngine engine(ModelSet({}, std::make_shared<testing::FakeLoader>()));
  image::Pixmap empty;
  empty.colorspace = image::PixmapColorspace::RGB;
  empty.n = 3;
  auto r = engine.recognize(empty, "eng", 72);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, OcrErrorKind::Unsupported);
  EXPECT_EQ(r.error().display(),
            "unsupported: scanwick: invalid argument: OcrImage::from_rgb: buffer length must equal width * height * 3 "
            "(reinstall `pagewren` and its `scanwick-models` dependency, or set SCANWICK_MODELS to a valid model "
            "directory)");
  EXPECT_FALSE(OcrImage::from_rgb(2, 2, std::vector<std::uint8_t>(11)).has_value());
  EXPECT_FALSE(OcrImage::from_rgb(0, 5, {}).has_value());
  EXPECT_FALSE(OcrImage::from_rgb(0xFFFFFFFFu, 0xFFFFFFFFu, std::vector<std::uint8_t>(3)).has_value());
  EXPECT_TRUE(OcrImage::from_rgb(2, 2, std::vector<std::uint8_t>(12)).has_value());
}

}  // namespace
}  // namespace pagewren::ocr::paddle
