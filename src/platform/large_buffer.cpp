#include "platform/large_buffer.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace pagewren::platform {

namespace {
constexpr std::size_t kAlign = std::size_t{2} << 20;
constexpr std::size_t kPage = std::size_t{4} << 10;
// The mapping's length. The kernel backs only the aligned 2 MiB stretches
// that lie wholly inside a mapping with huge pages; a tail past the last of
// them takes small pages, which cost many times more per byte to map. A
// tail of at least half a huge page is rounded up to a whole one (less than
// 1 MiB resident beyond what the list holds); a shorter one stays in small
// pages rather than hold up to 2 MiB more than the list does.
std::size_t rounded(std::size_t bytes) {
  const std::size_t tail = bytes & (kAlign - 1);
  if (tail >= kAlign / 2) return (bytes + kAlign - 1) & ~(kAlign - 1);
  return (bytes + kPage - 1) & ~(kPage - 1);
}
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
#if defined(MADV_POPULATE_WRITE)
  // The tail past the last whole huge page takes small pages: they are
  // mapped in one call rather than one fault at a time, as the list fills
  // them (a kernel without the call faults them in as before).
  const std::size_t whole = size & ~(kAlign - 1);
  if (whole < size) madvise(static_cast<char*>(p) + whole, size - whole, MADV_POPULATE_WRITE);
#endif
  return p;
}

void unmap_large_buffer(void* p, std::size_t bytes) noexcept { munmap(p, rounded(bytes)); }

void release_large_buffer_pages(void* p, std::size_t bytes) noexcept {
  static const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t first = (at + page - 1) & ~(page - 1);
  const std::uintptr_t end = (at + bytes) & ~(page - 1);
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
}
#else
void* map_large_buffer(std::size_t bytes) { return ::operator new(bytes); }
void unmap_large_buffer(void* p, std::size_t) noexcept { ::operator delete(p); }
void release_large_buffer_pages(void*, std::size_t) noexcept {}
#endif

}  // namespace pagewren::platform
