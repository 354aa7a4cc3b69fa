#pragma once
// What a process terminated by SIGTERM must not leave behind: the outside
// programs it runs (each in a process group of its own) and the temporary
// files it handed them.
//
// While something is registered here, SIGTERM is first handled by this
// unit: it kills every registered process group (SIGKILL), removes every
// registered file, and then does what was set before (the default action,
// which terminates the process; a handler of the host's, which is called;
// or nothing, when the signal was ignored). The handler is installed on the
// first registration and chains to the action it replaced; a host that
// installs its own handler later replaces it, and then its handler decides
// (the waits of child_process.h end on the interruption and clean up as on
// any other failure).
//
// Registrations are slots of a fixed table written before they are
// published, so the handler reads them without locks and calls only kill()
// and unlink(). A forked child inherits the table but never acts on its
// parent's entries. When all slots are taken a registration is not
// recorded (it still cleans up on every ordinary path). Thread safe.
#include <sys/types.h>

#include <string_view>

namespace pagewren::ocr::exit_cleanup {

inline constexpr int kSlots = 64;

// One registration, undone when this is dropped.
class Registration {
 public:
  Registration() = default;
  Registration(Registration&& other) noexcept : slot_(other.slot_) { other.slot_ = -1; }
  Registration& operator=(Registration&& other) noexcept;
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  ~Registration() { release(); }

  // Undoes the registration (the group or file is then the caller's alone).
  void release();
  bool recorded() const { return slot_ >= 0; }

 private:
  friend Registration register_group(pid_t group);
  friend Registration register_file(std::string_view path);
  explicit Registration(int slot) : slot_(slot) {}
  int slot_ = -1;
};

// The process group `group` is killed on SIGTERM.
Registration register_group(pid_t group);
// The file is removed on SIGTERM (a path longer than the slot holds is not
// recorded).
Registration register_file(std::string_view path);

}  // namespace pagewren::ocr::exit_cleanup
