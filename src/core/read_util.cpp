#include "core/read_util.h"

#include "core/filters.h"

namespace pagewren::core::detail {

Result<ParsedValue> parse_value(BytesView bytes, std::uint64_t pos) {
  std::size_t end = 0;
  auto obj = parse::parse_object_at(bytes, static_cast<std::size_t>(pos), &end);
  if (!obj) return fail(std::move(obj.error()));
  return ParsedValue{std::move(*obj), end};
}

Result<IndirectObject> parse_indirect(BytesView bytes) { return parse::parse_indirect_at(bytes, 0); }

Result<Bytes> decode_general(const Dictionary& dict, BytesView encoded, const Limits& limits) {
  auto decoded = filters::decode(dict, encoded, limits);
  if (!decoded) return fail(std::move(decoded.error()));
  if (decoded->is_image()) return fail(CoreError::unsupported(decoded->image_filter));
  return std::move(decoded->data);
}

}  // namespace pagewren::core::detail
