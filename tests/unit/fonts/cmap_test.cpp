/*
 * Feeds small CMap texts to parse_cmap and compares the codespace, CID and text entries with exact
 * values. Text mappings can be checked one step further on, through CMap::expand, which turns a
 * parsed CMap into a map from code to text up to an inclusive limit. Separate tests cut byte
 * strings into codes with next_code and look codes up in a CodeRangeIndex. Entry order carries
 * meaning: where entries overlap the later one wins, so a parent CMap's entries must stand before
 * the child's. The random inputs come from fixed seeds, so a failure repeats.
 */
#include "fonts/cmap.h"

#include <gtest/gtest.h>

#include "fonts/cid_collections.h"

namespace pagewren::fonts {
namespace {

using cmap::parse_cmap;

// The default limit is the largest 32-bit code, so nothing is cut off unless a test asks for it.
std::map<std::uint32_t, std::u32string> expand(std::string_view text, std::uint32_t limit = 0xFFFFFFFF) {
  return CMap::expand(parse_cmap(text), limit);
}

TEST(CMapParse, CodespaceRangesKeepByteLengths) {
  // The leading 1 disagrees with the two pairs that follow, and both are still expected: the block
  // ends at its end keyword, not after the announced count.
  const CMap m = parse_cmap("1 begincodespacerange <00> <80> <8140> <9ffc> endcodespacerange");
  ASSERT_EQ(m.codespace_ranges.size(), 2u);
  // The third field is the byte length, taken from the digits written: <00> is one byte, <8140> is
  // two. The value alone could not tell <41> from <0041>.
  EXPECT_EQ(m.codespace_ranges[0], (CodespaceRange{0x00, 0x80, 1}));
  EXPECT_EQ(m.codespace_ranges[1], (CodespaceRange{0x8140, 0x9FFC, 2}));
}

TEST(CMapParse, CodeValueUsesAtMostFourBytes) {
  const CMap m = parse_cmap(
      "begincodespacerange <0102030405> <> <> <41> endcodespacerange");
  ASSERT_EQ(m.codespace_ranges.size(), 2u);
  // The fifth byte 05 is dropped, which leaves 0x01020304 and length 4. The high bound <> reads as
  // 0 and does not shorten the range's length.
  EXPECT_EQ(m.codespace_ranges[0], (CodespaceRange{0x01020304, 0, 4}));
  EXPECT_EQ(m.codespace_ranges[1], (CodespaceRange{0, 0x41, 1}));  // <> counts one byte
}

TEST(CMapParse, BfcharDestinations) {
  // Destinations of two or more bytes are UTF-16BE. For D83D DE00 the pair gives 0x10000 + (0x3D
  // << 10) + 0x200 = 0x1F600, one character.
  const auto m = expand(
      "beginbfchar <01> <0041> <02> <D83DDE00> <03> <41> <04> <D800> <05> <> endbfchar");
  EXPECT_EQ(m.at(1), U"A");
  EXPECT_EQ(m.at(2), U"\U0001F600");
  EXPECT_EQ(m.at(3), U"A");        // one byte: Latin-1
  EXPECT_EQ(m.at(4), U"\uFFFD");   // unpaired surrogate
  // at() throws for a missing key, so this also proves that an empty destination is stored as an
  // entry and not skipped.
  EXPECT_EQ(m.at(5), U"");         // empty destination
}

TEST(CMapParse, BfrangeIncrementingAndArrayForms) {
  // In the first form the text advances with the code: 0x12 is two past 0x10, so A becomes C. In
  // the array form each hex string takes the next code. The name /foo takes no slot, so Y lands on
  // 0x21 and not on 0x22.
  const auto m = expand(
      "2 beginbfrange <10> <12> <0041>\n<20> <21> [<0058> /foo <0059>] endbfrange");
  EXPECT_EQ(m, (std::map<std::uint32_t, std::u32string>{
                   {0x10, U"A"}, {0x11, U"B"}, {0x12, U"C"}, {0x20, U"X"}, {0x21, U"Y"}}));
}

TEST(CMapParse, BfrangeStopsAdvancingPastLastScalar) {
  // DBFF DFFF is U+10FFFF, the last code point, and the space inside the hex string is ignored.
  // Adding 1 to 15 for the codes 0x11 to 0x1F would leave Unicode, so all 16 codes keep the base
  // text.
  const auto m = expand("beginbfrange <10> <1F> <DBFF DFFF> endbfrange");
  ASSERT_EQ(m.size(), 16u);
  for (const auto& [code, text] : m) EXPECT_EQ(text, U"\U0010FFFF") << code;
}

TEST(CMapParse, BfrangeWithOtherThirdTokenResumesThere) {
  // The third token (a name) is not a destination; the walk goes on at it and
  // picks up the following triple.
  const auto m = expand("beginbfrange <01> <02> /x <05> <05> <0042> endbfrange");
  EXPECT_EQ(m, (std::map<std::uint32_t, std::u32string>{{5, U"B"}}));
}

TEST(CMapParse, UnclosedBfrangeArrayEndsTheParse) {
  // The three entries are <0041>, <00> and <ff>, although <01> to <02> spans only two codes: an
  // array is not cut to the length of its range.
  const CMap m = parse_cmap(
      "beginbfrange <01> <02> [<0041> endbfrange begincidrange <00> <ff> 1 endcidrange");
  // Every hex string up to the end joins the array; the cidrange is never read.
  EXPECT_EQ(m.text_entries.size(), 3u);
  EXPECT_TRUE(m.cid_entries.empty());
}

TEST(CMapParse, CidBlocksSkipNegativeCidsAndJunk) {
  // This text and the next differ only in the CID, so the empty result is due to -1 and not to the
  // junk in front. The escaped parenthesis must not close the string, and the stray ) and } after
  // it must not stop the parse.
  const CMap neg = parse_cmap("(a (nested) \\) str) ) } begincidrange <0000> <00ff> -1 endcidrange");
  EXPECT_TRUE(neg.cid_entries.empty());
  const CMap pos = parse_cmap("(a (nested) \\) str) ) } begincidrange <0000> <00ff> 5 endcidrange");
  ASSERT_EQ(pos.cid_entries.size(), 1u);
  EXPECT_EQ(pos.cid_entries[0], (CidEntry{0, 255, 5}));

  // Each code needs a CID that is not negative: <21> is dropped for its -2, and <23> because the
  // block ends before a number comes. 4294967297 is 2^32 + 1, which leaves 1.
  const CMap chars = parse_cmap(
      "3 begincidchar <20> 7 <21> -2 foo <22> 4294967297 <23> endcidchar");
  ASSERT_EQ(chars.cid_entries.size(), 2u);
  EXPECT_EQ(chars.cid_entries[0], (CidEntry{0x20, 0x20, 7}));
  EXPECT_EQ(chars.cid_entries[1], (CidEntry{0x22, 0x22, 1}));  // low 32 bits
}

TEST(CMapParse, TokenizerEdgeCases) {
  // Comments, a real number (keyword) and an overflowing integer (keyword) do
  // not count as CIDs; an odd hex digit pads with zero; foreign bytes in hex
  // strings are ignored.
  const CMap m = parse_cmap(
      "% begincidrange <00> <01> 1 endcidrange\n"
      "begincidrange <1 0001> <10001> 2 <00> <01> 1.5 <00> <01> 99999999999999999999 "
      "<4> <4> +3 endcidrange");
  ASSERT_EQ(m.cid_entries.size(), 2u);
  // <1 0001> has the five digits 10001 once the space is ignored; the padding zero goes at the end
  // and makes 100010. <10001> pads to the same value, so the range holds one code. In the same way
  // <4> becomes 0x40, not 0x04.
  EXPECT_EQ(m.cid_entries[0], (CidEntry{0x100010, 0x100010, 2}));
  EXPECT_EQ(m.cid_entries[1], (CidEntry{0x40, 0x40, 3}));
}

TEST(CMapParse, UnclosedHexStringRunsToEnd) {
  // Both the closing > and endbfchar are absent. One bfchar destination may hold several
  // characters, here 0041 and 0042.
  const CMap m = parse_cmap("beginbfchar <01> <00410042");
  ASSERT_EQ(m.text_entries.size(), 1u);
  EXPECT_EQ(m.text_entries[0].text, U"AB");
}

TEST(CMapParse, MissingEndKeywordRunsToEndOfText) {
  const CMap m = parse_cmap("begincodespacerange <00> <ff> begincidrange <00> <01> 3");
  // The codespace block never ends: its pattern picks up <00> <01> too.
  ASSERT_EQ(m.codespace_ranges.size(), 2u);
  // Inside the open block begincidrange is just a token to step over, as is the 3 after the pair.
  EXPECT_EQ(m.codespace_ranges[1], (CodespaceRange{0, 1, 1}));
  EXPECT_TRUE(m.cid_entries.empty());
}

TEST(CMapParse, UsecmapPrependsParentEntries) {
  // A resolver hands back a pointer to a CMap, or null for a name it does not know.
  const cmap::UseCMapResolver identity = [](std::string_view name) -> const CMap* {
    return name == "Identity-H" ? &fontdata::identity_cmap() : nullptr;
  };
  const CMap m = parse_cmap(
      "/Identity-H usecmap begincidrange <0100> <0110> 7 endcidrange", identity);
  // The child text declares no codespace, so the single range here is the parent's.
  ASSERT_EQ(m.codespace_ranges.size(), 1u);
  EXPECT_EQ(m.codespace_ranges[0], (CodespaceRange{0, 0xFFFF, 2}));
  ASSERT_EQ(m.cid_entries.size(), 2u);
  EXPECT_EQ(m.cid_entries[0], (CidEntry{0, 0xFFFF, 0}));
  // Code 0x105 lies in both entries. Lookup prefers the later one, so the child's entry overrides
  // the parent only because it comes second.
  EXPECT_EQ(m.cid_entries[1], (CidEntry{0x100, 0x110, 7}));

  // Entries read before usecmap still come after the parent's.
  const CMap late = parse_cmap(
      "begincidrange <01> <02> 9 endcidrange /Identity-H usecmap", identity);
  ASSERT_EQ(late.cid_entries.size(), 2u);
  EXPECT_EQ(late.cid_entries[1], (CidEntry{1, 2, 9}));

  // Unknown parent, no name before usecmap, no resolver: nothing happens.
  EXPECT_TRUE(parse_cmap("/Other usecmap", identity).cid_entries.empty());
  EXPECT_TRUE(parse_cmap("usecmap", identity).cid_entries.empty());
  EXPECT_TRUE(parse_cmap("/Identity-H usecmap").cid_entries.empty());
}

TEST(CMapParse, NonCMapTextGivesEmptyMap) {
  // Several of these texts stop right after an opening character, so each token reader has to
  // notice the end of the text by itself.
  for (std::string_view text : {"", "hello world", "<<<<>>>>", "[[[", "(((", "<", "/", "%"}) {
    const CMap m = parse_cmap(text);
    EXPECT_TRUE(m.codespace_ranges.empty() && m.cid_entries.empty() && m.text_entries.empty()) << text;
  }
}

TEST(CodeSplitting, CodespaceRangesDecideLengths) {
  const CMap mixed = parse_cmap("begincodespacerange <00> <80> <8140> <9ffc> endcodespacerange");
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::vector<cmap::CharCode> codes;
  };
  // In the third case A0 is above 0x80 and A041 above 0x9FFC, so A0 falls back to a code of one
  // byte. In the fourth, 0x8200 lies between 0x8140 and 0x9FFC although its low byte 00 is below
  // 40. The lone 81 at the end of the fifth also falls back to one byte.
  const Case cases[] = {
      {{0x81, 0x40}, {{0x8140, 2}}},
      {{0x41}, {{0x41, 1}}},
      {{0xA0, 0x41}, {{0xA0, 1}, {0x41, 1}}},  // no two-byte range holds A041
      {{0x82, 0x00}, {{0x8200, 2}}},           // whole numbers are compared
      {{0x41, 0x81, 0x40, 0x81}, {{0x41, 1}, {0x8140, 2}, {0x81, 1}}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    std::vector<cmap::CharCode> got;
    // next_code moves pos past the code it returns and gives nothing once the bytes are used up,
    // which is what ends this loop.
    std::size_t pos = 0;
    while (auto code = cmap::next_code(mixed.codespace_ranges, c.bytes, pos)) got.push_back(*code);
    EXPECT_EQ(got, c.codes);
    // Bytes that match no range still have to be consumed, or text after them would be lost.
    EXPECT_EQ(pos, c.bytes.size());
  }
  // Without ranges: two bytes per code, a short last code cut to one byte.
  const std::vector<std::uint8_t> three = {0x00, 0x41, 0x42};
  std::size_t pos = 0;
  EXPECT_EQ(cmap::next_code({}, three, pos), (cmap::CharCode{0x0041, 2}));
  EXPECT_EQ(cmap::next_code({}, three, pos), (cmap::CharCode{0x42, 1}));
  EXPECT_FALSE(cmap::next_code({}, three, pos));
}

TEST(CodeRangeIndex, AgreesWithSearchFromTheBack) {
  std::uint32_t seed = 12345;
  // The low bits of such a generator repeat after short cycles, so they are shifted out before the
  // modulo.
  const auto rnd = [&seed](std::uint32_t bound) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % bound;
  };
  for (int round = 0; round < 20; ++round) {
    std::vector<CidEntry> entries;
    const int n = 1 + static_cast<int>(rnd(60));
    for (int i = 0; i < n; ++i) {
      // One range in four starts between 0xFFF0 and 0x1002F, so that some ranges cross from 0xFFFF
      // to 0x10000. The others start below 0x300 and are crowded enough to overlap often.
      std::uint32_t first = rnd(4) == 0 ? 0xFFF0 + rnd(64) : rnd(0x300);
      std::uint32_t last = first + rnd(rnd(3) == 0 ? 0x400 : 8);
      if (rnd(10) == 0) std::swap(first, last);  // an inverted range holds nothing
      entries.push_back({first, last, rnd(1000)});
    }
    const CodeRangeIndex idx = CodeRangeIndex::build(entries);
    // Codes are tried one by one up to 0x400 and from about 0xFFE0 on, with steps of 97 between.
    // The highest possible end is 0x1002F + 0x3FF = 0x1042E, so the loop runs past the last range.
    for (std::uint32_t code = 0; code < 0x10500; code += (code > 0x400 && code < 0xFFE0) ? 97 : 1) {
      std::optional<std::uint32_t> expected;
      // This is the plain definition the index must match: the highest position whose range holds
      // the code. Testing i before the decrement lets the loop reach 0 without wrapping the
      // unsigned index.
      for (std::size_t i = entries.size(); i-- > 0;) {
        if (entries[i].first <= code && code <= entries[i].last) {
          expected = static_cast<std::uint32_t>(i);
          break;
        }
      }
      ASSERT_EQ(idx.find(code), expected) << "round " << round << " code " << code;
    }
  }
  EXPECT_FALSE(CodeRangeIndex().find(5));
  const CMap m = parse_cmap("beginbfchar <01> <0041> <01> <0042> endbfchar");
  // find returns a position in the list it was built from, not a code or a CID; 1 is the second of
  // the two entries for code 1.
  EXPECT_EQ(CodeRangeIndex::build(m.text_entries).find(1), 1u);
}

TEST(ToUnicode, RangeText) {
  EXPECT_EQ(CMap::range_text(U"A", 1), U"B");
  EXPECT_EQ(CMap::range_text(U"\U0001F600", 1), U"\U0001F601");
  // The offset is added to the whole code point, so 0xFF + 1 carries into the high byte.
  EXPECT_EQ(CMap::range_text(U"\u00FF", 1), U"\u0100");
  EXPECT_EQ(CMap::range_text(U"xA", 2), U"xC");  // only the last character moves
  EXPECT_EQ(CMap::range_text(U"\uD7FF", 1), U"\uD7FF");  // would be a surrogate
  EXPECT_EQ(CMap::range_text(U"", 5), U"");
}

TEST(ToUnicode, ExpandHonoursLimitAndLaterEntries) {
  // The first range covers 0xFFFE to 0x10001, and the limit cuts it after 0xFFFF, which is itself
  // kept. The second range starts above the limit and gives nothing.
  const auto m = expand("beginbfrange <00FFFE> <010001> <0041> <020000> <020005> <0041> endbfrange", 0xFFFF);
  EXPECT_EQ(m, (std::map<std::uint32_t, std::u32string>{{0xFFFE, U"A"}, {0xFFFF, U"B"}}));
  const auto later = expand("beginbfchar <01> <0041> <01> <0042> endbfchar");
  EXPECT_EQ(later.at(1), U"B");
}

}  // namespace
}  // namespace pagewren::fonts

