#include "text/search.h"

#include <utf8proc.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/utf8.h"
#include "text/layout_util.h"

namespace pagewren::text::search {
namespace {

using Scalars = std::vector<std::uint32_t>;

// Canonical composition (decomposition, canonical ordering, composition).
Scalars nfc(const Scalars& in) {
  if (in.empty()) return in;
  bool ascii = true;
  for (std::uint32_t c : in) ascii = ascii && c < 0x80;
  if (ascii) return in;
  std::string utf8;
  for (std::uint32_t c : in) core::append_utf8(utf8, static_cast<char32_t>(c));
  utf8proc_uint8_t* out = nullptr;
  const utf8proc_ssize_t n =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(utf8.data()), static_cast<utf8proc_ssize_t>(utf8.size()),
                   &out, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  if (n < 0 || out == nullptr) {
    std::free(out);
    return layout::code_points(utf8);
  }
  Scalars result = layout::code_points(std::string_view(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n)));
  std::free(out);
  return result;
}

// Full lowercase mapping of one scalar, appended to `out`. The one
// unconditional multi-scalar lowercase mapping is capital I with dot above.
void append_lower(Scalars& out, std::uint32_t c) {
  if (c < 0x80) {
    out.push_back(c >= 'A' && c <= 'Z' ? c + 0x20 : c);
  } else if (c == 0x130) {
    out.push_back(0x69);
    out.push_back(0x307);
  } else if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    out.push_back(0xFFFD);
  } else {
    out.push_back(static_cast<std::uint32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
  }
}

// The letters of a Latin ligature character (U+FB00 to U+FB06), so that
// "first" finds "\uFB01rst" and the other way round; empty for any other.
std::u32string_view ligature_letters(std::uint32_t c) {
  static constexpr std::u32string_view kLetters[] = {U"ff", U"fi", U"fl", U"ffi", U"ffl", U"st", U"st"};
  return c >= 0xFB00 && c <= 0xFB06 ? kLetters[c - 0xFB00] : std::u32string_view{};
}

// Lowercase of one scalar, a ligature as its letters.
void append_folded(Scalars& out, std::uint32_t c) {
  if (const std::u32string_view letters = ligature_letters(c); !letters.empty()) {
    out.insert(out.end(), letters.begin(), letters.end());
  } else {
    append_lower(out, c);
  }
}

Scalars normalise_needle(std::string_view needle) {
  const Scalars composed = nfc(layout::code_points(needle));
  Scalars lowered;
  lowered.reserve(composed.size());
  for (std::uint32_t c : composed) append_folded(lowered, c);
  const Scalars recomposed = nfc(lowered);
  Scalars out;
  out.reserve(recomposed.size());
  bool in_space = false;
  for (std::uint32_t c : recomposed) {
    if (layout::is_white_space(c)) {
      if (!in_space) out.push_back(0x20);
      in_space = true;
    } else {
      out.push_back(c);
      in_space = false;
    }
  }
  return out;
}

// The char's box stays in the page (read only for the call).
struct CharEntry {
  const Rect* box = nullptr;
  std::uint32_t block = 0;
  std::uint32_t line = 0;
};

// Indices are 32-bit to keep the per-call arrays small; a text page can never
// hold anywhere near 2^32 chars (each takes well over 100 bytes).
inline constexpr std::uint32_t kNoChar = 0xFFFFFFFFu;

struct SearchText {
  Scalars text;
  std::vector<std::uint32_t> pos;  // char entry of each scalar, kNoChar for a line-break space
  std::vector<CharEntry> chars;
};

// The page's text in search form. Each char is lowercased and composed on
// its own, so composition never joins scalars of different chars.
SearchText build_search_text(const TextPage& page) {
  SearchText st;
  std::size_t total = 0;
  for (const TextBlock& block : page.blocks) {
    for (const TextLine& line : block.lines) {
      total += 1;
      for (const TextSpan& span : line.spans) total += span.chars.size();
    }
  }
  if (total >= kNoChar || page.blocks.size() >= kNoChar) return st;
  st.chars.reserve(total);
  st.text.reserve(total);
  st.pos.reserve(total);
  std::unordered_map<std::uint32_t, Scalars> folded;  // non-ASCII chars seen in this call
  bool space_last = false;
  bool text_seen = false;
  for (std::size_t bi = 0; bi < page.blocks.size(); ++bi) {
    const TextBlock& block = page.blocks[bi];
    if (block.type != kTextBlock) continue;
    for (std::size_t li = 0; li < block.lines.size(); ++li) {
      if (text_seen && !space_last) {
        st.text.push_back(0x20);
        st.pos.push_back(kNoChar);
        space_last = true;
      }
      for (const TextSpan& span : block.lines[li].spans) {
        for (const TextChar& ch : span.chars) {
          const auto entry = static_cast<std::uint32_t>(st.chars.size());
          st.chars.push_back({&ch.bbox, static_cast<std::uint32_t>(bi), static_cast<std::uint32_t>(li)});
          const std::uint32_t c = ch.c;
          if (layout::is_white_space(c)) {
            if (!space_last) {
              st.text.push_back(0x20);
              st.pos.push_back(entry);
              space_last = true;
            }
            continue;
          }
          space_last = false;
          if (c < 0x80) {
            st.text.push_back(c >= 'A' && c <= 'Z' ? c + 0x20 : c);
            st.pos.push_back(entry);
            continue;
          }
          auto it = folded.find(c);
          if (it == folded.end()) {
            // A ligature's letters all point at its one char, so a hit's
            // quad covers the ligature glyph.
            Scalars lowered;
            append_folded(lowered, c);
            it = folded.emplace(c, nfc(lowered)).first;
          }
          for (std::uint32_t s : it->second) {
            st.text.push_back(s);
            st.pos.push_back(entry);
          }
        }
        if (!span.chars.empty()) text_seen = true;
      }
    }
  }
  return st;
}

Rect normalised(Rect r) {
  if (r.x0 > r.x1) std::swap(r.x0, r.x1);
  if (r.y0 > r.y1) std::swap(r.y0, r.y1);
  return r;
}

Quad quad_of(const Rect& r) { return Quad{{r.x0, r.y0}, {r.x1, r.y0}, {r.x0, r.y1}, {r.x1, r.y1}}; }

bool overlaps_clip(const Rect& r, const Rect& clip) {
  const double x0 = std::fmax(r.x0, clip.x0);
  const double y0 = std::fmax(r.y0, clip.y0);
  const double x1 = std::fmin(r.x1, clip.x1);
  const double y1 = std::fmin(r.y1, clip.y1);
  return x1 - x0 > 0.0 && y1 - y0 > 0.0;
}

// Appends the quads of the occurrence [begin, end); returns how many.
std::size_t report_occurrence(const SearchText& st, std::size_t begin, std::size_t end,
                              const std::optional<Rect>& clip, std::vector<Quad>& out) {
  std::size_t reported = 0;
  auto close = [&](const Rect& r) {
    const Rect n = normalised(r);
    if (clip && !overlaps_clip(n, *clip)) return;
    out.push_back(quad_of(n));
    ++reported;
  };
  bool open = false;
  Rect cur;
  std::uint32_t block = 0;
  std::uint32_t line = 0;
  for (std::size_t i = begin; i < end; ++i) {
    if (st.pos[i] == kNoChar) continue;
    const CharEntry& e = st.chars[st.pos[i]];
    if (!open || e.block != block || e.line != line) {
      if (open) close(cur);
      open = true;
      cur = *e.box;
      block = e.block;
      line = e.line;
      continue;
    }
    const Rect& b = *e.box;
    if (b.x0 >= b.x1 || b.y0 >= b.y1) {
      cur = normalised(cur);
    } else if (cur.x1 - cur.x0 > 0.0 && cur.y1 - cur.y0 > 0.0) {
      cur = layout::rect_union(cur, b);
    } else {
      cur = normalised(b);
    }
  }
  if (open) close(cur);
  return reported;
}

}  // namespace

std::vector<Quad> search_text_page(const TextPage& page, std::string_view needle, const SearchOptions& options) {
  std::vector<Quad> out;
  if (needle.empty()) return out;
  const Scalars pattern = normalise_needle(needle);
  if (pattern.empty()) return out;
  const SearchText st = build_search_text(page);
  const std::size_t n = pattern.size();
  const std::size_t m = st.text.size();
  if (m == 0 || n > m) return out;
  std::optional<Rect> clip;
  if (options.clip) clip = normalised(*options.clip);
  std::uint64_t hits = 0;
  std::size_t i = 0;
  while (i + n <= m) {
    bool match = true;
    for (std::size_t k = 0; k < n; ++k) {
      if (st.text[i + k] != pattern[k]) {
        match = false;
        break;
      }
    }
    if (!match) {
      ++i;
      continue;
    }
    if (report_occurrence(st, i, i + n, clip, out) > 0) {
      ++hits;
      if (options.hit_max > 0 && hits >= options.hit_max) break;
    }
    i += n;
  }
  return out;
}

}  // namespace pagewren::text::search
