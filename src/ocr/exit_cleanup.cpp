#include "ocr/exit_cleanup.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace pagewren::ocr::exit_cleanup {

namespace {

enum State : int { kFree = 0, kWriting = 1, kReady = 2 };

struct Slot {
  std::atomic<int> state{kFree};
  pid_t owner = 0;  // the process that registered it (a forked child must not act)
  pid_t group = 0;
  char path[PATH_MAX] = {};
};

Slot slots[kSlots];

std::mutex install_lock;
struct sigaction previous{};  // what our handler replaced; read by the handler

void on_terminate(int sig, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  const pid_t self = ::getpid();
  for (Slot& s : slots) {
    if (s.state.load(std::memory_order_acquire) != kReady || s.owner != self) continue;
    if (s.group > 0) ::kill(-s.group, SIGKILL);
    if (s.path[0] != '\0') ::unlink(s.path);
  }
  const struct sigaction before = previous;
  if (before.sa_flags & SA_SIGINFO) {
    if (before.sa_sigaction != nullptr) before.sa_sigaction(sig, info, context);
  } else if (before.sa_handler == SIG_DFL) {
    // The default action, taken as if we had never been here: the signal
    // stays blocked until this handler returns, then terminates.
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    ::raise(sig);
  } else if (before.sa_handler != SIG_IGN && before.sa_handler != nullptr) {
    before.sa_handler(sig);
  }
  errno = saved_errno;
}

bool is_ours(const struct sigaction& a) { return (a.sa_flags & SA_SIGINFO) && a.sa_sigaction == &on_terminate; }

// Puts the handler in place unless it is there already.
void install() {
  std::lock_guard<std::mutex> hold(install_lock);
  struct sigaction current{};
  if (::sigaction(SIGTERM, nullptr, &current) != 0 || is_ours(current)) return;
  struct sigaction ours{};
  ours.sa_sigaction = &on_terminate;
  // Interrupted calls behave as they did under the replaced handler.
  ours.sa_flags = SA_SIGINFO | (current.sa_flags & (SA_RESTART | SA_ONSTACK));
  ours.sa_mask = current.sa_mask;
  // `previous` is written before the handler can run with it.
  previous = current;
  ::sigaction(SIGTERM, &ours, nullptr);
}

// A free slot filled by `fill` and published; -1 when none is free.
template <class Fill>
int claim(Fill&& fill) {
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (!slots[i].state.compare_exchange_strong(expected, kWriting, std::memory_order_acq_rel)) continue;
    Slot& s = slots[i];
    s.owner = ::getpid();
    s.group = 0;
    s.path[0] = '\0';
    fill(s);
    s.state.store(kReady, std::memory_order_release);
    install();
    return i;
  }
  return -1;
}

}  // namespace

Registration& Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    release();
    slot_ = other.slot_;
    other.slot_ = -1;
  }
  return *this;
}

void Registration::release() {
  if (slot_ < 0) return;
  slots[slot_].state.store(kFree, std::memory_order_release);
  slot_ = -1;
}

Registration register_group(pid_t group) {
  if (group <= 0) return Registration();
  return Registration(claim([group](Slot& s) { s.group = group; }));
}

Registration register_file(std::string_view path) {
  if (path.empty() || path.size() >= PATH_MAX || path.find('\0') != std::string_view::npos) return Registration();
  return Registration(claim([path](Slot& s) {
    std::memcpy(s.path, path.data(), path.size());
    s.path[path.size()] = '\0';
  }));
}

}  // namespace pagewren::ocr::exit_cleanup
