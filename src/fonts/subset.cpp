/*
 * Builds standalone font files out of one face of an sfnt font. Subsetting reads the source
 * tables, closes the wanted glyphs over the components of composites, rewrites glyf, loca and hmtx
 * under unchanged glyph ids, and patches the counts in head, hhea and maxp to agree. Extracting a
 * single face copies its tables, apart from the checksum field in head. Both paths end in one
 * writer that lays out the directory and the bodies. The character map is built from an ordered
 * code-to-glyph map and can also be made on its own.
 */
#include "fonts/subset.h"

#include <algorithm>
#include <bit>
#include <map>
#include <utility>
#include <vector>

namespace pagewren::fonts::subset {

namespace {

using sfnt::BytesView;
using sfnt::fits;
using sfnt::s16;
using sfnt::tag;
using sfnt::u16;
using sfnt::u32;

// Writes the low 16 bits, big-endian; higher bits are dropped silently, so the caller must know
// that the value fits.
void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v >> 8 & 0xFF));
  out.push_back(static_cast<char>(v & 0xFF));
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v >> 16);
  put16(out, v & 0xFFFF);
}
// Overwrites in place and does not grow the string: both bytes must already exist.
void set16(std::string& out, std::size_t at, std::uint32_t v) {
  out[at] = static_cast<char>(v >> 8 & 0xFF);
  out[at + 1] = static_cast<char>(v & 0xFF);
}
void set32(std::string& out, std::size_t at, std::uint32_t v) {
  set16(out, at, v >> 16);
  set16(out, at + 2, v & 0xFFFF);
}

// Sum of the big-endian 32-bit words, a last partial word padded with zeros.
std::uint32_t checksum(BytesView b) {
  // The sum wraps modulo 2^32, which is how sfnt checksums are defined.
  std::uint32_t sum = 0;
  std::size_t i = 0;
  for (; i + 4 <= b.size(); i += 4) sum += u32(b, i);
  if (i < b.size()) {
    std::uint32_t last = 0;
    for (std::size_t k = 0; k < 4; ++k)
      last = last << 8 | (i + k < b.size() ? static_cast<unsigned char>(b[i + k]) : 0u);
    sum += last;
  }
  return sum;
}

// The largest power of two not above n (n >= 1) and its base-2 logarithm.
std::pair<std::uint32_t, std::uint32_t> power_below(std::uint32_t n) {
  const std::uint32_t p = std::bit_floor(n);
  return {p, static_cast<std::uint32_t>(std::countr_zero(p))};
}

// The views point into the caller's font bytes. subset_truetype rejects a zero glyphs or hmetrics
// before the other code relies on them.
struct Source {
  BytesView head, hhea, maxp, loca, glyf, hmtx;
  std::uint32_t glyphs = 0;
  std::uint32_t hmetrics = 0;
  bool long_loca = false;
};

// The byte range of a glyph in glyf, or nothing when loca cannot give it.
std::optional<std::pair<std::uint32_t, std::uint32_t>> glyph_range(const Source& s, std::uint32_t g) {
  if (g >= s.glyphs) return std::nullopt;
  std::uint64_t start;
  std::uint64_t end;
  // A glyph needs its own entry and the next one, because the next start is its end; a loca cut
  // short therefore fails for the last glyphs.
  if (s.long_loca) {
    if (!fits(s.loca, 4ull * g, 8)) return std::nullopt;
    start = u32(s.loca, 4ull * g);
    end = u32(s.loca, 4ull * g + 4);
  } else {
    if (!fits(s.loca, 2ull * g, 4)) return std::nullopt;
    // Short entries store half the offset: 50 and 60 stand for bytes 100 to 120.
    start = 2ull * u16(s.loca, 2ull * g);
    end = 2ull * u16(s.loca, 2ull * g + 2);
  }
  // Equal offsets pass: that is a glyph without an outline, such as a space.
  if (start > end || end > s.glyf.size()) return std::nullopt;
  return std::pair{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end)};
}

