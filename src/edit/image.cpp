/*
 * Turns a JPEG file or raw RGB samples into an image stream object and paints it on one page. Both
 * entry points check their input and build the object first, then hand it to one shared placement
 * step that does every store edit under the edit lock. That step adds the object, names it in the
 * page's resources, appends drawing operators and writes the page dictionary last, so the resource
 * name and the content that uses it arrive together. Errors come back as results, and the JPEG
 * path reads only marker segments, never pixels.
 */
#include "edit/image.h"

#include <utility>

#include "core/filters.h"
#include "core/pagetree.h"
#include "edit/edit_util.h"
#include "edit/resources.h"

namespace pagewren::edit::image {

namespace {

using core::CoreError;
using core::Dictionary;
using core::PdfObject;

// Big-endian, so bytes 01 2C give 300. The casts stop a byte of 0x80 or more from being
// sign-extended into the high bits. The caller must already know that at + 1 is inside the data.
std::uint32_t be16(core::BytesView d, std::size_t at) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(d[at])) << 8) |
         static_cast<unsigned char>(d[at + 1]);
}

std::unexpected<CoreError> unsupported(std::string_view op, std::string_view what) {
  std::string msg(op);
  msg += ": ";
  msg += what;
  return core::fail(CoreError::unsupported(msg));
}

// C4, C8 and CC lie inside the range of frame codes but mark Huffman tables, a reserved extension
// and arithmetic conditioning, so their payload must not be read as a size.
bool is_frame_header(unsigned code) {
  return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
}

PdfObject name(std::string_view n) { return PdfObject::name(n); }

core::Status check_size(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return unsupported("insert_image", "image width and height must be positive");
  return {};
}

}  // namespace

// Hops from segment to segment by their stored lengths until a frame header gives the size.
// Running out of data before one is an error, even when every segment on the way was well formed.
core::Result<JpegHeader> read_jpeg_header(core::BytesView d, std::string_view op) {
  const auto bad = [&] { return unsupported(op, "not a parseable JPEG"); };
  if (d.size() < 4 || static_cast<unsigned char>(d[0]) != 0xFF || static_cast<unsigned char>(d[1]) != 0xD8)
    return bad();
  JpegHeader h;
  std::size_t i = 2;
  while (i + 1 < d.size()) {
    if (static_cast<unsigned char>(d[i]) != 0xFF) {
      ++i;  // fill or stray bytes between segments
      continue;
    }
    const unsigned code = static_cast<unsigned char>(d[i + 1]);
    if (code == 0x01 || (code >= 0xD0 && code <= 0xD9)) {
      i += 2;  // markers without a length
      continue;
    }
    if (i + 4 > d.size()) return bad();
    const std::size_t length = be16(d, i + 2);
    // The length counts its own two bytes but not the marker, so less than 2 is impossible and the
    // segment ends at i + 2 + length. Once this holds, reads within the segment need no further
    // bounds check.
    if (length < 2 || i + 2 + length > d.size()) return bad();
    if (is_frame_header(code)) {
      // With at least 8 the segment reaches i + 9, the last byte read below. For FF C0 00 11 08 00
      // 10 00 20 03 the length is 17, the precision 8, the height 16, the width 32 and the
      // component count 3.
      if (length < 8) return bad();  // precision, height, width and component count
      h.precision = static_cast<std::uint8_t>(d[i + 4]);
      h.height = be16(d, i + 5);
      h.width = be16(d, i + 7);
      h.components = static_cast<std::uint8_t>(d[i + 9]);
      if (h.width == 0 || h.height == 0)
        return unsupported(op, "image width and height must be positive");
      if (h.precision != 8) return unsupported(op, "only 8-bit JPEG is supported");
      return h;
    }
    // Seven is the two length bytes plus the five letters compared.
    if (code == 0xEE && length >= 7 && d.substr(i + 4, 5) == "Adobe") h.adobe = true;
    i += 2 + length;
  }
  return bad();
}

core::Array integer_array(std::span<const std::int64_t> values) {
  core::Array out;
  out.reserve(values.size());
  for (std::int64_t v : values) out.emplace_back(v);
  return out;
}

PdfObject jpeg_image_object(const JpegHeader& h, std::string jpeg) {
  Dictionary dict;
  dict.set("Type", name("XObject"));
  dict.set("Subtype", name("Image"));
  dict.set("Width", PdfObject(static_cast<std::int64_t>(h.width)));
  dict.set("Height", PdfObject(static_cast<std::int64_t>(h.height)));
  dict.set("ColorSpace", name(h.components == 1 ? "DeviceGray" : h.components == 4 ? "DeviceCMYK" : "DeviceRGB"));
  dict.set("BitsPerComponent", PdfObject(8));
  dict.set("Filter", name("DCTDecode"));
  // The size has to be taken here, before the bytes are moved into the stream below.
  dict.set("Length", PdfObject(static_cast<std::int64_t>(jpeg.size())));
  // Adobe's encoders store CMYK inverted; the segment says so.
  if (h.components == 4 && h.adobe) {
    // One pair per component, each mapping the lowest sample to 1 and the highest to 0.
    static constexpr std::int64_t inverted[] = {1, 0, 1, 0, 1, 0, 1, 0};
    dict.set("Decode", PdfObject(integer_array(inverted)));
  }
  return PdfObject(core::PdfStream{core::StreamEncoded{core::make_shared_bytes(std::move(jpeg))}, std::move(dict)});
}

