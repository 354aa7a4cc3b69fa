// Image files split into frames: the format sniff, the JPEG header walk,
// and the PNG, GIF and WebP decoders behind their libraries; BMP and TIFF
// have files of their own (imagedoc_bmp.cpp, imagedoc_tiff.cpp).
#include <gif_lib.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "image/byte_order.h"
#include "image/imagedoc.h"
#include "image/imagedoc_decode.h"
#include "image/png_shim.h"
#include "platform/shared_library.h"

namespace pagewren::image::imagedoc {

namespace {

// substr clamps at the end of the data, so input shorter than the prefix compares unequal instead
// of failing.
bool starts_with(core::BytesView d, std::string_view prefix) { return d.substr(0, prefix.size()) == prefix; }

// ---- JPEG: marker headers only ----

Result<ImageFrame> jpeg_frame(core::BytesView d) {
  // One error serves every way the walk can fail: no start-of-image marker, a broken segment
  // chain, a cut-off frame header, or a zero in its size or component count.
  const ImageError no_sof = ImageError::decode("DCTDecode", "no JPEG SOF marker");
  if (d.size() <= 5 || static_cast<unsigned char>(d[0]) != 0xFF || static_cast<unsigned char>(d[1]) != 0xD8)
    return fail(no_sof);
  // The walk goes from marker to marker until a frame header is found. After the loop pos no
  // longer matters: only sof, set or empty, decides the outcome.
  std::size_t pos = 2;
  std::optional<std::size_t> sof;  // position of the frame header's marker code
  while (pos < d.size()) {
    // Bytes between segments that are not 0xFF are stepped over one at a time, so stray padding
    // does not end the search.
    if (static_cast<unsigned char>(d[pos]) != 0xFF) {
      ++pos;
      continue;
    }
    while (pos < d.size() && static_cast<unsigned char>(d[pos]) == 0xFF) ++pos;
    // The inner loop swallows fill bytes, as a marker may be preceded by several 0xFF. If they run
    // to the end of the data there is no code byte left to read.
    if (pos >= d.size()) break;
    const unsigned code = static_cast<unsigned char>(d[pos]);
    // Restart markers, start of image and end of image stand alone, with no length field. Reading
    // one here would take unrelated bytes as a length and jump to the wrong place.
    if (code >= 0xD0 && code <= 0xD9) {
      ++pos;
      continue;
    }
    // The range 0xC0 to 0xCF holds the frame headers except for 0xC4 (Huffman tables), 0xC8
    // (reserved) and 0xCC (arithmetic coding conditions), which are skipped like any other
    // segment.
    switch (code) {
      case 0xC0: case 0xC1: case 0xC2: case 0xC3: case 0xC5: case 0xC6: case 0xC7:
      case 0xC9: case 0xCA: case 0xCB: case 0xCD: case 0xCE: case 0xCF:
        sof = pos;
        break;
      default:
        break;
    }
    if (sof) break;
    if (pos + 3 > d.size()) break;
    // The length field counts its own two bytes but not the marker. With the code at 3 and a
    // length of 16, the next marker starts at 3 + 1 + 16 = 20. The result is at least pos + 1 even
    // for a length of 0, so the loop always advances.
    const std::size_t next = pos + 1 + be16(d, pos + 1);
    if (next + 4 > d.size()) break;
    pos = next;
  }
  // Precision, height, width and component count after the segment length.
  if (!sof || *sof + 9 > d.size()) return fail(no_sof);
  // Counted from the marker code: the segment length is at +1, the precision at +3, the height at
  // +4, the width at +6 and the component count at +8. Height comes before width.
  const std::uint32_t height = be16(d, *sof + 4);
  const std::uint32_t width = be16(d, *sof + 6);
  const std::uint32_t components = static_cast<unsigned char>(d[*sof + 8]);
  if (height == 0 || width == 0 || components == 0) return fail(no_sof);
  // Widened to 64 bits before multiplying, since two 16-bit sides are the only bound on the
  // product at this point.
  if (std::uint64_t{width} * height > kMaxPixels) return fail(ImageError::limit(kPixelCapText));

  DctFrame frame;
  // The density is read only from a JFIF segment that directly follows the start-of-image marker,
  // which puts its fields at fixed offsets. 18 bytes reach to the end of the vertical density.
  if (d.size() >= 18 && static_cast<unsigned char>(d[2]) == 0xFF && static_cast<unsigned char>(d[3]) == 0xE0 &&
      d.substr(6, 5) == core::BytesView("JFIF\0", 5)) {
    const unsigned units = static_cast<unsigned char>(d[13]);
    const double x = be16(d, 14), y = be16(d, 16);
    if (x > 0 && y > 0) {
      // Unit 1 is dots per inch, unit 2 dots per centimetre: 118 per centimetre becomes 118 * 2.54
      // = 299.72 dpi. Unit 0 gives only an aspect ratio, so no resolution is set from it.
      if (units == 1) frame.dpi = std::pair{x, y};
      if (units == 2) frame.dpi = std::pair{x * 2.54, y * 2.54};
    }
  }
  // The frame carries the whole file, still compressed, in a copy of its own, so it does not
  // depend on the caller's view staying alive.
  frame.data = core::Bytes(d);
  frame.width = width;
  frame.height = height;
  frame.components = static_cast<std::uint8_t>(components);
  return ImageFrame{std::move(frame)};
}

// ---- PNG ----

Dpi png_resolution(core::BytesView d) {
  // Starts behind the 8-byte signature. Each chunk takes 12 bytes besides its data: length, type
  // and checksum.
  std::size_t pos = 8;
  while (pos + 8 <= d.size()) {
    const std::uint64_t length = be32(d, pos);
    // The length is held in 64 bits, so adding it to pos cannot wrap around, and a chunk that
    // passes the end of the file ends the search without a resolution.
    if (pos + 12 + length > d.size()) return std::nullopt;
    const core::BytesView type = d.substr(pos + 4, 4);
    // pHYs has to come before the image data, so there is no point in looking further.
    if (type == "IDAT" || type == "IEND") return std::nullopt;
    if (type == "pHYs" && length > 8) {
      const double x = be32(d, pos + 8), y = be32(d, pos + 12);
      // Unit 1 means pixels per metre; 2835 per metre gives 2835 * 0.0254 = 72.009 dpi. With any
      // other unit, or a zero density, only the pixel shape could be known, and no resolution is
      // reported.
      if (static_cast<unsigned char>(d[pos + 16]) == 1 && x > 0 && y > 0) return std::pair{x * 0.0254, y * 0.0254};
      return std::nullopt;
    }
    pos += 12 + length;
  }
  return std::nullopt;
}

// Where the PNG decoder puts its picture. png_frame fills in budget and passes the object as the
// callback's context; take then sizes samples and records the layout, or leaves the reason for
// refusing in error. budget must be set before decoding starts, as take dereferences it.
struct PngTarget {
  std::vector<std::uint8_t> samples;
  std::optional<ImageError> error;
  std::uint32_t width = 0, height = 0;
  int channels = 0;
  bool palette = false, source_alpha = false;
  PixelBudget* budget = nullptr;

