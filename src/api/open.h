#pragma once
// Opening documents: the whole source is read into one shared buffer and
// parsed from memory, with repair of damaged cross-reference data allowed.
#include <cstdint>
#include <string>

#include "api/document.h"
#include "api/error.h"
#include "core/error.h"
#include "core/object.h"

namespace pagewren::api {

// The whole file at `path`. A file-system failure (missing file, a
// directory, no permission) is the Io error "{description} (os error {n})"
// naming the path.
Result<core::Bytes> read_file(const std::string& path);

// The whole regular file at `path`, at most `max_bytes` long. Opened without
// blocking; anything but a regular file is the Io error "not a regular file",
// a longer one "file is larger than {max_bytes} bytes", both at once.
Result<core::Bytes> read_regular_file(const std::string& path, std::uint64_t max_bytes);

// The parse limits of every document the Python module opens.
inline constexpr core::Limits kOpenLimits{
    4294967296ULL, 8388608ULL, 1073741824ULL, 4294967296ULL, 1048576ULL, 200ULL, 256ULL,
};

// Parses the buffer and wraps the store as a facade document.
Result<Document> open_source(core::SharedBytes source, const core::Limits& limits);
// open_source over the caller's bytes, taken over as the document's buffer.
Result<Document> open_bytes(core::Bytes bytes, const core::Limits& limits);

// read_file, then open_source.
Result<Document> open_path(const std::string& path, const core::Limits& limits);

// A new PDF without pages: a catalog and an empty page tree, ready for
// pages to be inserted or imported.
Result<Document> new_document(const core::Limits& limits);

}  // namespace pagewren::api
