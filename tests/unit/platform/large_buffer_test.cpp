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
#endif

}  // namespace
}  // namespace pagewren::platform
