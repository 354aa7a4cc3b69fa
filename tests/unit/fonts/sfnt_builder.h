#pragma once
// Test helper: small TrueType files written table by table, and edits of
// real ones (a table replaced, a collection made of faces), for the sfnt
// reader, the subsetter and font embedding.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fonts/sfnt.h"
#include "fonts/subset.h"

namespace pagewren::testing {

inline std::string be16(std::uint32_t v) {
  return std::string{static_cast<char>(v >> 8 & 0xFF), static_cast<char>(v & 0xFF)};
}
inline std::string be32(std::uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }

inline std::string read_binary(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string liberation_sans() {
  return read_binary("/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf");
}

// A simple glyph of `points` bytes of body after its header (not real
// outlines: the reader and subsetter copy glyph data, never decode it).
inline std::string simple_glyph(std::uint8_t fill = 0x11, std::size_t body = 4) {
  return be16(1) + std::string(8, '\0') + std::string(body, static_cast<char>(fill));
}

// A composite glyph with one component record per id (no scale, byte args).
inline std::string composite_glyph(const std::vector<std::uint16_t>& components) {
  std::string g = be16(0xFFFF) + std::string(8, '\0');
  for (std::size_t i = 0; i < components.size(); ++i) {
    const std::uint16_t flags = i + 1 < components.size() ? 0x0020 : 0;
    g += be16(flags) + be16(components[i]) + std::string(2, '\0');
  }
  return g;
}

// Writes an sfnt file: tables sorted by tag, each on a 4-byte boundary.
inline std::string write_sfnt(const std::map<std::uint32_t, std::string>& tables, std::uint32_t version = 0x00010000) {
  const auto n = static_cast<std::uint32_t>(tables.size());
  std::uint32_t p = 1, log = 0;
  while (p * 2 <= n) p *= 2, ++log;
  std::string out = be32(version) + be16(n) + be16(16 * p) + be16(log) + be16(16 * n - 16 * p);
  std::size_t offset = 12 + 16 * tables.size();
  std::string body;
  for (const auto& [tag, data] : tables) {
    std::uint32_t sum = 0;
    std::string padded = data + std::string((4 - data.size() % 4) % 4, '\0');
    for (std::size_t i = 0; i < padded.size(); i += 4) sum += fonts::sfnt::u32(padded, i);
    out += be32(tag) + be32(sum) + be32(static_cast<std::uint32_t>(offset)) + be32(static_cast<std::uint32_t>(data.size()));
    offset += padded.size();
    body += padded;
  }
  return out + body;
}

// A TrueType font built from its parts.
struct SynthFont {
  std::uint16_t units_per_em = 1000;
  std::vector<std::string> glyphs = {simple_glyph()};
  // (advance, left side bearing) per glyph; missing ones get (500, 0).
  std::vector<std::pair<std::uint16_t, std::int16_t>> metrics;
  std::optional<std::uint16_t> hmetrics;  // numberOfHMetrics; default: glyph count
  std::map<std::uint32_t, std::uint16_t> cmap;
  std::int32_t italic_fixed = 0;  // post italicAngle, 16.16
  bool fixed_pitch = false;
  std::optional<std::string> ps_name;    // name id 6, Windows UTF-16BE
  bool short_loca = false;
  std::map<std::uint32_t, std::string> extra;  // further tables, or replacements
  std::int16_t ascender = 800;
  std::int16_t descender = -200;

  std::string head() const {
    std::string h = be32(0x00010000) + be32(0x00010000) + be32(0) + be32(0x5F0F3CF5) + be16(0) + be16(units_per_em);
    h += std::string(16, '\0');                              // created, modified
    h += be16(static_cast<std::uint16_t>(-50)) + be16(static_cast<std::uint16_t>(-250)) + be16(950) + be16(900);
    h += be16(0) + be16(8) + be16(2) + be16(short_loca ? 0 : 1) + be16(0);
    return h;
  }

  std::string build() const { return write_sfnt(tables()); }

  std::map<std::uint32_t, std::string> tables() const {
    const auto count = static_cast<std::uint16_t>(glyphs.size());
    const std::uint16_t hm = hmetrics.value_or(count);
    std::string glyf, loca;
    for (const std::string& g : glyphs) {
      loca += short_loca ? be16(static_cast<std::uint32_t>(glyf.size() / 2)) : be32(static_cast<std::uint32_t>(glyf.size()));
      glyf += g;
      if (glyf.size() % 2 != 0) glyf.push_back('\0');
    }
    loca += short_loca ? be16(static_cast<std::uint32_t>(glyf.size() / 2)) : be32(static_cast<std::uint32_t>(glyf.size()));
    std::string hmtx;
    for (std::uint16_t g = 0; g < count; ++g) {
      const auto m = g < metrics.size() ? metrics[g] : std::pair<std::uint16_t, std::int16_t>{500, 0};
      if (g < hm) hmtx += be16(m.first) + be16(static_cast<std::uint16_t>(m.second));
      else hmtx += be16(static_cast<std::uint16_t>(m.second));
    }
    std::string hhea = be32(0x00010000) + be16(static_cast<std::uint16_t>(ascender)) +
                       be16(static_cast<std::uint16_t>(descender)) + std::string(26, '\0') + be16(hm);
    std::string maxp = be32(0x00005000) + be16(count);
    std::string post = be32(0x00030000) + be32(static_cast<std::uint32_t>(italic_fixed)) + be16(0) + be16(0) +
                       be32(fixed_pitch ? 1 : 0) + std::string(16, '\0');
    std::map<std::uint32_t, std::string> t;
    using fonts::sfnt::tag;
    t[tag("head")] = head();
    t[tag("hhea")] = hhea;
    t[tag("maxp")] = maxp;
    t[tag("hmtx")] = hmtx;
    t[tag("loca")] = loca;
    t[tag("glyf")] = glyf;
    t[tag("post")] = post;
    t[tag("cmap")] = fonts::subset::build_cmap(cmap);
    if (ps_name) {
      std::string utf16;
      for (char c : *ps_name) utf16 += be16(static_cast<unsigned char>(c));
      t[tag("name")] = be16(0) + be16(1) + be16(18) + be16(3) + be16(1) + be16(0x409) + be16(6) +
                       be16(static_cast<std::uint32_t>(utf16.size())) + be16(0) + utf16;
    }
    for (const auto& [k, v] : extra) t[k] = v;
    return t;
  }

  // The same font as a CFF-flavoured OpenType file: no glyf or loca, a
  // (dummy) CFF table.
  std::string build_cff() const {
    auto t = tables();
    t.erase(fonts::sfnt::tag("glyf"));
    t.erase(fonts::sfnt::tag("loca"));
    t[fonts::sfnt::tag("CFF ")] = std::string(16, '\1');
    return write_sfnt(t, fonts::sfnt::tag("OTTO"));
  }
};

// The font with table `tag` replaced by `body`, appended at the end of the
// file (the record's offset and length point at it).
inline std::string replace_table(std::string font, std::uint32_t tag, const std::string& body) {
  const std::uint16_t n = fonts::sfnt::u16(font, 4);
  for (std::uint16_t i = 0; i < n; ++i) {
    const std::size_t r = 12 + 16 * i;
    if (fonts::sfnt::u32(font, r) != tag) continue;
    while (font.size() % 4 != 0) font.push_back('\0');
    font.replace(r + 8, 4, be32(static_cast<std::uint32_t>(font.size())));
    font.replace(r + 12, 4, be32(static_cast<std::uint32_t>(body.size())));
    return font + body;
  }
  throw std::runtime_error("no such table");
}

// A collection of `faces` faces that all use the tables of `font`.
inline std::string make_collection(const std::string& font, std::uint32_t faces) {
  const std::uint32_t shift = 12 + 4 * faces;
  std::string shifted = font;
  const std::uint16_t n = fonts::sfnt::u16(font, 4);
  for (std::uint16_t i = 0; i < n; ++i) {
    const std::size_t r = 12 + 16 * i;
    shifted.replace(r + 8, 4, be32(fonts::sfnt::u32(font, r + 8) + shift));
  }
  std::string out = "ttcf" + be32(0x00010000) + be32(faces);
  for (std::uint32_t i = 0; i < faces; ++i) out += be32(shift);
  return out + shifted;
}

// A cmap table of (platform, encoding, subtable bytes) records.
inline std::string cmap_table(const std::vector<std::tuple<std::uint16_t, std::uint16_t, std::string>>& subtables) {
  std::string head = be16(0) + be16(static_cast<std::uint32_t>(subtables.size()));
  std::string body;
  const std::size_t base = 4 + 8 * subtables.size();
  for (const auto& [platform, encoding, bytes] : subtables) {
    head += be16(platform) + be16(encoding) + be32(static_cast<std::uint32_t>(base + body.size()));
    body += bytes;
  }
  return head + body;
}

// A format 12 (or 13) subtable of (start, end, glyph) groups; `declared`
// overrides the group count written.
inline std::string format12_subtable(const std::vector<std::array<std::uint32_t, 3>>& groups,
                                     std::optional<std::uint32_t> declared = std::nullopt, std::uint16_t format = 12) {
  std::string s = be16(format) + be16(0) + be32(static_cast<std::uint32_t>(16 + 12 * groups.size())) + be32(0) +
                  be32(declared.value_or(static_cast<std::uint32_t>(groups.size())));
  for (const auto& g : groups) s += be32(g[0]) + be32(g[1]) + be32(g[2]);
  return s;
}

}  // namespace pagewren::testing
