#include "ocr/textlayer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <future>
#include <memory>
#include <new>
#include <optional>
#include <system_error>

#include "core/pagetree.h"
#include "core/utf8.h"
#include "core/writer.h"
#include "edit/resources.h"
#include "image/imagedoc.h"
#include "image/stream_access.h"
#include "ocr/recognize.h"
#include "ocr/word_lines.h"
#include "render/scan_page.h"

namespace pagewren::ocr::textlayer {

namespace {

using core::PdfObject;
using core::Point;
using core::Rect;

// The document every searchable PDF starts from: a catalog and an empty
// page tree, without a cross-reference table (opening repairs it).
constexpr std::string_view kStartingDocument =
    "%PDF-1.7\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[]/Count 0>>endobj\n"
    "trailer<</Root 1 0 R/Size 3>>\n%%EOF\n";
constexpr std::uint32_t kPagesObject = 2;

constexpr std::string_view kCmapHeader =
    "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
    "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
    "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n1 begincodespacerange\n<0000> <FFFF>\n"
    "endcodespacerange\n";
constexpr std::string_view kCmapTrailer = "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
constexpr std::size_t kBfcharChunk = 100;

constexpr std::string_view kFontName = "VNOCR";
constexpr std::string_view kFontResource = "F0";
constexpr std::string_view kImageResource = "Im0";

void append_hex4(std::string& out, std::uint32_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(v & 0xFFFF));
  out += buf;
}

PdfObject name(std::string_view n) { return PdfObject::name(std::string(n)); }

PdfObject integer(std::int64_t v) { return PdfObject(v); }

// ---- the font objects ----

core::Dictionary font_descriptor() {
  core::Dictionary d;
  d.set("Type", name("FontDescriptor"));
  d.set("FontName", name(kFontName));
  d.set("Flags", integer(4));
  d.set("FontBBox", PdfObject(core::Array{integer(0), integer(0), integer(1000), integer(1000)}));
  d.set("ItalicAngle", integer(0));
  d.set("Ascent", integer(1000));
  d.set("Descent", integer(0));
  d.set("CapHeight", integer(1000));
  d.set("StemV", integer(80));
  return d;
}

core::Dictionary descendant_font(core::ObjectRef descriptor) {
  core::Dictionary info;
  info.set("Registry", PdfObject(core::PdfString{"Adobe", false}));
  info.set("Ordering", PdfObject(core::PdfString{"Identity", false}));
  info.set("Supplement", integer(0));
  core::Dictionary d;
  d.set("Type", name("Font"));
  d.set("Subtype", name("CIDFontType2"));
  d.set("BaseFont", name(kFontName));
  d.set("CIDSystemInfo", PdfObject(std::move(info)));
  d.set("FontDescriptor", PdfObject(descriptor));
  d.set("DW", integer(1000));
  d.set("CIDToGIDMap", name("Identity"));
  return d;
}

core::Dictionary type0_font(core::ObjectRef descendant, core::ObjectRef tounicode) {
  core::Dictionary d;
  d.set("Type", name("Font"));
  d.set("Subtype", name("Type0"));
  d.set("BaseFont", name(kFontName));
  d.set("Encoding", name("Identity-H"));
  d.set("DescendantFonts", PdfObject(core::Array{PdfObject(descendant)}));
  d.set("ToUnicode", PdfObject(tounicode));
  return d;
}

// ---- pages ----

// What a page needs before it is written: the raster's samples deflated,
// its size, the words and the page's displayed size; or, for a scanned
// page, its own image as stored.
struct PreparedPage {
  core::Bytes image;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<core::PdfStream> stored;
  std::vector<OcrWord> words;
  DisplayedSize size;
};

// Writes prepared pages into the output document, in the order given.
class Assembler {
 public:
  Assembler(core::StoreHandle out, double scale) : out_(std::move(out)), scale_(scale) {}

  Status add(PreparedPage page) {
    auto r = add_page(std::move(page));
    if (!r) return fail(OcrError::from_core(std::move(r.error())));
    kids_.push_back(PdfObject(*r));
    return {};
  }

  Result<core::Bytes> finish() {
    core::Dictionary pages;
    pages.set("Type", name("Pages"));
    const auto count = static_cast<std::int64_t>(kids_.size());
    pages.set("Kids", PdfObject(std::move(kids_)));
    pages.set("Count", integer(count));
    if (auto ok = out_->update_object(kPagesObject, PdfObject(std::move(pages))); !ok)
      return fail(OcrError::from_core(std::move(ok.error())));
    core::writer::SaveOptions save;
    save.garbage = 1;
    auto bytes = core::writer::write_full(*out_, save);
    if (!bytes) return fail(OcrError::from_core(std::move(bytes.error())));
    return std::move(*bytes);
  }

