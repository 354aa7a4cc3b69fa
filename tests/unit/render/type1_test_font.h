/*
 * Turns a Type1Recipe into the bytes of a small font for parser tests. The cleartext and the
 * private section are assembled separately. Each charstring is encrypted on its own with key 4330,
 * and the section that holds them is encrypted again with key 55665. type1_program and type1_pfb
 * differ only in how they wrap those two parts, and bytes_of converts the result to unsigned
 * bytes. Charstrings in a recipe are raw operator bytes, normally made by charstring().
 */
#pragma once
// Test helper: assembles Type 1 charstrings from text ("100 0 hsbw 50 50
// rmoveto ... endchar") and whole Type 1 programs (plain with binary or
// hexadecimal eexec, or PFB segments) around them.
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pagewren::testing {

// Each cipher byte feeds the next key, so bytes must be processed in order and a changed byte
// alters what follows it. With key 55665 (0xD971), 'a' (0x61) becomes 0x61 ^ 0xD9 = 0xB8. The
// output is as long as the input.
inline std::string type1_encrypt(std::string_view plain, std::uint16_t key) {
  std::string out(plain.size(), '\0');
  std::uint16_t r = key;
  for (std::size_t i = 0; i < plain.size(); ++i) {
    const std::uint8_t c = static_cast<std::uint8_t>(plain[i] ^ (r >> 8));
    out[i] = static_cast<char>(c);
    // The sum is widened first: at most 65790 * 52845 still fits 32 unsigned bits, and the outer
    // cast keeps the low 16.
    r = static_cast<std::uint16_t>((static_cast<std::uint32_t>(c) + r) * 52845u + 22719u);
  }
  return out;
}

// A charstring from text: integers in the shortest encoding, operators by
// name (escaped ones as 12 x).
inline std::string charstring(std::string_view text) {
  static const std::map<std::string, std::vector<int>> ops = {
      {"hstem", {1}},      {"vstem", {3}},         {"vmoveto", {4}},          {"rlineto", {5}},
      {"hlineto", {6}},    {"vlineto", {7}},       {"rrcurveto", {8}},        {"closepath", {9}},
      {"callsubr", {10}},  {"return", {11}},       {"hsbw", {13}},            {"endchar", {14}},
      {"rmoveto", {21}},   {"hmoveto", {22}},      {"vhcurveto", {30}},       {"hvcurveto", {31}},
      {"dotsection", {12, 0}}, {"seac", {12, 6}},  {"sbw", {12, 7}},          {"div", {12, 12}},
      {"callothersubr", {12, 16}}, {"pop", {12, 17}}, {"setcurrentpoint", {12, 33}},
  };
  std::string out;
  std::istringstream in{std::string(text)};
  std::string token;
  while (in >> token) {
    if (auto it = ops.find(token); it != ops.end()) {
      for (int b : it->second) out += static_cast<char>(b);
      continue;
    }
    // Whatever is not an operator must be a number; std::stol throws on a misspelled name.
    const long v = std::stol(token);
    if (v >= -107 && v <= 107) {
      out += static_cast<char>(v + 139);
    } else if (v >= 108 && v <= 1131) {
      // 1000 gives 892 = 3 * 256 + 124, so the bytes are 250 and 124; -1000 gives 254 and 124
      // below.
      out += static_cast<char>((v - 108) / 256 + 247);
      out += static_cast<char>((v - 108) % 256);
    } else if (v >= -1131 && v <= -108) {
      out += static_cast<char>((-v - 108) / 256 + 251);
      out += static_cast<char>((-v - 108) % 256);
    } else {
      // Two's complement, high byte first: 1132 becomes 255 0 0 4 108.
      const auto u = static_cast<std::uint32_t>(static_cast<std::int32_t>(v));
      out += static_cast<char>(255);
      for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((u >> s) & 0xFF);
    }
  }
  return out;
}

struct Type1Recipe {
  std::string font_matrix = "0.001 0 0 0.001 0 0";
  // Code and glyph name; empty: /Encoding StandardEncoding.
  std::vector<std::pair<int, std::string>> encoding;
  std::vector<std::string> subrs;                            // plain charstrings
  std::vector<std::pair<std::string, std::string>> glyphs;  // name, plain charstring
  int len_iv = 4;
  // Pasted in as text, so it can disagree with the number of entries written.
  std::string subrs_count;  // replaces the /Subrs count when set
};

inline std::string type1_cleartext(const Type1Recipe& s) {
  std::string t = "%!PS-AdobeFont-1.0: Test 001.000\n11 dict begin\n/FontName /Test def\n/FontType 1 def\n";
  t += "/FontMatrix [" + s.font_matrix + "] readonly def\n";
  if (s.encoding.empty()) {
    t += "/Encoding StandardEncoding def\n";
  } else {
    // Every code starts as .notdef, so the recipe lists only the codes it uses.
    t += "/Encoding 256 array\n0 1 255 {1 index exch /.notdef put} for\n";
    for (const auto& [code, name] : s.encoding) t += "dup " + std::to_string(code) + " /" + name + " put\n";
    t += "readonly def\n";
  }
  t += "currentdict end\ncurrentfile eexec\n";
  return t;
}

// The decrypted eexec section (four leading random bytes included).
inline std::string type1_private(const Type1Recipe& s) {
  auto encrypted = [&](const std::string& cs) {
    // The lead bytes go in before encryption, because a reader drops them after decrypting. A
    // negative len_iv cast directly would ask for a huge string.
    return type1_encrypt(std::string(static_cast<std::size_t>(s.len_iv < 0 ? 4 : s.len_iv), 'x') + cs, 4330);
  };
  std::string t = "abcd dup /Private 8 dict dup begin\n/lenIV " + std::to_string(s.len_iv) + " def\n";
  t += "/Subrs " + (s.subrs_count.empty() ? std::to_string(s.subrs.size()) : s.subrs_count) + " array\n";
  for (std::size_t i = 0; i < s.subrs.size(); ++i) {
    const std::string data = encrypted(s.subrs[i]);
    // The length counts the lead bytes too: a 5-byte charstring with len_iv 4 is announced as 9.
    // Exactly one space separates RD from the data, which may itself contain any byte.
    t += "dup " + std::to_string(i) + " " + std::to_string(data.size()) + " RD " + data + " NP\n";
  }
  t += "ND\n2 index /CharStrings " + std::to_string(s.glyphs.size()) + " dict dup begin\n";
  for (const auto& [name, cs] : s.glyphs) {
    const std::string data = encrypted(cs);
    t += "/" + name + " " + std::to_string(data.size()) + " RD " + data + " ND\n";
  }
  t += "end\nend\nreadonly put\nnoaccess put\ndup /FontName get exch definefont pop\nmark currentfile closefile\n";
  return t;
}

// The plain program, its eexec section binary or in hexadecimal lines of
// 64 digits.
inline std::string type1_program(const Type1Recipe& s, bool hex = false) {
  const std::string section = type1_encrypt(type1_private(s), 55665);
  std::string out = type1_cleartext(s);
  if (!hex) return out + section;
  static const char* digits = "0123456789abcdef";
  for (std::size_t i = 0; i < section.size(); ++i) {
    // Unsigned, since a negative char would index outside the digits.
    const auto c = static_cast<std::uint8_t>(section[i]);
    out += digits[c >> 4];
    out += digits[c & 15];
    if (i % 32 == 31) out += '\n';
  }
  return out + "\n";
}

// PFB segments: ASCII cleartext, binary section, trailer, end marker.
inline std::string type1_pfb(const Type1Recipe& s) {
  auto segment = [](int type, const std::string& body) {
    std::string h;
    h += static_cast<char>(0x80);
    h += static_cast<char>(type);
    const auto n = static_cast<std::uint32_t>(body.size());
    // The length is written low byte first: 300 becomes 2C 01 00 00.
    for (int k = 0; k < 4; ++k) h += static_cast<char>((n >> (8 * k)) & 0xFF);
    return h + body;
  };
  const std::string trailer = std::string(512, '0') + "\ncleartomark\n";
  // The end marker has no length field, so it bypasses segment().
  return segment(1, type1_cleartext(s)) + segment(2, type1_encrypt(type1_private(s), 55665)) + segment(1, trailer) +
         std::string("\x80\x03", 2);
}

inline std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace pagewren::testing
