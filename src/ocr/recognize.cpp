#include "ocr/recognize.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "core/pagetree.h"
#include "core/utf8.h"
#include "ocr/word_lines.h"
#include "image/image_page.h"
#include "render/render.h"
#include "render/scan_page.h"
#include "render/target.h"

namespace pagewren::ocr {

namespace {

using core::Point;
using core::Quad;
using core::Rect;

constexpr std::string_view kFontName = "GlyphlessFont";

bool has_area(const Rect& r) { return r.x1 > r.x0 && r.y1 > r.y0; }

// The block box: the first word box starts it; later boxes without width
// or height are left out; an empty box so far is replaced; otherwise the
// per-axis hull, where a NaN coordinate never replaces a number.
void grow_block_box(Rect& box, const Rect& word, bool first) {
  if (first) {
    box = word;
    return;
  }
  if (word.x1 - word.x0 == 0.0 || word.y1 - word.y0 == 0.0) return;
  if (!has_area(box)) {
    box = word;
    return;
  }
  box.x0 = core::min_num(box.x0, word.x0);
  box.y0 = core::min_num(box.y0, word.y0);
  box.x1 = core::max_num(box.x1, word.x1);
  box.y1 = core::max_num(box.y1, word.y1);
}

// A box in points, normalised.
Rect points_of(double x0, double y0, double x1, double y1, double scale) {
  const double ax = x0 / scale, bx = x1 / scale, ay = y0 / scale, by = y1 / scale;
  return Rect{core::min_num(ax, bx), core::min_num(ay, by), core::max_num(ax, bx), core::max_num(ay, by)};
}

// One line of words as a text line. In the reading frame of the line's turn
// (word_lines.h) its words run left to right and share the line's top and
// bottom, so they sit on one baseline; each word's characters share its
// box evenly, or take the columns of their character boxes when the engine
// placed them; a space character spans the gap between two words.
text::TextLine line_of_words(std::span<const OcrWord> words, std::uint64_t number, double scale) {
  const std::uint8_t turn = words.front().turn;
  const Point dir = reading_direction(turn);
  std::vector<Rect> boxes;  // reading frame
  boxes.reserve(words.size());
  double top = 0, bottom = 0;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const OcrWord& w = words[i];
    boxes.push_back(to_reading(points_of(w.x0, w.y0, w.x1, w.y1, scale), turn));
    top = i == 0 ? boxes.back().y0 : core::min_num(top, boxes.back().y0);
    bottom = i == 0 ? boxes.back().y1 : core::max_num(bottom, boxes.back().y1);
  }
  const double z = core::max_num(bottom - top, 1.0);

  text::TextSpan span;
  Rect line_box;
  const auto add = [&](char32_t c, double left, double right) {
    const Rect r{left, top, right, bottom};
    text::CharValues v;
    v.bbox = from_reading(r, turn);
    v.origin = from_reading(Point{left, bottom}, turn);
    v.matrix = core::Matrix{z * dir.x, z * dir.y, -z * dir.y, z * dir.x, v.origin.x, v.origin.y};
    v.quad = Quad{from_reading(Point{left, top}, turn), from_reading(Point{right, top}, turn),
                  from_reading(Point{left, bottom}, turn), from_reading(Point{right, bottom}, turn)};
    v.rendered_size = z;
    v.seq = number;
    v.c = static_cast<std::uint32_t>(c);
    text::push_char(span, v);
    core::append_utf8(span.text, c);
  };
  std::vector<char32_t> scalars;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const OcrWord& word = words[i];
    const Rect& box = boxes[i];
    if (i > 0) {
      // The space between this word and the one before.
      const double end = boxes[i - 1].x1;
      add(U' ', end, std::max(end, box.x0));
    }
    scalars.clear();
    core::for_each_code_point(word.text, [&](char32_t c) { scalars.push_back(c); });
    const double w = (box.x1 - box.x0) / static_cast<double>(std::max<std::size_t>(scalars.size(), 1));
    // Characters the engine placed keep their places across the box.
    const bool placed = word.chars.size() == scalars.size();
    for (std::size_t k = 0; k < scalars.size(); ++k) {
      double left = box.x0 + static_cast<double>(k) * w;
      double right = box.x0 + static_cast<double>(k + 1) * w;
      if (placed) {
        const OcrBox& b = word.chars[k];
        const Rect r = to_reading(points_of(b.x0, b.y0, b.x1, b.y1, scale), turn);
        left = r.x0, right = r.x1;
      }
      add(scalars[k], left, right);
    }
  }
  const double left = boxes.front().x0;
  double right = boxes.front().x1;
  for (const Rect& b : boxes) right = core::max_num(right, b.x1);
  line_box = from_reading(Rect{left, top, right, bottom}, turn);
  const Point origin = from_reading(Point{left, bottom}, turn);
  span.font = kFontName;
  span.bbox = line_box;
  span.declared_size = z;
  span.rendered_size = z;
  span.ascender = 0.8;
  span.descender = -0.2;
  span.origin = origin;
  span.dir = dir;
  span.seq = number;
  text::SpanShape& shape = span.shape();
  shape.matrix = core::Matrix{z * dir.x, z * dir.y, -z * dir.y, z * dir.x, origin.x, origin.y};
  shape.quad = Quad{from_reading(Point{left, top}, turn), from_reading(Point{right, top}, turn),
                    from_reading(Point{left, bottom}, turn), from_reading(Point{right, bottom}, turn)};