 private:
  core::Result<core::ObjectRef> add_page(PreparedPage page) {
    if (page.stored) {
      PdfObject stored(std::move(*page.stored));
      return add_page_over(std::move(page), std::move(stored));
    }
    core::Dictionary image;
    image.set("Type", name("XObject"));
    image.set("Subtype", name("Image"));
    image.set("Width", integer(page.width));
    image.set("Height", integer(page.height));
    image.set("ColorSpace", name("DeviceRGB"));
    image.set("BitsPerComponent", integer(8));
    image.set("Filter", name("FlateDecode"));
    core::PdfStream image_stream;
    image_stream.dict = std::move(image);
    image_stream.body = core::StreamEncoded{core::make_shared_bytes(std::move(page.image))};
    return add_page_over(std::move(page), PdfObject(std::move(image_stream)));
  }

  // The page showing `image_stream` over the whole page under its words.
  core::Result<core::ObjectRef> add_page_over(PreparedPage page, PdfObject image_stream) {
    core::DocumentStore& store = *out_;
    auto image_ref = store.add_object(std::move(image_stream));
    if (!image_ref) return std::unexpected(std::move(image_ref.error()));

    const GlyphCodeMap codes(page.words);
    auto descriptor = store.add_object(PdfObject(font_descriptor()));
    if (!descriptor) return std::unexpected(std::move(descriptor.error()));
    auto descendant = store.add_object(PdfObject(descendant_font(*descriptor)));
    if (!descendant) return std::unexpected(std::move(descendant.error()));
    auto cmap = store.add_object(edit::resources::new_stream_object(tounicode_cmap(codes)));
    if (!cmap) return std::unexpected(std::move(cmap.error()));

    const double w = page.size.width, h = page.size.height;
    const std::string show_image = "q " + format_number(w) + " 0 0 " + format_number(h) + " 0 0 cm /" +
                                   std::string(kImageResource) + " Do Q\n";
    auto image_content = store.add_object(edit::resources::new_stream_object(show_image));
    if (!image_content) return std::unexpected(std::move(image_content.error()));
    const core::Rect mediabox{0.0, 0.0, w, h};
    auto text_content = store.add_object(edit::resources::new_stream_object(
        text_layer_content(scale_, mediabox, kFontResource, page.words, codes)));
    if (!text_content) return std::unexpected(std::move(text_content.error()));

    core::Dictionary fonts;
    fonts.set(std::string(kFontResource), PdfObject(type0_font(*descendant, *cmap)));
    core::Dictionary xobjects;
    xobjects.set(std::string(kImageResource), PdfObject(*image_ref));
    core::Dictionary resources;
    resources.set("Font", PdfObject(std::move(fonts)));
    resources.set("XObject", PdfObject(std::move(xobjects)));
    core::Dictionary dict;
    dict.set("Type", name("Page"));
    dict.set("Parent", PdfObject::ref(kPagesObject));
    dict.set("MediaBox", PdfObject(core::Array{PdfObject(0.0), PdfObject(0.0), PdfObject(w), PdfObject(h)}));
    dict.set("Resources", PdfObject(std::move(resources)));
    dict.set("Contents", PdfObject(core::Array{PdfObject(*image_content), PdfObject(*text_content)}));
    return store.add_object(PdfObject(std::move(dict)));
  }

