#pragma once
// The process-wide task pool: one queue served by up to one worker thread
// (std::jthread) per core the process may run on, started one at a
// time as queued work outnumbers the idle workers and kept for the life of
// the process. They are the only threads the libraries start. Users:
// deflating image data in slices (image/imagedoc_deflate) and recognising
// the text lines of a page (ocr/paddle/run).
//
// Two ways in:
// - post_task() queues a task to run on some worker, for users that wait for
//   their tasks in their own way;
// - parallel_for() runs body(i) for every index, shared out between the
//   calling thread and up to one worker fewer than the cores (so no more
//   bodies run at once than there are cores), and returns when all are done. The
//   caller always works on its own indices too, so a parallel_for makes
//   progress even while every worker is busy (with other callers' work or
//   with an outer parallel_for that called this one).
//
// A child made by fork() has none of its parent's threads: it gets a pool
// of its own on first use. Where no thread can be started, post_task() says so
// and parallel_for() runs everything on the calling thread.
//
// Exceptions: a task given to post_task() must not throw. An exception thrown by
// a parallel_for body stops the remaining indices and is thrown again on
// the calling thread once the other started bodies are done.
#include <cstddef>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace pagewren::platform {

// Queues `task` for a worker of the pool; false when no worker exists or
// can be started, in which case the caller runs it itself.
bool post_task(std::function<void()> task);

// The most workers the pool starts (at least 1).
unsigned task_pool_limit();

// Calls body(i) for i in 0..n-1, each once, on the pool's workers and the
// calling thread; returns when every call that started has returned. A call
// returning false stops the indices not yet started (they are skipped).
// Returns whether every index ran. Indices start in increasing order, but
// finish in any order.
bool parallel_for(std::size_t n, const std::function<bool(std::size_t)>& body);

// A parallel map with early stop: fn(i) -> std::expected<T, E> for every
// index; the results in index order, or the error recorded first (in time),
// after which no further index starts.
template <class T, class E, class Fn>
std::expected<std::vector<T>, E> parallel_map(std::size_t n, Fn&& fn) {
  std::vector<std::optional<T>> slots(n);
  std::mutex error_lock;
  std::optional<E> error;
  parallel_for(n, [&](std::size_t i) -> bool {
    std::expected<T, E> r = fn(i);
    if (r) {
      slots[i].emplace(std::move(*r));
      return true;
    }
    std::lock_guard<std::mutex> hold(error_lock);
    if (!error) error.emplace(std::move(r.error()));
    return false;
  });
  if (error) return std::unexpected<E>(std::move(*error));
  std::vector<T> out;
  out.reserve(n);
  for (std::optional<T>& slot : slots) out.push_back(std::move(*slot));
  return out;
}

}  // namespace pagewren::platform
