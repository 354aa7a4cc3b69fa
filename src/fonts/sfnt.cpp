/*
 * Reads sfnt font files, single or in a collection, straight from their bytes. Directory::open
 * finds a face's table records, and Face::open builds on it, requires head and maxp, and gathers
 * the metrics it needs from the other tables. CmapSubtable fixes in its constructor how many
 * entries its bytes can hold, and glyph() and for_each() rely on that count instead of checking
 * each read again. Offsets are big-endian values from the file, so they are checked with fits or
 * cut to the data before use.
 */
#include "fonts/sfnt.h"

#include <algorithm>
#include <string>

#include "core/utf8.h"

namespace pagewren::fonts::sfnt {

namespace {

constexpr std::uint32_t kTrueType = 0x00010000;
constexpr std::uint32_t kCollection = tag("ttcf");

// A bare CFF program begins with other bytes, so Directory::open refuses it and
// program_vertical_metrics goes on to FreeType.
bool known_version(std::uint32_t v) { return v == kTrueType || v == tag("OTTO") || v == tag("true"); }

// The declared length of a subtable at `at` of a cmap table, cut to the
// table; 0 when not even the format word is there.
std::size_t subtable_length(BytesView table, std::size_t at) {
  if (!fits(table, at, 2)) return 0;
  const std::size_t room = table.size() - at;
  // Without a readable or known length field the subtable runs to the end of the table.
  std::uint64_t declared = room;
  switch (u16(table, at)) {
    case 0:
    case 2:
    case 6:
      // These formats keep a 16-bit length right after the format word; formats 8 to 13 have a
      // 32-bit one at byte 4, and format 14 has it at byte 2.
      if (fits(table, at, 4)) declared = u16(table, at + 2);
      break;
    case 4:
      // Large format 4 subtables overflow their 16-bit length field: their
      // arrays are read up to the end of the table instead.
      break;
    case 8:
    case 10:
    case 12:
    case 13:
      if (fits(table, at, 8)) declared = u32(table, at + 4);
      break;
    case 14:
      if (fits(table, at, 6)) declared = u32(table, at + 2);
      break;
    default: break;
  }
  // A declared length past the table's end is cut: 500 declared with 300 bytes left gives 300.
  return static_cast<std::size_t>(std::min<std::uint64_t>(declared, room));
}

}  // namespace

// ---- directory ----

bool is_collection(BytesView data) { return data.size() >= 12 && u32(data, 0) == kCollection; }

std::optional<Directory> Directory::open(BytesView data, std::uint32_t face_index) {
  if (data.size() < 12) return std::nullopt;
  std::uint64_t at = 0;
  if (u32(data, 0) == kCollection) {
    const std::uint32_t faces = u32(data, 8);
    // A collection lists one 4-byte directory offset per face from byte 12, so face 2 is found at
    // byte 20. The 64-bit product keeps a huge face_index from wrapping around.
    if (face_index >= faces || !fits(data, 12 + 4ull * face_index, 4)) return std::nullopt;
    at = u32(data, 12 + 4ull * face_index);
  } else if (face_index != 0) {
    // A single font has face 0 and no other.
    return std::nullopt;
  }
  if (!fits(data, at, 12)) return std::nullopt;
  Directory dir;
  // The whole data is kept, not just the part from the directory on, because table offsets count
  // from the start of the file even inside a collection.
  dir.data_ = data;
  dir.version_ = u32(data, at);
  if (!known_version(dir.version_)) return std::nullopt;
  const std::uint16_t n = u16(data, at + 4);
  // All 16-byte records must be present, so the loop below needs no checks of its own. Whether the
  // tables themselves fit is left to table() and Face::open.
  if (!fits(data, at + 12, 16ull * n)) return std::nullopt;
  dir.records_.reserve(n);
  for (std::uint16_t i = 0; i < n; ++i) {
    const std::size_t r = at + 12 + 16ull * i;
    dir.records_.push_back({u32(data, r), u32(data, r + 4), u32(data, r + 8), u32(data, r + 12)});
  }
  return dir;
}

std::optional<BytesView> Directory::table(std::uint32_t t) const {
  for (const TableRecord& r : records_) {
    if (r.tag != t) continue;
    // The first record with the tag decides: if its range does not fit, later duplicates are not
    // tried.
    if (!fits(data_, r.offset, r.length)) return std::nullopt;
    return data_.substr(r.offset, r.length);
  }
  return std::nullopt;
}

// ---- cmap subtables ----

CmapSubtable::CmapSubtable(std::uint16_t platform, std::uint16_t encoding, BytesView bytes)
    : platform_(platform), encoding_(encoding), bytes_(bytes) {
  // format_ is set at the very end, so a return on a header that is too short leaves both format_
  // and count_ at their initial values.
  if (bytes.size() < 2) return;
  const std::uint16_t format = u16(bytes, 0);
  const BytesView b = bytes;
  switch (format) {
    case 0:
      if (b.size() < 6) return;
      // One glyph byte per code after a 6-byte header: a 100-byte subtable answers for codes 0 to
      // 93.
      count_ = static_cast<std::uint32_t>(std::min<std::size_t>(256, b.size() - 6));
      break;
    case 4: {
      if (b.size() < 14) return;
      // endCode, reservedPad, startCode, idDelta, idRangeOffset: 8 bytes a
      // segment plus 2. The arrays sit where the declared count puts them,
      // so a count the bytes cannot hold leaves the subtable empty.
      const std::uint32_t segs = u16(b, 6) / 2;
      // The four arrays plus the pad end at 16 + 8 * segs, so 3 segments need 40 bytes. Glyph
      // words reached through idRangeOffset lie beyond that and are checked in format4_glyph.
      if (fits(b, 16, 8ull * segs)) count_ = segs;
      break;
    }
    case 6:
      if (b.size() < 10) return;
      // The declared count is cut to the 2-byte glyphs that follow the header, so a truncated
      // subtable still serves its first codes.
      count_ = std::min<std::uint32_t>(u16(b, 8), static_cast<std::uint32_t>((b.size() - 10) / 2));
      break;
    case 10:
      if (b.size() < 20) return;
      count_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(u32(b, 16), (b.size() - 20) / 2));
      break;
    case 12:
    case 13:
      if (b.size() < 16) return;
      // Each group takes 12 bytes: first code, last code and a glyph.
      count_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(u32(b, 12), (b.size() - 16) / 12));
      break;
    default: break;
  }
  format_ = format;
}

