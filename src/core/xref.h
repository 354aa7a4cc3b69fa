#pragma once
// Cross-reference data: where each object of a document lives.
//
// The chain walk starts at the offset after the last `startxref`, reads the
// section there (a classic "xref" table with its trailer, or a
// cross-reference stream), follows /Prev to older sections and /XRefStm to
// the stream of a hybrid file, and merges everything into one XrefTable.
// The newest section wins for every object number and every trailer key.
//
// Offsets: `header_offset` is the number of bytes before "%PDF-". Every
// offset the file states (startxref, /Prev, /XRefStm, in-file entries) is
// relative to the header; the readers add `header_offset` (saturating), so
// every offset in an XrefTable is an absolute position in the source.
// Offsets in errors are absolute positions too.
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/object.h"
#include "core/seeded_hash.h"

namespace pagewren::core {

// One cross-reference entry.
struct XrefEntry {
  enum class Kind : std::uint8_t {
    Free,            // no object
    InFile,          // header "N G obj" at `offset` in the source, generation `gen`
    InObjectStream,  // member `index` of the object stream numbered `stream`
  };
  Kind kind = Kind::Free;
  std::uint64_t offset = 0;  // InFile
  std::uint16_t gen = 0;     // InFile
  std::uint32_t stream = 0;  // InObjectStream
  std::uint32_t index = 0;   // InObjectStream

  static XrefEntry free() { return {}; }
  static XrefEntry in_file(std::uint64_t offset, std::uint16_t gen) {
    XrefEntry e;
    e.kind = Kind::InFile;
    e.offset = offset;
    e.gen = gen;
    return e;
  }
  static XrefEntry in_object_stream(std::uint32_t stream, std::uint32_t index) {
    XrefEntry e;
    e.kind = Kind::InObjectStream;
    e.stream = stream;
    e.index = index;
    return e;
  }

  bool is_free() const { return kind == Kind::Free; }
  bool is_in_file() const { return kind == Kind::InFile; }
  bool is_in_object_stream() const { return kind == Kind::InObjectStream; }

  friend bool operator==(const XrefEntry&, const XrefEntry&) = default;
};

// What one section yields: entries in the order read (an object number may
// repeat; the first one counts when merged) and its trailer dictionary (for a
// cross-reference stream, the stream's dictionary).
struct XrefSection {
  std::vector<std::pair<std::uint32_t, XrefEntry>> entries;
  Dictionary trailer;
};

using XrefEntryMap = std::unordered_map<std::uint32_t, XrefEntry, SeededHash>;

// The merged table. Iteration order of `entries` carries no meaning; use
// xref::sorted_numbers for an ordered view.
struct XrefTable {
  XrefEntryMap entries;
  Dictionary trailer;

  // The entry of an object number, or nullptr.
  const XrefEntry* find(std::uint32_t num) const {
    auto it = entries.find(num);
    return it == entries.end() ? nullptr : &it->second;
  }
};

namespace xref {

// Most sections read along one /Prev chain.
inline constexpr std::uint64_t kMaxSections = 4096;
// "startxref" must lie wholly within this many bytes at the end of the file.
inline constexpr std::uint64_t kStartxrefWindow = 2048;

// The number written after the last "startxref" in the file tail, as
// written (without the header offset). Errors (Xref): "no startxref in file
// tail", "startxref offset is not a number", "startxref offset out of range".
Result<std::uint64_t> find_startxref(BytesView source);

// The chain walk: every section from startxref back along /Prev (and the
// /XRefStm stream of each hybrid section), merged newest first. A /Prev
// cycle ends the walk quietly; more than 4096 sections fail with "cross-
// reference chain too long", and so does a chain whose sections together
// read more than four times the file (sections of a sound file do not
// overlap; crafted ones that each reach to the end of the file would make
// the walk quadratic). Any unreadable section fails the whole walk.
Result<XrefTable> read_chain(BytesView source, std::uint64_t header_offset, const Limits& limits);

// Number of sections along the /Prev chain (not counting /XRefStm streams),
// at least 1, at most 4096. Never fails: an unreadable section is counted and
// ends the count; no startxref gives 1. The read budget of read_chain ends
// the count too.
std::uint64_t count_sections(BytesView source, std::uint64_t header_offset, const Limits& limits);

// A classic section whose "xref" keyword starts at `pos`, with its trailer.
// Tolerant of entry layout (entries need not be 20 bytes). In-file offsets
// are as written: the caller adds the header offset.
Result<XrefSection> read_table(BytesView source, std::uint64_t pos);

// The dictionary that starts at `pos` (just after the "trailer" keyword and
// its white space). Errors: "malformed trailer dictionary", "trailer is not
// a dictionary".
Result<Dictionary> read_trailer(BytesView source, std::uint64_t pos);

// A cross-reference stream object ("N G obj << ... >> stream ...") starting
// at `offset`. In-file offsets are as written: the caller adds the header
// offset.
Result<XrefSection> read_stream(BytesView source, std::uint64_t offset, const Limits& limits);

// Merges a section into a table, which already holds every newer section:
// numbers and trailer keys the table holds keep their value.
void merge_section(XrefTable& table, const XrefSection& section);

// Every object number of the table, free ones included, ascending.
std::vector<std::uint32_t> sorted_numbers(const XrefTable& table);

}  // namespace xref
}  // namespace pagewren::core
