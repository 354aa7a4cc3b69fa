/*
 * Runs one conversion from end to end: options, fonts, table size, parsing, images, layout,
 * assembly. The first step to fail ends the run, and its error is passed on. Layout hands its
 * pages to the assembler one by one through a callback, and the marks it returns are needed to
 * finish the PDF.
 */
#include "markdown/markdown.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "markdown/fonts.h"
#include "markdown/images.h"
#include "markdown/layout.h"
#include "markdown/nav.h"
#include "markdown/parse.h"
#include "markdown/render.h"

namespace pagewren::markdown {

core::Status validate_options(const Options& o) {
  for (const double v :
       {o.page_width, o.page_height, o.margin_top, o.margin_right, o.margin_bottom, o.margin_left, o.body_font_size}) {
    // A NaN margin would get past the width test below, where comparing NaN with < is false, so it
    // is stopped here.
    if (!std::isfinite(v) || v < 0.0)
      return core::fail(
          core::CoreError::invalid_argument("markdown_to_pdf: page geometry must be finite and non-negative"));
  }
  if (!(o.body_font_size > 0.0))
    return core::fail(core::CoreError::invalid_argument("markdown_to_pdf: body_font_size must be positive"));
  const double width = o.page_width - o.margin_left - o.margin_right;
  const double height = o.page_height - o.margin_top - o.margin_bottom;
  // The defaults leave 595.32 - 144 = 451.32 by 697.92 points against a least side of 2 * 11 = 22.
  // Margins wider than the page give a negative width and fail here too.
  if (width < 2.0 * o.body_font_size || height < 2.0 * o.body_font_size)
    return core::fail(core::CoreError::invalid_argument("markdown_to_pdf: margins leave no usable content area"));
  return {};
}

core::Result<core::Bytes> markdown_to_pdf(std::string_view markdown, const Options& options,
                                          std::vector<std::string>* warnings) {
  if (auto ok = validate_options(options); !ok) return core::fail(std::move(ok.error()));
  auto fonts = build_font_set(options);
  if (!fonts) return core::fail(std::move(fonts.error()));
  if (auto ok = check_table_size(markdown); !ok) return core::fail(std::move(ok.error()));
  auto parsed = parse_markdown(markdown);
  if (!parsed) return core::fail(std::move(parsed.error()));
  auto images = images::load_images(parsed->blocks, options);
  if (!images) return core::fail(std::move(images.error()));
  // The entries own their strings, so they outlast the release of the blocks below.
  const std::vector<nav::HeadingEntry> headings = nav::collect_headings(parsed->blocks);
  // Each page becomes its content stream as soon as the layout leaves it.
  render::PdfAssembler pdf(*fonts, options);
  const std::vector<layout::HeadingMark> marks = layout::layout_pages(
      parsed->blocks, *fonts, options, *images, [&](layout::LaidOutPage&& page) { pdf.add_page(std::move(page)); });
  // Swapping with an empty vector frees the storage, which clear() would keep.
  std::vector<Block>().swap(parsed->blocks);  // the text is all in the pages now
  auto bytes = pdf.finish(marks, *images, parsed->link_targets, headings);
  // A failed conversion adds no warnings; a successful one appends to what the list already holds.
  if (bytes && warnings != nullptr) {
    for (const std::string& url : parsed->remote_images)
      warnings->push_back("markdown_to_pdf: remote image not fetched, drawn as its alternative text: " + url);
    for (char32_t c : fonts->missing) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(c));
      warnings->push_back(std::string("markdown_to_pdf: no font has a glyph for ") + hex);
    }
  }
  return bytes;
}

}  // namespace pagewren::markdown