bool CmapSubtable::is_unicode() const {
  // Platform 0 is Unicode whatever its encoding. A subtable accepted here may still have a format
  // glyph() does not read, and then it gives 0 for every code.
  if (platform_ == 0) return true;
  if (platform_ != 3) return false;
  return encoding_ == 1 || (encoding_ == 10 && (format_ == 12 || format_ == 13));
}

namespace {

// A format 4 segment's glyph for a code inside it.
std::uint16_t format4_glyph(BytesView b, std::uint32_t segs, std::uint32_t i, std::uint32_t code) {
  const std::size_t start_at = 16 + 2ull * segs + 2ull * i;
  const std::size_t delta_at = 16 + 4ull * segs + 2ull * i;
  const std::size_t range_at = 16 + 6ull * segs + 2ull * i;
  const std::uint16_t start = u16(b, start_at);
  const std::uint16_t delta = u16(b, delta_at);
  const std::uint16_t range = u16(b, range_at);
  // The sum wraps modulo 65536, which is how a delta moves codes down: 0x41 + 0xFFC2 gives glyph
  // 3.
  if (range == 0) return static_cast<std::uint16_t>(code + delta);
  // The offset counts from its own position in the idRangeOffset array. With 2 segments, segment
  // 0's word is at 28, so an offset of 4 leads to byte 32, just past the arrays.
  const std::uint64_t at = range_at + range + 2ull * (code - start);
  if (!fits(b, at, 2)) return 0;
  const std::uint16_t g = u16(b, at);
  // A stored 0 means no glyph and must stay 0, so the delta is added to other values only.
  return g == 0 ? 0 : static_cast<std::uint16_t>(g + delta);
}

// A glyph index beyond 16 bits counts as missing; a plain cast would turn 0x10005 into glyph 5.
std::uint16_t narrow_glyph(std::uint64_t g) { return g > 0xFFFF ? 0 : static_cast<std::uint16_t>(g); }

}  // namespace

