/*
 * Turns tokens into PdfObject values by recursive descent. parse_object chooses by the token it is
 * given, and the array, dictionary and integer readers fetch more tokens and call back into it. A
 * look-ahead that does not match rewinds with set_pos, which the parser's token cache keeps cheap.
 * Unfinished arrays and dictionaries of all levels share two scratch vectors in the Parser, each
 * level working above its own mark, and a shared counter bounds the nesting. A dictionary followed
 * by "stream" goes on to the stream reader, which delimits the data by /Length or by search.
 */
#include "core/parse.h"

#include <cstring>
#include <iterator>
#include <limits>

namespace pagewren::core {

// Grants the parse functions the parser's nesting counter.
struct ParserAccess {
  static std::uint32_t& depth(Parser& p) { return p.depth_; }
  static std::vector<PdfObject>& items(Parser& p) { return p.items_; }
  static std::vector<Dictionary::Entry>& entries(Parser& p) { return p.entries_; }
};

Status Parser::next(Token& t) {
  const std::size_t before = lexer_.pos();
  for (const Cached& c : cache_) {
    if (c.before == before) {
      t = c.token;
      lexer_.set_pos(c.after);
      return {};
    }
  }
  if (auto st = lexer_.next_token(t); !st) return st;
  // Keep tokens whose bytes do not live in the lexer's reusable buffer.
  const BytesView d = lexer_.data();
  if (t.bytes.empty() || (t.bytes.data() >= d.data() && t.bytes.data() + t.bytes.size() <= d.data() + d.size())) {
    // Two slots, replaced in turn, cover a failed reference look-ahead. In "1 2 3", reading 1 also
    // lexes 2 and 3 and then rewinds to just after 1; 2 and 3 are then served from here, each
    // found by the position before it.
    Cached& slot = cache_[cache_next_];
    cache_next_ ^= 1;
    slot.before = before;
    slot.after = lexer_.pos();
    slot.token = t;
  }
  return {};
}

namespace parse {

namespace {

constexpr std::uint64_t kMaxObjectNumber = std::numeric_limits<std::uint32_t>::max();

CoreError syntax_here(Parser& p, std::string_view msg) { return CoreError::syntax(p.pos(), msg); }

// Counts one level of nesting for the lifetime of the guard.
class DepthGuard {
 public:
  // Counts before the test, so with max_depth 256 the 256th level passes and the 257th fails.
  explicit DepthGuard(Parser& p) : depth_(ParserAccess::depth(p)) { ++depth_; }
  ~DepthGuard() { --depth_; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
  bool exceeded(const Parser& p) const { return depth_ > p.options.max_depth; }

 private:
  std::uint32_t& depth_;
};

// Drops what a value pushed on a scratch stack when it is done, on every
// path out.
template <class T>
class StackMark {
 public:
  // Keeps an index, not an iterator, because nested values push on the same vector and may make it
  // reallocate.
  explicit StackMark(std::vector<T>& v) : v_(v), mark_(v.size()) {}
  ~StackMark() { v_.erase(v_.begin() + static_cast<std::ptrdiff_t>(mark_), v_.end()); }
  StackMark(const StackMark&) = delete;
  StackMark& operator=(const StackMark&) = delete;
  auto begin() { return std::make_move_iterator(v_.begin() + static_cast<std::ptrdiff_t>(mark_)); }
  auto end() { return std::make_move_iterator(v_.end()); }

