// Markdown to PDF over hostile Markdown: the parser, the fold, images from
// data: URIs, layout and the PDF writer. The first byte picks the options
// (a small page so that layout breaks pages, links and outline on or off);
// the rest is the Markdown. Image paths are left without a base directory,
// so only absolute paths and data: URIs reach the file reader and the
// decoders. Besides crashes, a conversion that succeeds must give a PDF the
// store opens.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/store.h"
#include "markdown/markdown.h"

using namespace pagewren;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  markdown::Options options;
  options.page_width = 160 + (flags & 7) * 20;
  options.page_height = 140 + (flags >> 3 & 3) * 40;
  options.margin_top = options.margin_bottom = 10;
  options.margin_left = options.margin_right = 12;
  options.body_font_size = (flags & 0x20) ? 6 : 9;
  options.links = (flags & 0x40) == 0;
  options.toc = (flags & 0x80) == 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  auto pdf = markdown::markdown_to_pdf(text, options);
  if (!pdf) return 0;
  auto store = core::DocumentStore::open(core::make_shared_bytes(std::move(*pdf)), false);
  if (!store) __builtin_trap();
  return 0;
}
