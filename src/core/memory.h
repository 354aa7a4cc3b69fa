#pragma once
// Large buffers and the page-fault cost of first writing them.
//
// Decoders write their outputs (tens of megabytes for a page image) into
// fresh memory, and every first write of a 4 KiB page is a fault; where the
// kernel offers transparent huge pages on request, asking for them cuts the
// faults by a factor of 512. The advice is a hint: it changes no contents
// and its failure is ignored.
#include <cstddef>

namespace pagewren::core {

// Buffers below this size are left alone.
inline constexpr std::size_t kHugePageAdviceMin = std::size_t{4} << 20;

// Advises huge pages for the page-aligned interior of [data, data + size).
void advise_huge_pages(const void* data, std::size_t size);

// reserve(n) on a contiguous container, then the advice over its storage;
// call before the storage is first written.
template <class Container>
void reserve_large(Container& c, std::size_t n) {
  c.reserve(n);
  if (c.capacity() >= kHugePageAdviceMin) advise_huge_pages(c.data(), c.capacity());
}

}  // namespace pagewren::core
