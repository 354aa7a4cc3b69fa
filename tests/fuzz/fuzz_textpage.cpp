// The text page builder: line grouping, block formation, reading order,
// columns, drop caps and captions. The input is decoded into captured glyphs
// and image placements directly (not through a content stream), so that the
// fuzzer controls their geometry and text freely: positions, sizes and
// directions including non-finite and huge values, fonts, right-to-left and
// vertical text, labels such as "Figure 1." and drop-cap candidates.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "content/interp.h"
#include "fuzz_input.h"
#include "text/layout.h"

using namespace pagewren;

namespace {

using Reader = fuzz::InputReader;

constexpr const char* kTexts[] = {
    "a", "b", "e", "T", "h", " ", "1", ".", "F", "i", "g", "u", "r", "\xE2\x80\xA2", "-",
    "\xD7\x90",  // Hebrew alef
    "\xD8\xA8",  // Arabic beh
    "\xE4\xB8\x80", "\xEF\xAC\x81", "", "\xC2\xA0", ",", "I", "V", "l", "e", "x", "A",
};
constexpr const char* kFonts[] = {"F1", "F2", "F3", "F4"};
constexpr const char* kBaseNames[] = {"Helvetica", "Times-Bold", "ABCDEF+Courier", "Symbol"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* raw, std::size_t size) {
  Reader in(raw, size);
  const std::uint8_t setup = in.byte();
  const std::int32_t rotation = (setup & 3) * 90 + ((setup & 4) ? 45 : 0);
  const std::uint32_t flags = in.byte();
  const text::Rect page_rect{0, 0, 612, 792};
  std::optional<text::Rect> clip;
  if (setup & 8) clip = text::Rect{in.coord(612), in.coord(792), in.coord(612), in.coord(792)};

  std::vector<content::interp::GlyphRecord> glyphs;
  std::vector<content::interp::CapturedImage> images;
  std::array<std::shared_ptr<const std::string>, 4> names;
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = std::make_shared<const std::string>(kBaseNames[i]);

  double pen_x = 0, pen_y = 0;
  while (in.more() && glyphs.size() < 20000) {
    const std::uint8_t kind = in.byte();
    if ((kind & 0xF0) == 0xF0) {
      // An image placement.
      content::interp::CapturedImage image;
      const double w = in.coord(612), h = in.coord(792), x = in.coord(612), y = in.coord(792);
      image.ctm = text::Matrix{w, 0, 0, h, x, y};
      image.width = in.byte();
      image.height = in.byte();
      if (kind & 1) image.key = "Im" + std::to_string(kind & 7);
      image.is_inline = (kind & 2) != 0;
      images.push_back(std::move(image));
      continue;
    }
    content::interp::GlyphRecord g;
    const double size = (kind & 0x40) ? in.coord(200) : 4.0 + (in.byte() & 31);
    // Either continue along the line or jump to a new absolute position.
    if (kind & 0x20) {
      pen_x = in.coord(612);
      pen_y = in.coord(792);
    } else {
      pen_x += size * 0.5 + (in.byte() & 15) * 0.25;
    }
    double dx = 1, dy = 0;
    switch ((kind >> 2) & 3) {
      case 1: dx = 0, dy = 1; break;
      case 2: dx = -1, dy = 0; break;
      case 3: dx = 0.7071, dy = 0.7071; break;
      default: break;
    }
    const std::uint8_t pick = in.byte();
    const std::size_t font = pick & 3;
    g.text = kTexts[(pick >> 2) % std::size(kTexts)];
    g.font = kFonts[font];
    g.subset_name = names[font];
    g.size = size;
    g.ascender = 0.75;
    g.descender = -0.25;
    g.code = pick;
    g.color = static_cast<std::uint32_t>(kind) * 0x010203u;
    g.render_mode = (kind & 0x80) ? 3 : 0;
    g.vertical = (kind & 0x10) ? 1 : 0;
    g.dir = {dx, dy};
    g.origin = {pen_x, pen_y};
    g.glyph_box = {0.0, -0.25, 0.5, 0.75};
    g.trm = text::Matrix{size * dx, size * dy, -size * dy, size * dx, pen_x, pen_y};
    g.text_matrix = g.trm;
    g.bbox = text::Rect{pen_x, pen_y - 0.25 * size, pen_x + 0.5 * size, pen_y + 0.75 * size};
    glyphs.push_back(std::move(g));
  }

  (void)text::layout::build_text_page(content::interp::GlyphList(glyphs), images, page_rect, rotation, clip, std::nullopt, flags);
  return 0;
}
