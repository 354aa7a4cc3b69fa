// Tesseract's TSV table as the OCR driver reads it, and the words it gives
// carried on as every OCR path carries them: into a text page and into the
// glyph codes, ToUnicode CMap and content of a searchable page's text layer.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/utf8.h"
#include "ocr/recognize.h"
#include "ocr/tesseract.h"
#include "ocr/textlayer.h"

using namespace pagewren;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = core::utf8_lossy(std::string_view(reinterpret_cast<const char*>(data), size));
  const auto words = ocr::tesseract::parse_tsv(text);
  const text::TextPage page = ocr::words_to_text_page(words, 300.0 / 72.0, {612.0, 792.0});
  (void)page;
  const ocr::textlayer::GlyphCodeMap codes(words);
  (void)ocr::textlayer::tounicode_cmap(codes);
  (void)ocr::textlayer::text_layer_content(300.0 / 72.0, core::Rect{0, 0, 612, 792}, "F0", words, codes);
  return 0;
}