// The kept glyphs: the CIDs below the glyph count, glyph 0, and the
// components of kept composites. False when a kept glyph cannot be read.
bool close_glyphs(const Source& s, const sfnt::CidMap& map, std::vector<bool>& kept) {
  kept.assign(s.glyphs, false);
  std::vector<std::uint32_t> work;
  for (const auto& [cid, cp] : map)
    if (cid < s.glyphs) work.push_back(cid);
  // Glyph 0 is the font's fallback for unmapped characters and is kept even for an empty map.
  // Indexing it needs a glyph count of at least 1.
  work.push_back(0);
  while (!work.empty()) {
    const std::uint32_t g = work.back();
    work.pop_back();
    // A glyph may be on the stack twice, for instance when two composites share an accent. Marking
    // it before its components are read also ends cycles between composites.
    if (kept[g]) continue;
    kept[g] = true;
    const auto range = glyph_range(s, g);
    if (!range) return false;
    const BytesView data = s.glyf.substr(range->first, range->second - range->first);
    // The first two bytes are the contour count, and its sign bit marks a composite. Simple and
    // empty glyphs refer to no others; component records start after the 10-byte header.
    if (data.size() <= 9 || (static_cast<unsigned char>(data[0]) & 0x80) == 0) continue;
    std::size_t at = 10;
    for (;;) {
      if (!fits(data, at, 4)) return false;
      const std::uint16_t flags = u16(data, at);
      const std::uint16_t component = u16(data, at + 2);
      if (component < s.glyphs && !kept[component]) work.push_back(component);
      // Flags, glyph index and two byte-sized arguments take 6 bytes. Word arguments with a
      // two-by-two matrix make 6 + 2 + 8 = 16.
      std::size_t len = 6;
      if (flags & 0x0001) len += 2;         // ARG_1_AND_2_ARE_WORDS
      if (flags & 0x0008) len += 2;         // WE_HAVE_A_SCALE
      else if (flags & 0x0040) len += 4;    // WE_HAVE_AN_X_AND_Y_SCALE
      else if (flags & 0x0080) len += 8;    // WE_HAVE_A_TWO_BY_TWO
      if ((flags & 0x0020) == 0) break;     // MORE_COMPONENTS
      at += len;
    }
  }
  return true;
}

// The format 4 subtable; `dropped` tells that mappings did not fit in it.
std::string format4(const std::vector<std::pair<std::uint32_t, std::uint16_t>>& entries, bool& dropped) {
  struct Seg {
    std::uint32_t start, end;
    std::uint16_t glyph;
  };
  std::vector<Seg> segs;
  for (const auto& [cp, g] : entries) {
    // Entries ascend by code, so nothing after this one fits either. 0xFFFF itself is taken by the
    // closing segment.
    if (cp > 0xFFFE) break;
    if (!segs.empty()) {
      Seg& last = segs.back();
      // A run grows only while code and glyph both advance by one: 65 to 10 and 66 to 11 share a
      // segment, 66 to 20 would start another.
      if (cp == last.end + 1 && g == static_cast<std::uint16_t>(last.glyph + (cp - last.start))) {
        last.end = cp;
        continue;
      }
    }
    segs.push_back({cp, cp, g});
  }
  constexpr std::size_t kMaxSegments = 8189;  // 16 + 8 * n must fit 16 bits
  // The + 1 counts the closing segment. At 8189 segments the length is 65528; one more gives
  // 65536, which the 16-bit length field cannot hold. The segments are then cleared, and
  // build_cmap carries the whole mapping in format 12.
  dropped = segs.size() + 1 > kMaxSegments;
  if (dropped) segs.clear();
  segs.push_back({0xFFFF, 0xFFFF, 0});
  const auto n = static_cast<std::uint32_t>(segs.size());
  const auto [p, log] = power_below(n);
  std::string out;
  out.reserve(16 + 8ull * n);
  put16(out, 4);
  put16(out, 16 + 8 * n);
  put16(out, 0);
  put16(out, 2 * n);
  // Binary-search hints derived from the segment count: 5 segments give p = 4 and log = 2, so the
  // fields are 8, 2 and 10 - 8 = 2.
  put16(out, 2 * p);
  put16(out, log);
  put16(out, 2 * n - 2 * p);
  for (const Seg& s : segs) put16(out, s.end);
  put16(out, 0);
  for (const Seg& s : segs) put16(out, s.start);
  // The delta is added to the code modulo 65536: code 65 with glyph 3 stores 65474. The closing
  // segment stores 1, which takes 0xFFFF to glyph 0.
  for (std::size_t i = 0; i < segs.size(); ++i)
    put16(out, i + 1 == segs.size() ? 1u : (segs[i].glyph - segs[i].start) & 0xFFFF);
  // A zero range offset means the glyph comes from the delta alone, so no glyph array follows.
  for (std::size_t i = 0; i < segs.size(); ++i) put16(out, 0);
  return out;
}

