/*
 * Writes laid-out pages as PDF content streams and joins them into one document. add_page turns a
 * page's items into operators at once and notes the font roles, glyphs, images and links they
 * used; finish builds the fonts, pages, page tree, link annotations and outline from those notes,
 * in that order, since later steps use references made by earlier ones. Contents wait in pages_
 * and are compressed in batches, with compressed_ marking how far that has gone. Layout y grows
 * downward and PDF y upward, so positions are flipped with the page height on the way out. finish
 * moves the contents out of pages_, so it is called once, after the last add_page.
 */
#include "markdown/render.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <utility>

#include <libdeflate.h>

#include "core/filters.h"
#include "platform/shared_library.h"
#include "platform/task_pool.h"
#include "core/pagetree.h"
#include "core/utf8.h"
#include "core/writer.h"
#include "edit/fontfile.h"
#include "edit/shared_fonts.h"
#include "edit/links.h"
#include "edit/toc.h"
#include "fonts/simple_encode.h"

namespace pagewren::markdown::render {

namespace {

// libdeflate's compressor, opened the first time a page is compressed.
struct LibDeflate {
  // The pointer types come from the library's own declarations inside decltype, which does not
  // evaluate them, so the header is needed to build but no libdeflate symbol is linked.
  decltype(&::libdeflate_alloc_compressor) libdeflate_alloc_compressor = nullptr;
  decltype(&::libdeflate_free_compressor) libdeflate_free_compressor = nullptr;
  decltype(&::libdeflate_zlib_compress_bound) libdeflate_zlib_compress_bound = nullptr;
  decltype(&::libdeflate_zlib_compress) libdeflate_zlib_compress = nullptr;

  // True only when all four functions are found, because PageCompressor needs the whole set; the
  // first one missing ends the search.
  bool bind(platform::SharedLibrary& lib) {
    return lib.bind(libdeflate_alloc_compressor, "libdeflate_alloc_compressor") &&
           lib.bind(libdeflate_free_compressor, "libdeflate_free_compressor") &&
           lib.bind(libdeflate_zlib_compress_bound, "libdeflate_zlib_compress_bound") &&
           lib.bind(libdeflate_zlib_compress, "libdeflate_zlib_compress");
  }
};

const LibDeflate* libdeflate() {
  // A function-local static is set up once even when several pool threads get here together. The
  // result may be null, which callers have to check.
  static const platform::LibraryTable<LibDeflate> lib(PAGEWREN_LIBDEFLATE_SONAME);
  return lib.get();
}

}  // namespace

PageCompressor::PageCompressor() {
  // compressor_ stays null when the library is missing or the allocation fails; compress() takes
  // that as the sign to use the fallback.
  if (const LibDeflate* lib = libdeflate()) compressor_ = lib->libdeflate_alloc_compressor(1);
}

PageCompressor::~PageCompressor() {
  // A compressor that is not null came from a loaded library, so the table can be used here
  // without another check.
  if (compressor_ != nullptr) libdeflate()->libdeflate_free_compressor(compressor_);
}

std::string PageCompressor::compress(std::string_view data) {
  if (compressor_ == nullptr) return core::filters::deflate_encode_fast(data);
  const LibDeflate& lib = *libdeflate();
  // The bound is the largest size the compressed data can take, so the buffer is made that big
  // first and cut to the real length afterwards.
  std::string out(lib.libdeflate_zlib_compress_bound(compressor_, data.size()), '\0');
  const std::size_t n = lib.libdeflate_zlib_compress(compressor_, data.data(), data.size(), out.data(), out.size());
  // libdeflate returns 0 when the output does not fit; the page is then compressed by the fallback
  // instead of being lost.
  if (n == 0) return core::filters::deflate_encode_fast(data);
  out.resize(n);
  // The string is held until the document is finished. Without this it would keep the capacity of
  // the bound, which is more than the uncompressed size.
  out.shrink_to_fit();
  return out;
}

namespace {

using core::Dictionary;
using core::PdfObject;
using layout::PageItem;

void put_number(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += '0';
    return;
  }
  std::array<char, 64> buf{};
  // Below 1e15 the cast to a 64-bit integer is exact and cannot overflow. This path also turns
  // -0.0 into plain 0.
  if (v == std::trunc(v) && std::fabs(v) < 1e15) {
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), static_cast<std::int64_t>(v));
    out.append(buf.data(), r.ptr);
    return;
  }
  // to_chars ignores the locale, so the decimal mark is a point, as PDF requires. The zeros are
  // then cut back as far as the point, and the point itself if nothing follows it: 12.5 goes from
  // 12.5000 to 12.5, and 10.00001 from 10.0000 to 10.
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed, 4);
  char* end = r.ptr;
  while (end > buf.data() && end[-1] == '0') --end;
  if (end > buf.data() && end[-1] == '.') --end;
  out.append(buf.data(), end);
}

