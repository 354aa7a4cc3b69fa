// TIFF files: the IFD chain walked here, each page rebuilt as a standalone
// one-page TIFF just before it is decoded (its header, its IFD and exactly
// the data that IFD points to), then read by libtiff from memory with quiet
// handlers and a 512 MiB single-allocation cap, a band of rows at a time.
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "image/imagedoc_decode.h"
#include "platform/shared_library.h"

namespace pagewren::image::imagedoc {

namespace {

constexpr std::uint64_t kMaxArea = std::uint64_t{512} << 20;
constexpr std::size_t kMaxIfds = 4096;
constexpr std::uint32_t kBandRows = 64;
// The most a band of RGBA rows may take: a page stored in a few huge strips
// or tiles is read in bands this large rather than whole.
constexpr std::uint64_t kMaxBandBytes = std::uint64_t{256} << 20;

ImageError malformed() { return ImageError::decode("TIFF", "malformed TIFF container"); }
ImageError tiff_error(std::string_view message) { return ImageError::decode("TIFF", message); }

// libtiff, opened the first time a TIFF page is decoded.
struct LibTiff {
  decltype(&::TIFFClientOpenExt) TIFFClientOpenExt = nullptr;
  decltype(&::TIFFClose) TIFFClose = nullptr;
  decltype(&::TIFFGetField) TIFFGetField = nullptr;
  decltype(&::TIFFGetFieldDefaulted) TIFFGetFieldDefaulted = nullptr;
  decltype(&::TIFFIsTiled) TIFFIsTiled = nullptr;
  decltype(&::TIFFNumberOfStrips) TIFFNumberOfStrips = nullptr;
  decltype(&::TIFFOpenOptionsAlloc) TIFFOpenOptionsAlloc = nullptr;
  decltype(&::TIFFOpenOptionsFree) TIFFOpenOptionsFree = nullptr;
  decltype(&::TIFFOpenOptionsSetErrorHandlerExtR) TIFFOpenOptionsSetErrorHandlerExtR = nullptr;
  decltype(&::TIFFOpenOptionsSetMaxSingleMemAlloc) TIFFOpenOptionsSetMaxSingleMemAlloc = nullptr;
  decltype(&::TIFFOpenOptionsSetWarningHandlerExtR) TIFFOpenOptionsSetWarningHandlerExtR = nullptr;
  decltype(&::TIFFRGBAImageBegin) TIFFRGBAImageBegin = nullptr;
  decltype(&::TIFFRGBAImageEnd) TIFFRGBAImageEnd = nullptr;
  decltype(&::TIFFRGBAImageGet) TIFFRGBAImageGet = nullptr;
  decltype(&::TIFFRGBAImageOK) TIFFRGBAImageOK = nullptr;
  decltype(&::TIFFReadEncodedStrip) TIFFReadEncodedStrip = nullptr;
  decltype(&::TIFFSetField) TIFFSetField = nullptr;

  bool bind(platform::SharedLibrary& lib) {
#define PW_BIND(entry) lib.bind(entry, #entry)
    return PW_BIND(TIFFClientOpenExt) && PW_BIND(TIFFClose) && PW_BIND(TIFFGetField) && PW_BIND(TIFFGetFieldDefaulted) && PW_BIND(TIFFIsTiled) && PW_BIND(TIFFNumberOfStrips) && PW_BIND(TIFFOpenOptionsAlloc) && PW_BIND(TIFFOpenOptionsFree) && PW_BIND(TIFFOpenOptionsSetErrorHandlerExtR) && PW_BIND(TIFFOpenOptionsSetMaxSingleMemAlloc) && PW_BIND(TIFFOpenOptionsSetWarningHandlerExtR) && PW_BIND(TIFFRGBAImageBegin) && PW_BIND(TIFFRGBAImageEnd) && PW_BIND(TIFFRGBAImageGet) && PW_BIND(TIFFRGBAImageOK) && PW_BIND(TIFFReadEncodedStrip) && PW_BIND(TIFFSetField);
#undef PW_BIND
  }
};

const platform::LibraryTable<LibTiff>& libtiff() {
  static const platform::LibraryTable<LibTiff> lib(PAGEWREN_TIFF_SONAME);
  return lib;
}

struct Reader {
  core::BytesView d;
  bool le = true;

