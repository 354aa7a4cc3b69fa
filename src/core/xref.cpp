/*
 * Finds and reads the cross-reference data of a file, from the last "startxref" back through the
 * /Prev links, into one table. read_chain asks read_section_at for each section, which picks the
 * classic table or the stream reader, then shifts the section's offsets by `h` and hands it to
 * merge_section. Sections arrive newest first and merging never replaces what is there, so the
 * order of the merges decides which entry wins. A set of visited offsets, a section limit and a
 * ReadBudget bound the walk on files whose links loop or overlap.
 */
#include "core/xref.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "core/byte_scan.h"
#include "core/read_util.h"

namespace pagewren::core::xref {

namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// Stops at the maximum instead of wrapping, so a huge stored offset cannot turn into a small one
// that looks valid.
std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) { return a > kU64Max - b ? kU64Max : a + b; }

// Reads a run of decimal digits at `p`, saturating; returns false when there
// is none.
bool read_digits_sat(BytesView s, std::uint64_t& p, std::uint64_t& value) {
  std::uint64_t start = p;
  std::uint64_t v = 0;
  while (p < s.size() && scan::is_digit(s[p])) {
    unsigned d = static_cast<unsigned char>(s[p]) - '0';
    // Tests before multiplying, so v * 10 + d cannot overflow. Once at the maximum, v stays there,
    // while the remaining digits are still consumed.
    v = (v > (kU64Max - d) / 10) ? kU64Max : v * 10 + d;
    ++p;
  }
  value = v;
  return p > start;
}

void skip_space_tab(BytesView s, std::uint64_t& p) {
  while (p < s.size() && (s[p] == ' ' || s[p] == '\t')) ++p;
}

// Steps over at most one line end (LF, CR or CR LF) and does nothing when there is none.
void skip_line_end(BytesView s, std::uint64_t& p) {
  if (p < s.size() && s[p] == '\n') {
    ++p;
  } else if (p < s.size() && s[p] == '\r') {
    ++p;
    if (p < s.size() && s[p] == '\n') ++p;
  }
}

bool starts_with_at(BytesView s, std::uint64_t p, BytesView word) {
  // The first test keeps the subtraction from wrapping when p lies past the end.
  return p <= s.size() && s.size() - p >= word.size() && s.compare(p, word.size(), word) == 0;
}

// A direct, non-negative Integer under `key`, or nothing.
std::optional<std::uint64_t> direct_nonneg(const Dictionary& d, BytesView key) {
  const PdfObject* v = d.get(key);
  if (v == nullptr) return std::nullopt;
  auto i = v->as_int();
  if (!i || *i < 0) return std::nullopt;
  return static_cast<std::uint64_t>(*i);
}

void shift_offsets(XrefSection& section, std::uint64_t h) {
  if (h == 0) return;
  for (auto& [num, e] : section.entries) {
    // Only these entries hold a file position; those in object streams hold a stream number and an
    // index, which must not be shifted.
    if (e.kind == XrefEntry::Kind::InFile) e.offset = add_sat(e.offset, h);
  }
}

Result<XrefSection> read_table_at(BytesView s, std::uint64_t p, std::uint64_t& end);
Result<XrefSection> read_stream_at(BytesView source, std::uint64_t o, const Limits& limits, std::uint64_t& end);

// Bytes the section readers may go through along one chain. The sections of
// a sound file do not overlap, so the walk reads the file about once; a
// crafted chain whose thousands of sections each reach far into the file (an
// unterminated string in a trailer, a stream found by searching for
// "endstream") would otherwise read it once per section.
class ReadBudget {
 public:
  // Four times the source plus 64 KiB, so small files get slack: 1000 bytes give a budget of
  // 69536.
  explicit ReadBudget(BytesView source) : left_(4 * static_cast<std::uint64_t>(source.size()) + 65536) {}
  // Charges the bytes from `start` to `end`; false once the budget is spent.
  bool charge(std::uint64_t start, std::uint64_t end) {
    const std::uint64_t used = end > start ? end - start : 0;
    // A refused charge deducts nothing; both chain walkers stop at the first refusal.
    if (used > left_) return false;
    left_ -= used;
    return true;
  }

