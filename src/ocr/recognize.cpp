#include "ocr/recognize.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "core/pagetree.h"
#include "core/utf8.h"
#include "render/render.h"

namespace pagewren::ocr {

namespace {

using core::Point;
using core::Quad;
using core::Rect;

constexpr std::string_view kFontName = "GlyphlessFont";

Quad quad_of(const Rect& r) { return Quad{{r.x0, r.y0}, {r.x1, r.y0}, {r.x0, r.y1}, {r.x1, r.y1}}; }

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

text::TextLine word_line(const OcrWord& word, std::uint64_t index, double scale) {
  const double ax = word.x0 / scale, bx = word.x1 / scale;
  const double ay = word.y0 / scale, by = word.y1 / scale;
  const Rect box{core::min_num(ax, bx), core::min_num(ay, by), core::max_num(ax, bx), core::max_num(ay, by)};

  std::vector<char32_t> scalars;
  core::for_each_code_point(word.text, [&](char32_t c) { scalars.push_back(c); });
  const double w = (box.x1 - box.x0) / static_cast<double>(std::max<std::size_t>(scalars.size(), 1));
  const double z = core::max_num(box.y1 - box.y0, 1.0);

  text::TextSpan span;
  span.chars.reserve(scalars.size());
  // Characters the engine placed keep their places across the box.
  const bool placed = word.chars.size() == scalars.size();
  for (std::size_t k = 0; k < scalars.size(); ++k) {
    double left = box.x0 + static_cast<double>(k) * w;
    double right = box.x0 + static_cast<double>(k + 1) * w;
    if (placed) {
      const double a = word.chars[k].x0 / scale, b = word.chars[k].x1 / scale;
      left = core::min_num(a, b), right = core::max_num(a, b);
    }
    text::CharValues v;
    v.bbox = Rect{left, box.y0, right, box.y1};
    v.origin = Point{left, box.y1};
    v.matrix = core::Matrix{z, 0.0, 0.0, z, left, box.y1};
    v.quad = quad_of(v.bbox);
    v.rendered_size = z;
    v.seq = index;
    v.c = static_cast<std::uint32_t>(scalars[k]);
    text::push_char(span, v);
  }
  span.text = word.text;
  span.font = kFontName;
  span.bbox = box;
  span.declared_size = z;
  span.rendered_size = z;
  span.ascender = 0.8;
  span.descender = -0.2;
  span.origin = Point{box.x0, box.y1};
  span.dir = Point{1.0, 0.0};
  span.seq = index;
  text::SpanShape& shape = span.shape();
  shape.matrix = core::Matrix{z, 0.0, 0.0, z, box.x0, box.y1};
  shape.quad = quad_of(box);

  text::TextLine line;
  line.spans.push_back(std::move(span));
  line.bbox = box;
  line.dir = Point{1.0, 0.0};
  line.wmode = 0;
  line.number = index;
  return line;
}

}  // namespace

Result<image::Pixmap> render_page_at_dpi(const core::StoreHandle& store, core::ObjectRef page, std::uint32_t dpi) {
  if (dpi == 0) return fail(OcrError::invalid_argument("dpi must be positive"));
  render::RenderOptions options;
  options.dpi = dpi;
  options.alpha = false;
  options.colorspace = image::PixmapColorspace::RGB;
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
  if (words.empty()) return page;
  text::TextBlock block;
  block.type = text::kTextBlock;
  block.number = 0;
  block.lines.reserve(words.size());
  for (std::size_t i = 0; i < words.size(); ++i) {
    block.lines.push_back(word_line(words[i], i, scale));
    grow_block_box(block.bbox, block.lines.back().bbox, i == 0);
  }
  page.blocks.push_back(std::move(block));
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
