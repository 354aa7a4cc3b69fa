#pragma once
// Simple-font encoding tables: 256 slots of glyph names indexed by code.
#include <array>
#include <cstdint>
#include <string_view>

namespace pagewren::fonts {

// A slot holds a glyph name, or is empty (an empty view) when the code has
// none. Tables are process-wide, immutable and live for the process.
using EncodingTable = std::array<std::string_view, 256>;

enum class EncodingId : std::uint8_t {
  StandardEncoding = 0,
  WinAnsiEncoding,
  MacRomanEncoding,
  PDFDocEncoding,
  SymbolBuiltin,
  ZapfDingbatsBuiltin,
};

namespace fontdata {

const EncodingTable& winansi_glyph_names();
const EncodingTable& macroman_glyph_names();
const EncodingTable& standard_glyph_names();

// Any of the six tables; each is built on first use and then shared.
const EncodingTable& encoding_table(EncodingId id);

}  // namespace fontdata
}  // namespace pagewren::fonts