  // Called back by the PNG shim with the picture's size, to get the buffer the samples go into.
  // Limits are checked and the budget is taken before anything is allocated. A null return refuses
  // the picture, and the real reason travels in error because the callback can only return a
  // pointer.
  static unsigned char* take(void* ctx, std::uint32_t w, std::uint32_t h, int channels, int palette,
                             int source_alpha) {
    auto* t = static_cast<PngTarget*>(ctx);
    if (auto ok = check_raster(w, h, *t->budget); !ok) {
      t->error = std::move(ok.error());
      return nullptr;
    }
    // At most channels bytes per pixel, computed in 64 bits and held against the decoder cap
    // before the narrowing to size_t below.
    const std::uint64_t bytes = std::uint64_t{w} * h * static_cast<std::uint64_t>(channels);
    if (bytes > kMaxDecoderBytes) {
      t->error = ImageError::decode("FlateDecode", "PNG decode failed");
      return nullptr;
    }
    auto buffer = try_make_bytes(static_cast<std::size_t>(bytes));
    if (!buffer) {
      t->error = std::move(buffer.error());
      return nullptr;
    }
    t->samples = std::move(*buffer);
    t->width = w, t->height = h, t->channels = channels;
    t->palette = palette != 0, t->source_alpha = source_alpha != 0;
    // The pointer stays good only while samples is neither resized nor moved, so both must wait
    // until decoding has ended.
    return t->samples.data();
  }
};

// A palette image re-indexed by first appearance of each RGB colour; none
// past 256 colours.
std::optional<RasterFrame> reindex_palette(const PngTarget& t) {
  // Colours are numbered in the order they appear: pixels red, blue, red give the palette {red,
  // blue} and the indices 0, 1, 0. Alpha is no part of the key, so two pixels of the same RGB with
  // different opacity share an index and differ only in the alpha plane.
  const std::size_t pixels = std::size_t{t.width} * t.height;
  const int c = t.channels;  // 3 or 4
  std::vector<std::uint8_t> palette, indices(pixels);
  std::vector<std::uint32_t> colors;  // packed RGB by index
  std::optional<std::vector<std::uint8_t>> alpha;
  if (c == 4) alpha.emplace(pixels);
  bool translucent = false;
  const std::uint8_t* p = t.samples.data();
  for (std::size_t i = 0; i < pixels; ++i, p += c) {
    const std::uint32_t rgb = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    // A linear search is enough, as the list never holds more than 256 colours.
    auto it = std::find(colors.begin(), colors.end(), rgb);
    if (it == colors.end()) {
      // A 257th colour would not fit a one-byte index. The samples are untouched at this point, so
      // the caller can still build an ordinary RGB frame from them.
      if (colors.size() == 256) return std::nullopt;
      colors.push_back(rgb);
      palette.insert(palette.end(), {p[0], p[1], p[2]});
      it = colors.end() - 1;
    }
    indices[i] = static_cast<std::uint8_t>(it - colors.begin());
    if (alpha) {
      (*alpha)[i] = p[3];
      translucent = translucent || p[3] != 255;
    }
  }
  RasterFrame frame;
  // The alpha plane is attached only if some pixel is not fully opaque, unlike frame_from_samples,
  // which keeps an opaque one.
  if (translucent) frame.alpha = std::move(alpha);
  frame.palette.emplace(std::move(palette), std::move(indices));
  frame.width = t.width;
  frame.height = t.height;
  frame.color = PixmapColorspace::RGB;
  return frame;
}

// Decodes through the shim into a PngTarget, then picks the form of the frame: palette files
// become indexed again where reindex_palette manages it, and everything else goes through
// frame_from_samples. The resolution is read from the file separately, by png_resolution.
Result<ImageFrame> png_frame(core::BytesView d, PixelBudget& budget) {
  PngTarget target;
  target.budget = &budget;
  char message[200] = {};
  const int rc = pw_png_decode(reinterpret_cast<const unsigned char*>(d.data()), d.size(), kMaxSide,
                               static_cast<std::size_t>(kMaxDecoderBytes), &PngTarget::take, &target, message,
                               sizeof message);
  // Tested before rc: when take refused the buffer, its error says why (a cap, the budget,
  // memory), while rc could only give the general decode failure.
  if (target.error) return fail(std::move(*target.error));
  if (rc == PW_PNG_NO_LIBRARY) return fail(ImageError::decode("FlateDecode", message));
  if (rc != 0) return fail(ImageError::decode("FlateDecode", "PNG decode failed"));
  const Dpi dpi = png_resolution(d);
  // Byte 25 is the colour type in the IHDR chunk: 8 bytes of signature, 4 of length, 4 of type, 8
  // of size and 1 of bit depth come before it. Type 3 is a palette image.
  const bool palette_file = d.size() > 25 && d.substr(12, 4) == "IHDR" && static_cast<unsigned char>(d[25]) == 3;
  // reindex_palette reads three colour bytes per pixel, so samples with fewer channels must not
  // reach it.
  if (palette_file && target.channels >= 3) {
    if (auto frame = reindex_palette(target)) {
      frame->dpi = dpi;
      return ImageFrame{std::move(*frame)};
    }
  }
  return ImageFrame{frame_from_samples(std::move(target.samples), target.width, target.height, target.channels, dpi)};
}

// ---- GIF ----

// giflib, opened the first time a GIF file is read.
struct GifLib {
  decltype(&::DGifOpen) DGifOpen = nullptr;
  decltype(&::DGifCloseFile) DGifCloseFile = nullptr;
  decltype(&::DGifGetRecordType) DGifGetRecordType = nullptr;
  decltype(&::DGifGetExtension) DGifGetExtension = nullptr;
  decltype(&::DGifGetExtensionNext) DGifGetExtensionNext = nullptr;
  decltype(&::DGifGetImageDesc) DGifGetImageDesc = nullptr;
  decltype(&::DGifGetLine) DGifGetLine = nullptr;

