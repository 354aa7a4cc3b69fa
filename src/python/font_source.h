#pragma once
// A font argument of the Python calls that take one (Font, insert_text,
// insert_textbox, insert_font, markdown_to_pdf): a path (str or any
// os.PathLike) or the program's bytes (bytes, bytearray, any buffer, or a
// sequence of ints). A path is read with the interpreter lock released;
// errors about a file name it: FileNotFoundError and OSError carry it as
// `filename`, font refusals read "<call>: <path>: <reason>".
#include <optional>
#include <string>
#include <string_view>

#include "api/error.h"
#include "python/frame.h"

namespace pagewren::pyapi {

struct FontSource {
  std::optional<std::string> path;  // file system encoding
  std::string bytes;                // the program, when no path was given and it is no bytes object
  // A bytes object's data, read where it lies: the object never changes
  // and the caller holds it for the whole call.
  std::string_view held;
};

// The program bytes of a source: the bytes given, or the file read whole
// (call without the interpreter lock). Io errors carry the path.
api::Result<std::string> font_source_bytes(const FontSource& source);

// A font refusal of `call` about a file source, with the file named after
// the call: "<call>: <path>: <reason>" (the engine's own prefix before the
// reason is dropped). Other errors and byte sources pass unchanged.
api::ApiError name_font_file(api::ApiError e, std::string_view call, const FontSource& source);

}  // namespace pagewren::pyapi

namespace pagewren::py {

template <>
struct ArgConv<pyapi::FontSource> {
  static Result<pyapi::FontSource> convert(PyObject* o);
};

}  // namespace pagewren::py