// Merges runs as format 4 does, but with 32-bit codes and no segment limit. It holds the codes
// below 0x10000 too, because a reader that picks this subtable uses it alone.
std::string format12(const std::vector<std::pair<std::uint32_t, std::uint16_t>>& entries) {
  struct Group {
    std::uint32_t start, end, glyph;
  };
  std::vector<Group> groups;
  for (const auto& [cp, g] : entries) {
    if (!groups.empty()) {
      Group& last = groups.back();
      if (cp == last.end + 1 && g == last.glyph + (cp - last.start)) {
        last.end = cp;
        continue;
      }
    }
    groups.push_back({cp, cp, g});
  }
  std::string out;
  put16(out, 12);
  put16(out, 0);
  put32(out, static_cast<std::uint32_t>(16 + 12 * groups.size()));
  put32(out, 0);
  put32(out, static_cast<std::uint32_t>(groups.size()));
  for (const Group& g : groups) {
    put32(out, g.start);
    put32(out, g.end);
    put32(out, g.glyph);
  }
  return out;
}

// A single-font file of the tables, sorted by tag and 4-byte aligned, with
// the head table's checksum adjustment filled in (its own field must be 0).
std::string write_sfnt(std::uint32_t version, std::vector<std::pair<std::uint32_t, std::string>> tables) {
  // Readers may search the directory by tag, so the records must ascend. The list must not be
  // empty, as power_below needs n >= 1.
  std::sort(tables.begin(), tables.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  const auto n = static_cast<std::uint32_t>(tables.size());
  const auto [p, log] = power_below(n);
  std::string out;
  put32(out, version);
  put16(out, n);
  put16(out, 16 * p);
  put16(out, log);
  put16(out, 16 * n - 16 * p);
  // Bodies follow the 12-byte header and the 16-byte records: nine tables put the first at 156,
  // and the result is a multiple of 4 for any n.
  std::size_t offset = 12 + 16ull * n;
  std::size_t head_at = 0;
  for (const auto& [t, body] : tables) {
    put32(out, t);
    put32(out, checksum(body));
    put32(out, static_cast<std::uint32_t>(offset));
    put32(out, static_cast<std::uint32_t>(body.size()));
    if (t == tag("head")) head_at = offset;
    // Must round as the padding below does: a 10-byte body advances the offset by 12 and is
    // followed by 2 zero bytes. The record keeps the true length of 10.
    offset += (body.size() + 3) / 4 * 4;
  }
  for (const auto& [t, body] : tables) {
    out += body;
    out.append((4 - body.size() % 4) % 4, '\0');
  }
  // Runs last because the sum covers the whole output. A head_at of 0 can only mean that there is
  // no head table, since bodies start after the directory.
  if (head_at != 0) set32(out, head_at + 8, 0xB1B0AFBAu - checksum(out));
  return out;
}

}  // namespace

