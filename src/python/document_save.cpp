// The Document members that write the document out: full and incremental
// saves to a path or to bytes. The writer runs without the interpreter lock;
// saves never change the document.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/file_write.h"
#include "core/store.h"
#include "core/writer.h"
#include "python/document.h"
#include "python/errors.h"

namespace pagewren::pyapi {

namespace {

using api::Document;
using py::Given;
using py::Result;

// The keyword arguments shared by save and tobytes.
struct SaveArgs {
  std::uint8_t garbage = 0;
  bool deflate = false;
  bool incremental = false;
  std::optional<std::int32_t> encryption;
  std::optional<std::string> owner_pw;
  std::optional<std::string> user_pw;
  std::int32_t permissions = -1;
};

// Options for a full save, or a raised PdfUnsupportedError for an encryption
// code the writer does not know.
Result<core::writer::SaveOptions> full_options(const SaveArgs& args) {
  core::writer::SaveOptions options;
  options.garbage = args.garbage > 4 ? 4 : args.garbage;
  options.deflate = args.deflate;
  if (args.encryption && *args.encryption >= 2) {
    const std::int32_t code = *args.encryption;
    if (code >= 6) {
      PyObject* type = exception_type(PdfException::Unsupported);
      if (!type) return py::fail();
      return py::raise(type, "unsupported encryption method: " + std::to_string(code));
    }
    static constexpr crypto::EncryptionMethod kMethods[] = {
        crypto::EncryptionMethod::Rc4_128, crypto::EncryptionMethod::Rc4_128,
        crypto::EncryptionMethod::Aes128, crypto::EncryptionMethod::Aes256};
    core::EncryptionOptions enc;
    const std::string user = args.user_pw.value_or("");
    const std::string owner = args.owner_pw.value_or("");
    enc.user_password.assign(user.begin(), user.end());
    enc.owner_password.assign(owner.begin(), owner.end());
    enc.permissions = args.permissions;
    enc.method = kMethods[code - 2];
    options.encryption = std::move(enc);
  }
  return options;
}

// Objects that could not be read were written as null: one RuntimeWarning
// each (the first few, then a count), as the save itself succeeded.
Result<py::None> warn_damaged(const std::vector<core::writer::SaveWarning>& warnings) {
  constexpr std::size_t kShown = 10;
  for (std::size_t i = 0; i < warnings.size() && i < kShown; ++i) {
    const std::string text = "object " + std::to_string(warnings[i].number) +
                             " could not be read and was written as null: " + warnings[i].text;
    if (PyErr_WarnEx(PyExc_RuntimeWarning, text.c_str(), 1) < 0) return py::fail();
  }
  if (warnings.size() > kShown) {
    const std::string text =
        std::to_string(warnings.size() - kShown) + " more objects could not be read and were written as null";
    if (PyErr_WarnEx(PyExc_RuntimeWarning, text.c_str(), 1) < 0) return py::fail();
  }
  return py::None{};
}

Result<core::Bytes> write_full(const Document& self, const core::writer::SaveOptions& options,
                               const std::string* path) {
  std::vector<core::writer::SaveWarning> warnings;
  auto out = py::without_gil([&]() -> api::Result<core::Bytes> {
    auto bytes = core::writer::write_full(*self.store, options, &warnings);
    if (!bytes) return api::fail(api::ApiError::from_core(std::move(bytes.error())));
    if (path) {
      auto written = core::write_file_atomic(*path, *bytes);
      if (!written) return api::fail(api::ApiError::from_core(std::move(written.error())));
      return core::Bytes();
    }
    return std::move(*bytes);
  });
  if (!out) return api_error_to_pyerr(std::move(out.error()));
  if (!warn_damaged(warnings)) return py::fail();
  return std::move(*out);
}

// The incremental update, returned or, with a path, written to it.
Result<core::Bytes> write_incremental(const Document& self, const std::string* path) {
  auto out = py::without_gil([&]() -> api::Result<core::Bytes> {
    auto bytes = core::writer::write_incremental(*self.store, core::writer::SaveOptions{});
    if (!bytes) return api::fail(api::ApiError::from_core(std::move(bytes.error())));
    if (path) {
      auto written = core::write_file_atomic(*path, *bytes);
      if (!written) return api::fail(api::ApiError::from_core(std::move(written.error())));
      return core::Bytes();
    }
    return std::move(*bytes);
  });
  if (!out) return api_error_to_pyerr(std::move(out.error()));
  return std::move(*out);
}

SaveArgs collect(Given<std::uint8_t> garbage, Given<bool> deflate, Given<bool> incremental,
                 std::optional<std::int32_t> encryption, std::optional<std::string> owner_pw,
                 std::optional<std::string> user_pw, Given<std::int32_t> permissions) {
  SaveArgs a;
  a.garbage = garbage.value_or(0);
  a.deflate = deflate.value_or(false);
  a.incremental = incremental.value_or(false);
  a.encryption = encryption;
  a.owner_pw = std::move(owner_pw);
  a.user_pw = std::move(user_pw);
  a.permissions = permissions.value_or(-1);
  return a;
}

Result<py::None> save(const Document& self, std::string path, Given<std::uint8_t> garbage,
                      Given<bool> deflate, Given<bool> incremental,
                      std::optional<std::int32_t> encryption, std::optional<std::string> owner_pw,
                      std::optional<std::string> user_pw, Given<std::int32_t> permissions) {
  SaveArgs a = collect(garbage, deflate, incremental, encryption, std::move(owner_pw),
                       std::move(user_pw), permissions);
  if (a.incremental) {
    if (!write_incremental(self, &path)) return py::fail();
    return py::None{};
  }
  auto options = full_options(a);
  if (!options) return py::fail();
  auto done = write_full(self, *options, &path);
  if (!done) return py::fail();
  return py::None{};
}

Result<py::Object> to_pybytes(const core::Bytes& bytes) {
  py::Object out = py::Object::steal(
      PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size())));
  if (!out) return py::fail();
  return out;
}

