#pragma once
// Builders for the reading-order, column, drop-cap and caption tests:
// captured glyphs for whole pages, and text lines and blocks made directly.
#include <string>
#include <vector>

#include "text/layout.h"

namespace pagewren::text::layout::ordertest {

using content::interp::GlyphList;
using content::interp::GlyphRecord;

inline const Rect kPage{0, 0, 612, 792};

// Shows text in page space (y up) the way text showing records it: one glyph
// per character, every character `width` thousandths wide.
struct Pen {
  std::vector<GlyphRecord>* out;
  std::string font = "Helvetica";
  double size = 12, asc = 0.9, desc = -0.2, width = 500;

  void show(double x, double y, const std::string& text) {
    for (char ch : text) {
      GlyphRecord g;
      g.trm = Matrix{size, 0, 0, size, x, y};
      g.glyph_box = {0, desc, width / 1000.0, asc};
      g.bbox = Rect{x, y + desc * size, x + width / 1000.0 * size, y + asc * size};
      g.origin = {x, y};
      g.dir = {1, 0};
      g.size = size;
      g.ascender = asc;
      g.descender = desc;
      g.text = std::string(1, ch);
      g.font = font;
      out->push_back(g);
      x += width / 1000.0 * size;
    }
  }
};

inline TextPage build_page(const std::vector<GlyphRecord>& glyphs, const std::vector<content::interp::CapturedImage>& images = {}) {
  return build_text_page(GlyphList(glyphs), images, kPage, 0, kPage, std::nullopt, 0);
}

inline std::string line_text(const TextLine& l) {
  std::string s;
  for (const TextSpan& sp : l.spans) s += sp.text;
  return s;
}

// The page's lines in block order, one per text line, blocks separated by
// an empty line.
inline std::string page_lines(const TextPage& p) {
  std::string s;
  for (const TextBlock& b : p.blocks) {
    for (const TextLine& l : b.lines) s += line_text(l) + "\n";
    s += "\n";
  }
  return s;
}

// A text line in text space (y down) of one span: `text` from x, baseline y,
// glyphs `advance` wide, box from y - 0.8 size to y + 0.2 size.
inline TextLine make_line(const std::string& text, double x, double y, double size = 10, double advance = 5,
                          std::uint64_t seq = 0) {
  TextLine l;
  TextSpan s;
  s.font = "Helvetica";
  s.rendered_size = size;
  s.declared_size = size;
  s.ascender = 0.8;
  s.descender = -0.2;
  s.origin = {x, y};
  s.seq = seq;
  double cx = x;
  for (char ch : text) {
    TextChar c;
    c.c = static_cast<unsigned char>(ch);
    c.origin = {cx, y};
    c.bbox = Rect{cx, y - 0.8 * size, cx + advance, y + 0.2 * size};
    c.seq = seq;
    s.chars.push_back(c);
    cx += advance;
  }
  s.text = text;
  s.bbox = Rect{x, y - 0.8 * size, cx, y + 0.2 * size};
  l.bbox = s.bbox;
  l.seq = seq;
  l.spans.push_back(s);
  return l;
}

}  // namespace pagewren::text::layout::ordertest
