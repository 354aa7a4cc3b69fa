#include "ocr/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <tuple>

#include "ocr/exit_cleanup.h"

extern char** environ;

namespace pagewren::ocr::child_process {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// Closes the descriptor once, on every path.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Both pipe ends, close-on-exec, or the error number.
int make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  return 0;
}

// The environment for the child: the inherited one with the request's
// variables replaced or added.
std::vector<std::string> child_environment(const RunRequest& request) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [key, value] : request.env) replaced = replaced || name == key;
    if (!replaced) out.emplace_back(entry);
  }
  for (const auto& [key, value] : request.env) out.push_back(key + "=" + value);
  return out;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Owns the spawn attributes and file actions.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  bool actions_ok = false, attr_ok = false;
  ~SpawnSetup() {
    if (actions_ok) posix_spawn_file_actions_destroy(&actions);
    if (attr_ok) posix_spawnattr_destroy(&attr);
  }
};

int prepare(SpawnSetup& s, int out_fd, int err_fd) {
  if (int e = posix_spawn_file_actions_init(&s.actions)) return e;
  s.actions_ok = true;
  if (int e = posix_spawnattr_init(&s.attr)) return e;
  s.attr_ok = true;
  if (int e = posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0)) return e;
  if (int e = posix_spawn_file_actions_adddup2(&s.actions, out_fd, 1)) return e;
  if (int e = posix_spawn_file_actions_adddup2(&s.actions, err_fd, 2)) return e;
  // A host that ignores SIGPIPE (the interpreter does) or blocks signals
  // must not hand that on.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  if (int e = posix_spawnattr_setsigdefault(&s.attr, &all)) return e;
  if (int e = posix_spawnattr_setsigmask(&s.attr, &none)) return e;
  // A group of its own, so that a child stopped for writing too much is
  // stopped with whatever it started.
  if (int e = posix_spawnattr_setpgroup(&s.attr, 0)) return e;
  return posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
}

using Clock = std::chrono::steady_clock;

// When the wait ends: the start plus the timeout, or never.
struct Deadline {
  std::optional<Clock::time_point> at;

  // Milliseconds left for poll (-1: no limit; 0: passed).
  int poll_ms() const {
    if (!at) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*at - Clock::now()).count();
    return static_cast<int>(std::clamp<std::int64_t>(left, 0, std::numeric_limits<int>::max()));
  }
  bool passed() const { return at && Clock::now() >= *at; }
};

// Kills the child's whole group once, noting why.
void stop_group(pid_t pid, bool& reason) {
  reason = true;
  ::kill(-pid, SIGKILL);
}

bool stopped(const RunOutcome& o) { return o.output_overflow || o.timed_out || o.interrupted; }

// Reads both pipes until both are closed, the deadline passes or a signal
// interrupts the wait. Standard output past the limit kills the child and
// stops reading it; the deadline and a signal kill it and stop reading both.
int drain(pid_t pid, Fd& out, Fd& err, const RunRequest& request, const Deadline& deadline,
          RunOutcome& outcome) {
  std::string chunk(kReadChunk, '\0');
  while (out.get() >= 0 || err.get() >= 0) {
    pollfd fds[2];
    nfds_t n = 0;
    const int out_at = out.get() >= 0 ? static_cast<int>(n++) : -1;
    if (out_at >= 0) fds[out_at] = pollfd{out.get(), POLLIN, 0};
    const int err_at = err.get() >= 0 ? static_cast<int>(n++) : -1;
    if (err_at >= 0) fds[err_at] = pollfd{err.get(), POLLIN, 0};
    const int ready = ::poll(fds, n, deadline.poll_ms());
    if (ready < 0 && errno != EINTR) return errno;
    if (ready < 0 || (ready == 0 && deadline.passed())) {
      stop_group(pid, ready < 0 ? outcome.interrupted : outcome.timed_out);
      out.reset();
      err.reset();
      return 0;
    }
    if (ready == 0) continue;
    for (const auto& [at, fd, is_out] : {std::tuple{out_at, &out, true}, std::tuple{err_at, &err, false}}) {
      if (at < 0 || fds[at].revents == 0) continue;
      const ssize_t got = ::read(fd->get(), chunk.data(), chunk.size());
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return errno;
      }
      if (got == 0) {
        fd->reset();
        continue;
      }
      const std::string_view data(chunk.data(), static_cast<std::size_t>(got));
      if (is_out) {
        if (outcome.output.size() + data.size() > request.max_output) {
          outcome.output_overflow = true;
          ::kill(-pid, SIGKILL);
          fd->reset();
          continue;
        }
        outcome.output += data;
      } else if (outcome.error.size() < request.max_error) {
        outcome.error += data.substr(0, request.max_error - outcome.error.size());
      }
    }
  }
  return 0;
}