  std::uint32_t u16(std::size_t p) const {
    const auto a = static_cast<unsigned char>(d[p]), b = static_cast<unsigned char>(d[p + 1]);
    return le ? (a | (b << 8)) : ((a << 8) | b);
  }
  std::uint32_t u32(std::size_t p) const {
    return le ? (u16(p) | (u16(p + 2) << 16)) : ((u16(p) << 16) | u16(p + 2));
  }
  bool fits(std::uint64_t pos, std::uint64_t len) const { return pos <= d.size() && len <= d.size() - pos; }
};

void put16(core::Bytes& out, std::size_t p, std::uint32_t v, bool le) {
  out[p] = static_cast<char>(le ? v & 0xFF : (v >> 8) & 0xFF);
  out[p + 1] = static_cast<char>(le ? (v >> 8) & 0xFF : v & 0xFF);
}
void put32(core::Bytes& out, std::size_t p, std::uint32_t v, bool le) {
  put16(out, p + (le ? 0 : 2), v & 0xFFFF, le);
  put16(out, p + (le ? 2 : 0), v >> 16, le);
}

std::uint64_t type_size(std::uint32_t type) {
  static constexpr std::uint8_t kSizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
  return type < 13 ? kSizes[type] : 0;
}

struct Entry {
  std::uint32_t tag, type, count, value;
  std::size_t pos;  // of the entry in the source
};

Result<Reader> header(core::BytesView d) {
  if (d.size() < 2 || d[0] != d[1] || (d[0] != 'I' && d[0] != 'M')) return fail(malformed());
  Reader r{d, d[0] == 'I'};
  if (d.size() < 4 || r.u16(2) != 42) return fail(malformed());
  if (d.size() < 8 || r.u32(4) == 0) return fail(malformed());
  return r;
}

// The IFD offsets of the chain, in order.
Result<std::vector<std::uint32_t>> ifd_chain(const Reader& r) {
  std::vector<std::uint32_t> ifds;
  std::unordered_set<std::uint32_t> seen;
  std::uint32_t offset = r.u32(4);
  while (offset != 0) {
    if (!seen.insert(offset).second || ifds.size() >= kMaxIfds || !r.fits(offset, 2)) return fail(malformed());
    const std::uint64_t n = r.u16(offset);
    if (!r.fits(offset, 2 + 12 * n + 4)) return fail(malformed());
    ifds.push_back(offset);
    offset = r.u32(static_cast<std::size_t>(offset + 2 + 12 * n));
  }
  return ifds;
}

std::vector<Entry> entries(const Reader& r, std::uint32_t ifd) {
  const std::uint32_t n = r.u16(ifd);
  std::vector<Entry> out;
  out.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::size_t p = ifd + 2 + 12 * std::size_t{i};
    out.push_back({r.u16(p), r.u16(p + 2), r.u32(p + 4), r.u32(p + 8), p});
  }
  return out;
}

// The first value of a SHORT or LONG entry with the tag.
std::optional<std::uint32_t> first_uint(const Reader& r, const std::vector<Entry>& es, std::uint32_t tag) {
  for (const Entry& e : es) {
    if (e.tag != tag || e.count == 0) continue;
    if (e.type == 3) return r.u16(e.pos + 8);
    if (e.type == 4) return e.value;
  }
  return std::nullopt;
}

// Values of an entry, where they are (in the entry or at its offset).
std::optional<core::BytesView> value_bytes(const Reader& r, const Entry& e) {
  const std::uint64_t size = type_size(e.type) * e.count;
  if (size <= 4) return r.d.substr(e.pos + 8, 4);
  if (!r.fits(e.value, size)) return std::nullopt;
  return r.d.substr(e.value, static_cast<std::size_t>(size));
}

Result<core::Bytes> rebuild_page(const Reader& r, std::uint32_t ifd) {
  const std::vector<Entry> es = entries(r, ifd);
  const std::size_t n = es.size();
  const std::size_t area_start = 14 + 12 * n;
  core::Bytes page(area_start, '\0');
  page[0] = page[1] = r.le ? 'I' : 'M';
  put16(page, 2, 42, r.le);
  put32(page, 4, 8, r.le);
  put16(page, 8, static_cast<std::uint32_t>(n), r.le);
  auto append = [&](core::BytesView bytes) -> std::optional<std::uint32_t> {
    if (page.size() - area_start + bytes.size() > kMaxArea) return std::nullopt;
    const std::size_t at = page.size();
    page.append(bytes);
    return static_cast<std::uint32_t>(at);
  };
  // First pass: every value but the strip and tile offsets.
  for (std::size_t i = 0; i < n; ++i) {
    const Entry& e = es[i];
    const std::size_t p = 10 + 12 * i;
    put16(page, p, e.tag, r.le);
    put16(page, p + 2, e.type, r.le);
    put32(page, p + 4, e.count, r.le);
    std::memcpy(page.data() + p + 8, r.d.data() + e.pos + 8, 4);
    if (e.tag == 273 || e.tag == 324) continue;
    const std::uint64_t size = type_size(e.type) * e.count;
    if (size <= 4) continue;
    if (size > kMaxArea || !r.fits(e.value, size)) return fail(malformed());
    auto at = append(r.d.substr(e.value, static_cast<std::size_t>(size)));
    if (!at) return fail(malformed());
    put32(page, p + 8, *at, r.le);
  }
  // Second pass: the strips (or tiles) themselves, then their new offsets.
  for (std::size_t i = 0; i < n; ++i) {
    const Entry& e = es[i];
    if (e.tag != 273 && e.tag != 324) continue;
    const std::uint32_t counts_tag = e.tag == 273 ? 279 : 325;
    if (e.count == 0) return fail(malformed());
    auto offsets_bytes = value_bytes(r, e);
    if (!offsets_bytes) return fail(malformed());
    auto offsets = tiff_uint_array(*offsets_bytes, r.le, static_cast<std::uint16_t>(e.type), e.count);
    const auto counts_entry = std::find_if(es.begin(), es.end(), [&](const Entry& c) { return c.tag == counts_tag; });
    if (!offsets || counts_entry == es.end() || counts_entry->count != e.count) return fail(malformed());
    auto counts_bytes = value_bytes(r, *counts_entry);
    if (!counts_bytes) return fail(malformed());
    auto counts = tiff_uint_array(*counts_bytes, r.le, static_cast<std::uint16_t>(counts_entry->type),
                                  counts_entry->count);
    if (!counts) return fail(malformed());
    // Room for every strip at once (within the bound on the area), so the
    // page is not copied as it grows.
    std::uint64_t strips = 0;
    for (const std::uint32_t len : *counts) strips = std::min<std::uint64_t>(strips + len, kMaxArea);
    page.reserve(page.size() + static_cast<std::size_t>(strips) + 4 * counts->size());
    std::vector<std::uint32_t> moved(offsets->size());
    for (std::size_t k = 0; k < offsets->size(); ++k) {
      const std::uint64_t len = (*counts)[k];
      if (len > kMaxArea || !r.fits((*offsets)[k], len)) return fail(malformed());
      auto at = append(r.d.substr((*offsets)[k], static_cast<std::size_t>(len)));
      if (!at) return fail(malformed());
      moved[k] = *at;
    }
    const std::size_t unit = e.type == 3 ? 2 : 4;
    core::Bytes packed(unit * moved.size(), '\0');
    for (std::size_t k = 0; k < moved.size(); ++k) {
      if (unit == 2) {
        if (moved[k] > 0xFFFF) return fail(malformed());
        put16(packed, 2 * k, moved[k], r.le);
      } else {
        put32(packed, 4 * k, moved[k], r.le);
      }
    }
    const std::size_t p = 10 + 12 * i;
    if (packed.size() <= 4) {
      std::memset(page.data() + p + 8, 0, 4);
      std::memcpy(page.data() + p + 8, packed.data(), packed.size());
    } else {
      auto at = append(packed);
      if (!at) return fail(malformed());
      put32(page, p + 8, *at, r.le);
    }
  }
  return page;
}

// Numerator / denominator of a RATIONAL entry of the page.
std::optional<double> rational(const Reader& page, const std::vector<Entry>& es, std::uint32_t tag) {
  for (const Entry& e : es) {
    if (e.tag != tag) continue;
    if (!page.fits(e.value, 8)) return std::nullopt;
    const double den = page.u32(e.value + 4);
    if (den == 0) return std::nullopt;
    return page.u32(e.value) / den;
  }
  return std::nullopt;
}

Dpi page_resolution(const Reader& page) {
  const std::vector<Entry> es = entries(page, 8);
  const auto x = rational(page, es, 282), y = rational(page, es, 283);
  std::uint32_t unit = 2;
  for (const Entry& e : es)
    if (e.tag == 296) unit = page.u16(e.pos + 8);
  if (!x || !y || !(*x > 0) || !(*y > 0)) return std::nullopt;
  if (unit == 2) return std::pair{*x, *y};
  if (unit == 3) return std::pair{*x * 2.54, *y * 2.54};
  return std::nullopt;
}

// ---- libtiff over a byte buffer ----

struct MemoryFile {
  core::BytesView data;
  toff_t pos = 0;
};

tmsize_t mem_read(thandle_t h, void* buf, tmsize_t size) {
  auto* f = static_cast<MemoryFile*>(h);
  if (size <= 0 || f->pos >= f->data.size()) return 0;
  const auto n = std::min<std::uint64_t>(static_cast<std::uint64_t>(size), f->data.size() - f->pos);
  std::memcpy(buf, f->data.data() + f->pos, n);
  f->pos += n;
  return static_cast<tmsize_t>(n);
}
tmsize_t mem_write(thandle_t, void*, tmsize_t) { return 0; }
toff_t mem_seek(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<MemoryFile*>(h);
  const std::uint64_t base = whence == SEEK_CUR ? f->pos : whence == SEEK_END ? f->data.size() : 0;
  f->pos = base + off;
  return f->pos;
}
int mem_close(thandle_t) { return 0; }
toff_t mem_size(thandle_t h) { return static_cast<MemoryFile*>(h)->data.size(); }
// The page is handed to libtiff as a read-only mapping, so strips are
// decoded where they lie instead of being copied out first.
int mem_map(thandle_t h, void** base, toff_t* size) {
  auto* f = static_cast<MemoryFile*>(h);
  *base = const_cast<char*>(f->data.data());
  *size = f->data.size();
  return 1;
}
void mem_unmap(thandle_t, void*, toff_t) {}
int quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
  const LibTiff* lib;
  void operator()(TIFF* t) const { lib->TIFFClose(t); }
};

