/*
 * Gathers the headings of the block tree into a flat list and answers questions about that list.
 * Titles are flattened first, because the generated anchors are slugs of them. Link fragments are
 * resolved by one shared routine that takes its exact lookup as a parameter, so the linear search
 * and the index give the same answers. Outline depths are computed from the levels alone.
 */
#include "markdown/nav.h"

#include <unordered_map>
#include <unordered_set>

#include "core/utf8.h"
#include "markdown/unicode.h"

namespace pagewren::markdown::nav {

namespace {

std::string plain_title(const std::vector<Span>& spans) {
  std::string raw;
  for (const Span& s : spans) raw += s.kind == Span::Kind::LineBreak ? std::string_view(" ") : s.text;
  std::string title;
  // A space is written only when a later visible character follows, so runs collapse to one and
  // both ends are trimmed: " A  B " becomes "A B".
  bool pending_space = false;
  for (std::size_t i = 0; i < raw.size();) {
    const std::size_t start = i;
    const char32_t c = core::next_code_point(raw, i);
    if (core::is_white_space(c)) {
      pending_space = !title.empty();
      continue;
    }
    if (pending_space) title.push_back(' ');
    pending_space = false;
    title.append(raw, start, i - start);
  }
  return title;
}

struct Collector {
  std::vector<HeadingEntry> entries;
  std::unordered_set<std::string> anchors;
  // Per slug, the suffix to try next: every smaller one is taken, and
  // anchors are never given back, so the search resumes there.
  std::unordered_map<std::string, std::uint64_t> next_suffix;

  void add(const HeadingBlock& h) {
    HeadingEntry e;
    e.title = plain_title(h.spans);
    e.level = h.level;
    if (h.id) {
      // An explicit id is taken as written, even when it repeats an earlier anchor; lookups then
      // find the first entry.
      e.anchor = *h.id;
    } else {
      const std::string slug = slugify(e.title);
      e.anchor = slug;
      if (anchors.contains(e.anchor)) {
        // Three headings "Intro" get intro, intro-1 and intro-2. The loop also steps over a
        // suffixed name that another heading already holds, such as an explicit id "intro-1".
        std::uint64_t& n = next_suffix.try_emplace(slug, 1).first->second;
        do {
          e.anchor = slug + "-" + std::to_string(n++);
        } while (anchors.contains(e.anchor));
      }
    }
    anchors.insert(e.anchor);
    entries.push_back(std::move(e));
  }

  // Visits depth first, so a heading inside a list or quote comes before the headings after that
  // container; numbering and outline both depend on this order.
  void walk(const std::vector<Block>& blocks) {
    for (const Block& b : blocks) {
      if (const auto* h = std::get_if<HeadingBlock>(&b.v)) {
        add(*h);
      } else if (const auto* list = std::get_if<ListBlock>(&b.v)) {
        for (const ListItem& item : list->items) walk(item.blocks);
      } else if (const auto* quote = std::get_if<QuoteBlock>(&b.v)) {
        walk(quote->blocks);
      }
    }
  }
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must exist and be hexadecimal, otherwise the '%' stays as it is: "a%20b" gives 2
    // * 16 + 0 = 32, a space, while "50%" is unchanged.
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::optional<std::size_t> find_exact(std::string_view anchor, const std::vector<HeadingEntry>& entries) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].anchor == anchor) return i;
  }
  return std::nullopt;
}

}  // namespace

std::vector<HeadingEntry> collect_headings(const std::vector<Block>& blocks) {
  Collector c;
  c.walk(blocks);
  // A member of a local is not moved implicitly on return, so the move avoids copying the list.
  return std::move(c.entries);
}

std::string slugify(std::string_view text) {
  std::string lower;
  core::for_each_code_point(text, [&](char32_t c) { unicode::append_lowercase(lower, c); });
  std::string slug;
  for (std::size_t i = 0; i < lower.size();) {
    const std::size_t start = i;
    const char32_t c = core::next_code_point(lower, i);
    // Each space gives its own hyphen and punctuation gives nothing: "Hello, World" becomes
    // "hello-world", and "A & B" becomes "a--b".
    if (c == ' ') {
      slug.push_back('-');
    } else if (c == '-' || c == '_' || unicode::is_alphabetic(c) || unicode::is_numeric(c)) {
      slug.append(lower, start, i - start);
    }
  }
  return slug;
}

namespace {

// The fragment's entry: percent-decoded, then an exact anchor, then the
// anchor of its slug; `exact` gives the first entry of an anchor.
template <class Exact>
std::optional<std::size_t> resolve(std::string_view fragment, const Exact& exact) {
  // Decoded bytes need not be valid UTF-8, so they are repaired before code points are read from
  // them.
  const std::string decoded = core::utf8_lossy(percent_decode(fragment));
  if (decoded.empty()) return std::nullopt;
  // The exact form goes first so that an explicit id with capitals can match; the slug then lets
  // "My%20Title" reach "my-title".
  if (auto found = exact(decoded)) return found;
  const std::string slug = slugify(decoded);
  if (slug.empty()) return std::nullopt;
  return exact(slug);
}

}  // namespace

std::optional<std::size_t> find_anchor(std::string_view fragment, const std::vector<HeadingEntry>& entries) {
  return resolve(fragment, [&](std::string_view anchor) { return find_exact(anchor, entries); });
}

AnchorIndex::AnchorIndex(const std::vector<HeadingEntry>& entries) {
  // try_emplace leaves an existing key alone, so a repeated anchor keeps its first entry, as in
  // find_exact.
  for (std::size_t i = 0; i < entries.size(); ++i) first_.try_emplace(entries[i].anchor, i);
}

std::optional<std::size_t> AnchorIndex::find(std::string_view fragment) const {
  return resolve(fragment, [&](const std::string& anchor) -> std::optional<std::size_t> {
    const auto it = first_.find(anchor);
    if (it == first_.end()) return std::nullopt;
    return it->second;
  });
}

std::vector<std::uint32_t> outline_depths(const std::vector<HeadingEntry>& entries) {
  // Holds the levels of the open ancestors, strictly rising, so its size is the depth. Levels 1,
  // 4, 4, 2 give depths 1, 2, 2, 2; a document that starts at level 3 still starts at depth 1.
  std::vector<std::uint8_t> stack;
  std::vector<std::uint32_t> depths;
  depths.reserve(entries.size());
  for (const HeadingEntry& e : entries) {
    while (!stack.empty() && stack.back() >= e.level) stack.pop_back();
    stack.push_back(e.level);
    depths.push_back(static_cast<std::uint32_t>(stack.size()));
  }
  return depths;
}

}  // namespace pagewren::markdown::nav
