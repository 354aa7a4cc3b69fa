#pragma once
// CMap programs: codespace ranges, code-to-CID entries and code-to-text
// entries, parsed from the PostScript-flavoured text of /Encoding and
// /ToUnicode streams and of the built-in Adobe CMaps.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pagewren::fonts {

// A codespace range; byte_length (1..4) is the number of bytes of its codes.
struct CodespaceRange {
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  std::uint8_t byte_length = 1;
  bool operator==(const CodespaceRange&) const = default;
};

// Codes first..last map to first_cid, first_cid + 1, ...
struct CidEntry {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  std::uint32_t first_cid = 0;
  bool operator==(const CidEntry&) const = default;
};

// first == last: one code mapped to text. first < last: an incrementing
// bfrange, code c maps to text with its last character advanced by c - first.
struct TextEntry {
  std::u32string text;
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  bool operator==(const TextEntry&) const = default;
};

// A parsed CMap. Each list keeps the order in which its entries were read
// (a usecmap parent's entries first); lookups search from the back, so a
// later entry wins over an earlier one.
struct CMap {
  std::vector<CodespaceRange> codespace_ranges;
  std::vector<CidEntry> cid_entries;
  std::vector<TextEntry> text_entries;

  // Text with its last character advanced by offset when the result is a
  // Unicode scalar value; otherwise (and for an empty text) unchanged.
  static std::u32string range_text(std::u32string_view text, std::uint32_t offset);

  // The code-to-text mapping of every text entry for codes up to limit,
  // later entries overriding earlier ones.
  static std::map<std::uint32_t, std::u32string> expand(const CMap& cmap, std::uint32_t limit);

  bool operator==(const CMap&) const = default;
};

// Answers "which is the last entry whose range holds this code" for a
// list of CMap entries, as searching the list from the back would, without
// the linear scan: codes up to 0xFFFF go through sorted disjoint runs
// (binary search), larger codes through the few entries that reach them.
// Immutable once built; lookups allocate nothing.
class CodeRangeIndex {
 public:
  CodeRangeIndex() = default;
  static CodeRangeIndex build(std::span<const CidEntry> entries);
  static CodeRangeIndex build(std::span<const TextEntry> entries);

  // Position in the entry list of the winning entry, or nothing.
  std::optional<std::uint32_t> find(std::uint32_t code) const;

  // The runs of codes up to 0xFFFF as (first, last, entry position),
  // sorted and disjoint; lets callers build denser tables.
  template <class F>
  void for_each_run(F&& f) const {
    for (const Range& r : runs_) f(r.first, r.last, r.entry);
  }
  std::size_t run_count() const { return runs_.size(); }

 private:
  struct Range {
    std::uint32_t first;
    std::uint32_t last;
    std::uint32_t entry;
  };
  static CodeRangeIndex build_ranges(std::vector<Range> ranges);

  std::vector<Range> runs_;  // disjoint, sorted, codes <= 0xFFFF
  std::vector<Range> wide_;  // entries reaching above 0xFFFF, in list order
};

// A /ToUnicode CMap is the same record; only its text entries matter.
using ToUnicodeCMap = CMap;

namespace cmap {

// Supplies the parent CMap named by usecmap (name without the slash), or
// nullptr when it cannot. The result must stay valid during the parse call.
using UseCMapResolver = std::function<const CMap*(std::string_view name)>;

// Parses CMap program text. Never fails: unrecognised or damaged parts are
// skipped. An empty resolver resolves nothing.
CMap parse_cmap(std::span<const std::uint8_t> text, const UseCMapResolver& resolver = {});
CMap parse_cmap(std::string_view text, const UseCMapResolver& resolver = {});

// A character code and the number of bytes it took.
struct CharCode {
  std::uint32_t code = 0;
  std::uint8_t length = 0;
  bool operator==(const CharCode&) const = default;
};

// Splits the next code off bytes at position by codespace ranges and
// advances position; nothing once every byte is consumed. For each distinct
// range byte length, shortest first, the first length whose big-endian value
// lies in a range of that length wins; when none does, the smallest length is
// taken. Without ranges every code is two bytes. A short last code is cut to
// the bytes left. Allocates nothing.
std::optional<CharCode> next_code(std::span<const CodespaceRange> ranges,
                                  std::span<const std::uint8_t> bytes, std::size_t& position);

// Destination of a bfchar/bfrange entry: UTF-16BE for an even, non-zero byte
// count (unpaired surrogates become U+FFFD), Latin-1 otherwise.
std::u32string decode_destination(std::span<const std::uint8_t> bytes);

}  // namespace cmap
}  // namespace pagewren::fonts
