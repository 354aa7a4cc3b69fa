/*
 * Converts bytes to base64 text and back by packing 6-bit and 8-bit units through a 32-bit
 * accumulator. The encoder works on groups of three bytes, the decoder on groups of four
 * characters classified by a table built at compile time.
 */
#include "core/base64.h"

#include <array>
#include <cstdint>

namespace pagewren::core {

std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts to unsigned char stop bytes above 127 from being sign-extended over their
    // neighbours. "Man" gives 0x4D616E, which splits into 19, 22, 5, 46: "TWFu".
    const std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                            static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                            static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // The missing low bytes count as zero: "M" becomes "TQ==" and "Ma" becomes "TWE=".
    std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

}  // namespace pagewren::core

namespace pagewren::core {

namespace {

// The 6-bit value of a data character; -1 for skipped white space, -2 for
// '=', -3 for anything else.
constexpr int kSpace = -1, kPad = -2, kBad = -3;

constexpr std::array<signed char, 256> make_decode_table() {
  std::array<signed char, 256> t{};
  // Everything starts as refused, so a character is accepted only if set below.
  for (auto& v : t) v = kBad;
  for (int i = 0; i < 26; ++i) {
    t['A' + i] = static_cast<signed char>(i);
    t['a' + i] = static_cast<signed char>(26 + i);
  }
  for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<signed char>(52 + i);
  t['+'] = t['-'] = 62;
  t['/'] = t['_'] = 63;
  for (unsigned char c : {'\t', '\n', '\f', '\r', ' '}) t[c] = kSpace;
  t['='] = kPad;
  return t;
}

constexpr auto kDecode = make_decode_table();

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int held = 0;  // characters in the current group
  bool padding = false;
  for (const char ch : text) {
    const int v = kDecode[static_cast<unsigned char>(ch)];
    if (v == kSpace) continue;
    if (v == kPad) {
      padding = true;
      continue;
    }
    if (v == kBad || padding) return std::nullopt;
    acc = acc << 6 | static_cast<std::uint32_t>(v);
    if (++held == 4) {
      // The narrowing casts keep the low 8 bits, so no masks are needed.
      out.push_back(static_cast<char>(acc >> 16));
      out.push_back(static_cast<char>(acc >> 8));
      out.push_back(static_cast<char>(acc));
      acc = 0;
      held = 0;
    }
  }
  // One character holds 6 bits, too few for a byte.
  if (held == 1) return std::nullopt;
  // Two characters hold 12 bits, so the shift is 4; three hold 18, so it is 10 and the second byte
  // follows at shift 2. "TWE=" gives "Ma".
  if (held >= 2) out.push_back(static_cast<char>(acc >> (6 * held - 8)));
  if (held == 3) out.push_back(static_cast<char>(acc >> 2));
  return out;
}

}  // namespace pagewren::core
