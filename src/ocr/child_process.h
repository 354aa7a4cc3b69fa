#pragma once
// Running an outside program to its end and collecting what it printed.
//
// The program is started from an argument vector, never through a shell, so
// no argument is ever interpreted: a name without a slash is looked up on
// the search path, anything else is a path. Its standard input is
// /dev/null; its standard output and standard error are two pipes read
// together (poll) while it runs, so a child that writes much to both never
// blocks on a full pipe. Ignored and blocked signals are reset to their
// defaults in the child, which runs in a process group of its own.
//
// Hostile children: standard output is kept up to `max_output` bytes; a
// child that writes more is killed with its whole process group (nothing
// it started keeps writing) and reported as overflowing, so memory stays
// bounded. Of standard error the first `max_error` bytes are kept and
// the rest is read and dropped.
//
// Waiting is bounded: a child still running when `timeout` has passed since
// it started is killed with its whole process group and reported as timed
// out. A signal that the process handles arriving at the waiting thread
// (the interpreter's SIGINT handler, for one) interrupts the wait the same
// way: the group is killed and the outcome says so, so the caller's
// interruption takes effect at once and no child outlives the call. A
// SIGTERM that terminates the process kills the group first
// (exit_cleanup.h).
//
// Thread safety: calls may run on several threads at once; the pipes are
// created close-on-exec, so a child started on another thread never holds
// this one's pipes open.
#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace pagewren::ocr::child_process {

struct RunRequest {
  std::string program;
  std::vector<std::string> args;  // after the program name
  // Variables set in the child's environment (replacing inherited ones of
  // the same name); the rest is inherited.
  std::vector<std::pair<std::string, std::string>> env;
  std::size_t max_output = 0;
  std::size_t max_error = 0;
  // How long the child may run; zero or less: no limit.
  std::chrono::milliseconds timeout{0};
};

struct RunOutcome {
  int wait_status = 0;  // as waitpid reports it
  std::string output;
  std::string error;
  bool output_overflow = false;  // the child wrote more than max_output and was killed
  bool timed_out = false;        // still running after the timeout, killed
  bool interrupted = false;      // the wait was interrupted by a signal, killed
};

// The outcome, or the error number of a failure to start or wait for the
// program (EINVAL for a NUL byte in the program, an argument or a variable).
std::expected<RunOutcome, int> run(const RunRequest& request);

// The exit status in words: "exit status: {code}" for a normal exit,
// "signal: {n} ({NAME})" (with " (core dumped)" when it did) for a signal.
std::string describe_status(int wait_status);

// Whether the child exited normally with code 0.
bool succeeded(int wait_status);

}  // namespace pagewren::ocr::child_process
