#pragma once
// Allocator settings for processes that load the extension.

namespace pagewren::pyapi {

// Keeps glibc from handing the working memory of one page back to the
// operating system before the next page needs the same amount again. Every
// page extraction allocates a few megabytes (captured glyphs, the text
// model) and frees them at its end; with glibc's defaults the freed top of
// the heap is trimmed each time and the next page pays a page fault for
// every 4 KiB it touches, which on virtualised hosts costs more than the
// extraction itself. Large blocks are kept on the heap up to 32 MiB and the
// heap is trimmed only when more than 64 MiB are free at its top.
//
// Settings made by the user through the environment (MALLOC_*_ or
// GLIBC_TUNABLES) are left alone. Does nothing on other C libraries. Runs
// once per process.
void tune_allocator();

// Grows the calling thread's own heap once to a page render's working size.
// glibc gives each thread its own heap and grows it only by what each
// allocation needs, one mprotect call at a time; every such call holds the
// process's memory-map lock for writing, which stalls every other thread's
// page faults. Threads that render pages side by side spent much of their
// first pages waiting on one another there. Growing the heap once (the
// memory is claimed from the system only when touched, and the trim
// threshold above keeps it) leaves later allocations without those calls.
// Runs once per thread; does nothing on other C libraries or when the user
// tuned the allocator.
void prime_thread_heap();

}  // namespace pagewren::pyapi
