#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/filters.h"
#include "image/imagedoc.h"
#include "image/imagedoc_deflate.h"
#include "platform/task_pool.h"

namespace pagewren::image::imagedoc {
namespace {

// Bytes that compress somewhat (runs and repeats) but not to nothing, so
// matches reach across slice seams.
std::vector<std::uint8_t> mixed(std::size_t size) {
  std::vector<std::uint8_t> out(size);
  std::mt19937 rng(11);
  for (std::size_t i = 0; i < size; ++i) out[i] = (i / 7 % 5 == 0) ? static_cast<std::uint8_t>(rng()) : i % 251;
  return out;
}

// Small inputs take one stream, large ones several slices; every size must
// inflate to the input, the trailing checksum included.
TEST(ZlibCompressTest, RoundTripsAtEverySliceCount) {
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{70000}, 2 * kMinDeflateSlice - 1,
                           2 * kMinDeflateSlice, 2 * kMinDeflateSlice + 1, (std::size_t{2} << 20) - 1,
                           std::size_t{2} << 20, (std::size_t{5} << 20) + 3, std::size_t{9} << 20}) {
    SCOPED_TRACE(size);
    const std::vector<std::uint8_t> data = mixed(size);
    const core::Bytes z = zlib_compress(data);
    ASSERT_GE(z.size(), 6u);
    EXPECT_EQ(static_cast<unsigned char>(z[0]), 0x78);
    auto back = core::filters::inflate(z, true, std::uint64_t{1} << 30);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    ASSERT_EQ(back->size(), size);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), reinterpret_cast<const std::uint8_t*>(back->data())));
    // The sliced stream costs little over one stream.
    const core::Bytes one = core::filters::deflate_encode(
        core::BytesView(reinterpret_cast<const char*>(data.data()), data.size()));
    EXPECT_LE(z.size(), one.size() + one.size() / 100 + 64);
  }
}

// A gray page of text-like strokes on white: long runs, so a slice seam
// costs a visible share of a small output.
std::vector<std::uint8_t> scan_like(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> out(std::size_t{w} * h, 250);
  std::mt19937 rng(5);
  for (std::uint32_t top = h / 10; top + 12 < h - h / 10; top += 40) {
    for (std::uint32_t x = w / 10; x + 40 < w - w / 10;) {
      const std::uint32_t width = 6 + rng() % 30;
      for (std::uint32_t y = top; y < top + 12; ++y)
        std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(std::size_t{y} * w + x), width, std::uint8_t{20});
      x += width + 3 + rng() % 12;
    }
  }
  return out;
}

std::string inflated(const core::Bytes& z) {
  auto back = core::filters::inflate(z, true, std::uint64_t{1} << 30);
  return back ? std::move(*back) : std::string("inflate failed: ") + back.error().message;
}

// Slice seams anywhere: slices shorter than the 32 KiB window, one byte
// long, and more slices asked than there are bytes.
TEST(ZlibCompressTest, AnySliceCountJoinsIntoOneStream) {
  struct Case {
    std::size_t size, slices;
  } cases[] = {{0, 3}, {1, 1}, {1, 4}, {7, 7}, {1000, 9}, {40000, 2}, {100000, 5}, {kMinDeflateSlice - 1, 2},
               {kMinDeflateSlice, 4}, {kMinDeflateSlice + 1, 3}, {3 * kMinDeflateSlice + 5, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes in " + std::to_string(c.slices) + " slices");
    const std::vector<std::uint8_t> data = mixed(c.size);
    const std::string back = inflated(DeflateJob(data, c.slices).get());
    EXPECT_EQ(back, std::string(data.begin(), data.end()));
  }
}

TEST(ZlibCompressTest, SlicesAreSharedOutOverTheWorkers) {
  struct Case {
    std::size_t size;
    unsigned workers;
    std::size_t slices;
  } cases[] = {
      {0, 8, 1},
      {2 * kMinDeflateSlice - 1, 8, 1},
      {2 * kMinDeflateSlice, 8, 2},           // the smallest slices
      {2 * kMinDeflateSlice, 1, 1},           // one worker: as large as slices get
      {std::size_t{6} << 20, 8, 8},           // 768 KiB each
      {std::size_t{6} << 20, 2, 6},           // at most 1 MiB each
      {std::size_t{6} << 20, 64, 24},         // at least 256 KiB each
  };
  for (const Case& c : cases)
    EXPECT_EQ(deflate_slice_count(c.size, c.workers), c.slices) << c.size << " bytes, " << c.workers << " workers";
}

// A scan of 8 MB deflates to about 1% of its size: the seams between its
// slices must not make that noticeably larger.
TEST(ZlibCompressTest, ScanSizeStaysWithinOnePercentOfOneStream) {
  const std::vector<std::uint8_t> scan = scan_like(2550, 3300);
  const core::Bytes one =
      core::filters::deflate_encode(core::BytesView(reinterpret_cast<const char*>(scan.data()), scan.size()));
  for (std::size_t slices : {std::size_t{8}, std::size_t{32}}) {
    const core::Bytes z = DeflateJob(scan, slices).get();
    EXPECT_LE(z.size(), one.size() + one.size() / 100) << slices << " slices";
    EXPECT_EQ(inflated(z), std::string(scan.begin(), scan.end()));
  }
}

// A job dropped without its result waits for its slices before the input
// may go away.
TEST(ZlibCompressTest, DroppedJobFinishesBeforeItsInputGoes) {
  for (int round = 0; round < 4; ++round) {
    auto data = std::make_unique<std::vector<std::uint8_t>>(mixed(3 * kMinDeflateSlice));
    { DeflateJob dropped(*data, 6); }
    data.reset();
  }
}

// The slices run on the process-wide task pool; with every worker of it
// busy elsewhere, the thread waiting for a job deflates the slices itself.
TEST(ZlibCompressTest, FinishesWhileThePoolIsBusy) {
  const unsigned workers = platform::task_pool_limit();
  std::mutex lock;
  std::condition_variable changed;
  unsigned busy = 0;
  bool release = false;
  for (unsigned i = 0; i < workers; ++i) {
    ASSERT_TRUE(platform::post_task([&] {
      std::unique_lock<std::mutex> hold(lock);
      ++busy;
      changed.notify_all();
      changed.wait(hold, [&] { return release; });
      --busy;
      changed.notify_all();
    }));
  }
  {
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [&] { return busy == workers; });
  }
  const std::vector<std::uint8_t> data = mixed(std::size_t{3} << 20);
  const core::Bytes z = DeflateJob(data, 6).get();
  EXPECT_EQ(inflated(z), std::string(data.begin(), data.end()));
  std::unique_lock<std::mutex> hold(lock);
  release = true;
  changed.notify_all();
  changed.wait(hold, [&] { return busy == 0; });
}

}  // namespace
}  // namespace pagewren::image::imagedoc
