/*
 * Turns the stored bytes of an image into a DecodedImage. decode_image_stream runs the core filter
 * pipeline; when that reports an image filter, the bytes go to a codec found in a constant table,
 * otherwise decode_raw_samples validates the dictionary and copies the samples out still packed.
 * The lookup helpers at the top serve both paths, so references, nulls and abbreviated keys are
 * treated alike. Failures travel back as ImageError values.
 */
#include "image/codecs.h"

#include <array>

#include "core/filters.h"
#include "core/memory.h"
#include "image/ccitt.h"
#include "image/dct.h"
#include "image/jbig2.h"
#include "image/jpx.h"

namespace pagewren::image::codecs {

using core::Dictionary;
using core::PdfObject;

std::optional<PdfObject> resolve_object(core::DocumentStore& store, const PdfObject& object) {
  if (auto ref = object.as_ref()) {
    auto r = store.resolve(*ref);
    // A failed lookup, a missing object and a null object all collapse into "absent", so callers
    // need one test only.
    if (!r || !*r || (*r)->is_null()) return std::nullopt;
    return **r;
  }
  // A direct null comes back as a null object here; dict_get_resolved filters it out before
  // calling.
  return object;
}

std::optional<PdfObject> dict_get_resolved(core::DocumentStore& store, const Dictionary& dict, core::BytesView key) {
  const PdfObject* v = dict.get(key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  return resolve_object(store, *v);
}

std::optional<PdfObject> dict_get_n(const PdfObject& object) {
  const Dictionary* d = object.dict_or_stream_dict();
  if (d == nullptr) return std::nullopt;
  const PdfObject* n = d->get("N");
  if (n == nullptr) return std::nullopt;
  return *n;
}

std::optional<PdfObject> image_entry(core::DocumentStore& store, const Dictionary& dict, core::BytesView key,
                                     core::BytesView abbreviation) {
  // A full key with a value of the wrong type still wins here, unlike in image_int, which moves on
  // to the abbreviation.
  if (auto v = dict_get_resolved(store, dict, key)) return v;
  if (abbreviation.empty()) return std::nullopt;
  return dict_get_resolved(store, dict, abbreviation);
}

std::optional<std::int64_t> image_int(core::DocumentStore& store, const Dictionary& dict, core::BytesView key,
                                      core::BytesView abbreviation) {
  for (core::BytesView k : {key, abbreviation}) {
    if (k.empty()) continue;
    // With /Width holding a name and /W holding 20, the first pass fails is_int and the second
    // returns 20.
    if (auto v = dict_get_resolved(store, dict, k); v && v->is_int()) return *v->as_int();
  }
  return std::nullopt;
}

std::optional<Dictionary> first_decode_parms_dict(core::DocumentStore& store, const Dictionary& image) {
  const PdfObject* raw = image.get("DecodeParms");
  // /DP is consulted only when /DecodeParms is missing altogether; a null /DecodeParms does not
  // fall through to it.
  if (raw == nullptr) raw = image.get("DP");
  if (raw == nullptr) return std::nullopt;
  auto value = resolve_object(store, *raw);
  if (!value) return std::nullopt;
  if (const Dictionary* d = value->as_dict()) return *d;
  if (const core::Array* a = value->as_array()) {
    // Elements that yield no dictionary are skipped, so [null <<...>>] gives the second element.
    for (const PdfObject& el : *a) {
      if (const Dictionary* d = el.as_dict()) return *d;
      if (!el.is_ref()) continue;
      auto r = resolve_object(store, el);
      if (!r) continue;
      if (const Dictionary* d = r->dict_or_stream_dict()) return *d;
    }
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// The codec table

namespace {

// JBIG2Decode has no abbreviation; its empty string is a marker that find_codec must not match
// against.
constexpr std::array<ImageCodec, 4> kCodecs = {{
    {"DCTDecode", "DCT", &dct::decode_dct},
    {"CCITTFaxDecode", "CCF", &decode_ccitt},
    {"JBIG2Decode", "", &decode_jbig2},
    {"JPXDecode", "JPX", &decode_jpx_stage},
}};

}  // namespace

std::span<const ImageCodec> image_codecs() { return kCodecs; }

// Returns a pointer into the static table, valid for the whole run, or null for a name that no
// entry carries. Without the test for an empty abbreviation, an empty name would select
// JBIG2Decode.
const ImageCodec* find_codec(std::string_view name) {
  for (const ImageCodec& c : kCodecs)
    if (name == c.name || (!c.abbreviation.empty() && name == c.abbreviation)) return &c;
  return nullptr;
}

Result<DecodedImage> decode_image_xobject(core::DocumentStore& store, std::string_view filter_name,
                                          core::BytesView data, const Dictionary& image) {
  const ImageCodec* codec = find_codec(filter_name);
  if (codec == nullptr) return fail(ImageError::unsupported("decode_image_xobject"));
  return codec->decode(store, data, image);
}

// ---------------------------------------------------------------------------
// Raw samples

namespace {

// Bounds the chain of names looked up in the resources. An entry such as /CS0 defined as /CS0
// would otherwise recurse without end; at the bound the name counts as unknown.
constexpr int kMaxNamedDepth = 8;

// Maps a colour-space value to its sample layout: names first, then arrays by their family name.
// An empty colour means the component count is usable but no device space was derived.
SampleSpace space_of(core::DocumentStore& store, const std::optional<PdfObject>& value, const Dictionary* resources,
                     int depth) {
  if (!value) return {1, PixmapColorspace::Gray};
  if (const core::Name* name = value->as_name()) {
    if (*name == "G" || *name == "CalGray" || *name == "DeviceGray") return {1, PixmapColorspace::Gray};
    if (*name == "RGB" || *name == "Lab" || *name == "CalRGB" || *name == "DeviceRGB") return {3, PixmapColorspace::RGB};
    if (*name == "CMYK" || *name == "DeviceCMYK") return {4, PixmapColorspace::CMYK};
    // A colour-space resource of the painting content.
    if (resources != nullptr && depth < kMaxNamedDepth) {
      if (auto spaces = dict_get_resolved(store, *resources, "ColorSpace"); spaces && spaces->as_dict()) {
        // The value found may itself be a name, hence the recursion with depth + 1. The built-in
        // names were tested earlier, so a resource called DeviceRGB cannot replace the device
        // space.
        if (auto named = dict_get_resolved(store, *spaces->as_dict(), *name))
          return space_of(store, named, resources, depth + 1);
      }
    }
    return {1, std::nullopt};
  }
  const core::Array* a = value->as_array();
  if (a == nullptr || a->empty() || !a->front().is_name()) return {1, std::nullopt};
  const core::Name& family = *a->front().as_name();
  if (family == "Lab" || family == "CalRGB") return {3, PixmapColorspace::RGB};
  if (family == "CalGray") return {1, PixmapColorspace::Gray};
  // The profile stream's /N decides: 1 is gray, 4 is CMYK, and everything else, a missing /N
  // included, is taken as RGB.
  if (family == "ICCBased") {
    std::optional<std::int64_t> n;
    if (a->size() >= 2) {
      if (auto profile = resolve_object(store, (*a)[1]))
        if (auto nv = dict_get_n(*profile)) n = nv->as_int();
    }
    if (n == 1) return {1, PixmapColorspace::Gray};
    if (n == 4) return {4, PixmapColorspace::CMYK};
    return {3, PixmapColorspace::RGB};
  }
  // One component per colorant name: four names give 4 components without a device colour. A count
  // of 300 does not fit the 8-bit field, so it is stored as 0 with too_many set, and that flag
  // must be tested before components is used.
  if (family == "DeviceN" && a->size() >= 2 && (*a)[1].is_array()) {
    const std::size_t count = (*a)[1].as_array()->size();
    // More colorants than a sample can carry are refused by the caller.
    return {static_cast<std::uint8_t>(count > 255 ? 0 : count), std::nullopt, count > 255};
  }
  return {1, std::nullopt};
}

ImageError image_decode(std::string_view message) { return ImageError::decode("Image", message); }

}  // namespace

SampleSpace sample_space(core::DocumentStore& store, const std::optional<PdfObject>& value,
                         const Dictionary* resources) {
  return space_of(store, value, resources, 0);
}

Result<DecodedImage> decode_raw_samples(core::DocumentStore& store, const Dictionary& image, core::BytesView data,
                                        const Dictionary* resources) {
  // Accepts only values that fit 32 bits unsigned, so the cast cannot wrap and the 64-bit products
  // below cannot overflow on width x height.
  auto dimension = [&](core::BytesView key, core::BytesView abbr) -> std::optional<std::uint32_t> {
    auto v = image_int(store, image, key, abbr);
    if (!v || *v < 0 || *v > 0xFFFFFFFFLL) return std::nullopt;
    return static_cast<std::uint32_t>(*v);
  };
  const auto width = dimension("Width", "W");
  if (!width) return fail(image_decode("missing or invalid /Width"));
  const auto height = dimension("Height", "H");
  if (!height) return fail(image_decode("missing or invalid /Height"));
  if (*width == 0 || *height == 0) return fail(image_decode("zero image dimension"));
  if (std::uint64_t{*width} * *height > kMaxPixels) return fail(ImageError::limit(kPixelCapText));

  DecodedImage out;
  out.width = *width;
  out.height = *height;
  bool mask = false;
  // Either key being true makes the image a mask; a false /ImageMask does not cancel a true /IM.
  for (core::BytesView k : {core::BytesView("ImageMask"), core::BytesView("IM")}) {
    if (auto v = dict_get_resolved(store, image, k); v && v->as_bool() == true) mask = true;
  }
  // A mask is one bit per pixel by definition, so /BitsPerComponent and /ColorSpace are not even
  // read.
  if (mask) {
    out.components = 1;
    out.bits_per_component = 1;
    out.color = PixmapColorspace::Gray;
  } else {
    // A missing or non-integer depth counts as 8; an integer outside the five permitted depths is
    // an error.
    const std::int64_t bits = image_int(store, image, "BitsPerComponent", "BPC").value_or(8);
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16)
      return fail(image_decode("unsupported /BitsPerComponent"));
    out.bits_per_component = static_cast<std::uint8_t>(bits);
    const SampleSpace space = sample_space(store, image_entry(store, image, "ColorSpace", "CS"), resources);
    if (space.too_many) return fail(image_decode("unsupported component count"));
    out.components = space.components;
    out.color = space.color;
  }
  // Cannot overflow: at most 16 bits x 255 components x a 32-bit width stays below 2^44.
  const std::uint64_t row_bits = std::uint64_t{out.bits_per_component} * out.components * out.width;
  // Each row is padded to a whole byte: 10 pixels of 1 bit take (10 + 7) / 8 = 2 bytes, not 1.25.
  const std::uint64_t row_bytes = (row_bits + 7) / 8;
  std::uint64_t total = 0;
  if (__builtin_mul_overflow(row_bytes, std::uint64_t{out.height}, &total))
    return fail(ImageError::limit("image raster size overflow"));
  // Short data is refused, while surplus bytes are ignored. The check also keeps the end iterator
  // of the copy below inside data.
  if (data.size() < total) return fail(image_decode("truncated sample data"));
  try {
    core::reserve_large(out.samples, total);
    out.samples.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(total));
  } catch (const std::bad_alloc&) {
    return fail(ImageError::out_of_memory(total));
  }
  return out;
}

// ---------------------------------------------------------------------------
// Streams

namespace {

// The decoding limits for the samples of an image of raw samples (no image
// codec last in its filter chain): at most the bytes its /Width and /Height
// could need at 32 components of 16 bits, plus 1 MiB for padding and trailing
// junk. A few kilobytes of Flate data may inflate to the whole decompression
// budget; a 10 x 10 image never needs that, so decoding stops far sooner.
core::Limits raw_sample_limits(const Dictionary& dict, const core::Limits& limits) {
  core::Limits out = limits;
  const PdfObject* f = dict.get("Filter");
  // The last filter decides whether the pipeline ends in raw samples. No filter at all also means
  // raw samples, and the cap then applies.
  const PdfObject* last = f != nullptr && f->as_array() && !f->as_array()->empty() ? &f->as_array()->back() : f;
  if (last != nullptr) {
    const core::Name* name = last->as_name();
    if (name == nullptr) return out;
    auto kind = core::filters::classify_filter_name(*name);
    // For an image codec the output of the general filters is compressed data, which /Width and
    // /Height do not bound, so the store's limits stay. An unrecognised name keeps them too.
    if (!kind || kind->kind == core::filters::FilterKind::Image) return out;
  }
  const PdfObject* w = dict.get("Width");
  const PdfObject* h = dict.get("Height");
  // The cap needs both dimensions as direct positive integers; otherwise the limits are returned
  // unchanged.
  if (w == nullptr || h == nullptr || !w->as_int() || !h->as_int() || *w->as_int() <= 0 || *h->as_int() <= 0) return out;
  // Clamping each side to 2^24 keeps width * height * 64 at or below 2^54, within 64 bits.
  const auto width = static_cast<std::uint64_t>(std::min<std::int64_t>(*w->as_int(), std::int64_t{1} << 24));
  const auto height = static_cast<std::uint64_t>(std::min<std::int64_t>(*h->as_int(), std::int64_t{1} << 24));
  // 32 components x 16 bits is 64 bytes per pixel, so 10 x 10 gives 6400 + 1048576 = 1054976
  // bytes. The minimum ensures the store's own limit is never raised.
  out.max_decompressed_stream = std::min(limits.max_decompressed_stream, width * height * 64 + (std::uint64_t{1} << 20));
  return out;
}

}  // namespace

Result<DecodedImage> decode_image_stream(core::DocumentStore& store, const Dictionary& image, core::BytesView stored,
                                         const Dictionary* resources) {
  // Inline images may name their filters under /F (and parameters under
  // /DP, which the pipeline reads itself).
  const Dictionary* dict = &image;
  // Declared outside the branch because dict may point to it until the pipeline has run.
  Dictionary with_filter;
  if (!image.contains("Filter")) {
    // In an ordinary stream dictionary /F can be a file specification, so only a name or an array
    // is taken as filters.
    if (const PdfObject* f = image.get("F"); f != nullptr && (f->is_name() || f->is_array())) {
      with_filter = image;
      with_filter.set("Filter", *f);
      dict = &with_filter;
    }
  }
  // Lets the pipeline follow references inside the dictionary. An object that does not exist
  // becomes null, while a store error is passed on.
  const core::filters::Resolver resolve = [&store](core::ObjectRef r) -> core::Result<PdfObject> {
    auto o = store.resolve(r);
    if (!o) return core::fail(std::move(o.error()));
    if (!*o) return PdfObject();
    return **o;
  };
  auto decoded = core::filters::decode(*dict, stored, raw_sample_limits(*dict, store.limits()), resolve);
  if (!decoded) return fail(ImageError::from_core(std::move(decoded.error())));
  if (decoded->is_image()) return decode_image_xobject(store, decoded->image_filter, decoded->data, image);
  return decode_raw_samples(store, image, decoded->data, resources);
}

}  // namespace pagewren::image::codecs
