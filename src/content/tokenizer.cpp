/*
 * Splits content bytes into operands, operators and inline images, and goes on past input it
 * cannot read. next() gets a token through read(), lets scalar_from_token() try it as a simple
 * value, and otherwise hands over to the array, dictionary or inline image parser, which pull
 * further tokens through the same read(). They all share `tok_`, which the next read overwrites,
 * so whatever is needed from it must be taken first. Once `done_` is set, next() returns false for
 * good.
 */
#include "content/tokenizer.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

namespace pagewren::content::tokenizer {

using core::Array;
using core::Dictionary;
using core::KeywordKind;
using core::PdfObject;
using core::TokenKind;

std::string_view marker_name(MarkerKind kind) {
  switch (kind) {
    case MarkerKind::LexerRecovery: return "content_lexer_recovery";
    case MarkerKind::UnexpectedToken: return "content_unexpected_token";
    case MarkerKind::InlineImageMissingId: return "inline_image_missing_id";
    case MarkerKind::InlineImageMissingEi: return "inline_image_missing_ei";
    case MarkerKind::UnterminatedArray: return "unterminated_array";
    case MarkerKind::UnterminatedDictionary: return "unterminated_dictionary";
    case MarkerKind::MissingDictionaryValue: return "missing_dictionary_value";
  }
  // Reached for a value outside the enumeration; the switch has no default, so a new kind needs
  // its own case.
  return "content_unexpected_token";
}

PdfObject name_from_bytes(core::BytesView bytes) { return PdfObject::name(bytes); }

void ContentTokenizer::mark(std::uint64_t offset, MarkerKind kind) {
  // Tested before the limit, so with recording off the truncated flag stays false however many
  // recoveries occur.
  if (!record_) return;
  if (markers_.size() >= max_markers_) {
    markers_truncated_ = true;
    return;
  }
  markers_.push_back(RecoveryMarker{offset, kind});
}

// One token, skipping lexer errors (each noted at the offset its scan began,
// the reader moved one byte past the larger of that offset and the lexer's
// position). `start` is the offset where the returned scan began.
ContentTokenizer::Read ContentTokenizer::read(std::size_t& start) {
  for (;;) {
    start = lexer_.pos();
    auto st = lexer_.next_token(tok_);
    if (st) return tok_.kind == TokenKind::Eof ? Read::Eof : Read::Token;
    mark(start, MarkerKind::LexerRecovery);
    // Taking the larger offset guarantees progress even if the lexer stopped at or before its
    // start. A scan begun at 10 that fails at 14 resumes at 15.
    std::size_t from = std::max(start, lexer_.pos());
    // At the largest offset the position stays put, since adding one would wrap to 0 and read the
    // content again.
    std::size_t next = from == std::numeric_limits<std::size_t>::max() ? from : from + 1;
    lexer_.set_pos(next);
    if (next >= lexer_.size()) return Read::Exhausted;
  }
}

// On false `out` is left untouched, and the caller goes on to examine `tok_`.
bool ContentTokenizer::scalar_from_token(PdfObject& out) const {
  switch (tok_.kind) {
    case TokenKind::Integer: out = PdfObject(tok_.integer); return true;
    case TokenKind::Real: out = PdfObject(tok_.real); return true;
    case TokenKind::LiteralString:
    case TokenKind::HexString: out = PdfObject(core::PdfString{core::Bytes(tok_.bytes), false}); return true;
    case TokenKind::Name: out = name_from_bytes(tok_.bytes); return true;
    case TokenKind::Keyword:
      if (tok_.keyword == KeywordKind::True) {
        out = PdfObject(true);
        return true;
      }
      if (tok_.keyword == KeywordKind::False) {
        out = PdfObject(false);
        return true;
      }
      if (tok_.keyword == KeywordKind::Null) {
        out = PdfObject();
        return true;
      }
      return false;
    default: return false;
  }
}

// `depth` is the level of the container asking for the value. An empty result means that no value
// was there: the input ended or a closing bracket came first.
std::optional<PdfObject> ContentTokenizer::parse_object(std::size_t depth) {
  std::size_t start = 0;
  Read r = read(start);
  if (r != Read::Token) return std::nullopt;
  PdfObject value;
  if (scalar_from_token(value)) return value;
  switch (tok_.kind) {
    case TokenKind::DictOpen:
      if (depth + 1 > kMaxNesting) {
        mark(start, MarkerKind::UnexpectedToken);
        return PdfObject();
      }
      return PdfObject(parse_dictionary(depth + 1));
    case TokenKind::ArrayOpen:
      if (depth + 1 > kMaxNesting) {
        mark(start, MarkerKind::UnexpectedToken);
        return PdfObject();
      }
      return PdfObject(parse_array(depth + 1));
    // The bracket has been consumed by now. In "<< /A >>" the value of A fails on ">>", and
    // parse_dictionary() must stop there instead of waiting for another one.
    case TokenKind::DictClose:
    case TokenKind::ArrayClose: return std::nullopt;
    default:  // any other keyword stands for null
      mark(start, MarkerKind::UnexpectedToken);
      return PdfObject();
  }
}

Array ContentTokenizer::parse_array(std::size_t depth) {
  // Nested arrays share `array_items_` as a stack. For [1 [2 3] 4] the inner array starts at index
  // 1, takes 2 and 3, and leaves 1 for the outer one. An index is kept because growth of the
  // vector would invalidate an iterator.
  const std::size_t first = array_items_.size();
  const auto take = [&] {
    Array items(std::make_move_iterator(array_items_.begin() + static_cast<std::ptrdiff_t>(first)),
                std::make_move_iterator(array_items_.end()));
    // Cuts off the moved-from slots, so the enclosing array finds its own items last again.
    array_items_.resize(first);
    return items;
  };
  for (;;) {
    std::size_t start = 0;
    Read r = read(start);
    // No unterminated marker here, because read() has just noted the lexer error that used up the
    // input.
    if (r == Read::Exhausted) return take();
    if (r == Read::Eof) {
      mark(start, MarkerKind::UnterminatedArray);
      return take();
    }
    PdfObject value;
    if (scalar_from_token(value)) {
      array_items_.push_back(std::move(value));
      continue;
    }
    switch (tok_.kind) {
      case TokenKind::ArrayClose: return take();
      case TokenKind::DictOpen:
        if (depth + 1 > kMaxNesting) {
          mark(start, MarkerKind::UnexpectedToken);
        } else {
          PdfObject dict(parse_dictionary(depth + 1));
          array_items_.push_back(std::move(dict));
        }
        break;
      case TokenKind::ArrayOpen:
        if (depth + 1 > kMaxNesting) {
          mark(start, MarkerKind::UnexpectedToken);
        } else {
          PdfObject inner(parse_array(depth + 1));
          array_items_.push_back(std::move(inner));
        }
        break;
      // Other keywords and a stray ">>" add no element, whereas parse_object() turns such a
      // keyword into null.
      default: mark(start, MarkerKind::UnexpectedToken); break;
    }
  }
}

Dictionary ContentTokenizer::parse_dictionary(std::size_t depth) {
  std::vector<Dictionary::Entry> entries;
  for (;;) {
    std::size_t start = 0;
    Read r = read(start);
    if (r == Read::Exhausted) break;
    if (r == Read::Eof) {
      mark(start, MarkerKind::UnterminatedDictionary);
      break;
    }
    if (tok_.kind == TokenKind::DictClose) break;
    if (tok_.kind != TokenKind::Name) {
      mark(start, MarkerKind::UnexpectedToken);
      continue;
    }
    // The key has to be built before parse_object() runs, which loads the value's token into
    // `tok_`.
    core::Name key(tok_.bytes);
    std::optional<PdfObject> value = parse_object(depth);
    // The key is dropped and the dictionary ends with the entries read so far. The marker carries
    // the reader's position after the failed read, not that of the key.
    if (!value) {
      mark(lexer_.pos(), MarkerKind::MissingDictionaryValue);
      break;
    }
    entries.emplace_back(std::move(key), std::move(*value));
  }
  return Dictionary::from_entries(std::move(entries));
}

namespace {

// Tells whether "EI" ends as a word at `after`; the end of the data counts as a stop.
bool ends_ei(core::BytesView data, std::size_t after) {
  return after >= data.size() || core::chars::is_stop(static_cast<unsigned char>(data[after]));
}

}  // namespace

// Reads the entries up to ID, then looks for the end of the data in three ways: the declared
// length, an EI directly at the start, and a search for a delimited EI.
void ContentTokenizer::parse_inline_image(ContentToken& out) {
  out.kind = ContentToken::Kind::InlineImage;
  out.bytes.clear();
  std::vector<Dictionary::Entry> entries;
  // Moves `entries` away, so the caller has to return right after it.
  auto finish_without_data = [&](std::size_t offset) {
    mark(offset, MarkerKind::InlineImageMissingId);
    out.object = PdfObject(Dictionary::from_entries(std::move(entries)));
  };
  for (;;) {
    std::size_t start = 0;
    Read r = read(start);
    if (r == Read::Exhausted) {
      finish_without_data(start);
      done_ = true;
      return;
    }
    if (r == Read::Eof) {
      finish_without_data(start);
      return;
    }
    if (tok_.kind == TokenKind::Name) {
      core::Name key(tok_.bytes);
      // The image dictionary counts as level 1, as a top-level dictionary does in next().
      std::optional<PdfObject> value = parse_object(1);
      entries.emplace_back(std::move(key), value ? std::move(*value) : PdfObject());
      continue;
    }
    if (tok_.kind == TokenKind::Keyword && tok_.bytes == "ID") break;
    mark(start, MarkerKind::UnexpectedToken);
  }
  Dictionary dict = Dictionary::from_entries(std::move(entries));

  const core::BytesView data = lexer_.data();
  const std::size_t size = data.size();
  std::size_t s = lexer_.pos();
  // Skips a single separator byte; a further white byte may already belong to the image data.
  if (s < size && core::chars::is_white(static_cast<unsigned char>(data[s]))) ++s;

  auto take = [&](std::size_t end, std::size_t resume) {
    out.bytes.assign(data.data() + s, end - s);
    lexer_.set_pos(resume);
  };

  // A declared data length is trusted when "EI" follows it (after optional
  // white space); binary data may hold " EI " by chance.
  for (const char* key : {"L", "Length"}) {
    const PdfObject* v = dict.get(key);
    if (v == nullptr) continue;
    // Comparing with the bytes left avoids computing s + n, which could wrap for a huge length.
    if (auto n = v->as_int(); n && *n >= 0 && static_cast<std::uint64_t>(*n) <= size - s) {
      std::size_t p = s + static_cast<std::size_t>(*n);
      std::size_t q = p;
      while (q < size && core::chars::is_white(static_cast<unsigned char>(data[q]))) ++q;
      // With s = 100 and a length of 20, p is 120. If a space stands there and EI at 121, the data
      // is bytes 100 to 119 and reading resumes at 123.
      if (q + 1 < size && data[q] == 'E' && data[q + 1] == 'I' && ends_ei(data, q + 2)) {
        take(p, q + 2);
        out.object = PdfObject(std::move(dict));
        return;
      }
    }
    // The first key present decides: when L exists but does not fit, Length is not tried.
    break;
  }

  out.object = PdfObject(std::move(dict));
  // Empty data. The search below starts one byte later and wants white space before EI, so it
  // would miss this case.
  if (size - s >= 2 && data[s] == 'E' && data[s + 1] == 'I' && ends_ei(data, s + 2)) {
    take(s, s + 2);
    return;
  }
  // Starting past s keeps j - 1 at s or later, so the length passed to take() cannot become
  // negative.
  std::size_t from = s + 1;
  while (from < size) {
    std::size_t j = data.find("EI", from);
    if (j == core::BytesView::npos) break;
    // The white byte before EI is a separator and stays out of the data: with s = 50 and EI at 80,
    // the data is bytes 50 to 78.
    if (core::chars::is_white(static_cast<unsigned char>(data[j - 1])) && ends_ei(data, j + 2)) {
      take(j - 1, j + 2);
      return;
    }
    from = j + 1;
  }
  // With no EI found, the rest of the content becomes image data and tokenizing ends after this
  // token.
  mark(s, MarkerKind::InlineImageMissingEi);
  take(size, size);
  done_ = true;
}

bool ContentTokenizer::next(ContentToken& out) {
  while (!done_) {
    std::size_t start = 0;
    Read r = read(start);
    if (r != Read::Token) {
      done_ = true;
      return false;
    }
    out.kind = ContentToken::Kind::Operand;
    if (scalar_from_token(out.object)) return true;
    switch (tok_.kind) {
      case TokenKind::DictOpen: out.object = PdfObject(parse_dictionary(1)); return true;
      case TokenKind::ArrayOpen: out.object = PdfObject(parse_array(1)); return true;
      case TokenKind::DictClose:
      // A closing bracket with nothing open yields no token; the loop reads on.
      case TokenKind::ArrayClose: mark(start, MarkerKind::UnexpectedToken); continue;
      default: break;
    }
    // A keyword: an operator, or the start of an inline image.
    if (tok_.bytes == "BI") {
      parse_inline_image(out);
      return true;
    }
    out.kind = ContentToken::Kind::Operator;
    out.bytes.assign(tok_.bytes.data(), tok_.bytes.size());
    return true;
  }
  return false;
}

TokenizedContent tokenize_content(core::BytesView content) {
  TokenizedContent result;
  ContentTokenizer tk(content);
  ContentToken token;
  while (tk.next(token)) result.tokens.push_back(std::move(token));
  // Taken after the loop, when all recoveries have been noted.
  result.markers = tk.take_markers();
  return result;
}

}  // namespace pagewren::content::tokenizer
