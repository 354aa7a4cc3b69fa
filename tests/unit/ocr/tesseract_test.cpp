// The Tesseract driver: the TSV table, the engine of the environment, and
// runs of stand-in programs (shell scripts) that log what they were given
// and print what a test needs, with the temporary directory pointed at a
// folder of the test's own so that left-over files show.
#include "ocr/tesseract.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "image/pixmap.h"

namespace pagewren::ocr::tesseract {
namespace {

namespace fs = std::filesystem;

// The parser finds its columns by these names and not by position, as the case with another order
// shows. A test that changes the header therefore changes what is read from the rows.
constexpr std::string_view kHeader =
    "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext\n";

// The geometry is one string that already holds the tabs between left, top, width and height.
// Page, block, paragraph, line and word numbers are fixed at 1, so rows made here all belong to
// the same line.
std::string row(std::string_view level, std::string_view geometry, std::string_view conf, std::string_view text) {
  return std::string(level) + "\t1\t1\t1\t1\t1\t" + std::string(geometry) + "\t" + std::string(conf) + "\t" +
         std::string(text) + "\n";
}

TEST(ParseTsv, WordRows) {
  struct Case {
    const char* what;
    std::string tsv;
    std::vector<std::string> texts;
  };
  // The one row that passes each check. Most cases below change a single field of it, so a dropped
  // word points at that field.
  const std::string good = row("5", "10\t20\t30\t40", "95.5", "word");
  // A row gives a word only at level 5, with a readable confidence that is not -1, finite numbers,
  // a width and height above 0, and text left after trimming. Numbers may have spaces, a plus sign
  // or an exponent, so 4e1 is 40. The text column takes the rest of the row, tabs included, which
  // is why a text column in front swallows the fields after it. The white space trimmed from text
  // includes the em space, three bytes in UTF-8.
  const Case cases[] = {
      {"a word row", std::string(kHeader) + good, {"word"}},
      {"header only", std::string(kHeader), {}},
      {"empty output", "", {}},
      {"level 4", std::string(kHeader) + row("4", "10\t20\t30\t40", "95.5", "word"), {}},
      {"confidence -1", std::string(kHeader) + row("5", "10\t20\t30\t40", "-1", "word"), {}},
      {"unreadable confidence", std::string(kHeader) + row("5", "10\t20\t30\t40", "high", "word"), {}},
      {"width 0", std::string(kHeader) + row("5", "10\t20\t0\t40", "95.5", "word"), {}},
      {"height below 0", std::string(kHeader) + row("5", "10\t20\t30\t-4", "95.5", "word"), {}},
      {"unreadable left", std::string(kHeader) + row("5", "x\t20\t30\t40", "95.5", "word"), {}},
      {"infinite width", std::string(kHeader) + row("5", "10\t20\tinf\t40", "95.5", "word"), {}},
      {"text of spaces only", std::string(kHeader) + row("5", "10\t20\t30\t40", "95.5", "   "), {}},
      {"short row", std::string(kHeader) + "5\t1\t1\t1\t1\t1\t10\t20\t30\t40\t95.5\n", {}},
      {"no conf column", "level\tleft\ttop\twidth\theight\ttext\n5\t10\t20\t30\t40\tword\n", {}},
      {"columns in another order", "conf\theight\twidth\ttop\tleft\tlevel\ttext\n90\t40\t30\t20\t10\t5\tword\n",
       {"word"}},
      {"a text column before others takes them in",
       "text\tlevel\tleft\ttop\twidth\theight\tconf\nw\t5\t1\t2\t3\t4\t9\n",
       {"w\t5\t1\t2\t3\t4\t9"}},
      {"a tab inside the text is kept", std::string(kHeader) + row("5", "10\t20\t30\t40", "95.5", "a\tb "), {"a\tb"}},
      {"white space around numbers and text",
       std::string(kHeader) + row("5", " 10\t20 \t+30\t4e1", " 95.5 ", "\xE2\x80\x83w "),
       {"w"}},
      {"blank lines are skipped", std::string(kHeader) + "\n" + good + "\n", {"word"}},
      {"a last line without line feed", std::string(kHeader) + good.substr(0, good.size() - 1), {"word"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<OcrWord> words = parse_tsv(c.tsv);
    std::vector<std::string> texts;
    for (const OcrWord& w : words) texts.push_back(w.text);
    EXPECT_EQ(texts, c.texts);
  }
}

// Tesseract's block, paragraph and line numbers: each paragraph a block,
// each line a line, numbered from 0 in the table's order; a table without
// those columns leaves every word alone.
TEST(ParseTsv, LinesAndBlocks) {
  // Only the three numbers that decide the grouping and the text vary. The boxes are all the same,
  // so grouping cannot come from positions.
  const auto at = [](std::string_view block, std::string_view par, std::string_view line, std::string_view text) {
    return "5\t1\t" + std::string(block) + "\t" + std::string(par) + "\t" + std::string(line) + "\t1\t10\t20\t30\t40\t95\t" +
           std::string(text) + "\n";
  };
  const std::string table = std::string(kHeader) + at("1", "1", "1", "a") + at("1", "1", "1", "b") +
                            at("1", "1", "2", "c") + "4\t1\t1\t2\t1\t0\t10\t20\t30\t40\t-1\t\n" +
                            at("1", "2", "1", "d") + at("2", "1", "1", "e") + at("2", "1", "1", "f");
  const std::vector<OcrWord> words = parse_tsv(table);
  std::vector<std::pair<std::int32_t, std::int32_t>> numbers;
  for (const OcrWord& w : words) numbers.emplace_back(w.block, w.line);
  EXPECT_EQ(numbers, (std::vector<std::pair<std::int32_t, std::int32_t>>{{0, 0}, {0, 0}, {0, 1}, {1, 2}, {2, 3}, {2, 3}}));
  // Without the number columns the word is still read, and -1 marks that it has no block and no
  // line.
  const std::vector<OcrWord> bare = parse_tsv("level\tleft\ttop\twidth\theight\tconf\ttext\n5\t1\t2\t3\t4\t90\tw\n");
  ASSERT_EQ(bare.size(), 1u);
  EXPECT_EQ(bare[0].block, -1);
  EXPECT_EQ(bare[0].line, -1);
}

// The way each line's text runs, from its first word to its last; single
// words follow most words.
TEST(SetTurns, FromTheLinesWords) {
  // Boxes are 10 x 10 and in the same block, so the line number and the position are what tell the
  // words apart.
  const auto w = [](double x, double y, std::int32_t line) {
    OcrWord o;
    o.text = "w";
    o.x0 = x, o.y0 = y, o.x1 = x + 10, o.y1 = y + 10;
    o.block = 0;
    o.line = line;
    return o;
  };
  std::vector<OcrWord> words = {w(100, 10, 0), w(100, 50, 0), w(100, 90, 0),  // reads down
                                w(60, 90, 1),  w(60, 10, 1),                  // reads up
                                w(20, 10, 2),  w(20, 50, 2),                  // reads down
                                w(0, 0, 3)};                                  // alone
  set_turns(words);
  std::vector<int> turns;
  for (const OcrWord& o : words) turns.push_back(o.turn);
  EXPECT_EQ(turns, (std::vector<int>{1, 1, 1, 3, 3, 1, 1, 1}));
}

// The table gives a corner and a size, while a word holds two corners: x1 is 10 + 30 = 40 and y1
// is 20 + 40 = 60.
TEST(ParseTsv, BoxAndConfidence) {
  const std::vector<OcrWord> words = parse_tsv(std::string(kHeader) + row("5", "10\t20\t30\t40", "95.5", "word"));
  ASSERT_EQ(words.size(), 1u);
  EXPECT_EQ(words[0].x0, 10);
  EXPECT_EQ(words[0].y0, 20);
  EXPECT_EQ(words[0].x1, 40);
  EXPECT_EQ(words[0].y1, 60);
  EXPECT_EQ(words[0].confidence, 95.5F);
}

TEST(ParseTsv, CrlfLinesParseLikeLfLines) {
  const std::string lf = std::string(kHeader) + row("5", "10\t20\t30\t40", "95.5", "one") +
                         row("5", "50\t20\t30\t40", "80", "two");
  std::string crlf;
  // The header's line end is changed too. A carriage return kept there would become part of the
  // last column's name, text.
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const auto a = parse_tsv(lf), b = parse_tsv(crlf);
  ASSERT_EQ(a.size(), 2u);
  ASSERT_EQ(b.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(a[i].text, b[i].text);
    EXPECT_EQ(a[i].x0, b[i].x0);
    EXPECT_EQ(a[i].y1, b[i].y1);
  }
}

TEST(ParseTsv, TenThousandColumns) {
  // A row far wider than the header: everything after the text column is
  // the text.
  std::string wide = row("5", "1\t2\t3\t4", "50", "w");
  // Takes off the line feed so that the extra fields go on the same row; it is put back when the
  // row is parsed.
  wide.pop_back();
  for (int i = 0; i < 10000; ++i) wide += "\tx";
  const auto words = parse_tsv(std::string(kHeader) + wide + "\n");
  ASSERT_EQ(words.size(), 1u);
  // The letter w is one byte, and each of the 10,000 extra fields adds a tab and an x: 20,001
  // bytes.
  EXPECT_EQ(words[0].text.size(), 1u + 2u * 10000u);
  // A header of 10,000 columns with the seven names at its end.
  std::string header;
  for (int i = 0; i < 10000; ++i) header += "c\t";
  header += "level\tleft\ttop\twidth\theight\tconf\ttext\n";
  std::string data;
  // The row needs as many filler fields as the header, or the seven values would not line up with
  // their names.
  for (int i = 0; i < 10000; ++i) data += "0\t";
  data += "5\t1\t2\t3\t4\t50\tw\n";
  EXPECT_EQ(parse_tsv(header + data).size(), 1u);
}

// Sets or clears an environment variable for the scope.
class EnvVar {
 public:
  // The old value is copied before the variable changes, because the pointer from getenv may not
  // outlast setenv. The name is kept as a bare pointer and has to outlive the object, as string
  // literals do. The environment belongs to the whole process, so objects for the same variable
  // must end in the reverse order of their making.
  EnvVar(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  // A variable that was absent is removed again and not set to an empty string, since
  // config_from_env tells the two apart.
  ~EnvVar() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(ConfigFromEnv, ProgramAndDataFolder) {
  struct Case {
    std::optional<std::string> program_var, tessdata_var;
    std::string program;
    std::optional<std::string> tessdata;
  };
  // Unset gives the plain name tesseract and no data folder, whereas empty strings are taken as
  // they are. A program name that is not valid UTF-8 falls back to the default, but the same bytes
  // in the data folder are kept.
  const Case cases[] = {
      {std::nullopt, std::nullopt, "tesseract", std::nullopt},
      {"/opt/ocr/bin/tesseract", "/opt/ocr/data", "/opt/ocr/bin/tesseract", "/opt/ocr/data"},
      {"", "", "", ""},
      {"bad\xFFname", "raw\xFF", "tesseract", "raw\xFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    // Both objects live to the end of the loop's body, so the variables are in place while the
    // configuration is read and back to normal before the next case.
    EnvVar p("VARNE_TESSERACT", c.program_var), d("VARNE_TESSDATA", c.tessdata_var);
    const TesseractEngine engine = config_from_env().value();
    EXPECT_EQ(engine.program, c.program);
    EXPECT_EQ(engine.tessdata, c.tessdata);
    // No variable in these cases touches the mode. It is the 3 that follows --psm in the argument
    // list checked further down.
    EXPECT_EQ(engine.page_segmentation_mode, 3u);
  }
}

// A limit that is no number of seconds in range is refused, naming the
// value; unset or empty keeps the default.
TEST(ConfigFromEnv, TimeLimit) {
  struct Case {
    std::optional<std::string> var;
    std::optional<std::chrono::milliseconds> timeout;  // none: refused
  };
  // 0.0001 s is a tenth of a millisecond and comes out as 1 ms, not as a limit of zero. The
  // largest value accepted, 31536000 s, is 365 days. Spaces around the number are allowed, a unit
  // after it is not.
  const Case cases[] = {
      {std::nullopt, kDefaultTimeout}, {"", kDefaultTimeout},
      {"30", std::chrono::milliseconds{30'000}}, {" 0.25 ", std::chrono::milliseconds{250}},
      {"0.0001", std::chrono::milliseconds{1}}, {"31536000", std::chrono::milliseconds{31'536'000'000}},
      {"0", std::nullopt},   {"-5", std::nullopt}, {"nan", std::nullopt}, {"inf", std::nullopt},
      {"1e30", std::nullopt}, {"ten", std::nullopt}, {"30s", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.var.value_or("unset"));
    EnvVar t("VARNE_TIMEOUT", c.var);
    const auto engine = config_from_env();
    if (c.timeout) {
      ASSERT_TRUE(engine.has_value()) << engine.error().display();
      EXPECT_EQ(engine->timeout, *c.timeout);
    } else {
      ASSERT_FALSE(engine.has_value());
      // Reading the variable's value here relies on the table: the unset case expects a limit, so
      // each refused case has a string to quote.
      EXPECT_EQ(engine.error().display(),
                "invalid argument: VARNE_TIMEOUT must be a number of seconds above 0 and at most 31536000, not \"" +
                    *c.var + "\"");
    }
  }
}

// A file that cannot be opened reads as an empty string, so a log that was never written shows up
// as a failed comparison and not as an exception.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A line feed at the end adds no empty last line, while empty lines in between are kept.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) out.push_back(line);
  return out;
}

image::Pixmap small_raster() {
  auto p = image::pixmap::new_blank(8, 4, image::PixmapColorspace::RGB, false, 255);
  EXPECT_TRUE(p);
  return std::move(*p);
}

// A scratch folder that is the temporary directory of the test, and stand-in
// programs written into another.
class FakeTesseract : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be a writable array, because mkdtemp replaces the six X in place with the name it
    // picked.
    char tmpl[] = "/tmp/pagewren_tesseract_test_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // The temporary directory is kept apart from the programs and from the logs in the root, so
    // whatever is found in it was left by the engine.
    fs::create_directory(root_ / "tmp");
    fs::create_directory(root_ / "bin");
    tmpdir_.emplace("TMPDIR", (root_ / "tmp").string());
    // Cleared so that a value from the surrounding environment cannot reach the program and pass
    // for one set by the engine.
    tessdata_prefix_.emplace("TESSDATA_PREFIX", std::nullopt);
  }
  void TearDown() override {
    // The variables are restored first, in the reverse order of SetUp, so TMPDIR no longer names
    // the folder when it is deleted.
    tessdata_prefix_.reset();
    tmpdir_.reset();
    fs::remove_all(root_);
  }

  // A new program running `body` under /bin/sh; its argument list and its
  // TESSDATA_PREFIX are logged into the files "argv" and "env".
  std::string script(const std::string& body) {
    // The counter gives each script its own file, so one test can use several. The logs are
    // shared, and each run overwrites them, so they describe the latest one.
    const fs::path p = root_ / "bin" / ("tesseract" + std::to_string(scripts_++));
    // The expansion without a colon prints unset only when the variable is absent; an empty one
    // would print an empty line. The stream is a temporary and closes the file at the end of the
    // statement, before anything tries to run it.
    std::ofstream(p) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << (root_ / "argv").string()
                     << "'\necho \"${TESSDATA_PREFIX-unset}\" > '" << (root_ / "env").string() << "'\n"
                     << body << "\n";
    // The engine starts the file directly and not through a shell, so it needs the execute
    // permission.
    fs::permissions(p, fs::perms::owner_all);
    return p.string();
  }

  std::vector<std::string> argv() { return lines_of(read_file(root_ / "argv")); }
  std::string env() { return read_file(root_ / "env"); }
  std::vector<fs::path> left_in_tmp() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(root_ / "tmp")) out.push_back(e.path());
    return out;
  }
  // Repeats the engine's own naming, process id and then running number. The two have to be
  // changed together, or the tests on arguments and on the planted link fail.
  std::string temp_name(std::uint64_t n) {
    return (root_ / "tmp" / ("pagewren_ocr_" + std::to_string(::getpid()) + "_" + std::to_string(n) + ".png"))
        .string();
  }

  // The time limit and the segmentation mode stay at the engine's defaults; tests that need
  // another limit build their own engine.
  Result<std::vector<OcrWord>> run(const std::string& program, std::optional<std::string> tessdata = std::nullopt) {
    TesseractEngine engine;
    engine.program = program;
    engine.tessdata = std::move(tessdata);
    return engine.recognize(small_raster(), "eng", 300.0F);
  }

  fs::path root_;
  int scripts_ = 0;
  // Optional because the folder's name is known only in SetUp, and so that TearDown can end them
  // at a chosen moment.
  std::optional<EnvVar> tmpdir_, tessdata_prefix_;
};

TEST_F(FakeTesseract, RunsTheProgramOnAPngFileAndReadsItsTable) {
  const std::string tsv = std::string(kHeader) + row("5", "10\t20\t30\t40", "95.5", "word");
  // The program sees a complete PNG file, which is gone afterwards.
  const std::string program =
      script("head -c 8 \"$1\" | od -An -c | tr -d ' \\n' > '" + (root_ / "magic").string() + "'\nprintf '" +
             "%s' '" + tsv + "'");
  // Looks at the next number without using it up: the run below takes n, and asking again
  // afterwards gives n + 1.
  const std::uint64_t n = next_file_number();
  auto words = run(program);
  ASSERT_TRUE(words) << words.error().display();
  ASSERT_EQ(words->size(), 1u);
  EXPECT_EQ((*words)[0].text, "word");
  // The file comes first and the output format, tsv, last. The resolution of 300.0 is written
  // without decimals.
  EXPECT_EQ(argv(),
            (std::vector<std::string>{temp_name(n), "stdout", "--dpi", "300", "--psm", "3", "-l", "eng", "tsv"}));
  EXPECT_EQ(env(), "unset\n");
  // These are the eight bytes that begin a PNG file as od prints them: 211 and 032 are octal for
  // 0x89 and 0x1A. Finding them shows that the file was already written when the program started.
  EXPECT_EQ(read_file(root_ / "magic"), "211PNG\\r\\n032\\n");
  EXPECT_TRUE(left_in_tmp().empty());
  EXPECT_EQ(next_file_number(), n + 1);
}

TEST_F(FakeTesseract, DataFolderIsHandedOnAsTessdataPrefix) {
  // The output is a header with one column, which parses to no words and is not an error. The
  // space in the folder's name shows that it arrives in one piece.
  auto words = run(script("echo level"), "/data with space");
  ASSERT_TRUE(words) << words.error().display();
  EXPECT_TRUE(words->empty());
  EXPECT_EQ(env(), "/data with space\n");
}

TEST_F(FakeTesseract, FailuresOfTheProgram) {
  struct Case {
    const char* what;
    std::string program;
    std::string text;
  };
  const std::string not_executable = (root_ / "bin" / "plain").string();
  // A new file has no execute permission, which gives the error for permission and not the one for
  // a missing file.
  std::ofstream(not_executable) << "not a program\n";
  // A program that ran and failed is told apart from one that could not be started. Standard error
  // is trimmed and follows the status; with none, as after the signal, the message ends at the
  // colon. The byte 0xFF is not UTF-8 and is replaced by U+FFFD. The last name is built with its
  // length, 9, because a plain literal would end at the NUL byte.
  const Case cases[] = {
      {"exit 1", script("echo ' boom' >&2\nexit 1"), "unsupported: tesseract failed (exit status: 1): boom"},
      {"a signal", script("kill -9 $$"), "unsupported: tesseract failed (signal: 9 (SIGKILL)): "},
      {"invalid UTF-8 on standard error", script("printf 'bad \\377\\n' >&2\nexit 3"),
       "unsupported: tesseract failed (exit status: 3): bad \xEF\xBF\xBD"},
      {"missing program", "/nonexistent/tesseract",
       "unsupported: tesseract not available (binary \"/nonexistent/tesseract\"): No such file or directory (os "
       "error 2)"},
      {"empty name", "",
       "unsupported: tesseract not available (binary \"\"): No such file or directory (os error 2)"},
      {"not executable", not_executable,
       "unsupported: tesseract not available (binary \"" + not_executable +
           "\"): Permission denied (os error 13)"},
      {"a NUL byte in the name", std::string("tess\0ract", 9),
       "unsupported: tesseract not available (binary \"tess\\0ract\"): Invalid argument (os error 22)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto words = run(c.program);
    ASSERT_FALSE(words);
    EXPECT_EQ(words.error().kind, OcrErrorKind::Unsupported);
    EXPECT_EQ(words.error().display(), c.text);
    // The image file is removed on these paths too, whether or not the program was ever started.
    EXPECT_TRUE(left_in_tmp().empty());
  }
}

TEST_F(FakeTesseract, APlantedLinkIsNotFollowed) {
  const fs::path victim = root_ / "victim";
  std::ofstream(victim) << "keep";
  // The next number tells which name the engine will try first, so the link can be put exactly
  // there.
  const std::uint64_t n = next_file_number();
  fs::create_symlink(victim, temp_name(n));
  auto words = run(script("echo level"));
  ASSERT_TRUE(words) << words.error().display();
  // The engine finds the name taken and moves on to the next number instead of opening what is
  // there.
  EXPECT_EQ(argv().at(0), temp_name(n + 1));
  EXPECT_EQ(read_file(victim), "keep");
  // The link was someone else's: it stays, nothing of ours does.
  EXPECT_EQ(left_in_tmp(), std::vector<fs::path>{fs::path(temp_name(n))});
  EXPECT_TRUE(fs::is_symlink(temp_name(n)));
}

TEST_F(FakeTesseract, AnUnwritableTemporaryDirectoryIsAnIoError) {
  // This folder is never created, so the image file cannot be made. The object ends with the
  // test's body, before TearDown restores the outer value.
  EnvVar tmp("TMPDIR", (root_ / "missing").string());
  auto words = run(script("echo level"));
  ASSERT_FALSE(words);
  EXPECT_EQ(words.error().kind, OcrErrorKind::Io);
}

TEST_F(FakeTesseract, FloodedPipesEndInAClearErrorQuickly) {
  // 10 MB on standard error, then 100 MB on standard output, from a child
  // process of the script.
  const auto start = std::chrono::steady_clock::now();
  // The 10 MB alone stay below the limit of 16777216 bytes, 16 MiB, and the 100 MB go past it. The
  // sleep keeps the script alive, so an engine that waited for it to exit would miss the bound of
  // 20 seconds.
  auto words = run(script("yes e | head -c 10000000 >&2\nyes o | head -c 100000000\nsleep 30"));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(words);
  EXPECT_EQ(words.error().display(), "unsupported: tesseract output too large (more than 16777216 bytes)");
  EXPECT_LT(took, std::chrono::seconds(20));
  EXPECT_TRUE(left_in_tmp().empty());
}

// A program that hangs, writing or not, or that closes its pipes and keeps
// running, is killed at the time limit with what it started.
TEST_F(FakeTesseract, AHungProgramEndsAtTheTimeLimit) {
  // The first program is silent. The second closes both pipes, so the end of its output must not
  // be taken for its end. The third keeps writing, so new output must not put off the limit.
  for (const char* body : {"sleep 30", "exec >&- 2>&-\nsleep 30", "while :; do echo x >&2; sleep 0.01; done"}) {
    SCOPED_TRACE(body);
    TesseractEngine engine;
    engine.program = script(body);
    engine.timeout = std::chrono::milliseconds{300};
    const auto start = std::chrono::steady_clock::now();
    auto words = engine.recognize(small_raster(), "eng", 300.0F);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(words);
    EXPECT_EQ(words.error().display(),
              "unsupported: tesseract timed out after 0.3 s (set VARNE_TIMEOUT to allow longer)");
    // The lower bound shows that the program was given its full time, the upper one that nobody
    // waited for the sleep of 30 seconds.
    EXPECT_GE(took, std::chrono::milliseconds{300});
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_TRUE(left_in_tmp().empty());
  }
  // Within the limit the words come back as ever.
  const std::string tsv = std::string(kHeader) + row("5", "10\t20\t30\t40", "95.5", "word");
  TesseractEngine engine;
  engine.program = script("sleep 0.1\nprintf '%s' '" + tsv + "'");
  // Far more than the 0.1 s the script sleeps, so a slow machine does not turn this into a
  // timeout.
  engine.timeout = std::chrono::milliseconds{5000};
  auto words = engine.recognize(small_raster(), "eng", 300.0F);
  ASSERT_TRUE(words) << words.error().display();
  EXPECT_EQ(words->size(), 1u);
}

TEST_F(FakeTesseract, MuchOnBothPipesStillGivesTheWords) {
  // Standard error far past a pipe's buffer while standard output is
  // written too: read together, neither blocks the child.
  const std::string tsv = std::string(kHeader) + row("5", "10\t20\t30\t40", "95.5", "word");
  // The table sits between two floods of 3 MB. Reading standard output to its end first would
  // leave the script stuck on a full standard error pipe, and it would never get to print the
  // table.
  auto words = run(script("yes e | head -c 3000000 >&2\nprintf '%s' '" + tsv + "'\nyes e | head -c 3000000 >&2"));
  ASSERT_TRUE(words) << words.error().display();
  EXPECT_EQ(words->size(), 1u);
}

}  // namespace
}  // namespace pagewren::ocr::tesseract