  core::StoreHandle out_;
  double scale_;
  core::Array kids_;
};

// The filters whose data a searchable page keeps as it is stored: each
// decodes without other objects (no JBIG2 globals) to the image as drawn.
constexpr std::string_view kKeptFilters[] = {"DCTDecode", "JPXDecode", "FlateDecode", "CCITTFaxDecode",
                                             "LZWDecode", "RunLengthDecode"};

bool direct(const PdfObject& o) {
  if (o.is_ref() || o.is_stream()) return false;
  if (const core::Array* a = o.as_array()) return std::all_of(a->begin(), a->end(), direct);
  if (const core::Dictionary* d = o.as_dict())
    return std::all_of(d->begin(), d->end(), [](const auto& e) { return direct(e.second); });
  return true;
}

// A scanned page's image as a stream the searchable page can show as it is
// stored (a JPEG stays a JPEG, at its size): the page must look exactly
// like its one image (render/scan_page.h), the image be in a device colour
// space, and its filters among kKeptFilters with direct parameters. None
// otherwise, and the page is shown from its raster.
std::optional<core::PdfStream> stored_scan_image(const core::StoreHandle& source, core::ObjectRef page) {
  const std::optional<core::ObjectRef> ref = render::covering_image(source, page, false);
  if (!ref) return std::nullopt;
  core::DocumentStore& store = *source;
  auto stream = image::getpixmap::load_stream(store, ref->num, ref->gen);
  if (!stream) return std::nullopt;
  auto stored = image::getpixmap::stream_raw_bytes(store, *stream);
  if (!stored) return std::nullopt;
  core::Dictionary dict;
  dict.set("Type", name("XObject"));
  dict.set("Subtype", name("Image"));
  for (const std::string_view key : {"Width", "Height", "BitsPerComponent", "ColorSpace", "Filter", "DecodeParms",
                                     "Decode", "Intent", "Interpolate"}) {
    auto value = store.dict_get(stored->dict, key);
    if (!value) return std::nullopt;
    if (!*value || (*value)->is_null()) continue;
    if (!direct(**value)) return std::nullopt;
    dict.set(key, PdfObject(**value));
  }
  const PdfObject* space = dict.get("ColorSpace");
  if (space == nullptr ||
      !(space->is_name("DeviceGray") || space->is_name("DeviceRGB") || space->is_name("DeviceCMYK")))
    return std::nullopt;
  const auto kept = [](const PdfObject& f) {
    return std::any_of(std::begin(kKeptFilters), std::end(kKeptFilters), [&](std::string_view k) { return f.is_name(k); });
  };
  if (const PdfObject* filter = dict.get("Filter")) {
    const core::Array* chain = filter->as_array();
    if (chain ? !std::all_of(chain->begin(), chain->end(), kept) : !kept(*filter)) return std::nullopt;
  }
  core::PdfStream out;
  out.dict = std::move(dict);
  out.body = core::StreamEncoded{core::make_shared_bytes(std::move(stored->bytes))};
  return out;
}

// A step of the page flow that may run beside recognition: its result, or
// the error it ended with (running out of memory included).
template <class T, class F>
Result<T> guarded(F&& step) {
  try {
    return step();
  } catch (const std::bad_alloc&) {
    return fail(OcrError::from_image(image::ImageError::out_of_memory("searchable page")));
  }
}

// Starts a step on a thread of its own, or runs it here when no thread can
// be started. The future waits for the step when it is dropped, so what the
// step refers to outlives it.
template <class T, class F>
std::future<Result<T>> start(F step) {
  auto shared = std::make_shared<F>(std::move(step));
  try {
    return std::async(std::launch::async, [shared] { return guarded<T>(*shared); });
  } catch (const std::system_error&) {
    std::promise<Result<T>> done;
    done.set_value(guarded<T>(*shared));
    return done.get_future();
  }
}

// The pages in order: page i is recognised on this thread (the engine is
// never called from two threads) while page i + 1 is rendered and page
// i - 1 deflated beside it. Every step's result is taken in page order, so
// the first failure in page order is the result, as one page after another
// would give it, and the output is the same.
Status assemble_pages(const core::StoreHandle& source, std::span<const core::ObjectRef> refs, OcrEngine& engine,
                      const OcrPageOptions& options, Assembler& out) {
  const auto render = [&](core::ObjectRef ref) {
    return start<image::Pixmap>([&source, ref, dpi = options.dpi] { return render_page_at_dpi(source, ref, dpi); });
  };
  std::future<Result<image::Pixmap>> next = render(refs[0]);
  std::optional<std::future<Result<PreparedPage>>> previous;
  for (std::size_t i = 0; i < refs.size(); ++i) {
    Result<image::Pixmap> raster = next.get();
    if (!raster) return fail(std::move(raster.error()));
    if (i + 1 < refs.size()) next = render(refs[i + 1]);
    auto words = guarded<std::vector<OcrWord>>(
        [&] { return engine.recognize(*raster, options.language, static_cast<float>(options.dpi)); });
    if (!words) return fail(std::move(words.error()));
    std::future<Result<PreparedPage>> deflated = start<PreparedPage>(
        [raster = std::move(*raster), words = std::move(*words), size = displayed_size(*source, refs[i]),
         stored = stored_scan_image(source, refs[i])]() mutable -> Result<PreparedPage> {
          PreparedPage page;
          page.width = raster.width;
          page.height = raster.height;
          if (stored) {
            page.stored = std::move(stored);
          } else {
            // The renderer's RGB rows are packed: the samples are the image data.
            page.image = image::imagedoc::zlib_compress(raster.bytes());
          }
          raster = image::Pixmap{};
          page.words = std::move(words);
          page.size = size;
          return page;
        });
    if (previous) {
      Result<PreparedPage> page = previous->get();
      if (!page) return fail(std::move(page.error()));
      if (auto ok = out.add(std::move(*page)); !ok) return ok;
    }
    previous = std::move(deflated);
  }
  Result<PreparedPage> page = previous->get();
  if (!page) return fail(std::move(page.error()));
  return out.add(std::move(*page));
}

}  // namespace