  // Resolves the entry points in turn and stops at the first that fails; the table is usable only
  // when all of them are bound.
  bool bind(platform::SharedLibrary& lib) {
// Passes the member together with its own name as text, so each member must be spelled exactly
// like the library's symbol.
#define PW_BIND(entry) lib.bind(entry, #entry)
    return PW_BIND(DGifOpen) && PW_BIND(DGifCloseFile) && PW_BIND(DGifGetRecordType) && PW_BIND(DGifGetExtension) && PW_BIND(DGifGetExtensionNext) && PW_BIND(DGifGetImageDesc) && PW_BIND(DGifGetLine);
#undef PW_BIND
  }
};

// One table for the whole process, built on the first call; C++ makes that initialisation
// thread-safe. The function pointers that gif_frames and GifCloser use live in it.
const platform::LibraryTable<GifLib>& giflib() {
  static const platform::LibraryTable<GifLib> lib(PAGEWREN_GIF_SONAME);
  return lib;
}

// Feeds giflib from memory. giflib keeps the pointer given to DGifOpen in UserData, so the reader
// must outlive the open file; gif_frames declares it before the handle for that reason.
struct GifReader {
  core::BytesView data;
  std::size_t pos = 0;
  static int read(GifFileType* gif, GifByteType* out, int n) {
    auto* r = static_cast<GifReader*>(gif->UserData);
    // A request past the end is cut short: with 100 bytes of data, pos 90 and n 20, 10 bytes are
    // copied and 10 returned. pos never passes the size, so the subtraction cannot wrap.
    const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(std::max(n, 0)), r->data.size() - r->pos);
    std::memcpy(out, r->data.data() + r->pos, k);
    r->pos += k;
    return static_cast<int>(k);
  }
};

// Closes the file through the loaded table. The error code is dropped, because nothing more is
// read from the file by then.
struct GifCloser {
  const GifLib* lib;
  void operator()(GifFileType* gif) const {
    int error = 0;
    lib->DGifCloseFile(gif, &error);
  }
};

// The number of image descriptors, found by stepping over the blocks
// without decoding them; the count so far where the structure breaks.
std::size_t gif_frame_count(core::BytesView d) {
  auto byte = [&d](std::size_t p) { return static_cast<unsigned char>(d[p]); };
  // 13 bytes are the signature (6) and the screen descriptor (7); the first block or the global
  // colour table follows.
  if (d.size() < 13) return 0;
  std::size_t pos = 13;
  // The low three bits n stand for 2^(n+1) colours of 3 bytes each: n = 7 gives 3 * (2 << 7) = 768
  // bytes.
  if (byte(10) & 0x80) pos += 3 * (std::size_t{2} << (byte(10) & 7));
  // Steps over a chain of sub-blocks, each a length byte and that many bytes, up to the zero
  // length that ends it. Returns the position behind the chain, or nothing if the data end first.
  auto skip_blocks = [&](std::size_t p) -> std::optional<std::size_t> {
    while (p < d.size()) {
      if (byte(p) == 0) return p + 1;
      p += 1 + byte(p);
    }
    return std::nullopt;
  };
  std::size_t frames = 0;
  while (pos < d.size() && frames < kMaxGifFrames) {
    const unsigned kind = byte(pos);
    std::optional<std::size_t> next;
    if (kind == 0x21 && pos + 1 < d.size()) {
      // An extension is its introducer, a label and then sub-blocks, so the chain begins two bytes
      // on.
      next = skip_blocks(pos + 2);
    } else if (kind == 0x2C && pos + 10 <= d.size()) {
      // The image separator and its descriptor take 10 bytes; the last of them has the flag and
      // size of a local colour table, coded like the global one.
      std::size_t p = pos + 10;
      if (byte(pos + 9) & 0x80) p += 3 * (std::size_t{2} << (byte(pos + 9) & 7));
      // The extra byte is the LZW minimum code size, which sits between the colour table and the
      // sub-blocks.
      next = skip_blocks(p + 1);
      // Counted even when its data are cut off, so the budget also covers a frame that may fail
      // later.
      ++frames;
    }
    // The trailer, an unknown block and a cut-off chain all leave next empty and end the count.
    if (!next) break;
    pos = *next;
  }
  return frames;
}

// Plays the GIF on one canvas and hands the sink a copy of it after each image. An extension sets
// disposal and transparent for the image that follows; the image is drawn, passed on, then
// disposed of, and both settings are reset. Frames already given to the sink stay with it if a
// later one fails.
Status gif_frames(core::BytesView d, PixelBudget& budget, const FrameSink& sink) {
  const ImageError frame_failed = ImageError::decode("GIF", "GIF frame decode failed");
  const GifLib* const opened = giflib().get();
  if (opened == nullptr) return fail(ImageError::decode("GIF", giflib().error()));
  const GifLib& lib = *opened;
  GifReader reader{d};
  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(lib.DGifOpen(&reader, &GifReader::read, &error), GifCloser{&lib});
  if (!gif) return fail(ImageError::decode("GIF", "GIF open failed"));
  const std::uint32_t cw = static_cast<std::uint32_t>(std::max(gif->SWidth, 0));
  const std::uint32_t ch = static_cast<std::uint32_t>(std::max(gif->SHeight, 0));
  // The canvas (colour and alpha planes, starting transparent), laid out as
  // the frames are, and the copy kept for frames that restore the previous
  // picture.
  // Every frame is a whole canvas: the budget for all of them is taken
  // first, so a small file of many frames on a huge canvas fails at once.
  if (auto ok = check_size(cw, ch); !ok) return ok;
  // For a 640 x 480 canvas and 100 frames, 30,720,000 pixels are taken here, whatever the size of
  // the single images.
  if (auto ok = budget.take(std::uint64_t{cw} * ch * gif_frame_count(d)); !ok) return ok;
  struct Canvas {
    std::vector<std::uint8_t> rgb, alpha;
  } canvas, previous;
  std::vector<std::uint8_t> line;
  int disposal = 0, transparent = -1;
  std::size_t frames = 0;
  bool more = true;
  while (more && frames < kMaxGifFrames) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    // Only an error between blocks is forgiven, and only after a whole frame. One inside an
    // extension or an image fails the call.
    if (lib.DGifGetRecordType(gif.get(), &type) == GIF_ERROR) {
      if (frames > 0) break;  // a file cut after a whole frame keeps its frames
      return fail(frame_failed);
    }
    if (type == TERMINATE_RECORD_TYPE) break;
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (lib.DGifGetExtension(gif.get(), &code, &ext) == GIF_ERROR) return fail(frame_failed);
      while (ext != nullptr) {
        // ext[0] is the length of the sub-block. ext[1] packs the flags and ext[4] is the
        // transparent index: with ext[1] = 9, (9 >> 2) & 7 gives disposal 2 and the low bit says
        // that an index is transparent.
        if (code == GRAPHICS_EXT_FUNC_CODE && ext[0] >= 4) {
          disposal = (ext[1] >> 2) & 7;
          transparent = (ext[1] & 1) ? ext[4] : -1;
        }
        if (lib.DGifGetExtensionNext(gif.get(), &ext) == GIF_ERROR) return fail(frame_failed);
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (lib.DGifGetImageDesc(gif.get()) == GIF_ERROR) return fail(frame_failed);
    // The canvas is allocated at the first image, so a file without one costs no memory. Later
    // images find it filled and draw over it.
    if (canvas.alpha.empty()) {
      const std::uint64_t pixels = std::uint64_t{cw} * ch;
      // Four bytes per pixel: three of colour and one of alpha, in separate planes.
      if (pixels * 4 > kMaxDecoderBytes) return fail(ImageError::limit(kPixelCapText));
      auto rgb = try_make_bytes(static_cast<std::size_t>(pixels) * 3);
      if (!rgb) return fail(std::move(rgb.error()));
      auto alpha = try_make_bytes(static_cast<std::size_t>(pixels));
      if (!alpha) return fail(std::move(alpha.error()));
      canvas.rgb = std::move(*rgb);
      canvas.alpha = std::move(*alpha);
      std::fill(canvas.rgb.begin(), canvas.rgb.end(), std::uint8_t{0});
      std::fill(canvas.alpha.begin(), canvas.alpha.end(), std::uint8_t{0});
    }
    const GifImageDesc& desc = gif->Image;
    // An image's own colour table takes precedence over the global one; both may be absent.
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    // Must come before drawing: this copy is what disposal 3 puts back once the frame has been
    // passed on.
    if (disposal == 3) previous = canvas;
    const int fw = std::max(desc.Width, 0), fh = std::max(desc.Height, 0);
    // One byte more than the width keeps the buffer non-empty for an image of width 0.
    line.assign(static_cast<std::size_t>(fw) + 1, 0);
    // Row order of interlaced frames: every 8th from 0, every 8th from 4,
    // every 4th from 2, every 2nd from 1.
    static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
    const int passes = desc.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
      const int start = desc.Interlace ? kStart[pass] : 0, step = desc.Interlace ? kStep[pass] : 1;
      // For an interlaced image 10 rows high the passes give 0, 8, then 4, then 2, 6, then 1, 3,
      // 5, 7, 9.
      for (int row = start; row < fh; row += step) {
        // Every row is read, even one off the canvas: giflib hands the rows out in stored order,
        // and a skipped read would shift all rows after it.
        if (fw > 0 && lib.DGifGetLine(gif.get(), line.data(), fw) == GIF_ERROR) return fail(frame_failed);
        const std::int64_t y = std::int64_t{desc.Top} + row;
        if (y < 0 || y >= ch) continue;
        for (int col = 0; col < fw; ++col) {
          const std::int64_t x = std::int64_t{desc.Left} + col;
          // The image may reach past the canvas; those pixels are dropped. The 64-bit sum keeps
          // offset plus column from overflowing.
          if (x < 0 || x >= cw) continue;
          const int index = line[static_cast<std::size_t>(col)];
          // A transparent pixel leaves both planes alone, so what earlier frames drew shows
          // through.
          if (index == transparent) continue;
          const std::size_t at = static_cast<std::size_t>(y) * cw + static_cast<std::size_t>(x);
          std::uint8_t* px = canvas.rgb.data() + 3 * at;
          // An index beyond the colour table, or an image with no table at all, is drawn as opaque
          // black.
          if (map != nullptr && index < map->ColorCount) {
            const GifColorType& c = map->Colors[index];
            px[0] = c.Red, px[1] = c.Green, px[2] = c.Blue;
          } else {
            px[0] = px[1] = px[2] = 0;
          }
          canvas.alpha[at] = 255;
        }
      }
    }
    ++frames;
    RasterFrame frame;
    // Copied, not moved, as the next frame is drawn on top of this canvas.
    frame.samples = canvas.rgb;
    frame.alpha = canvas.alpha;
    frame.width = cw;
    frame.height = ch;
    frame.color = PixmapColorspace::RGB;
    // The sink can clear more to stop after this frame without an error; the loop condition sees
    // it on the next round.
    if (auto ok = sink(ImageFrame{std::move(frame)}, more); !ok) return ok;
    // What the next frame starts from.
    if (disposal == 2) {
      // Disposal 2 clears just the area of this image, clipped as in drawing, to transparent
      // black.
      for (int row = 0; row < fh; ++row) {
        const std::int64_t y = std::int64_t{desc.Top} + row;
        if (y < 0 || y >= ch) continue;
        for (int col = 0; col < fw; ++col) {
          const std::int64_t x = std::int64_t{desc.Left} + col;
          if (x < 0 || x >= cw) continue;
          const std::size_t at = static_cast<std::size_t>(y) * cw + static_cast<std::size_t>(x);
          std::memset(canvas.rgb.data() + 3 * at, 0, 3);
          canvas.alpha[at] = 0;
        }
      }
    } else if (disposal == 3 && !previous.alpha.empty()) {
      // A swap restores the saved picture without copying. What previous then holds is stale, but
      // the copy made before drawing replaces it whenever disposal 3 comes up again.
      std::swap(canvas, previous);
    }
    // The settings apply to one image only; without the reset, an image with no control extension
    // would inherit them.
    disposal = 0;
    transparent = -1;
  }
  if (frames == 0) return fail(ImageError::decode("GIF", "no GIF frames"));
  return {};
}

