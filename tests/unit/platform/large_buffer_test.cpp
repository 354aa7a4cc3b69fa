#include "platform/large_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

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

}  // namespace
}  // namespace pagewren::platform
