// Mutated and random input must end in a value or an error: never a crash,
// a hang or a lexer that stops moving.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/lexer.h"
#include "core/parse.h"
#include "core/serialize.h"

using namespace pagewren::core;

namespace {

// Complete objects and a file tail, so that a few edits leave enough valid syntax around the
// damage to reach dictionaries, streams and strings.
const char* const kSeeds[] = {
    "1 0 obj\n<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents 4 0 R>>\nendobj\n",
    "5 0 obj\n<</Length 12/Filter/FlateDecode>>\nstream\r\nxxxxxxxxxxxx\r\nendstream\nendobj\n",
    "7 0 obj <</S/URI/URI(http://a\\(b\\)\\101)/T<FEFF0041>/N/A#20B>> endobj",
    "9 0 obj [1 -2 +3 4.5 .5 -.5 1e3 true false null [[]] <<>> 10 0 R] endobj",
    "trailer\n<</Size 10/Root 1 0 R/ID[<0123><4567>]>>\nstartxref\n1234\n%%EOF",
};

std::string mutate(std::string s, std::mt19937& rng) {
  // The NUL before the last byte is meant as data. sizeof minus 1 drops just the terminator, where
  // a strlen would stop at that NUL and never pick 0xFF.
  static const char kBytes[] = "()<>[]{}/%\\#0123456789.+-eERobjstreamendn \n\r\t\0\xFF";
  const int edits = 1 + static_cast<int>(rng() % 4);
  // An erase or a cut at 0 can empty the string, and rng() % s.size() would then divide by zero.
  for (int e = 0; e < edits && !s.empty(); ++e) {
    std::size_t at = rng() % s.size();
    switch (rng() % 4) {
      case 0: s[at] = kBytes[rng() % (sizeof kBytes - 1)]; break;
      case 1: s.insert(at, 1, kBytes[rng() % (sizeof kBytes - 1)]); break;
      case 2: s.erase(at, 1 + rng() % 4); break;
      default: s.resize(at); break;
    }
  }
  return s;
}

// Reads everything as a reader of indirect objects would: on error, step
// one byte forward and go on.
void parse_everything(const std::string& input) {
  Parser p(input);
  for (int guard = 0; guard < 100000 && !p.lexer().at_end(); ++guard) {
    const std::size_t before = p.pos();
    auto r = parse::parse_indirect_object(p);
    if (r) {
      Bytes out;
      serialize::write_object(out, r->object);
      // What was written reads back as the same value.
      auto back = parse::parse_object_at(out, 0);
      // In a helper this assertion returns from the helper alone, so the calling test has to look
      // at HasFatalFailure itself.
      ASSERT_TRUE(back) << out;
      EXPECT_EQ(serialize::to_bytes(*back), out);
    }
    // Resuming at before + 1 after an error, or after a success that did not advance, makes each
    // round gain at least one byte.
    if (!r || p.pos() <= before) p.set_pos(before + 1);
  }
}

}  // namespace

TEST(ParserRobustness, MutatedObjects) {
  std::mt19937 rng(1234);
  for (int i = 0; i < 4000; ++i) {
    std::string input = mutate(kSeeds[i % std::size(kSeeds)], rng);
    parse_everything(input);
    if (HasFatalFailure()) {
      ADD_FAILURE() << "input: " << input;
      return;
    }
  }
}

TEST(ParserRobustness, LexerAlwaysMovesOnSuccess) {
  std::mt19937 rng(99);
  for (int i = 0; i < 2000; ++i) {
    std::string input(1 + rng() % 64, '\0');
    for (auto& c : input) c = static_cast<char>(rng());
    // Even rounds swap the random bytes for a mutated seed. The five seeds still take turns, as i
    // = 0, 2, 4, 6, 8 picks 0, 2, 4, 1, 3.
    if (i % 2 == 0) input = mutate(kSeeds[i % std::size(kSeeds)], rng);
    Lexer lx(input);
    for (int guard = 0; guard < 10000; ++guard) {
      const std::size_t before = lx.pos();
      auto t = lx.next_token();
      if (!t) {
        // A failed token may leave the position where it was, so the loop forces at least one byte
        // of progress before trying again.
        lx.set_pos(lx.pos() > before ? lx.pos() : before + 1);
        if (lx.at_end()) break;
        continue;
      }
      if (t->kind == TokenKind::Eof) {
        EXPECT_TRUE(lx.at_end());
        break;
      }
      ASSERT_GT(lx.pos(), before) << "input: " << input;
      // The start may lie beyond the old position, because white space before a token is skipped.
      ASSERT_GE(t->start, before);
      ASSERT_LT(t->start, lx.pos());
    }
  }
}