// ---- WebP ----

// libwebp, opened the first time a WebP file is read.
struct LibWebp {
  // WebPGetFeatures is an inline wrapper in the header, so the library exports only this function,
  // which takes the ABI version as an argument.
  decltype(&::WebPGetFeaturesInternal) WebPGetFeaturesInternal = nullptr;
  decltype(&::WebPDecodeRGBAInto) WebPDecodeRGBAInto = nullptr;
  decltype(&::WebPDecodeRGBInto) WebPDecodeRGBInto = nullptr;

  bool bind(platform::SharedLibrary& lib) {
#define PW_BIND(entry) lib.bind(entry, #entry)
    return PW_BIND(WebPGetFeaturesInternal) && PW_BIND(WebPDecodeRGBAInto) && PW_BIND(WebPDecodeRGBInto);
#undef PW_BIND
  }
};

// Shared by the whole process and built on the first call, like giflib().
const platform::LibraryTable<LibWebp>& libwebp() {
  static const platform::LibraryTable<LibWebp> lib(PAGEWREN_WEBP_SONAME);
  return lib;
}

// libwebpdemux's animation decoder, opened the first time an animated WebP
// is read: a still WebP never maps it.
struct LibWebpAnim {
  // As with the feature probe, the public names for setting options and creating the decoder are
  // inline wrappers; the symbols to bind are the Internal ones.
  decltype(&::WebPAnimDecoderOptionsInitInternal) WebPAnimDecoderOptionsInitInternal = nullptr;
  decltype(&::WebPAnimDecoderNewInternal) WebPAnimDecoderNewInternal = nullptr;
  decltype(&::WebPAnimDecoderGetInfo) WebPAnimDecoderGetInfo = nullptr;
  decltype(&::WebPAnimDecoderGetNext) WebPAnimDecoderGetNext = nullptr;
  decltype(&::WebPAnimDecoderDelete) WebPAnimDecoderDelete = nullptr;

