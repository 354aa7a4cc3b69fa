#pragma once
// The attached file of an annotation: its file specification /FS (direct or
// by reference) and the embedded-file stream its /EF /F names. Works on any
// annotation that has them, whatever its subtype.
//
// Errors (invalid arguments): "annotation has no embedded file",
// "/EF /F is not a stream", "annotation has no /FS file spec"; a stream
// whose filters end in an image filter is Unsupported with the filter's
// name; decoding and limit errors of the store pass up.
//
// Locking: update_file holds the store's edit mutex.
#include <cstdint>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/object.h"
#include "edit/annot_ref.h"

namespace pagewren::edit::annot {

struct AnnotFileInfo {
  std::string filename;     // /UF, else /F, else ""
  std::string description;  // /Desc, else ""
  std::uint64_t length = 0;  // decoded bytes; 0 when they cannot be read
};

// An /EmbeddedFile stream of the bytes, unfiltered, with /Length and
// /Params << /Size >>.
core::PdfObject embedded_file_stream(core::BytesView bytes);

// A copy of the file specification; none without one.
std::optional<core::Dictionary> file_spec(const AnnotRef& target);
// /EF /F of the file specification when it is a reference.
std::optional<core::ObjectRef> embedded_file_ref(const AnnotRef& target);
// The text of a string value; none for another kind of value.
std::optional<std::string> dict_text(const core::Dictionary& dict, std::string_view key);

core::Result<core::Bytes> get_file(const AnnotRef& target);
core::Result<AnnotFileInfo> file_info(const AnnotRef& target);
// Replaces the embedded stream's bytes (same number; its old dictionary
// entries dropped) and writes the name into /F and /UF and the
// description into /Desc, each only when given. Fails without an embedded
// file even when only names are to change. Not transactional: new bytes stay
// when a later step fails.
core::Status update_file(const AnnotRef& target, std::optional<core::Bytes> buffer,
                         const std::optional<std::string>& filename, const std::optional<std::string>& description);

}  // namespace pagewren::edit::annot