namespace pagewren::fonts {
namespace {

// Hostile input: random bytes and damaged copies of a real CMap parse
// without crashing, and expanding what they give stays bounded by the limit.
TEST(CMapParse, SurvivesRandomAndDamagedInput) {
  std::uint32_t seed = 99;
  const auto rnd = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  const std::string alphabet = "<>[](){}/%\\ \n0123456789abcdefABCDEF+-.begincidrangeendbfcharusecmap";
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const std::size_t n = rnd() % 400;
    for (std::size_t i = 0; i < n; ++i) {
      // Odd rounds use raw bytes. Even rounds draw from CMap syntax characters, which reach
      // further into the tokenizer than noise does.
      text.push_back(round % 2 ? static_cast<char>(rnd() & 0xFF) : alphabet[rnd() % alphabet.size()]);
    }
    // This resolver answers any name, so a usecmap that forms by chance pulls in a full parent
    // CMap.
    const CMap m = parse_cmap(text, [](std::string_view) { return &fontdata::identity_cmap(); });
    // The limit is inclusive: codes 0 to 0x1FF make at most 0x200 keys.
    EXPECT_LE(CMap::expand(m, 0x1FF).size(), 0x200u);
  }
  const std::string base =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /X def\n"
      "1 begincodespacerange <00> <FF> endcodespacerange\n"
      "2 beginbfrange <10> <12> <0041> <20> <21> [<0058> <0059>] endbfrange\n"
      "1 beginbfchar <30> <00410042> endbfchar\n"
      "1 begincidrange <00> <ff> 5 endcidrange endcmap CMapName currentdict /CMap defineresource pop end end\n";
  for (int round = 0; round < 500; ++round) {
    std::string text = base;
    for (int k = 0; k < 3; ++k) {
      // Each copy takes three edits: a cut of 1 to 8 bytes, one inserted syntax character or one
      // overwritten byte. erase stops at the end of the string by itself, so the cut needs no
      // clamp.
      const std::size_t pos = rnd() % text.size();
      switch (rnd() % 3) {
        case 0: text.erase(pos, 1 + rnd() % 8); break;
        case 1: text.insert(pos, 1, alphabet[rnd() % alphabet.size()]); break;
        default: text[pos] = static_cast<char>(rnd() & 0xFF); break;
      }
      // The modulo that picks pos would divide by zero on an empty text.
      if (text.empty()) text = "x";
    }
    const CMap m = parse_cmap(text);
    // 16 is a ceiling and not an exact count, since damage can add entries as well as remove them.
    EXPECT_LE(m.text_entries.size(), 16u);
  }
}

}  // namespace
}  // namespace pagewren::fonts
