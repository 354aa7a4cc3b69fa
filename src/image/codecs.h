#pragma once
// Image XObjects and inline images to packed samples: the one entry through
// which every consumer (extraction, the image-only page path, rendering)
// decodes an image.
//
// The general filters of /Filter run in the core pipeline, which stops at
// the first image filter; that filter's codec, found by name in the codec
// table, takes the bytes produced so far. Without an image filter the bytes
// are unpacked as raw samples. Filters listed after an image filter are not
// applied.
//
// Image dictionary lookups follow one rule (dict_get_resolved): the entry,
// a reference resolved through the store, a missing key, a null value and an
// unresolvable reference all absent; for the keys that have inline-image
// abbreviations the full key is tried first.
//
// Hostile input: every codec checks width x height against kMaxPixels and
// its output size against 64-bit overflow before it allocates the samples;
// the codecs' own libraries run under memory caps (see each codec). Nothing
// here takes a lock beyond the store's own; calls may run on any thread.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/object.h"
#include "core/store.h"
#include "image/error.h"
#include "image/samples.h"

namespace pagewren::image::codecs {

// ---- the lookup rule ----

// The dictionary's entry for `key`, references resolved; none when absent,
// null or unresolvable. A copy.
std::optional<core::PdfObject> dict_get_resolved(core::DocumentStore& store, const core::Dictionary& dict,
                                                 core::BytesView key);
// A reference resolved (none when it fails); any other object copied.
std::optional<core::PdfObject> resolve_object(core::DocumentStore& store, const core::PdfObject& object);
// The /N entry of a dictionary or of a stream's dictionary, not resolved.
std::optional<core::PdfObject> dict_get_n(const core::PdfObject& object);
// The full key's value if present (whatever it is), else the abbreviation's.
std::optional<core::PdfObject> image_entry(core::DocumentStore& store, const core::Dictionary& dict,
                                           core::BytesView key, core::BytesView abbreviation);
// The first of the full key and the abbreviation whose value is an Integer.
std::optional<std::int64_t> image_int(core::DocumentStore& store, const core::Dictionary& dict, core::BytesView key,
                                      core::BytesView abbreviation);

// The filter parameters of an image codec: /DecodeParms, else /DP, a
// reference resolved; a dictionary, or the first element of an array that is
// (or resolves to) a dictionary or a stream's dictionary.
std::optional<core::Dictionary> first_decode_parms_dict(core::DocumentStore& store, const core::Dictionary& image);

// ---- the codec table ----

// Decodes the bytes that enter the codec's filter; reads its own parameters
// from the image dictionary.
using DecodeFn = Result<DecodedImage> (*)(core::DocumentStore& store, core::BytesView data,
                                          const core::Dictionary& image);

struct ImageCodec {
  std::string_view name;  // the filter's full name
  std::string_view abbreviation;  // empty when it has none
  DecodeFn decode;
};

// DCTDecode (DCT), CCITTFaxDecode (CCF), JBIG2Decode, JPXDecode (JPX).
std::span<const ImageCodec> image_codecs();
const ImageCodec* find_codec(std::string_view filter_name);

// ---- entry points ----

// Decodes an image from its stream bytes as stored. `resources`, when given,
// are the resources in force where the image is painted: an inline image's
// colour space may name one of their /ColorSpace entries. Core errors of the
// filter pipeline come back as ImageError::Core.
Result<DecodedImage> decode_image_stream(core::DocumentStore& store, const core::Dictionary& image,
                                         core::BytesView stored, const core::Dictionary* resources = nullptr);

// Dispatches bytes to the codec of `filter_name`; Unsupported
// "decode_image_xobject" for a name without one.
Result<DecodedImage> decode_image_xobject(core::DocumentStore& store, std::string_view filter_name,
                                          core::BytesView data, const core::Dictionary& image);

// Raw samples: Decode "Image" errors "missing or invalid /Width", "missing or
// invalid /Height", "zero image dimension", "unsupported /BitsPerComponent",
// "truncated sample data"; Limit "image pixel count exceeds cap" (before the
// data is looked at), "image raster size overflow".
Result<DecodedImage> decode_raw_samples(core::DocumentStore& store, const core::Dictionary& image,
                                        core::BytesView data, const core::Dictionary* resources = nullptr);

// The components and device space of a /ColorSpace value for raw samples
// (an absent value is gray). A name that is not a device name is looked up
// in the resources' /ColorSpace when resources are given.
struct SampleSpace {
  std::uint8_t components = 1;
  std::optional<PixmapColorspace> color;
  bool too_many = false;  // a DeviceN of more than 255 colorants
};
SampleSpace sample_space(core::DocumentStore& store, const std::optional<core::PdfObject>& value,
                         const core::Dictionary* resources);

}  // namespace pagewren::image::codecs