TIFF* open_page(const LibTiff& lib, MemoryFile& file) {
  TIFFOpenOptions* options = lib.TIFFOpenOptionsAlloc();
  if (options == nullptr) return nullptr;
  lib.TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(kMaxDecoderBytes));
  lib.TIFFOpenOptionsSetErrorHandlerExtR(options, &quiet, nullptr);
  lib.TIFFOpenOptionsSetWarningHandlerExtR(options, &quiet, nullptr);
  TIFF* tif = lib.TIFFClientOpenExt("page", "r", &file, mem_read, mem_write, mem_seek, mem_close, mem_size, mem_map,
                                mem_unmap, options);
  lib.TIFFOpenOptionsFree(options);
  return tif;
}

// The stored raster turned by the TIFF orientation (2 to 8) into the frame.
void orient(RasterFrame& f, int orientation, std::size_t c) {
  if (orientation < 2 || orientation > 8) return;
  const std::uint32_t w = f.width, h = f.height;
  const bool swap = orientation >= 5;
  const std::uint32_t ow = swap ? h : w, oh = swap ? w : h;
  std::vector<std::uint8_t> samples(f.samples.size());
  std::vector<std::uint8_t> alpha(f.alpha ? f.alpha->size() : 0);
  for (std::uint32_t vy = 0; vy < oh; ++vy) {
    for (std::uint32_t vx = 0; vx < ow; ++vx) {
      std::uint32_t sx = vx, sy = vy;
      switch (orientation) {
        case 2: sx = w - 1 - vx; break;
        case 3: sx = w - 1 - vx, sy = h - 1 - vy; break;
        case 4: sy = h - 1 - vy; break;
        case 5: sx = vy, sy = vx; break;
        case 6: sx = vy, sy = h - 1 - vx; break;
        case 7: sx = w - 1 - vy, sy = h - 1 - vx; break;
        case 8: sx = w - 1 - vy, sy = vx; break;
        default: break;
      }
      const std::size_t src = std::size_t{sy} * w + sx, dst = std::size_t{vy} * ow + vx;
      std::memcpy(samples.data() + dst * c, f.samples.data() + src * c, c);
      if (f.alpha) alpha[dst] = (*f.alpha)[src];
    }
  }
  f.samples = std::move(samples);
  if (f.alpha) f.alpha = std::move(alpha);
  f.width = ow;
  f.height = oh;
}

