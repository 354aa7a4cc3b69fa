// Real-world corpus: the listed real files (tests/real_files.txt, or every
// PDF below the folder of `make sweep`) and every PDF fixture of the test
// suite is read
// from end to end: opened (repair allowed), authenticated with the usual
// test passwords when encrypted, every object of its table loaded and every
// reference inside it resolved, every stream decoded, every page's content
// interpreted (glyphs, images and paths captured) and its paint profile
// taken, and the document saved in full and incrementally, each output
// reopened and read again (the compressed, garbage-collected save is left to
// the fuzz target: too slow here under the sanitizers).
//
// Each file is read in a child process with a time limit, so a crash, a
// sanitizer report (under `make test-asan`), a leak or a hang fails the test
// and names the file instead of taking the whole suite down. Errors the
// library reports are fine here: several fixtures are broken on purpose.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../real_files.h"
#include "content/interp.h"
#include "content/paint_profile.h"
#include "core/pagetree.h"
#include "core/store.h"
#include "core/writer.h"
#include "core/xref.h"

namespace pagewren::core {
namespace {

namespace fs = std::filesystem;

// Seconds one file may take, sanitizers included.
constexpr unsigned kSecondsPerFile = 120;

// Pages interpreted per pass over a file. Under the sanitizers every page
// costs many times more, so there the first pages of each file keep the
// crash and leak coverage while a long manual stays within its time; the
// optimised build reads every page.
#if defined(__SANITIZE_ADDRESS__)
#define PAGEWREN_CORPUS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PAGEWREN_CORPUS_SANITIZED 1
#endif
#endif
#ifdef PAGEWREN_CORPUS_SANITIZED
constexpr std::size_t kPagesPerPass = 24;
#else
constexpr std::size_t kPagesPerPass = static_cast<std::size_t>(-1);
#endif
constexpr std::uintmax_t kMaxFileSize = real_files::kMaxFileSize;

using real_files::ends_with;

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
std::optional<Bytes> read_pdf(const fs::path& p) { return real_files::read_pdf(p); }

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

void read_objects(DocumentStore& s) {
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

// Reads everything in the document; runs in the child process.
void read_everything(const Bytes& bytes, bool save) {
  auto opened = DocumentStore::open(make_shared_bytes(bytes), true);
  if (!opened) return;
  DocumentStore& s = **opened;
  if (s.is_encrypted() && s.lacks_file_key()) {
    if (!s.authenticate("") && !s.authenticate("user")) (void)s.authenticate("owner");
  }
  (void)s.check_structure();
  read_objects(s);
  std::size_t pages_read = 0;
  for (const ObjectRef& page : pagetree::page_refs(s)) {
    if (pages_read++ == kPagesPerPass) break;
    (void)pagetree::mediabox(s, page);
    (void)pagetree::rotation_matrix(s, page);
    auto dict = resolve_dict(s, page);
    if (!dict) continue;
    (void)content::interp::capture_page(*opened, *dict);
    Dictionary resources;
    auto origin = content::paint_profile::ScopeOrigin::Direct;
    auto found = pagetree::resources_checked(s, page);
    if (auto* f = std::get_if<pagetree::ResourcesFound>(&found)) {
      resources = std::move(f->resources);
      if (f->inherited) origin = content::paint_profile::ScopeOrigin::Inherited;
    }
    (void)content::paint_profile::get_paint_profile(*opened, page, &*dict, resources, origin);
  }
  if (!save) return;
  if (auto full = writer::write_full(s, {})) read_everything(*full, false);
  Dictionary extra;
  extra.set("Producer", PdfObject::string("corpus test"));
  if (s.add_object(PdfObject(std::move(extra))) && writer::can_save_incrementally(s)) {
    if (auto inc = writer::write_incremental(s, {})) read_everything(*inc, false);
  }
}

// What a child's exit status says: "" when it read its file cleanly within
// the time limit.
std::string describe_status(int status) {
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) {
    return "took longer than " + std::to_string(kSecondsPerFile) + " s";
  }
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "exit status " + std::to_string(WEXITSTATUS(status)) + " (sanitizer report above)";
}

// Reads each file in its own child process, a few at a time; one failure
// text per file ("" for a clean read).
std::vector<std::string> check_in_children(const std::vector<fs::path>& files) {
  constexpr std::size_t kParallel = 4;
  std::vector<std::string> result(files.size());
  std::map<pid_t, std::size_t> running;
  auto reap_one = [&] {
    int status = 0;
    const pid_t pid = waitpid(-1, &status, 0);
    auto it = running.find(pid);
    if (it == running.end()) return;
    result[it->second] = describe_status(status);
    running.erase(it);
  };
  for (std::size_t i = 0; i < files.size(); ++i) {
    while (running.size() >= kParallel) reap_one();
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
      result[i] = "fork failed";
      continue;
    }
    if (pid == 0) {
      alarm(kSecondsPerFile);
      if (auto bytes = read_pdf(files[i])) read_everything(*bytes, true);
      // exit() (not _exit) so that the leak checker runs in the child.
      std::exit(0);
    }
    running.emplace(pid, i);
  }
  while (!running.empty()) reap_one();
  return result;
}

void check_all(const std::vector<fs::path>& files) {
  const auto failures = check_in_children(files);
  for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(failures[i], "") << files[i];
}

TEST(Corpus, RealFiles) {
  const real_files::Files files = real_files::files();
  if (files.present.empty()) GTEST_SKIP() << files.skip_note();
  for (const std::string& m : files.missing) std::printf("not installed, not read: %s\n", m.c_str());
  check_all(files.present);
}

TEST(Corpus, Fixtures) {
  const auto files = find_pdfs({fs::path(PAGEWREN_FIXTURES)});
  ASSERT_FALSE(files.empty());
  check_all(files);
}

}  // namespace
}  // namespace pagewren::core