  bool bind(platform::SharedLibrary& lib) {
#define PW_BIND(entry) lib.bind(entry, #entry)
    return PW_BIND(WebPAnimDecoderOptionsInitInternal) && PW_BIND(WebPAnimDecoderNewInternal) &&
           PW_BIND(WebPAnimDecoderGetInfo) && PW_BIND(WebPAnimDecoderGetNext) && PW_BIND(WebPAnimDecoderDelete);
#undef PW_BIND
  }
};

const platform::LibraryTable<LibWebpAnim>& libwebpanim() {
  static const platform::LibraryTable<LibWebpAnim> lib(PAGEWREN_WEBPDEMUX_SONAME);
  return lib;
}

// Ties the decoder's life to the unique_ptr, so each early return in webp_animation_frame frees it
// with its canvases.
struct WebpAnimCloser {
  const LibWebpAnim* lib;
  void operator()(WebPAnimDecoder* dec) const { lib->WebPAnimDecoderDelete(dec); }
};

// An animated WebP gives one frame: its first, as shown, that is composed
// on the w x h canvas (already checked against the caps and the budget by
// the caller), which starts out transparent.
Result<ImageFrame> webp_animation_frame(core::BytesView d, std::uint32_t w, std::uint32_t h, bool alpha_flag) {
  const ImageError failed = ImageError::decode("WEBP", "decode failed");
  // Creating the decoder already allocates two RGBA canvases (the frame
  // being composed and the one the next frame starts from), before any
  // frame is decoded: both count against the decoder's allocation limit,
  // and the canvas size must be known to pass before the decoder exists.
  const std::size_t pixels = std::size_t{w} * h;
  // 4 bytes per pixel, twice: a canvas of 1000 x 1000 counts as 8,000,000 bytes.
  if (std::uint64_t{pixels} * 4 * 2 > kMaxDecoderBytes) return fail(failed);
  const LibWebpAnim* const opened = libwebpanim().get();
  if (opened == nullptr) return fail(ImageError::decode("WEBP", libwebpanim().error()));
  const LibWebpAnim& lib = *opened;
  WebPAnimDecoderOptions options;
  // Fails when the loaded library's ABI does not match the header this code was built with.
  if (!lib.WebPAnimDecoderOptionsInitInternal(&options, WEBP_DEMUX_ABI_VERSION)) return fail(failed);
  // The code below relies on this layout: it reads alpha at byte 3 of each pixel and copies
  // colours as R, G, B.
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  // Refers to the caller's bytes without copying them, so d must stay in place while the decoder
  // lives.
  const WebPData data{reinterpret_cast<const std::uint8_t*>(d.data()), d.size()};
  std::unique_ptr<WebPAnimDecoder, WebpAnimCloser> decoder(
      lib.WebPAnimDecoderNewInternal(&data, &options, WEBP_DEMUX_ABI_VERSION), WebpAnimCloser{&lib});
  if (!decoder) return fail(failed);
  // The demuxer reads the canvas from the same header as the feature probe
  // did; a file on which the two disagree is not trusted.
  WebPAnimInfo info;
  if (!lib.WebPAnimDecoderGetInfo(decoder.get(), &info) || info.canvas_width != w || info.canvas_height != h)
    return fail(failed);
  // Points into memory the decoder owns, so the pixels have to be copied out before the decoder
  // goes.
  std::uint8_t* canvas = nullptr;
  int timestamp = 0;
  if (!lib.WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp) || canvas == nullptr) return fail(failed);
  // Alpha is kept when the header says the frames carry it, as for a still
  // WebP. Without that flag a pixel can still be transparent where the
  // first frame leaves the canvas uncovered; such a frame keeps its alpha
  // too.
  bool alpha = alpha_flag;
  // Runs only when the flag is not set, and stops at the first pixel that is not opaque.
  for (std::size_t i = 0; !alpha && i < pixels; ++i) alpha = canvas[4 * i + 3] != 255;
  const int channels = alpha ? 4 : 3;
  auto out = try_make_bytes(pixels * static_cast<std::size_t>(channels));
  if (!out) return fail(std::move(out.error()));
  if (alpha) {
    std::memcpy(out->data(), canvas, pixels * 4);
  } else {
    std::uint8_t* to = out->data();
    for (std::size_t i = 0; i < pixels; ++i, to += 3) std::memcpy(to, canvas + 4 * i, 3);
  }
  // Frees the library's canvases before frame_from_samples allocates the split planes, which
  // lowers the peak. canvas dangles from here on.
  decoder.reset();
  return ImageFrame{frame_from_samples(std::move(*out), w, h, channels, std::nullopt)};
}