  text::TextLine line;
  line.spans.push_back(std::move(span));
  line.bbox = line_box;
  line.dir = dir;
  line.wmode = 0;
  line.number = number;
  return line;
}

}  // namespace

namespace {

// A scanned page (its one image upright over it, nothing else drawn) whose
// image has exactly the raster's size is that image: decoded and taken as
// it is, not drawn. None for any other page, or when that fails.
std::optional<image::Pixmap> scan_at_its_size(const core::StoreHandle& store, core::ObjectRef page,
                                              const render::RenderOptions& options) {
  const std::optional<core::ObjectRef> ref = render::covering_image(store, page, false);
  if (!ref) return std::nullopt;
  const render::TargetSize size = render::target_size(core::pagetree::cropbox(*store, page), 0, options);
  auto image = store->resolve(*ref);
  const core::PdfStream* stream = image && *image ? (*image)->as_stream() : nullptr;
  if (stream == nullptr) return std::nullopt;
  const auto side = [&](std::string_view key) -> std::uint64_t {
    auto v = store->dict_get(stream->dict, key);
    const auto n = v && *v ? (*v)->as_int() : std::nullopt;
    return n && *n > 0 ? static_cast<std::uint64_t>(*n) : 0;
  };
  if (side("Width") != size.width || side("Height") != size.height) return std::nullopt;
  const std::optional<core::Dictionary> dict = core::resolve_dict(*store, page);
  if (!dict) return std::nullopt;
  auto raster = image::getpixmap::image_page_rgb(*store, *dict, false, static_cast<std::uint32_t>(size.width),
                                                 static_cast<std::uint32_t>(size.height));
  if (!raster) return std::nullopt;
  return std::move(*raster);
}

}  // namespace

Result<image::Pixmap> render_page_at_dpi(const core::StoreHandle& store, core::ObjectRef page, std::uint32_t dpi) {
  if (dpi == 0) return fail(OcrError::invalid_argument("dpi must be positive"));
  render::RenderOptions options;
  options.dpi = dpi;
  options.alpha = false;
  options.colorspace = image::PixmapColorspace::RGB;
  if (auto scan = scan_at_its_size(store, page, options)) return std::move(*scan);
  auto raster = render::render_page(store, page, options);
  if (!raster) return fail(OcrError::from_render(std::move(raster.error())));
  return std::move(*raster);
}

DisplayedSize displayed_size(core::DocumentStore& store, core::ObjectRef page) {
  const Rect crop = core::pagetree::cropbox(store, page);
  const double width = std::abs(crop.x1 - crop.x0), height = std::abs(crop.y1 - crop.y0);
  const std::int64_t rotation = render::page_rotation(store, page);
  if (rotation == 90 || rotation == 270) return DisplayedSize{height, width};
  return DisplayedSize{width, height};
}

text::TextPage words_to_text_page(std::span<const OcrWord> words, double scale, DisplayedSize size) {
  text::TextPage page;
  page.width = size.width;
  page.height = size.height;
  const std::vector<WordLine> lines = word_lines(words);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const WordLine& l = lines[i];
    if (page.blocks.empty() || page.blocks.back().number != l.block) {
      text::TextBlock block;
      block.type = text::kTextBlock;
      block.number = l.block;
      page.blocks.push_back(std::move(block));
    }
    text::TextBlock& block = page.blocks.back();
    block.lines.push_back(line_of_words(words.subspan(l.first, l.count), i, scale));
    grow_block_box(block.bbox, block.lines.back().bbox, block.lines.size() == 1);
  }
  return page;
}

Result<text::TextPage> recognize_page(const core::StoreHandle& store, core::ObjectRef page, OcrEngine& engine,
                                      const OcrPageOptions& options) {
  auto raster = render_page_at_dpi(store, page, options.dpi);
  if (!raster) return fail(std::move(raster.error()));
  auto words = engine.recognize(*raster, options.language, static_cast<float>(options.dpi));
  if (!words) return fail(std::move(words.error()));
  // The raster is not needed any more; the words may be many.
  *raster = image::Pixmap{};
  const double scale = static_cast<double>(options.dpi) / 72.0;
  return words_to_text_page(*words, scale, displayed_size(*store, page));
}

}  // namespace pagewren::ocr