GlyphCodeMap::GlyphCodeMap(std::span<const OcrWord> words) {
  std::uint32_t next = 1;  // scalars met so far, plus one
  const auto add = [&](char32_t c) {
    if (codes_.contains(c)) return;
    const auto code = static_cast<std::uint16_t>(std::min<std::uint32_t>(next, 0xFFFF));
    codes_.emplace(c, code);
    if (next <= 0xFFFF) pairs_.emplace_back(code, c);
    ++next;
  };
  for (const OcrWord& w : words) core::for_each_code_point(w.text, add);
  // Words of one line are laid with a space between them.
  for (std::size_t i = 0; i + 1 < words.size(); ++i)
    if (words[i].line >= 0 && words[i + 1].line == words[i].line) {
      add(U' ');
      break;
    }
}

std::uint16_t GlyphCodeMap::code(char32_t scalar) const {
  const auto it = codes_.find(scalar);
  return it == codes_.end() ? 0 : it->second;
}

std::string tounicode_cmap(const GlyphCodeMap& map) {
  std::string out(kCmapHeader);
  const auto& pairs = map.pairs();
  for (std::size_t start = 0; start < pairs.size(); start += kBfcharChunk) {
    const std::size_t end = std::min(pairs.size(), start + kBfcharChunk);
    out += std::to_string(end - start) + " beginbfchar\n";
    for (std::size_t i = start; i < end; ++i) {
      out += '<';
      append_hex4(out, pairs[i].first);
      out += "> <";
      const char32_t c = pairs[i].second;
      if (c > 0xFFFF) {
        append_hex4(out, 0xD800 + ((c - 0x10000) >> 10));
        append_hex4(out, 0xDC00 + ((c - 0x10000) & 0x3FF));
      } else {
        append_hex4(out, c);
      }
      out += ">\n";
    }
    out += "endbfchar\n";
  }
  out += kCmapTrailer;
  return out;
}

std::string format_number(double x) {
  if (!std::isfinite(x)) return "0";
  char buf[512];
  if (x == std::trunc(x) && std::abs(x) < 1e15) {
    const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<std::int64_t>(x));
    return std::string(buf, r.ptr);
  }
  const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 4);
  std::string s(buf, r.ptr);
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

namespace {

// A word as the layer lays it: its text and where it starts and ends along
// its line, in points of the line's reading frame.
struct LaidWord {
  std::string_view text;
  double left = 0;
  double right = 0;
};

Rect points_of(double x0, double y0, double x1, double y1, double scale) {
  const double ax = x0 / scale, bx = x1 / scale, ay = y0 / scale, by = y1 / scale;
  return Rect{std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by)};
}

// The words of one engine unit: a unit that knows where its characters are
// gives each run of characters between white space, in the extent of their
// boxes; any other unit is one word in its box.
void lay_unit(const OcrWord& unit, double scale, std::vector<LaidWord>& out) {
  const std::uint8_t turn = unit.turn;
  const Rect box = to_reading(points_of(unit.x0, unit.y0, unit.x1, unit.y1, scale), turn);
  std::vector<std::pair<char32_t, std::size_t>> cps;  // code point, byte offset
  for (std::size_t i = 0; i < unit.text.size();) {
    char32_t c;
    const std::size_t next = core::decode_utf8(unit.text, i, c);
    cps.emplace_back(c, i);
    i = next;
  }
  if (unit.chars.empty() || unit.chars.size() != cps.size()) {
    out.push_back(LaidWord{unit.text, box.x0, box.x1});
    return;
  }
  for (std::size_t k = 0; k < cps.size();) {
    if (core::is_white_space(cps[k].first)) {
      ++k;
      continue;
    }
    LaidWord w;
    std::size_t e = k;
    for (; e < cps.size() && !core::is_white_space(cps[e].first); ++e) {
      const OcrBox& b = unit.chars[e];
      const Rect r = to_reading(points_of(b.x0, b.y0, b.x1, b.y1, scale), turn);
      w.left = e == k ? r.x0 : std::min(w.left, r.x0);
      w.right = e == k ? r.x1 : std::max(w.right, r.x1);
    }
    const std::size_t end = e < cps.size() ? cps[e].second : unit.text.size();
    w.text = std::string_view(unit.text).substr(cps[k].second, end - cps[k].second);
    out.push_back(w);
    k = e;
  }
}