// Probes the header first, so that the size passes the caps and the budget before any pixel memory
// is allocated. Animations go to webp_animation_frame; a still picture is decoded straight into
// the output buffer, as RGBA or RGB depending on whether the header announces alpha.
Result<ImageFrame> webp_frame(core::BytesView d, PixelBudget& budget) {
  const ImageError failed = ImageError::decode("WEBP", "decode failed");
  const LibWebp* const opened = libwebp().get();
  if (opened == nullptr) return fail(ImageError::decode("WEBP", libwebp().error()));
  const LibWebp& lib = *opened;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(d.data());
  // For an animation, the size is the canvas's.
  WebPBitstreamFeatures features;
  if (lib.WebPGetFeaturesInternal(bytes, d.size(), &features, WEBP_DECODER_ABI_VERSION) != VP8_STATUS_OK)
    return fail(failed);
  const std::uint32_t w = static_cast<std::uint32_t>(std::max(features.width, 0));
  const std::uint32_t h = static_cast<std::uint32_t>(std::max(features.height, 0));
  if (auto ok = check_raster(w, h, budget); !ok) return fail(std::move(ok.error()));
  if (features.has_animation) return webp_animation_frame(d, w, h, features.has_alpha != 0);
  const int channels = features.has_alpha ? 4 : 3;
  const std::uint64_t size = std::uint64_t{w} * h * static_cast<std::uint64_t>(channels);
  if (size > kMaxDecoderBytes) return fail(failed);
  auto out = try_make_bytes(static_cast<std::size_t>(size));
  if (!out) return fail(std::move(out.error()));
  // Bytes per row with no padding, the layout frame_from_samples expects: 640 pixels with alpha
  // give 2560.
  const int stride = static_cast<int>(w) * channels;
  const std::uint8_t* done = features.has_alpha
                                 ? lib.WebPDecodeRGBAInto(bytes, d.size(), out->data(), out->size(), stride)
                                 : lib.WebPDecodeRGBInto(bytes, d.size(), out->data(), out->size(), stride);
  if (done == nullptr) return fail(failed);
  return ImageFrame{frame_from_samples(std::move(*out), w, h, channels, std::nullopt)};
}