 private:
  std::uint64_t left_;
};

// Reads the section at absolute offset `o`: classic when "xref" follows the
// white space there, a cross-reference stream otherwise. A section that
// spends the rest of the budget fails with "cross-reference chain too long".
Result<XrefSection> read_section_at(BytesView source, std::uint64_t o, const Limits& limits, ReadBudget& budget) {
  std::uint64_t p = o;
  // White space is skipped only to look for the keyword; the stream reader gets the original
  // offset `o`, and the charge counts from there too.
  scan::skip_white(source, p);
  std::uint64_t end = o;
  auto section = starts_with_at(source, p, "xref") ? read_table_at(source, p, end)
                                                   : read_stream_at(source, o, limits, end);
  // The charge comes after reading, because only the reader knows where the section ends. A
  // section that failed keeps its own error.
  if (section && !budget.charge(o, end)) return fail(CoreError::xref(o, "cross-reference chain too long"));
  return section;
}

// Reads big-endian unsigned `width` bytes; wider than 8 keeps the low 64 bits.
std::uint64_t read_field(const unsigned char* p, std::uint64_t width) {
  std::uint64_t v = 0;
  // A width of 0 yields 0, which is how an omitted field of a stream row reads. For example, the
  // bytes 01 F4 give 500.
  for (std::uint64_t i = 0; i < width; ++i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

Result<std::uint64_t> find_startxref(BytesView source) {
  constexpr BytesView kWord = "startxref";
  const std::uint64_t len = source.size();
  const std::uint64_t window_start = len > kStartxrefWindow ? len - kStartxrefWindow : 0;
  BytesView tail = source.substr(window_start);
  // The last occurrence wins, since each incremental update appends its own startxref after the
  // older ones.
  auto rel = tail.rfind(kWord);
  if (rel == BytesView::npos) return fail(CoreError::xref(len, "no startxref in file tail"));
  std::uint64_t p = window_start + rel + kWord.size();
  scan::skip_white(source, p);
  if (p >= len) return fail(CoreError::xref(len, "startxref offset is not a number"));
  const std::uint64_t first = p;
  std::uint64_t v = 0;
  bool overflow = false;
  while (p < len && scan::is_digit(source[p])) {
    unsigned d = static_cast<unsigned char>(source[p]) - '0';
    // The flag stays set while the remaining digits are passed over, so an oversized number is
    // reported as out of range and not returned cut short.
    if (v > (kU64Max - d) / 10) overflow = true;
    else v = v * 10 + d;
    ++p;
  }
  if (p == first) return fail(CoreError::xref(first, "startxref offset is not a number"));
  if (overflow) return fail(CoreError::xref(first, "startxref offset out of range"));
  // Not compared with the file's length; the section readers check the offset they are given.
  return v;
}

Result<XrefTable> read_chain(BytesView source, std::uint64_t h, const Limits& limits) {
  auto s = find_startxref(source);
  if (!s) return fail(s.error());
  XrefTable table;
  std::unordered_set<std::uint64_t, SeededHash> visited;
  ReadBudget budget(source);
  std::uint64_t sections = 0;
  std::uint64_t o = add_sat(*s, h);
  for (;;) {
    // An offset seen before ends the chain quietly, so a /Prev loop still yields the sections read
    // up to then.
    if (!visited.insert(o).second) break;
    if (sections == kMaxSections) return fail(CoreError::xref(o, "cross-reference chain too long"));
    auto section = read_section_at(source, o, limits, budget);
    if (!section) return fail(std::move(section.error()));
    shift_offsets(*section, h);
    // Both links are read from this section's own trailer. The merged trailer keeps the newest
    // /Prev, and following that would lead back to the same place.
    std::optional<std::uint64_t> xrefstm = direct_nonneg(section->trailer, "XRefStm");
    std::optional<std::uint64_t> prev = direct_nonneg(section->trailer, "Prev");
    merge_section(table, *section);
    if (xrefstm) {
      std::uint64_t x = add_sat(*xrefstm, h);
      // The stream named by /XRefStm is merged after its table and before /Prev, so it ranks
      // between this section and the older ones. It shares the visited set and the budget, but
      // does not count towards kMaxSections, and its own /Prev is not followed.
      if (visited.insert(x).second) {
        std::uint64_t end = x;
        auto hybrid = read_stream_at(source, x, limits, end);
        if (!hybrid) return fail(std::move(hybrid.error()));
        if (!budget.charge(x, end)) return fail(CoreError::xref(x, "cross-reference chain too long"));
        shift_offsets(*hybrid, h);
        merge_section(table, *hybrid);
      }
    }
    ++sections;
    if (!prev) break;
    o = add_sat(*prev, h);
  }
  // A trailer without entries, or entries without a trailer key, still passes; only a chain that
  // brought neither is refused.
  if (table.entries.empty() && table.trailer.empty()) {
    return fail(CoreError::xref(*s, "no cross-reference entries found"));
  }
  return table;
}

std::uint64_t count_sections(BytesView source, std::uint64_t h, const Limits& limits) {
  auto s = find_startxref(source);
  // Failures are not reported here: the result is at least 1, and a section that cannot be read is
  // counted before the walk stops.
  if (!s) return 1;
  std::unordered_set<std::uint64_t, SeededHash> visited;
  ReadBudget budget(source);
  std::uint64_t count = 0;
  std::uint64_t o = add_sat(*s, h);
  for (;;) {
    if (!visited.insert(o).second) break;
    // One more unvisited offset already brings the count to its cap, so that section need not be
    // read.
    if (count == kMaxSections - 1) {
      count = kMaxSections;
      break;
    }
    auto section = read_section_at(source, o, limits, budget);
    ++count;
    if (!section) break;
    std::optional<std::uint64_t> prev = direct_nonneg(section->trailer, "Prev");
    if (!prev) break;
    o = add_sat(*prev, h);
  }
  return std::max<std::uint64_t>(count, 1);
}

namespace {

// `pos` must be where the dictionary starts, after the keyword. On success `end` is set to the
// first position behind it.
Result<Dictionary> read_trailer_at(BytesView source, std::uint64_t pos, std::uint64_t& end) {
  if (pos > source.size()) return fail(CoreError::xref(pos, "malformed trailer dictionary"));
  auto value = detail::parse_value(source.substr(pos));
  if (!value) return fail(CoreError::xref(pos, "malformed trailer dictionary"));
  Dictionary* d = value->object.as_dict_mut();
  if (d == nullptr) return fail(CoreError::xref(pos, "trailer is not a dictionary"));
  // The parser saw a view that begins at `pos`, so its end has to be moved back to a position in
  // the whole source.
  end = pos + value->end;
  return std::move(*d);
}

Result<XrefSection> read_table_at(BytesView s, std::uint64_t p, std::uint64_t& end) {
  if (!starts_with_at(s, p, "xref")) return fail(CoreError::xref(p, "expected 'xref' keyword"));
  p += 4;
  scan::skip_white(s, p);
  XrefSection section;
  // Each round reads one subsection, or the trailer, which is the only successful way out. A table
  // that ends without one fails when the next start number is missing.
  for (;;) {
    if (starts_with_at(s, p, "trailer")) {
      p += 7;
      scan::skip_white(s, p);
      auto trailer = read_trailer_at(s, p, end);
      if (!trailer) return fail(std::move(trailer.error()));
      section.trailer = std::move(*trailer);
      return section;
    }
    std::uint64_t start = 0;
    if (p >= s.size() || !read_digits_sat(s, p, start)) {
      return fail(CoreError::xref(p, "expected subsection start number"));
    }
    // Line ends are not skipped between the two numbers, so a subsection's start and count must
    // share a line.
    skip_space_tab(s, p);
    std::uint64_t count = 0;
    if (p >= s.size() || !read_digits_sat(s, p, count)) {
      return fail(CoreError::xref(p, "expected subsection entry count"));
    }
    skip_space_tab(s, p);
    skip_line_end(s, p);
    if (start > kU32Max) return fail(CoreError::xref(p, "subsection start out of range"));
    // Every entry takes at least 5 bytes ("0 0 n"), so a count larger than the
    // rest of the source fails on its own below; reserve only what can fit.
    section.entries.reserve(section.entries.size() +
                            static_cast<std::size_t>(std::min<std::uint64_t>(count, (s.size() - p) / 5 + 1)));
    // Entries are read token by token, not as fixed 20-byte records, so shortened or unevenly
    // padded lines are accepted. After "0 2", the entries "0000000000 65535 f" and "0000000017
    // 00000 n" make object 0 free and put object 1 at offset 17.
    for (std::uint64_t j = 0; j < count; ++j) {
      skip_space_tab(s, p);
      std::uint64_t offset = 0;
      if (p >= s.size() || !read_digits_sat(s, p, offset)) {
        return fail(CoreError::xref(p, "entry offset not a number"));
      }
      skip_space_tab(s, p);
      std::uint64_t gen = 0;
      if (p >= s.size() || !read_digits_sat(s, p, gen)) {
        return fail(CoreError::xref(p, "entry generation not a number"));
      }
      skip_space_tab(s, p);
      if (p >= s.size() || (s[p] != 'n' && s[p] != 'f')) {
        return fail(CoreError::xref(p, "entry type is not 'n' or 'f'"));
      }
      const bool in_use = s[p] == 'n';
      ++p;
      skip_space_tab(s, p);
      skip_line_end(s, p);
      // Checked before the sum: with start and j both within 32 bits, start + j cannot wrap in 64
      // bits. This also ends a loop whose count was saturated.
      if (j > kU32Max) return fail(CoreError::xref(p, "entry index overflow"));
      const std::uint64_t num = start + j;
      if (num > kU32Max) return fail(CoreError::xref(p, "object number overflow"));
      // A generation that does not fit 16 bits is stored as 0 and does not fail the table. The
      // offset and generation of a free entry are dropped.
      section.entries.emplace_back(static_cast<std::uint32_t>(num),
                                   in_use ? XrefEntry::in_file(offset, gen > 65535 ? 0 : static_cast<std::uint16_t>(gen))
                                          : XrefEntry::free());
    }
    scan::skip_white(s, p);
  }
}

Result<XrefSection> read_stream_at(BytesView source, std::uint64_t o, const Limits& limits, std::uint64_t& end) {
  if (o > source.size()) return fail(CoreError::xref(o, "xref stream offset past end of file"));
  // The parser reports the object's end through `end`, which the callers charge to the budget.
  auto parsed = detail::parse_indirect_in_place(source, o, source.size(), &end);
  if (!parsed) return fail(CoreError::xref(o, "malformed xref stream object"));
  const PdfStream* stream = parsed->object.as_stream();
  if (stream == nullptr) return fail(CoreError::xref(o, "xref object is not a stream"));
  const Dictionary& dict = stream->dict;

  // /W: three direct non-negative integers, each at most 8 bytes (a wider
  // field cannot be a meaningful offset, and it keeps the row arithmetic
  // from overflowing).
  std::uint64_t w[3] = {0, 0, 0};
  {
    const PdfObject* wo = dict.get("W");
    const Array* wa = wo ? wo->as_array() : nullptr;
    if (wa == nullptr) return fail(CoreError::xref(o, "xref stream missing/bad /W"));
    for (const PdfObject& item : *wa) {
      auto v = item.as_int();
      if (!v || *v < 0 || *v > 8) return fail(CoreError::xref(o, "xref stream missing/bad /W"));
    }
    if (wa->size() != 3) return fail(CoreError::xref(o, "xref stream /W must have 3 entries"));
    for (int i = 0; i < 3; ++i) w[i] = static_cast<std::uint64_t>(*(*wa)[i].as_int());
  }
  const std::uint64_t row = w[0] + w[1] + w[2];
  // A zero row would make the division that counts the rows divide by zero.
  if (row == 0) return fail(CoreError::xref(o, "xref stream /W widths are all zero"));

  std::uint64_t size = 0;
  {
    // /Size is required even when /Index is present, although it then plays no part in choosing
    // the numbers.
    const PdfObject* so = dict.get("Size");
    auto v = so ? so->as_int() : std::nullopt;
    if (!v || *v < 0 || static_cast<std::uint64_t>(*v) > kU32Max) {
      return fail(CoreError::xref(o, "xref stream missing /Size"));
    }
    size = static_cast<std::uint64_t>(*v);
  }

  std::vector<std::pair<std::uint64_t, std::uint64_t>> index;
  if (const PdfObject* io = dict.get("Index")) {
    const Array* ia = io->as_array();
    if (ia == nullptr) return fail(CoreError::xref(0, "/Index is not an array"));
    if (ia->size() % 2 != 0) return fail(CoreError::xref(0, "/Index must have an even length"));
    // Pairs of first number and count: [0 1 50 2] describes objects 0, 50 and 51, whose rows
    // follow one another in the data without gaps.
    for (std::size_t i = 0; i < ia->size(); i += 2) {
      auto start = (*ia)[i].as_int();
      if (!start || *start < 0 || static_cast<std::uint64_t>(*start) > kU32Max) {
        return fail(CoreError::xref(0, "/Index start not a u32"));
      }
      auto count = (*ia)[i + 1].as_int();
      if (!count || *count < 0 || static_cast<std::uint64_t>(*count) > kU32Max) {
        return fail(CoreError::xref(0, "/Index count not a u32"));
      }
      index.emplace_back(static_cast<std::uint64_t>(*start), static_cast<std::uint64_t>(*count));
    }
  } else {
    // Without /Index the rows cover the numbers from 0 up to /Size - 1.
    index.emplace_back(0, size);
  }

  // The parser leaves the body in the source; it is decoded from there.
  auto body = detail::body_bytes(*stream, source);
  if (!body) return fail(CoreError::xref(o, "xref stream body not materialized"));
  // Declared out here because `data` may view the decoded bytes held in it, and the row loop below
  // still reads them.
  Bytes storage;
  BytesView data;
  if (stream->is_decoded()) {
    data = *body;
  } else {
    auto decoded = detail::decode_general(dict, *body, limits, storage);
    if (!decoded) return fail(std::move(decoded.error()));
    data = *decoded;
  }

  XrefSection section;
  // Rounds down, so bytes left over after the last whole row are ignored.
  const std::uint64_t rows_available = data.size() / row;
  // Runs on across the subsections and is not reset for each one, as the data is one sequence of
  // rows.
  std::uint64_t next_row = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  for (const auto& [start, count] : index) {
    // Reserve no more than the data can hold, so a huge /Index count cannot
    // allocate before the short data is noticed.
    section.entries.reserve(section.entries.size() +
                            static_cast<std::size_t>(std::min(count, rows_available - std::min(rows_available, next_row))));
    for (std::uint64_t k = 0; k < count; ++k) {
      if (next_row >= rows_available) return fail(CoreError::xref(o, "xref stream data shorter than /Index implies"));
      const unsigned char* r = bytes + next_row * row;
      ++next_row;
      // A type field of width 0 means type 1. With /W [1 2 1], the row 01 01 F4 00 is an object in
      // the file at offset 500, generation 0.
      const std::uint64_t f1 = w[0] == 0 ? 1 : read_field(r, w[0]);
      const std::uint64_t f2 = read_field(r + w[0], w[1]);
      const std::uint64_t f3 = read_field(r + w[0] + w[1], w[2]);
      const std::uint64_t num = start + k;
      if (num > kU32Max) return fail(CoreError::xref(o, "xref stream object number overflow"));
      XrefEntry e;
      if (f1 == 1) {
        e = XrefEntry::in_file(f2, f3 > 65535 ? 0 : static_cast<std::uint16_t>(f3));
      } else if (f1 == 2) {
        // Both values are narrowed to 32 bits below, so a larger one is refused; cut short, it
        // would name a different stream or member.
        if (f2 > kU32Max) return fail(CoreError::xref(o, "objstm number out of range"));
        if (f3 > kU32Max) return fail(CoreError::xref(o, "objstm index out of range"));
        e = XrefEntry::in_object_stream(static_cast<std::uint32_t>(f2), static_cast<std::uint32_t>(f3));
      }
      // Rows of type 0 or an unknown type are listed too, with the default entry, so merging keeps
      // an older section from supplying that number.
      section.entries.emplace_back(static_cast<std::uint32_t>(num), e);
    }
  }
  // The stream's dictionary doubles as the trailer, so keys such as /W and /Index come along with
  // /Root and /Prev.
  section.trailer = dict;
  return section;
}

}  // namespace

// `pos` must be exactly at the "xref" keyword; unlike read_section_at, this skips no white space
// ahead of it.
Result<XrefSection> read_table(BytesView source, std::uint64_t pos) {
  std::uint64_t end = 0;
  return read_table_at(source, pos, end);
}

Result<Dictionary> read_trailer(BytesView source, std::uint64_t pos) {
  std::uint64_t end = 0;
  return read_trailer_at(source, pos, end);
}

Result<XrefSection> read_stream(BytesView source, std::uint64_t offset, const Limits& limits) {
  std::uint64_t end = 0;
  return read_stream_at(source, offset, limits, end);
}

void merge_section(XrefTable& table, const XrefSection& section) {
  table.entries.reserve(table.entries.size() + section.entries.size());
  // try_emplace leaves a number that is already listed alone, so callers must merge from newest to
  // oldest. Within one section the first of two duplicate entries wins as well.
  for (const auto& [num, e] : section.entries) table.entries.try_emplace(num, e);
  // Until a trailer with keys has been merged, the next one is taken over whole.
  if (table.trailer.empty()) {
    table.trailer = section.trailer;
    return;
  }
  // Both dictionaries are sorted: add the keys the table lacks in one pass
  // (inserting one by one would be quadratic for a crafted huge trailer).
  std::vector<Dictionary::Entry> merged;
  // Merging {B, C, D} into {A, C} gives A, B, C, D, with C keeping the table's value. The flag
  // spares rebuilding the dictionary when the section brings no new key.
  bool added = false;
  const auto& have = table.trailer.entries();
  auto it = have.begin();
  for (const auto& entry : section.trailer) {
    while (it != have.end() && it->first < entry.first) merged.push_back(*it++);
    if (it != have.end() && it->first == entry.first) continue;
    merged.push_back(entry);
    added = true;
  }
  if (!added) return;
  merged.insert(merged.end(), it, have.end());
  // `have` and `it` refer to the old dictionary, so the rest must be copied out before this
  // assignment replaces it.
  table.trailer = Dictionary::from_entries(std::move(merged));
}

// Free entries are included, so a listed number need not have an object behind it.
std::vector<std::uint32_t> sorted_numbers(const XrefTable& table) {
  std::vector<std::uint32_t> out;
  out.reserve(table.entries.size());
  for (const auto& [num, e] : table.entries) out.push_back(num);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace pagewren::core::xref
