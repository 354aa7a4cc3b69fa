#include "image/jbig2.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include <jbig2.h>

#include "core/memory.h"
#include "platform/shared_library.h"

#include "image/byte_order.h"
#include "image/codecs.h"

namespace pagewren::image {

namespace {

constexpr std::size_t kMaxJbig2Memory = std::size_t{512} << 20;

// jbig2dec, opened the first time a JBIG2 image is decoded.
struct Jbig2Dec {
  decltype(&::jbig2_ctx_new_imp) jbig2_ctx_new_imp = nullptr;
  decltype(&::jbig2_data_in) jbig2_data_in = nullptr;
  decltype(&::jbig2_ctx_free) jbig2_ctx_free = nullptr;
  decltype(&::jbig2_make_global_ctx) jbig2_make_global_ctx = nullptr;
  decltype(&::jbig2_complete_page) jbig2_complete_page = nullptr;
  decltype(&::jbig2_page_out) jbig2_page_out = nullptr;
  decltype(&::jbig2_release_page) jbig2_release_page = nullptr;
  decltype(&::jbig2_global_ctx_free) jbig2_global_ctx_free = nullptr;

  bool bind(platform::SharedLibrary& lib) {
#define PW_BIND(entry) lib.bind(entry, #entry)
    return PW_BIND(jbig2_ctx_new_imp) &&
           PW_BIND(jbig2_data_in) &&
           PW_BIND(jbig2_ctx_free) &&
           PW_BIND(jbig2_make_global_ctx) &&
           PW_BIND(jbig2_complete_page) &&
           PW_BIND(jbig2_page_out) &&
           PW_BIND(jbig2_release_page) &&
           PW_BIND(jbig2_global_ctx_free);
#undef PW_BIND
  }
};

const platform::LibraryTable<Jbig2Dec>& jbig2dec() {
  static const platform::LibraryTable<Jbig2Dec> lib(PAGEWREN_JBIG2DEC_SONAME);
  return lib;
}

// An allocator that keeps a running total and refuses past the cap. Each
// block carries its size in front of it. It also counts every byte ever
// handed out: jbig2dec decodes into the bitmaps it allocates, so that count
// measures its work, which symbol sizes read from the coded data (not from
// any header) can otherwise make as large as they like.
struct CappedAllocator {
  Jbig2Allocator base;
  std::size_t used = 0;
  std::size_t cap = kMaxJbig2Memory;
  std::uint64_t handed_out = 0;
  std::uint64_t work_cap = std::numeric_limits<std::uint64_t>::max();

  static constexpr std::size_t kHeader = alignof(std::max_align_t);

  static CappedAllocator* self(Jbig2Allocator* a) { return reinterpret_cast<CappedAllocator*>(a); }

  static void* alloc(Jbig2Allocator* a, std::size_t size) {
    CappedAllocator* s = self(a);
    if (size > s->cap - s->used || size > s->work_cap - s->handed_out) return nullptr;
    auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (block == nullptr) return nullptr;
    std::memcpy(block, &size, sizeof size);
    s->used += size;
    s->handed_out += size;
    return block + kHeader;
  }
  static void release(Jbig2Allocator* a, void* p) {
    if (p == nullptr) return;
    auto* block = static_cast<unsigned char*>(p) - kHeader;
    std::size_t size = 0;
    std::memcpy(&size, block, sizeof size);
    self(a)->used -= size;
    std::free(block);
  }
  static void* resize(Jbig2Allocator* a, void* p, std::size_t size) {
    if (p == nullptr) return alloc(a, size);
    CappedAllocator* s = self(a);
    auto* block = static_cast<unsigned char*>(p) - kHeader;
    std::size_t old = 0;
    std::memcpy(&old, block, sizeof old);
    if (size > old && (size - old > s->cap - s->used || size - old > s->work_cap - s->handed_out)) return nullptr;
    auto* grown = static_cast<unsigned char*>(std::realloc(block, size + kHeader));
    if (grown == nullptr) return nullptr;
    std::memcpy(grown, &size, sizeof size);
    s->used = s->used - old + size;
    if (size > old) s->handed_out += size - old;
    return grown + kHeader;
  }

