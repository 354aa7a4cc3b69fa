#pragma once
// Small parsing and decoding helpers shared by the cross-reference readers,
// the object-stream reader and the repair scan. Internal to the core.
#include <cstdint>

#include "core/error.h"
#include "core/object.h"
#include "core/parse.h"

namespace pagewren::core::detail {

struct ParsedValue {
  PdfObject object;
  std::uint64_t end = 0;  // position in the bytes just after the value
};

// One value starting at `pos` of `bytes` (white space and comments first
// skipped), with the parser's lookahead rules. Lexer and parser errors are
// returned as they are.
Result<ParsedValue> parse_value(BytesView bytes, std::uint64_t pos = 0);

// An indirect object "N G obj value [endobj]" at the start of `bytes`.
Result<IndirectObject> parse_indirect(BytesView bytes);

// Decodes stream data through its /Filter chain. A chain that reaches an
// image filter fails with Unsupported carrying that filter's name: the
// callers here need general-purpose bytes.
Result<Bytes> decode_general(const Dictionary& dict, BytesView encoded, const Limits& limits);

}  // namespace pagewren::core::detail
