/*
 * Fetches stream objects, their stored bytes and their subtype for the image code, passing core
 * errors on as ImageError; the functions share no state.
 */
#include "image/stream_access.h"

#include "core/writer.h"

namespace pagewren::image::getpixmap {

Result<core::PdfStream> load_stream(core::DocumentStore& store, std::uint32_t number, std::uint16_t generation) {
  auto object = store.resolve(number, generation);
  if (!object) return fail(ImageError::from_core(std::move(object.error())));
  // A reference that resolves to no object ends in the same error as an object of another type.
  const core::PdfStream* stream = *object ? (*object)->as_stream() : nullptr;
  if (stream == nullptr) return fail(ImageError::invalid_argument("object is not a stream"));
  return *stream;
}

Result<StoredStream> stream_raw_bytes(core::DocumentStore& store, const core::PdfStream& stream) {
  auto bytes = core::writer::stream_bytes(store, stream);
  if (!bytes) return fail(ImageError::from_core(std::move(bytes.error())));
  // This dictionary, not the one in stream, matches the returned bytes.
  return StoredStream{std::move(bytes->bytes), std::move(bytes->dict)};
}

std::optional<std::string> dict_subtype(const core::Dictionary& dict) {
  const core::PdfObject* v = dict.get("Subtype");
  if (v == nullptr || !v->is_name()) return std::nullopt;
  return *v->as_name();
}

}  // namespace pagewren::image::getpixmap
