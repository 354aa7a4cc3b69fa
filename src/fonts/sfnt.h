#pragma once
// The sfnt reader: TrueType and OpenType font files, single fonts and
// collections, read straight from their bytes. It gives the table directory
// of a face, the metrics that embedding needs (head, hhea, maxp, hmtx, OS/2,
// post), the name records and the character maps (cmap formats 0, 4, 6, 10,
// 12 and 13) with glyph lookup and enumeration.
//
// Why not the outline library: it also opens formats that are no sfnt,
// refuses unitsPerEm outside 16..16384 and may drop character maps it does
// not like; embedding needs the file exactly as it is. Outlines stay with it.
//
// Hostile input: every offset and length read from the file is checked
// against the data before anything is read; a table whose record points
// outside the data is absent; a cmap subtable is cut to the bytes it really
// has and its counts to the entries those bytes hold. Enumerating a subtable
// visits every code at most once (overlapping segments and groups are
// clamped to ascending order), so the work is bounded by 0x110000 codes per
// subtable; at most kMaxUnicodeSubtables Unicode subtables are consulted.
// Nothing allocates in proportion to a count read from the file beyond the
// entries the data holds.
//
// A Directory, a Face and a CmapSubtable are views: the bytes they were made
// from must outlive them. They are immutable and may be shared by threads.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

namespace pagewren::fonts::sfnt {

using BytesView = std::string_view;

// A table tag from its four characters: tag("glyf").
constexpr std::uint32_t tag(const char (&s)[5]) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(s[0])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[3]));
}

// Big-endian reads; the caller has checked that the bytes are there.
inline std::uint16_t u16(BytesView d, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(d[at]) << 8 | static_cast<unsigned char>(d[at + 1]));
}
inline std::int16_t s16(BytesView d, std::size_t at) { return static_cast<std::int16_t>(u16(d, at)); }
inline std::uint32_t u32(BytesView d, std::size_t at) {
  return static_cast<std::uint32_t>(u16(d, at)) << 16 | u16(d, at + 2);
}
// Whether `n` bytes from `at` lie inside `d` (no overflow).
inline bool fits(BytesView d, std::uint64_t at, std::uint64_t n) { return at <= d.size() && n <= d.size() - at; }

// A character-to-glyph map of a font program: CID (here: glyph id, or a
// running number) to the Unicode scalar value it stands for, ascending.
using CidMap = std::map<std::uint16_t, std::uint32_t>;

struct TableRecord {
  std::uint32_t tag = 0;
  std::uint32_t checksum = 0;
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
};

// The table directory of one face.
class Directory {
 public:
  // The face `face_index` of a single font (index 0 only) or a collection.
  // Nothing when the data is no sfnt (version 1.0, "OTTO" or "true"), the
  // face does not exist, or the directory runs past the data.
  static std::optional<Directory> open(BytesView data, std::uint32_t face_index);

  // The bytes of the first table with the tag, when its record lies inside
  // the data.
  std::optional<BytesView> table(std::uint32_t tag) const;
  const std::vector<TableRecord>& records() const { return records_; }
  std::uint32_t version() const { return version_; }
  BytesView data() const { return data_; }

 private:
  BytesView data_;
  std::uint32_t version_ = 0;
  std::vector<TableRecord> records_;
};

// Whether the data starts like a collection ("ttcf" and at least 12 bytes).
bool is_collection(BytesView data);

struct NameRecord {
  std::uint16_t platform = 0;
  std::uint16_t encoding = 0;
  std::uint16_t language = 0;
  std::uint16_t name_id = 0;
  BytesView bytes;  // as stored (UTF-16BE for the Unicode and Windows platforms)
};

// One cmap subtable, cut to the bytes it has.
class CmapSubtable {
 public:
  CmapSubtable(std::uint16_t platform, std::uint16_t encoding, BytesView bytes);

