#pragma once
// Object streams (/Type /ObjStm): a header of (object number, offset) pairs
// followed by the member objects, all inside one encoded stream.
//
// read_header decodes the container and parses its header; object_at parses
// one member. Nothing is cached here: the object loader keeps its own cache.
// Every Xref error of this module carries offset 0.
#include <cstdint>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/object.h"

namespace pagewren::core {

struct ObjectStream {
  // The header's (object number, offset) pairs in header order, exactly /N.
  std::vector<std::pair<std::uint32_t, std::uint64_t>> pairs;
  // The decoded bytes of the stream.
  Bytes data;
  // /First: where in `data` the members begin; member offsets count from it.
  std::uint64_t first = 0;
};

namespace objstm {

// Decodes and reads an object stream. `dict` is the stream dictionary as
// stored (nothing is resolved), `encoded` its body as written in the file.
// Errors: "object stream missing /N" (/N not a direct non-negative integer),
// limit exceeded: objstm-objects (/N above limits.max_objstm_objects, checked
// before decoding), "object stream missing /First", the decoder's errors,
// Unsupported with the filter's name when the chain reaches an image filter,
// "objstm header: expected object number", "objstm object number out of
// range", "objstm header: expected offset".
Result<ObjectStream> read_header(const Dictionary& dict, BytesView encoded, const Limits& limits);

// The same for a parsed stream. Its body must be held in memory: a Source
// body fails with "object stream body not materialized". A Decoded body is
// taken as already decoded.
Result<ObjectStream> read_header(const PdfStream& stream, const Limits& limits);

// The member at `index`, parsed. Its slice runs from first + offset[index]
// to first + offset[index + 1] (or the end of the data). Errors: "objstm
// index out of range", "objstm offset overflow", "objstm object slice out of
// range", "malformed object inside object stream".
Result<PdfObject> object_at(const ObjectStream& stream, std::uint64_t index);

}  // namespace objstm
}  // namespace pagewren::core
