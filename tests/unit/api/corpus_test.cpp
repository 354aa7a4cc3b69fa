// Real-world corpus: every PDF in the system's documentation folders (gzip-
// compressed ones included) and every PDF fixture of the test suite is read
// from end to end: opened (repair allowed), authenticated with the usual
// test passwords when encrypted, every object of its table loaded and every
// reference inside it resolved, every stream decoded.
//
// Each file is read in a child process with a time limit, so a crash, a
// sanitizer report (under `make test-asan`), a leak or a hang fails the test
// and names the file instead of taking the whole suite down. Errors the
// library reports are fine here: several fixtures are broken on purpose.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/store.h"
#include "core/xref.h"

namespace pagewren::core {
namespace {

namespace fs = std::filesystem;

// Seconds one file may take, sanitizers included.
constexpr unsigned kSecondsPerFile = 120;
constexpr std::uintmax_t kMaxFileSize = 64u << 20;

const std::vector<fs::path> kDocRoots = {"/usr/share/doc",     "/usr/local/share/doc", "/usr/share/R/doc",
                                         "/usr/lib/R/library", "/usr/share/texmf",     "/usr/share/texlive",
                                         "/usr/share/gtk-doc", "/usr/share/help"};

bool ends_with(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::vector<fs::path> find_pdfs(const std::vector<fs::path>& roots) {
  std::vector<fs::path> out;
  for (const auto& root : roots) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) continue;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator() && !ec; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (!ends_with(name, ".pdf") && !ends_with(name, ".pdf.gz")) continue;
      if (!it->is_regular_file(ec) || it->file_size(ec) > kMaxFileSize) continue;
      out.push_back(it->path());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The file's bytes; a .gz file is decompressed (bounded).
std::optional<Bytes> read_pdf(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  Bytes raw = ss.str();
  if (!ends_with(p.filename().string(), ".gz")) return raw;
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  Bytes out;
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

void collect_refs(const PdfObject& obj, std::vector<ObjectRef>& out, int depth) {
  if (depth > 64) return;
  if (auto r = obj.as_ref()) {
    out.push_back(*r);
  } else if (const Array* a = obj.as_array()) {
    for (const auto& item : *a) collect_refs(item, out, depth + 1);
  } else if (const Dictionary* d = obj.dict_or_stream_dict()) {
    for (const auto& [key, value] : *d) collect_refs(value, out, depth + 1);
  }
}

// Reads everything in the document; runs in the child process.
void read_everything(const Bytes& bytes) {
  auto opened = DocumentStore::open(make_shared_bytes(bytes), true);
  if (!opened) return;
  DocumentStore& s = **opened;
  if (s.is_encrypted() && s.lacks_file_key()) {
    if (!s.authenticate("") && !s.authenticate("user")) (void)s.authenticate("owner");
  }
  (void)s.check_structure();
  std::vector<ObjectRef> refs;
  for (std::uint32_t num : xref::sorted_numbers(*s.xref())) {
    const XrefEntry* e = s.xref()->find(num);
    if (e == nullptr || e->is_free()) continue;
    auto obj = s.load_object(num);
    if (!obj) continue;
    refs.clear();
    collect_refs(**obj, refs, 0);
    for (const ObjectRef& r : refs) (void)s.resolve(r);
    if (const PdfStream* st = (*obj)->as_stream()) (void)s.stream_data(*st);
  }
}

// "" when the child read the file cleanly within the time limit, else what
// went wrong.
std::string check_in_child(const fs::path& p) {
  auto bytes = read_pdf(p);
  if (!bytes) return "";  // not a readable gzip file: nothing to read
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    alarm(kSecondsPerFile);
    read_everything(*bytes);
    // exit() (not _exit) so that the leak checker runs in the child.
    std::exit(0);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return "waitpid failed";
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) {
    return "took longer than " + std::to_string(kSecondsPerFile) + " s";
  }
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "exit status " + std::to_string(WEXITSTATUS(status)) + " (sanitizer report above)";
}

TEST(Corpus, SystemDocumentation) {
  const auto files = find_pdfs(kDocRoots);
  if (files.empty()) GTEST_SKIP() << "no PDF files in the documentation folders";
  for (const auto& f : files) EXPECT_EQ(check_in_child(f), "") << f;
}

TEST(Corpus, Fixtures) {
  const auto files = find_pdfs({fs::path(PAGEWREN_FIXTURES)});
  ASSERT_FALSE(files.empty());
  for (const auto& f : files) EXPECT_EQ(check_in_child(f), "") << f;
}

}  // namespace
}  // namespace pagewren::core