core::Result<std::string> insert_jpeg_image(core::DocumentStore& store, std::uint64_t index, core::Rect rect,
                                            std::string jpeg, std::uint32_t oc) {
  if (auto ok = edit_util::require_finite(rect); !ok) return core::fail(std::move(ok.error()));
  // The header is parsed while the string is still whole; it is moved into the object only
  // afterwards.
  auto header = read_jpeg_header(jpeg, "insert_image");
  if (!header) return core::fail(std::move(header.error()));
  return place_image(store, index, rect, jpeg_image_object(*header, std::move(jpeg)), oc);
}

core::Result<std::string> insert_rgb_image(core::DocumentStore& store, std::uint64_t index, core::Rect rect,
                                           std::uint32_t width, std::uint32_t height, core::BytesView samples,
                                           std::uint32_t oc) {
  if (auto ok = edit_util::require_finite(rect); !ok) return core::fail(std::move(ok.error()));
  // Both factors are below 2^32, so the product with 3 fits 64 bits.
  const std::uint64_t expected = static_cast<std::uint64_t>(width) * height * 3;
  // A 2 x 2 image needs exactly 12 bytes. A zero width or height with an empty buffer passes this
  // test and is refused by the next one.
  if (samples.size() != expected) return unsupported("insert_image", "RGB buffer length != width*height*3");
  if (auto ok = check_size(width, height); !ok) return core::fail(std::move(ok.error()));
  std::string packed = core::filters::deflate_encode(samples);
  Dictionary dict;
  dict.set("Type", name("XObject"));
  dict.set("Subtype", name("Image"));
  dict.set("Width", PdfObject(static_cast<std::int64_t>(width)));
  dict.set("Height", PdfObject(static_cast<std::int64_t>(height)));
  dict.set("ColorSpace", name("DeviceRGB"));
  dict.set("BitsPerComponent", PdfObject(8));
  dict.set("Filter", name("FlateDecode"));
  dict.set("Length", PdfObject(static_cast<std::int64_t>(packed.size())));
  PdfObject image(core::PdfStream{core::StreamEncoded{core::make_shared_bytes(std::move(packed))}, std::move(dict)});
  return place_image(store, index, rect, std::move(image), oc);
}

core::Result<std::string> place_image(core::DocumentStore& store, std::uint64_t index, core::Rect rect,
                                      PdfObject image, std::uint32_t oc) {
  if (auto ok = edit_util::require_finite(rect); !ok) return core::fail(std::move(ok.error()));
  auto edits = store.lock_edits();
  auto page = resources::page_at(store, index);
  if (!page) return core::fail(std::move(page.error()));
  if (oc != 0) {
    // Checked before the image is added, so a bad reference leaves the store without a new object.
    if (auto ok = resources::check_oc_xref(store, oc); !ok) return core::fail(std::move(ok.error()));
    if (Dictionary* dict = image.dict_or_stream_dict_mut()) dict->set("OC", PdfObject::ref(oc));
  }
  const resources::PageTarget target{store, *page};
  auto added = store.add_object(std::move(image));
  if (!added) return core::fail(std::move(added.error()));
  // One dictionary is carried through the resource and content steps and stored once by
  // write_page; returning early leaves that final write undone.
  auto dict = resources::page_dictionary(target);
  if (!dict) return core::fail(std::move(dict.error()));
  auto resource = resources::add_named_resource_in(target, *dict, "XObject", "Img", PdfObject(*added));
  if (!resource) return core::fail(std::move(resource.error()));
  // The image stands upright as the page is displayed.
  const core::PageSpace space = core::pagetree::page_space(store, *page);
  const core::Rect r = space.frame(rect);
  // An image fills the unit square, so the matrix scales it to the rectangle's size and moves it
  // to the corner. A frame from (100, 200) to (300, 250) gives 200 0 0 50 100 200 before
  // from_upright converts it to page space.
  const core::Matrix m = space.from_upright({r.x1 - r.x0, 0.0, 0.0, r.y1 - r.y0, r.x0, r.y0});
  // The q and Q pair confines the matrix to this image, so content appended later is not scaled by
  // it.
  std::string content = "q\n";
  for (double v : {m.a, m.b, m.c, m.d, m.e, m.f}) {
    resources::append_num(content, v);
    content.push_back(' ');
  }
  content += "cm\n";
  content += resources::name_token(*resource);
  content += " Do\nQ\n";
  if (auto ok = resources::append_contents_in(target, *dict, std::move(content)); !ok) return core::fail(std::move(ok.error()));
  if (auto ok = resources::write_page(target, std::move(*dict)); !ok) return core::fail(std::move(ok.error()));
  return std::move(*resource);
}

}  // namespace pagewren::edit::image
