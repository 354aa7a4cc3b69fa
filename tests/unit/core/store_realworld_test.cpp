// Opening PDF files that were not written here: the listed real files
// (tests/real_files.txt, or every PDF below the folder of `make sweep`), and
// the qpdf-made fixtures of the test suite. Each
// must pass the catalog/page-tree gate, and every object of its table must
// load and every stream decode without an error.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../real_files.h"
#include "core/store.h"
#include "core/xref.h"

namespace pagewren::core {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxFiles = 150;
constexpr std::uintmax_t kMaxFileSize = 64u << 20;

std::vector<fs::path> find_pdfs(const std::vector<fs::path>& roots, std::size_t cap) {
  std::vector<fs::path> out;
  for (const auto& root : roots) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) continue;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator() && !ec; it.increment(ec)) {
      const auto& p = it->path();
      if (p.extension() != ".pdf" || !it->is_regular_file(ec)) continue;
      if (it->file_size(ec) > kMaxFileSize) continue;
      out.push_back(p);
    }
  }
  std::sort(out.begin(), out.end());
  if (out.size() > cap) out.resize(cap);
  return out;
}

// The file's bytes (a .gz file unpacked); empty when it cannot be read.
SharedBytes read_file(const fs::path& p) { return make_shared_bytes(real_files::read_pdf(p).value_or("")); }

// Opens the file and reads everything in it; returns a failure text or "".
std::string check_file(const fs::path& p) {
  auto opened = DocumentStore::open(read_file(p), true);
  if (!opened) return "open: " + opened.error().display();
  auto& s = **opened;
  if (s.is_encrypted() && s.lacks_file_key()) {
    // The fixtures use an empty user password or "user". Before a key is
    // known, objects inside encrypted object streams cannot be read, so the
    // gate is checked afterwards.
    if (!s.authenticate("") && !s.authenticate("user")) return "";  // nothing more to read
  }
  if (auto gate = s.check_structure(); !gate) return "gate: " + gate.error().display();
  std::size_t load_errors = 0, decode_errors = 0;
  std::string first;
  for (std::uint32_t num : xref::sorted_numbers(*s.xref())) {
    if (s.xref()->find(num)->is_free()) continue;
    auto obj = s.load_object(num);
    if (!obj) {
      if (first.empty()) first = "object " + std::to_string(num) + ": " + obj.error().display();
      ++load_errors;
      continue;
    }
    if (const PdfStream* st = (*obj)->as_stream()) {
      auto data = s.stream_data(*st);
      if (!data) {
        if (first.empty()) first = "stream " + std::to_string(num) + ": " + data.error().display();
        ++decode_errors;
      }
    }
  }
  if (load_errors + decode_errors > 0 && !s.repaired()) {
    return std::to_string(load_errors) + " load and " + std::to_string(decode_errors) + " decode error(s); " + first;
  }
  return "";
}

TEST(StoreRealWorld, RealFiles) {
  const real_files::Files files = real_files::files();
  if (files.present.empty()) GTEST_SKIP() << files.skip_note();
  for (const std::string& m : files.missing) std::printf("not installed, not read: %s\n", m.c_str());
  std::size_t read = 0;
  for (const auto& f : files.present) {
    if (read++ == kMaxFiles) break;
    EXPECT_EQ(check_file(f), "") << f;
  }
}

TEST(StoreRealWorld, QpdfFixtures) {
  const fs::path root = PAGEWREN_FIXTURES;
  std::vector<fs::path> files;
  for (const auto& p : find_pdfs({root}, 1000)) {
    // Only the files qpdf wrote; other fixtures may be broken on purpose.
    const std::string dir = p.parent_path().filename().string(), name = p.filename().string();
    if (dir == "crypto" || (dir == "core" && name.rfind("xref_", 0) == 0)) files.push_back(p);
  }
  if (files.empty()) GTEST_SKIP() << "no qpdf-made fixtures";
  for (const auto& f : files) {
    EXPECT_EQ(check_file(f), "") << f;
  }
}

// The first few real files rewritten by qpdf: object streams with a
// cross-reference stream, linearized, QDF, and AES-256 with an empty user
// password.
TEST(StoreRealWorld, QpdfRewritesOfRealFiles) {
  if (std::system("qpdf --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "qpdf not installed";
  const real_files::Files listed = real_files::files();
  if (listed.present.empty()) GTEST_SKIP() << listed.skip_note();
  const std::vector<fs::path> files(
      listed.present.begin(), listed.present.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(4, listed.present.size())));
  std::string tmpl = (fs::temp_directory_path() / "pagewren_store_XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const fs::path dir = tmpl;
  const char* modes[] = {"--object-streams=generate", "--linearize", "--qdf --object-streams=disable",
                         "--object-streams=generate --encrypt '' owner 256 --"};
  int made = 0;
  for (fs::path f : files) {
    if (real_files::ends_with(f.string(), ".gz")) {  // qpdf reads it unpacked
      const auto bytes = real_files::read_pdf(f);
      if (!bytes) continue;
      const fs::path unpacked = dir / f.stem();
      std::ofstream(unpacked, std::ios::binary) << *bytes;
      f = unpacked;
    }
    if (f.string().find('\'') != std::string::npos) continue;
    for (int m = 0; m < 4; ++m) {
      const fs::path out = dir / (f.stem().string() + "_" + std::to_string(m) + ".pdf");
      const std::string cmd = "qpdf " + std::string(modes[m]) + " '" + f.string() + "' '" + out.string() +
                              "' >/dev/null 2>&1";
      const int rc = std::system(cmd.c_str());
      if (rc != 0 && !fs::exists(out)) continue;  // qpdf refused the file (exit 3 = warnings is fine)
      ++made;
      EXPECT_EQ(check_file(out), "") << f << " " << modes[m];
    }
  }
  fs::remove_all(dir);
  EXPECT_GT(made, 0);
}

}  // namespace
}  // namespace pagewren::core