// How many rows the general reader asks libtiff for at a time. libtiff
// decodes a strip (or a row of tiles) from its start up to the last row
// asked for, at every request that reaches into it: bands smaller than the
// strips would decode each strip again and again, quadratic in its height
// (a single-strip page of 80,000 rows took seconds). So a band is a whole
// number of strips or tile rows, at least kBandRows, and no more than
// kMaxBandBytes of RGBA (a strip larger than that is read in bands of that
// size: a few passes over it at most, within the page size cap).
std::uint32_t band_rows(const LibTiff& lib, TIFF* tif, std::uint32_t w, std::uint32_t h) {
  std::uint32_t unit = h;
  if (lib.TIFFIsTiled(tif)) {
    lib.TIFFGetField(tif, TIFFTAG_TILELENGTH, &unit);
  } else {
    lib.TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &unit);
  }
  unit = std::clamp<std::uint32_t>(unit, 1, h);
  const std::uint64_t most_rows = std::max<std::uint64_t>(kMaxBandBytes / (4 * std::uint64_t{std::max(w, 1u)}), 1);
  std::uint64_t rows = unit * ((std::uint64_t{kBandRows} + unit - 1) / unit);
  if (rows > most_rows) rows = unit <= most_rows ? unit * (most_rows / unit) : most_rows;
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(rows, 1, h));
}

