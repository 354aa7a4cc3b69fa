#pragma once
// Errors, limits and diagnostics shared by the whole PDF core.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/object.h"
#include "crypto/error.h"

namespace pagewren::core {

using crypto::CryptoError;
using crypto::CryptoErrorKind;

enum class LimitKind : std::uint8_t {
  DecompressedStream,  // "decompressed-stream"
  DecodeRatio,         // "decode-ratio"
  ObjstmObjects,       // "objstm-objects"
  Objects,             // "objects"
  RecursionDepth,      // "recursion-depth"
};

std::string_view limit_kind_name(LimitKind k);

enum class CoreErrorKind : std::uint8_t {
  Io,
  Syntax,
  UnexpectedEof,
  Filter,
  Decode,
  LimitExceeded,
  SourceOutOfBounds,
  Xref,
  MissingObject,
  ReferenceCycle,
  Unsupported,
  InvalidArgument,
  RedactionFailed,
  IncrementalNeedsCleanParse,
  NeedsPassword,
  Crypto,
};

// The error of every core operation. Only the fields of the kind in use
// are meaningful; `display()` gives the text the user sees.
struct CoreError {
  CoreErrorKind kind = CoreErrorKind::Unsupported;
  std::uint64_t offset = 0;   // Syntax, UnexpectedEof, Xref
  std::string where;          // Filter, Decode: filter or stage name
  std::string message;        // Syntax, Filter, Decode, SourceOutOfBounds, Xref, Unsupported,
                              // InvalidArgument, RedactionFailed, NeedsPassword; Io: the OS text
  int io_errno = 0;           // Io: the operating-system error number (0 if none)
  std::string path;           // Io: the file the failure concerns, when one does
  LimitKind limit = LimitKind::DecompressedStream;  // LimitExceeded
  ObjectRef ref;                                     // MissingObject, ReferenceCycle
  CryptoError crypto;                                // Crypto

  static CoreError io(int errnum, std::string text);
  // An operating-system failure: "{system text} (os error {number})".
  static CoreError os(int errnum);
  static CoreError syntax(std::uint64_t off, std::string_view msg);
  static CoreError unexpected_eof(std::uint64_t off);
  static CoreError filter(std::string_view name, std::string_view msg);
  static CoreError decode(std::string_view name, std::string_view msg);
  static CoreError limit_exceeded(LimitKind k);
  static CoreError source_out_of_bounds(std::string_view msg);
  static CoreError xref(std::uint64_t off, std::string_view msg);
  static CoreError missing_object(ObjectRef r);
  static CoreError reference_cycle(ObjectRef r);
  static CoreError unsupported(std::string_view msg);
  static CoreError invalid_argument(std::string_view msg);
  static CoreError redaction_failed(std::string_view msg);
  static CoreError incremental_needs_clean_parse();
  // The same refusal for a document redacted (or scrubbed) since it was read.
  static CoreError incremental_after_redaction();
  static CoreError needs_password(std::string_view msg);
  // NeedsPassword "document is encrypted; call authenticate()": the
  // document's objects cannot be read until a password is accepted.
  static CoreError document_locked();
  static CoreError from_crypto(CryptoError e);

  // The display text, e.g. "syntax error at offset 17: unexpected ')'".
  std::string display() const;
  // The short kind code, e.g. "syntax", "limit-exceeded".
  std::string_view kind_code() const;
};

// Whether a failure to load an object means the stored object itself is
// damaged: it cannot be parsed, decoded or found where the cross-reference
// data says. Copies of such an object (a full save, a page import) take it
// as null and go on; every other failure (a password, a poisoned lock, an
// unusable security handler, a missing object) is not damage.
bool is_damage(const CoreError& e);

template <class T>
using Result = std::expected<T, CoreError>;
using Status = std::expected<void, CoreError>;

inline std::unexpected<CoreError> fail(CoreError e) { return std::unexpected<CoreError>(std::move(e)); }

// Bounds on the work done for untrusted input. Defaults are the values the
// Python binding passes.
struct Limits {
  std::uint64_t bound_first = 4294967296ULL;            // carried, not compared
  std::uint64_t max_objects = 8388608ULL;               // repair scan records, page-tree walk
  std::uint64_t max_decompressed_stream = 1073741824ULL;  // every decoding stage's output
  std::uint64_t bound_fourth = 4294967296ULL;           // carried, not compared
  std::uint64_t max_objstm_objects = 1048576ULL;        // object stream /N
  std::uint64_t bound_sixth = 200ULL;                   // carried, not compared
  std::uint64_t max_recursion_depth = 256ULL;           // reference chains, page-tree depth
};

// What opening and repair noted and mended.
struct Diagnostics {
  struct Issue {
    std::uint8_t kind = 0;
    std::uint64_t offset = 0;
    std::string text;
  };
  struct Repair {
    std::uint8_t kind = 0;
    std::string text;
  };
  std::vector<Issue> issues;
  std::vector<Repair> repairs;

  void add(std::uint64_t offset, std::uint8_t kind, std::string text) {
    issues.push_back(Issue{kind, offset, std::move(text)});
  }
  void add_text(std::uint64_t offset, std::uint8_t kind, std::string_view text) {
    issues.push_back(Issue{kind, offset, std::string(text)});
  }
};

// Output buffer of a stream decoder with a byte bound. A write that would
// pass the bound writes nothing and sets `exceeded`; the decoder then
// reports limit exceeded: decompressed-stream.
class BoundedWriter {
 public:
  explicit BoundedWriter(std::uint64_t bound) : bound_(bound) {}
  BoundedWriter(Bytes& out, std::uint64_t bound);

  // Appends all bytes and returns their count, or fails with an Io error
  // "decompressed-stream limit".
  std::expected<std::size_t, CoreError> write(BytesView bytes);
  // Room left before the bound.
  std::uint64_t remaining() const;

  bool exceeded() const { return exceeded_; }
  std::uint64_t bound() const { return bound_; }
  Bytes& buffer() { return *out_; }
  const Bytes& buffer() const { return *out_; }
  Bytes take() { return std::move(*out_); }

 private:
  Bytes own_;
  Bytes* out_ = &own_;
  std::uint64_t bound_;
  bool exceeded_ = false;
};

}  // namespace pagewren::core