Result<py::Object> tobytes(const Document& self, Given<std::uint8_t> garbage, Given<bool> deflate,
                           Given<bool> incremental, std::optional<std::int32_t> encryption,
                           std::optional<std::string> owner_pw, std::optional<std::string> user_pw,
                           Given<std::int32_t> permissions) {
  SaveArgs a = collect(garbage, deflate, incremental, encryption, std::move(owner_pw),
                       std::move(user_pw), permissions);
  if (a.incremental) {
    auto bytes = write_incremental(self, nullptr);
    if (!bytes) return py::fail();
    return to_pybytes(*bytes);
  }
  auto options = full_options(a);
  if (!options) return py::fail();
  auto bytes = write_full(self, *options, nullptr);
  if (!bytes) return py::fail();
  return to_pybytes(*bytes);
}

Result<py::None> save_incr(const Document& self, std::string path) {
  if (!write_incremental(self, &path)) return py::fail();
  return py::None{};
}

}  // namespace

std::vector<PyMethodDef> document_save_methods() {
  using py::def;
  return {
      def<&save,
          "save($self, path, *, garbage=0, deflate=False, incremental=False, encryption=None, "
          "owner_pw=None, user_pw=None, permissions=-1)",
          "Writes the document to a path: a full save (garbage 0-4, deflate compresses every "
          "stream that has no filter, encryption codes 2-5 with passwords and permissions) or, "
          "with incremental, the opened file followed by the changes. A full save of an "
          "unlocked encrypted document without encryption= writes it unencrypted. A symbolic "
          "link is followed and kept, the file keeps its permissions, and the old file stays "
          "intact when the save fails. The document itself is not changed.">(),
      def<&tobytes,
          "tobytes($self, *, garbage=0, deflate=False, incremental=False, encryption=None, "
          "owner_pw=None, user_pw=None, permissions=-1)",
          "The bytes that save would write. A full save of an unlocked encrypted document "
          "without encryption= is unencrypted.">(),
      def<&save_incr, "saveIncr($self, path)",
          "Writes the opened file followed by the changes to a path.">(),
  };
}

}  // namespace pagewren::pyapi
