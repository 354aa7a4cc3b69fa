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

// An indirect object "N G obj value [endobj]" at `offset` of `source`,
// reading nothing at or after `end`. Stream bodies come back as Source
// ranges of `source` (nothing is copied); body_bytes gives their bytes.
// `consumed_to`, when given, receives the position after the object.
Result<IndirectObject> parse_indirect_in_place(BytesView source, std::uint64_t offset, std::uint64_t end,
                                               std::uint64_t* consumed_to = nullptr);

// The encoded bytes of a stream: the bytes it holds, or its range of
// `source` (SourceOutOfBounds "slice length overflow" / "slice past end of
// source" for a bad range).
Result<BytesView> body_bytes(const PdfStream& stream, BytesView source);

// Decodes stream data through its /Filter chain. A chain that reaches an
// image filter fails with Unsupported carrying that filter's name: the
// callers here need general-purpose bytes. Without any filter entries the
// input itself is returned and `storage` is left alone; otherwise the
// result lives in `storage`.
Result<BytesView> decode_general(const Dictionary& dict, BytesView encoded, const Limits& limits, Bytes& storage);

}  // namespace pagewren::core::detail
