#include "platform/large_buffer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <numeric>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace pagewren::platform {
namespace {

// A list growing from small to large and back keeps its values across each
// move between the ordinary heap and a mapping of its own; a large list's
// storage is aligned for huge pages.
TEST(LargeBuffer, ListsCrossTheThresholdBothWays) {
  using List = std::vector<std::uint64_t, LargeBufferAllocator<std::uint64_t>>;
  const std::size_t large = kLargeBufferBytes / sizeof(std::uint64_t) * 3 + 17;
  for (const std::size_t n : {std::size_t{1}, std::size_t{1000}, kLargeBufferBytes / sizeof(std::uint64_t), large}) {
    List v;
    for (std::size_t i = 0; i < n; ++i) v.push_back(i * 7);
    ASSERT_EQ(v.size(), n);
    for (std::size_t i = 0; i < n; i += 997) EXPECT_EQ(v[i], i * 7);
    if (v.capacity() * sizeof(std::uint64_t) >= kLargeBufferBytes) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(v.data()) % (std::uintptr_t{2} << 20), 0u) << n;
    }
    List copy = v;  // a second large mapping, then both freed
    EXPECT_EQ(copy, v);
    if (n < 3) continue;
    v.resize(3);
    v.shrink_to_fit();  // back to the ordinary heap
    EXPECT_EQ(v, (List{0, 7, 14})) << n;
  }
}

#if defined(__linux__)
// Whether any page of [p, p + bytes) is mapped.
bool any_page_mapped(const char* p, std::size_t bytes) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> residency(1);
  for (std::size_t at = 0; at < bytes; at += page) {
    if (mincore(const_cast<char*>(p + at), page, residency.data()) == 0 || errno != ENOMEM) return true;
  }
  return false;
}

// A mapping's length follows its size, with a tail of at least half a huge
// page rounded up to a whole one: whatever length a buffer was mapped at,
// freeing it leaves nothing of it mapped, and its last byte is writable.
TEST(LargeBuffer, FreeingUnmapsTheWholeMapping) {
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  for (const std::size_t bytes : {kLargeBufferBytes, kHuge, kHuge + 1, kHuge + 4096, kHuge + kHuge / 2 - 1,
                                  kHuge + kHuge / 2, 3 * kHuge - 1, 5 * kHuge + 12345}) {
    LargeBufferAllocator<char> a;
    char* p = a.allocate(bytes);
    p[0] = 1;
    p[bytes - 1] = 2;
    EXPECT_EQ(p[bytes - 1], 2) << bytes;
    const std::size_t tail = bytes % kHuge;
    const std::size_t length = tail >= kHuge / 2 ? bytes - tail + kHuge : (bytes + 4095) / 4096 * 4096;
    a.deallocate(p, bytes);
    EXPECT_FALSE(any_page_mapped(p, length)) << bytes;
  }
}

// Pages given back leave the mapping in place: the whole pages inside the
// stretch are no longer resident and read as zeros, the partial pages at
// its ends and everything outside it keep their contents.
TEST(LargeBuffer, ReleasedPagesAreNoLongerResident) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t bytes = std::size_t{6} << 20;
  LargeBufferAllocator<char> a;
  char* p = a.allocate(bytes);
  for (std::size_t i = 0; i < bytes; ++i) p[i] = static_cast<char>(1 + i % 7);
  const std::size_t from = 3 * page + 100, to = (std::size_t{4} << 20) + 10;  // bytes [from, to)
  release_large_buffer_pages(p + from, to - from);
  const std::size_t first = 4 * page, end = (std::size_t{4} << 20) / page * page;
  std::vector<unsigned char> residency((bytes + page - 1) / page);
  ASSERT_EQ(mincore(p, bytes, residency.data()), 0);
  for (std::size_t k = 0; k < residency.size(); ++k) {
    const bool released = k * page >= first && (k + 1) * page <= end;
    if (released) {
      EXPECT_EQ(residency[k] & 1, 0) << k;
    }
  }
  for (std::size_t i = 0; i < bytes; i += 509) {
    const bool released = i >= first && i < end;
    ASSERT_EQ(p[i], released ? 0 : static_cast<char>(1 + i % 7)) << i;
  }
  EXPECT_EQ(p[from - 1], static_cast<char>(1 + (from - 1) % 7));
  EXPECT_EQ(p[to], static_cast<char>(1 + to % 7));
  release_large_buffer_pages(p + 10, 0);  // nothing whole inside: nothing changes
  EXPECT_EQ(p[10], static_cast<char>(1 + 10 % 7));
  a.deallocate(p, bytes);
}
#endif

}  // namespace
}  // namespace pagewren::platform