// 8-bit gray (black is 0) or RGB pixels stored interleaved in strips, read
// straight into the frame; false when the page is stored any other way (or
// memory runs short), for the general reader. A strip that does not decode
// leaves its rows as far as they got and the rest black, as the general
// reader does.
bool read_plain_strips(const LibTiff& lib, TIFF* tif, std::uint32_t w, std::uint32_t h, RasterFrame& frame) {
  std::uint16_t photometric = 0, bits = 1, spp = 1, planar = PLANARCONFIG_CONTIG;
  lib.TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  lib.TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  lib.TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  lib.TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  const bool gray = photometric == PHOTOMETRIC_MINISBLACK && spp == 1;
  const bool rgb = photometric == PHOTOMETRIC_RGB && spp == 3;
  if (bits != 8 || planar != PLANARCONFIG_CONTIG || lib.TIFFIsTiled(tif) || !(gray || rgb)) return false;
  std::uint32_t rows_per_strip = h;
  lib.TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
  rows_per_strip = std::clamp<std::uint32_t>(rows_per_strip, 1, h);
  const std::size_t row = std::size_t{w} * spp;
  auto samples = try_make_bytes(row * h);
  if (!samples) return false;
  frame.samples = std::move(*samples);
  frame.color = gray ? PixmapColorspace::Gray : PixmapColorspace::RGB;
  const std::uint32_t strips = lib.TIFFNumberOfStrips(tif);
  for (std::uint32_t y = 0, strip = 0; y < h && strip < strips; y += rows_per_strip, ++strip) {
    const std::size_t want = row * std::min(rows_per_strip, h - y);
    (void)lib.TIFFReadEncodedStrip(tif, strip, frame.samples.data() + row * y, static_cast<tmsize_t>(want));
  }
  return true;
}

