/*
 * Checks how pixmaps are built, unpacked, shared and kept alive, and the exact text of each
 * refusal. new_blank fills storage of its own, from_samples8 takes over a finished 8-bit vector,
 * and from_decoded brings packed samples to the same 8-bit form as unpack_samples. Copies share
 * one sample buffer until samples_mut is asked for write access, and a hold on that buffer
 * outlives the pixmap.
 */
#include "image/pixmap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pagewren::image {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(ImageErrorTest, DisplayTexts) {
  EXPECT_EQ(ImageError::decode("Image", "zero image dimension").display(),
            "decode error in Image: zero image dimension");
  // A core limit error gets the same prefix as limit(), so both read alike to the caller.
  EXPECT_EQ(ImageError::from_core(core::CoreError::limit_exceeded(core::LimitKind::Objects)).display(),
            "limit exceeded: objects");
  EXPECT_EQ(ImageError::unsupported("JPXDecode").display(), "unsupported: JPXDecode");
  EXPECT_EQ(ImageError::invalid_argument("x").display(), "invalid argument: x");
  EXPECT_EQ(ImageError::limit("y").display(), "limit exceeded: y");
}

TEST(PixmapTest, NewBlankChecksInOrder) {
  struct Case {
    std::uint32_t w, h;
    PixmapColorspace cs;
    bool alpha;
    std::string error;  // empty: succeeds
  };
  // The 4294967295 square also exceeds the pixel cap, so its text shows that the sample size is
  // worked out first; the 5 components of CMYK with alpha push the product past 64 bits. The cap
  // is inclusive: 16384 x 16384 is 268435456 pixels and passes, one more column does not.
  const Case cases[] = {
      {0, 10, PixmapColorspace::Gray, false, "invalid argument: zero pixmap dimension"},
      {10, 0, PixmapColorspace::Gray, false, "invalid argument: zero pixmap dimension"},
      {4294967295u, 4294967295u, PixmapColorspace::CMYK, true, "limit exceeded: pixmap sample size overflow"},
      {200000, 200000, PixmapColorspace::RGB, false, "limit exceeded: image pixel count exceeds cap"},
      {16385, 16384, PixmapColorspace::Gray, false, "limit exceeded: image pixel count exceeds cap"},
      {16384, 16384, PixmapColorspace::Gray, false, ""},
  };
  for (const Case& c : cases) {
    auto p = pixmap::new_blank(c.w, c.h, c.cs, c.alpha, 0);
    if (c.error.empty()) {
      EXPECT_TRUE(p) << c.w << "x" << c.h;
    } else {
      ASSERT_FALSE(p) << c.w << "x" << c.h;
      EXPECT_EQ(p.error().display(), c.error);
    }
  }
}

TEST(PixmapTest, NewBlankRecordAndFill) {
  auto p = pixmap::new_blank(4, 2, PixmapColorspace::RGB, true, 0);
  ASSERT_TRUE(p);
  // Alpha counts as a component: n is 3 + 1, a row takes 4 x 4 = 16 bytes and two rows 32.
  EXPECT_EQ(p->n, 4);
  EXPECT_EQ(p->stride, 16u);
  EXPECT_EQ(p->bytes().size(), 32u);
  EXPECT_EQ(Bytes(p->bytes().begin(), p->bytes().end()), Bytes(32, 0));
  auto f = pixmap::new_blank(3, 1, PixmapColorspace::CMYK, false, 7);
  ASSERT_TRUE(f);
  EXPECT_EQ(Bytes(f->bytes().begin(), f->bytes().end()), Bytes(12, 7));
}

TEST(PixmapTest, FromSamples8) {
  // Unlike new_blank, a zero dimension is accepted: 0 x 5 x 3 asks for exactly the zero bytes
  // given.
  auto empty = pixmap::from_samples8(0, 5, PixmapColorspace::RGB, false, {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->bytes().size(), 0u);
  EXPECT_EQ(empty->height, 5u);
  auto shortv = pixmap::from_samples8(2, 1, PixmapColorspace::RGB, false, Bytes(5));
  ASSERT_FALSE(shortv);
  EXPECT_EQ(shortv.error().display(), "invalid argument: pixmap sample length mismatch");
  Bytes v = {1, 2, 3, 4, 5, 6};
  // Taken before the move, since v's contents cannot be relied on afterwards.
  const std::uint8_t* data = v.data();
  auto ok = pixmap::from_samples8(2, 1, PixmapColorspace::RGB, false, std::move(v));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->bytes().data(), data) << "the vector's storage is adopted, not copied";
}