// Waits for the child to exit. One already killed is waited for without a
// limit (SIGKILL keeps that short). Otherwise a child that closed its pipes
// but keeps running is looked at every few milliseconds, and killed when the
// deadline passes or a signal interrupts the wait.
std::expected<int, int> reap(pid_t pid, bool killed, const Deadline& deadline, RunOutcome& outcome) {
  int status = 0;
  for (std::chrono::milliseconds nap{1};; nap = std::min(nap * 2, std::chrono::milliseconds{50})) {
    const pid_t got = ::waitpid(pid, &status, killed ? 0 : WNOHANG);
    if (got == pid) return status;
    if (got < 0 && errno != EINTR) return std::unexpected(errno);
    if (killed) continue;
    bool interrupted = got < 0;
    if (!interrupted && !deadline.passed()) {
      const timespec ts{0, static_cast<long>(std::chrono::nanoseconds(nap).count())};
      interrupted = ::nanosleep(&ts, nullptr) != 0 && errno == EINTR;
    }
    if (interrupted || deadline.passed()) {
      stop_group(pid, interrupted ? outcome.interrupted : outcome.timed_out);
      killed = true;
    }
  }
}

}  // namespace

std::expected<RunOutcome, int> run(const RunRequest& request) {
  if (has_nul(request.program)) return std::unexpected(EINVAL);
  // An empty name is no program at all (a search would try the folders
  // themselves).
  if (request.program.empty()) return std::unexpected(ENOENT);
  for (const std::string& a : request.args)
    if (has_nul(a)) return std::unexpected(EINVAL);
  for (const auto& [key, value] : request.env)
    if (has_nul(key) || has_nul(value) || key.empty() || key.find('=') != std::string::npos)
      return std::unexpected(EINVAL);

  Fd out_read, out_write, err_read, err_write;
  if (int e = make_pipe(out_read, out_write)) return std::unexpected(e);
  if (int e = make_pipe(err_read, err_write)) return std::unexpected(e);

  std::vector<std::string> argv_strings;
  argv_strings.reserve(request.args.size() + 1);
  argv_strings.push_back(request.program);
  argv_strings.insert(argv_strings.end(), request.args.begin(), request.args.end());
  std::vector<char*> argv = pointers(argv_strings);
  std::vector<std::string> env_strings;
  std::vector<char*> envp;
  if (!request.env.empty()) {
    env_strings = child_environment(request);
    envp = pointers(env_strings);
  }

  SpawnSetup setup;
  if (int e = prepare(setup, out_write.get(), err_write.get())) return std::unexpected(e);
  pid_t pid = 0;
  exit_cleanup::Registration group;
  {
    // SIGTERM waits on this thread until the child's group is registered,
    // so a termination in between does not leave it running.
    sigset_t term, before;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    const bool masked = ::pthread_sigmask(SIG_BLOCK, &term, &before) == 0;
    const int started = ::posix_spawnp(&pid, request.program.c_str(), &setup.actions, &setup.attr, argv.data(),
                                       envp.empty() ? environ : envp.data());
    if (started == 0) group = exit_cleanup::register_group(pid);
    if (masked) ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (started != 0) return std::unexpected(started);
  }
  // Only the child writes into the pipes now: their ends close when it exits.
  out_write.reset();
  err_write.reset();

  Deadline deadline;
  if (request.timeout.count() > 0) deadline.at = Clock::now() + request.timeout;
  RunOutcome outcome;
  const int read_error = drain(pid, out_read, err_read, request, deadline, outcome);
  if (read_error != 0) ::kill(-pid, SIGKILL);
  out_read.reset();
  err_read.reset();
  auto status = reap(pid, read_error != 0 || stopped(outcome), deadline, outcome);
  if (!status) return std::unexpected(status.error());
  if (read_error != 0) return std::unexpected(read_error);
  outcome.wait_status = *status;
  return outcome;
}

std::string describe_status(int wait_status) {
  if (WIFEXITED(wait_status)) return "exit status: " + std::to_string(WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) {
    const int sig = WTERMSIG(wait_status);
    std::string out = "signal: " + std::to_string(sig);
    if (const char* name = ::sigabbrev_np(sig)) out += std::string(" (SIG") + name + ")";
    if (WCOREDUMP(wait_status)) out += " (core dumped)";
    return out;
  }
  return "wait status: " + std::to_string(wait_status);
}

bool succeeded(int wait_status) { return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0; }

}  // namespace pagewren::ocr::child_process
