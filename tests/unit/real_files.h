#pragma once
// The machine's own PDF files for the real-file sweeps: a bounded,
// deterministic sample of the documentation folders. A sweep judges a file
// only when poppler's pdfinfo opens it: the folders also hold files named
// .pdf that are not PDF at all (a TeX installation ships a dvips
// configuration file under that name), and the number of files grows with
// every installed package and every folder a package fills, so the sample
// holds at most a few dozen files in all, shared out evenly among the
// folders, each folder's picked at evenly spaced places of its sorted list.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

extern char** environ;

namespace pagewren::real_files {

namespace fs = std::filesystem;

inline const std::vector<fs::path> kDocumentationRoots = {
    "/usr/share/doc",     "/usr/local/share/doc", "/usr/share/R/doc",   "/usr/lib/R/library",
    "/usr/share/texmf",   "/usr/share/texlive",   "/usr/share/gtk-doc", "/usr/share/help"};

// Files sampled from each root, files sampled in all, and the largest
// file taken.
inline constexpr std::size_t kSamplePerRoot = 30;
inline constexpr std::size_t kSampleTotal = 30;
inline constexpr std::uintmax_t kMaxSampleSize = 64u << 20;

// The regular files below `root` whose names end in one of `suffixes`, no
// larger than kMaxSampleSize, sorted by path; at most `per_root` of them at
// evenly spaced places of that list (all of them when there are fewer).
inline std::vector<fs::path> sample_files(const fs::path& root, const std::vector<std::string_view>& suffixes,
                                          std::size_t per_root = kSamplePerRoot) {
  std::vector<fs::path> all;
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return all;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator() && !ec; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const bool wanted = std::any_of(suffixes.begin(), suffixes.end(), [&](std::string_view s) {
      return name.size() >= s.size() && std::string_view(name).substr(name.size() - s.size()) == s;
    });
    if (!wanted || !it->is_regular_file(ec) || it->file_size(ec) > kMaxSampleSize) continue;
    all.push_back(it->path());
  }
  std::sort(all.begin(), all.end());
  if (all.size() <= per_root) return all;
  std::vector<fs::path> out;
  out.reserve(per_root);
  for (std::size_t i = 0; i < per_root; ++i) out.push_back(all[i * all.size() / per_root]);
  return out;
}

// How many files each of the roots with `counts` files gives: at most
// `per_root` each and `total` in all, shared out evenly; what a small root
// leaves of its share goes to the larger ones.
inline std::vector<std::size_t> sample_shares(const std::vector<std::size_t>& counts, std::size_t per_root,
                                              std::size_t total) {
  std::vector<std::size_t> order(counts.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return counts[a] < counts[b]; });
  std::vector<std::size_t> shares(counts.size(), 0);
  std::size_t left = total;
  for (std::size_t k = 0; k < order.size(); ++k) {
    const std::size_t i = order[k];
    shares[i] = std::min({counts[i], per_root, left / (order.size() - k)});
    left -= shares[i];
  }
  return shares;
}

// The samples of every root, in root order: at most `per_root` files of
// each and `total` in all.
inline std::vector<fs::path> sample_documentation(const std::vector<std::string_view>& suffixes,
                                                  std::size_t per_root = kSamplePerRoot,
                                                  std::size_t total = kSampleTotal) {
  std::vector<std::vector<fs::path>> all;
  std::vector<std::size_t> counts;
  for (const fs::path& root : kDocumentationRoots) {
    all.push_back(sample_files(root, suffixes, static_cast<std::size_t>(-1)));
    counts.push_back(all.back().size());
  }
  const std::vector<std::size_t> shares = sample_shares(counts, per_root, total);
  std::vector<fs::path> out;
  for (std::size_t r = 0; r < all.size(); ++r) {
    for (std::size_t i = 0; i < shares[r]; ++i) out.push_back(all[r][i * all[r].size() / shares[r]]);
  }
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

// Whether pdfinfo can be run at all (it exits 0 or 99 for -v, by version).
inline bool have_pdfinfo() {
  static const bool found = [] {
    const int status = run_pdfinfo("-v");
    return status == 0 || status == 99;
  }();
  return found;
}

// Whether pdfinfo opens the file.
inline bool pdfinfo_opens(const fs::path& path) { return run_pdfinfo(path) == 0; }

// Whether pdfinfo opens a document given as bytes (for instance unpacked
// from a .gz file); the bytes are written to a temporary file for it.
inline bool pdfinfo_opens_bytes(std::string_view bytes) {
  std::string name = (fs::temp_directory_path() / "pagewren_pdfinfo_XXXXXX").string();
  const int fd = mkstemp(name.data());
  if (fd < 0) return false;
  close(fd);
  {
    std::ofstream out(name, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  const bool opens = pdfinfo_opens(name);
  std::error_code ec;
  fs::remove(name, ec);
  return opens;
}

}  // namespace pagewren::real_files
