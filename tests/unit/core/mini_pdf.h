/*
 * Turns snippets into objects by recursive descent and serves them by number. pdf() runs a
 * MiniParser over the whole snippet; value() looks at the next character, calls itself for the
 * entries of arrays and dictionaries, and leaves the shared cursor i_ just past what it read.
 * pdf_stream() adds bytes to a parsed dictionary, and MemoryReader stores such objects and follows
 * references between them. Malformed snippets mostly end in an exception, so a typing slip in a
 * test shows up at once.
 */
#pragma once
// Test helper: builds PdfObject values from short PDF-syntax snippets
// ("<< /N 2 /C0 [0 0] >>", "[/Indexed /DeviceRGB 1 <FF0000>]", "5 0 R"), and
// an in-memory object table for code that reads through ObjectReader.
#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/function.h"
#include "core/object.h"

namespace pagewren::testing {

using core::Array;
using core::Dictionary;
using core::PdfObject;

// Holds only a view of the snippet, so the text must outlive the parser.
class MiniParser {
 public:
  explicit MiniParser(std::string_view s) : s_(s) {}

  PdfObject parse() {
    skip();
    PdfObject o = value();
    skip();
    // A snippet is exactly one value: "1 2" throws instead of quietly dropping the 2.
    if (i_ != s_.size()) throw std::runtime_error("trailing input in test snippet");
    return o;
  }

 private:
  void skip() {
    while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
  }
  // The characters %, { and } are not in this set, so they stay part of a token and comments are
  // not supported.
  static bool delim(char c) {
    return std::isspace(static_cast<unsigned char>(c)) || c == '/' || c == '[' || c == ']' || c == '<' ||
           c == '>' || c == '(' || c == ')';
  }
  // Returns an empty string when i_ is at a delimiter or at the end; the callers handle that case
  // themselves.
  std::string token() {
    std::size_t b = i_;
    while (i_ < s_.size() && !delim(s_[i_])) ++i_;
    return std::string(s_.substr(b, i_ - b));
  }
  static int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::runtime_error("bad hex digit in test snippet");
  }