// NaN passes through and put_number writes it as 0. Infinity is clamped to 1 here, before
// put_number could make it 0.
double unit(double c) { return std::isnan(c) ? c : std::clamp(c, 0.0, 1.0); }

// The operator decides what the color applies to: rg sets the fill color, RG the stroke color. The
// line ends with a newline, which fill_color_op and stroke_color_op take off again.
void put_color(std::string& out, const layout::Rgb& c, std::string_view op) {
  put_number(out, unit(c.r));
  out += ' ';
  put_number(out, unit(c.g));
  out += ' ';
  put_number(out, unit(c.b));
  out += ' ';
  out += op;
  out += '\n';
}

// Numbers separated by single spaces.
template <class... T>
void put_numbers(std::string& out, double first, T... rest) {
  // The first number stands apart so that the fold can put a space before each further one and
  // leave none at either end.
  put_number(out, first);
  ((out += ' ', put_number(out, rest)), ...);
}

// Embedded fonts are written as glyph numbers of four hex digits each, so glyph 0x1A2 becomes
// 01A2. The glyphs must come from the same cached_glyph lookup that add_page records. Other roles
// are written as WinAnsi bytes, with a question mark for a character that encoding lacks.
void put_text_string(std::string& out, const layout::PlacedText& t, const FontSet& fonts) {
  if (embedded_role(t.role)) {
    const CachedFont* font = role_font(fonts, t.role);
    out += '<';
    // Without a font the string is left empty, which still gives the Tj operator its operand.
    if (font != nullptr) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      core::for_each_code_point(t.text, [&](char32_t c) {
        const std::uint16_t g = cached_glyph(*font, c);
        for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(g >> shift) & 15];
      });
    }
    out += '>';
    return;
  }
  out += '(';
  core::for_each_code_point(t.text, [&](char32_t c) {
    const char code = static_cast<char>(fonts::encode_char(fonts::EncodingId::WinAnsiEncoding, c).value_or('?'));
    // Parentheses delimit a PDF literal string and the backslash escapes within it, so these three
    // need a backslash to stand for themselves.
    if (code == '(' || code == ')' || code == '\\') out += '\\';
    out += code;
  });
  out += ')';
}

// Color and line width stay in force from one item to the next in a content stream, so each kind
// of item sets what it draws with and relies on nothing before it.
void put_item(std::string& out, const PageItem& item, const FontSet& fonts, double h) {
  if (const auto* t = std::get_if<layout::PlacedText>(&item)) {
    out += "BT\n/F";
    // Written as one digit, which holds for role indexes up to 9, and must spell the same name as
    // resource_name("F", r) in finish().
    out += static_cast<char>('0' + role_index(t->role));
    out += ' ';
    put_number(out, t->size);
    out += " Tf\n";
    put_color(out, t->color, "rg");
    // BT resets the text matrix, so this places the text absolutely, with its baseline starting at
    // the flipped y.
    out += "1 0 0 1 ";
    put_numbers(out, t->x, h - t->y);
    out += " Tm\n";
    put_text_string(out, *t, fonts);
    out += " Tj\nET\n";
  } else if (const auto* f = std::get_if<layout::FillRect>(&item)) {
    put_color(out, f->color, "rg");
    // A PDF rectangle starts at its lower left corner, so the height is subtracted as well: on a
    // page 842 high, y 100 and height 20 give a bottom edge of 722.
    put_numbers(out, f->x, h - f->y - f->h, f->w, f->h);
    out += " re f\n";
  } else if (const auto* s = std::get_if<layout::StrokeRect>(&item)) {
    put_color(out, s->color, "RG");
    put_number(out, s->line_width);
    out += " w\n";
    put_numbers(out, s->x, h - s->y - s->h, s->w, s->h);
    out += " re S\n";
  } else if (const auto* g = std::get_if<layout::Segment>(&item)) {
    put_color(out, g->color, "RG");
    put_number(out, g->line_width);
    out += " w\n";
    put_numbers(out, g->x1, h - g->y1);
    out += " m ";
    put_numbers(out, g->x2, h - g->y2);
    out += " l S\n";
  } else if (const auto* d = std::get_if<layout::Disc>(&item)) {
    put_color(out, d->color, "rg");
    // PDF has no circle operator, so the disc is four cubic curves. k is the distance from each
    // end point to its control point; a radius of 10 gives about 5.52.
    const double x = d->cx, y = h - d->cy, r = d->radius, k = r * 0.5522847498307935;
    put_numbers(out, x + r, y);
    out += " m\n";
    // Each row holds two control points and an end point. The path runs from the right over the
    // top, the left and the bottom back to its start, each curve beginning where the last one
    // ended.
    const double curves[4][6] = {{x + r, y + k, x + k, y + r, x, y + r},
                                 {x - k, y + r, x - r, y + k, x - r, y},
                                 {x - r, y - k, x - k, y - r, x, y - r},
                                 {x + k, y - r, x + r, y - k, x + r, y}};
    for (const auto& c : curves) {
      put_numbers(out, c[0], c[1], c[2], c[3], c[4], c[5]);
      out += " c\n";
    }
    out += "f\n";
  } else if (const auto* img = std::get_if<layout::PlacedImage>(&item)) {
    // An image fills a unit square, which cm scales to w by h and moves to its lower left corner.
    // The q and Q pair keeps that matrix from changing the items that follow.
    out += "q\n";
    put_numbers(out, img->w);
    out += " 0 0 ";
    put_numbers(out, img->h, img->x, h - img->y - img->h);
    out += " cm\n/Im";
    out += std::to_string(img->image);
    out += " Do\nQ\n";
  }
}

