#pragma once
// Heading anchors and the outline: the headings of a document with their
// plain titles and unique anchors, "#fragment" link targets resolved against
// them, and the outline depth of each. The anchors live inside one
// conversion only (the PDF gets page destinations, not named ones). Pure
// functions.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "markdown/blocks.h"

namespace pagewren::markdown::nav {

struct HeadingEntry {
  std::string title;   // plain text, white space collapsed
  std::string anchor;  // unique unless an explicit id repeats one
  std::uint8_t level = 1;
};

// Every heading in document order, list items and block quotes entered.
std::vector<HeadingEntry> collect_headings(const std::vector<Block>& blocks);

// Lower case, letters, digits, '-' and '_' kept, each space a '-', the rest
// dropped; nothing trimmed.
std::string slugify(std::string_view text);

// The entry a fragment (without its '#') names: percent-decoded, then an
// exact anchor, then the anchor of its slug; none for an empty fragment or
// slug.
std::optional<std::size_t> find_anchor(std::string_view fragment, const std::vector<HeadingEntry>& entries);

// find_anchor over an index of the anchors (each anchor to its first
// entry), for resolving many fragments against many headings.
class AnchorIndex {
 public:
  explicit AnchorIndex(const std::vector<HeadingEntry>& entries);
  std::optional<std::size_t> find(std::string_view fragment) const;

 private:
  std::unordered_map<std::string, std::size_t> first_;
};

// 1 for a top-level item; levels are never skipped (a jump from level 1 to
// 4 is one step).
std::vector<std::uint32_t> outline_depths(const std::vector<HeadingEntry>& entries);

}  // namespace pagewren::markdown::nav