// Frames keep colour and alpha apart (the alpha becomes a soft mask), but
// libtiff's RGBA reader premultiplies the colour of unassociated alpha,
// which the mask would then darken a second time. Such a page is read as if
// its alpha were associated, so the colour comes through as stored. (The
// directory is libtiff's copy in memory; the file is not touched.)
void read_colour_as_stored(const LibTiff& lib, TIFF* tif) {
  std::uint16_t count = 0;
  const std::uint16_t* kinds = nullptr;
  if (lib.TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &kinds) == 0 || count == 0 || kinds == nullptr) return;
  if (kinds[0] != EXTRASAMPLE_UNASSALPHA) return;
  std::vector<std::uint16_t> associated(kinds, kinds + count);
  associated[0] = EXTRASAMPLE_ASSOCALPHA;
  (void)lib.TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, count, associated.data());
}

Result<RasterFrame> decode_page(core::BytesView page) {
  const LibTiff* const opened = libtiff().get();
  if (opened == nullptr) return fail(tiff_error(libtiff().error()));
  const LibTiff& lib = *opened;
  MemoryFile file{page};
  std::unique_ptr<TIFF, TiffCloser> tif(open_page(lib, file), TiffCloser{&lib});
  if (!tif) return fail(tiff_error("TIFF IFD open failed"));
  std::uint32_t w = 0, h = 0;
  lib.TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w);
  lib.TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h);
  if (auto ok = check_size(w, h); !ok) return fail(std::move(ok.error()));
  std::uint16_t orientation = 1, format = SAMPLEFORMAT_UINT, photometric = 0, bits = 1, spp = 1;
  lib.TIFFGetField(tif.get(), TIFFTAG_ORIENTATION, &orientation);
  lib.TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &format);
  lib.TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
  lib.TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
  lib.TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric);
  if (std::uint64_t{w} * h * spp * ((bits + 7u) / 8u) > (std::uint64_t{1} << 31))
    return fail(ImageError::limit("TIFF image too large"));
  if (format == SAMPLEFORMAT_IEEEFP || format == SAMPLEFORMAT_COMPLEXIEEEFP || bits > 16)
    return fail(tiff_error("unsupported TIFF color type"));

  {
    RasterFrame frame;
    frame.width = w;
    frame.height = h;
    if (read_plain_strips(lib, tif.get(), w, h, frame)) {
      orient(frame, orientation, frame.color == PixmapColorspace::Gray ? 1 : 3);
      return frame;
    }
  }

  read_colour_as_stored(lib, tif.get());
  char message[1024] = {};
  if (!lib.TIFFRGBAImageOK(tif.get(), message)) return fail(tiff_error("unsupported TIFF color type"));
  TIFFRGBAImage img{};
  if (!lib.TIFFRGBAImageBegin(&img, tif.get(), 0, message)) return fail(tiff_error("TIFF IFD decode failed"));
  // The rows as stored; the orientation is applied afterwards.
  img.req_orientation = ORIENTATION_TOPLEFT;
  img.orientation = ORIENTATION_TOPLEFT;
  const bool gray = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
  const std::size_t c = gray ? 1 : 3;
  const bool with_alpha = img.alpha != 0;

  RasterFrame frame;
  frame.width = w;
  frame.height = h;
  frame.color = gray ? PixmapColorspace::Gray : PixmapColorspace::RGB;
  auto samples = try_make_bytes(std::size_t{w} * h * c);
  if (!samples) {
    lib.TIFFRGBAImageEnd(&img);
    return fail(std::move(samples.error()));
  }
  frame.samples = std::move(*samples);
  if (with_alpha) frame.alpha.emplace(std::size_t{w} * h);
  const std::uint32_t band_height = band_rows(lib, tif.get(), w, h);
  std::vector<std::uint32_t> band;
  try {
    band.resize(std::size_t{w} * band_height);
  } catch (const std::bad_alloc&) {
    lib.TIFFRGBAImageEnd(&img);
    return fail(ImageError::out_of_memory(std::uint64_t{w} * band_height * 4));
  }
  bool ok = true;
  for (std::uint32_t y = 0; y < h && ok; y += band_height) {
    const std::uint32_t rows = std::min(band_height, h - y);
    img.row_offset = static_cast<int>(y);
    ok = lib.TIFFRGBAImageGet(&img, band.data(), w, rows) != 0;
    for (std::size_t i = 0; ok && i < std::size_t{w} * rows; ++i) {
      const std::uint32_t px = band[i];
      const std::size_t at = std::size_t{y} * w + i;
      if (gray) {
        frame.samples[at] = static_cast<std::uint8_t>(TIFFGetR(px));
      } else {
        frame.samples[at * 3] = static_cast<std::uint8_t>(TIFFGetR(px));
        frame.samples[at * 3 + 1] = static_cast<std::uint8_t>(TIFFGetG(px));
        frame.samples[at * 3 + 2] = static_cast<std::uint8_t>(TIFFGetB(px));
      }
      if (with_alpha) (*frame.alpha)[at] = static_cast<std::uint8_t>(TIFFGetA(px));
    }
  }
  lib.TIFFRGBAImageEnd(&img);
  if (!ok) return fail(tiff_error("TIFF IFD decode failed"));
  orient(frame, orientation, c);
  return frame;
}

}  // namespace