  PdfObject value() {
    skip();
    if (i_ >= s_.size()) throw std::runtime_error("unexpected end of test snippet");
    char c = s_[i_];
    if (c == '/') {
      ++i_;
      std::string raw = token();
      std::string name;
      for (std::size_t k = 0; k < raw.size(); ++k) {
        // Needs two characters after the '#': A#20B becomes "A B", while A#2 keeps its '#'. Two
        // characters that are not hex digits throw.
        if (raw[k] == '#' && k + 2 < raw.size()) {
          name.push_back(static_cast<char>(hexval(raw[k + 1]) * 16 + hexval(raw[k + 2])));
          k += 2;
        } else {
          name.push_back(raw[k]);
        }
      }
      return PdfObject::name(name);
    }
    if (c == '[') {
      ++i_;
      Array a;
      for (;;) {
        skip();
        if (i_ < s_.size() && s_[i_] == ']') {
          ++i_;
          return PdfObject(std::move(a));
        }
        // With the ']' missing, this call meets the end of the snippet and throws, which ends the
        // loop.
        a.push_back(value());
      }
    }
    // Has to come before the test for a single '<', or a dictionary would be read as a hex string.
    if (c == '<' && i_ + 1 < s_.size() && s_[i_ + 1] == '<') {
      i_ += 2;
      Dictionary d;
      for (;;) {
        skip();
        if (s_.compare(i_, 2, ">>") == 0) {
          i_ += 2;
          return PdfObject(std::move(d));
        }
        PdfObject k = value();
        if (!k.is_name()) throw std::runtime_error("dictionary key is not a name");
        d.set(*k.as_name(), value());
      }
    }
    if (c == '<') {
      ++i_;
      std::string bytes;
      std::string digits;
      while (i_ < s_.size() && s_[i_] != '>') {
        if (!std::isspace(static_cast<unsigned char>(s_[i_]))) digits.push_back(s_[i_]);
        ++i_;
      }
      ++i_;
      // An odd count gets a final zero, so <7> becomes the byte 0x70.
      if (digits.size() % 2) digits.push_back('0');
      for (std::size_t k = 0; k < digits.size(); k += 2)
        bytes.push_back(static_cast<char>(hexval(digits[k]) * 16 + hexval(digits[k + 1])));
      return PdfObject::string(bytes, true);
    }
    // Reads up to the first ')'. Nested parentheses and backslash escapes are not interpreted.
    if (c == '(') {
      ++i_;
      std::string bytes;
      while (i_ < s_.size() && s_[i_] != ')') bytes.push_back(s_[i_++]);
      // If the ')' is missing, i_ ends one past the size, so for a top-level string the end check
      // in parse() throws.
      ++i_;
      return PdfObject::string(bytes);
    }
    std::string t = token();
    if (t == "null") return PdfObject();
    if (t == "true") return PdfObject(true);
    if (t == "false") return PdfObject(false);
    // A stray closing delimiter such as ']' gives an empty token; throwing here keeps the parser
    // from standing still on it.
    if (t.empty()) throw std::runtime_error("bad token in test snippet");
    // "N G R" reference?
    std::size_t save = i_;
    if (t.find_first_not_of("0123456789") == std::string::npos) {
      skip();
      std::string g = token();
      skip();
      // The R must end its token, so "5 0 RG" is not taken for a reference.
      if (!g.empty() && g.find_first_not_of("0123456789") == std::string::npos && i_ < s_.size() &&
          s_[i_] == 'R' && (i_ + 1 == s_.size() || delim(s_[i_ + 1]))) {
        ++i_;
        return PdfObject::ref(static_cast<std::uint32_t>(std::stoul(t)), static_cast<std::uint16_t>(std::stoul(g)));
      }
      // Undoes the lookahead. In "[5 0 1]" the 0 was already read while trying 5 as a reference;
      // going back lets it be read again as its own element.
      i_ = save;
    }
    if (t.find_first_of(".eE") != std::string::npos) return PdfObject(std::strtod(t.c_str(), nullptr));
    return PdfObject(static_cast<std::int64_t>(std::stoll(t)));
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

inline PdfObject pdf(std::string_view s) { return MiniParser(s).parse(); }

// A stream with the given dictionary snippet and decoded bytes.
inline PdfObject pdf_stream(std::string_view dict, std::string bytes) {
  core::PdfStream s;
  // The snippet must be a dictionary, since the result of as_dict() is used unchecked.
  s.dict = *pdf(dict).as_dict();
  s.body = core::StreamDecoded{core::make_shared_bytes(std::move(bytes))};
  return PdfObject(std::move(s));
}

// Objects by number; streams whose dictionary names a /Filter count as
// undecodable (as a stream ending in an image filter would).
class MemoryReader : public core::colorspace::ObjectReader {
 public:
  void put(std::uint32_t num, PdfObject o) { objects_[num] = std::make_shared<const PdfObject>(std::move(o)); }
  void define(std::uint32_t num, std::string_view snippet) { put(num, pdf(snippet)); }

  // Follows a chain for at most 32 lookups, so a cycle ends as a null result, just like an unknown
  // number. Only the number is looked up and the generation is ignored. References inside the
  // returned object stay unresolved.
  std::shared_ptr<const PdfObject> resolve(core::ObjectRef ref) const override {
    for (int hops = 0; hops < 32; ++hops) {
      auto it = objects_.find(ref.num);
      if (it == objects_.end()) return nullptr;
      if (auto next = it->second->as_ref()) {
        ref = *next;
        continue;
      }
      return it->second;
    }
    return nullptr;
  }

  std::optional<core::SharedBytes> stream_data(const core::PdfStream& s) const override {
    if (s.dict.contains("Filter")) return std::nullopt;
    const core::Bytes* b = s.held_bytes();
    if (b == nullptr) return std::nullopt;
    return core::make_shared_bytes(*b);
  }

 private:
  std::map<std::uint32_t, std::shared_ptr<const PdfObject>> objects_;
};

}  // namespace pagewren::testing