 private:
  std::vector<T>& v_;
  std::size_t mark_;
};

// Nested values leave the scratch stack as they found it, so above the mark lie only this array's
// finished items. For "[1 [2 3] 4]" on an empty stack, the inner array marks at 1, pushes 2 and 3,
// moves them out and erases back to 1 before the outer one pushes it as an item.
Result<PdfObject> parse_array(Parser& p) {
  DepthGuard guard(p);
  if (guard.exceeded(p)) return fail(CoreError::limit_exceeded(LimitKind::RecursionDepth));
  auto& items = ParserAccess::items(p);
  StackMark mark(items);
  Token t;
  for (;;) {
    if (auto st = p.next(t); !st) return fail(std::move(st.error()));
    if (t.kind == TokenKind::ArrayClose) break;
    if (t.kind == TokenKind::Eof) return fail(CoreError::unexpected_eof(p.pos()));
    auto item = parse_object(p, t);
    if (!item) return item;
    items.push_back(std::move(*item));
  }
  return PdfObject(Array(mark.begin(), mark.end()));
}

Result<PdfObject> parse_dict(Parser& p) {
  DepthGuard guard(p);
  if (guard.exceeded(p)) return fail(CoreError::limit_exceeded(LimitKind::RecursionDepth));
  auto& entries = ParserAccess::entries(p);
  std::optional<StackMark<Dictionary::Entry>> mark(std::in_place, entries);
  Token t;
  for (;;) {
    if (auto st = p.next(t); !st) return fail(std::move(st.error()));
    if (t.kind == TokenKind::DictClose) break;
    if (t.kind == TokenKind::Eof) return fail(CoreError::unexpected_eof(p.pos()));
    if (t.kind != TokenKind::Name) return fail(syntax_here(p, "dictionary key is not a name"));
    // Made before the next read, which ends the validity of the token's bytes.
    Name key(t.bytes);
    if (auto st = p.next(t); !st) return fail(std::move(st.error()));
    if (t.kind == TokenKind::DictClose) return fail(syntax_here(p, "dictionary key without value (odd token count)"));
    if (t.kind == TokenKind::Eof) return fail(CoreError::unexpected_eof(p.pos()));
    auto value = parse_object(p, t);
    if (!value) return value;
    entries.emplace_back(std::move(key), std::move(*value));
  }
  Dictionary dict = Dictionary::from_entries(std::vector<Dictionary::Entry>(mark->begin(), mark->end()));
  mark.reset();
  const std::size_t q = p.pos();
  if (auto st = p.next(t); !st) return fail(std::move(st.error()));
  if (t.is_keyword(KeywordKind::Stream)) return parse_stream_body(p, std::move(dict));
  // Puts the token back for the caller, for instance the "endobj" that parse_object_body looks
  // for.
  p.set_pos(q);
  return PdfObject(std::move(dict));
}

// The integer look-ahead: "n g R", "n g obj" or a plain integer.
Result<PdfObject> parse_integer(Parser& p, std::int64_t n) {
  const std::size_t after_n = p.pos();
  Token t;
  if (auto st = p.next(t); !st) return fail(std::move(st.error()));
  // Also keeps both casts below lossless. In "[5 70000 R]" the second number is no generation, so
  // 5 and 70000 become plain integers and the stray R then fails in parse_object.
  if (n < 0 || static_cast<std::uint64_t>(n) > kMaxObjectNumber || t.kind != TokenKind::Integer ||
      t.integer < 0 || t.integer > 65535) {
    p.set_pos(after_n);
    return PdfObject(n);
  }
  const auto gen = static_cast<std::uint16_t>(t.integer);
  if (auto st = p.next(t); !st) return fail(std::move(st.error()));
  if (t.kind == TokenKind::Keyword) {
    if (t.keyword == KeywordKind::R) return PdfObject(ObjectRef{static_cast<std::uint32_t>(n), gen});
    if (t.keyword == KeywordKind::Obj) {
      // Input such as "1 0 obj 1 0 obj ..." recurses without opening an array or dictionary, so
      // this path has to count a level itself.
      DepthGuard guard(p);
      if (guard.exceeded(p)) return fail(CoreError::limit_exceeded(LimitKind::RecursionDepth));
      auto body = parse_object_body(p, static_cast<std::uint32_t>(n), gen);
      if (!body) return fail(std::move(body.error()));
      return std::move(body->object);
    }
  }
  p.set_pos(after_n);
  return PdfObject(n);
}

std::size_t skip_white(BytesView d, std::size_t i) {
  while (i < d.size() && chars::is_white(static_cast<unsigned char>(d[i]))) ++i;
  return i;
}

}  // namespace

Result<PdfObject> parse_object(Parser& p, const Token& t) {
  switch (t.kind) {
    case TokenKind::Integer: return parse_integer(p, t.integer);
    case TokenKind::Real: return PdfObject(t.real);
    case TokenKind::LiteralString: return PdfObject(PdfString{Bytes(t.bytes), false});
    case TokenKind::HexString: return PdfObject(PdfString{Bytes(t.bytes), true});
    case TokenKind::Name: return PdfObject(NameTag{}, Name(t.bytes));
    case TokenKind::ArrayOpen: return parse_array(p);
    case TokenKind::DictOpen: return parse_dict(p);
    case TokenKind::DictClose:
    case TokenKind::ArrayClose: return fail(syntax_here(p, "unexpected closing delimiter"));
    case TokenKind::Eof: return fail(CoreError::unexpected_eof(p.pos()));
    case TokenKind::Keyword:
      switch (t.keyword) {
        case KeywordKind::True: return PdfObject(true);
        case KeywordKind::False: return PdfObject(false);
        case KeywordKind::Null: return PdfObject();
        default: return fail(syntax_here(p, "unexpected keyword where object expected"));
      }
  }
  return fail(syntax_here(p, "unexpected keyword where object expected"));
}

Result<PdfObject> parse_next(Parser& p) {
  Token t;
  if (auto st = p.next(t); !st) return fail(std::move(st.error()));
  return parse_object(p, t);
}

bool counted_stream_end(BytesView data, std::size_t end) {
  // Must come first: skip_white returns an end beyond the data unchanged, and substr must not
  // start there.
  if (end > data.size()) return false;
  return data.substr(skip_white(data, end), 9) == "endstream";
}

Result<PdfObject> parse_stream_body(Parser& p, Dictionary dict) {
  const BytesView d = p.data();
  const std::size_t n = d.size();
  // Data start: after spaces and tabs and then one line end.
  std::size_t a = p.pos();
  while (a < n && (d[a] == ' ' || d[a] == '\t')) ++a;
  // Takes one line end at most (LF, CR LF or a lone CR); a second one already belongs to the data.
  if (a < n && d[a] == '\n') {
    ++a;
  } else if (a < n && d[a] == '\r') {
    ++a;
    if (a < n && d[a] == '\n') ++a;
  }

  constexpr BytesView kEndStream = "endstream";
  std::optional<std::int64_t> length;
  if (const PdfObject* len = dict.get("Length")) {
    if (auto v = len->as_int()) {
      length = v;
    } else if (auto r = len->as_ref(); r && p.options.resolve_length) {
      length = p.options.resolve_length(*r);
    }
  }

  std::size_t data_end = 0;  // end of the data
  std::size_t resume = 0;    // where reading goes on
  bool counted = false;
  // The sign is tested before the cast, and the length is compared with the bytes left, so a huge
  // value cannot overflow a sum. With a = 100 and n = 104, a /Length of 5 exceeds the 4 bytes left
  // and the search below is used.
  if (length && *length >= 0 && static_cast<std::uint64_t>(*length) <= n - a) {
    const std::size_t e = a + static_cast<std::size_t>(*length);
    if (counted_stream_end(d, e)) {
      data_end = e;
      resume = e;
      counted = true;
    }
  }
  if (!counted) {
    const std::size_t q = d.find(kEndStream, a);
    if (q == BytesView::npos) {
      p.set_pos(n);
      return fail(CoreError::unexpected_eof(n));
    }
    std::size_t e = q;
    // Removes one line end and never steps back past the data start. "AB\r\nendstream" gives 2
    // bytes; "AB\n\nendstream" gives 3, as the first LF is kept.
    if (e > a && d[e - 1] == '\n') {
      --e;
      if (e > a && d[e - 1] == '\r') --e;
    } else if (e > a && d[e - 1] == '\r') {
      --e;
    }
    data_end = e;
    resume = q;
  }

  const std::size_t len = data_end - a;
  p.last_stream = StreamRange{a, len};
  PdfStream stream;
  stream.dict = std::move(dict);
  if (p.options.stream_mode == StreamBodyMode::SourceRange) {
    // last_stream stays relative to the span, while this offset is in the document source: a = 120
    // with source_base 1000 gives 1120.
    stream.body = StreamSource{p.options.source_base + a, len};
  } else {
    stream.body = StreamEncoded{make_shared_bytes(Bytes(d.substr(a, len)))};
  }

  p.set_pos(resume);
  Token t;
  if (auto st = p.next(t); !st) return fail(std::move(st.error()));
  // Both ways of finding the end compare bytes only, so the token read here need not be that
  // keyword; if it is not, it stays unread.
  if (!t.is_keyword(KeywordKind::EndStream)) p.set_pos(resume);
  return PdfObject(std::move(stream));
}

Result<IndirectObject> parse_object_body(Parser& p, std::uint32_t num, std::uint16_t gen) {
  Token first;
  if (auto st = p.next(first); !st) return fail(std::move(st.error()));
  // "N G obj endobj" (written by some producers) holds no value: it reads as
  // null, as other readers take it.
  if (first.is_keyword(KeywordKind::EndObj)) return IndirectObject{num, gen, PdfObject()};
  auto obj = parse_object(p, first);
  if (!obj) return fail(std::move(obj.error()));
  const std::size_t e = p.pos();
  Token t;
  if (auto st = p.next(t); !st) return fail(std::move(st.error()));
  // With "endobj" missing, the token may be the start of the next object's header, so it is put
  // back.
  if (!t.is_keyword(KeywordKind::EndObj) && t.kind != TokenKind::Eof) p.set_pos(e);
  return IndirectObject{num, gen, std::move(*obj)};
}

// Unlike the look-ahead in parse_integer, a header that does not fit is an error here, not a plain
// integer. This outermost object does not count as a nesting level; only what its value opens
// does.
Result<IndirectObject> parse_indirect_object(Parser& p) {
  Token t;
  if (auto st = p.next(t); !st) return fail(std::move(st.error()));
  if (t.kind == TokenKind::Eof) return fail(CoreError::unexpected_eof(p.pos()));
  if (t.kind != TokenKind::Integer || t.integer < 0 || static_cast<std::uint64_t>(t.integer) > kMaxObjectNumber) {
    return fail(syntax_here(p, "expected object number"));
  }
  const auto num = static_cast<std::uint32_t>(t.integer);
  if (auto st = p.next(t); !st) return fail(std::move(st.error()));
  if (t.kind != TokenKind::Integer || t.integer < 0 || t.integer > 65535) {
    return fail(syntax_here(p, "expected generation number"));
  }
  const auto gen = static_cast<std::uint16_t>(t.integer);
  if (auto st = p.next(t); !st) return fail(std::move(st.error()));
  if (!t.is_keyword(KeywordKind::Obj)) return fail(syntax_here(p, "expected 'obj' keyword"));
  return parse_object_body(p, num, gen);
}

Result<PdfObject> parse_object_at(BytesView data, std::size_t offset, std::size_t* end) {
  // Default options apply: stream bodies are copied, and an indirect /Length is not resolved, so
  // such data is delimited by search.
  Parser p(data, offset);
  auto r = parse_next(p);
  if (r && end != nullptr) *end = p.pos();
  return r;
}

Result<IndirectObject> parse_indirect_at(BytesView data, std::size_t offset, const ParseOptions& opts,
                                         std::size_t* end) {
  Parser p(data, offset, opts);
  auto r = parse_indirect_object(p);
  if (r && end != nullptr) *end = p.pos();
  return r;
}

}  // namespace parse

}  // namespace pagewren::core
