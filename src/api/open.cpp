#include "api/open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>
#include <utility>

#include "core/store.h"
#include "core/writer.h"

namespace pagewren::api {

namespace {

ApiError os_error(int errnum) { return ApiError::from_core(core::CoreError::os(errnum)); }

// Closes the descriptor on every path.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(int d) : fd(d) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd(const Fd&) = delete;
};

constexpr std::uint64_t kNoSizeLimit = ~std::uint64_t{0};

ApiError too_large(std::uint64_t max_bytes) {
  return ApiError::io(EFBIG, "file is larger than " + std::to_string(max_bytes) + " bytes");
}

// Reads the descriptor to its end; `size` is a hint only (the file may
// change while it is read). More than `max_bytes` fails with EFBIG. The
// buffer is not zero-filled first: only the bytes read() wrote are kept.
Result<core::Bytes> read_all(int fd, std::size_t size, std::uint64_t max_bytes) {
  core::Bytes out;
  std::size_t used = 0;
  const std::uint64_t cap = max_bytes == kNoSizeLimit ? max_bytes : max_bytes + 1;
  std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(size > 0 ? size + 1 : 65536, cap));
  int error = 0;
  bool at_end = false;
  while (!at_end) {
    if (used == room) {
      if (used >= cap) return fail(too_large(max_bytes));
      room = static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t{room} * 2, cap));
    }
    // The string keeps its first `used` bytes and as many as the reads add.
    out.resize_and_overwrite(room, [&](char* p, std::size_t n) {
      while (used < n) {
        const ssize_t got = ::read(fd, p + used, n - used);
        if (got < 0) {
          if (errno == EINTR) continue;
          error = errno;
          break;
        }
        if (got == 0) {
          at_end = true;
          break;
        }
        used += static_cast<std::size_t>(got);
      }
      return used;
    });
    if (error != 0) return fail(os_error(error));
  }
  if (used > max_bytes) return fail(too_large(max_bytes));
  return out;
}

Result<Fd> open_for_reading(const std::string& path, int extra_flags) {
  if (path.find('\0') != std::string::npos) {
    return fail(ApiError::io(EINVAL, "file name contained an unexpected NUL byte"));
  }
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | extra_flags)};
  if (f.fd < 0) return fail(os_error(errno));
  return f;
}

// The error of reading `path`, naming the file (the Python layer gives it
// to the exception as its filename).
template <class T>
Result<T> naming(Result<T> r, const std::string& path) {
  if (!r && r.error().kind == ApiErrorKind::Io) r.error().path = path;
  return r;
}

Result<core::Bytes> read_file_unnamed(const std::string& path) {
  auto f = open_for_reading(path, 0);
  if (!f) return fail(std::move(f.error()));
  struct stat st {};
  if (::fstat(f->fd, &st) != 0) return fail(os_error(errno));
  if (S_ISDIR(st.st_mode)) return fail(os_error(EISDIR));
  return read_all(f->fd, S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0,
                  kNoSizeLimit);
}

}  // namespace

Result<core::Bytes> read_regular_file(const std::string& path, std::uint64_t max_bytes) {
  // Without blocking: opening a FIFO for reading would otherwise wait for a
  // writer.
  auto f = open_for_reading(path, O_NONBLOCK);
  if (!f) return fail(std::move(f.error()));
  struct stat st {};
  if (::fstat(f->fd, &st) != 0) return fail(os_error(errno));
  if (S_ISDIR(st.st_mode)) return fail(os_error(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(ApiError::io(EINVAL, "not a regular file"));
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    return fail(too_large(max_bytes));
  }
  return read_all(f->fd, static_cast<std::size_t>(st.st_size), max_bytes);
}

Result<core::Bytes> read_file(const std::string& path) { return naming(read_file_unnamed(path), path); }

Result<Document> open_source(core::SharedBytes source, const core::Limits& limits) {
  auto store = core::DocumentStore::open(std::move(source), /*allow_repair=*/true, limits);
  if (!store) return fail(ApiError::from_core(std::move(store.error())));
  return Document::from_core(std::move(*store));
}

Result<Document> open_bytes(core::Bytes bytes, const core::Limits& limits) {
  return open_source(core::make_shared_bytes(std::move(bytes)), limits);
}

Result<Document> open_path(const std::string& path, const core::Limits& limits) {
  auto bytes = read_file(path);
  if (!bytes) return fail(std::move(bytes.error()));
  return open_source(core::make_shared_bytes(std::move(*bytes)), limits);
}

Result<Document> new_document(const core::Limits& limits) {
  return open_source(core::make_shared_bytes(core::writer::empty_pdf_bytes()), limits);
}

}  // namespace pagewren::api
