#include "core/file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>

namespace pagewren::core {

namespace {

// Links followed before giving up, as the kernel's own path walk does.
constexpr int kMaxLinks = 40;
// Room left in a file name for the temporary file's prefix and suffix.
constexpr std::size_t kMaxBaseInTempName = 200;

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

// The path the bytes go to once links are followed, with its status when it
// exists.
struct Target {
  std::string path;
  std::optional<struct stat> status;
};

std::string parent_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

Result<Target> follow_links(std::string path) {
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return Target{std::move(path), std::nullopt};
      return fail(CoreError::os(errno));
    }
    if (!S_ISLNK(st.st_mode)) return Target{std::move(path), st};
    if (hops == kMaxLinks) return fail(CoreError::os(ELOOP));
    std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
    for (;;) {
      ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
      if (n < 0) return fail(CoreError::os(errno));
      if (static_cast<std::size_t>(n) < link.size()) {
        link.resize(static_cast<std::size_t>(n));
        break;
      }
      link.resize(link.size() * 2);  // the link changed meanwhile
    }
    if (link.empty()) return fail(CoreError::os(ENOENT));
    path = link.front() == '/' ? link : parent_of(path) + "/" + link;
  }
}

Status write_all(int fd, BytesView bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t w = ::write(fd, p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      return fail(CoreError::os(errno));
    }
    p += w;
    left -= static_cast<std::size_t>(w);
  }
  return {};
}

// fsync where the file kind supports it (pipes and some devices do not).
Status flush(int fd) {
  if (::fsync(fd) == 0 || errno == EINVAL || errno == EROFS || errno == ENOTSUP) return {};
  return fail(CoreError::os(errno));
}

// Every name of a hard-linked file, and a device or pipe, must see the new
// bytes: the file itself is rewritten.
Status write_in_place(const std::string& path, BytesView bytes) {
  Fd f{::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC)};
  if (f.fd < 0) return fail(CoreError::os(errno));
  if (auto st = write_all(f.fd, bytes); !st) return st;
  if (auto st = flush(f.fd); !st) return st;
  if (::close(f.release()) != 0) return fail(CoreError::os(errno));
  return {};
}

std::string temp_suffix() {
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t v = static_cast<std::uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ULL;
  v ^= static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  v += counter.fetch_add(1, std::memory_order_relaxed) * 0xBF58476D1CE4E5B9ULL;
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  for (int i = 0; i < 8; ++i) {
    out += kDigits[v % 36];
    v /= 36;
  }
  return out;
}

// Writes the bytes to a new file beside `target` and renames it into place.
Status replace(const Target& target, BytesView bytes) {
  const std::string dir = parent_of(target.path);
  std::string base = name_of(target.path);
  if (base.size() > kMaxBaseInTempName) base.resize(kMaxBaseInTempName);
  // An existing file's contents stay private until its own mode is applied;
  // a new file takes the process's default mode from the umask.
  const mode_t create_mode = target.status ? 0600 : 0666;

  std::string temp;
  Fd f;
  for (int attempt = 0; f.fd < 0; ++attempt) {
    temp = dir + "/." + base + "." + temp_suffix() + ".tmp";
    f.fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, create_mode);
    if (f.fd < 0 && (errno != EEXIST || attempt == 100)) return fail(CoreError::os(errno));
  }
  auto abandon = [&](CoreError e) {
    if (f.fd >= 0) ::close(f.release());
    ::unlink(temp.c_str());
    return fail(std::move(e));
  };
  if (auto st = write_all(f.fd, bytes); !st) return abandon(st.error());
  if (target.status) {
    const struct stat& old = *target.status;
    // Owner and group where permitted (a plain user may keep the group of
    // a file it owns only if it belongs to that group); chown goes first as
    // it clears the set-id bits.
    if (::fchown(f.fd, old.st_uid, old.st_gid) != 0) (void)::fchown(f.fd, static_cast<uid_t>(-1), old.st_gid);
    if (::fchmod(f.fd, old.st_mode & 07777) != 0) return abandon(CoreError::os(errno));
  }
  // What replaces a file reaches the disk before the rename, so a crash
  // leaves the old file or the new one, never an empty one. A new file has
  // nothing to lose: it is written as any file is (splitting a document
  // into many files would otherwise wait on the disk for each).
  const bool replacing = target.status.has_value();
  if (replacing) {
    if (auto st = flush(f.fd); !st) return abandon(st.error());
  }
  if (::close(f.release()) != 0) return abandon(CoreError::os(errno));
  if (::rename(temp.c_str(), target.path.c_str()) != 0) return abandon(CoreError::os(errno));
  if (replacing) {
    // Make the rename itself durable; a directory that cannot be synced
    // does not undo a completed save.
    Fd d{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (d.fd >= 0) (void)::fsync(d.fd);
  }
  return {};
}

}  // namespace

Status write_file_atomic(const std::string& path, BytesView bytes) {
  if (path.find('\0') != std::string::npos) {
    return fail(CoreError::io(EINVAL, "file name contained an unexpected NUL byte"));
  }
  if (path.empty()) return fail(CoreError::os(ENOENT));
  auto target = follow_links(path);
  if (!target) return fail(std::move(target.error()));
  if (target->status) {
    const struct stat& st = *target->status;
    if (S_ISDIR(st.st_mode)) return fail(CoreError::os(EISDIR));
    if (!S_ISREG(st.st_mode) || st.st_nlink > 1) return write_in_place(target->path, bytes);
  }
  return replace(*target, bytes);
}

}  // namespace pagewren::core
