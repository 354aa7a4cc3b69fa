#pragma once
// The Unicode properties that heading anchors need: Alphabetic, Numeric and
// the full lower-case mapping of one character. General categories and the
// simple case mapping come from utf8proc; the Other_Alphabetic ranges, which
// it does not report, from a table generated from the same Unicode version
// (tools/make_other_alphabetic.py). Pure functions.
#include <cstdint>
#include <span>
#include <string>

namespace pagewren::markdown::unicode {

struct CodeRange {
  char32_t first;
  char32_t last;
};
// The Other_Alphabetic ranges, ascending, not overlapping.
std::span<const CodeRange> other_alphabetic_ranges();

// Letters (L*), letter numbers (Nl) and Other_Alphabetic.
bool is_alphabetic(char32_t c);
// Decimal digits, letter numbers and other numbers (Nd, Nl, No).
bool is_numeric(char32_t c);
// Appends the full lower-case mapping of `c` as UTF-8: the simple mapping,
// except U+0130, whose lower case is two characters (i and a combining dot
// above).
void append_lowercase(std::string& out, char32_t c);

}  // namespace pagewren::markdown::unicode
