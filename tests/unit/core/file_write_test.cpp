// Writing output files: links followed and kept, permissions and hard links
// kept, new files with the default mode, failures that leave the old file
// alone, and the error texts.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/file_write.h"

namespace pagewren::core {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty folder of its own. The process id and the test name are both in the
// path, so tests running at the same time in separate processes do not share files. SetUp clears
// the folder first, in case an earlier run with the same id left it behind.
class FileWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("pagewren_file_write_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path at(const std::string& name) const { return dir_ / name; }
  // A file that cannot be opened reads as an empty string, so a missing file shows up as a content
  // mismatch.
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  // The stream is a temporary and closes at the end of the statement, so the text is in the file
  // before the next call looks at it.
  static void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
  static mode_t mode(const fs::path& p) {
    struct stat st {};
    // EXPECT is used because an ASSERT cannot return from a function that has a result. The mask
    // on the next line drops the file type and keeps the permission and special bits.
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
  }
  // Only the target itself (and its links) may remain: no temporary files.
  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }

  fs::path dir_;
};

TEST_F(FileWrite, ReplacesAPrivateFileKeepingItsMode) {
  put(at("a.pdf"), "old");
  ASSERT_EQ(::chmod(at("a.pdf").c_str(), 0600), 0);
  ASSERT_TRUE(write_file_atomic(at("a.pdf").string(), "new bytes"));
  EXPECT_EQ(read(at("a.pdf")), "new bytes");
  EXPECT_EQ(mode(at("a.pdf")), 0600u);
  EXPECT_EQ(entries(), 1u);

  // A second mode shows that the bits are taken from the existing file and are not a fixed 0600.
  ASSERT_EQ(::chmod(at("a.pdf").c_str(), 0640), 0);
  ASSERT_TRUE(write_file_atomic(at("a.pdf").string(), "again"));
  EXPECT_EQ(mode(at("a.pdf")), 0640u);
}

TEST_F(FileWrite, NewFileTakesTheDefaultMode) {
  // With this mask a new file gets 0666 & ~027 = 0640. The mask belongs to the whole process, so
  // it is put back right after the write, before an assertion can leave the test.
  const mode_t mask = ::umask(027);
  auto r = write_file_atomic(at("new.pdf").string(), "fresh");
  ::umask(mask);
  ASSERT_TRUE(r);
  EXPECT_EQ(read(at("new.pdf")), "fresh");
  EXPECT_EQ(mode(at("new.pdf")), 0640u);
}

TEST_F(FileWrite, FollowsSymbolicLinksAndKeepsThem) {
  fs::create_directories(dir_ / "real");
  put(at("real/a.pdf"), "old");
  ASSERT_EQ(::chmod(at("real/a.pdf").c_str(), 0600), 0);
  // A relative link to a relative link: both resolved from their own folder.
  fs::create_symlink("real/a.pdf", at("l1.pdf"));
  // The link text is relative to the folder that holds the link, so the chain runs l2.pdf, l1.pdf,
  // real/a.pdf.
  fs::create_symlink("l1.pdf", at("l2.pdf"));
  ASSERT_TRUE(write_file_atomic(at("l2.pdf").string(), "through links"));
  // Renaming a new file over the path as given would replace the link with a regular file.
  EXPECT_TRUE(fs::is_symlink(at("l1.pdf")));
  EXPECT_TRUE(fs::is_symlink(at("l2.pdf")));
  EXPECT_EQ(read(at("real/a.pdf")), "through links");
  EXPECT_EQ(mode(at("real/a.pdf")), 0600u);
  // One entry means that no temporary file was left beside the real target, which is not the
  // folder of the links.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "real"), fs::directory_iterator()), 1);

  // A dangling link: the file is created where the link points.
  fs::create_symlink("real/b.pdf", at("dangling.pdf"));
  ASSERT_TRUE(write_file_atomic(at("dangling.pdf").string(), "created"));
  EXPECT_TRUE(fs::is_symlink(at("dangling.pdf")));
  EXPECT_EQ(read(at("real/b.pdf")), "created");
}

TEST_F(FileWrite, HardLinkedTargetIsWrittenInPlace) {
  put(at("a.pdf"), "old contents");
  fs::create_hard_link(at("a.pdf"), at("b.pdf"));
  // Renaming a new file into place would leave b.pdf with the old contents and a link count of 1.
  // The new text is also shorter than the old, so the file must be cut to length.
  ASSERT_TRUE(write_file_atomic(at("a.pdf").string(), "shared"));
  EXPECT_EQ(fs::hard_link_count(at("a.pdf")), 2u);
  EXPECT_EQ(read(at("a.pdf")), "shared");
  EXPECT_EQ(read(at("b.pdf")), "shared");
  EXPECT_EQ(entries(), 2u);
}

TEST_F(FileWrite, FailuresKeepTheOldFileAndReadLikeOpening) {
  struct Case {
    std::string path;
    int errnum;
    std::string text;
  };
  fs::create_directories(dir_ / "sub");
  // A missing parent folder, a path that is a folder, and an empty path. Each must give the error
  // number and the text of the matching system error.
  const Case cases[] = {
      {(dir_ / "missing" / "x.pdf").string(), ENOENT, "No such file or directory (os error 2)"},
      {(dir_ / "sub").string(), EISDIR, "Is a directory (os error 21)"},
      {"", ENOENT, "No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = write_file_atomic(c.path, "data");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, CoreErrorKind::Io);
    EXPECT_EQ(r.error().io_errno, c.errnum);
    EXPECT_EQ(r.error().display(), "io error: " + c.text);
  }

  // A folder the process may not write to: the rename never happens.
  if (::geteuid() != 0) {
    put(at("sub/a.pdf"), "old");
    // Mode 0500 lets the folder be listed and entered but allows no new entries. The superuser is
    // not held back by it, hence the check of the user id above.
    ASSERT_EQ(::chmod((dir_ / "sub").c_str(), 0500), 0);
    auto r = write_file_atomic(at("sub/a.pdf").string(), "new");
    ::chmod((dir_ / "sub").c_str(), 0700);
    // Write permission is already back at this point, so TearDown can remove the folder even if
    // this assertion ends the test.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().io_errno, EACCES);
    EXPECT_EQ(read(at("sub/a.pdf")), "old");
    // Besides the untouched old file, the failed write must leave no temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "sub"), fs::directory_iterator()), 1);
  }
}

}  // namespace
}  // namespace pagewren::core
