#pragma once
// The four carried Adobe UCS2 CMaps (Unicode to CID), their CID-to-Unicode
// indexes, the collections' CID-to-Unicode charts and the classification of
// CMap names.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "fonts/cmap.h"

namespace pagewren::fonts {

enum class CidCollection : std::uint8_t { Gb1 = 0, Cns1 = 1, Japan1 = 2, Korea1 = 3 };

enum class CMapNameKind : std::uint8_t { Identity = 0, Ucs2 = 1, KnownPredefined = 2, Unknown = 3 };

// CID to one Unicode character; for each CID the smallest Unicode value that
// maps to it decides (Kangxi radicals folded to their ideographs first).
class CidUnicodeIndex {
 public:
  std::optional<char32_t> lookup(std::uint32_t cid) const {
    if (cid >= chars_.size() || chars_[cid] == kAbsent) return std::nullopt;
    return chars_[cid];
  }
  std::size_t size() const { return count_; }

  // Builds the index from the code-to-CID entries of a UCS2 CMap.
  static CidUnicodeIndex build(const CMap& ucs2);
  // Reads a CID-to-Unicode chart: line n holds the Unicode value of CID n
  // in hexadecimal (0, a value that is not a Unicode scalar, or a line that
  // is not hexadecimal: none; U+00A0 reads as a space). At most 2^20 lines
  // are read.
  static CidUnicodeIndex parse_chart(std::string_view text);

 private:
  static constexpr char32_t kAbsent = 0xFFFFFFFF;
  std::vector<char32_t> chars_;  // indexed by CID
  std::size_t count_ = 0;
};

namespace fontdata {

// The parsed UCS2 CMap of a collection: built once, shared, lives for the process.
const CMap& cid_collection_table(CidCollection collection);

// Index over the collection CMap's code-to-CID entries (CodeRangeIndex):
// built once, shared. cid_for_code uses it.
const CodeRangeIndex& cid_collection_index(CidCollection collection);

// The CID the collection's UCS2 CMap gives a code (the last entry holding
// it: first CID plus the offset, in unsigned 32-bit arithmetic), or nothing
// when no entry holds it.
std::optional<std::uint32_t> cid_for_code(CidCollection collection, std::uint32_t code);

// The CID-to-Unicode index of a collection: built once, shared.
const CidUnicodeIndex& cid_to_unicode_table(CidCollection collection);

// Adobe's CID-to-Unicode chart of a collection (one character per CID, as
// the poppler-data package ships it), the text of a CID of that collection
// whatever CMap chose it: built once, on first use, shared.
const CidUnicodeIndex& collection_unicode_chart(CidCollection collection);

// The collection a /CIDSystemInfo names: registry "Adobe" and ordering
// "GB1", "CNS1", "Japan1" or "Korea1"; anything else nothing.
std::optional<CidCollection> collection_for_ordering(std::string_view registry, std::string_view ordering);

// The built-in identity CMap: one two-byte codespace 0000-FFFF and one
// code-to-CID entry 0000-FFFF from CID 0.
const CMap& identity_cmap();

// Uni{GB,CNS,JIS,KS}-UCS2-{H,V} name their collection; anything else nothing.
std::optional<CidCollection> ucs2_collection_for_name(std::string_view name);

CMapNameKind predefined_cmap_kind(std::string_view name);

// True when name is valid UTF-8 and starts with a predefined CMap prefix.
bool is_predefined_cmap_prefix(std::string_view name);

}  // namespace fontdata
}  // namespace pagewren::fonts
