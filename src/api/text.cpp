/*
 * Builds a page's text page and turns it into output forms, search hits, logs and sorted text. The
 * usual path is get_text: it picks the detail the form needs, builds a text page unless one is
 * given, and hands it to extract together with a source for the page's images. That source looks
 * up names and extracts images only when a writer asks, and remembers the results for the call.
 * The functions taking a ready text page build none, so one text page can serve many requests.
 */
#include "api/text.h"

#include <utility>

#include "api/resources.h"
#include "api/text_order.h"
#include "image/extract.h"
#include "text/layout.h"
#include "text/output/forms.h"
#include "text/output/region.h"
#include "text/subset_names.h"

namespace pagewren::api {

// ---------------------------------------------------------------------------
// Page images

std::unordered_map<std::string, std::uint32_t> page_image_names(const Page& page) {
  std::unordered_map<std::string, std::uint32_t> names;
  for (const ImageEntry& row : get_images(page))
    if (row.xref > 0) names.insert_or_assign(row.name, static_cast<std::uint32_t>(row.xref));
  return names;
}

std::optional<TextImageData> PageImageSource::image_data(std::optional<std::string_view> key) const {
  if (!key) return std::nullopt;  // inline images have no name to look up
  if (!names_) names_ = page_image_names(page_);
  auto name = names_->find(std::string(*key));
  if (name == names_->end()) return std::nullopt;
  // The cache is keyed by object number, not by name, so two names for the same object cost one
  // extraction. A failed one is stored as an empty optional and is not tried again.
  auto cached = images_.find(name->second);
  if (cached == images_.end())
    cached = images_.emplace(name->second, load_image(*page_.store, name->second)).first;
  return cached->second;
}

std::optional<core::Matrix> PageImageSource::image_transform(std::optional<std::string_view>) const {
  return std::nullopt;
}

std::optional<TextImageData> PageImageSource::load_image(core::DocumentStore& store, std::uint32_t number,
                                                         const image::getpixmap::PixmapSource& pixmap_source) {
  // The image as extraction hands it out; any error reads as no data, which
  // the writers handle like an image that failed to decode.
  auto extracted = image::getpixmap::extract_image(store, number, pixmap_source);
  if (!extracted) return std::nullopt;
  // Negative values would become huge when cast to unsigned; they are read as 0.
  auto count = [](std::int32_t v) { return v > 0 ? static_cast<std::uint32_t>(v) : 0u; };
  TextImageData data;
  data.ext = std::move(extracted->ext);
  data.image = std::move(extracted->image);
  data.n = count(extracted->n);
  data.bpc = count(extracted->bpc);
  data.width = count(extracted->width);
  data.height = count(extracted->height);
  // The resolution is set to 96 in both directions whatever the image; it is not taken from the
  // extraction.
  data.xres = 96;
  data.yres = 96;
  return data;
}

// ---------------------------------------------------------------------------
// Text pages and forms

TextPage text_page(const Page& page, std::uint32_t flags, const std::optional<core::Rect>& clip,
                   text::TextDetail detail) {
  // Clipping keeps or drops characters one by one.
  if (clip && detail == text::TextDetail::kSpanText) detail = text::TextDetail::kPlain;
  TextPage full = text::layout::text_page_for_page(page.store, page.page_ref, flags, detail);
  if (!clip) return full;
  return text::serialize::clip_text_page(full, *clip);
}

bool plain_text_form(std::string_view format) {
  // The forms extract makes from anything more than block boxes and span
  // texts.
  return !(format == "xml" || format == "dict" || format == "rawdict" || format == "json" ||
           format == "rawjson" || format == "html" || format == "xhtml" || format == "words");
}

TextOutput extract(const TextPage& textpage, std::string_view format, std::optional<std::uint32_t> flags,
                   const TextImageSource& source) {
  namespace ser = text::serialize;
  if (format == "xml") return ser::xml_page(textpage);
  if (format == "dict" || format == "rawdict") {
    // Without flags the dictionary forms include images, just as the default 71 does for JSON
    // below, while blocks and plain text fall back to 67, which lacks the image bit 4.
    const bool images = !flags || (*flags & text::TEXT_PRESERVE_IMAGES) != 0;
    auto blocks = ser::collect_output_blocks(textpage, images, &source);
    // Read once, so a setter running on another thread cannot change the naming halfway through
    // the blocks.
    const bool subset_names = text::subset_fontnames.load(std::memory_order_relaxed);
    const bool raw = format == "rawdict";
    return TextDict{ser::filter_output_blocks(std::move(blocks), raw, subset_names), raw, textpage.width,
                    textpage.height};
  }
  if (format == "json" || format == "rawjson")
    return ser::json_page(textpage, format == "rawjson", flags.value_or(kTextFlagsWithImages), &source);
  if (format == "html") return ser::html_page(textpage);
  if (format == "xhtml") return ser::xhtml_page(textpage);
  if (format == "words") return ser::word_tuples(ser::words(textpage));
  if (format == "blocks") return ser::blocks_tuples(textpage, flags.value_or(kTextFlags));
  return ser::blocks_text_lines(textpage, flags.value_or(kTextFlags));
}

TextOutput get_text(const Page& page, std::string_view format, std::optional<std::uint32_t> flags,
                    const TextPage* textpage) {
  // Declared outside the branch because textpage may point into it; it must live until extract
  // returns.
  std::optional<TextPage> built;
  if (!textpage) {
    const text::TextDetail detail = plain_text_form(format) ? text::TextDetail::kSpanText : text::TextDetail::kFull;
    // Absent flags become 0 for the build only: extract still gets the empty optional and applies
    // the form's own default.
    textpage = &built.emplace(text_page(page, flags.value_or(0), std::nullopt, detail));
  }
  PageImageSource source(page);
  return extract(*textpage, format, flags, source);
}

std::vector<text::OutputBlock> dict_blocks(const Page& page, const TextPage& textpage, std::uint32_t flags) {
  PageImageSource source(page);
  return text::serialize::collect_output_blocks(textpage, (flags & text::TEXT_PRESERVE_IMAGES) != 0, &source);
}

std::vector<core::Quad> search_for(const Page& page, std::string_view needle, const SearchOptions& options,
                                   const TextPage* textpage) {
  // A given page is searched as it stands: it is neither rebuilt nor cut to the clip here.
  if (textpage) return text::search::search_text_page(*textpage, needle, options);
  TextPage built = text_page(page, 0, options.clip);
  return text::search::search_text_page(built, needle, options);
}

std::vector<text::trace::BboxLogEntry> get_bboxlog(const Page& page) {
  return text::trace::bbox_log(text_page(page, 0, std::nullopt));
}

std::vector<text::trace::TraceSpan> get_texttrace(const Page& page) {
  return text::trace::text_trace(text_page(page, 0, std::nullopt));
}

Result<std::map<std::string, TextImageData>> collect_page_images(const Page& page, const TextPage& textpage) {
  PageImageSource source(page);
  std::map<std::string, TextImageData> out;
  for (const text::TextBlock& block : textpage.blocks) {
    if (!block.image) continue;
    if (!block.image->key) return fail(ApiError::decode("cannot promote an unresolved inline target image"));
    const std::string& key = *block.image->key;
    // An image used by several blocks is fetched once, at its first block. A single image that
    // cannot be had fails the whole call, and nothing gathered so far is returned.
    if (out.contains(key)) continue;
    auto data = source.image_data(key);
    if (!data) return fail(ApiError::decode("cannot promote target image " + key));
    out.emplace(key, std::move(*data));
  }
  return out;
}

std::string sorted_text(const TextPage& textpage, std::uint32_t flags) {
  // Every line's text goes into one buffer; an item names its stretch.
  struct Item {
    std::size_t begin, end;
    double x, y;
    std::size_t block, line;
  };
  // A first pass measures text and lines so that both buffers are allocated once.
  std::size_t room = 0, line_count = 0;
  for (const auto& block : textpage.blocks) {
    line_count += block.lines.size();
    for (const auto& line : block.lines)
      for (const auto& span : line.spans) room += span.text.size();
  }
  std::string texts;
  texts.reserve(room);
  std::vector<Item> items;
  items.reserve(line_count);
  for (std::size_t b = 0; b < textpage.blocks.size(); ++b) {
    const auto& lines = textpage.blocks[b].lines;
    for (std::size_t l = 0; l < lines.size(); ++l) {
      const std::size_t begin = texts.size();
      for (const auto& span : lines[l].spans) texts += span.text;
      // Taking the smaller coordinate of each pair gives the top-left corner even when a box is
      // stored with its corners reversed.
      items.push_back({begin, texts.size(), std::min(lines[l].bbox.x0, lines[l].bbox.x1),
                       std::min(lines[l].bbox.y0, lines[l].bbox.y1), b, l});
    }
  }
  // Stable over page order, so equal corners keep block, then line order.
  auto order = sorted_order(items.size(), [&](std::size_t i) { return std::pair{items[i].y, items[i].x}; });
  const bool dehyphenate = (flags & text::TEXT_DEHYPHENATE) != 0;
  std::string out;
  // n lines take at most n - 1 separators and one final newline, so the output never outgrows this
  // size.
  out.reserve(texts.size() + items.size());
  const Item* prev = nullptr;
  for (std::size_t i : order) {
    const Item& item = items[i];
    if (prev) {
      if (dehyphenate && item.block == prev->block && item.line == prev->line + 1 && out.ends_with('-'))
        out.pop_back();
      else
        out += '\n';
    }
    out.append(texts, item.begin, item.end - item.begin);
    prev = &item;
  }
  // The text of a page with lines ends in a newline; without lines the result stays empty.
  if (prev) out += '\n';
  return out;
}

std::string sorted_page_text(const Page& page, std::uint32_t flags) {
  // The sort reads only span texts and line boxes, so the lighter detail is enough.
  return sorted_text(text_page(page, flags, std::nullopt, text::TextDetail::kSpanText), flags);
}

std::string text_in_rect(const TextPage& textpage, const core::Rect& rect) {
  return text::serialize::text_in_rect(textpage, rect);
}

std::string selection_text(const TextPage& textpage, core::Point a, core::Point b) {
  return text::serialize::selection_text(textpage, a, b);
}

std::vector<core::Quad> search_text(const TextPage& textpage, std::string_view needle) {
  return text::search::search_text_page(textpage, needle, {});
}

}  // namespace pagewren::api
