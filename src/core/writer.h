#pragma once
// Saving a document: the whole file (optionally compressed, cleaned of
// unreachable and duplicate objects, and encrypted) or an incremental update
// appended to the bytes the document was opened from.
//
// Savers only read the store: its change set, trailer overrides and objects
// stay as they are. Every object of a full save is written as generation 0,
// in ascending number order, with one classic cross-reference table.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/object.h"
#include "core/security.h"

namespace pagewren::core {
class DocumentStore;
}

namespace pagewren::core::writer {

struct SaveOptions {
  // Absent: the output is not encrypted.
  std::optional<EncryptionOptions> encryption;
  // Compress the stream bodies that are not yet encoded: those held
  // decoded and those without a /Filter. Bodies with a filter keep their
  // bytes.
  bool deflate = false;
  // 0: no garbage pass; 1 to 4 (values above 4 act as 4).
  std::uint8_t garbage = 0;
  // Pack the objects that are not streams into deflated object streams and
  // write a deflated cross-reference stream instead of the classic table
  // (the header then names at least version 1.5). Full saves only.
  bool object_streams = false;
};

// The objects the trailer refers to.
struct SaveRoots {
  std::optional<std::uint32_t> root;
  std::optional<std::uint32_t> info;
  std::optional<std::uint32_t> encrypt;
  friend bool operator==(const SaveRoots&, const SaveRoots&) = default;
};

using FileId = std::array<std::uint8_t, 16>;

struct TrailerFields {
  std::uint32_t size = 1;
  std::uint32_t root = 0;
  std::optional<std::uint32_t> info;
  std::optional<std::uint32_t> encrypt;
  std::array<FileId, 2> id{};
};

// Objects about to be written, by number, stream bodies held in memory.
using ObjectMap = std::map<std::uint32_t, PdfObject>;

// A stored object that could not be read and was written as null.
struct SaveWarning {
  std::uint32_t number = 0;
  std::string text;  // the load error's display text
};

// The complete file. Errors: Xref "cannot save: trailer has no /Root";
// NeedsPassword while the document is encrypted and still locked; errors of
// loading an object other than damage to the object itself; Crypto when a
// new encryption cannot be set up.
// A stored object that cannot be parsed, decoded or found where the table
// says (damage) is written as null and reported in `warnings` when given; an
// object the table lists but the file lacks is left out. A document whose
// file is encrypted and whose password was accepted is written without
// encryption unless `options.encryption` asks for a new one.
// The table (or cross-reference stream) lists the written objects in
// subsections over runs of numbers in use, so its size follows the objects,
// not the largest number.
// The source's object streams are not written (unless edited): their
// members are written as objects of their own (or packed anew with
// `object_streams`), and the containers would otherwise carry the old bytes
// of members deleted since (with or without a garbage pass).
// With a garbage pass, a destination (of an outline item, link, action or
// named destination) that leads to a page object no longer in the page tree
// is written as null, so removed pages are not kept in the file by it.
Result<Bytes> write_full(DocumentStore& store, const SaveOptions& options,
                         std::vector<SaveWarning>* warnings = nullptr);

// The source bytes followed by the change set, a cross-reference section
// listing only those objects and a trailer with /Prev. Uses `deflate` only.
// Errors: IncrementalNeedsCleanParse for a repaired or redacted document;
// the Xref errors of finding startxref; "cannot save: trailer has no /Root";
// NeedsPassword for a locked encrypted document; Unsupported when changed
// objects of an encrypted document would have to be encrypted.
Result<Bytes> write_incremental(DocumentStore& store, const SaveOptions& options);

// Whether write_incremental would pass its clean-parse check.
bool can_save_incrementally(const DocumentStore& store);

// Whether the file the document was opened from keeps objects in object
// streams.
bool has_object_streams(const DocumentStore& store);

// 16-byte identifier hash of `bytes` (64-bit FNV-1a of the bytes and of the
// length, then a position-salted second lane).
FileId id_hash(BytesView bytes);

// The first /ID element: a direct 16-byte string at the head of the parsed
// trailer's direct /ID array, otherwise id_hash of the source bytes.
FileId first_id(const DocumentStore& store);

// A deep copy whose stream bodies are held in memory: a Source body becomes
// an Encoded copy of its range; a Decoded body keeps its bytes and loses the
// general filters it no longer carries (see clean_decoded_filters).
Result<PdfObject> materialise(DocumentStore& store, const PdfObject& object);

struct StreamBytes {
  Bytes bytes;
  Dictionary dict;
  bool encoded = false;  // false: the bytes are held decoded
};

// A stream's body bytes with a copy of its dictionary. Source ranges are
// checked: SourceOutOfBounds "slice length overflow" or "slice past end of
// source". A decoded body's dictionary is cleaned of stale filters.
Result<StreamBytes> stream_bytes(DocumentStore& store, const PdfStream& stream);

// For bytes that were decoded up to the first image filter: removes from
// /Filter (and the matching /DecodeParms or /DP entries) the general filters
// in front of the first image filter (or of an unknown filter). An emptied
// /Filter is removed with its parameters; a one-element array becomes its
// element.
void clean_decoded_filters(Dictionary& dict);

// Puts /FlateDecode first in /Filter; a present /DecodeParms gets a null
// entry in front so the parameters stay with their filters.
void add_flate_filter(Dictionary& dict);

// /Size, /Root, /Info and /Encrypt when present, /ID as two hex strings.
Dictionary build_trailer(const TrailerFields& fields);

// Maximal runs of consecutive numbers, in order.
std::vector<std::vector<std::uint32_t>> group_runs(std::span<const std::uint32_t> ascending);

// The garbage pass: drops objects unreachable from the roots (level 1),
// merges duplicates (3: not streams; 4: streams too) and renumbers densely
// from 1 (2 and up). References that name no kept object become null once
// numbers are compacted. Never fails.
std::pair<SaveRoots, ObjectMap> collect_garbage(ObjectMap objects, SaveRoots roots, std::uint8_t level);

// The bytes of an empty document: the catalog, an empty page tree and an
// exact cross-reference table. New documents are opened from it.
std::string empty_pdf_bytes();

}  // namespace pagewren::core::writer