PdfObject stream_object(Dictionary dict, core::Bytes data) {
  // The length has to be read before the data is moved into the body below. The data must already
  // be encoded as the dictionary's Filter says; nothing is compressed here.
  dict.set("Length", PdfObject(static_cast<std::int64_t>(data.size())));
  core::PdfStream s;
  s.dict = std::move(dict);
  s.body = core::StreamEncoded{core::make_shared_bytes(std::move(data))};
  return PdfObject(std::move(s));
}

PdfObject image_xobject(const images::PreparedImage& image) {
  Dictionary d;
  d.set("Type", PdfObject::name("XObject"));
  d.set("Subtype", PdfObject::name("Image"));
  d.set("BitsPerComponent", PdfObject(8));
  d.set("Width", PdfObject(static_cast<std::int64_t>(image.width)));
  d.set("Height", PdfObject(static_cast<std::int64_t>(image.height)));
  // Raw samples are deflated here, while other images go in as the JPEG data they already are. For
  // raw ones a color other than 0 means gray; for JPEG the value is 1 for gray, 4 for CMYK and
  // anything else for RGB.
  if (image.raw) {
    d.set("ColorSpace", PdfObject::name(image.color != 0 ? "DeviceGray" : "DeviceRGB"));
    d.set("Filter", PdfObject::name("FlateDecode"));
    return stream_object(std::move(d), core::filters::deflate_encode(image.bytes));
  }
  if (image.color == 4) {
    d.set("ColorSpace", PdfObject::name("DeviceCMYK"));
    // Adobe's CMYK JPEGs store the inks inverted.
    core::Array decode;
    // One pair per ink with the larger value first, giving 1 0 1 0 1 0 1 0, which turns each
    // component around.
    for (int i = 0; i < 4; ++i) {
      decode.emplace_back(1);
      decode.emplace_back(0);
    }
    d.set("Decode", PdfObject(std::move(decode)));
  } else {
    d.set("ColorSpace", PdfObject::name(image.color == 1 ? "DeviceGray" : "DeviceRGB"));
  }
  d.set("Filter", PdfObject::name("DCTDecode"));
  return stream_object(std::move(d), image.bytes);
}

PdfObject type1_font(FontRole role) {
  Dictionary d;
  d.set("Type", PdfObject::name("Font"));
  d.set("Subtype", PdfObject::name("Type1"));
  d.set("BaseFont", PdfObject::name(standard_face(role)));
  // Must stay the encoding put_text_string uses for these roles, or the bytes would show other
  // characters.
  d.set("Encoding", PdfObject::name("WinAnsiEncoding"));
  return PdfObject(std::move(d));
}

std::string resource_name(std::string_view prefix, std::uint64_t n) { return std::string(prefix) + std::to_string(n); }

