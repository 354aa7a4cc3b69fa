#pragma once
// Rebuilding the cross-reference table of a damaged file by scanning every
// byte for "N G obj" headers.
#include <cstdint>
#include <functional>
#include <optional>

#include "core/error.h"
#include "core/object.h"
#include "core/xref.h"

namespace pagewren::core::repair {

// Scans the whole source (offsets are absolute; the header offset plays no
// part) and returns a table of the same shape as xref::read_chain:
//  - every "N G obj" header found, the last one in the file winning for a
//    number, at most limits.max_objects distinct numbers;
//  - members of the object streams found (an object standing in the file
//    wins over a copy in an object stream; a later stream wins over an
//    earlier one); when some object stream cannot be read, the members the
//    file's cross-reference streams list for numbers not yet placed;
//  - a synthesized trailer: /Size (largest number + 1), /Root (the highest-
//    numbered /Type /Catalog object standing in the file; only when there is
//    none, the highest-numbered one inside an object stream), /Info (the
//    same for /Type /Info), and /Encrypt and /ID as the newest trailer
//    dictionary in the file states them (a "trailer" dictionary or a
//    cross-reference stream's dictionary, whichever lies later), so that an
//    encrypted file stays encrypted; where no catalog or information
//    dictionary was seen, that dictionary's /Root or /Info when its object
//    is in the table.
// Appends to `diagnostics`: repairs of kind 0 (objects found), 4 (members
// from object streams), 2 (catalog located), 1 (trailer synthesized); issues
// of kind 8 for each object stream that cannot be read.
// Fails only when no header is found: Xref at 0, "object scan found no
// indirect objects".
//
// The bodies of an encrypted file's object streams are ciphertext: given
// `decrypt`, each body found is passed through it (by the stream's number
// and generation) before it is decoded; a body it refuses counts as
// unreadable. `unread_streams`, when given, receives the number of object
// streams that could not be read.
using StreamDecrypt = std::function<std::optional<Bytes>(std::uint32_t number, std::uint16_t generation,
                                                         BytesView body)>;
Result<XrefTable> scan(BytesView source, const Limits& limits, Diagnostics& diagnostics,
                       const StreamDecrypt* decrypt = nullptr, std::uint64_t* unread_streams = nullptr);

}  // namespace pagewren::core::repair