// Fits the decoders that return one frame to the sink interface. What the sink does to more is
// ignored, as no frame follows.
Status single(Result<ImageFrame> frame, const FrameSink& sink) {
  if (!frame) return fail(std::move(frame.error()));
  bool more = true;
  return sink(std::move(*frame), more);
}

}  // namespace

// ---- shared by the decoders ----

Status check_size(std::uint32_t width, std::uint32_t height) {
  // Zero is tested first and is a decode error, while the two caps below are limit errors, so
  // callers can tell a broken picture from one that is too large.
  if (width == 0 || height == 0) return fail(ImageError::decode("image", "zero-sized image"));
  if (width > kMaxSide || height > kMaxSide) return fail(ImageError::limit("image dimension exceeds cap"));
  if (std::uint64_t{width} * height > kMaxPixels) return fail(ImageError::limit(kPixelCapText));
  return {};
}

Status PixelBudget::take(std::uint64_t pixels) {
  // The sum is raised before the test and stays raised on failure, so once the cap is passed,
  // later calls fail too.
  used += pixels;
  if (used > cap) return fail(ImageError::limit(kPixelCapText));
  return {};
}

Status check_raster(std::uint32_t width, std::uint32_t height, PixelBudget& budget) {
  // The size is checked first, so a picture refused for its size takes nothing from the budget.
  if (auto ok = check_size(width, height); !ok) return ok;
  return budget.take(std::uint64_t{width} * height);
}

