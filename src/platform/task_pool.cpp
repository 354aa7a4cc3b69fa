#include "platform/task_pool.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <new>
#include <stop_token>
#include <system_error>
#include <thread>

namespace pagewren::platform {

namespace {

// The cores this process may run on (its affinity mask, as taskset or a
// container sets it), at most the machine's; at least 1.
unsigned usable_cores() {
  unsigned n = std::max(1u, std::thread::hardware_concurrency());
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int allowed = CPU_COUNT(&set);
    if (allowed > 0) n = std::min(n, static_cast<unsigned>(allowed));
  }
  return n;
}

class Pool {
 public:
  // The pool of this process. It is never destroyed: its workers may be
  // inside a task while the process exits, and a pool inherited through
  // fork() has no threads to join.
  static Pool& shared() {
    static std::mutex made_lock;
    static Pool* pool = nullptr;
    std::lock_guard<std::mutex> hold(made_lock);
    // After fork() the parent's pool has no threads here (and its lock may
    // be held by a thread that is gone): it is left alone and a new one made.
    if (pool == nullptr || pool->pid_ != ::getpid()) pool = new Pool();
    return *pool;
  }

  bool post(std::function<void()>&& task) {
    std::unique_lock<std::mutex> hold(lock_);
    // A thread more while queued tasks outnumber the idle workers.
    if (queue_.size() + 1 > idle_ && threads_.size() < limit_) {
      try {
        threads_.emplace_back([this](std::stop_token stop) { work(stop); });
      } catch (const std::system_error&) {
      } catch (const std::bad_alloc&) {
      }
    }
    if (threads_.empty()) return false;
    queue_.push_back(std::move(task));
    hold.unlock();
    ready_.notify_one();
    return true;
  }

  unsigned limit() const { return limit_; }

 private:
  Pool() : pid_(::getpid()), limit_(usable_cores()) {}

  void work(std::stop_token stop) {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      ++idle_;
      const bool got = ready_.wait(hold, stop, [this] { return !queue_.empty(); });
      --idle_;
      if (!got) return;
      std::function<void()> task = std::move(queue_.front());
      queue_.pop_front();
      hold.unlock();
      task();
      task = nullptr;  // its captures are released outside the lock
      hold.lock();
    }
  }

  const pid_t pid_;
  const unsigned limit_;
  std::mutex lock_;
  std::condition_variable_any ready_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::jthread> threads_;
  unsigned idle_ = 0;
};

// One parallel_for: the next index to hand out, and the helpers at work. The
// caller closes it when it runs out of indices and waits for the helpers
// inside; a helper that starts after that touches nothing but this record,
// which it keeps alive itself.
struct ForState {
  std::size_t n = 0;
  const std::function<bool(std::size_t)>* body = nullptr;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stopped{false};
  std::mutex lock;
  std::condition_variable idle;
  std::size_t inside = 0;
  bool closed = false;
  std::exception_ptr failure;

  // Runs indices until none is left or the work stopped.
  void drain() {
    while (!stopped.load(std::memory_order_acquire)) {
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= n) return;
      bool go = false;
      try {
        go = (*body)(i);
      } catch (...) {
        std::lock_guard<std::mutex> hold(lock);
        if (!failure) failure = std::current_exception();
      }
      if (!go) stopped.store(true, std::memory_order_release);
    }
  }

  void help() {
    {
      std::lock_guard<std::mutex> hold(lock);
      if (closed) return;
      ++inside;
    }
    drain();
    std::lock_guard<std::mutex> hold(lock);
    if (--inside == 0) idle.notify_all();
  }
};

}  // namespace

bool post_task(std::function<void()> task) { return Pool::shared().post(std::move(task)); }

unsigned task_pool_limit() { return Pool::shared().limit(); }

bool parallel_for(std::size_t n, const std::function<bool(std::size_t)>& body) {
  if (n == 0) return true;
  auto state = std::make_shared<ForState>();
  state->n = n;
  state->body = &body;
  if (n > 1) {
    Pool& pool = Pool::shared();
    // The caller takes indices too, so it and the helpers together use no
    // more threads than the process has cores.
    const std::size_t helpers = std::min<std::size_t>(n - 1, pool.limit() - 1);
    for (std::size_t k = 0; k < helpers; ++k) {
      bool queued = false;
      try {
        queued = pool.post([state] { state->help(); });
      } catch (const std::bad_alloc&) {
      }
      if (!queued) break;  // the caller does the rest
    }
  }
  state->drain();
  std::unique_lock<std::mutex> hold(state->lock);
  state->closed = true;
  state->idle.wait(hold, [&] { return state->inside == 0; });
  if (state->failure) std::rethrow_exception(state->failure);
  return !state->stopped.load(std::memory_order_acquire);
}

}  // namespace pagewren::platform
