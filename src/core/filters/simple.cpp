// RunLengthDecode, ASCIIHexDecode and ASCII85Decode. All three tolerate a
// missing end-of-data marker and keep nothing after an error.
#include <cstdint>

#include "core/filters.h"
#include "core/filters/growth.h"

namespace pagewren::core::filters {

namespace {

using u8 = unsigned char;

// Vertical tab (11) is not in the set, so both ASCII decoders reject it as an invalid character
// instead of skipping it.
inline bool is_white(u8 c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }

inline int hex_value(u8 c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::unexpected<CoreError> over_bound() { return fail(CoreError::limit_exceeded(LimitKind::DecompressedStream)); }

}  // namespace

Result<Bytes> run_length_decode(BytesView data, const Limits& limits) {
  constexpr std::string_view kName = "RunLengthDecode";
  // Widened to 64 bits before doubling, so the product cannot wrap where size_t is 32 bits.
  BoundedOut out(limits.max_decompressed_stream, std::uint64_t(data.size()) * 2);
  const std::size_t n = data.size();
  std::size_t i = 0;
  while (i < n) {
    const u8 len = static_cast<u8>(data[i++]);
    if (len == 128) break;
    if (len < 128) {
      const std::size_t count = std::size_t(len) + 1;
      // i never exceeds n, so n - i cannot wrap, whereas a check on i + count could overflow.
      if (n - i < count) return fail(CoreError::decode(kName, "truncated literal run"));
      if (!out.append(data.data() + i, count)) return over_bound();
      i += count;
    } else {
      if (i == n) return fail(CoreError::decode(kName, "truncated replicate run"));
      // Length bytes 129 to 255 give 128 down to 2 copies: 254 followed by 'A' appends "AAA".
      if (!out.fill(data[i++], 257 - std::size_t(len))) return over_bound();
    }
  }
  return out.take();
}

Result<Bytes> ascii_hex_decode(BytesView data, const Limits& limits) {
  BoundedOut out(limits.max_decompressed_stream, data.size() / 2 + 1);
  // -1 means none pending; 0 cannot, because it is a valid digit.
  int high = -1;  // pending high half-byte
  for (const char ch : data) {
    const u8 c = static_cast<u8>(ch);
    if (is_white(c)) continue;
    if (c == '>') break;
    const int v = hex_value(c);
    if (v < 0) return fail(CoreError::decode("ASCIIHexDecode", "invalid hex digit"));
    if (high < 0) {
      high = v;
    } else {
      if (!out.push(static_cast<char>((high << 4) | v))) return over_bound();
      high = -1;
    }
  }
  // An odd last digit counts as if a 0 followed it: "7>" gives the byte 0x70.
  if (high >= 0 && !out.push(static_cast<char>(high << 4))) return over_bound();
  return out.take();
}

Result<Bytes> ascii85_decode(BytesView data, const Limits& limits) {
  constexpr std::string_view kName = "ASCII85Decode";
  // '<' is itself a valid digit, so the prefix has to go before the loop; left in, its '~' would
  // end the data after one digit.
  if (data.size() >= 2 && data[0] == '<' && data[1] == '~') data.remove_prefix(2);
  BoundedOut out(limits.max_decompressed_stream, data.size() / 5 * 4 + 4);

  std::uint32_t digits[5];
  unsigned k = 0;  // digits pending in the current group
  auto group_value = [&]() {
    std::uint32_t v = 0;  // arithmetic modulo 2^32 by design
    // Five digits reach 85^5 - 1, which is above 2^32 - 1, so an oversized group wraps and is not
    // rejected.
    for (unsigned d = 0; d < 5; ++d) v = v * 85u + digits[d];
    return v;
  };
  auto put_bytes = [&](std::uint32_t v, unsigned count) {
    const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
    return out.append(b, count);
  };

  for (const char ch : data) {
    const u8 c = static_cast<u8>(ch);
    if (is_white(c)) continue;
    if (c == '~') break;
    if (c == 'z') {
      // 'z' stands for a whole group of four zero bytes, so it is valid only between groups.
      if (k != 0) return fail(CoreError::decode(kName, "'z' shortcut inside a group"));
      if (!out.fill('\0', 4)) return over_bound();
      continue;
    }
    if (c < '!' || c > 'u') return fail(CoreError::decode(kName, "character out of ASCII85 range"));
    digits[k++] = c - '!';
    if (k == 5) {
      if (!put_bytes(group_value(), 4)) return over_bound();
      k = 0;
    }
  }
  if (k == 1) return fail(CoreError::decode(kName, "final group has a single character"));
  if (k > 1) {
    // Padding with the highest digit keeps the leading bytes right. "5l" has digits 20 and 75;
    // padded with 84s its top byte is 0x41, while zeros would give 0x40.
    for (unsigned d = k; d < 5; ++d) digits[d] = 84;
    if (!put_bytes(group_value(), k - 1)) return over_bound();
  }
  return out.take();
}

}  // namespace pagewren::core::filters
