/*
 * Answers lookups between character codes and CIDs for four Adobe collections, all from data
 * embedded in the program. Two sources feed it: a UCS2 CMap per collection, from which both the
 * code index and the inverted CID-to-Unicode index are derived, and a separate text chart per
 * collection. Each table is a function-local static filled on first request, and the derived ones
 * fetch the CMap themselves, so callers need no set-up order and may keep the returned references.
 * CMap names are classified by exact match first, then by prefix.
 */
#include "fonts/cid_collections.h"

#include <array>

#include "core/embedded.h"
#include "fonts/detail/font_tables_data.h"

PAGEWREN_DECLARE_EMBEDDED(cmap_unigb_ucs2_h)
PAGEWREN_DECLARE_EMBEDDED(cmap_unicns_ucs2_h)
PAGEWREN_DECLARE_EMBEDDED(cmap_unijis_ucs2_h)
PAGEWREN_DECLARE_EMBEDDED(cmap_uniks_ucs2_h)
PAGEWREN_DECLARE_EMBEDDED(cid_to_unicode_gb1)
PAGEWREN_DECLARE_EMBEDDED(cid_to_unicode_cns1)
PAGEWREN_DECLARE_EMBEDDED(cid_to_unicode_japan1)
PAGEWREN_DECLARE_EMBEDDED(cid_to_unicode_korea1)

namespace pagewren::fonts {
namespace {

// Takes 64 bits so that a 32-bit start plus an offset reaches the range test before it can wrap.
bool is_scalar(std::uint64_t v) { return v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF); }

// The carried CMaps map at most this many CIDs; the bound keeps a damaged
// table from sizing the index by an absurd CID.
constexpr std::uint32_t kMaxCid = 1u << 20;

// A value outside the enum falls past the switch and gives a default CMap.
CMap parse_collection(CidCollection c) {
  switch (c) {
    case CidCollection::Gb1: return cmap::parse_cmap(PAGEWREN_EMBEDDED(cmap_unigb_ucs2_h));
    case CidCollection::Cns1: return cmap::parse_cmap(PAGEWREN_EMBEDDED(cmap_unicns_ucs2_h));
    case CidCollection::Japan1: return cmap::parse_cmap(PAGEWREN_EMBEDDED(cmap_unijis_ucs2_h));
    case CidCollection::Korea1: return cmap::parse_cmap(PAGEWREN_EMBEDDED(cmap_uniks_ucs2_h));
  }
  return {};
}

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

CidUnicodeIndex parse_chart_of(CidCollection c) {
  switch (c) {
    case CidCollection::Gb1: return CidUnicodeIndex::parse_chart(as_text(PAGEWREN_EMBEDDED(cid_to_unicode_gb1)));
    case CidCollection::Cns1: return CidUnicodeIndex::parse_chart(as_text(PAGEWREN_EMBEDDED(cid_to_unicode_cns1)));
    case CidCollection::Japan1:
      return CidUnicodeIndex::parse_chart(as_text(PAGEWREN_EMBEDDED(cid_to_unicode_japan1)));
    case CidCollection::Korea1:
      return CidUnicodeIndex::parse_chart(as_text(PAGEWREN_EMBEDDED(cid_to_unicode_korea1)));
  }
  return {};
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes each sequence and rejects stray or missing continuation bytes, overlong forms,
// surrogates and values above U+10FFFF. An empty string passes.
bool valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    char32_t v;
    if ((c & 0xE0) == 0xC0) { len = 2; v = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { len = 3; v = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { len = 4; v = c & 0x07; }
    else return false;
    // Must come before the continuation bytes are read, or a sequence cut off at the end would
    // read past the view.
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      v = v << 6 | (p[i + k] & 0x3F);
    }
    // Indexed by sequence length, so slots 0 and 1 are only padding. The bytes C0 AF decode to
    // 0x2F, below the two-byte minimum 0x80, and are refused as overlong.
    static constexpr char32_t kMinForLen[] = {0, 0, 0x80, 0x800, 0x10000};
    if (v < kMinForLen[len] || !is_scalar(v)) return false;
    i += len;
  }
  return true;
}

}  // namespace

