#pragma once
// PDF object parser over the tokens of the Lexer.
//
// A Parser reads a borrowed byte span (a whole file, an object stream's
// decoded bytes, or text of the caller's own) from a position the caller may
// read and set. Entry points, all in namespace parse:
//
//   parse_next(p)              one value at the current position
//   parse_object(p, token)     one value that starts with an already read token
//   parse_indirect_object(p)   "n g obj" value ["endobj"] at the current position
//   parse_object_body(p, n, g) the part of the above after "obj"
//   parse_stream_body(p, dict) stream data after a dictionary and "stream"
//   parse_object_at(data, offset, &end)        one value at an offset of a span
//   parse_indirect_at(data, offset, opts, &end) one indirect object at an offset
//
// On success the position is just after the value. An integer is followed
// by a look-ahead of up to two tokens: "n g R" is a reference, "n g obj"
// starts an indirect object whose value is taken, anything else leaves the
// integer alone with the position right after it. After a dictionary one
// token is looked at for "stream"; after an indirect object's value, one
// for "endobj" (which may be missing). An indirect object with no value
// ("n g obj endobj") is null. A lexer error met in any look-ahead
// fails the whole parse.
//
// Stream data: after "stream" and one line end, the data is the /Length
// bytes when /Length is a direct non-negative integer (or an indirect one
// that the `resolve_length` callback of the options resolves) that lies
// within the span and is followed, after white space, by "endstream".
// Otherwise the data runs up to the first "endstream", less one line end
// before it. `Parser::last_stream` receives the data's range within the
// span. The body is a copy of the bytes (StreamEncoded) or, with
// StreamBodyMode::SourceRange, a StreamSource range of the document source
// (span offset + `source_base`), which copies nothing.
//
// Nesting of arrays, dictionaries and indirect objects in value position is
// bounded by `max_depth`: deeper input fails with "limit exceeded:
// recursion-depth" instead of exhausting the stack.
//
// Errors raised by the parser itself carry the position just after the
// offending token; lexer errors pass through unchanged.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/error.h"
#include "core/lexer.h"
#include "core/object.h"

namespace pagewren::core {

// A byte range of the parser's span.
struct StreamRange {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  friend bool operator==(const StreamRange&, const StreamRange&) = default;
};

struct IndirectObject {
  std::uint32_t num = 0;
  std::uint16_t gen = 0;
  PdfObject object;
};

enum class StreamBodyMode : std::uint8_t {
  Copy,         // StreamEncoded holding a copy of the data
  SourceRange,  // StreamSource{span offset + source_base, length}
};

struct ParseOptions {
  // Resolves an indirect /Length to an integer; empty (or returning
  // nullopt) means the data is delimited by searching for "endstream".
  std::function<std::optional<std::int64_t>(ObjectRef)> resolve_length;
  StreamBodyMode stream_mode = StreamBodyMode::Copy;
  // Offset of the span within the document source, added to SourceRange
  // bodies.
  std::uint64_t source_base = 0;
  // Deepest nesting of arrays, dictionaries and in-value indirect objects.
  std::uint32_t max_depth = 256;
};

class Parser {
 public:
  explicit Parser(BytesView data, std::size_t pos = 0) : lexer_(data, pos) {}
  Parser(BytesView data, std::size_t pos, ParseOptions opts) : options(std::move(opts)), lexer_(data, pos) {}

  Lexer& lexer() { return lexer_; }
  BytesView data() const { return lexer_.data(); }
  std::size_t pos() const { return lexer_.pos(); }
  void set_pos(std::size_t p) { lexer_.set_pos(p); }

  // Reads one token (through a small cache that spares re-lexing the tokens
  // of a failed reference look-ahead). The token's bytes are valid until
  // the next call.
  Status next(Token& t);

  ParseOptions options;
  // The data range of the last stream body read (span offsets).
  std::optional<StreamRange> last_stream;

 private:
  friend struct ParserAccess;
  struct Cached {
    std::size_t before = SIZE_MAX;
    std::size_t after = 0;
    Token token;
  };
  Lexer lexer_;
  // Items and entries of the arrays and dictionaries being read, reused
  // from object to object so that each value is allocated once at its size.
  std::vector<PdfObject> items_;
  std::vector<Dictionary::Entry> entries_;
  std::array<Cached, 2> cache_{};
  std::uint8_t cache_next_ = 0;
  std::uint32_t depth_ = 0;
};

namespace parse {

Result<PdfObject> parse_next(Parser& p);
Result<PdfObject> parse_object(Parser& p, const Token& first);
Result<IndirectObject> parse_indirect_object(Parser& p);
Result<IndirectObject> parse_object_body(Parser& p, std::uint32_t num, std::uint16_t gen);
Result<PdfObject> parse_stream_body(Parser& p, Dictionary dict);

// One value at `offset` of `data`; `end`, when given, receives the position
// after it.
Result<PdfObject> parse_object_at(BytesView data, std::size_t offset, std::size_t* end = nullptr);
// One indirect object at `offset` of `data`; `end`, when given, receives the
// position after it ("endobj" included when present).
Result<IndirectObject> parse_indirect_at(BytesView data, std::size_t offset, const ParseOptions& opts = {},
                                         std::size_t* end = nullptr);

// Whether stream data counted to `end` of `data` is followed, after white
// space, by "endstream": the test a /Length must pass to be used as is.
bool counted_stream_end(BytesView data, std::size_t end);

}  // namespace parse

}  // namespace pagewren::core
