// Services over image-file frames: the PDF of an image file, its header
// profile, and pixmaps of its frames.
#include "image/imagedoc.h"

#include <charconv>
#include <cmath>
#include <deque>
#include <limits>
#include <memory>

#include "core/filters.h"
#include "core/store.h"
#include "core/writer.h"
#include "image/dct.h"
#include "image/imagedoc_deflate.h"
#include "image/pixmap_encode.h"

namespace pagewren::image::imagedoc {

namespace {

using core::PdfObject;

std::string_view format_ext(ImageFormat f) {
  switch (f) {
    case ImageFormat::Png: return "png";
    case ImageFormat::Jpeg: return "jpeg";
    case ImageFormat::Tiff: return "tiff";
    case ImageFormat::Gif: return "gif";
    case ImageFormat::Bmp: return "bmp";
    // WebP lands here, and so does Unrecognized.
    default: return "n/a";
  }
}

std::int32_t rounded_dpi(double v) {
  // NaN fails both range tests below and would reach the cast, so it is dealt with first.
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  // Casting a double outside the int32 range is undefined, so such values stop at the limits. In
  // range, 299.72 becomes 300 and 72.5 becomes 73.
  if (r >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (r <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

// ---- the PDF ----

std::string fixed4(double v) {
  char buf[64];
  // Fixed notation because PDF numbers have no exponent form, and to_chars because it ignores the
  // locale, so the separator is a point: 612 gives "612.0000".
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 4);
  return std::string(buf, r.ptr);
}

// The entries common to page images and soft masks; the caller adds /Filter, /Decode or /SMask.
// Eight bits fit all of them, since samples, palette indices and alpha each take one byte.
core::Dictionary image_xobject_dict(std::uint32_t width, std::uint32_t height, PdfObject colorspace) {
  core::Dictionary d;
  d.set("Type", PdfObject::name("XObject"));
  d.set("Subtype", PdfObject::name("Image"));
  d.set("Width", PdfObject(static_cast<std::int64_t>(width)));
  d.set("Height", PdfObject(static_cast<std::int64_t>(height)));
  d.set("ColorSpace", std::move(colorspace));
  d.set("BitsPerComponent", PdfObject(8));
  return d;
}

// Stores the data as already encoded, so the dictionary must name the filter that matches them, or
// none for plain bytes.
PdfObject stream_object(core::Dictionary dict, core::Bytes data) {
  core::PdfStream s;
  s.dict = std::move(dict);
  s.body = core::StreamEncoded{core::make_shared_bytes(std::move(data))};
  return PdfObject(std::move(s));
}

// Decoded frames whose data are still being deflated may hold this many
// bytes together (at least one frame, whatever its size): small frames
// (animation frames, pages) deflate side by side while the next ones decode.
constexpr std::size_t kMaxPendingBytes = std::size_t{16} << 20;

// A frame whose data are being deflated; its objects are added once they
// are done. The frame is held on the heap so that the spans handed to the
// workers stay put.
struct PendingFrame {
  // Declared ahead of the jobs, so it is destroyed after them and the bytes their spans point to
  // outlive them.
  std::unique_ptr<ImageFrame> frame;
  std::optional<DeflateJob> mask;  // the deflated alpha
  std::optional<DeflateJob> image;  // the deflated samples or indices
  // Alpha plus samples or indices; it stays 0 for a JPEG frame, which is not deflated.
  std::size_t bytes = 0;  // decoded bytes held
};

// Gathers the pages of one document. add_page queues frames, finish_oldest turns them into
// objects, and flush must run after the last frame, before kids is read.
struct PdfBuilder {
  core::StoreHandle store;
  core::Array kids;
  // Numbers the image names (Img0, Img1 and so on) across the whole document.
  std::size_t index = 0;
  // Frames being deflated, in frame order, and the decoded bytes they hold.
  std::deque<PendingFrame> pending;
  // Kept equal to the sum of `bytes` over the queue: add_page adds to it and finish_oldest
  // subtracts.
  std::size_t pending_bytes = 0;

  Result<core::ObjectRef> add(PdfObject object) {
    auto r = store->add_object(std::move(object));
    if (!r) return fail(ImageError::from_core(std::move(r.error())));
    return *r;
  }

  // Starts deflating a raster frame's alpha and image data.
  static PendingFrame start(ImageFrame&& frame) {
    // The frame moves to the heap before any span is taken, so the spans below refer to its final
    // place and moving the PendingFrame leaves them valid.
    PendingFrame p{std::make_unique<ImageFrame>(std::move(frame)), std::nullopt, std::nullopt, 0};
    if (auto* raster = std::get_if<RasterFrame>(p.frame.get())) {
      const std::span<const std::uint8_t> data = raster->palette ? std::span<const std::uint8_t>(raster->palette->second)
                                                                 : std::span<const std::uint8_t>(raster->samples);
      if (raster->alpha) {
        p.mask.emplace(*raster->alpha);
        p.bytes += raster->alpha->size();
      }
      p.image.emplace(data);
      p.bytes += data.size();
    }
    return p;
  }

  // The image object of a frame (with its soft mask and palette first).
  Result<core::ObjectRef> add_image(PendingFrame& p) {
    // JPEG data go into the PDF as they are, with DCTDecode as the filter. They are moved out of
    // the frame, so this can run just once per frame.
    if (auto* dct = std::get_if<DctFrame>(p.frame.get())) {
      const std::uint8_t n = dct->components;
      // Any other count would make an image no reader can show.
      if (n != 1 && n != 3 && n != 4)
        return fail(ImageError::decode("DCTDecode", "unsupported JPEG component count"));
      core::Dictionary d = image_xobject_dict(
          dct->width, dct->height,
          PdfObject::name(n == 1 ? "DeviceGray" : n == 4 ? "DeviceCMYK" : "DeviceRGB"));
      // Reverses each of the four inks: a stored 255 reads as no ink and 0 as full ink.
      if (n == 4) d.set("Decode", PdfObject(core::Array{1, 0, 1, 0, 1, 0, 1, 0}));
      d.set("Filter", PdfObject::name("DCTDecode"));
      return add(stream_object(std::move(d), std::move(dct->data)));
    }
    RasterFrame& raster = std::get<RasterFrame>(*p.frame);
    std::optional<core::ObjectRef> mask;
    // The mask is added ahead of the image because the image's /SMask needs its object reference.
    if (p.mask) {
      core::Dictionary d = image_xobject_dict(raster.width, raster.height, PdfObject::name("DeviceGray"));
      d.set("Filter", PdfObject::name("FlateDecode"));
      auto r = add(stream_object(std::move(d), p.mask->get()));
      if (!r) return r;
      mask = *r;
    }
    PdfObject colorspace = PdfObject::name(raster.color == PixmapColorspace::Gray ? "DeviceGray" : "DeviceRGB");
    if (raster.palette) {
      const auto& entries = raster.palette->first;
      core::Dictionary d;
      d.set("Length", PdfObject(static_cast<std::int64_t>(entries.size())));
      // The palette is stored without compression, so its dictionary has a length and no filter.
      auto r = add(stream_object(std::move(d), core::Bytes(entries.begin(), entries.end())));
      if (!r) return r;
      // Indexed wants the highest index, not the entry count: 768 bytes are 256 entries and give
      // 255. An empty palette gives 0 instead of -1.
      const std::int64_t hival = entries.empty() ? 0 : static_cast<std::int64_t>(entries.size() / 3) - 1;
      colorspace = PdfObject(core::Array{PdfObject::name("Indexed"), PdfObject::name("DeviceRGB"), PdfObject(hival),
                                         PdfObject(*r)});
    }
    core::Dictionary d = image_xobject_dict(raster.width, raster.height, std::move(colorspace));
    if (mask) d.set("SMask", PdfObject(*mask));
    d.set("Filter", PdfObject::name("FlateDecode"));
    return add(stream_object(std::move(d), p.image->get()));
  }

  // The objects of a frame whose data are deflated: image, content, page.
  Status finish(PendingFrame& p) {
    const ImageFrame& frame = *p.frame;
    const Dpi dpi = std::visit([](const auto& f) { return f.dpi; }, frame);
    const auto [width, height] = std::visit([](const auto& f) { return std::pair{f.width, f.height}; }, frame);
    auto image = add_image(p);
    if (!image) return fail(std::move(image.error()));
    // Each axis falls back to 72 by itself when its resolution is missing, zero or negative, so
    // one bad value does not discard the other.
    const double x = dpi && dpi->first > 0 ? dpi->first : 72.0;
    const double y = dpi && dpi->second > 0 ? dpi->second : 72.0;
    // Pixels to points, 72 to the inch: 1200 pixels at 300 dpi make 288 points. Without a
    // resolution, one pixel is one point.
    const double w = width / x * 72.0, h = height / y * 72.0;
    const std::string name = "Img" + std::to_string(index++);
    // An image is painted in the unit square, so the matrix scales it to w by h with its corner at
    // the origin, filling the page. The name must match the key set in the XObject resources
    // below.
    const core::Bytes text = "q " + fixed4(w) + " 0 0 " + fixed4(h) + " 0 0 cm /" + name + " Do Q\n";
    core::Dictionary cd;
    cd.set("Length", PdfObject(static_cast<std::int64_t>(text.size())));
    auto content = add(stream_object(std::move(cd), text));
    if (!content) return fail(std::move(content.error()));
    core::Dictionary xobjects;
    xobjects.set(name, PdfObject(*image));
    core::Dictionary resources;
    resources.set("XObject", PdfObject(std::move(xobjects)));
    core::Dictionary page;
    page.set("Type", PdfObject::name("Page"));
    // Object 2 is the page tree node that image_to_pdf fills in once all the pages are known.
    page.set("Parent", PdfObject::ref(2));
    page.set("MediaBox", PdfObject(core::Array{PdfObject(0.0), PdfObject(0.0), PdfObject(w), PdfObject(h)}));
    page.set("Contents", PdfObject(*content));
    page.set("Resources", PdfObject(std::move(resources)));
    auto ref = add(PdfObject(std::move(page)));
    if (!ref) return fail(std::move(ref.error()));
    // Pages are finished oldest frame first, so the order here is the page order of the PDF.
    kids.push_back(PdfObject(*ref));
    return {};
  }

  // This frame starts deflating; the oldest frames' objects are added (in
  // frame order, so object numbers follow the frames) until the frames left
  // waiting fit the bound.
  Status add_page(ImageFrame&& frame) {
    pending.push_back(start(std::move(frame)));
    pending_bytes += pending.back().bytes;
    // The newest frame may stay whatever its size. With three frames of 6 MiB, the total of 18 MiB
    // passes the bound, the oldest is finished and 12 MiB remain.
    while (pending.size() > 1 && pending_bytes > kMaxPendingBytes) {
      if (auto ok = finish_oldest(); !ok) return ok;
    }
    return {};
  }

  Status finish_oldest() {
    // Taken out of the queue but kept alive in this local, since finish still needs the frame and
    // its deflated data. If finish fails, the frame is gone from the queue and the count already
    // excludes it.
    PendingFrame p = std::move(pending.front());
    pending.pop_front();
    pending_bytes -= p.bytes;
    return finish(p);
  }

  // Without this, frames still waiting when the input ends would have no page in kids.
  Status flush() {
    while (!pending.empty()) {
      if (auto ok = finish_oldest(); !ok) return ok;
    }
    return {};
  }
};

Result<ImageFormat> resolve_format(core::BytesView data, ImageFormat hint) {
  // A given format wins over the file's first bytes; sniffing happens only for an Unrecognized
  // hint.
  const ImageFormat f = hint == ImageFormat::Unrecognized ? sniff_format(data) : hint;
  if (f == ImageFormat::Unrecognized) return fail(ImageError::invalid_argument("not a recognized image format"));
  return f;
}

// A JPEG file as a pixmap: gray, RGB, or CMYK converted to RGB.
Result<Pixmap> jpeg_pixmap(const DctFrame& frame) {
  auto decoded = dct::decode_jpeg(frame.data, std::nullopt);
  if (!decoded) return fail(ImageError::decode("DCTDecode", "JPEG decode failed"));
  // One and three components need no conversion here; just the four-component case is turned into
  // RGB below.
  if (decoded->components != 4) return pixmap::from_decoded(*decoded);
  // Widened before multiplying, so the product is not computed in 32 bits.
  const std::size_t pixels = std::size_t{decoded->width} * decoded->height;
  auto rgb = try_make_bytes(pixels * 3);
  if (!rgb) return fail(std::move(rgb.error()));
  const std::uint8_t* in = decoded->samples.data();
  for (std::size_t i = 0; i < pixels; ++i, in += 4) {
    // Reads four bytes and writes three per pixel: pixel 2 comes from offset 8 and goes to offset
    // 6.
    const auto c = pixmap::cmyk_to_rgb(in[0], in[1], in[2], in[3]);
    std::copy(c.begin(), c.end(), rgb->data() + 3 * i);
  }
  return pixmap::from_samples8(decoded->width, decoded->height, PixmapColorspace::RGB, false, std::move(*rgb));
}

// Expands palette indices to RGB and interleaves alpha after the colour bytes. Samples, indices
// and alpha are expected to cover width * height pixels, as their lengths are not compared here.
Result<Pixmap> raster_pixmap(RasterFrame&& f) {
  const std::size_t pixels = std::size_t{f.width} * f.height;
  // A palette frame has three colour bytes whatever its `color` says. With alpha, n becomes 4 for
  // RGB and 2 for gray.
  const std::size_t c = f.palette || f.color == PixmapColorspace::RGB ? 3 : 1;
  const std::size_t n = c + (f.alpha ? 1 : 0);
  // With nothing to expand or interleave, the samples already have the pixmap's layout and are
  // moved instead of copied.
  if (!f.palette && !f.alpha) return pixmap::from_samples8(f.width, f.height, f.color, false, std::move(f.samples));
  auto out = try_make_bytes(pixels * n);
  if (!out) return fail(std::move(out.error()));
  std::uint8_t* o = out->data();
  for (std::size_t i = 0; i < pixels; ++i) {
    if (f.palette) {
      const auto& [entries, indices] = *f.palette;
      const std::size_t count = entries.size() / 3;
      // An index past the palette takes the last entry: with 4 entries, index 9 reads entry 3. An
      // empty palette gives black.
      const std::size_t index = count == 0 ? 0 : std::min<std::size_t>(indices[i], count - 1);
      for (std::size_t k = 0; k < 3; ++k) o[k] = count == 0 ? 0 : entries[3 * index + k];
    } else {
      for (std::size_t k = 0; k < c; ++k) o[k] = f.samples[c * i + k];
    }
    if (f.alpha) o[c] = (*f.alpha)[i];
    o += n;
  }
  return pixmap::from_samples8(f.width, f.height, f.palette ? PixmapColorspace::RGB : f.color, f.alpha.has_value(),
                               std::move(*out));
}

}  // namespace

Result<core::Bytes> image_to_pdf(core::BytesView data, ImageFormat hint, std::uint64_t pixel_cap) {
  auto format = resolve_format(data, hint);
  if (!format) return fail(std::move(format.error()));
  auto store = core::DocumentStore::open(core::make_shared_bytes(core::writer::empty_pdf_bytes()), true, core::Limits{});
  if (!store) return fail(ImageError::from_core(std::move(store.error())));
  // Values in member order: store, kids, index, pending, pending_bytes.
  PdfBuilder pdf{std::move(*store), {}, 0, {}, 0};
  // Each frame is written into the document and dropped before the next is
  // decoded.
  auto ok = for_each_frame(data, *format,
                           [&pdf](ImageFrame&& frame, bool&) -> Status { return pdf.add_page(std::move(frame)); }, pixel_cap);
  if (!ok) return fail(std::move(ok.error()));
  // The last frames can still be queued when decoding ends; kids is complete only after this.
  if (auto done = pdf.flush(); !done) return fail(std::move(done.error()));
  if (pdf.kids.empty()) return fail(ImageError::invalid_argument("no image frames to convert"));
  core::Dictionary pages;
  pages.set("Type", PdfObject::name("Pages"));
  // Counted before the move on the next line, which gives the array away. The pages all hang
  // directly from this one node, so /Count equals the number of kids.
  const auto count = static_cast<std::int64_t>(pdf.kids.size());
  pages.set("Kids", PdfObject(std::move(pdf.kids)));
  pages.set("Count", PdfObject(count));
  // Replaces object 2, the one each page already names as its /Parent.
  if (auto u = pdf.store->update_object(2, PdfObject(std::move(pages))); !u)
    return fail(ImageError::from_core(std::move(u.error())));
  auto bytes = core::writer::write_full(*pdf.store, core::writer::SaveOptions{});
  if (!bytes) return fail(ImageError::from_core(std::move(bytes.error())));
  return std::move(*bytes);
}

// A short, unknown or failing input gives none, so the caller cannot tell these cases apart.
std::optional<ImageProfile> image_profile(core::BytesView data, std::uint64_t pixel_cap) {
  if (data.size() < 8) return std::nullopt;
  const ImageFormat format = sniff_format(data);
  if (format == ImageFormat::Unrecognized) return std::nullopt;
  std::optional<ImageFrame> first;
  auto ok = for_each_frame(data, format, [&first](ImageFrame&& frame, bool& more) -> Status {
    first = std::move(frame);
    // Ends the walk after one frame without an error, so later frames, even broken ones, do not
    // affect the profile.
    more = false;
    return {};
  }, pixel_cap);
  if (!ok || !first) return std::nullopt;
  ImageProfile p;
  p.ext = std::string(format_ext(format));
  Dpi dpi;
  if (const auto* dct = std::get_if<DctFrame>(&*first)) {
    // Any count other than 1 or 4 is reported as 3.
    p.colorspace = dct->components == 1 ? 1 : dct->components == 4 ? 4 : 3;
    p.width = dct->width, p.height = dct->height;
    dpi = dct->dpi;
  } else {
    const auto& raster = std::get<RasterFrame>(*first);
    // A palette frame counts as RGB even when its `color` field is left at its default, Gray.
    p.colorspace = !raster.palette && raster.color == PixmapColorspace::Gray ? 1 : 3;
    p.width = raster.width, p.height = raster.height;
    dpi = raster.dpi;
  }
  p.cs_name = p.colorspace == 1 ? "DeviceGray" : p.colorspace == 4 ? "DeviceCMYK" : "DeviceRGB";
  // Both axes must be positive, or both keep the default 96: 300 by 0 reports 96 by 96. Page sizes
  // in finish use another rule, 72 for each axis alone.
  if (dpi && dpi->first > 0 && dpi->second > 0) {
    p.xres = rounded_dpi(dpi->first);
    p.yres = rounded_dpi(dpi->second);
  }
  return p;
}

// Holds the pixmaps of all frames at once. The returned format is the sniffed one when the hint
// was Unrecognized.
Result<std::pair<std::vector<Pixmap>, ImageFormat>> decode_image(core::BytesView data, ImageFormat hint,
                                                                 std::uint64_t pixel_cap) {
  auto format = resolve_format(data, hint);
  if (!format) return fail(std::move(format.error()));
  std::vector<Pixmap> pixmaps;
  auto ok = for_each_frame(data, *format, [&pixmaps](ImageFrame&& frame, bool&) -> Status {
    // The JPEG frame is only read, while the raster frame is passed as an rvalue so that its
    // samples can be moved into the pixmap.
    auto pm = std::holds_alternative<DctFrame>(frame) ? jpeg_pixmap(std::get<DctFrame>(frame))
                                                      : raster_pixmap(std::get<RasterFrame>(std::move(frame)));
    // An error here stops the walk, and the pixmaps already made are dropped with it.
    if (!pm) return fail(std::move(pm.error()));
    pixmaps.push_back(std::move(*pm));
    return {};
  }, pixel_cap);
  if (!ok) return fail(std::move(ok.error()));
  return std::pair{std::move(pixmaps), *format};
}

}  // namespace pagewren::image::imagedoc
