// Animated GIF frames composed on the canvas: sub-rectangles, transparent
// indices and the three disposals that change what the next frame starts
// from.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "image/imagedoc.h"

namespace pagewren::image::imagedoc {
namespace {

struct GifFrame {
  int left, width;
  std::vector<GifByteType> indices;  // one row
  int disposal;
  int transparent;  // -1: none
};

// A GIF of a 4 x 1 canvas with the palette red, green, blue, white.
std::string gif_of(const std::vector<GifFrame>& frames) {
  std::string out;
  const OutputFunc write = [](GifFileType* gif, const GifByteType* bytes, int n) {
    static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(n));
    return n;
  };
  int error = 0;
  GifFileType* gif = EGifOpen(&out, write, &error);
  EXPECT_NE(gif, nullptr);
  if (gif == nullptr) return out;
  const GifColorType colors[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  ColorMapObject* map = GifMakeMapObject(4, colors);
  EGifSetGifVersion(gif, true);
  EXPECT_EQ(EGifPutScreenDesc(gif, 4, 1, 2, 0, map), GIF_OK);
  for (const GifFrame& f : frames) {
    const GifByteType control[4] = {static_cast<GifByteType>(f.disposal << 2 | (f.transparent >= 0 ? 1 : 0)), 0, 0,
                                    static_cast<GifByteType>(f.transparent >= 0 ? f.transparent : 0)};
    EXPECT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control), GIF_OK);
    EXPECT_EQ(EGifPutImageDesc(gif, f.left, 0, f.width, 1, false, nullptr), GIF_OK);
    std::vector<GifByteType> line = f.indices;
    EXPECT_EQ(EGifPutLine(gif, line.data(), f.width), GIF_OK);
  }
  EXPECT_EQ(EGifCloseFile(gif, &error), GIF_OK);
  GifFreeMapObject(map);
  return out;
}

using Rgba = std::array<std::uint8_t, 4>;
constexpr Rgba kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255}, kClear{0, 0, 0, 0};

TEST(GifFrames, DisposalsDecideWhatTheNextFrameStartsFrom) {
  const std::string gif = gif_of({
      {0, 4, {0, 0, 0, 0}, 1, -1},  // red, kept
      {1, 2, {1, 3}, 3, 3},         // green over one pixel, white transparent; then the red canvas again
      {2, 1, {2}, 2, -1},           // blue; then its rectangle cleared
      {0, 1, {1}, 0, -1},           // green
  });
  const std::vector<std::array<Rgba, 4>> expected = {
      {kRed, kRed, kRed, kRed},
      {kRed, kGreen, kRed, kRed},
      {kRed, kRed, kBlue, kRed},
      {kGreen, kRed, kClear, kRed},
  };
  auto decoded = decode_image(gif, ImageFormat::Gif);
  ASSERT_TRUE(decoded) << decoded.error().display();
  const std::vector<Pixmap>& pixmaps = decoded->first;
  ASSERT_EQ(pixmaps.size(), expected.size());
  for (std::size_t f = 0; f < pixmaps.size(); ++f) {
    ASSERT_EQ(pixmaps[f].n, 4) << f;
    const auto bytes = pixmaps[f].bytes();
    for (std::size_t x = 0; x < 4; ++x) {
      const Rgba got{bytes[4 * x], bytes[4 * x + 1], bytes[4 * x + 2], bytes[4 * x + 3]};
      EXPECT_EQ(got, expected[f][x]) << "frame " << f << " pixel " << x;
    }
  }
}

}  // namespace
}  // namespace pagewren::image::imagedoc
