/*
 * Turns an object stream into its decoded bytes plus a table of member offsets, then parses single
 * members out of those bytes. Both read_header overloads check the counts first and end in
 * read_pairs, which builds the ObjectStream that object_at takes. Member offsets are not checked
 * against the data while the header is read; object_at does that for the member asked for.
 */
#include "core/objstm.h"

#include <limits>

#include "core/read_util.h"

namespace pagewren::core::objstm {

namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// A reference under the key gives nullopt, since as_int accepts a direct integer and nothing is
// resolved here.
std::optional<std::uint64_t> direct_nonneg(const Dictionary& d, BytesView key) {
  const PdfObject* v = d.get(key);
  if (v == nullptr) return std::nullopt;
  auto i = v->as_int();
  if (!i || *i < 0) return std::nullopt;
  return static_cast<std::uint64_t>(*i);
}

// /N and /First, checked before anything is decoded.
struct Counts {
  std::uint64_t n = 0;
  std::uint64_t first = 0;
};

Result<Counts> read_counts(const Dictionary& dict, const Limits& limits) {
  auto n = direct_nonneg(dict, "N");
  if (!n) return fail(CoreError::xref(0, "object stream missing /N"));
  // This limit also bounds the reserve in read_pairs, whose size comes straight from the file.
  if (*n > limits.max_objstm_objects) return fail(CoreError::limit_exceeded(LimitKind::ObjstmObjects));
  auto first = direct_nonneg(dict, "First");
  if (!first) return fail(CoreError::xref(0, "object stream missing /First"));
  return Counts{*n, *first};
}

Result<ObjectStream> read_pairs(Counts counts, Bytes data) {
  ObjectStream out;
  out.first = counts.first;
  // The data moves into its final place before the header view is taken, so the view points at the
  // string that out owns.
  out.data = std::move(data);
  out.pairs.reserve(static_cast<std::size_t>(counts.n));
  // A /First beyond the data is clamped, and the whole data then serves as the header.
  BytesView header = BytesView(out.data).substr(0, std::min<std::uint64_t>(counts.first, out.data.size()));
  std::uint64_t pos = 0;
  // With /N 2, a header of 11 0 12 7 gives the pairs (11, 0) and (12, 7).
  for (std::uint64_t i = 0; i < counts.n; ++i) {
    auto num = detail::parse_value(header, pos);
    auto num_int = num ? num->object.as_int() : std::nullopt;
    if (!num_int || *num_int < 0) return fail(CoreError::xref(0, "objstm header: expected object number"));
    if (static_cast<std::uint64_t>(*num_int) > kU32Max) {
      return fail(CoreError::xref(0, "objstm object number out of range"));
    }
    pos = num->end;
    auto off = detail::parse_value(header, pos);
    auto off_int = off ? off->object.as_int() : std::nullopt;
    if (!off_int || *off_int < 0) return fail(CoreError::xref(0, "objstm header: expected offset"));
    pos = off->end;
    out.pairs.emplace_back(static_cast<std::uint32_t>(*num_int), static_cast<std::uint64_t>(*off_int));
  }
  return out;
}

}  // namespace

Result<ObjectStream> read_header(const Dictionary& dict, BytesView encoded, const Limits& limits) {
  auto counts = read_counts(dict, limits);
  if (!counts) return fail(std::move(counts.error()));
  Bytes storage;
  auto decoded = detail::decode_general(dict, encoded, limits, storage);
  if (!decoded) return fail(std::move(decoded.error()));
  // The decoded view may point outside storage; its bytes are then copied, because the result must
  // own them.
  if (decoded->data() != storage.data()) storage = Bytes(*decoded);
  return read_pairs(*counts, std::move(storage));
}

Result<ObjectStream> read_header(const PdfStream& stream, const Limits& limits) {
  auto counts = read_counts(stream.dict, limits);
  if (!counts) return fail(std::move(counts.error()));
  const Bytes* body = stream.held_bytes();
  if (body == nullptr) return fail(CoreError::xref(0, "object stream body not materialized"));
  if (stream.is_decoded()) return read_pairs(*counts, *body);
  return read_header(stream.dict, *body, limits);
}

Result<PdfObject> object_at(const ObjectStream& os, std::uint64_t index) {
  if (index >= os.pairs.size()) return fail(CoreError::xref(0, "objstm index out of range"));
  const std::uint64_t off = os.pairs[index].second;
  // Tested before the addition, which would otherwise wrap to a small start that passes the range
  // check.
  if (off > kU64Max - os.first) return fail(CoreError::xref(0, "objstm offset overflow"));
  const std::uint64_t start = os.first + off;
  if (start > os.data.size()) return fail(CoreError::xref(0, "objstm object slice out of range"));
  std::uint64_t end = os.data.size();
  if (index + 1 < os.pairs.size()) {
    const std::uint64_t next = os.pairs[index + 1].second;
    // An overflowing next offset saturates, and the clamp below turns it into the end of the data.
    end = next > kU64Max - os.first ? kU64Max : os.first + next;
  }
  end = std::min<std::uint64_t>(end, os.data.size());
  // Offsets need not ascend. With first 20 and offsets 30 and 10, start is 50 and end is 30, so
  // the slice becomes empty instead of its length underflowing.
  if (end < start) end = start;
  auto value = detail::parse_value(BytesView(os.data).substr(start, end - start));
  if (!value) return fail(CoreError::xref(0, "malformed object inside object stream"));
  return std::move(value->object);
}

}  // namespace pagewren::core::objstm
