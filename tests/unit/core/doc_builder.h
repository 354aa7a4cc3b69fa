#pragma once
// Test helper: writes a small, well-formed PDF file (header, objects, classic
// cross-reference table, trailer) from object bodies given as PDF text, and
// opens it as a document store.
#include <cstdint>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/store.h"

namespace pagewren::testing {

class DocBuilder {
 public:
  // `body` is the object's text without "N 0 obj" / "endobj".
  DocBuilder& obj(std::uint32_t num, std::string body) {
    objects_[num] = std::move(body);
    return *this;
  }
  DocBuilder& stream(std::uint32_t num, std::string dict_entries, std::string data) {
    objects_[num] = "<< " + dict_entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
                    "\nendstream";
    return *this;
  }
  // Extra trailer entries; /Size is added. Defaults to "/Root 1 0 R".
  DocBuilder& trailer(std::string entries) {
    trailer_ = std::move(entries);
    return *this;
  }

  std::string bytes() const {
    std::string out = "%PDF-1.7\n";
    std::uint32_t size = objects_.empty() ? 1 : objects_.rbegin()->first + 1;
    std::map<std::uint32_t, std::size_t> offsets;
    for (const auto& [num, body] : objects_) {
      offsets[num] = out.size();
      out += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
    }
    const std::size_t xref_at = out.size();
    out += "xref\n0 " + std::to_string(size) + "\n";
    char line[32];
    for (std::uint32_t n = 0; n < size; ++n) {
      auto it = offsets.find(n);
      if (it == offsets.end()) {
        std::snprintf(line, sizeof line, "%010u %05u f \n", 0u, n == 0 ? 65535u : 0u);
      } else {
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", it->second);
      }
      out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(size) + " " + trailer_ + " >>\nstartxref\n" +
           std::to_string(xref_at) + "\n%%EOF\n";
    return out;
  }

  core::StoreHandle open(core::Limits limits = {}) const {
    auto store = core::DocumentStore::open(core::make_shared_bytes(bytes()), true, limits);
    if (!store) throw std::runtime_error("test document does not open: " + store.error().display());
    return *store;
  }

 private:
  std::map<std::uint32_t, std::string> objects_;
  std::string trailer_ = "/Root 1 0 R";
};

}  // namespace pagewren::testing