  CappedAllocator() {
    base.alloc = &alloc;
    base.free = &release;
    base.realloc = &resize;
  }
};

void quiet(void*, const char*, Jbig2Severity, std::uint32_t) {}

ImageError unsupported() { return ImageError::unsupported("JBIG2Decode"); }

// The decoded global segments, when the parameters name a globals stream.
Result<std::optional<core::Bytes>> globals_of(core::DocumentStore& store, const core::Dictionary& image) {
  const std::optional<core::Dictionary> parms = codecs::first_decode_parms_dict(store, image);
  if (!parms) return std::nullopt;
  const core::PdfObject* entry = parms->get("JBIG2Globals");
  if (entry == nullptr) return std::nullopt;
  core::SharedObject holder;
  const core::PdfObject* value = entry;
  if (auto ref = entry->as_ref()) {
    auto r = store.resolve(*ref);
    if (!r) return fail(ImageError::from_core(std::move(r.error())));
    holder = *r;
    value = holder.get();
  }
  const core::PdfStream* stream = value != nullptr ? value->as_stream() : nullptr;
  if (stream == nullptr) return std::nullopt;
  auto data = store.stream_data(*stream);
  if (!data) return fail(ImageError::from_core(std::move(data.error())));
  return std::optional<core::Bytes>(std::move(data->data));
}

// The contexts of one decoding, released in order.
struct Contexts {
  explicit Contexts(const Jbig2Dec& l) : lib(l) {}
  Contexts(const Contexts&) = delete;
  Contexts& operator=(const Contexts&) = delete;

  const Jbig2Dec& lib;
  CappedAllocator allocator;
  Jbig2GlobalCtx* globals = nullptr;
  Jbig2Ctx* ctx = nullptr;
  Jbig2Image* page = nullptr;
  ~Contexts() {
    if (page != nullptr) lib.jbig2_release_page(ctx, page);
    if (ctx != nullptr) lib.jbig2_ctx_free(ctx);
    if (globals != nullptr) lib.jbig2_global_ctx_free(globals);
  }
};

// jbig2dec's work grows with the counts and areas the segment headers
// state, whatever the length of the data behind them (its arithmetic decoder
// reads on past the end): 80 bytes may ask for fifteen million symbols or a
// region of a hundred megapixels. The headers are read first, and a segment
// asking for more than any real page holds is refused before decoding:
//  - more symbols or symbol placements than the caps below;
//  - a region, pattern collection or halftone grid of more pixels than the
//    image could need (four times its area, when its size is known, but
//    never less than four megapixels, which decode in a blink; the pixel
//    cap otherwise), or regions that together cover four times that.
// While decoding, the bitmaps allocated may together hold twice that total
// (counted at one bit a pixel, and at least 16 MiB), symbols included.
constexpr std::uint64_t kMaxJbig2Symbols = std::uint64_t{1} << 20;
constexpr std::uint64_t kMaxJbig2Instances = std::uint64_t{1} << 22;
constexpr std::uint64_t kMinJbig2Area = std::uint64_t{1} << 22;

struct AreaBudget {
  std::uint64_t each = kMaxPixels;
  std::uint64_t total = kMaxPixels * 4;

  // Bytes of allocation a decoding may make in all: never less than 16 MiB,
  // room for the global symbol dictionary of a long book decoded with a
  // small image.
  std::uint64_t work_bytes() const { return std::max<std::uint64_t>(total / 4, std::uint64_t{16} << 20); }

