#pragma once
// The process-wide stem of the /NM ids of new annotations ("vorn-A0", ...).
#include <cstddef>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace pagewren::edit::annot {

namespace detail {
struct Stem {
  std::shared_mutex lock;
  std::string text = "vorn";
};
inline Stem& stem() {
  static Stem s;
  return s;
}
}  // namespace detail

// The first n characters (Unicode scalar values) of UTF-8 text; the whole
// text when it is shorter.
inline std::string truncate_chars(std::string_view text, std::size_t n) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars++ == n) return std::string(text.substr(0, i));
  }
  return std::string(text);
}

// With a stem: the stem becomes its first 50 characters. Returns a copy of
// the stem in force.
inline std::string annot_stem(std::optional<std::string_view> stem = std::nullopt) {
  detail::Stem& s = detail::stem();
  if (stem) {
    std::unique_lock write(s.lock);
    s.text = truncate_chars(*stem, 50);
    return s.text;
  }
  std::shared_lock read(s.lock);
  return s.text;
}

}  // namespace pagewren::edit::annot
