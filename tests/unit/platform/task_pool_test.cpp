#include "platform/task_pool.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace pagewren::platform {
namespace {

// Every index runs exactly once, whatever the count.
TEST(TaskPool, EveryIndexRunsOnce) {
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{1000}}) {
    SCOPED_TRACE(n);
    std::vector<std::atomic<int>> hits(n);
    EXPECT_TRUE(parallel_for(n, [&](std::size_t i) {
      hits[i].fetch_add(1);
      return true;
    }));
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(hits[i].load(), 1) << i;
  }
}

// The caller counts as one of the threads: a loop never runs more bodies at
// once than the process has cores (more would only share them out in time
// slices, each thread wiping the others' caches).
TEST(TaskPool, NoMoreBodiesAtOnceThanCores) {
  std::atomic<unsigned> running{0}, most{0};
  EXPECT_TRUE(parallel_for(task_pool_limit() * 4 + 2, [&](std::size_t) {
    const unsigned now = running.fetch_add(1) + 1;
    unsigned seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    running.fetch_sub(1);
    return true;
  }));
  EXPECT_GE(most.load(), 1u);
  EXPECT_LE(most.load(), task_pool_limit());
}

// Results come back in index order even when the early indices finish last.
TEST(TaskPool, MapKeepsIndexOrder) {
  auto r = parallel_map<int, std::string>(16, [](std::size_t i) -> std::expected<int, std::string> {
    if (i < 4) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return static_cast<int>(i * i);
  });
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->size(), 16u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ((*r)[i], i * i);
}

// The first error recorded ends the map, and indices not yet started are
// skipped.
TEST(TaskPool, FirstErrorStopsTheMap) {
  std::atomic<int> started{0};
  auto r = parallel_map<int, std::string>(100000, [&](std::size_t i) -> std::expected<int, std::string> {
    started.fetch_add(1);
    if (i == 3) return std::unexpected<std::string>("index 3 failed");
    return 1;
  });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "index 3 failed");
  EXPECT_LT(started.load(), 100000);
}

// An exception of a body stops the work and reaches the caller.
TEST(TaskPool, ExceptionReachesTheCaller) {
  EXPECT_THROW(parallel_for(64,
                            [](std::size_t i) -> bool {
                              if (i == 10) throw std::runtime_error("body failed");
                              return true;
                            }),
               std::runtime_error);
}

// A body that runs a parallel_for of its own finishes, even with every
// worker inside an outer body.
TEST(TaskPool, NestedLoopsFinish) {
  const std::size_t outer = task_pool_limit() * 2 + 1;
  std::atomic<std::size_t> total{0};
  EXPECT_TRUE(parallel_for(outer, [&](std::size_t) {
    return parallel_for(50, [&](std::size_t) {
      total.fetch_add(1);
      return true;
    });
  }));
  EXPECT_EQ(total.load(), outer * 50);
}

// Several callers at once share the pool; each gets its own results.
TEST(TaskPool, ConcurrentCallers) {
  std::vector<std::future<long>> callers;
  for (int c = 0; c < 6; ++c) {
    callers.push_back(std::async(std::launch::async, [c] {
      auto r = parallel_map<long, int>(200, [c](std::size_t i) -> std::expected<long, int> {
        return static_cast<long>(i) * (c + 1);
      });
      long sum = 0;
      for (long v : *r) sum += v;
      return sum;
    }));
  }
  for (int c = 0; c < 6; ++c) EXPECT_EQ(callers[c].get(), 19900L * (c + 1));
}

// Posted tasks run; a child made by fork() gets a pool of its own.
TEST(TaskPool, PostedTasksRunAlsoAfterFork) {
  std::promise<int> done;
  ASSERT_TRUE(post_task([&] { done.set_value(5); }));
  EXPECT_EQ(done.get_future().get(), 5);

  const pid_t pid = fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    std::atomic<int> count{0};
    parallel_for(100, [&](std::size_t) {
      count.fetch_add(1);
      return true;
    });
    std::promise<int> child_done;
    const bool posted = post_task([&] { child_done.set_value(1); });
    const bool ok = posted && child_done.get_future().get() == 1 && count.load() == 100;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace pagewren::platform