std::uint16_t CmapSubtable::glyph(std::uint32_t code) const {
  const BytesView b = bytes_;
  switch (format_) {
    case 0: return code < count_ ? static_cast<unsigned char>(b[6 + code]) : 0;
    case 4: {
      if (code > 0xFFFF || count_ == 0) return 0;
      // First segment whose endCode is at least the code.
      std::uint32_t lo = 0;
      std::uint32_t hi = count_;
      // Segments before lo end below the code and those from hi on end at or above it, which needs
      // ends in ascending order. With ends 0x5A, 0x7A and 0xFFFF, code 0x61 stops at segment 1.
      while (lo < hi) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        if (u16(b, 14 + 2ull * mid) < code) lo = mid + 1;
        else hi = mid;
      }
      if (lo == count_) return 0;
      // The segment found may start after the code, which then lies in the gap between two
      // segments.
      if (u16(b, 16 + 2ull * count_ + 2ull * lo) > code) return 0;
      return format4_glyph(b, count_, lo, code);
    }
    case 6: {
      const std::uint16_t first = u16(b, 6);
      // Testing code < first before subtracting keeps the unsigned difference from wrapping.
      if (code < first || code - first >= count_) return 0;
      return u16(b, 10 + 2ull * (code - first));
    }
    case 10: {
      const std::uint32_t first = u32(b, 12);
      if (code < first || code - first >= count_) return 0;
      return u16(b, 20 + 2ull * (code - first));
    }
    case 12:
    case 13: {
      // Last group starting at or below the code.
      std::uint32_t lo = 0;
      std::uint32_t hi = count_;
      // Ends with lo one past the last group that starts at or below the code, so 0 means the code
      // lies before all groups. Groups must be sorted by start.
      while (lo < hi) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        if (u32(b, 16 + 12ull * mid) <= code) lo = mid + 1;
        else hi = mid;
      }
      if (lo == 0) return 0;
      const std::size_t g = 16 + 12ull * (lo - 1);
      const std::uint32_t start = u32(b, g);
      if (code > u32(b, g + 4)) return 0;
      const std::uint64_t first_glyph = u32(b, g + 8);
      // Format 12 counts glyphs up along the group and format 13 gives the whole group one glyph.
      // For a group starting at 0x1F600 with glyph 500, code 0x1F602 gives 502 or 500. The 64-bit
      // sum cannot wrap before narrow_glyph checks it.
      return narrow_glyph(format_ == 12 ? first_glyph + (code - start) : first_glyph);
    }
    default: return 0;
  }
}

// Calls f with codes in ascending order and includes those whose glyph is 0, so f must skip them
// if it wants mapped codes only. It returns false as soon as f does, and true when the walk
// reaches its end.
bool CmapSubtable::for_each(const std::function<bool(std::uint32_t, std::uint16_t)>& f) const {
  const BytesView b = bytes_;
  switch (format_) {
    case 0:
      for (std::uint32_t c = 0; c < count_; ++c)
        if (!f(c, static_cast<unsigned char>(b[6 + c]))) return false;
      return true;
    case 4: {
      std::uint32_t next = 0;  // codes below are done
      for (std::uint32_t i = 0; i < count_; ++i) {
        const std::uint32_t end = u16(b, 14 + 2ull * i);
        // Overlapping segments are cut to the codes not yet visited: after 10 to 20, a segment 15
        // to 30 starts at 21. This holds the walk to at most 65536 calls whatever the segment
        // count.
        const std::uint32_t start = std::max<std::uint32_t>(u16(b, 16 + 2ull * count_ + 2ull * i), next);
        for (std::uint32_t c = start; c <= end; ++c)
          if (!f(c, format4_glyph(b, count_, i, c))) return false;
        // The maximum matters when a segment ends before an earlier one; next must not move back.
        next = std::max(next, end + 1);
      }
      return true;
    }
    case 6: {
      const std::uint32_t first = u16(b, 6);
      for (std::uint32_t k = 0; k < count_ && first + k <= 0xFFFF; ++k)
        if (!f(first + k, u16(b, 10 + 2ull * k))) return false;
      return true;
    }
    case 10: {
      const std::uint32_t first = u32(b, 12);
      for (std::uint32_t k = 0; k < count_; ++k) {
        const std::uint64_t code = std::uint64_t{first} + k;
        // Codes only grow from here, so the first one past the Unicode range ends the walk.
        if (code > 0x10FFFF) break;
        if (!f(static_cast<std::uint32_t>(code), u16(b, 20 + 2ull * k))) return false;
      }
      return true;
    }
    case 12:
    case 13: {
      std::uint64_t next = 0;
      for (std::uint32_t i = 0; i < count_; ++i) {
        const std::size_t g = 16 + 12ull * i;
        const std::uint64_t start = u32(b, g);
        // Capping the end at the last Unicode value, together with next, bounds the work even when
        // many groups each claim a huge range.
        const std::uint64_t end = std::min<std::uint64_t>(u32(b, g + 4), 0x10FFFF);
        const std::uint64_t first_glyph = u32(b, g + 8);
        for (std::uint64_t c = std::max(start, next); c <= end; ++c) {
          // The distance is taken from the group's own start, not from the cut one, so codes left
          // after an overlap keep their right glyphs.
          const std::uint64_t glyph = format_ == 12 ? first_glyph + (c - start) : first_glyph;
          if (!f(static_cast<std::uint32_t>(c), narrow_glyph(glyph))) return false;
        }
        next = std::max(next, end + 1);
      }
      return true;
    }
    default: return true;
  }
}

