#include "fonts/cid_collections.h"

#include <array>

#include "core/embedded.h"
#include "fonts/detail/font_tables_data.h"

PAGEWREN_DECLARE_EMBEDDED(cmap_unigb_ucs2_h)
PAGEWREN_DECLARE_EMBEDDED(cmap_unicns_ucs2_h)
PAGEWREN_DECLARE_EMBEDDED(cmap_unijis_ucs2_h)
PAGEWREN_DECLARE_EMBEDDED(cmap_uniks_ucs2_h)

namespace pagewren::fonts {
namespace {

bool is_scalar(std::uint64_t v) { return v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF); }

// The carried CMaps map at most this many CIDs; the bound keeps a damaged
// table from sizing the index by an absurd CID.
constexpr std::uint32_t kMaxCid = 1u << 20;

CMap parse_collection(CidCollection c) {
  switch (c) {
    case CidCollection::Gb1: return cmap::parse_cmap(PAGEWREN_EMBEDDED(cmap_unigb_ucs2_h));
    case CidCollection::Cns1: return cmap::parse_cmap(PAGEWREN_EMBEDDED(cmap_unicns_ucs2_h));
    case CidCollection::Japan1: return cmap::parse_cmap(PAGEWREN_EMBEDDED(cmap_unijis_ucs2_h));
    case CidCollection::Korea1: return cmap::parse_cmap(PAGEWREN_EMBEDDED(cmap_uniks_ucs2_h));
  }
  return {};
}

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
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      v = v << 6 | (p[i + k] & 0x3F);
    }
    static constexpr char32_t kMinForLen[] = {0, 0, 0x80, 0x800, 0x10000};
    if (v < kMinForLen[len] || !is_scalar(v)) return false;
    i += len;
  }
  return true;
}

}  // namespace

CidUnicodeIndex CidUnicodeIndex::build(const CMap& ucs2) {
  CidUnicodeIndex idx;
  std::vector<char32_t> source;  // the Unicode value that decided each CID
  for (const CidEntry& e : ucs2.cid_entries) {
    const std::uint32_t span = e.last < e.first ? 0 : e.last - e.first;
    if (span >= 0x20001) continue;
    for (std::uint32_t k = 0; k <= span; ++k) {
      const std::uint64_t u = static_cast<std::uint64_t>(e.first) + k;
      const std::uint64_t c = static_cast<std::uint64_t>(e.first_cid) + k;
      if (!is_scalar(u) || c >= kMaxCid) continue;
      char32_t ch = static_cast<char32_t>(u);
      if (u >= 0x2F00 && u <= 0x2FDF) ch = detail::kKangxiNfkd[u - 0x2F00];
      if (c >= idx.chars_.size()) {
        const std::size_t size = std::max<std::size_t>(c + 1, idx.chars_.size() * 2);
        idx.chars_.resize(size, kAbsent);
        source.resize(size, kAbsent);
      }
      if (idx.chars_[c] == kAbsent) {
        idx.chars_[c] = ch;
        source[c] = static_cast<char32_t>(u);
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

namespace fontdata {

const CMap& cid_collection_table(CidCollection collection) {
  // One lazily parsed CMap per collection; function-local statics give the
  // once-only guard (concurrent first users wait for the one build).
  switch (collection) {
    case CidCollection::Gb1: { static const CMap m = parse_collection(CidCollection::Gb1); return m; }
    case CidCollection::Cns1: { static const CMap m = parse_collection(CidCollection::Cns1); return m; }
    case CidCollection::Japan1: { static const CMap m = parse_collection(CidCollection::Japan1); return m; }
    case CidCollection::Korea1: break;
  }
  static const CMap m = parse_collection(CidCollection::Korea1);
  return m;
}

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

std::optional<std::uint32_t> cid_for_code(CidCollection collection, std::uint32_t code) {
  const auto pos = cid_collection_index(collection).find(code);
  if (!pos) return std::nullopt;
  const CidEntry& e = cid_collection_table(collection).cid_entries[*pos];
  return e.first_cid + (code - e.first);
}

const CMap& identity_cmap() {
  static const CMap m = cmap::parse_cmap(
      "begincodespacerange <0000> <ffff> endcodespacerange 1 begincidrange <0000> <ffff> 0 "
      "endcidrange");
  return m;
}

std::optional<CidCollection> ucs2_collection_for_name(std::string_view name) {
  if (name == "UniGB-UCS2-H" || name == "UniGB-UCS2-V") return CidCollection::Gb1;
  if (name == "UniCNS-UCS2-H" || name == "UniCNS-UCS2-V") return CidCollection::Cns1;
  if (name == "UniJIS-UCS2-H" || name == "UniJIS-UCS2-V") return CidCollection::Japan1;
  if (name == "UniKS-UCS2-H" || name == "UniKS-UCS2-V") return CidCollection::Korea1;
  return std::nullopt;
}

bool is_predefined_cmap_prefix(std::string_view name) {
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

CMapNameKind predefined_cmap_kind(std::string_view name) {
  if (name == "Identity" || name == "Identity-H" || name == "Identity-V") return CMapNameKind::Identity;
  if (ucs2_collection_for_name(name)) return CMapNameKind::Ucs2;
  if (is_predefined_cmap_prefix(name)) return CMapNameKind::KnownPredefined;
  return CMapNameKind::Unknown;
}

}  // namespace fontdata
}  // namespace pagewren::fonts
