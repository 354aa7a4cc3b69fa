/*
 * Builds, prints and classifies the error values of the core, and bounds the output of stream
 * decoders. The named constructors each fill in the kind and just the fields that kind uses,
 * leaving the rest at their defaults. Two switches later turn the kind into text: one into the
 * sentence for the user, the other into a short code. A third decides whether a failed object
 * counts as damaged. The bounded writer reports a full buffer through the same error type and also
 * remembers it in a flag.
 */
#include "core/error.h"

#include <cerrno>
#include <system_error>

namespace pagewren::core {

std::string_view limit_kind_name(LimitKind k) {
  switch (k) {
    case LimitKind::DecompressedStream: return "decompressed-stream";
    case LimitKind::DecodeRatio: return "decode-ratio";
    case LimitKind::ObjstmObjects: return "objstm-objects";
    case LimitKind::Objects: return "objects";
    case LimitKind::RecursionDepth: return "recursion-depth";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so compilers that
  // check enum switches can point out a newly added kind.
  return "unknown";
}

// `path` stays empty here; a caller that knows which file failed has to set it on the returned
// error.
CoreError CoreError::io(int errnum, std::string text) {
  CoreError e;
  e.kind = CoreErrorKind::Io;
  e.io_errno = errnum;
  e.message = std::move(text);
  return e;
}

// The number goes into both `io_errno` and the text, so on Linux 2 gives "No such file or
// directory (os error 2)".
CoreError CoreError::os(int errnum) {
  return io(errnum, std::system_category().message(errnum) + " (os error " + std::to_string(errnum) + ")");
}

namespace {
// Shared base of the constructors below except the I/O ones. Both views are copied into owned
// strings, so the error may outlive the text it was built from.
CoreError with(CoreErrorKind k, std::uint64_t off, std::string_view where, std::string_view msg) {
  CoreError e;
  e.kind = k;
  e.offset = off;
  e.where = std::string(where);
  e.message = std::string(msg);
  return e;
}
}  // namespace

CoreError CoreError::syntax(std::uint64_t off, std::string_view msg) { return with(CoreErrorKind::Syntax, off, {}, msg); }
CoreError CoreError::unexpected_eof(std::uint64_t off) { return with(CoreErrorKind::UnexpectedEof, off, {}, {}); }
CoreError CoreError::filter(std::string_view name, std::string_view msg) {
  return with(CoreErrorKind::Filter, 0, name, msg);
}
CoreError CoreError::decode(std::string_view name, std::string_view msg) {
  return with(CoreErrorKind::Decode, 0, name, msg);
}
CoreError CoreError::limit_exceeded(LimitKind k) {
  CoreError e = with(CoreErrorKind::LimitExceeded, 0, {}, {});
  e.limit = k;
  return e;
}
CoreError CoreError::source_out_of_bounds(std::string_view msg) {
  return with(CoreErrorKind::SourceOutOfBounds, 0, {}, msg);
}
CoreError CoreError::xref(std::uint64_t off, std::string_view msg) { return with(CoreErrorKind::Xref, off, {}, msg); }
CoreError CoreError::missing_object(ObjectRef r) {
  CoreError e = with(CoreErrorKind::MissingObject, 0, {}, {});
  e.ref = r;
  return e;
}
CoreError CoreError::reference_cycle(ObjectRef r) {
  CoreError e = with(CoreErrorKind::ReferenceCycle, 0, {}, {});
  e.ref = r;
  return e;
}
CoreError CoreError::unsupported(std::string_view msg) { return with(CoreErrorKind::Unsupported, 0, {}, msg); }
CoreError CoreError::invalid_argument(std::string_view msg) {
  return with(CoreErrorKind::InvalidArgument, 0, {}, msg);
}
CoreError CoreError::redaction_failed(std::string_view msg) {
  return with(CoreErrorKind::RedactionFailed, 0, {}, msg);
}
CoreError CoreError::incremental_needs_clean_parse() {
  return with(CoreErrorKind::IncrementalNeedsCleanParse, 0, {}, {});
}
// Has the same kind, and so the same kind code, as the refusal above; only the non-empty message
// tells the two apart.
CoreError CoreError::incremental_after_redaction() {
  return with(CoreErrorKind::IncrementalNeedsCleanParse, 0, {},
              "incremental save would keep the redacted content in the original bytes; redaction needs a full save");
}
CoreError CoreError::document_locked() { return needs_password("document is encrypted; call authenticate()"); }

CoreError CoreError::needs_password(std::string_view msg) {
  return with(CoreErrorKind::NeedsPassword, 0, {}, msg);
}
CoreError CoreError::from_crypto(CryptoError c) {
  CoreError e = with(CoreErrorKind::Crypto, 0, {}, {});
  e.crypto = std::move(c);
  return e;
}

std::string CoreError::display() const {
  switch (kind) {
    case CoreErrorKind::Io: return "io error: " + message;
    case CoreErrorKind::Syntax: return "syntax error at offset " + std::to_string(offset) + ": " + message;
    case CoreErrorKind::UnexpectedEof: return "unexpected end of input at offset " + std::to_string(offset);
    case CoreErrorKind::Filter: return "filter error in " + where + ": " + message;
    case CoreErrorKind::Decode: return "decode error in " + where + ": " + message;
    case CoreErrorKind::LimitExceeded: return "limit exceeded: " + std::string(limit_kind_name(limit));
    case CoreErrorKind::SourceOutOfBounds: return "source out of bounds: " + message;
    case CoreErrorKind::Xref: return "xref error at offset " + std::to_string(offset) + ": " + message;
    case CoreErrorKind::MissingObject:
      return "missing object " + std::to_string(ref.num) + " " + std::to_string(ref.gen);
    case CoreErrorKind::ReferenceCycle:
      return "reference cycle at object " + std::to_string(ref.num) + " " + std::to_string(ref.gen);
    case CoreErrorKind::Unsupported: return "unsupported: " + message;
    case CoreErrorKind::InvalidArgument: return "invalid argument: " + message;
    case CoreErrorKind::RedactionFailed: return "redaction failed (fail-closed): " + message;
    case CoreErrorKind::IncrementalNeedsCleanParse:
      // An empty message selects the general wording; the refusal after redaction brings its own
      // text, which is shown without a prefix.
      return message.empty() ? "incremental save requires a clean parse; use full save" : message;
    case CoreErrorKind::NeedsPassword: return "needs password: " + message;
    case CoreErrorKind::Crypto: return "crypto error: " + crypto.to_string();
  }
  return "unknown error";
}

// These codes are separate from the enumerator names and can be shorter: SourceOutOfBounds gives
// "source" and RedactionFailed gives "redaction".
std::string_view CoreError::kind_code() const {
  switch (kind) {
    case CoreErrorKind::Io: return "io";
    case CoreErrorKind::Syntax: return "syntax";
    case CoreErrorKind::UnexpectedEof: return "unexpected-eof";
    case CoreErrorKind::Filter: return "filter";
    case CoreErrorKind::Decode: return "decode";
    case CoreErrorKind::LimitExceeded: return "limit-exceeded";
    case CoreErrorKind::SourceOutOfBounds: return "source";
    case CoreErrorKind::Xref: return "xref";
    case CoreErrorKind::MissingObject: return "missing-object";
    case CoreErrorKind::ReferenceCycle: return "reference-cycle";
    case CoreErrorKind::Unsupported: return "unsupported";
    case CoreErrorKind::InvalidArgument: return "invalid-argument";
    case CoreErrorKind::RedactionFailed: return "redaction";
    case CoreErrorKind::IncrementalNeedsCleanParse: return "incremental-requires-clean-parse";
    case CoreErrorKind::NeedsPassword: return "needs-password";
    case CoreErrorKind::Crypto: return "crypto";
  }
  return "unknown";
}

bool is_damage(const CoreError& e) {
  switch (e.kind) {
    case CoreErrorKind::Syntax:
    case CoreErrorKind::UnexpectedEof:
    case CoreErrorKind::Filter:
    case CoreErrorKind::Decode:
    case CoreErrorKind::LimitExceeded:
    case CoreErrorKind::SourceOutOfBounds:
    case CoreErrorKind::Xref:
    case CoreErrorKind::ReferenceCycle:
      return true;
    // A kind not listed above counts as no damage, so a new one makes copies fail rather than
    // write null until it is added to the list. Io lands here too, which is why a decoder has to
    // turn the writer's Io error into LimitExceeded for an oversized stream to count as damage.
    default:
      return false;
  }
}

// Writes go to the caller's buffer instead of `own_`, so that buffer must outlive the writer.
// Bytes already in it count towards the bound.
BoundedWriter::BoundedWriter(Bytes& out, std::uint64_t bound) : out_(&out), bound_(bound) {}

std::expected<std::size_t, CoreError> BoundedWriter::write(BytesView bytes) {
  // The bound covers the whole buffer, not one write. With a bound of 10 and 8 bytes held, 2 more
  // fit exactly, while 3 make 11 and are refused without a partial append.
  if (static_cast<std::uint64_t>(out_->size()) + bytes.size() > bound_) {
    // Stays set for the life of the writer, even if a later, smaller write still fits.
    exceeded_ = true;
    return std::unexpected(CoreError::io(EIO, "decompressed-stream limit"));
  }
  out_->append(bytes);
  return bytes.size();
}

std::uint64_t BoundedWriter::remaining() const {
  // The comparison comes first because the subtraction is unsigned: a caller's buffer that starts
  // out longer than the bound would wrap to a huge number instead of giving 0.
  return out_->size() >= bound_ ? 0 : bound_ - out_->size();
}

}  // namespace pagewren::core
