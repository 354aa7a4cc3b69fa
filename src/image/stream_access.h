#pragma once
// Reading image streams from a document: an object as a stream, its bytes
// as stored with the dictionary that describes them, and its /Subtype.
#include <cstdint>
#include <optional>
#include <string>

#include "core/object.h"
#include "core/store.h"
#include "image/error.h"

namespace pagewren::image::getpixmap {

// The object as a stream (a copy of its dictionary and body). Store errors
// come back as Core; InvalidArgument "object is not a stream".
Result<core::PdfStream> load_stream(core::DocumentStore& store, std::uint32_t number, std::uint16_t generation);

// A stream's bytes as stored and the dictionary that describes them. A body
// the store holds decoded comes with the general filters it no longer
// carries removed from the dictionary. Source ranges out of bounds are Core
// errors ("slice length overflow", "slice past end of source").
struct StoredStream {
  core::Bytes bytes;
  core::Dictionary dict;
};
Result<StoredStream> stream_raw_bytes(core::DocumentStore& store, const core::PdfStream& stream);

// /Subtype when it is a direct name.
std::optional<std::string> dict_subtype(const core::Dictionary& dict);

}  // namespace pagewren::image::getpixmap