// The URI action of a link target: http, https, ftp and mailto targets
// only (schemes compared without case), with every byte outside printable
// ASCII percent-encoded as /URI wants 7-bit ASCII. Nothing for any other
// target (javascript:, vbscript:, data:, file:, relative paths), which gets
// no link.
std::optional<std::string> web_uri(std::string_view target) {
  const std::size_t colon = target.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  // Only this copy is lowered for the comparison; the result is built from the target and keeps
  // its case. The text before the first colon must match a scheme exactly, so docs/a:b is refused.
  std::string scheme(target.substr(0, colon));
  for (char& c : scheme)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (scheme != "http" && scheme != "https" && scheme != "ftp" && scheme != "mailto") return std::nullopt;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(target.size());
  for (char ch : target) {
    const auto b = static_cast<unsigned char>(ch);
    // The space is encoded too, as the test starts above 0x20. A percent sign is kept, so targets
    // already encoded are not encoded twice: the bytes C3 A9 become %C3%A9, and %20 stays %20.
    if (b > 0x20 && b < 0x7F) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
  return out;
}

}  // namespace

std::string format_number(double v) {
  std::string out;
  put_number(out, v);
  return out;
}

std::string fill_color_op(double r, double g, double b) {
  std::string out;
  put_color(out, layout::Rgb{r, g, b}, "rg");
  out.pop_back();
  return out;
}

std::string stroke_color_op(double r, double g, double b) {
  std::string out;
  put_color(out, layout::Rgb{r, g, b}, "RG");
  out.pop_back();
  return out;
}

std::string page_content(const std::vector<PageItem>& items, const FontSet& fonts, double page_height) {
  std::string out;
  // Items are painted in list order, so a later one covers an earlier one where they overlap.
  for (const PageItem& item : items) put_item(out, item, fonts, page_height);
  return out;
}

core::Status set_xyz_dest(core::DocumentStore& store, std::uint32_t number, std::uint16_t generation, double top,
                          core::ObjectRef page) {
  auto holder = store.resolve(number, generation);
  if (!holder) return core::fail(std::move(holder.error()));
  // A holder that resolves to nothing and one that is no dictionary both end up null and fail
  // below.
  const Dictionary* dict = *holder ? (*holder)->dict_or_stream_dict() : nullptr;
  if (dict == nullptr)
    return core::fail(core::CoreError::invalid_argument("markdown_to_pdf: destination holder is not a dictionary"));
  Dictionary copy = *dict;
  core::Array dest;
  dest.emplace_back(page);
  dest.push_back(PdfObject::name("XYZ"));
  // A null left or zoom value tells the viewer to keep its current one, so following the
  // destination only moves to the page and height.
  dest.emplace_back(nullptr);
  dest.emplace_back(std::round(top * 100.0) / 100.0);
  dest.emplace_back(nullptr);
  copy.set("Dest", PdfObject(std::move(dest)));
  return edit::toc::write_dict_back(store, number, **holder, std::move(copy));
}

void PdfAssembler::add_page(layout::LaidOutPage page) {
  WrittenPage& written = pages_.emplace_back();
  for (const PageItem& item : page.items) {
    if (const auto* placed = std::get_if<layout::PlacedImage>(&item)) {
      written.images.push_back(placed->image);
      continue;
    }
    const auto* t = std::get_if<layout::PlacedText>(&item);
    if (t == nullptr) continue;
    // uses decides which fonts the page's resources list, used_ which fonts the document gets at
    // all.
    written.uses[role_index(t->role)] = used_[role_index(t->role)] = true;
    if (!embedded_role(t->role)) continue;
    const CachedFont* font = role_font(fonts_, t->role);
    if (font == nullptr) continue;
    // The embedded roles begin at Body, which takes slot 0 of glyphs_.
    edit::CidMap& map = glyphs_[role_index(t->role) - role_index(FontRole::Body)];
    core::for_each_code_point(t->text, [&](char32_t c) { map[cached_glyph(*font, c)] = static_cast<std::uint32_t>(c); });
  }
  // Held until the end, compressed: pages are compressed in batches, side
  // by side on the pool, so few are ever held uncompressed.
  written.content = page_content(page.items, fonts_, options_.page_height);
  written.links = std::move(page.links);
  // Counts the pages not yet compressed. With 70 pages, batches run after pages 32 and 64, and
  // finish() compresses the last 6.
  if (pages_.size() - compressed_ >= kCompressBatch) compress_pending();
}