std::size_t scalar_count(std::string_view text) {
  std::size_t n = 0;
  core::for_each_code_point(text, [&](char32_t) { ++n; });
  return n;
}

void append_codes(std::string& out, std::string_view text, const GlyphCodeMap& map) {
  core::for_each_code_point(text, [&](char32_t c) { append_hex4(out, map.code(c)); });
}

// One line of the layer: the words in one text object line, on one
// baseline at the bottom of the line's box, each stretched (Tz) to its own
// width and started where it was read (a space glyph and a shift after each
// word but the last).
void lay_line(std::span<const OcrWord> units, double scale, const core::Rect& mediabox, std::string_view font_name,
              const GlyphCodeMap& map, std::string& out) {
  const std::uint8_t turn = units.front().turn;
  std::vector<LaidWord> words;
  double top = 0, bottom = 0;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const OcrWord& u = units[i];
    const Rect box = to_reading(points_of(u.x0, u.y0, u.x1, u.y1, scale), turn);
    top = i == 0 ? box.y0 : std::min(top, box.y0);
    bottom = i == 0 ? box.y1 : std::max(bottom, box.y1);
    lay_unit(u, scale, words);
  }
  std::erase_if(words, [](const LaidWord& w) { return core::trim_white_space(w.text).empty(); });
  if (words.empty()) return;
  double z = std::abs(bottom - top);
  if (!(z > 1.0)) z = 1.0;
  // The baseline's start on the page, and the direction the text runs, in
  // PDF space (y upward).
  const Point start = from_reading(Point{words.front().left, bottom}, turn);
  const Point dir = reading_direction(turn);
  const double dx = dir.x, dy = -dir.y;
  const double tx = start.x + mediabox.x0, ty = mediabox.y1 - start.y;
  const std::uint16_t space = map.code(U' ');
  out += "/" + std::string(font_name) + " " + format_number(z) + " Tf\n";
  for (std::size_t k = 0; k < words.size(); ++k) {
    const LaidWord& w = words[k];
    const double n = static_cast<double>(std::max<std::size_t>(scalar_count(w.text), 1));
    const double em = n * z;
    double h = 100.0;
    if (em > 0.0) h = std::clamp(std::abs(w.right - w.left) / em * 100.0, 1.0, 1000.0);
    out += format_number(h) + " Tz\n";
    if (k == 0)
      out += format_number(dx) + " " + format_number(dy) + " " + format_number(-dy) + " " + format_number(dx) + " " +
             format_number(tx) + " " + format_number(ty) + " Tm\n";
    if (k + 1 == words.size()) {
      out += "<";
      append_codes(out, w.text, map);
      out += "> Tj\n";
      break;
    }
    // After the word and a space the pen is at `pen`; the next word starts
    // at its own left end.
    const double glyph = z * h / 100.0;
    const double pen = w.left + n * glyph + glyph;
    const std::string shift = format_number((pen - words[k + 1].left) * 1000.0 / glyph);
    out += "[<";
    append_codes(out, w.text, map);
    append_hex4(out, space);
    out += ">";
    if (shift != "0" && shift != "-0") out += " " + shift;
    out += "] TJ\n";
  }
}

}  // namespace

std::string text_layer_content(double scale, const core::Rect& mediabox, std::string_view font_name,
                               std::span<const OcrWord> units, const GlyphCodeMap& map) {
  std::string out = "BT\n3 Tr\n";
  for (const WordLine& line : word_lines(units))
    lay_line(units.subspan(line.first, line.count), scale, mediabox, font_name, map, out);
  out += "ET\n";
  return out;
}

Result<core::Bytes> pdfocr_tobytes(const core::StoreHandle& source, OcrEngine& engine,
                                   const OcrPageOptions& options) {
  const std::vector<core::ObjectRef> refs = core::pagetree::page_refs(*source);
  if (refs.empty()) return fail(OcrError::invalid_argument("document has no pages"));
  auto out = core::DocumentStore::open(core::make_shared_bytes(core::Bytes(kStartingDocument)), true, core::Limits{});
  if (!out) return fail(OcrError::from_core(std::move(out.error())));
  if (options.dpi == 0) return fail(OcrError::invalid_argument("dpi must be positive"));

  Assembler assembler(std::move(*out), static_cast<double>(options.dpi) / 72.0);
  if (auto done = assemble_pages(source, refs, engine, options, assembler); !done)
    return fail(std::move(done.error()));
  return assembler.finish();
}

}  // namespace pagewren::ocr::textlayer
