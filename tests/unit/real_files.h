#pragma once
// The real PDF files the sweeps read: the files listed in
// tests/real_files.txt (documents of Debian packages that
// scripts/install-deps installs), those of them that are present, so that
// every machine judges the same files; a missing one is named when a test
// skips or reports. With PAGEWREN_SWEEP_DIR set in the environment (`make
// sweep DIR=...`), the open sweep instead: every PDF below that folder
// (.pdf and, where asked, .pdf.gz), sorted by path, judged only when
// poppler's pdfinfo opens it (a folder may hold files named .pdf that are
// not PDF at all).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

extern char** environ;

namespace pagewren::real_files {

namespace fs = std::filesystem;

// The largest file read (also the bound of an unpacked .gz file).
inline constexpr std::uintmax_t kMaxFileSize = 64u << 20;

inline bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The file's bytes, a .gz file unpacked; none when it cannot be read or is
// larger than kMaxFileSize.
inline std::optional<std::string> read_pdf(const fs::path& p) {
  std::error_code ec;
  if (fs::file_size(p, ec) > kMaxFileSize || ec) return std::nullopt;
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  std::string raw = ss.str();
  if (!ends_with(p.filename().string(), ".gz")) return raw;
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  std::string out;
  char buf[65536];
  z.next_in = reinterpret_cast<Bytef*>(raw.data());
  z.avail_in = static_cast<uInt>(raw.size());
  int rc = Z_OK;
  while (rc == Z_OK && out.size() < kMaxFileSize) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

// pdfinfo's exit status for the file, run without a shell and with its
// output discarded; -1 when it cannot be run.
inline int run_pdfinfo(const fs::path& path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const std::string file = path.string();
  char* argv[] = {const_cast<char*>("pdfinfo"), const_cast<char*>(file.c_str()), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "pdfinfo", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether pdfinfo opens a document given as bytes; the bytes are written to
// a temporary file for it.
inline bool pdfinfo_opens_bytes(std::string_view bytes) {
  std::string name = (fs::temp_directory_path() / "pagewren_pdfinfo_XXXXXX").string();
  const int fd = mkstemp(name.data());
  if (fd < 0) return false;
  close(fd);
  {
    std::ofstream out(name, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  const bool opens = run_pdfinfo(name) == 0;
  std::error_code ec;
  fs::remove(name, ec);
  return opens;
}

// The folder of the open sweep, when PAGEWREN_SWEEP_DIR names one.
inline std::optional<fs::path> sweep_dir() {
  const char* dir = std::getenv("PAGEWREN_SWEEP_DIR");
  if (dir == nullptr || *dir == '\0') return std::nullopt;
  return fs::path(dir);
}

struct Files {
  std::vector<fs::path> present;     // in list order (sorted by path in a sweep)
  std::vector<std::string> missing;  // "path (package)" of listed files not installed

  // What a test that found nothing says when it skips.
  std::string skip_note() const {
    std::string note = "no real file to read";
    for (const std::string& m : missing) note += "; missing " + m;
    return note;
  }
};

// The listed files whose names end in one of `suffixes`.
inline Files listed(const std::vector<std::string_view>& suffixes) {
  Files out;
  std::ifstream list(PAGEWREN_REAL_FILES);
  std::string line;
  while (std::getline(list, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string package, path;
    if (!(fields >> package >> path)) continue;
    const bool wanted =
        std::any_of(suffixes.begin(), suffixes.end(), [&](std::string_view s) { return ends_with(path, s); });
    if (!wanted) continue;
    std::error_code ec;
    if (fs::is_regular_file(path, ec)) {
      out.present.emplace_back(path);
    } else {
      out.missing.push_back(path + " (" + package + ")");
    }
  }
  return out;
}

// Every file below the sweep folder ending in one of `suffixes` that pdfinfo
// opens, sorted by path.
inline Files swept(const fs::path& root, const std::vector<std::string_view>& suffixes) {
  Files out;
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator() && !ec; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const bool wanted =
        std::any_of(suffixes.begin(), suffixes.end(), [&](std::string_view s) { return ends_with(name, s); });
    if (wanted && it->is_regular_file(ec) && it->file_size(ec) <= kMaxFileSize) out.present.push_back(it->path());
  }
  std::sort(out.present.begin(), out.present.end());
  std::erase_if(out.present, [](const fs::path& p) {
    if (!ends_with(p.filename().string(), ".gz")) return run_pdfinfo(p) != 0;
    auto bytes = read_pdf(p);
    return !bytes || !pdfinfo_opens_bytes(*bytes);
  });
  return out;
}

// The files a real-file test reads: the open sweep's when one is asked for,
// else the listed ones.
inline Files files(const std::vector<std::string_view>& suffixes = {".pdf", ".pdf.gz"}) {
  if (auto dir = sweep_dir()) return swept(*dir, suffixes);
  return listed(suffixes);
}

}  // namespace pagewren::real_files
