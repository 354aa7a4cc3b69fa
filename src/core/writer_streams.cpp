/*
 * Moves the non-stream objects of a save into deflated object streams and writes the
 * cross-reference stream that locates them. pack_object_streams takes objects out of the caller's
 * map, puts the new streams in and returns a PackedMap; that result sets the length
 * pad_to_packed_numbers fills up to and supplies the type 2 rows of append_xref_stream. Packing
 * has to come first, and append_xref_stream after the other objects are in the output, because its
 * rows need their offsets and its own offset is the output's length at the call.
 */
#include "core/writer_streams.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "core/filters.h"
#include "core/serialize.h"

namespace pagewren::core::writer {

namespace {

// Bytes needed to hold `v` big-endian (at least 1).
int width_of(std::uint64_t v) {
  // The bound on w keeps the shift below 64 bits: 255 gives 1, 256 gives 2, and a value that uses
  // its top byte stops at 8.
  int w = 1;
  while (w < 8 && (v >> (8 * w)) != 0) ++w;
  return w;
}

void append_big_endian(Bytes& out, std::uint64_t v, int width) {
  for (int i = width - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Rows of `columns` bytes behind the PNG "up" predictor: each row starts
// with the filter type 2 and holds its differences to the row above, which
// turns the slowly growing offsets of a table into runs that deflate well.
Bytes predict_up(BytesView rows, std::size_t columns) {
  // `rows` must hold whole rows and `columns` must not be 0; the reserve allows for one filter
  // byte per row.
  Bytes out;
  out.reserve(rows.size() + rows.size() / columns + 1);
  for (std::size_t at = 0; at < rows.size(); at += columns) {
    out += '\x02';
    for (std::size_t i = 0; i < columns; ++i) {
      // The first row is compared with zeros. Differences wrap modulo 256: with two columns, 01 10
      // followed by 01 20 becomes 02 01 10 02 00 10.
      const auto above = at >= columns ? static_cast<unsigned char>(rows[at - columns + i]) : 0u;
      out += static_cast<char>(static_cast<unsigned char>(rows[at + i]) - above);
    }
  }
  return out;
}

// Free numbers between two listed objects that are written as free entries
// rather than starting a new subsection (as in the classic table).
constexpr std::uint64_t kBridgedGap = 32;

}  // namespace

Result<PackedMap> pack_object_streams(ObjectMap& map, std::uint32_t first_number, std::uint32_t highest_packed) {
  // The numbers are collected before anything moves, because the loop below both erases from `map`
  // and adds to it.
  std::vector<std::uint32_t> members;
  for (const auto& [n, obj] : map) {
    if (n > highest_packed) break;
    if (!obj.is_stream()) members.push_back(n);
  }
  PackedMap packed;
  std::uint32_t number = first_number;
  for (std::size_t start = 0; start < members.size(); start += kObjectsPerStream) {
    // Refusing the maximum keeps ++number from wrapping. On this failure the groups packed so far
    // have already left their old places in `map`.
    if (number == 0 || number == std::numeric_limits<std::uint32_t>::max()) {
      return fail(CoreError::unsupported("no object number left for object streams"));
    }
    const std::size_t end = std::min(members.size(), start + kObjectsPerStream);
    Bytes header, body;
    for (std::size_t i = start; i < end; ++i) {
      const std::uint32_t n = members[i];
      if (i > start) {
        header += ' ';
        body += '\n';
      }
      serialize::write_integer(header, n);
      header += ' ';
      // Offsets count from /First and are taken after the separator is added: object 3 written as
      // "true" and then object 5 give the header "3 0 5 5".
      serialize::write_integer(header, static_cast<std::int64_t>(body.size()));
      auto at = map.find(n);
      serialize::write_object(body, at->second);
      map.erase(at);
      packed.emplace(n, PackedEntry{number, static_cast<std::uint32_t>(i - start)});
    }
    header += '\n';
    // Measured after the closing line feed, so /First points exactly at the first member.
    const auto first = static_cast<std::int64_t>(header.size());
    header += body;
    Dictionary dict;
    dict.set("Type", PdfObject::name("ObjStm"));
    dict.set("N", PdfObject(static_cast<std::int64_t>(end - start)));
    dict.set("First", PdfObject(first));
    dict.set("Filter", PdfObject::name("FlateDecode"));
    // emplace keeps an object that already has this number, so the numbers from `first_number` on
    // must be unused in `map`.
    map.emplace(number, PdfObject(PdfStream{StreamEncoded{make_shared_bytes(filters::deflate_encode(header))},
                                            std::move(dict)}));
    ++number;
  }
  return packed;
}

void pad_to_packed_numbers(Bytes& out, const PackedMap& packed) {
  if (packed.empty()) return;
  const std::uint64_t need = packed.rbegin()->first;
  if (out.size() >= need) return;
  // A comment: "%", spaces, a line feed.
  const std::size_t line = static_cast<std::size_t>(std::max<std::uint64_t>(need - out.size(), 2));
  // Two bytes are the shortest comment. At length 10 with 15 needed, this adds "%", three spaces
  // and a line feed; with 11 needed the output ends at 12.
  out += '%';
  out.append(line - 2, ' ');
  out += '\n';
}

void append_xref_stream(Bytes& out, std::uint32_t number,
                        std::span<const std::pair<std::uint32_t, std::uint64_t>> offsets, const PackedMap& packed,
                        const TrailerFields& fields) {
  // Taken before anything is appended, since the stream lists itself at this position.
  const std::uint64_t self_offset = out.size();
  // Every listed number with its entry: (type, field 2, field 3).
  struct Entry {
    std::uint32_t number;
    std::uint8_t type;
    std::uint64_t f2;
    std::uint64_t f3;
  };
  std::vector<Entry> entries;
  entries.reserve(offsets.size() + packed.size() + 1);
  auto in_use = offsets.begin();
  auto in_stream = packed.begin();
  // Merges two ascending lists into one; a number must not occur in both.
  while (in_use != offsets.end() || in_stream != packed.end()) {
    if (in_stream == packed.end() || (in_use != offsets.end() && in_use->first < in_stream->first)) {
      entries.push_back({in_use->first, 1, in_use->second, 0});
      ++in_use;
    } else {
      entries.push_back({in_stream->first, 2, in_stream->second.stream, in_stream->second.index});
      ++in_stream;
    }
  }
  // Placed last without sorting, so `number` must be above all the others.
  entries.push_back({number, 1, self_offset, 0});

  std::uint64_t max2 = 0, max3 = 0;
  for (const Entry& e : entries) {
    max2 = std::max(max2, e.f2);
    max3 = std::max(max3, e.f3);
  }
  // One width per field serves all rows, and the maxima include the stream's own offset.
  const int w2 = width_of(max2), w3 = width_of(max3);
  const std::size_t columns = static_cast<std::size_t>(1 + w2 + w3);

  // Subsections over runs of listed numbers, object 0 (free) heading the
  // first; short gaps are bridged with free entries.
  Bytes rows;
  Array index;
  auto row = [&](std::uint8_t type, std::uint64_t f2, std::uint64_t f3) {
    rows += static_cast<char>(type);
    append_big_endian(rows, f2, w2);
    append_big_endian(rows, f3, w3);
  };
  std::size_t i = 0;
  std::uint64_t start = 0;
  bool with_zero = true;
  while (true) {
    std::size_t j = i;
    std::uint64_t end = with_zero ? 1 : start;
    // `end` is one past the last number covered. After object 2 it is 3, so 35 (gap 32) joins this
    // subsection while 40 (gap 37) opens the next.
    while (j < entries.size() && entries[j].number - end <= kBridgedGap) {
      end = std::uint64_t{entries[j].number} + 1;
      ++j;
    }
    index.push_back(PdfObject(static_cast<std::int64_t>(start)));
    index.push_back(PdfObject(static_cast<std::int64_t>(end - start)));
    std::uint64_t next = start;
    if (with_zero) {
      row(0, 0, 0);
      next = 1;
    }
    for (std::size_t k = i; k < j; ++k) {
      for (; next < entries[k].number; ++next) row(0, 0, 0);
      row(entries[k].type, entries[k].f2, entries[k].f3);
      next = std::uint64_t{entries[k].number} + 1;
    }
    if (j == entries.size()) break;
    i = j;
    // Starting on a listed number makes its gap 0, so each further round consumes at least one
    // entry.
    start = entries[j].number;
    with_zero = false;
  }

  Dictionary dict = build_trailer(fields);
  dict.set("Type", PdfObject::name("XRef"));
  dict.set("W", PdfObject(Array{PdfObject(1), PdfObject(w2), PdfObject(w3)}));
  dict.set("Index", PdfObject(std::move(index)));
  dict.set("Filter", PdfObject::name("FlateDecode"));
  Dictionary parms;
  // Must be the row width passed to predict_up, without the filter byte, or readers would split
  // the rows wrongly.
  parms.set("Columns", PdfObject(static_cast<std::int64_t>(columns)));
  parms.set("Predictor", PdfObject(12));
  dict.set("DecodeParms", PdfObject(std::move(parms)));
  const Bytes data = filters::deflate_encode(predict_up(rows, columns));

  serialize::write_integer(out, number);
  out += " 0 obj\n";
  serialize::write_dict_with_length(out, dict, static_cast<std::int64_t>(data.size()));
  out += "\nstream\n";
  out += data;
  out += "\nendstream\nendobj\n";
}

}  // namespace pagewren::core::writer
