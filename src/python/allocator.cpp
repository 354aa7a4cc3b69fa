/*
 * Tunes glibc's malloc so that freed memory stays in the process, and grows a thread's heap by
 * allocating and freeing one 24 MiB block. tune_allocator has to run before prime_thread_heap:
 * under glibc's default threshold a block that large is mapped separately and the heap does not
 * grow.
 */
#include "python/allocator.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace pagewren::pyapi {

namespace {

#if defined(__GLIBC__)
bool user_tuned_allocator() {
  // A variable counts as set even when its value is empty.
  if (std::getenv("MALLOC_TRIM_THRESHOLD_") || std::getenv("MALLOC_MMAP_THRESHOLD_")) return true;
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  return tunables && std::strstr(tunables, "glibc.malloc.") != nullptr;
}
#endif

}  // namespace

void tune_allocator() {
#if defined(__GLIBC__)
  static std::once_flag once;
  std::call_once(once, [] {
    if (user_tuned_allocator()) return;
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
  });
#endif
}

void prime_thread_heap() {
#if defined(__GLIBC__)
  // Below the mmap threshold set above, so that it comes from the heap.
  constexpr std::size_t kWorkingSize = std::size_t{24} << 20;
  thread_local bool primed = false;
  if (primed) return;
  primed = true;
  static const bool user_tuned = user_tuned_allocator();
  if (user_tuned) return;
  // The volatile pointer keeps the compiler from removing the otherwise unused malloc and free
  // pair.
  void* volatile block = std::malloc(kWorkingSize);
  std::free(block);
#endif
}

}  // namespace pagewren::pyapi