void PdfAssembler::compress_pending() {
  const std::size_t first = compressed_;
  // Each task changes only the content of its own page, and pages_ does not grow meanwhile, so the
  // tasks need no lock.
  platform::parallel_for(pages_.size() - first, [&](std::size_t i) {
    // One compressor a thread, kept for the thread's life.
    thread_local PageCompressor compressor;
    std::string& content = pages_[first + i].content;
    content = compressor.compress(content);
    return true;
  });
  // Moved on only after the batch, so that no page is compressed twice.
  compressed_ = pages_.size();
}

core::Result<core::Bytes> PdfAssembler::finish(const std::vector<layout::HeadingMark>& marks,
                                               const std::vector<images::PreparedImage>& images,
                                               const std::vector<std::string>& link_targets,
                                               const std::vector<nav::HeadingEntry>& headings) {
  // Takes the last, partly filled batch. Every content stream is labelled FlateDecode below, so
  // none may still be plain.
  compress_pending();
  const double page_height = options_.page_height;

  auto opened = core::DocumentStore::open(core::make_shared_bytes(core::writer::empty_pdf_bytes()), true, core::Limits{});
  if (!opened) return core::fail(std::move(opened.error()));
  core::DocumentStore& store = **opened;

  std::array<std::optional<core::ObjectRef>, kFontRoleCount> font_refs;
  for (std::size_t r = role_index(FontRole::Body); r < kFontRoleCount; ++r) {
    const CachedFont* font = role_font(fonts_, static_cast<FontRole>(r));
    // A role that was never drawn, or has no font, gets no reference and so appears in no page's
    // resources.
    if (!used_[r] || font == nullptr) continue;
    auto ref = edit::shared_fonts::use(store, font->file(), glyphs_[r - role_index(FontRole::Body)], "markdown_to_pdf");
    if (!ref) return core::fail(std::move(ref.error()));
    font_refs[r] = *ref;
  }
  for (std::size_t r = 0; r <= role_index(FontRole::Courier); ++r) {
    if (!used_[r]) continue;
    auto ref = store.add_object(type1_font(static_cast<FontRole>(r)));
    if (!ref) return core::fail(std::move(ref.error()));
    font_refs[r] = *ref;
  }

  core::Array kids;
  for (WrittenPage& written : pages_) {
    Dictionary xobjects;
    for (const std::uint64_t image : written.images) {
      if (image >= images.size()) continue;
      auto ref = store.add_object(image_xobject(images[image]));
      if (!ref) return core::fail(std::move(ref.error()));
      xobjects.set(resource_name("Im", image), PdfObject(*ref));
    }
    Dictionary flate;
    flate.set("Filter", PdfObject::name("FlateDecode"));
    // Moving the content out releases each page's text as its stream is made, instead of holding
    // two copies.
    auto contents = store.add_object(
        stream_object(std::move(flate), std::exchange(written.content, {})));
    if (!contents) return core::fail(std::move(contents.error()));
    Dictionary font_dict;
    for (std::size_t r = 0; r < kFontRoleCount; ++r) {
      if (written.uses[r] && font_refs[r]) font_dict.set(resource_name("F", r), PdfObject(*font_refs[r]));
    }
    Dictionary resources;
    if (!font_dict.empty()) resources.set("Font", PdfObject(std::move(font_dict)));
    if (!xobjects.empty()) resources.set("XObject", PdfObject(std::move(xobjects)));
    Dictionary page;
    page.set("Type", PdfObject::name("Page"));
    // Object 2 is the page tree, which is filled in after the loop, once all the kids are known.
    page.set("Parent", PdfObject::ref(2));
    page.set("MediaBox", PdfObject(core::Array{PdfObject(0.0), PdfObject(0.0), PdfObject(options_.page_width),
                                               PdfObject(page_height)}));
    page.set("Contents", PdfObject(*contents));
    page.set("Resources", PdfObject(std::move(resources)));
    auto ref = store.add_object(PdfObject(std::move(page)));
    if (!ref) return core::fail(std::move(ref.error()));
    kids.emplace_back(*ref);
  }
  Dictionary tree;
  tree.set("Type", PdfObject::name("Pages"));
  // The tree is flat, so the count of kids is the count of pages. It is read before kids is moved
  // away.
  tree.set("Count", PdfObject(static_cast<std::int64_t>(kids.size())));
  tree.set("Kids", PdfObject(std::move(kids)));
  if (auto ok = store.update_object(2, PdfObject(std::move(tree))); !ok) return core::fail(std::move(ok.error()));

  const bool any_links =
      std::any_of(pages_.begin(), pages_.end(), [](const WrittenPage& p) { return !p.links.empty(); });
  if (options_.links && any_links) {
    // Read only after the page tree is in place. The position in this list is the page number that
    // marks and links use.
    const std::vector<core::ObjectRef> page_refs = core::pagetree::page_refs(store);
    const nav::AnchorIndex anchors(headings);
    // Each target resolved once, however many areas it has.
    std::vector<std::optional<std::optional<std::size_t>>> resolved(link_targets.size());
    for (std::size_t p = 0; p < pages_.size(); ++p) {
      // The page's links are added together; a "#" link then gets the exact
      // position of its heading.
      std::vector<edit::links::NewLink> links;
      std::vector<std::optional<std::size_t>> marked;  // per link: the heading mark of a "#" target
      for (const layout::LinkArea& area : pages_[p].links) {
        if (area.link >= link_targets.size()) continue;
        const std::string& target = link_targets[area.link];
        // Left, bottom, right, top: on a page 842 high, an area at y 100 with height 12 spans 730
        // to 742.
        const std::array<double, 4> rect{area.x, page_height - area.y - area.h, area.x + area.w, page_height - area.y};
        edit::links::NewLink& link = links.emplace_back();
        link.rect = rect;
        if (!target.starts_with('#')) {
          auto uri = web_uri(target);
          if (!uri) {
            // A refused link is taken back before anything is added to marked, which keeps the two
            // lists in step.
            links.pop_back();
            continue;
          }
          link.target.emplace<edit::links::Uri>(std::move(*uri));
          marked.emplace_back();
          continue;
        }
        auto& entry = resolved[area.link];
        // The outer optional tells whether the target was looked up, the inner one whether a
        // heading was found, so a failed search is remembered as well.
        if (!entry) entry = anchors.find(std::string_view(target).substr(1));
        const std::optional<std::size_t> heading = *entry;
        if (!heading || *heading >= marks.size() || marks[*heading].page >= page_refs.size()) {
          links.pop_back();
          continue;
        }
        // Only the page is given for now, because the exact height is written into the annotation,
        // which does not exist until insert_links has run.
        link.target.emplace<edit::links::Goto>(static_cast<std::int32_t>(marks[*heading].page));
        marked.push_back(*heading);
      }
      auto added = edit::links::insert_links(store, p, links, page_refs);
      if (!added) return core::fail(std::move(added.error()));
      for (std::size_t i = 0; i < added->size(); ++i) {
        // References and marks are matched by position. Web links have an empty mark and need no
        // destination.
        if (!marked[i]) continue;
        const layout::HeadingMark& mark = marks[*marked[i]];
        const core::ObjectRef annot = (*added)[i];
        if (auto ok = set_xyz_dest(store, annot.num, annot.gen, page_height - mark.y, page_refs[mark.page]); !ok)
          return core::fail(std::move(ok.error()));
      }
    }
  }

  if (options_.toc && !headings.empty()) {
    const std::vector<std::uint32_t> depths = nav::outline_depths(headings);
    std::vector<edit::toc::TocEntry> rows;
    rows.reserve(headings.size());
    for (std::size_t i = 0; i < headings.size(); ++i) {
      // A heading without a mark still gets its outline row, with page -1.
      const std::int32_t page = i < marks.size() ? static_cast<std::int32_t>(marks[i].page) : -1;
      rows.push_back(edit::toc::TocEntry{headings[i].title, static_cast<std::int32_t>(depths[i]), page});
    }
    if (auto ok = edit::toc::set_toc(store, rows); !ok) return core::fail(std::move(ok.error()));
    const std::vector<std::uint32_t> items = edit::toc::get_outline_xrefs(store);
    // Items are matched to headings by position below, so a differing count would point entries at
    // the wrong places.
    if (items.size() != rows.size())
      return core::fail(core::CoreError::invalid_argument("markdown_to_pdf: outline item count mismatch"));
    const std::vector<core::ObjectRef> page_refs = core::pagetree::page_refs(store);
    for (std::size_t i = 0; i < rows.size() && i < marks.size(); ++i) {
      // An entry whose page is not in the tree is left as set_toc wrote it.
      if (marks[i].page >= page_refs.size()) continue;
      if (auto ok = set_xyz_dest(store, items[i], 0, page_height - marks[i].y, page_refs[marks[i].page]); !ok)
        return core::fail(std::move(ok.error()));
    }
  }

  // Has to follow the last use of a shared font and come before the store is written.
  if (auto ok = edit::shared_fonts::finish(store); !ok) return core::fail(std::move(ok.error()));
  return core::writer::write_full(store, core::writer::SaveOptions{});
}

}  // namespace pagewren::markdown::render
