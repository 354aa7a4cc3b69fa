/*
 * Extracts an image XObject as the bytes of a file plus its basic properties. extract_image loads
 * the stream, reads the properties leniently, and then chooses by the last filter: data of an
 * image codec is passed through without decoding its pixels, and everything else is rendered to a
 * pixmap and encoded as PNG. The pass-through path still undoes general filters wrapped around the
 * codec data.
 */
#include "image/extract.h"

#include <optional>

#include "core/filters.h"
#include "image/codecs.h"
#include "image/image_pixmap.h"
#include "image/pixmap_encode.h"
#include "image/stream_access.h"

namespace pagewren::image::getpixmap {

namespace {

// Properties are informative, so bad ones do not fail the extraction: a missing, non-integer or
// oversized value such as 3000000000 is reported as 0.
std::int32_t int32_entry(core::DocumentStore& store, const core::Dictionary& dict, core::BytesView key,
                         core::BytesView abbreviation) {
  auto v = codecs::image_int(store, dict, key, abbreviation);
  if (!v || *v < INT32_MIN || *v > INT32_MAX) return 0;
  return static_cast<std::int32_t>(*v);
}

// Only the family is kept: [/ICCBased 5 0 R] gives "ICCBased". An absent or unusable colour space
// gives an empty string.
std::string family_name(core::DocumentStore& store, const core::Dictionary& dict) {
  auto cs = codecs::dict_get_resolved(store, dict, "ColorSpace");
  if (!cs) return {};
  if (const core::Name* n = cs->as_name()) return *n;
  if (const core::Array* a = cs->as_array(); a != nullptr && !a->empty() && a->front().is_name())
    return *a->front().as_name();
  return {};
}

// The deciding filter: /Filter's name, or the last element of its array.
std::optional<std::string> last_filter(core::DocumentStore& store, const core::Dictionary& dict) {
  auto f = codecs::dict_get_resolved(store, dict, "Filter");
  if (!f) return std::nullopt;
  if (const core::Name* n = f->as_name()) return *n;
  if (const core::Array* a = f->as_array(); a != nullptr && !a->empty() && a->back().is_name())
    return *a->back().as_name();
  return std::nullopt;
}

// Tests only that the key exists; the globals themselves are not loaded or checked.
bool has_jbig2_globals(core::DocumentStore& store, const core::Dictionary& dict) {
  auto parms = codecs::first_decode_parms_dict(store, dict);
  return parms && parms->contains("JBIG2Globals");
}

// The bytes that enter the image codec: the stored bytes with the general
// filters in front of it undone.
Result<core::Bytes> codec_input(core::DocumentStore& store, const StoredStream& stored) {
  const core::filters::Resolver resolve = [&store](core::ObjectRef r) -> core::Result<core::PdfObject> {
    auto o = store.resolve(r);
    if (!o) return core::fail(std::move(o.error()));
    // A reference to an object that does not exist reads as null, not as an error.
    if (!*o) return core::PdfObject();
    return **o;
  };
  auto decoded = core::filters::decode(stored.dict, stored.bytes, store.limits(), resolve);
  if (!decoded) return fail(ImageError::from_core(std::move(decoded.error())));
  return std::move(decoded->data);
}

}  // namespace

// Judges by the family name alone, so 3 is the fallback for every other name, including ICCBased
// whatever its profile holds, and for an empty one.
std::int32_t colorspace_components(std::string_view family) {
  if (family == "G" || family == "CalGray" || family == "DeviceGray") return 1;
  if (family == "CMYK" || family == "DeviceCMYK") return 4;
  return 3;
}

Result<ExtractedImage> extract_image(core::DocumentStore& store, std::uint32_t number,
                                     const PixmapSource& pixmap_source) {
  auto stream = load_stream(store, number, 0);
  if (!stream) return fail(std::move(stream.error()));
  if (dict_subtype(stream->dict) != "Image") return fail(ImageError::invalid_argument("xref is not an image XObject"));
  // Refers into stream, which must therefore outlive the property reads below.
  const core::Dictionary& dict = stream->dict;
  ExtractedImage out;
  out.width = int32_entry(store, dict, "Width", "W");
  out.height = int32_entry(store, dict, "Height", "H");
  out.bpc = int32_entry(store, dict, "BitsPerComponent", "BPC");
  out.colorspace = family_name(store, dict);
  if (const core::PdfObject* s = dict.get("SMask")) {
    // Only an indirect mask has an object number to report; a direct value leaves smask at its
    // default.
    if (auto ref = s->as_ref()) out.smask = ref->num;
  }
  auto stored = stream_raw_bytes(store, *stream);
  if (!stored) return fail(std::move(stored.error()));

  const std::optional<std::string> filter = last_filter(store, stored->dict);
  // gray marks the bilevel codecs, which report one component regardless of the colour space.
  struct PassThrough {
    std::string_view filter, abbreviation, ext;
    bool gray;
  };
  static constexpr PassThrough kPassThrough[] = {
      {"DCTDecode", "DCT", "jpeg", false},
      {"JPXDecode", "JPX", "jpx", false},
      {"JBIG2Decode", "", "jb2", true},
      {"CCITTFaxDecode", "CCF", "ccitt", true},
  };
  for (const PassThrough& p : kPassThrough) {
    // An empty abbreviation is not compared. Without any filter every row is skipped and the image
    // goes to the PNG path.
    if (!filter || (*filter != p.filter && (p.abbreviation.empty() || *filter != p.abbreviation))) continue;
    // A JBIG2 page that needs global segments cannot stand alone: PNG.
    if (p.filter == "JBIG2Decode" && has_jbig2_globals(store, stored->dict)) break;
    // For [/FlateDecode /DCTDecode] this inflates the data and returns the JPEG bytes as they are.
    auto input = codec_input(store, *stored);
    if (!input) return fail(std::move(input.error()));
    out.ext = std::string(p.ext);
    out.n = p.gray ? 1 : colorspace_components(out.colorspace);
    out.image = std::move(*input);
    return out;
  }

  // A caller's pixmap_source replaces the default conversion when one is set; both receive the
  // same dictionary and stored bytes.
  auto pixmap = pixmap_source ? pixmap_source(stored->dict, stored->bytes)
                              : codecs::image_pixmap_from_stream(store, stored->dict, stored->bytes);
  if (!pixmap) return fail(std::move(pixmap.error()));
  auto png = pixmap::encode_png_vec(*pixmap);
  if (!png) return fail(std::move(png.error()));
  out.ext = "png";
  // Counted from the pixmap actually encoded, not from the dictionary's colour space as in the
  // pass-through case.
  out.n = pixmap->color_components();
  out.image.assign(png->begin(), png->end());
  return out;
}

}  // namespace pagewren::image::getpixmap