TEST(PixmapTest, UnpackSamplesTable) {
  struct Case {
    Bytes packed;
    std::uint32_t w, h;
    std::uint8_t comps, bits;
    Bytes expected;
    std::string error;
  };
  // Samples are read from the high bit down and stretched to 0..255: 0x1B is 0, 1, 2, 3 times 85,
  // and 0x8F is 8 and 15 times 17. At 16 bits the high byte is kept. Nine one-bit samples need 2
  // bytes, so one is too short. The last row has no data yet reports the overflow, so the size is
  // computed before lengths are compared.
  const Case cases[] = {
      {{0xA0}, 3, 1, 1, 1, {255, 0, 255}, ""},
      {{0xA0, 0x40}, 3, 2, 1, 1, {255, 0, 255, 0, 255, 0}, ""},  // rows start on byte boundaries
      {{0x1B}, 4, 1, 1, 2, {0, 85, 170, 255}, ""},
      {{0x8F}, 2, 1, 1, 4, {136, 255}, ""},
      {{0x80}, 1, 1, 1, 4, {136}, ""},
      {{0x12, 0x34}, 1, 1, 1, 16, {0x12}, ""},
      {{1, 2, 3, 4, 9}, 2, 1, 2, 8, {1, 2, 3, 4}, ""},  // surplus ignored
      {{0xF0}, 1, 1, 1, 3, {}, "decode error in Pixmap: unsupported bit depth"},
      {{0xF0}, 1, 1, 1, 12, {}, "decode error in Pixmap: unsupported bit depth"},
      {{0xF0}, 1, 1, 1, 32, {}, "decode error in Pixmap: unsupported bit depth"},
      {{0xF0}, 1, 1, 1, 0, {}, "decode error in Pixmap: unsupported bit depth"},
      {{1, 2, 3}, 2, 2, 1, 8, {}, "decode error in Pixmap: 8-bit sample buffer too short"},
      {{1, 2, 3}, 2, 1, 1, 16, {}, "decode error in Pixmap: 16-bit sample buffer too short"},
      {{0xFF}, 9, 1, 1, 1, {}, "decode error in Pixmap: sub-byte sample buffer too short"},
      {{}, 4294967295u, 4294967295u, 255, 8, {}, "limit exceeded: pixmap sample size overflow"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    auto out = pixmap::unpack_samples(c.packed, c.w, c.h, c.comps, c.bits);
    if (c.error.empty()) {
      ASSERT_TRUE(out) << "case " << i << ": " << out.error().display();
      EXPECT_EQ(*out, c.expected) << "case " << i;
    } else {
      ASSERT_FALSE(out) << "case " << i;
      EXPECT_EQ(out.error().display(), c.error) << "case " << i;
    }
  }
}

TEST(PixmapTest, FromDecodedByComponentCount) {
  DecodedImage two{{1, 2}, 1, 1, std::nullopt, 2, 8};
  auto bad = pixmap::from_decoded(two);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "decode error in Pixmap: unsupported component count");
  // 0xF0 at 2 bits is 3, 3, 0, 0, one value per CMYK component, stretched to 255, 255, 0, 0.
  DecodedImage cmyk{{0xF0}, 1, 1, PixmapColorspace::CMYK, 4, 2};
  auto p = pixmap::from_decoded(cmyk);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->colorspace, PixmapColorspace::CMYK);
  EXPECT_FALSE(p->alpha);
  EXPECT_EQ(Bytes(p->bytes().begin(), p->bytes().end()), (Bytes{255, 255, 0, 0}));
}

TEST(PixmapTest, CopyOnWrite) {
  auto a = pixmap::new_blank(2, 2, PixmapColorspace::Gray, false, 9);
  ASSERT_TRUE(a);
  Pixmap b = *a;
  EXPECT_EQ(a->bytes().data(), b.bytes().data());
  EXPECT_FALSE(b.samples.unique());
  // b gets its own storage before the write, which also leaves a as the sole owner of the old
  // buffer.
  auto w = pixmap::samples_mut(b);
  ASSERT_TRUE(w);
  (*w)[0] = 1;
  EXPECT_EQ(a->bytes()[0], 9) << "the first pixmap keeps the old byte";
  EXPECT_EQ(b.bytes()[0], 1);
  const std::uint8_t* after = b.bytes().data();
  auto again = pixmap::samples_mut(b);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->data(), after) << "a second write does not copy again";
  EXPECT_TRUE(a->samples.unique());
}

TEST(PixmapTest, ExportHoldKeepsBytes) {
  void* token = nullptr;
  const std::uint8_t* data = nullptr;
  {
    auto a = pixmap::new_blank(1, 1, PixmapColorspace::Gray, false, 42);
    ASSERT_TRUE(a);
    // The hold keeps the bytes alive after a is destroyed at the end of the block, so the token
    // may be released only after the last read through data.
    token = a->samples.retain_hold();
    data = a->bytes().data();
  }
  EXPECT_EQ(data[0], 42);
  SampleBuffer::release_hold(token);
  SampleBuffer::release_hold(nullptr);
}

}  // namespace
}  // namespace pagewren::image