// The order of the subtables is their priority: a later one is asked only when those before it
// give glyph 0.
std::uint16_t unicode_glyph(const std::vector<CmapSubtable>& unicode, std::uint32_t code_point) {
  for (const CmapSubtable& s : unicode)
    if (const std::uint16_t g = s.glyph(code_point); g != 0) return g;
  return 0;
}

// ---- face ----

std::optional<Face> Face::open(BytesView data, std::uint32_t face_index) {
  auto dir = Directory::open(data, face_index);
  if (!dir) return std::nullopt;
  // A table that runs past the data is a cut-off file, not a font.
  for (const TableRecord& r : dir->records())
    if (!fits(data, r.offset, r.length)) return std::nullopt;
  const auto head = dir->table(tag("head"));
  const auto maxp = dir->table(tag("maxp"));
  // Both tables are required, and the sizes cover every field read from them below.
  if (!head || head->size() < 54 || !maxp || maxp->size() < 6) return std::nullopt;
  Face f;
  // A zero em is kept as it is, so callers that divide by it must test it first, as
  // program_vertical_metrics does.
  f.units_per_em_ = u16(*head, 18);
  f.bbox_ = {s16(*head, 36), s16(*head, 38), s16(*head, 40), s16(*head, 42)};
  f.glyph_count_ = u16(*maxp, 4);

  std::int16_t hhea_asc = 0;
  std::int16_t hhea_desc = 0;
  // hhea is optional: without it the heights start at 0 and the OS/2 values below can fill them.
  if (const auto hhea = dir->table(tag("hhea")); hhea && hhea->size() >= 36) {
    hhea_asc = s16(*hhea, 4);
    hhea_desc = s16(*hhea, 6);
    f.hmetrics_ = u16(*hhea, 34);
    if (const auto hmtx = dir->table(tag("hmtx"))) f.hmtx_ = *hmtx;
  }

  f.ascender_ = hhea_asc;
  f.descender_ = hhea_desc;
  if (const auto os2 = dir->table(tag("OS/2")); os2 && os2->size() >= 78) {
    const std::uint16_t version = u16(*os2, 0);
    const std::int16_t typo_asc = s16(*os2, 68);
    const std::int16_t typo_desc = s16(*os2, 70);
    const std::uint16_t win_asc = u16(*os2, 74);
    const std::uint16_t win_desc = u16(*os2, 76);
    // Bit 7 of fsSelection asks for the typographic metrics, and it has this meaning from OS/2
    // version 4 on. Then they replace the hhea values even when they are 0.
    const bool use_typo = version >= 4 && (u16(*os2, 62) & 0x80) != 0;
    if (use_typo) {
      f.ascender_ = typo_asc;
      f.descender_ = typo_desc;
    } else {
      // Otherwise OS/2 only fills zeros, typographic values before Windows ones. usWinDescent is
      // measured downwards, so it is negated: 450 becomes -450.
      if (f.ascender_ == 0) f.ascender_ = typo_asc != 0 ? typo_asc : static_cast<std::int16_t>(win_asc);
      if (f.descender_ == 0)
        f.descender_ = typo_desc != 0 ? typo_desc : static_cast<std::int16_t>(-static_cast<int>(win_desc));
    }
    if (version >= 2 && os2->size() >= 90) f.cap_height_ = s16(*os2, 88);
  }
  if (const auto post = dir->table(tag("post")); post && post->size() >= 16) {
    // The angle is a signed 16.16 fixed-point number: 0xFFF40000 is -12 degrees.
    f.italic_angle_ = static_cast<std::int32_t>(u32(*post, 4)) / 65536.0;
    f.fixed_pitch_ = u32(*post, 12) != 0;
  }
  // Moved last because the table lookups above still go through dir.
  f.dir_ = std::move(*dir);
  return f;
}

