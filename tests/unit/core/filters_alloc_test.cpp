// Decoders must stop at the decompressed-stream bound without reserving
// storage past it. The largest single allocation is tracked by replacing the
// global operator new for this test executable (it only forwards to malloc
// and records sizes while a test asks it to).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "core/filters.h"
#include "filters_support.h"

namespace {
std::atomic<bool> g_tracking{false};
std::atomic<std::size_t> g_largest{0};

void note(std::size_t n) {
  if (!g_tracking.load(std::memory_order_relaxed)) return;
  std::size_t cur = g_largest.load(std::memory_order_relaxed);
  while (n > cur && !g_largest.compare_exchange_weak(cur, n, std::memory_order_relaxed)) {
  }
}

struct Tracking {
  Tracking() {
    g_largest = 0;
    g_tracking = true;
  }
  ~Tracking() { g_tracking = false; }
  std::size_t largest() const { return g_largest.load(); }
};
}  // namespace

// Out of line, so the compiler pairs the calls with these definitions
// instead of seeing malloc and free inside new and delete expressions.
__attribute__((noinline)) void* operator new(std::size_t n) {
  note(n);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }
// The non-throwing forms too (std::stable_sort's buffer comes from them):
// a sanitizer runtime would otherwise allocate those itself and meet the
// free above on release.
__attribute__((noinline)) void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  note(n);
  return std::malloc(n == 0 ? 1 : n);
}
__attribute__((noinline)) void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }

using namespace pagewren::core;
using namespace filters_test;
namespace f = pagewren::core::filters;

TEST(DecoderAllocation, DeflateBombStopsAtTheBound) {
  const Bytes bomb = zlib_compress(Bytes(16 << 20, '\0'), 9);  // about 16 KB -> 16 MiB
  ASSERT_LT(bomb.size(), 20000u);
  const std::uint64_t limit = 3 << 20;
  Tracking t;
  auto r = f::decode(Dictionary::from_entries({{"Filter", PdfObject::name("FlateDecode")}}), bomb, bound(limit));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "limit exceeded: decompressed-stream");
  // One byte past the bound tells that it was passed; the string adds its
  // terminator.
  EXPECT_LE(t.largest(), limit + 2);
}

TEST(DecoderAllocation, OtherDecodersStopAtTheBound) {
  const std::uint64_t limit = 1 << 20;
  // Run-length: 2 bytes -> 128.
  Bytes rl;
  for (int i = 0; i < 20000; ++i) rl.append("\x81\0", 2);
  // ASCII85: "z" -> 4 zero bytes.
  const Bytes a85(600000, 'z');
  // LZW: a long run compresses to few codes.
  const Bytes lzw = lzw_encode(Bytes(3 << 20, 'a'), true);
  Tracking t;
  EXPECT_FALSE(f::run_length_decode(rl, bound(limit)));
  EXPECT_FALSE(f::ascii85_decode(a85, bound(limit)));
  EXPECT_FALSE(f::lzw_decode(lzw, true, bound(limit)));
  EXPECT_LE(t.largest(), limit + 1);  // content up to the bound, plus the terminator
}
