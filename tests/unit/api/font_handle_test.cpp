// Font files read for the standalone font handles: regular files only,
// bounded in size, and nothing that could block or stream without end.
#include "api/font_handle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "api/open.h"

namespace pagewren::api {
namespace {

namespace fs = std::filesystem;

class FontFiles : public ::testing::Test {
 protected:
  // The process id in the name keeps test processes running at the same time out of each other's
  // files.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("pagewren-font-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

TEST_F(FontFiles, RegularFilesUpToTheLimit) {
  const std::string p = path("small.bin");
  // The temporary stream is destroyed at the end of the statement, so the ten bytes are on file
  // before the read below.
  std::ofstream(p) << "0123456789";
  auto read = read_regular_file(p, 10);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, "0123456789");
  auto over = read_regular_file(p, 9);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, ApiErrorKind::Io);
  EXPECT_EQ(over.error().text, "file is larger than 9 bytes");
  // Opening for output and closing at once leaves an empty file, which must read as an empty
  // string and not as an error.
  std::ofstream(path("empty.bin"));
  auto empty = read_regular_file(path("empty.bin"), 10);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST_F(FontFiles, AnythingElseFailsAtOnce) {
  const std::string fifo = path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto start = std::chrono::steady_clock::now();
  auto from_fifo = read_font_file(fifo);  // no writer: a blocking open would wait for ever
  // The bound is generous; it only has to tell a prompt refusal from a wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ASSERT_FALSE(from_fifo);
  EXPECT_EQ(from_fifo.error().text, "not a regular file");

  struct Case {
    std::string path;
    std::string text;
  };
  // /dev/zero never ends, so it must be refused by its type. A directory gets the system's own
  // message instead.
  const Case cases[] = {
      {"/dev/zero", "not a regular file"},
      {dir_.string(), "Is a directory (os error 21)"},
      {path("missing.ttf"), "No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto read = read_font_file(c.path);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, ApiErrorKind::Io);
    EXPECT_EQ(read.error().text, c.text);
  }
}

TEST(FontHandle, ProgramsAndGlyphNames) {
  auto bad = font_from_program("not a font", "helv");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, ApiErrorKind::Unsupported);
  EXPECT_EQ(standard_font("tiro").name(), "Times-Roman");
  // The suffix from the dot on is ignored, leaving "A", which is 65. An unknown name gives the
  // replacement character U+FFFD.
  EXPECT_EQ(glyph_name_to_unicode("A.sc"), 65u);
  EXPECT_EQ(glyph_name_to_unicode("no-such-glyph"), 0xFFFDu);
  EXPECT_EQ(unicode_to_glyph_name(0x1F600), "uni1F600");
  // 0xD800 is a surrogate, not a character, so it has no name.
  EXPECT_EQ(unicode_to_glyph_name(0xD800), "");
}

}  // namespace
}  // namespace pagewren::api
