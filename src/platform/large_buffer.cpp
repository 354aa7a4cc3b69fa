#include "platform/large_buffer.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace pagewren::platform {

namespace {
constexpr std::size_t kAlign = std::size_t{2} << 20;
std::size_t rounded(std::size_t bytes) { return (bytes + kAlign - 1) & ~(kAlign - 1); }
}  // namespace

#if defined(__linux__)
void* map_large_buffer(std::size_t bytes) {
  if (bytes > static_cast<std::size_t>(-1) - 2 * kAlign) throw std::bad_alloc();
  const std::size_t size = rounded(bytes);
  // Mapped with room to align, then trimmed to the aligned span.
  void* raw = mmap(nullptr, size + kAlign, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + kAlign - 1) & ~static_cast<std::uintptr_t>(kAlign - 1);
  if (aligned > start) munmap(raw, aligned - start);
  const std::uintptr_t end = start + size + kAlign;
  if (end > aligned + size) munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
  void* p = reinterpret_cast<void*>(aligned);
  madvise(p, size, MADV_HUGEPAGE);  // advice only: refused advice leaves ordinary pages
  return p;
}

void unmap_large_buffer(void* p, std::size_t bytes) noexcept { munmap(p, rounded(bytes)); }
#else
void* map_large_buffer(std::size_t bytes) { return ::operator new(bytes); }
void unmap_large_buffer(void* p, std::size_t) noexcept { ::operator delete(p); }
#endif

}  // namespace pagewren::platform
