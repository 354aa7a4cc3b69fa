#pragma once
// A tiny assembler of PDF files for the cross-reference and repair tests:
// objects are appended as text and their offsets remembered, so tests can
// write tables (classic or stream) that point at them.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace pagewren::testing {

class PdfBuilder {
 public:
  explicit PdfBuilder(std::string prefix = "%PDF-1.7\n") : out_(std::move(prefix)) {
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

inline std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace pagewren::testing