  std::uint16_t platform() const { return platform_; }
  std::uint16_t encoding() const { return encoding_; }
  std::uint16_t format() const { return format_; }
  // Platform 0, platform 3 encoding 1, or platform 3 encoding 10 with format
  // 12 or 13.
  bool is_unicode() const;

  // The glyph of a code, 0 when the subtable does not map it (or maps it to a
  // glyph id past 0xFFFF). Formats other than 0, 4, 6, 10, 12 and 13 map
  // nothing.
  std::uint16_t glyph(std::uint32_t code) const;
  // Calls f(code, glyph) for the codes the subtable covers (glyph 0
  // included), each code at most once, in the subtable's order; stops early
  // and returns false when f returns false.
  bool for_each(const std::function<bool(std::uint32_t code, std::uint16_t glyph)>& f) const;

 private:
  std::uint16_t platform_;
  std::uint16_t encoding_;
  std::uint16_t format_ = 0xFFFF;
  BytesView bytes_;
  std::uint32_t count_ = 0;  // segments, entries or groups that fit
};

// The Unicode subtables consulted at most.
inline constexpr std::size_t kMaxUnicodeSubtables = 32;

// A face with the fields embedding needs.
class Face {
 public:
  // Nothing when the directory does not open, a table record runs past the
  // data (a cut-off file), or head (54 bytes) or maxp (6 bytes) is missing.
  // unitsPerEm is taken as it is, 0 included.
  static std::optional<Face> open(BytesView data, std::uint32_t face_index);

  const Directory& directory() const { return dir_; }
  std::optional<BytesView> table(std::uint32_t t) const { return dir_.table(t); }

  std::uint16_t units_per_em() const { return units_per_em_; }
  std::uint16_t glyph_count() const { return glyph_count_; }
  // x_min, y_min, x_max, y_max of head.
  std::array<std::int16_t, 4> bbox() const { return bbox_; }
  // The advance of a glyph from hmtx (glyphs past numberOfHMetrics take the
  // last one); nothing without hhea/hmtx or when the entry is missing.
  std::optional<std::uint16_t> advance(std::uint16_t glyph) const;
  // OS/2 typographic values when version >= 4 sets USE_TYPO_METRICS, else
  // hhea's, where 0 falls back to OS/2 typographic and then Windows values.
  std::int16_t ascender() const { return ascender_; }
  std::int16_t descender() const { return descender_; }
  // OS/2 sCapHeight of a version 2 table of at least 90 bytes.
  std::optional<std::int16_t> cap_height() const { return cap_height_; }
  // post italicAngle and isFixedPitch; nothing without a post table.
  std::optional<double> italic_angle() const { return italic_angle_; }
  std::optional<bool> fixed_pitch() const { return fixed_pitch_; }

  // The name records in table order (those inside the table).
  std::vector<NameRecord> names() const;
  // The cmap subtables in table order.
  std::vector<CmapSubtable> cmap_subtables() const;
  // The first kMaxUnicodeSubtables Unicode subtables, in table order.
  std::vector<CmapSubtable> unicode_subtables() const;

 private:
  Directory dir_;
  std::uint16_t units_per_em_ = 0;
  std::uint16_t glyph_count_ = 0;
  std::array<std::int16_t, 4> bbox_{};
  std::int16_t ascender_ = 0;
  std::int16_t descender_ = 0;
  std::optional<std::int16_t> cap_height_;
  std::optional<double> italic_angle_;
  std::optional<bool> fixed_pitch_;
  BytesView hmtx_;
  std::uint16_t hmetrics_ = 0;
};

// The glyph of a code point: the first of the Unicode subtables that maps it
// to a glyph other than 0; 0 when none does.
std::uint16_t unicode_glyph(const std::vector<CmapSubtable>& unicode, std::uint32_t code_point);

// Big-endian text of UTF-16 bytes as UTF-8; nothing for an unpaired
// surrogate or an odd length.
std::optional<std::string> utf16be_to_utf8(BytesView bytes);

}  // namespace pagewren::fonts::sfnt