RasterFrame frame_from_samples(std::vector<std::uint8_t>&& samples, std::uint32_t width, std::uint32_t height,
                               int channels, Dpi dpi) {
  RasterFrame frame;
  frame.dpi = dpi;
  frame.width = width;
  frame.height = height;
  // One or two channels are gray, three or four RGB; an even count means that the last channel is
  // alpha.
  frame.color = channels >= 3 ? PixmapColorspace::RGB : PixmapColorspace::Gray;
  if (channels == 2 || channels == 4) {
    auto [color, alpha] = split_alpha(samples, static_cast<std::size_t>(channels - 1));
    frame.samples = std::move(color);
    frame.alpha = std::move(alpha);
  } else {
    // Without alpha the buffer is moved into the frame, so no pixel is copied.
    frame.samples = std::move(samples);
  }
  return frame;
}

std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>> split_alpha(std::span<const std::uint8_t> interleaved,
                                                                            std::size_t c) {
  // Each pixel is c colour bytes and one of alpha: 8 bytes with c = 3 are 2 pixels, giving 6
  // colour bytes and 2 of alpha. Bytes that do not fill a whole pixel are left out.
  const std::size_t pixels = interleaved.size() / (c + 1);
  std::vector<std::uint8_t> color(pixels * c), alpha(pixels);
  const std::uint8_t* in = interleaved.data();
  std::uint8_t* out = color.data();
  for (std::size_t i = 0; i < pixels; ++i) {
    for (std::size_t k = 0; k < c; ++k) *out++ = *in++;
    alpha[i] = *in++;
  }
  return {std::move(color), std::move(alpha)};
}

ImageFormat sniff_format(core::BytesView d) {
  // The signatures all differ in their first byte from one format to the next, so the order of
  // these tests does not affect the result.
  if (d.size() >= 8 && starts_with(d, "\x89PNG\r\n\x1a\n")) return ImageFormat::Png;
  if (d.size() >= 3 && starts_with(d, "\xFF\xD8\xFF")) return ImageFormat::Jpeg;
  // The length is given explicitly because the marks contain a zero byte, at which a plain C
  // string would end. II is little-endian, MM big-endian.
  if (d.size() >= 4 && (starts_with(d, core::BytesView("II*\0", 4)) || starts_with(d, core::BytesView("MM\0*", 4))))
    return ImageFormat::Tiff;
  if (d.size() >= 6 && (starts_with(d, "GIF87a") || starts_with(d, "GIF89a"))) return ImageFormat::Gif;
  if (d.size() >= 2 && starts_with(d, "BM")) return ImageFormat::Bmp;
  // Bytes 4 to 7 hold the RIFF size and are not compared; the form type behind them sets WebP
  // apart from other RIFF files.
  if (d.size() >= 12 && starts_with(d, "RIFF") && d.substr(8, 4) == "WEBP") return ImageFormat::Webp;
  return ImageFormat::Unrecognized;
}

Status for_each_frame(core::BytesView data, ImageFormat format, const FrameSink& sink, std::uint64_t pixel_cap) {
  // A new budget for each call, so the cap covers the frames of one file and nothing carries over
  // to the next.
  PixelBudget budget{.cap = pixel_cap};
  switch (format) {
    // The JPEG path gets no budget: its pixels are not decoded here, and jpeg_frame holds the size
    // against kMaxPixels itself.
    case ImageFormat::Jpeg: return single(jpeg_frame(data), sink);
    case ImageFormat::Png: return single(png_frame(data, budget), sink);
    case ImageFormat::Gif: return gif_frames(data, budget, sink);
    case ImageFormat::Webp: return single(webp_frame(data, budget), sink);
    case ImageFormat::Bmp: return single(bmp_frame(data, budget), sink);
    case ImageFormat::Tiff: return tiff_frames(data, budget, sink);
    case ImageFormat::Unrecognized: break;
  }
  return fail(ImageError::invalid_argument("not a recognized image format"));
}

// Collects what for_each_frame delivers. The sink never clears more, so every frame is kept, and
// an error discards those gathered before it.
Result<std::vector<ImageFrame>> decode_frames(core::BytesView data, ImageFormat format) {
  std::vector<ImageFrame> frames;
  auto ok = for_each_frame(data, format, [&frames](ImageFrame&& frame, bool&) -> Status {
    frames.push_back(std::move(frame));
    return {};
  });
  if (!ok) return fail(std::move(ok.error()));
  return frames;
}

}  // namespace pagewren::image::imagedoc