std::string build_cmap(const std::map<std::uint32_t, std::uint16_t>& mapping) {
  const std::vector<std::pair<std::uint32_t, std::uint16_t>> entries(mapping.begin(), mapping.end());
  bool dropped = false;
  const std::string f4 = format4(entries, dropped);
  // The map is ordered, so its last key is the highest code and shows whether anything lies beyond
  // 16 bits.
  const bool with12 = dropped || (!mapping.empty() && mapping.rbegin()->first > 0xFFFF);
  std::string out;
  put16(out, 0);
  put16(out, with12 ? 2 : 1);
  put16(out, 3);
  put16(out, 1);
  // Offsets count from the start of the cmap: a 4-byte header plus one or two 8-byte records gives
  // 12 or 20.
  put32(out, with12 ? 20 : 12);
  if (with12) {
    put16(out, 3);
    put16(out, 10);
    put32(out, static_cast<std::uint32_t>(20 + f4.size()));
  }
  out += f4;
  if (with12) out += format12(entries);
  return out;
}

// Glyph ids do not change, so component references inside composites stay valid without rewriting.
// Unwanted glyphs below the highest kept one remain as empty slots, and those above it are cut
// off.
std::optional<std::string> subset_truetype(BytesView font, std::uint32_t face_index, const sfnt::CidMap& map) {
  const auto dir = sfnt::Directory::open(font, face_index);
  if (!dir) return std::nullopt;
  Source s;
  const auto need = [&](std::uint32_t t, std::size_t min, BytesView& into) {
    const auto b = dir->table(t);
    if (!b || b->size() < min) return false;
    into = *b;
    return true;
  };
  if (!need(tag("head"), 54, s.head) || !need(tag("hhea"), 36, s.hhea) || !need(tag("maxp"), 6, s.maxp) ||
      !need(tag("loca"), 0, s.loca) || !need(tag("glyf"), 0, s.glyf) || !need(tag("hmtx"), 0, s.hmtx))
    return std::nullopt;
  s.glyphs = u16(s.maxp, 4);
  s.hmetrics = u16(s.hhea, 34);
  s.long_loca = u16(s.head, 50) != 0;
  // With no full metrics, s.hmetrics - 1 below would wrap around.
  if (s.glyphs == 0 || s.hmetrics == 0) return std::nullopt;

  std::vector<bool> kept;
  if (!close_glyphs(s, map, kept)) return std::nullopt;
  std::uint32_t highest = 0;
  for (std::uint32_t g = 0; g < s.glyphs; ++g)
    if (kept[g]) highest = g;
  const std::uint32_t count = highest + 1;

  // glyf and loca.
  std::string glyf;
  std::string loca;
  loca.reserve(4ull * (count + 1));
  for (std::uint32_t g = 0; g <= highest; ++g) {
    // Written for dropped glyphs too, whose start then equals the next start. Glyph 0 with 20
    // bytes, glyph 1 dropped and glyph 2 with 10 bytes give 0, 20, 20 and the closing 30.
    put32(loca, static_cast<std::uint32_t>(glyf.size()));
    if (!kept[g]) continue;
    const auto range = glyph_range(s, g);  // read once already by the closure
    if (!range) return std::nullopt;
    glyf.append(s.glyf.substr(range->first, range->second - range->first));
    if (glyf.size() % 2 != 0) glyf.push_back('\0');
  }
  put32(loca, static_cast<std::uint32_t>(glyf.size()));

  // hmtx: a full metric for every glyph.
  std::string hmtx;
  hmtx.reserve(4ull * count);
  for (std::uint32_t g = 0; g <= highest; ++g) {
    // Glyphs past the last full metric repeat its advance and have only a bearing in the source:
    // with 3 metrics, glyph 5 reads its advance at 8 and its bearing at 12 + 4 = 16. A missing
    // advance fails the subset, a missing bearing becomes 0.
    const std::uint64_t adv_at = 4ull * std::min(g, s.hmetrics - 1);
    if (!fits(s.hmtx, adv_at, 2)) return std::nullopt;
    hmtx.append(s.hmtx.substr(adv_at, 2));
    const std::uint64_t lsb_at = g < s.hmetrics ? 4ull * g + 2 : 4ull * s.hmetrics + 2ull * (g - s.hmetrics);
    put16(hmtx, fits(s.hmtx, lsb_at, 2) ? u16(s.hmtx, lsb_at) : 0u);
  }

  std::string head(s.head.substr(0, 54));
  set32(head, 8, 0);
  // loca was written above with 32-bit offsets, whatever form the source used.
  set16(head, 50, 1);
  std::string hhea(s.hhea.substr(0, 36));
  set16(hhea, 34, count);
  std::string maxp(s.maxp);
  set16(maxp, 4, count);

  std::map<std::uint32_t, std::uint16_t> mapping;
  // CIDs ascend, so when two of them stand for the same character the higher one ends up in the
  // map.
  for (const auto& [cid, cp] : map)
    if (cid < s.glyphs && kept[cid]) mapping[cp] = cid;

  std::string post(32, '\0');
  // Version 3 carries no glyph names. Bytes 4 to 15, the italic angle, underline values and
  // fixed-pitch flag, come from the source when it has them.
  set32(post, 0, 0x00030000);
  if (const auto src = dir->table(tag("post")); src && src->size() >= 16)
    post.replace(4, 12, src->substr(4, 12));

  std::vector<std::pair<std::uint32_t, std::string>> tables;
  tables.emplace_back(tag("cmap"), build_cmap(mapping));
  tables.emplace_back(tag("glyf"), std::move(glyf));
  tables.emplace_back(tag("head"), std::move(head));
  tables.emplace_back(tag("hhea"), std::move(hhea));
  tables.emplace_back(tag("hmtx"), std::move(hmtx));
  tables.emplace_back(tag("loca"), std::move(loca));
  tables.emplace_back(tag("maxp"), std::move(maxp));
  tables.emplace_back(tag("post"), std::move(post));
  // The kept glyphs retain their instructions, which may depend on cvt, fpgm and prep, so these go
  // over whole.
  for (std::uint32_t t : {tag("OS/2"), tag("cvt "), tag("fpgm"), tag("prep"), tag("name")})
    if (const auto b = dir->table(t)) tables.emplace_back(t, std::string(*b));
  return write_sfnt(0x00010000, std::move(tables));
}

std::optional<std::string> single_face(BytesView font, std::uint32_t face_index) {
  const auto dir = sfnt::Directory::open(font, face_index);
  if (!dir) return std::nullopt;
  // The first record of each tag, as the reader takes it. Tables of one face
  // do not overlap, so together they never exceed the file: a directory
  // whose records claim more is refused before anything is copied.
  std::map<std::uint32_t, BytesView> bodies;
  std::uint64_t total = 0;
  for (const sfnt::TableRecord& r : dir->records()) {
    if (bodies.contains(r.tag)) continue;
    if (!fits(font, r.offset, r.length)) return std::nullopt;
    bodies.emplace(r.tag, font.substr(r.offset, r.length));
    total += r.length;
  }
  if (total > font.size()) return std::nullopt;
  std::vector<std::pair<std::uint32_t, std::string>> tables;
  for (const auto& [t, body] : bodies) tables.emplace_back(t, std::string(body));
  if (tables.empty()) return std::nullopt;
  for (auto& [t, body] : tables)
    if (t == tag("head") && body.size() >= 12) set32(body, 8, 0);
  // The version is passed on, so a face with OTTO outlines keeps its own signature.
  return write_sfnt(dir->version(), std::move(tables));
}

}  // namespace pagewren::fonts::subset
