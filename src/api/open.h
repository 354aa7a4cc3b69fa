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
// directory, no permission) is the Io error "{description} (os error {n})".
Result<core::Bytes> read_file(const std::string& path);

// The whole regular file at `path`, at most `max_bytes` long. Opened without
// blocking; anything but a regular file is the Io error "not a regular file",
// a longer one "file is larger than {max_bytes} bytes", both at once.
Result<core::Bytes> read_regular_file(const std::string& path, std::uint64_t max_bytes);

// Parses the buffer and wraps the store as a facade document.
Result<Document> open_source(core::SharedBytes source, const core::Limits& limits);

// read_file, then open_source.
Result<Document> open_path(const std::string& path, const core::Limits& limits);

}  // namespace pagewren::api
