/*
 * Both kinds of save run the same sequence: shared fonts are finished in the store, the core
 * writer turns the store into bytes, and a common last step returns those bytes or puts them in a
 * file. A core error at any stage becomes an ApiError and ends the save, so the path is not
 * touched until the output is complete.
 */
#include "api/save.h"

#include <utility>

#include "core/file_write.h"
#include "edit/shared_fonts.h"

namespace pagewren::api {

namespace {

Result<core::Bytes> written(core::Result<core::Bytes> bytes, const std::string* path) {
  if (!bytes) return fail(ApiError::from_core(std::move(bytes.error())));
  if (path == nullptr) return std::move(*bytes);
  auto done = core::write_file_atomic(*path, *bytes);
  if (!done) {
    ApiError e = ApiError::from_core(std::move(done.error()));
    // Only Io errors get the path attached; other kinds stay as from_core made them.
    if (e.kind == ApiErrorKind::Io) e.path = *path;
    return fail(std::move(e));
  }
  return core::Bytes();
}

}  // namespace

Result<core::Bytes> save_full(const Document& doc, const SaveRequest& request, const std::string* path,
                              std::vector<SaveWarning>& warnings) {
  // Must precede write_full, which reads the same store, or the finished font programs would miss
  // the output.
  if (auto ok = edit::shared_fonts::finish(*doc.store); !ok) return fail(ApiError::from_core(std::move(ok.error())));
  core::writer::SaveOptions options;
  options.garbage = request.garbage > 4 ? 4 : request.garbage;
  options.deflate = request.deflate;
  options.object_streams = request.use_objstms.value_or(core::writer::has_object_streams(*doc.store));
  // An absent, negative, 0 or 1 code skips this block, leaving the passwords and permissions
  // unused.
  if (request.encryption && *request.encryption >= 2) {
    const std::int32_t code = *request.encryption;
    // This bound keeps code - 2 inside the four entries of kMethods: code 4 picks index 2, Aes128.
    if (code >= 6) return fail(ApiError::unsupported("unsupported encryption method: " + std::to_string(code)));
    static constexpr crypto::EncryptionMethod kMethods[] = {
        crypto::EncryptionMethod::Rc4_128, crypto::EncryptionMethod::Rc4_128, crypto::EncryptionMethod::Aes128,
        crypto::EncryptionMethod::Aes256};
    core::EncryptionOptions enc;
    enc.user_password.assign(request.user_password.begin(), request.user_password.end());
    enc.owner_password.assign(request.owner_password.begin(), request.owner_password.end());
    enc.permissions = request.permissions;
    enc.method = kMethods[code - 2];
    options.encryption = std::move(enc);
  }
  return written(core::writer::write_full(*doc.store, options, &warnings), path);
}

Result<core::Bytes> save_incremental(const Document& doc, const std::string* path) {
  if (auto ok = edit::shared_fonts::finish(*doc.store); !ok) return fail(ApiError::from_core(std::move(ok.error())));
  return written(core::writer::write_incremental(*doc.store, core::writer::SaveOptions{}), path);
}

}  // namespace pagewren::api