// Inverts the code-to-CID ranges one code at a time. The result does not depend on the order of
// the entries, because the smallest source code wins whenever several reach one CID.
CidUnicodeIndex CidUnicodeIndex::build(const CMap& ucs2) {
  CidUnicodeIndex idx;
  // Kept apart from the stored character because folding changes it: if U+2F00 folds to U+4E00, a
  // later U+3400 for the same CID must lose to 2F00, though it is smaller than 4E00.
  std::vector<char32_t> source;  // the Unicode value that decided each CID
  for (const CidEntry& e : ucs2.cid_entries) {
    // A reversed range counts as its first code alone. The span is one less than the number of
    // codes, so the limit below lets through at most 0x20001 codes per entry.
    const std::uint32_t span = e.last < e.first ? 0 : e.last - e.first;
    if (span >= 0x20001) continue;
    for (std::uint32_t k = 0; k <= span; ++k) {
      // Both sums are 64-bit: in 32 bits a range near the top would wrap to small values and pass
      // the checks below.
      const std::uint64_t u = static_cast<std::uint64_t>(e.first) + k;
      const std::uint64_t c = static_cast<std::uint64_t>(e.first_cid) + k;
      if (!is_scalar(u) || c >= kMaxCid) continue;
      char32_t ch = static_cast<char32_t>(u);
      if (u >= 0x2F00 && u <= 0x2FDF) ch = detail::kKangxiNfkd[u - 0x2F00];
      if (c >= idx.chars_.size()) {
        // At least doubles, so rising CIDs do not reallocate at each step: with 100 slots, CID 100
        // gives 200 and CID 500 gives 501. Both vectors grow together, since one index serves
        // both.
        const std::size_t size = std::max<std::size_t>(c + 1, idx.chars_.size() * 2);
        idx.chars_.resize(size, kAbsent);
        source.resize(size, kAbsent);
      }
      if (idx.chars_[c] == kAbsent) {
        idx.chars_[c] = ch;
        source[c] = static_cast<char32_t>(u);
        // Counts distinct CIDs; replacing a character below leaves it alone, and gaps in the
        // vector are not included.
        ++idx.count_;
      } else if (u < source[c]) {
        idx.chars_[c] = ch;
        source[c] = static_cast<char32_t>(u);
      }
    }
  }
  idx.chars_.shrink_to_fit();
  return idx;
}

// The line number is the CID, so each line must push exactly one slot, even an empty or unreadable
// one; skipping a line would shift all later CIDs.
CidUnicodeIndex CidUnicodeIndex::parse_chart(std::string_view text) {
  CidUnicodeIndex idx;
  std::size_t at = 0;
  while (at < text.size() && idx.chars_.size() < kMaxCid) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    // A carriage return left in place would count as a bad digit and make the line absent.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The first value of the line; a line of several values (a sequence)
    // keeps its first, and anything that is not hexadecimal is none.
    std::uint32_t v = 0;
    std::size_t k = 0;
    bool ok = !line.empty();
    for (; k < line.size() && line[k] != ' ' && line[k] != '\t'; ++k) {
      const int d = hex_digit(line[k]);
      // Six digits hold any Unicode scalar; a seventh rejects the line, which also keeps the shift
      // from overflowing. "4E00 4E01" stops at the blank with 0x4E00.
      if (d < 0 || k >= 6) {
        ok = false;
        break;
      }
      v = v << 4 | static_cast<std::uint32_t>(d);
    }
    // The Japan1 chart gives its space glyphs U+00A0 and no glyph U+0020:
    // they are the spaces of text set in the collection.
    if (v == 0xA0) v = 0x20;
    // After a failed digit v still holds the digits before it, so ok must be tested too.
    const bool has = ok && k > 0 && v != 0 && is_scalar(v);
    idx.chars_.push_back(has ? static_cast<char32_t>(v) : kAbsent);
    idx.count_ += has ? 1 : 0;
  }
  idx.chars_.shrink_to_fit();
  return idx;
}