  static AreaBudget of(std::optional<PageBound> bound) {
    AreaBudget b;
    if (bound) {
      b.each = std::clamp<std::uint64_t>(std::uint64_t{bound->width} * bound->height * 4, kMinJbig2Area, kMaxPixels);
      b.total = b.each * 4;
    }
    return b;
  }
};

// With `starts`, also lists where each segment whose header was read
// begins (a segment of unknown length ends the list).
std::optional<ImageError> costly_segment(core::BytesView data, const AreaBudget& budget, std::uint64_t& covered,
                                         std::vector<std::size_t>* starts = nullptr) {
  auto too_large = [&](std::uint64_t area) {
    covered += area;
    return area > budget.each || covered > budget.total;
  };
  std::size_t pos = 0;
  while (pos + 11 <= data.size()) {
    const std::size_t start = pos;
    if (starts != nullptr) starts->push_back(start);
    const std::uint32_t number = be32(data, pos);
    const auto flags = static_cast<unsigned char>(data[pos + 4]);
    const unsigned type = flags & 0x3F;
    pos += 5;
    std::uint64_t referred = static_cast<unsigned char>(data[pos]) >> 5;
    if (referred == 7) {
      if (pos + 4 > data.size()) return std::nullopt;
      referred = be32(data, pos) & 0x1FFFFFFF;
      pos += 4 + (referred + 8) / 8;
    } else {
      pos += 1;
    }
    const std::uint64_t ref_size = number <= 256 ? 1 : (number <= 65536 ? 2 : 4);
    if (referred > data.size()) return std::nullopt;
    pos += static_cast<std::size_t>(referred * ref_size) + ((flags & 0x40) != 0 ? 4 : 1);
    if (pos + 4 > data.size()) return std::nullopt;
    const std::uint32_t length = be32(data, pos);
    pos += 4;
    if (pos > data.size()) return std::nullopt;
    const core::BytesView body = data.substr(pos, std::min<std::size_t>(length, data.size() - pos));
    const bool region = (type >= 4 && type <= 7) || (type >= 20 && type <= 23) || (type >= 36 && type <= 43);
    if (region && body.size() >= 8 && too_large(std::uint64_t{be32(body, 0)} * be32(body, 4)))
      return ImageError::limit(kPixelCapText);
    if (type == 16 && body.size() >= 7) {
      // Pattern dictionary: its patterns side by side, (GRAYMAX + 1) of
      // HDPW x HDPH pixels.
      const auto w = static_cast<unsigned char>(body[1]), h = static_cast<unsigned char>(body[2]);
      if (too_large((std::uint64_t{be32(body, 3)} + 1) * w * h)) return ImageError::limit(kPixelCapText);
    }
    if ((type == 20 || type == 22 || type == 23) && body.size() >= 26 &&
        too_large(std::uint64_t{be32(body, 18)} * be32(body, 22)))
      return ImageError::limit(kPixelCapText);  // halftone grid HGW x HGH
    if (type == 48 && body.size() >= 8 && be32(body, 4) != 0xFFFFFFFFu &&
        std::uint64_t{be32(body, 0)} * be32(body, 4) > kMaxPixels)
      return ImageError::limit(kPixelCapText);
    if (type == 0 && body.size() >= 2) {
      // Symbol dictionary: flags, adaptive template pixels, then the
      // exported and new symbol counts.
      const unsigned sd = be16(body, 0);
      std::size_t at = 2;
      if ((sd & 1) == 0) at += ((sd >> 10) & 3) == 0 ? 8 : 2;
      if ((sd & 2) != 0 && ((sd >> 12) & 1) == 0) at += 4;
      if (body.size() >= at + 8 &&
          (be32(body, at) > kMaxJbig2Symbols || be32(body, at + 4) > kMaxJbig2Symbols))
        return ImageError::limit("JBIG2 symbol count exceeds cap");
    }
    if ((type == 4 || type == 6 || type == 7) && body.size() >= 19) {
      // Text region: region information, flags, Huffman table selection,
      // refinement template pixels, then the instance count.
      const unsigned sb = be16(body, 17);
      std::size_t at = 19;
      if ((sb & 1) != 0) at += 2;
      if ((sb & 2) != 0 && ((sb >> 15) & 1) == 0) at += 4;
      if (body.size() >= at + 4 && be32(body, at) > kMaxJbig2Instances)
        return ImageError::limit("JBIG2 symbol count exceeds cap");
    }
    // A generic region of unknown length ends at a marker: stop reading
    // headers there.
    if (length == 0xFFFFFFFFu) return std::nullopt;
    if (length > data.size() - pos) return std::nullopt;
    pos += length;
    if (pos <= start) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

Result<DecodedImage> decode_jbig2(core::DocumentStore& store, core::BytesView data, const core::Dictionary& image) {
  auto globals = globals_of(store, image);
  if (!globals) return fail(std::move(globals.error()));
  // The image's own size bounds the page: a few bytes of JBIG2 may describe
  // a page of hundreds of megapixels for an image of a few pixels.
  std::optional<PageBound> bound;
  const auto w = codecs::image_int(store, image, "Width", "W");
  const auto h = codecs::image_int(store, image, "Height", "H");
  if (w && h && *w > 0 && *h > 0 && *w <= 0xFFFFFFFFLL && *h <= 0xFFFFFFFFLL)
    bound = PageBound{static_cast<std::uint32_t>(*w), static_cast<std::uint32_t>(*h)};
  return decode_jbig2_data(data, *globals ? &**globals : nullptr, bound);
}

namespace {

// One decoding of the page data (or of its first `end` bytes) into `c`.
// Segments go in one at a time, so that a segment jbig2dec refuses (one it
// does not implement, or damaged) is known: with `refused` set, decoding
// stops there and `refused` holds where that segment begins.
Status decode_page(Contexts& c, const core::Bytes* globals, core::BytesView data,
                   const std::vector<std::size_t>& starts, std::uint64_t work_cap,
                   std::optional<std::size_t>* refused) {
  const Jbig2Dec& lib = c.lib;
  c.allocator.work_cap = work_cap;
  if (globals != nullptr) {
    Jbig2Ctx* g = lib.jbig2_ctx_new_imp(&c.allocator.base, JBIG2_OPTIONS_EMBEDDED, nullptr, &quiet, nullptr,
                                        JBIG2_VERSION_MAJOR, JBIG2_VERSION_MINOR);
    if (g == nullptr) return fail(unsupported());
    if (lib.jbig2_data_in(g, reinterpret_cast<const unsigned char*>(globals->data()), globals->size()) < 0) {
      lib.jbig2_ctx_free(g);
      return fail(unsupported());
    }
    c.globals = lib.jbig2_make_global_ctx(g);
    if (c.globals == nullptr) return fail(unsupported());
  }
  c.ctx = lib.jbig2_ctx_new_imp(&c.allocator.base, JBIG2_OPTIONS_EMBEDDED, c.globals, &quiet, nullptr,
                                JBIG2_VERSION_MAJOR, JBIG2_VERSION_MINOR);
  if (c.ctx == nullptr) return fail(unsupported());
  auto feed = [&](std::size_t from, std::size_t to) {
    return lib.jbig2_data_in(c.ctx, reinterpret_cast<const unsigned char*>(data.data()) + from, to - from) >= 0;
  };
  // Bytes before the first header read (none, for sound data) go in with it.
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::size_t from = i == 0 ? 0 : starts[i];
    const std::size_t to = i + 1 < starts.size() ? starts[i + 1] : data.size();
    if (!feed(from, to)) {
      *refused = from;
      break;
    }
  }
  if (starts.empty() && !data.empty() && !feed(0, data.size())) *refused = 0;
  // Embedded streams carry no end-of-page segment.
  if (lib.jbig2_complete_page(c.ctx) < 0 && !*refused) return fail(unsupported());
  c.page = lib.jbig2_page_out(c.ctx);
  if (c.page == nullptr || c.page->data == nullptr) return fail(unsupported());
  return {};
}

}  // namespace

Result<DecodedImage> decode_jbig2_data(core::BytesView data, const core::Bytes* globals,
                                       std::optional<PageBound> bound) {
  const Jbig2Dec* const opened = jbig2dec().get();
  if (opened == nullptr) return fail(ImageError::decode("JBIG2Decode", jbig2dec().error()));
  const Jbig2Dec& lib = *opened;
  const AreaBudget budget = AreaBudget::of(bound);
  std::uint64_t covered = 0;
  if (globals != nullptr) {
    if (auto refused = costly_segment(*globals, budget, covered)) return fail(std::move(*refused));
  }
  std::vector<std::size_t> starts;
  if (auto refused = costly_segment(data, budget, covered, &starts)) return fail(std::move(*refused));
  auto decoding = std::make_unique<Contexts>(lib);
  std::optional<std::size_t> refused;
  if (auto ok = decode_page(*decoding, globals, data, starts, budget.work_bytes(), &refused); !ok) {
    return fail(std::move(ok.error()));
  }
  const bool damaged = refused.has_value();
  if (damaged) {
    // What the refused segment may have left on the page is not kept: the
    // page is decoded again from the segments before it alone, so only
    // regions that decoded cleanly are drawn and the rest stays blank.
    const std::size_t clean = *refused;
    const std::vector<std::size_t> before(starts.begin(),
                                          std::lower_bound(starts.begin(), starts.end(), clean));
    decoding = std::make_unique<Contexts>(lib);
    std::optional<std::size_t> again;
    if (auto ok = decode_page(*decoding, globals, data.substr(0, clean), before, budget.work_bytes(), &again); !ok) {
      return fail(std::move(ok.error()));
    }
  }
  Contexts& c = *decoding;

  std::uint32_t width = c.page->width, height = c.page->height;
  if (bound) {
    width = std::min(width, bound->width);
    height = std::min(height, bound->height);
  }
  if (width == 0 || height == 0) return fail(ImageError::decode("JBIG2Decode", "zero image dimension"));
  if (std::uint64_t{width} * height > kMaxPixels) return fail(ImageError::limit(kPixelCapText));
  const std::size_t row_bytes = (std::size_t{width} + 7) / 8;
  if (c.page->stride < row_bytes)
    return fail(ImageError::decode("JBIG2Decode", "JBIG2 produced fewer rows than declared"));
  DecodedImage out;
  try {
    core::reserve_large(out.samples, row_bytes * height);
    out.samples.resize(row_bytes * height);
  } catch (const std::bad_alloc&) {
    return fail(ImageError::out_of_memory(row_bytes * height));
  }
  // JBIG2 black (1) becomes gray 0; pad bits stay 0.
  const std::uint8_t last_mask = static_cast<std::uint8_t>(0xFF00u >> (((width - 1) & 7) + 1));
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* src = c.page->data + std::size_t{y} * c.page->stride;
    std::uint8_t* dst = out.samples.data() + std::size_t{y} * row_bytes;
    for (std::size_t i = 0; i < row_bytes; ++i) dst[i] = static_cast<std::uint8_t>(~src[i]);
    dst[row_bytes - 1] &= last_mask;
  }
  out.width = width;
  out.height = height;
  out.color = PixmapColorspace::Gray;
  out.components = 1;
  out.bits_per_component = 1;
  if (damaged) out.damage = "JBIG2Decode: page decoded in part";
  return out;
}

}  // namespace pagewren::image
