// Image sources (data: URIs, local files, refused remote addresses), the
// file checks, and what decoding gives: JPEG passed through, other formats
// as samples composited over white.
#include "markdown/images.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/base64.h"
#include "image/pixmap.h"
#include "image/pixmap_encode.h"
#include "markdown_test_support.h"

namespace pagewren::markdown::images {
namespace {

namespace fs = std::filesystem;

// Encodes a real PNG in memory, so the tests need no image files of their own. `samples` is
// interleaved by pixel with alpha last: a 3 x 1 RGB image with alpha takes 3 * 4 = 12 values.
std::string png(std::uint32_t w, std::uint32_t h, image::PixmapColorspace cs, bool alpha, std::vector<std::uint8_t> samples) {
  auto pm = image::pixmap::from_samples8(w, h, cs, alpha, std::move(samples));
  EXPECT_TRUE(pm);
  auto bytes = image::pixmap::encode_png_vec(*pm);
  EXPECT_TRUE(bytes);
  return std::string(bytes->begin(), bytes->end());
}

// The marker segments of a JPEG up to its frame header; enough for a
// header read.
std::string jpeg_header(std::uint16_t w, std::uint16_t h, std::uint8_t components) {
  std::string j = "\xFF\xD8\xFF\xE0";
  // The explicit lengths here and below keep the NUL bytes; a plain literal would end at the first
  // one. The segment's own length, 0x0010, counts its two length bytes too: 16 in all.
  j += std::string("\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 16);
  j += std::string("\xFF\xC0\x00\x11\x08", 5);
  // A frame header stores height before width, high byte first, so 20 x 10 is written as 00 0A 00
  // 14.
  j += static_cast<char>(h >> 8);
  j += static_cast<char>(h & 0xFF);
  j += static_cast<char>(w >> 8);
  j += static_cast<char>(w & 0xFF);
  j += static_cast<char>(components);
  // Three bytes per component, as a frame header lays them out. No scan follows, so there are no
  // pixels to decode.
  j += std::string(3 * components, '\x01');
  return j + "\xFF\xD9";
}

// The label says PNG whatever the bytes are. The JPEG test passes its files through here too, so
// the format has to come from the content.
std::string data_uri(const std::string& bytes) { return "data:image/png;base64," + core::base64_encode(bytes); }

class MarkdownImages : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id plus test name keeps tests that run at the same time out of each other's
    // directory.
    dir_ = fs::temp_directory_path() / ("pagewren_md_images_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run with the same id may have left; an old FIFO would make mkfifo
    // fail.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "sub");
    options_.base_dir = dir_.string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write(const fs::path& name, const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the test goes on to read it.
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }

  fs::path dir_;
  Options options_;
};

// Whitespace inside the payload is skipped, but padding in the middle (QUJD=QQ) or a lone fifth
// character (QUJDR, whose last six bits make no byte) is an error. http and https match in any
// letter case, while `data:` and `;base64` match in lower case only, so DATA: falls through to the
// rules for local paths.
TEST_F(MarkdownImages, SourceErrors) {
  const std::string grey = png(1, 1, image::PixmapColorspace::Gray, false, {7});
  const struct {
    std::string source;
    // Set for the remote addresses, so that a missing base_dir can't be why they are refused;
    // unset for data: URIs, which need none.
    bool base_dir;
    const char* error;  // empty: prepared
  } cases[] = {
      {data_uri(grey), false, ""},
      {"data:;base64," + core::base64_encode(grey), false, ""},
      {"data:;base64,\n" + core::base64_encode(grey).insert(4, "\r\n "), false, ""},
      {"data:image/png;charset=utf-8," + core::base64_encode(grey), false,
       "unsupported: markdown_to_pdf: only base64 data: URIs are supported"},
      {"data:,abc", false, "unsupported: markdown_to_pdf: only base64 data: URIs are supported"},
      {"data:image/png;BASE64,abc", false, "unsupported: markdown_to_pdf: only base64 data: URIs are supported"},
      {"data:image/png;base64", false, "invalid argument: markdown_to_pdf: malformed data: URI (no comma)"},
      {"data:;base64,QUJD=QQ", false, "invalid argument: markdown_to_pdf: invalid base64 in data: URI"},
      {"data:;base64,QUJDR", false, "invalid argument: markdown_to_pdf: invalid base64 in data: URI"},
      {"data:;base64,", false, "invalid argument: markdown_to_pdf: unrecognized image format"},
      {"data:;base64," + core::base64_encode("hello there"), false,
       "invalid argument: markdown_to_pdf: unrecognized image format"},
      {"HTTPS://example.com/a.png", true,
       "unsupported: markdown_to_pdf: remote image URLs are not fetched (local paths and data: URIs only)"},
      {"ftp://host/a.png", true,
       "unsupported: markdown_to_pdf: remote image URLs are not fetched (local paths and data: URIs only)"},
      {"hTtP:a.png", true,
       "unsupported: markdown_to_pdf: remote image URLs are not fetched (local paths and data: URIs only)"},
      {"x/data://y", true,
       "unsupported: markdown_to_pdf: remote image URLs are not fetched (local paths and data: URIs only)"},
      {"a.png", false, "invalid argument: markdown_to_pdf: relative image path requires base_dir"},
      {"", false, "invalid argument: markdown_to_pdf: relative image path requires base_dir"},
      {"DATA:;base64,AAAA", false, "invalid argument: markdown_to_pdf: relative image path requires base_dir"},
      {"c:missing.png", true,  // a colon alone is local
       "io error: markdown_to_pdf: image \"c:missing.png\" cannot be read (No such file or directory)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source.substr(0, 60));
    Options o;
    if (c.base_dir) o.base_dir = dir_.string();
    const auto p = prepare_image(c.source, o);
    if (std::string_view(c.error).empty()) {
      ASSERT_TRUE(p) << p.error().display();
      EXPECT_EQ(p->width, 1u);
    } else {
      ASSERT_FALSE(p);
      EXPECT_EQ(p.error().display(), c.error);
    }
  }
}

TEST_F(MarkdownImages, FilesArePlainFilesOfBoundedSize) {
  const std::string grey = png(2, 1, image::PixmapColorspace::Gray, false, {7, 9});
  write("sub/a.png", grey);
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
  // file check made after a plain open would hang the test.
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  {
    const int fd = ::open((dir_ / "big.png").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // The file reads as zeros and has no image signature, so the "too large" error also shows that
    // size is checked before format.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kMaxImageFileBytes) + 1), 0);  // sparse
    ::close(fd);
  }
  // /dev/null is no regular file either, yet its error is about leaving base_dir: that check comes
  // first. A path with `..` passes if it ends up inside.
  const struct {
    std::string source;
    const char* error;
  } cases[] = {
      {"sub/a.png", ""},
      {"sub/../sub/a.png", ""},
      {(dir_ / "sub/a.png").string(), ""},  // absolute, inside base_dir
      {"sub", "invalid argument: markdown_to_pdf: image file is not a regular file (image \"sub\")"},
      {"fifo", "invalid argument: markdown_to_pdf: image file is not a regular file (image \"fifo\")"},
      {"/dev/null", "invalid argument: markdown_to_pdf: image path leaves base_dir (image \"/dev/null\")"},
      {"big.png", "invalid argument: markdown_to_pdf: image file too large (image \"big.png\")"},
      {"missing.png", "io error: markdown_to_pdf: image \"missing.png\" cannot be read (No such file or directory)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const auto p = prepare_image(c.source, options_);
    if (std::string_view(c.error).empty()) {
      ASSERT_TRUE(p) << p.error().display();
      EXPECT_EQ(p->bytes, std::string("\x07\x09", 2));
    } else {
      ASSERT_FALSE(p);
      EXPECT_EQ(p.error().display(), c.error);
    }
  }
  const auto missing = prepare_image("missing.png", options_);
  EXPECT_EQ(missing.error().kind, core::CoreErrorKind::Io);
  EXPECT_EQ(missing.error().io_errno, ENOENT);
}

TEST_F(MarkdownImages, DecodedSamplesOverWhite) {
  // RGBA: opaque red, fully transparent black, half-transparent blue.
  const auto rgba = prepare_image(
      data_uri(png(3, 1, image::PixmapColorspace::RGB, true, {255, 0, 0, 255, 0, 0, 0, 0, 0, 0, 255, 128})), options_);
  ASSERT_TRUE(rgba) << rgba.error().display();
  EXPECT_TRUE(rgba->raw);
  // For raw samples 0 is RGB and 1 is grey. For a JPEG the same field holds the component count,
  // so its meaning depends on `raw`.
  EXPECT_EQ(rgba->color, 0);
  const std::vector<std::uint8_t> got(rgba->bytes.begin(), rgba->bytes.end());
  // 128/255 of the colour and the rest of white: 255 * (127/255) = 127.
  EXPECT_EQ(got, (std::vector<std::uint8_t>{255, 0, 0, 255, 255, 255, 127, 127, 255}));

  // Alpha 0 turns the black sample white (0xFF); alpha 255 keeps 100 (0x64) as it is.
  const auto grey_alpha =
      prepare_image(data_uri(png(2, 1, image::PixmapColorspace::Gray, true, {0, 0, 100, 255})), options_);
  ASSERT_TRUE(grey_alpha);
  EXPECT_EQ(grey_alpha->color, 1);
  EXPECT_EQ(grey_alpha->bytes, std::string("\xFF\x64", 2));

  // The signature is a valid PNG one, so the data is recognized and fails later, in decoding, with
  // another message than unknown bytes get.
  const auto corrupt = prepare_image("data:;base64," + core::base64_encode("\x89PNG\r\n\x1a\n garbage"), options_);
  ASSERT_FALSE(corrupt);
  EXPECT_EQ(corrupt.error().display(), "invalid argument: markdown_to_pdf: image decode failed");
}

TEST_F(MarkdownImages, JpegFilesPassThrough) {
  for (const std::uint8_t components : {1, 3, 4}) {
    SCOPED_TRACE(components);
    const std::string file = jpeg_header(20, 10, components);
    const auto p = prepare_image(data_uri(file), options_);
    ASSERT_TRUE(p) << p.error().display();
    EXPECT_FALSE(p->raw);
    EXPECT_EQ(p->color, components);
    EXPECT_EQ(p->width, 20u);
    EXPECT_EQ(p->height, 10u);
    EXPECT_EQ(p->bytes, file);
  }
  // Either side being zero is enough to refuse a header that is otherwise like the one accepted
  // above.
  for (const auto& [w, h] : {std::pair{0, 10}, std::pair{10, 0}}) {
    const auto zero = prepare_image(data_uri(jpeg_header(w, h, 3)), options_);
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error().display(), "invalid argument: markdown_to_pdf: unparseable JPEG image");
  }
}

TEST_F(MarkdownImages, LoadImagesWalksInDocumentOrderAndStopsAtTheFirstError) {
  write("a.png", png(1, 1, image::PixmapColorspace::Gray, false, {1}));
  write("b.png", png(2, 2, image::PixmapColorspace::Gray, false, {1, 2, 3, 4}));
  // The images sit at top level, in a quote, in a list item and in a table cell, so the walk has
  // to descend into nested blocks. `blocks` is not const because load_images writes each image's
  // index into its block.
  auto blocks = testing::parse("![](a.png)\n\n> ![](b.png)\n\n- x\n\n  ![](a.png)\n\n| ![](b.png) |\n|-|").blocks;
  const auto images = load_images(blocks, options_);
  ASSERT_TRUE(images) << images.error().display();
  // a.png is used twice and counted twice: entries are per use, not per file.
  ASSERT_EQ(images->size(), 3u);  // the one in the table cell is gone
  EXPECT_EQ((*images)[1].width, 2u);
  EXPECT_EQ(std::get<ImageBlock>(blocks[0].v).image, 0u);
  EXPECT_EQ(std::get<ImageBlock>(std::get<QuoteBlock>(blocks[1].v).blocks[0].v).image, 1u);

  // The first image loads and the second is missing; the whole call fails instead of returning a
  // partial list.
  auto broken = testing::parse("![](a.png)\n\n![](nope.png)").blocks;
  const auto failed = load_images(broken, options_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, core::CoreErrorKind::Io);
}

}  // namespace
}  // namespace pagewren::markdown::images
