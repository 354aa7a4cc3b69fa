/*
 * Checks the two directions of CID lookup for the Adobe character collections: from a character
 * code to a CID through CMap entries, and from a CID back to Unicode through an index or a chart.
 * The tests first take a CID from a collection's CMap, then feed it to the reverse table and
 * expect the starting character or its folded form. Small hand-written CMaps and charts pin the
 * edge rules that the large carried tables would hide. The tables are shared and built once, so
 * several tests compare addresses as well as contents. The last tests cover CMaps loaded by name
 * and how names are classified.
 */
#include "fonts/cid_collections.h"

#include "fonts/predefined_cmaps.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

namespace pagewren::fonts {
namespace {

using fontdata::cid_collection_table;
using fontdata::cid_to_unicode_table;

// CID that the collection's UCS2 CMap gives a Unicode value (last entry wins).
std::optional<std::uint32_t> cid_of(const CMap& m, std::uint32_t u) {
  for (auto it = m.cid_entries.rbegin(); it != m.cid_entries.rend(); ++it) {
    // The offset into the range carries over to the CID: a range 0x40 to 0x7E starting at CID 100
    // gives 0x41 the CID 101.
    if (u >= it->first && u <= it->last) return it->first_cid + (u - it->first);
  }
  return std::nullopt;
}

TEST(CidCollections, CarriedCMapsParse) {
  for (CidCollection c : {CidCollection::Gb1, CidCollection::Cns1, CidCollection::Japan1, CidCollection::Korea1}) {
    const CMap& m = cid_collection_table(c);
    EXPECT_FALSE(m.codespace_ranges.empty());
    EXPECT_GT(m.cid_entries.size(), 1000u);
    EXPECT_TRUE(m.text_entries.empty());
    EXPECT_EQ(&m, &cid_collection_table(c));  // built once
    // 'A' is in every collection and maps back to itself.
    const auto cid = cid_of(m, 0x41);
    ASSERT_TRUE(cid);
    EXPECT_EQ(cid_to_unicode_table(c).lookup(*cid), U'A');
  }
  EXPECT_EQ(cid_collection_table(CidCollection::Japan1).codespace_ranges[0].byte_length, 2);
}

TEST(CidCollections, IndexedCidLookupMatchesEntrySearch) {
  for (CidCollection c : {CidCollection::Japan1, CidCollection::Korea1}) {
    const CMap& m = cid_collection_table(c);
    // cid_of for every code at once: the entries painted in order, so the
    // last entry covering a code decides it.
    constexpr std::uint32_t kLast = 0x10010;
    // One slot more than kLast, because kLast itself is used as an index below.
    std::vector<std::optional<std::uint32_t>> painted(kLast + 1);
    for (const auto& e : m.cid_entries) {
      // The bound on kLast keeps a range that runs past the table from writing outside it. A later
      // entry overwrites an earlier one, which gives the same winner as the backward search in
      // cid_of.
      for (std::uint32_t u = e.first; u <= e.last && u <= kLast; ++u) painted[u] = e.first_cid + (u - e.first);
    }
    // A step of 7 visits 9365 codes and, being odd, still reaches each low byte value. It stops at
    // 65548, so kLast (65552) is checked only in the loop below.
    for (std::uint32_t code = 0; code <= kLast; code += 7) {
      ASSERT_EQ(fontdata::cid_for_code(c, code), painted[code]) << code;
    }
    // The painted table agrees with the entry search it replaces.
    for (std::uint32_t code : {0x20u, 0x41u, 0x4E00u, 0xAC00u, 0xFFFFu, kLast}) EXPECT_EQ(painted[code], cid_of(m, code));
  }
}

TEST(CidCollections, KangxiRadicalFoldsToIdeograph) {
  const CMap& m = cid_collection_table(CidCollection::Japan1);
  const auto cid = cid_of(m, 0x4E00);
  ASSERT_TRUE(cid);
  EXPECT_EQ(cid_to_unicode_table(CidCollection::Japan1).lookup(*cid), U'\u4E00');
  // When the radical's CID is only reached from the radical, it still reads
  // as the ideograph.
  if (const auto rcid = cid_of(m, 0x2F00)) {
    EXPECT_EQ(cid_to_unicode_table(CidCollection::Japan1).lookup(*rcid), U'\u4E00');
  }
}

TEST(CidCollections, IndexBuildRules) {
  // CID 7 is given three characters with the smallest in the middle, so neither a first-wins nor a
  // last-wins rule would pass.
  const CMap m = cmap::parse_cmap(
      "begincidrange <2F00> <2F00> 5 <0042> <0042> 7 <0041> <0041> 7 <0100> <0100> 7 "
      "<D7FF> <E000> 100 <0000> <20000> 900 endcidrange");
  const CidUnicodeIndex idx = CidUnicodeIndex::build(m);
  EXPECT_EQ(idx.lookup(5), U'\u4E00');      // NFKD of the radical
  EXPECT_EQ(idx.lookup(7), U'A');           // smallest Unicode value decides
  EXPECT_EQ(idx.lookup(100), U'\uD7FF');
  EXPECT_FALSE(idx.lookup(101));            // surrogates skipped
  // 0xE000 - 0xD7FF is 0x801, so the skipped surrogates still use up their CIDs. This CID is 2149,
  // which the last range would also cover, as 900 + 0x4E1; since the smallest value decides,
  // keeping that range would give U+04E1 here.
  EXPECT_EQ(idx.lookup(100 + 0x801), U'\uE000');
  EXPECT_FALSE(idx.lookup(900));            // span of 0x20001 skipped whole
  EXPECT_FALSE(idx.lookup(6));
  EXPECT_FALSE(idx.lookup(0xFFFFFFFF));
}

TEST(CidCollections, UnmappedCidLooksUpAsNothing) {
  EXPECT_FALSE(cid_to_unicode_table(CidCollection::Korea1).lookup(0xFFFFFF));
}

TEST(CidCollections, ConcurrentFirstUseBuildsOneIndex) {
  const CidUnicodeIndex* seen[8] = {};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // Each thread writes only its own slot, so the array needs no lock. The index is captured by
    // value because the loop changes it while threads run.
    threads.emplace_back([&seen, i] { seen[i] = &cid_to_unicode_table(CidCollection::Cns1); });
  }
  // All joins come before the reads below, which makes the slots' values visible to this thread.
  for (auto& t : threads) t.join();
  for (const auto* p : seen) EXPECT_EQ(p, seen[0]);
  EXPECT_GT(seen[0]->size(), 10000u);
}

TEST(CidCollections, ChartLines) {
  // A line's position, counted from zero, is its CID. Lines that give no character still count, so
  // 4E00 on the ninth line belongs to CID 8.
  const CidUnicodeIndex chart = CidUnicodeIndex::parse_chart("0000\n00a0\n0041\r\n\nzz\n20000 0300\n110000\nd800\n4E00");
  EXPECT_FALSE(chart.lookup(0));             // 0: none
  EXPECT_EQ(chart.lookup(1), U' ');          // no-break space reads as a space
  EXPECT_EQ(chart.lookup(2), U'A');          // CR LF line ends
  EXPECT_FALSE(chart.lookup(3));             // empty line
  EXPECT_FALSE(chart.lookup(4));             // not hexadecimal
  EXPECT_EQ(chart.lookup(5), U'\U00020000');  // the first value of a sequence
  EXPECT_FALSE(chart.lookup(6));             // beyond Unicode
  EXPECT_FALSE(chart.lookup(7));             // surrogate
  EXPECT_EQ(chart.lookup(8), U'\u4E00');     // last line without a line end
  EXPECT_FALSE(chart.lookup(9));
  // Counts the CIDs that have a character (1, 2, 5 and 8), not the nine lines.
  EXPECT_EQ(chart.size(), 4u);
}

// The charts and the UCS2 CMaps agree on the CIDs both give a character.
TEST(CidCollections, ChartsAgreeWithUcs2Cmaps) {
  for (CidCollection c : {CidCollection::Gb1, CidCollection::Cns1, CidCollection::Japan1, CidCollection::Korea1}) {
    const CidUnicodeIndex& chart = fontdata::collection_unicode_chart(c);
    EXPECT_GT(chart.size(), 15000u);
    EXPECT_EQ(&chart, &fontdata::collection_unicode_chart(c));  // built once
    for (char32_t u : {U'A', U'z', U'\u4E00', U'\u5B57'}) {
      const auto cid = fontdata::cid_for_code(c, u);
      // A collection may have no CID for one of these characters; there is then nothing to
      // compare.
      if (!cid) continue;
      EXPECT_EQ(chart.lookup(*cid), u) << static_cast<int>(c) << " U+" << std::hex << static_cast<std::uint32_t>(u);
    }
  }
  EXPECT_EQ(fontdata::collection_for_ordering("Adobe", "Japan1"), CidCollection::Japan1);
  EXPECT_EQ(fontdata::collection_for_ordering("Adobe", "CNS1"), CidCollection::Cns1);
  EXPECT_FALSE(fontdata::collection_for_ordering("Adobe", "Identity"));
  EXPECT_FALSE(fontdata::collection_for_ordering("Adobe", "KR"));
  // A known ordering is not enough: the registry has to match too.
  EXPECT_FALSE(fontdata::collection_for_ordering("Other", "GB1"));
}

TEST(PredefinedCMaps, ReadFromTheInstalledFolder) {
  struct Case {
    std::string_view name;
    std::optional<CidCollection> collection;  // nothing: not loaded
  };
  // The explicit length 13 keeps the NUL and the x after the 11 characters of the name. Without it
  // the view would end at the NUL and equal a name that loads.
  const Case cases[] = {
      {"90ms-RKSJ-H", CidCollection::Japan1}, {"90ms-RKSJ-V", CidCollection::Japan1},
      {"GBK-EUC-H", CidCollection::Gb1},      {"ETen-B5-H", CidCollection::Cns1},
      {"KSCms-UHC-H", CidCollection::Korea1}, {"UniJIS-UTF16-H", CidCollection::Japan1},
      {"NoSuchCMap-H", std::nullopt},         {"", std::nullopt},
      {".", std::nullopt},                    {"..", std::nullopt},
      {"../Adobe-Japan1/90ms-RKSJ-H", std::nullopt}, {"Adobe-Japan1/90ms-RKSJ-H", std::nullopt},
      {std::string_view("90ms-RKSJ-H\0x", 13), std::nullopt},
  };
  for (const Case& c : cases) {
    const auto m = fontdata::predefined_cmap(c.name);
    EXPECT_EQ(m != nullptr, c.collection.has_value()) << c.name;
    if (m) {
      EXPECT_EQ(m->collection, c.collection) << c.name;
      EXPECT_FALSE(m->cmap.codespace_ranges.empty()) << c.name;
      EXPECT_FALSE(m->cmap.cid_entries.empty()) << c.name;
    }
  }
  // Loaded once; the vertical CMap holds its parent's entries first.
  const auto h = fontdata::predefined_cmap("90ms-RKSJ-H");
  const auto v = fontdata::predefined_cmap("90ms-RKSJ-V");
  EXPECT_EQ(h, fontdata::predefined_cmap("90ms-RKSJ-H"));
  ASSERT_TRUE(h && v);
  // Must hold before the comparison below, which reads as many entries from v as h has. The strict
  // sign also shows that the vertical CMap adds entries of its own; coming last, they win under a
  // last-entry search such as cid_of.
  ASSERT_GT(v->cmap.cid_entries.size(), h->cmap.cid_entries.size());
  EXPECT_TRUE(std::equal(h->cmap.cid_entries.begin(), h->cmap.cid_entries.end(), v->cmap.cid_entries.begin()));
}

TEST(CMapNames, Classification) {
  struct Case {
    std::string_view name;
    CMapNameKind kind;
  };
  const Case cases[] = {
      {"UniJIS-UCS2-V", CMapNameKind::Ucs2},
      {"UniGB-UCS2-H", CMapNameKind::Ucs2},
      {"UniJIS-UCS2-HW-H", CMapNameKind::KnownPredefined},
      {"Identity", CMapNameKind::Identity},
      {"Identity-H", CMapNameKind::Identity},
      {"Identity-V", CMapNameKind::Identity},
      {"Identity-X", CMapNameKind::Unknown},
      {"Hello", CMapNameKind::KnownPredefined},  // starts with H
      {"90ms-RKSJ-H", CMapNameKind::KnownPredefined},
      {"UniAKR-UTF16-H", CMapNameKind::KnownPredefined},
      {"Custom", CMapNameKind::Unknown},
      {"", CMapNameKind::Unknown},
      {"H\xff", CMapNameKind::Unknown},  // not UTF-8
  };
  for (const Case& c : cases) EXPECT_EQ(fontdata::predefined_cmap_kind(c.name), c.kind) << c.name;

  EXPECT_EQ(fontdata::ucs2_collection_for_name("UniJIS-UCS2-V"), CidCollection::Japan1);
  EXPECT_EQ(fontdata::ucs2_collection_for_name("UniCNS-UCS2-H"), CidCollection::Cns1);
  EXPECT_EQ(fontdata::ucs2_collection_for_name("UniKS-UCS2-V"), CidCollection::Korea1);
  EXPECT_EQ(fontdata::ucs2_collection_for_name("UniGB-UCS2-V"), CidCollection::Gb1);
  // The HW name contains UCS2 but is classified above as KnownPredefined, and accordingly yields
  // no collection here.
  EXPECT_FALSE(fontdata::ucs2_collection_for_name("UniJIS-UCS2-HW-H"));
}

TEST(CMapNames, IdentityCMap) {
  const CMap& m = fontdata::identity_cmap();
  ASSERT_EQ(m.codespace_ranges.size(), 1u);
  EXPECT_EQ(m.codespace_ranges[0], (CodespaceRange{0, 0xFFFF, 2}));
  ASSERT_EQ(m.cid_entries.size(), 1u);
  // With both starts at 0 the CID equals the code: 0x1234 gives CID 0x1234.
  EXPECT_EQ(m.cid_entries[0], (CidEntry{0, 0xFFFF, 0}));
}

}  // namespace
}  // namespace pagewren::fonts
