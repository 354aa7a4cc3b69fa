// A recording's kept images: one decode per item whatever the number of
// askers, the byte budget with its large slot, and device-ready samples
// that paint the same bytes as sampling afresh.
#include "render/kept_images.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "render/canvas.h"
#include "render/image_paint.h"

namespace pagewren::render {
namespace {

using content::interp::kItemRect;
using content::interp::PathItem;
using core::Matrix;
using core::Point;

// A drawable holding a gray pixmap of `bytes` samples (one row).
DrawableImage gray_drawable(std::size_t bytes) {
  DrawableImage d;
  image::Pixmap p;
  p.samples = *image::SampleBuffer::copy_of(std::vector<std::uint8_t>(bytes, 7));
  p.width = static_cast<std::uint32_t>(bytes);
  p.height = 1;
  p.colorspace = image::PixmapColorspace::Gray;
  p.n = 1;
  p.stride = bytes;
  d.pixmap = std::move(p);
  return d;
}

TEST(KeptImages, BudgetEvictsLeastRecentlyUsedAndDecodesAgain) {
  // Each item costs its bytes and 64 more: two of 100 fit in 400, three do not.
  KeptImages kept(400);
  int made = 0;
  // The counter goes up only when the maker runs, so it stands still when the item is still kept.
  // Two items come to 328 bytes; a third would make 492.
  auto ask = [&](KeptImages::Key key) {
    return kept.drawable(key, [&] { ++made; return gray_drawable(100); }, 100);
  };
  ask(1);
  ask(2);
  ask(1);  // 1 is now the most recently used
  EXPECT_EQ(made, 2);
  ask(3);  // evicts 2
  EXPECT_EQ(made, 3);
  EXPECT_LE(kept.held_bytes(), kept.budget());
  ask(1);
  EXPECT_EQ(made, 3);
  auto again = ask(2);  // decoded again, and the same pixels
  EXPECT_EQ(made, 4);
  ASSERT_TRUE(again && again->pixmap);
  EXPECT_EQ(again->pixmap->width, 100u);
  EXPECT_EQ(kept.decodes(), 4u);
}

// An item of 1000 bytes cannot fit in 400, so it goes to a slot of its own and does not push out
// item 1. The slot holds one item: 3 replaces 2, and asking for 2 again is the fourth decode. The
// slot's bytes are not part of held_bytes().
TEST(KeptImages, OneItemBeyondTheBudgetIsKeptAlone) {
  KeptImages kept(400);
  int made = 0;
  auto ask = [&](KeptImages::Key key, std::size_t bytes) {
    return kept.drawable(key, [&] { ++made; return gray_drawable(bytes); }, bytes);
  };
  ask(1, 100);
  ask(2, 1000);  // the large slot, the budgeted item stays
  ask(2, 1000);
  ask(1, 100);
  EXPECT_EQ(made, 2);
  ask(3, 2000);  // replaces the large slot
  ask(2, 1000);
  EXPECT_EQ(made, 4);
  EXPECT_LE(kept.held_bytes(), kept.budget());
}

// Eight threads ask for two keys, so exactly two decodes may run. The sleep keeps a decode going
// long enough for other threads to arrive and have to wait for its result.
TEST(KeptImages, ConcurrentAskersShareOneDecode) {
  KeptImages kept;
  std::atomic<int> made = 0;
  std::vector<std::thread> threads;
  std::vector<std::shared_ptr<const DrawableImage>> seen(8);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // The index is copied because the loop goes on changing it. Each thread writes its own element
    // of a vector that is already at full size, and the results are read only after the joins.
    threads.emplace_back([&, i] {
      seen[i] = kept.drawable(i % 2, [&] {
        ++made;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return gray_drawable(10);
      }, 10);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(made.load(), 2);
  for (std::size_t i = 2; i < seen.size(); ++i) EXPECT_EQ(seen[i], seen[i % 2]) << i;
}

TEST(KeptImages, DerivedProductsAndFailuresAreKeptPerImage) {
  KeptImages kept;
  int made = 0;
  auto text = [&](KeptImages::Key key) {
    return kept.derived<std::string>(key, [&] {
      ++made;
      // The maker returns the product together with the byte count to charge for it.
      return std::pair{std::make_shared<const std::string>("image " + std::to_string(key)), std::size_t{8}};
    });
  };
  EXPECT_EQ(*text(1), "image 1");
  EXPECT_EQ(*text(1), "image 1");
  EXPECT_EQ(*text(2), "image 2");
  EXPECT_EQ(made, 2);
  // A drawable under the same key is another item; one that did not decode
  // is kept as nothing.
  auto none = kept.drawable(1, [] { return DrawableImage{}; }, 0);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->pixmap || none->stencil);
  // This maker would give a pixmap, but it must not run: the empty result is kept and the same
  // pointer comes back.
  EXPECT_EQ(kept.drawable(1, [] { return gray_drawable(1); }, 1), none);
}

// ---- device-ready samples ----

Canvas blank(std::uint32_t w, std::uint32_t h) {
  // This matrix turns y upwards: on a canvas 56 high, y = 7 lies 49 rows from the top.
  auto c = Canvas::blank(w, h, Matrix{1, 0, 0, -1, 0, static_cast<double>(h)});
  EXPECT_TRUE(c);
  return std::move(*c);
}

// Copies the whole canvas from row 0 on, which relies on rows of width * 4 bytes following one
// another without padding.
std::vector<std::uint8_t> bytes_of(const Canvas& c) {
  return {c.row(0), c.row(0) + std::size_t{c.width} * c.height * 4};
}

// A 6 x 4 RGB image of distinct colours.
image::Pixmap ramp() {
  // Red gives the column and green the row, so no two pixels match. The largest values are 200 and
  // 180 and blue stays at 125 or more, so nothing wraps.
  std::vector<std::uint8_t> s;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 6; ++x) {
      s.push_back(static_cast<std::uint8_t>(x * 40));
      s.push_back(static_cast<std::uint8_t>(y * 60));
      s.push_back(static_cast<std::uint8_t>(255 - x * 20 - y * 10));
    }
  }
  image::Pixmap p;
  p.samples = *image::SampleBuffer::copy_of(s);
  p.width = 6;
  p.height = 4;
  p.colorspace = image::PixmapColorspace::RGB;
  p.n = 3;
  p.stride = 18;
  return p;
}

TEST(KeptSamples, PaintTheBytesOfFreshSampling) {
  const struct {
    const char* name;
    Matrix m;
    std::uint8_t opacity;
    bool clipped;
    bool stencil;
    std::size_t budget;  // samples past a quarter of it are not kept
  } cases[] = {
      {"enlarged", {50, 0, 0, 40, 5, 7}, 255, false, false, kKeptImageBytes},
      {"half opacity, clipped", {50, 0, 0, 40, 5, 7}, 128, true, false, kKeptImageBytes},
      {"turned and sheared", {30, 30, -20, 25, 40, 10}, 255, true, false, kKeptImageBytes},
      {"mirrored", {-50, 0, 0, -40, 60, 50}, 200, false, false, kKeptImageBytes},
      {"partly off the target", {90, 0, 0, 70, -30, 20}, 255, false, false, kKeptImageBytes},
      {"minified", {2.5, 0, 0, 1.5, 10, 10}, 255, false, false, kKeptImageBytes},
      {"stencil", {50, 0, 0, 40, 5, 7}, 180, true, true, kKeptImageBytes},
      {"too large to keep", {50, 0, 0, 40, 5, 7}, 255, true, false, 4000},
  };
  const std::vector<std::uint8_t> bits = {0xA5, 0x5A, 0xF0, 0x0F};  // 6 x 4, one byte a row
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own store, so its first paint finds nothing noted by an earlier case.
    KeptImages kept(c.budget);
    auto paint = [&](const SamplesHome& home) {
      Canvas canvas = blank(64, 56);
      if (c.clipped) {
        EXPECT_TRUE(canvas::clip_path(canvas, std::vector<PathItem>{PathItem{kItemRect, {Point{12, 9}, Point{47, 38}}}},
                              Matrix{}, false));
      }
      if (c.stencil) {
        EXPECT_TRUE(paint_stencil(canvas, bits, 6, 4, 200, 30, 90, c.m, c.opacity, 1, home));
      } else {
        EXPECT_TRUE(paint_pixmap(canvas, ramp(), c.m, c.opacity, home));
      }
      return bytes_of(canvas);
    };
    // An empty home means nothing is kept, which gives the reference bytes for the three paints
    // below.
    const auto fresh = paint({});
    const SamplesHome home{&kept, 5};
    EXPECT_EQ(paint(home), fresh) << "first drawn: noted";
    const std::size_t noted = kept.held_bytes();
    EXPECT_EQ(paint(home), fresh) << "drawn again: kept";
    const std::size_t held = kept.held_bytes();
    // The budget doubles as the mark of the one case that must not keep samples. A quarter of 4000
    // is 1000 bytes, while a 50 by 40 placement covers 2000 pixels, too many even at one byte
    // each.
    EXPECT_EQ(held > noted, c.budget == kKeptImageBytes);
    EXPECT_EQ(paint(home), fresh) << "from the kept samples";
    EXPECT_EQ(kept.held_bytes(), held) << "nothing sampled again";
  }
}

// Both colours use the same store, key, matrix and bits, so only red tells them apart. If colour
// were not part of the match, the second pass would get samples painted with red 200. Three rounds
// cover the first paint, the one that keeps samples and the one that reuses them.
TEST(KeptSamples, StencilColoursAreKeptApart) {
  KeptImages kept;
  const std::vector<std::uint8_t> bits = {0xA5, 0x5A, 0xF0, 0x0F};
  const Matrix m{50, 0, 0, 40, 5, 7};
  for (std::uint8_t red : {200, 10}) {
    Canvas fresh = blank(64, 56);
    ASSERT_TRUE(paint_stencil(fresh, bits, 6, 4, red, 30, 90, m, 255, 1));
    for (int round = 0; round < 3; ++round) {
      Canvas from_kept = blank(64, 56);
      ASSERT_TRUE(paint_stencil(from_kept, bits, 6, 4, red, 30, 90, m, 255, 1, SamplesHome{&kept, 5}));
      EXPECT_EQ(bytes_of(from_kept), bytes_of(fresh)) << int(red) << " round " << round;
    }
  }
}

}  // namespace
}  // namespace pagewren::render
