#pragma once
// Content-stream tokenizer: turns the bytes of a content stream (page
// contents, form XObject, annotation appearance, Type 3 glyph procedure) into
// operands, operators and inline images.
//
// It never fails. What it cannot read it skips, noting the place as a
// RecoveryMarker. Tokens are produced one at a time by ContentTokenizer so
// that the interpreter never holds a whole page's token list;
// tokenize_content collects them for callers that want the list.
//
// Names keep their bytes exactly as decoded by the lexer (no character-set
// conversion), so resource names that are not UTF-8 still match their keys.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/lexer.h"
#include "core/object.h"

namespace pagewren::content::tokenizer {

struct ContentToken {
  enum class Kind : std::uint8_t {
    Operand,      // `object` holds the operand (never a Reference or Stream)
    Operator,     // `bytes` holds the operator's keyword bytes
    InlineImage,  // `object` holds the image Dictionary, `bytes` the image data
  };
  Kind kind = Kind::Operand;
  core::PdfObject object;
  core::Bytes bytes;

  bool is_operator(std::string_view op) const { return kind == Kind::Operator && bytes == op; }
};

enum class MarkerKind : std::uint8_t {
  LexerRecovery = 0,            // content_lexer_recovery
  UnexpectedToken = 1,          // content_unexpected_token
  InlineImageMissingId = 2,     // inline_image_missing_id
  InlineImageMissingEi = 3,     // inline_image_missing_ei
  UnterminatedArray = 4,        // unterminated_array
  UnterminatedDictionary = 5,   // unterminated_dictionary
  MissingDictionaryValue = 6,   // missing_dictionary_value
};

// The diagnostic code of a marker kind ("content_lexer_recovery", ...).
std::string_view marker_name(MarkerKind kind);

struct RecoveryMarker {
  std::uint64_t offset = 0;
  MarkerKind kind = MarkerKind::LexerRecovery;

  friend bool operator==(const RecoveryMarker&, const RecoveryMarker&) = default;
};

struct TokenizedContent {
  std::vector<ContentToken> tokens;
  std::vector<RecoveryMarker> markers;
};

// Arrays and dictionaries nest at most this deep inside content; the opening
// token of a deeper one is dropped with an UnexpectedToken marker and its
// items are read at the enclosing level.
inline constexpr std::size_t kMaxNesting = 64;

// Streaming tokenizer over a borrowed byte span (the span must outlive it).
class ContentTokenizer {
 public:
  // With `record_markers` off, recoveries are not noted (the interpreter
  // ignores them). At most `max_markers` are kept; markers_truncated() tells
  // whether more were met.
  explicit ContentTokenizer(core::BytesView content, bool record_markers = true,
                            std::size_t max_markers = std::numeric_limits<std::size_t>::max())
      : lexer_(content), record_(record_markers), max_markers_(max_markers) {}

  // Reads the next token into `out` (reusing its storage); false at the end.
  bool next(ContentToken& out);

  const std::vector<RecoveryMarker>& markers() const { return markers_; }
  std::vector<RecoveryMarker> take_markers() { return std::move(markers_); }
  bool markers_truncated() const { return markers_truncated_; }
  // Byte offset of the next unread byte.
  std::size_t position() const { return lexer_.pos(); }

 private:
  // Outcome of one lexer call with recovery: a token, the end of input, or
  // "stop" (an error skipped the reader to the end).
  enum class Read : std::uint8_t { Token, Eof, Exhausted };
  Read read(std::size_t& start);
  void mark(std::uint64_t offset, MarkerKind kind);

  std::optional<core::PdfObject> parse_object(std::size_t depth);
  core::Array parse_array(std::size_t depth);
  core::Dictionary parse_dictionary(std::size_t depth);
  // Reads BI ... ID data EI into `out`.
  void parse_inline_image(ContentToken& out);
  // A scalar operand from the current token, or false for other tokens.
  bool scalar_from_token(core::PdfObject& out) const;

  core::Lexer lexer_;
  core::Token tok_;
  std::vector<RecoveryMarker> markers_;
  // The elements of the arrays being read, nested ones after their
  // parent's; each array takes its own off the end when it closes, so it
  // is allocated once at its final size.
  std::vector<core::PdfObject> array_items_;
  bool record_ = true;
  bool markers_truncated_ = false;
  std::size_t max_markers_ = 0;
  bool done_ = false;
};

// Reads the whole content in one pass.
TokenizedContent tokenize_content(core::BytesView content);

// A Name object holding exactly the given bytes.
core::PdfObject name_from_bytes(core::BytesView bytes);

}  // namespace pagewren::content::tokenizer
