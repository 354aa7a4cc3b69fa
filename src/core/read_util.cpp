/*
 * Thin adapters between the parser and filters and the code that reads raw file structures. They
 * parse values or indirect objects from a byte span, find a stream's encoded bytes and decode
 * them, returning views instead of copies where they can.
 */
#include "core/read_util.h"

#include <limits>

#include "core/filters.h"

namespace pagewren::core::detail {

Result<ParsedValue> parse_value(BytesView bytes, std::uint64_t pos) {
  std::size_t end = 0;
  auto obj = parse::parse_object_at(bytes, static_cast<std::size_t>(pos), &end);
  if (!obj) return fail(std::move(obj.error()));
  return ParsedValue{std::move(*obj), end};
}

Result<IndirectObject> parse_indirect_in_place(BytesView source, std::uint64_t offset, std::uint64_t end,
                                               std::uint64_t* consumed_to) {
  ParseOptions opts;
  opts.stream_mode = StreamBodyMode::SourceRange;
  // Only the tail of the source is cut off below, so span offsets equal source offsets and need no
  // base.
  opts.source_base = 0;
  end = std::min<std::uint64_t>(end, source.size());
  std::size_t after = 0;
  auto r = parse::parse_indirect_at(source.substr(0, end), static_cast<std::size_t>(offset), opts, &after);
  if (r && consumed_to != nullptr) *consumed_to = after;
  return r;
}

Result<BytesView> body_bytes(const PdfStream& stream, BytesView source) {
  if (const Bytes* held = stream.held_bytes()) return BytesView(*held);
  const auto& range = std::get<StreamSource>(stream.body);
  // Tested before the sum is formed: offset 2^64 - 1 with length 2 would wrap to 1 and could pass
  // the size test.
  if (range.offset > std::numeric_limits<std::uint64_t>::max() - range.length) {
    return fail(CoreError::source_out_of_bounds("slice length overflow"));
  }
  if (range.offset + range.length > source.size()) {
    return fail(CoreError::source_out_of_bounds("slice past end of source"));
  }
  return source.substr(range.offset, range.length);
}

Result<BytesView> decode_general(const Dictionary& dict, BytesView encoded, const Limits& limits, Bytes& storage) {
  const PdfObject* filter = dict.get("Filter");
  if ((filter == nullptr || filter->is_null()) && !dict.contains("DecodeParms") && !dict.contains("DP")) {
    return encoded;
  }
  auto decoded = filters::decode(dict, encoded, limits);
  if (!decoded) return fail(std::move(decoded.error()));
  if (decoded->is_image()) return fail(CoreError::unsupported(decoded->image_filter));
  storage = std::move(decoded->data);
  // The view points into storage, so the caller must keep storage alive and unchanged while using
  // it.
  return BytesView(storage);
}

}  // namespace pagewren::core::detail
