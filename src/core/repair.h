#pragma once
// Rebuilding the cross-reference table of a damaged file by scanning every
// byte for "N G obj" headers.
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
//    earlier one);
//  - a synthesized trailer: /Size (largest number + 1), /Root (the highest-
//    numbered /Type /Catalog object standing in the file; only when there is
//    none, the highest-numbered one inside an object stream), /Info (the
//    same for /Type /Info), and /Encrypt and /ID as the newest trailer
//    dictionary in the file states them (a "trailer" dictionary or a
//    cross-reference stream's dictionary, whichever lies later), so that an
//    encrypted file stays encrypted.
// Appends to `diagnostics`: repairs of kind 0 (objects found), 4 (members
// from object streams), 2 (catalog located), 1 (trailer synthesized); issues
// of kind 8 for each object stream that cannot be read.
// Fails only when no header is found: Xref at 0, "object scan found no
// indirect objects".
Result<XrefTable> scan(BytesView source, const Limits& limits, Diagnostics& diagnostics);

}  // namespace pagewren::core::repair