std::optional<std::vector<std::uint32_t>> tiff_uint_array(core::BytesView value, bool little_endian,
                                                          std::uint16_t type, std::uint32_t count) {
  if (type != 3 && type != 4) return std::nullopt;
  const std::size_t unit = type == 3 ? 2 : 4;
  if (value.size() / unit < count) return std::nullopt;
  const Reader r{value, little_endian};
  std::vector<std::uint32_t> out(count);
  for (std::uint32_t i = 0; i < count; ++i) out[i] = unit == 2 ? r.u16(2 * std::size_t{i}) : r.u32(4 * std::size_t{i});
  return out;
}

Result<std::vector<core::Bytes>> tiff_pages(core::BytesView data) {
  auto r = header(data);
  if (!r) return fail(std::move(r.error()));
  auto chain = ifd_chain(*r);
  if (!chain) return fail(std::move(chain.error()));
  if (chain->empty()) return fail(tiff_error("no TIFF IFDs"));
  std::vector<core::Bytes> pages;
  for (std::uint32_t ifd : *chain) {
    auto page = rebuild_page(*r, ifd);
    if (!page) return fail(std::move(page.error()));
    pages.push_back(std::move(*page));
  }
  return pages;
}

Status tiff_frames(core::BytesView data, PixelBudget& budget, const FrameSink& sink) {
  auto r = header(data);
  if (!r) return fail(std::move(r.error()));
  auto chain = ifd_chain(*r);
  if (!chain) return fail(std::move(chain.error()));
  if (chain->empty()) return fail(tiff_error("no TIFF IFDs"));
  // The budget for every page first, from the IFDs' own sizes, so a file of
  // many pages sharing one huge strip fails before anything is decoded.
  for (std::uint32_t ifd : *chain) {
    const std::vector<Entry> es = entries(*r, ifd);
    const std::uint64_t w = first_uint(*r, es, 256).value_or(0), h = first_uint(*r, es, 257).value_or(0);
    if (auto ok = budget.take(w * h); !ok) return ok;
  }
  bool more = true;
  for (std::size_t i = 0; i < chain->size() && more; ++i) {
    auto page = rebuild_page(*r, (*chain)[i]);
    if (!page) return fail(std::move(page.error()));
    auto frame = decode_page(*page);
    if (!frame) return fail(std::move(frame.error()));
    frame->dpi = page_resolution(Reader{*page, r->le});
    core::Bytes().swap(*page);
    if (auto ok = sink(ImageFrame{std::move(*frame)}, more); !ok) return ok;
  }
  return {};
}

}  // namespace pagewren::image::imagedoc
