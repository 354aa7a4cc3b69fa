/*
 * Builds a page from the bottom up: a string becomes character values, these are summed into a
 * span, spans into a line, lines into a block, and blocks are wrapped in a page. Boxes and
 * sequence numbers are copied upwards once, at each step. A character's box or number therefore
 * has to be changed before its span is built, or the sums above it keep the old values. The
 * functions share no state, and each returns a new record by value or changes only its argument.
 */
#pragma once
// Small text pages written directly as records, for the writer tests: each
// character is a box of a given width on a baseline, spans and lines are
// summed from their characters.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/utf8.h"
#include "text/textpage.h"

namespace pagewren::text::testpage {

// Characters of `text` (one per code point) from x, each `w` wide, on the
// baseline y with the given size; a space is synthetic when `synthetic_spaces`.
// Their values: span() makes the span's characters of them.
inline std::vector<CharValues> chars(const std::u32string& text, double x, double y, double size = 10.0,
                                     double w = 5.0, bool synthetic_spaces = false) {
  std::vector<CharValues> out;
  for (char32_t c : text) {
    CharValues ch;
    ch.c = c;
    ch.origin = {x, y};
    // The box reaches 0.8 of the size above the baseline and 0.2 below it, with y growing
    // downwards: size 10 on baseline 100 gives 92..102. The quad has the same corners, and span()
    // sets a matching ascender and descender.
    ch.bbox = {x, y - 0.8 * size, x + w, y + 0.2 * size};
    ch.quad = {{x, y - 0.8 * size}, {x + w, y - 0.8 * size}, {x, y + 0.2 * size}, {x + w, y + 0.2 * size}};
    ch.matrix = {size, 0, 0, size, x, y};
    ch.rendered_size = size;
    ch.synthetic = synthetic_spaces && c == U' ';
    out.push_back(ch);
    x += w;
  }
  return out;
}

// Has to run before span(), which takes the lowest sequence number of its characters as its own.
inline void number_chars(std::vector<CharValues>& cs, std::uint64_t first_seq) {
  for (auto& c : cs) c.seq = first_seq++;
}

inline TextSpan span(const std::vector<CharValues>& cs, std::string font = "Helvetica", double size = 10.0,
                     std::uint32_t flags = 0, std::uint32_t color = 0) {
  TextSpan s;
  s.font = std::move(font);
  s.declared_size = size;
  s.rendered_size = size;
  s.ascender = 0.8;
  s.descender = -0.2;
  s.flags = flags;
  s.color = color;
  s.shape().text_matrix = {1, 0, 0, 1, 0, 0};
  s.shape().ctm = {1, 0, 0, 1, 0, 0};
  // The first character sets the values instead of being merged with the defaults, since a default
  // box at 0, 0 would pull the minimum to the origin. Without characters the defaults stay.
  bool first = true;
  for (const CharValues& c : cs) {
    push_char(s, c);
    core::append_utf8(s.text, c.c);
    if (first) {
      s.bbox = c.bbox;
      s.origin = c.origin;
      s.shape().matrix = c.matrix;
      s.seq = c.seq;
      s.shape().quad.ul = c.quad.ul;
      s.shape().quad.ll = c.quad.ll;
      first = false;
    } else {
      s.bbox.x0 = std::min(s.bbox.x0, c.bbox.x0);
      s.bbox.y0 = std::min(s.bbox.y0, c.bbox.y0);
      s.bbox.x1 = std::max(s.bbox.x1, c.bbox.x1);
      s.bbox.y1 = std::max(s.bbox.y1, c.bbox.y1);
      s.seq = std::min(s.seq, c.seq);
    }
    // Left corners come from the first character and right corners from the last one in order, so
    // the quad follows the text's direction, while the box is a plain minimum and maximum.
    s.shape().quad.ur = c.quad.ur;
    s.shape().quad.lr = c.quad.lr;
  }
  return s;
}

inline TextLine line(std::vector<TextSpan> spans, std::uint64_t number = 0) {
  TextLine l;
  bool first = true;
  for (const TextSpan& s : spans) {
    if (first) {
      l.bbox = s.bbox;
      l.seq = s.seq;
      first = false;
    } else {
      l.bbox.x0 = std::min(l.bbox.x0, s.bbox.x0);
      l.bbox.y0 = std::min(l.bbox.y0, s.bbox.y0);
      l.bbox.x1 = std::max(l.bbox.x1, s.bbox.x1);
      l.bbox.y1 = std::max(l.bbox.y1, s.bbox.y1);
      l.seq = std::min(l.seq, s.seq);
    }
  }
  // Moved only after the loop, which still reads the spans.
  l.spans = std::move(spans);
  l.number = number;
  return l;
}

inline TextBlock block(std::vector<TextLine> lines, std::uint64_t number = 0) {
  TextBlock b;
  bool first = true;
  for (const TextLine& l : lines) {
    if (first) {
      b.bbox = l.bbox;
      b.seq = l.seq;
      first = false;
    } else {
      b.bbox.x0 = std::min(b.bbox.x0, l.bbox.x0);
      b.bbox.y0 = std::min(b.bbox.y0, l.bbox.y0);
      b.bbox.x1 = std::max(b.bbox.x1, l.bbox.x1);
      b.bbox.y1 = std::max(b.bbox.y1, l.bbox.y1);
      b.seq = std::min(b.seq, l.seq);
    }
  }
  b.lines = std::move(lines);
  b.number = number;
  return b;
}

// The box is stored as given, even with reversed corners, so tests can check how the writers sort
// them. Without a descriptor the size and key arguments are ignored, and a null key leaves the key
// unset.
inline TextBlock image_block(Rect bbox, std::uint64_t number, std::optional<std::uint32_t> w = std::nullopt,
                             std::optional<std::uint32_t> h = std::nullopt,
                             const char* key = nullptr, bool descriptor = true) {
  TextBlock b;
  b.type = 1;
  b.bbox = bbox;
  b.number = number;
  b.seq = kImageBlockSeq;
  if (descriptor) {
    b.image.emplace();
    b.image->width = w;
    b.image->height = h;
    if (key) b.image->key = key;
  }
  return b;
}

// One line of one span in one block.
inline TextBlock text_block(const std::u32string& text, double x, double y, std::uint64_t number = 0,
                            double size = 10.0) {
  return block({line({span(chars(text, x, y, size))})}, number);
}

inline TextPage page(std::vector<TextBlock> blocks, double w = 612, double h = 792) {
  TextPage p;
  p.blocks = std::move(blocks);
  p.width = w;
  p.height = h;
  return p;
}

}  // namespace pagewren::text::testpage
