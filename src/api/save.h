#pragma once
// Facade of saving: the whole document or an incremental update, returned as
// bytes or written to a path.
//
// A path is written atomically (core/file_write.h): the old file stays
// intact when the save fails. Saving changes nothing the document shows:
// the only objects it writes are the programs of embedded fonts shared by
// its pages, cut down to the glyphs drawn (edit/shared_fonts.h). The writer
// holds what it needs of the store's locks itself, so the binding may call
// these without the interpreter lock.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/document.h"
#include "api/error.h"
#include "core/writer.h"

namespace pagewren::api {

// What a full save writes: `garbage` 0-4 (above 4 acts as 4), `deflate`
// compresses every stream without a filter, `encryption` a method code 2-5
// (RC4 128-bit twice, AES-128, AES-256; below 2 or absent: no encryption)
// with the passwords and permission bits.
struct SaveRequest {
  std::uint8_t garbage = 0;
  bool deflate = false;
  std::optional<std::int32_t> encryption;
  std::string owner_password;
  std::string user_password;
  std::int32_t permissions = -1;
  // Pack the objects that are not streams into deflated object streams (with
  // a cross-reference stream); none: when the opened file had object
  // streams.
  std::optional<bool> use_objstms;
};

// An object that could not be read and was written as null.
using SaveWarning = core::writer::SaveWarning;

// The whole document, written to `path` when given (then the result is
// empty) or returned. Objects damaged beyond reading are written as null and
// listed in `warnings`. An encryption code above 5 is Unsupported
// "unsupported encryption method: <code>" (its display carries the kind's
// prefix).
Result<core::Bytes> save_full(const Document& doc, const SaveRequest& request, const std::string* path,
                              std::vector<SaveWarning>& warnings);

// The opened file followed by the changes, written to `path` when given
// (then the result is empty) or returned.
Result<core::Bytes> save_incremental(const Document& doc, const std::string* path);

}  // namespace pagewren::api
