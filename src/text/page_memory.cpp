/*
 * Remembers in one atomic flag that a huge page was laid out, and trims the glibc heap when a
 * smaller one follows.
 */
#include "text/page_memory.h"

#include <atomic>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace pagewren::text {

namespace {

std::atomic<bool> huge_page_seen{false};

void return_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace

void note_page_glyphs(std::size_t glyphs) {
  if (glyphs >= kHugePageGlyphs) {
    huge_page_seen.store(true, std::memory_order_relaxed);
    return;
  }
  // The plain load spares ordinary pages a write to the shared flag; the exchange lets only one
  // thread do the trim.
  if (huge_page_seen.load(std::memory_order_relaxed) && huge_page_seen.exchange(false, std::memory_order_relaxed)) {
    return_free_memory();
  }
}

}  // namespace pagewren::text
