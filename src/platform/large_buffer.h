#pragma once
// An allocator for the large working lists a page build fills and drops
// (its layout glyphs and their measures): a list of at least
// kLargeBufferBytes is mapped on its own, aligned to 2 MiB, and offered to
// the kernel for transparent huge pages, so that filling it takes a few
// huge-page faults instead of one fault per 4 KiB page (on virtual machines
// each small-page fault is costly). Smaller lists come from the usual
// allocator. Where huge pages are not offered (the kernel's setting is
// "never", or another system) the mapping behaves as ordinary memory.
//
// Allocation failure throws std::bad_alloc, as std::allocator does.
// Stateless: any thread may free what another allocated.
#include <cstddef>
#include <memory>
#include <new>

namespace pagewren::platform {

inline constexpr std::size_t kLargeBufferBytes = std::size_t{1} << 20;

// Maps `bytes` (a multiple of nothing in particular) aligned to 2 MiB;
// throws std::bad_alloc when the system refuses.
void* map_large_buffer(std::size_t bytes);
void unmap_large_buffer(void* p, std::size_t bytes) noexcept;
// Whether a list of `bytes` is mapped on its own by LargeBufferAllocator.
inline bool is_large_buffer(std::size_t bytes) { return bytes >= kLargeBufferBytes; }
// Gives the whole pages inside [p, p + bytes) back to the system, for a
// buffer from map_large_buffer whose owner will not read that stretch
// again: it stays mapped and reads as zeros (elsewhere, nothing is given
// back and it keeps its contents).
void release_large_buffer_pages(void* p, std::size_t bytes) noexcept;

template <class T>
struct LargeBufferAllocator {
  using value_type = T;
  LargeBufferAllocator() = default;
  template <class U>
  LargeBufferAllocator(const LargeBufferAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    const std::size_t bytes = n * sizeof(T);
    if (!is_large_buffer(bytes)) return std::allocator<T>().allocate(n);
    return static_cast<T*>(map_large_buffer(bytes));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if (!is_large_buffer(bytes)) {
      std::allocator<T>().deallocate(p, n);
    } else {
      unmap_large_buffer(p, bytes);
    }
  }
  friend bool operator==(const LargeBufferAllocator&, const LargeBufferAllocator&) { return true; }
};

}  // namespace pagewren::platform