namespace fontdata {

const CMap& cid_collection_table(CidCollection collection) {
  // One lazily parsed CMap per collection; function-local statics give the
  // once-only guard (concurrent first users wait for the one build).
  switch (collection) {
    case CidCollection::Gb1: { static const CMap m = parse_collection(CidCollection::Gb1); return m; }
    case CidCollection::Cns1: { static const CMap m = parse_collection(CidCollection::Cns1); return m; }
    case CidCollection::Japan1: { static const CMap m = parse_collection(CidCollection::Japan1); return m; }
    // Korea1 leaves the switch for the static below, so every path returns a reference; a value
    // outside the enum gets this table as well.
    case CidCollection::Korea1: break;
  }
  static const CMap m = parse_collection(CidCollection::Korea1);
  return m;
}

// The first call for a collection may parse its CMap as well, inside the initialisation of this
// static. That nesting is sound because the CMap table never calls back here.
const CidUnicodeIndex& cid_to_unicode_table(CidCollection collection) {
  switch (collection) {
    case CidCollection::Gb1: {
      static const CidUnicodeIndex i = CidUnicodeIndex::build(cid_collection_table(CidCollection::Gb1));
      return i;
    }
    case CidCollection::Cns1: {
      static const CidUnicodeIndex i = CidUnicodeIndex::build(cid_collection_table(CidCollection::Cns1));
      return i;
    }
    case CidCollection::Japan1: {
      static const CidUnicodeIndex i = CidUnicodeIndex::build(cid_collection_table(CidCollection::Japan1));
      return i;
    }
    case CidCollection::Korea1: break;
  }
  static const CidUnicodeIndex i = CidUnicodeIndex::build(cid_collection_table(CidCollection::Korea1));
  return i;
}

// Read from the chart and not from the CMap, so it can differ from cid_to_unicode_table for the
// same CID: only the chart reader turns U+00A0 into a space.
const CidUnicodeIndex& collection_unicode_chart(CidCollection collection) {
  switch (collection) {
    case CidCollection::Gb1: { static const CidUnicodeIndex i = parse_chart_of(CidCollection::Gb1); return i; }
    case CidCollection::Cns1: { static const CidUnicodeIndex i = parse_chart_of(CidCollection::Cns1); return i; }
    case CidCollection::Japan1: { static const CidUnicodeIndex i = parse_chart_of(CidCollection::Japan1); return i; }
    case CidCollection::Korea1: break;
  }
  static const CidUnicodeIndex i = parse_chart_of(CidCollection::Korea1);
  return i;
}

std::optional<CidCollection> collection_for_ordering(std::string_view registry, std::string_view ordering) {
  if (registry != "Adobe") return std::nullopt;
  if (ordering == "GB1") return CidCollection::Gb1;
  if (ordering == "CNS1") return CidCollection::Cns1;
  if (ordering == "Japan1") return CidCollection::Japan1;
  if (ordering == "Korea1") return CidCollection::Korea1;
  return std::nullopt;
}

const CodeRangeIndex& cid_collection_index(CidCollection collection) {
  const auto build = [](CidCollection c) { return CodeRangeIndex::build(cid_collection_table(c).cid_entries); };
  switch (collection) {
    case CidCollection::Gb1: { static const CodeRangeIndex i = build(CidCollection::Gb1); return i; }
    case CidCollection::Cns1: { static const CodeRangeIndex i = build(CidCollection::Cns1); return i; }
    case CidCollection::Japan1: { static const CodeRangeIndex i = build(CidCollection::Japan1); return i; }
    case CidCollection::Korea1: break;
  }
  static const CodeRangeIndex i = build(CidCollection::Korea1);
  return i;
}

// The index returns a position in cid_entries, so it must be applied to the table of the same
// collection. With an entry from code 0x4E00 at CID 100, code 0x4E05 gives 105.
std::optional<std::uint32_t> cid_for_code(CidCollection collection, std::uint32_t code) {
  const auto pos = cid_collection_index(collection).find(code);
  if (!pos) return std::nullopt;
  const CidEntry& e = cid_collection_table(collection).cid_entries[*pos];
  return e.first_cid + (code - e.first);
}

const CMap& identity_cmap() {
  // The two literals join into one text; the blank ending the first keeps the CID 0 apart from
  // "endcidrange".
  static const CMap m = cmap::parse_cmap(
      "begincodespacerange <0000> <ffff> endcodespacerange 1 begincidrange <0000> <ffff> 0 "
      "endcidrange");
  return m;
}

// The -H and -V names share a collection, so the writing direction is lost here and a caller that
// needs it must keep the name.
std::optional<CidCollection> ucs2_collection_for_name(std::string_view name) {
  if (name == "UniGB-UCS2-H" || name == "UniGB-UCS2-V") return CidCollection::Gb1;
  if (name == "UniCNS-UCS2-H" || name == "UniCNS-UCS2-V") return CidCollection::Cns1;
  if (name == "UniJIS-UCS2-H" || name == "UniJIS-UCS2-V") return CidCollection::Japan1;
  if (name == "UniKS-UCS2-H" || name == "UniKS-UCS2-V") return CidCollection::Korea1;
  return std::nullopt;
}

bool is_predefined_cmap_prefix(std::string_view name) {
  // The size must match the number of names: a spare slot would be an empty view, which every
  // string starts with, so every valid UTF-8 name would match.
  static constexpr std::array<std::string_view, 30> kPrefixes = {
      "GB-",    "GBK-",   "GBpc-",  "GBKp-",  "GBK2K-", "UniGB-",  "CNS-",    "B5pc-",
      "ETen-",  "ETenms-", "HKscs-", "UniCNS-", "Add-",  "EUC-",    "Ext-",    "NWP-",
      "RKSJ-",  "83pv-",  "90ms-",  "90msp-", "90pv-",  "UniJIS-", "UniJISX", "KSC-",
      "KSCms-", "KSCpc-", "UniKS-", "UniAKR", "H",      "V"};
  if (!valid_utf8(name)) return false;
  for (std::string_view p : kPrefixes) {
    if (name.starts_with(p)) return true;
  }
  return false;
}

// The order matters: "UniGB-UCS2-H" also starts with the prefix "UniGB-" and would be
// KnownPredefined if prefixes were tried first, as "UniGB-UTF16-H" is.
CMapNameKind predefined_cmap_kind(std::string_view name) {
  if (name == "Identity" || name == "Identity-H" || name == "Identity-V") return CMapNameKind::Identity;
  if (ucs2_collection_for_name(name)) return CMapNameKind::Ucs2;
  if (is_predefined_cmap_prefix(name)) return CMapNameKind::KnownPredefined;
  return CMapNameKind::Unknown;
}

}  // namespace fontdata
}  // namespace pagewren::fonts
