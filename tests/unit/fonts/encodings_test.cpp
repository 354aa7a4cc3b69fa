/*
 * Checks the tables that map a byte code to a glyph name, where an empty name means the code is
 * unassigned. One test compares chosen slots, mainly at places where the encodings differ or have
 * gaps. The other compares the number of named slots in whole tables, which catches a lost or
 * extra name that the chosen slots miss. Both read the tables through encoding_table or the
 * accessors for single encodings.
 */
#include "fonts/encodings.h"

#include <gtest/gtest.h>

namespace pagewren::fonts {
namespace {

using fontdata::encoding_table;

// Each comparison adds 0 or 1, so the result is the number of codes that have a name.
int named(const EncodingTable& t) {
  int n = 0;
  for (auto name : t) n += !name.empty();
  return n;
}

TEST(Encodings, SlotsOfEachTable) {
  struct Case {
    EncodingId id;
    int code;
    std::string_view name;  // empty: the slot has no name
  };
  // The same code recurs under several encodings so that a mix-up of tables shows. Code 39 is
  // quotesingle in WinAnsi but quoteright in Standard, and 160 is space in WinAnsi, Euro in PDFDoc
  // and Symbol, and unnamed in Standard.
  const Case cases[] = {
      {EncodingId::WinAnsiEncoding, 39, "quotesingle"}, {EncodingId::WinAnsiEncoding, 96, "grave"},
      {EncodingId::WinAnsiEncoding, 128, "Euro"},       {EncodingId::WinAnsiEncoding, 160, "space"},
      {EncodingId::WinAnsiEncoding, 173, "hyphen"},     {EncodingId::WinAnsiEncoding, 149, "bullet"},
      {EncodingId::WinAnsiEncoding, 255, "ydieresis"},  {EncodingId::WinAnsiEncoding, 24, ""},
      {EncodingId::WinAnsiEncoding, 127, ""},           {EncodingId::WinAnsiEncoding, 129, ""},
      {EncodingId::WinAnsiEncoding, 141, ""},           {EncodingId::WinAnsiEncoding, 143, ""},
      {EncodingId::WinAnsiEncoding, 144, ""},           {EncodingId::WinAnsiEncoding, 157, ""},
      {EncodingId::MacRomanEncoding, 202, "space"},     {EncodingId::MacRomanEncoding, 219, "currency"},
      {EncodingId::MacRomanEncoding, 240, "apple"},     {EncodingId::MacRomanEncoding, 173, "notequal"},
      {EncodingId::MacRomanEncoding, 128, "Adieresis"}, {EncodingId::MacRomanEncoding, 255, "caron"},
      {EncodingId::MacRomanEncoding, 39, "quotesingle"},
      {EncodingId::StandardEncoding, 39, "quoteright"}, {EncodingId::StandardEncoding, 96, "quoteleft"},
      {EncodingId::StandardEncoding, 164, "fraction"},  {EncodingId::StandardEncoding, 168, "currency"},
      {EncodingId::StandardEncoding, 169, "quotesingle"}, {EncodingId::StandardEncoding, 251, "germandbls"},
      {EncodingId::StandardEncoding, 128, ""},          {EncodingId::StandardEncoding, 160, ""},
      {EncodingId::PDFDocEncoding, 24, "breve"},        {EncodingId::PDFDocEncoding, 31, "tilde"},
      {EncodingId::PDFDocEncoding, 128, "bullet"},      {EncodingId::PDFDocEncoding, 158, "zcaron"},
      {EncodingId::PDFDocEncoding, 159, "Ydieresis"},   {EncodingId::PDFDocEncoding, 160, "Euro"},
      {EncodingId::PDFDocEncoding, 173, "hyphen"},      {EncodingId::PDFDocEncoding, 65, "A"},
      {EncodingId::SymbolBuiltin, 213, "product"},      {EncodingId::SymbolBuiltin, 160, "Euro"},
      {EncodingId::SymbolBuiltin, 183, "bullet"},       {EncodingId::SymbolBuiltin, 97, "alpha"},
      {EncodingId::SymbolBuiltin, 126, "similar"},      {EncodingId::SymbolBuiltin, 215, "dotmath"},
      {EncodingId::SymbolBuiltin, 161, "Upsilon1"},     {EncodingId::SymbolBuiltin, 229, "summation"},
      {EncodingId::SymbolBuiltin, 239, "braceex"},      {EncodingId::SymbolBuiltin, 240, ""},
      {EncodingId::SymbolBuiltin, 241, "angleright"},   {EncodingId::SymbolBuiltin, 254, "bracerightbt"},
      {EncodingId::SymbolBuiltin, 127, ""},             {EncodingId::SymbolBuiltin, 159, ""},
      {EncodingId::SymbolBuiltin, 255, ""},
      {EncodingId::ZapfDingbatsBuiltin, 32, "space"},   {EncodingId::ZapfDingbatsBuiltin, 33, "a1"},
      {EncodingId::ZapfDingbatsBuiltin, 126, "a100"},   {EncodingId::ZapfDingbatsBuiltin, 127, ""},
      {EncodingId::ZapfDingbatsBuiltin, 128, "a89"},    {EncodingId::ZapfDingbatsBuiltin, 141, "a96"},
      {EncodingId::ZapfDingbatsBuiltin, 142, ""},       {EncodingId::ZapfDingbatsBuiltin, 160, ""},
      {EncodingId::ZapfDingbatsBuiltin, 161, "a101"},   {EncodingId::ZapfDingbatsBuiltin, 239, "a182"},
      {EncodingId::ZapfDingbatsBuiltin, 240, ""},       {EncodingId::ZapfDingbatsBuiltin, 241, "a201"},
      {EncodingId::ZapfDingbatsBuiltin, 254, "a191"},   {EncodingId::ZapfDingbatsBuiltin, 255, ""},
  };
  for (const Case& c : cases) {
    // The loop goes on after a mismatch, so the message has to carry the id and code that identify
    // the row.
    EXPECT_EQ(encoding_table(c.id)[c.code], c.name) << static_cast<int>(c.id) << " code " << c.code;
  }
}

TEST(Encodings, CountsAndControlCodes) {
  EXPECT_EQ(named(fontdata::standard_glyph_names()), 149);
  // The sum is 218, which is 256 less the 32 control codes, 127 and the five gaps 129, 141, 143,
  // 144 and 157.
  EXPECT_EQ(named(fontdata::winansi_glyph_names()), 93 + 125);
  // The sum is 223: besides the 32 control codes only one slot is unnamed.
  EXPECT_EQ(named(fontdata::macroman_glyph_names()), 93 + 130);
  // Codes 32 to 126 give 95 names. Codes 160 to 254 give 94, because 240 is a gap.
  EXPECT_EQ(named(encoding_table(EncodingId::SymbolBuiltin)), 95 + 94);
  // The terms follow the blocks of the table: 95 for 32 to 126, 14 for 128 to 141, and 93 for 161
  // to 254 without 240.
  EXPECT_EQ(named(encoding_table(EncodingId::ZapfDingbatsBuiltin)), 95 + 14 + 93);
  // PDFDocEncoding is left out because it does name codes below 32, such as 24 (breve) and 31
  // (tilde).
  for (auto* t : {&fontdata::winansi_glyph_names(), &fontdata::macroman_glyph_names(),
                  &fontdata::standard_glyph_names()}) {
    for (int c = 0; c < 32; ++c) EXPECT_TRUE((*t)[c].empty()) << c;
  }
  // Comparing addresses shows that encoding_table refers to the one shared table and makes no
  // copy.
  EXPECT_EQ(&encoding_table(EncodingId::WinAnsiEncoding), &fontdata::winansi_glyph_names());
}

}  // namespace
}  // namespace pagewren::fonts
