#pragma once
// Helpers for the writer tests: opening bytes as a store, reading a file's
// objects back as text, and running qpdf --check over saved bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>

#include "core/serialize.h"
#include "core/store.h"
#include "core/writer.h"
#include "core/xref.h"

namespace pagewren::core::writertest {

inline SharedBytes read_fixture(const std::string& rel) {
  std::ifstream in(std::string(PAGEWREN_FIXTURES) + "/" + rel, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return make_shared_bytes(ss.str());
}

inline StoreHandle open_bytes(Bytes b, bool allow_repair = true) {
  auto r = DocumentStore::open(make_shared_bytes(std::move(b)), allow_repair);
  EXPECT_TRUE(r) << (r ? "" : r.error().display());
  return r ? *r : nullptr;
}

// The text of an object as a reader sees it: streams as their dictionary
// without /Length, /Filter and /DecodeParms, then their decoded bytes.
inline std::string object_text(DocumentStore& store, const PdfObject& obj) {
  if (const PdfStream* s = obj.as_stream()) {
    Dictionary d = s->dict;
    d.remove("Length");
    d.remove("Filter");
    d.remove("DecodeParms");
    Bytes out;
    serialize::write_dict(out, d);
    auto data = store.stream_data(*s);
    out += "|stream|";
    out += data ? data->data : "<undecodable: " + data.error().display() + ">";
    return out;
  }
  return serialize::to_bytes(obj);
}

// Every live object of a store by number, as object_text.
inline std::map<std::uint32_t, std::string> all_objects(DocumentStore& store) {
  std::map<std::uint32_t, std::string> out;
  std::set<std::uint32_t> numbers;
  for (std::uint32_t n : xref::sorted_numbers(*store.xref())) numbers.insert(n);
  for (const auto& [n, e] : store.change_set_entries()) numbers.insert(n);
  for (std::uint32_t n : numbers) {
    if (n == 0) continue;
    if (auto e = store.change_set_lookup(n); e && e->is_deleted()) continue;
    auto o = store.load_object(n);
    if (!o) continue;
    out[n] = object_text(store, **o);
  }
  return out;
}

inline bool have_qpdf() { return std::system("qpdf --version >/dev/null 2>&1") == 0; }

// Runs qpdf --check on the bytes; returns its exit status and fills `log`.
// Status 0 is clean, 3 is warnings only.
inline int qpdf_check(const Bytes& pdf, std::string* log, const std::string& password = {}) {
  char path[] = "/tmp/pagewren_writer_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return -1;
  FILE* f = fdopen(fd, "wb");
  std::fwrite(pdf.data(), 1, pdf.size(), f);
  std::fclose(f);
  std::string cmd = "qpdf --check ";
  if (!password.empty()) cmd += "--password=" + password + " ";
  cmd += std::string(path) + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = pclose(p);
  unlink(path);
  if (log != nullptr) *log = out;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace pagewren::core::writertest
