#pragma once
// The one builder of PDF files for the C++ unit tests, the fuzz targets and
// the benchmarks.
//
// PdfBuilder writes a whole document from objects given as PDF text: the
// objects in number order, then a classic cross-reference table (or a
// cross-reference stream once some object lives in an object stream), the
// trailer and startxref; knobs break the file on purpose (junk before the
// header, a wrong /Size, a wrong startxref). FileAssembler is the byte-level
// tool beneath it for tests of the cross-reference reader and of repair:
// objects appended as text at known offsets, tables written by hand.
//
// Test code only: errors throw, inputs are trusted.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/object.h"
#include "core/store.h"

namespace pagewren::testpdf {

// A stream object's text, "<<entries/Length n>>stream ... endstream".
inline std::string stream(std::string_view dict_entries, std::string_view data) {
  return "<<" + std::string(dict_entries) + "/Length " + std::to_string(data.size()) + ">>stream\n" +
         std::string(data) + "\nendstream";
}

class PdfBuilder {
 public:
  // `body` is what stands between "N 0 obj\n" and "\nendobj".
  PdfBuilder& add(std::uint32_t num, std::string body) {
    in_file_[num] = std::move(body);
    return *this;
  }
  // A stream object: the dictionary entries (without << >>) and its data;
  // /Length is added.
  PdfBuilder& stream(std::uint32_t num, std::string_view dict_entries, std::string_view data) {
    return add(num, testpdf::stream(dict_entries, data));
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
  // The trailer entries besides /Size, e.g. "/Root 1 0 R/Info 4 0 R".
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
    const std::uint64_t xref_at = out.size();
    if (compressed_.empty()) {
      const std::string size = size_.empty() ? std::to_string(max + 1) : size_;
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
      const std::string size = size_.empty() ? std::to_string(self + 1) : size_;
      out += std::to_string(self) + " 0 obj\n<</Type/XRef/W[1 8 4]/Size " + size + trailer_ + "/Length " +
             std::to_string(rows.size()) + ">>stream\n" + rows + "\nendstream\nendobj\n";
    }
    out += "startxref\n" + std::to_string(broken_ ? xref_at + 7 : xref_at) + "\n%%EOF\n";
    return prefix_ + out;
  }

  core::SharedBytes bytes() const { return core::make_shared_bytes(build()); }

  // The document opened as a store; throws when it does not open.
  core::StoreHandle open(core::Limits limits = {}) const {
    auto store = core::DocumentStore::open(bytes(), true, limits);
    if (!store) throw std::runtime_error("test document does not open: " + store.error().display());
    return *store;
  }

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

// An empty builder whose trailer names /Root 1 0 R.
inline PdfBuilder rooted() {
  PdfBuilder b;
  b.trailer("/Root 1 0 R");
  return b;
}

// A minimal document: catalog 1, page tree 2, one page 3 (letter size).
inline PdfBuilder minimal() {
  PdfBuilder b;
  b.add(1, "<</Type/Catalog/Pages 2 0 R>>")
      .add(2, "<</Type/Pages/Kids[3 0 R]/Count 1>>")
      .add(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]>>")
      .trailer("/Root 1 0 R");
  return b;
}

// Catalog 1 (with `extra_catalog` entries) and page tree 2 listing page 3;
// the caller adds object 3 and the rest.
inline PdfBuilder one_page(const std::string& extra_catalog = {}) {
  PdfBuilder b;
  b.add(1, "<</Type/Catalog/Pages 2 0 R" + extra_catalog + ">>")
      .add(2, "<</Type/Pages/Kids[3 0 R]/Count 1>>")
      .trailer("/Root 1 0 R");
  return b;
}

// The whole file of `objects`, objects[i] numbered i + 1, /Root 1 0 R.
inline std::string numbered(std::span<const std::string> objects) {
  PdfBuilder b;
  for (std::size_t i = 0; i < objects.size(); ++i) b.add(static_cast<std::uint32_t>(i + 1), objects[i]);
  return b.trailer("/Root 1 0 R").build();
}

// ---- byte level ----

// Objects appended as text with their offsets remembered, so that a test can
// write the tables (classic or stream) that point at them.
class FileAssembler {
 public:
  explicit FileAssembler(std::string prefix = "%PDF-1.7\n") : out_(std::move(prefix)) {
    header_ = out_.find("%PDF-");
  }

  // Appends "n g obj\nbody\nendobj\n" and returns the object's offset
  // relative to the header.
  std::uint64_t obj(std::uint32_t num, const std::string& body, std::uint16_t gen = 0) {
    std::uint64_t off = rel();
    offsets_[num] = off;
    out_ += std::to_string(num) + " " + std::to_string(gen) + " obj\n" + body + "\nendobj\n";
    return off;
  }

  // A stream object with the given dictionary entries (without << >>) and
  // data; /Length is added.
  std::uint64_t stream_obj(std::uint32_t num, const std::string& dict_entries, const std::string& data) {
    return obj(num, "<<" + dict_entries + " /Length " + std::to_string(data.size()) + ">>\nstream\n" + data +
                        "\nendstream");
  }

  void raw(const std::string& s) { out_ += s; }

  // Offset relative to the header of the next byte appended.
  std::uint64_t rel() const { return out_.size() - header_; }
  std::uint64_t offset_of(std::uint32_t num) const { return offsets_.at(num); }

  // A classic section listing `nums` (each one its own subsection unless
  // consecutive), then "trailer", the dictionary and startxref. Returns the
  // section's offset relative to the header.
  std::uint64_t classic_xref(const std::vector<std::uint32_t>& nums, const std::string& trailer_entries,
                             bool free_list_head = true) {
    std::uint64_t at = rel();
    out_ += "xref\n";
    if (free_list_head) out_ += "0 1\n0000000000 65535 f \n";
    for (std::uint32_t n : nums) {
      char line[32];
      std::snprintf(line, sizeof line, "%010llu 00000 n \n", static_cast<unsigned long long>(offsets_.at(n)));
      out_ += std::to_string(n) + " 1\n" + line;
    }
    out_ += "trailer\n<<" + trailer_entries + ">>\n";
    startxref(at);
    return at;
  }

  void startxref(std::uint64_t at) { out_ += "startxref\n" + std::to_string(at) + "\n%%EOF\n"; }

  const std::string& bytes() const { return out_; }
  std::uint64_t header_offset() const { return header_; }

 private:
  std::string out_;
  std::uint64_t header_ = 0;
  std::map<std::uint32_t, std::uint64_t> offsets_;
};

// Big-endian field of `width` bytes.
inline std::string be(std::uint64_t v, int width) {
  std::string s(static_cast<std::size_t>(width), '\0');
  for (int i = width - 1; i >= 0; --i) {
    s[static_cast<std::size_t>(i)] = static_cast<char>(v & 0xFF);
    v >>= 8;
  }
  return s;
}

// The whole file at `path`; empty when it cannot be read.
inline std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace pagewren::testpdf
