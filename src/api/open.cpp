#include "api/open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "core/store.h"

namespace pagewren::api {

namespace {

ApiError os_error(int errnum) {
  return ApiError::io(errnum, std::system_category().message(errnum) + " (os error " + std::to_string(errnum) + ")");
}

// Closes the descriptor on every path.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

Result<core::Bytes> read_whole(const std::string& path, bool regular_only) {
  if (path.find('\0') != std::string::npos) {
    return fail(ApiError::io(EINVAL, "file name contained an unexpected NUL byte"));
  }
  // Opening a FIFO for reading waits for a writer unless it is non-blocking.
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | (regular_only ? O_NONBLOCK : 0))};
  if (f.fd < 0) return fail(os_error(errno));
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return fail(os_error(errno));
  if (S_ISDIR(st.st_mode)) return fail(os_error(EISDIR));
  if (regular_only && !S_ISREG(st.st_mode)) return fail(os_error(EINVAL));
  // The size is a hint only: the file may change while it is read.
  core::Bytes out;
  std::size_t used = 0;
  out.resize(S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 65536);
  for (;;) {
    if (used == out.size()) out.resize(out.size() * 2);
    ssize_t n = ::read(f.fd, out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  out.resize(used);
  return out;
}

}  // namespace

Result<core::Bytes> read_file(const std::string& path) { return read_whole(path, false); }

Result<core::Bytes> read_regular_file(const std::string& path) { return read_whole(path, true); }

Result<Document> open_source(core::SharedBytes source, const core::Limits& limits) {
  auto store = core::DocumentStore::open(std::move(source), /*allow_repair=*/true, limits);
  if (!store) return fail(ApiError::from_core(std::move(store.error())));
  return Document::from_core(std::move(*store));
}

Result<Document> open_path(const std::string& path, const core::Limits& limits) {
  auto bytes = read_file(path);
  if (!bytes) return fail(std::move(bytes.error()));
  return open_source(core::make_shared_bytes(std::move(*bytes)), limits);
}

}  // namespace pagewren::api