std::optional<std::uint16_t> Face::advance(std::uint16_t glyph) const {
  if (hmetrics_ == 0) return std::nullopt;
  // Glyphs past the last full record share its advance, as in a monospaced font that stores a
  // single record. The zero test above keeps hmetrics_ - 1 from going negative.
  const std::size_t i = std::min<std::size_t>(glyph, hmetrics_ - 1u);
  if (!fits(hmtx_, 4 * i, 2)) return std::nullopt;
  return u16(hmtx_, 4 * i);
}

std::vector<NameRecord> Face::names() const {
  std::vector<NameRecord> out;
  const auto t = dir_.table(tag("name"));
  if (!t || t->size() < 6) return out;
  const std::uint16_t count = u16(*t, 2);
  const std::uint16_t storage = u16(*t, 4);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t r = 6 + 12ull * i;
    // A record that does not fit ends the loop, as the ones after it cannot fit either; a bad
    // string range further down skips just that name.
    if (!fits(*t, r, 12)) break;
    // String offsets count from the storage area, not from the table: storage 200 and offset 30
    // give byte 230.
    const std::uint64_t at = std::uint64_t{storage} + u16(*t, r + 10);
    const std::uint16_t len = u16(*t, r + 8);
    if (!fits(*t, at, len)) continue;
    out.push_back({u16(*t, r), u16(*t, r + 2), u16(*t, r + 4), u16(*t, r + 6), t->substr(at, len)});
  }
  return out;
}

std::vector<CmapSubtable> Face::cmap_subtables() const {
  std::vector<CmapSubtable> out;
  const auto t = dir_.table(tag("cmap"));
  if (!t || t->size() < 4) return out;
  const std::uint16_t count = u16(*t, 2);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t r = 4 + 8ull * i;
    if (!fits(*t, r, 8)) break;
    const std::uint32_t at = u32(*t, r + 4);
    const std::size_t len = subtable_length(*t, at);
    // A subtable with a bad offset is still listed, with empty bytes, so its platform and encoding
    // stay visible while it maps nothing.
    out.emplace_back(u16(*t, r), u16(*t, r + 2), len == 0 ? BytesView() : t->substr(at, len));
  }
  return out;
}

std::vector<CmapSubtable> Face::unicode_subtables() const {
  std::vector<CmapSubtable> out;
  for (CmapSubtable& s : cmap_subtables()) {
    if (!s.is_unicode()) continue;
    out.push_back(s);
    // The cap bounds how many subtables a lookup such as unicode_glyph has to try; the first ones
    // in cmap order are kept.
    if (out.size() == kMaxUnicodeSubtables) break;
  }
  return out;
}

std::optional<std::string> utf16be_to_utf8(BytesView bytes) {
  // Malformed text gives nothing at all, not a partial string: an odd byte count here, unpaired
  // surrogates below.
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    const std::uint32_t unit = u16(bytes, i);
    if (unit >= 0xDC00 && unit <= 0xDFFF) return std::nullopt;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 4 > bytes.size()) return std::nullopt;
      const std::uint32_t low = u16(bytes, i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      // Each surrogate carries 10 bits above 0x10000: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
      // 0x1F600. The extra step of 2 below passes over the low half.
      core::append_utf8(out, static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
      i += 2;
      continue;
    }
    core::append_utf8(out, static_cast<char32_t>(unit));
  }
  return out;
}

}  // namespace pagewren::fonts::sfnt
