#pragma once
// Builds small PDF files for the document-store tests: objects written in
// the file, members of object streams, and a classic cross-reference table
// (or a cross-reference stream when some object lives in an object stream).
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/object.h"

namespace pagewren::core::testpdf {

class PdfBuilder {
 public:
  // `body` is what stands between "N 0 obj\n" and "\nendobj".
  PdfBuilder& add(std::uint32_t num, std::string body) {
    in_file_[num] = std::move(body);
    return *this;
  }
  // Declares object `num` as member `index` of object stream `container`.
  PdfBuilder& add_compressed(std::uint32_t num, std::uint32_t container, std::uint32_t index) {
    compressed_[num] = {container, index};
    return *this;
  }
  PdfBuilder& header(std::string h) {
    header_ = std::move(h);
    return *this;
  }
  PdfBuilder& prefix(std::string junk) {
    prefix_ = std::move(junk);
    return *this;
  }
  // Extra trailer entries, e.g. "/Root 1 0 R".
  PdfBuilder& trailer(std::string t) {
    trailer_ = std::move(t);
    return *this;
  }
  // Overrides the /Size written (e.g. "-1"); default: highest number + 1.
  PdfBuilder& size(std::string s) {
    size_ = std::move(s);
    return *this;
  }
  // Writes a deliberately wrong startxref value.
  PdfBuilder& break_xref() {
    broken_ = true;
    return *this;
  }

  std::string build() const {
    std::string out = header_;
    std::map<std::uint32_t, std::uint64_t> offsets;
    for (const auto& [num, body] : in_file_) {
      offsets[num] = out.size();
      out += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
    }
    std::uint32_t max = 0;
    for (const auto& [n, b] : in_file_) max = std::max(max, n);
    for (const auto& [n, c] : compressed_) max = std::max(max, n);
    std::string size = size_.empty() ? std::to_string(max + 1) : size_;
    const std::uint64_t xref_at = out.size();
    if (compressed_.empty()) {
      out += "xref\n0 " + std::to_string(max + 1) + "\n";
      for (std::uint32_t n = 0; n <= max; ++n) {
        char line[32];
        auto it = offsets.find(n);
        if (it != offsets.end()) {
          std::snprintf(line, sizeof line, "%010llu 00000 n\r\n", static_cast<unsigned long long>(it->second));
        } else {
          std::snprintf(line, sizeof line, "%010d 65535 f\r\n", 0);
        }
        out += line;
      }
      out += "trailer\n<</Size " + size + trailer_ + ">>\n";
    } else {
      // Cross-reference stream, /W [1 8 4], no filter; it is object max + 1.
      const std::uint32_t self = max + 1;
      std::string rows;
      auto put = [&rows](std::uint64_t v, int width) {
        for (int i = width - 1; i >= 0; --i) rows.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
      };
      for (std::uint32_t n = 0; n <= self; ++n) {
        if (auto it = offsets.find(n); it != offsets.end()) {
          put(1, 1), put(it->second, 8), put(0, 4);
        } else if (auto c = compressed_.find(n); c != compressed_.end()) {
          put(2, 1), put(c->second.first, 8), put(c->second.second, 4);
        } else if (n == self) {
          put(1, 1), put(xref_at, 8), put(0, 4);
        } else {
          put(0, 1), put(0, 8), put(0, 4);
        }
      }
      std::string sz = size_.empty() ? std::to_string(self + 1) : size_;
      out += std::to_string(self) + " 0 obj\n<</Type/XRef/W[1 8 4]/Size " + sz + trailer_ +
             "/Length " + std::to_string(rows.size()) + ">>stream\n" + rows + "\nendstream\nendobj\n";
    }
    out += "startxref\n" + std::to_string(broken_ ? xref_at + 7 : xref_at) + "\n%%EOF\n";
    return prefix_ + out;
  }

  SharedBytes bytes() const { return make_shared_bytes(build()); }

 private:
  std::string prefix_;
  std::string header_ = "%PDF-1.7\n";
  std::string trailer_;
  std::string size_;
  bool broken_ = false;
  std::map<std::uint32_t, std::string> in_file_;
  std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> compressed_;
};

// The body of an object stream holding `members` (number, object text).
inline std::string objstm_body(const std::vector<std::pair<std::uint32_t, std::string>>& members,
                               std::string extra = {}) {
  std::string head, data;
  for (const auto& [num, text] : members) {
    head += std::to_string(num) + " " + std::to_string(data.size()) + " ";
    data += text + " ";
  }
  std::string all = head + data;
  return "<</Type/ObjStm/N " + std::to_string(members.size()) + "/First " + std::to_string(head.size()) +
         "/Length " + std::to_string(all.size()) + extra + ">>stream\n" + all + "\nendstream";
}

// A minimal document: catalog 1, page tree 2, one page 3.
inline PdfBuilder minimal() {
  PdfBuilder b;
  b.add(1, "<</Type/Catalog/Pages 2 0 R>>")
      .add(2, "<</Type/Pages/Kids[3 0 R]/Count 1>>")
      .add(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]>>")
      .trailer("/Root 1 0 R");
  return b;
}

}  // namespace pagewren::core::testpdf
