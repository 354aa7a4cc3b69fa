// Output records, number text and the "text" and "blocks" forms.
#include "text/output/records.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/utf8.h"
#include "text/font_runs.h"

namespace pagewren::text::serialize {

namespace {

// A value above 2147483647 wraps to a negative number, so 4294967295 comes out as -1.
std::int32_t to_i32(std::uint32_t v) { return static_cast<std::int32_t>(v); }

// Saturates where to_i32 wraps, so a byte count too large for 32 bits becomes 2147483647 and never
// turns negative.
std::int32_t size_i32(std::size_t n) {
  return n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())
             ? std::numeric_limits<std::int32_t>::max()
             : static_cast<std::int32_t>(n);
}

}  // namespace

std::string fmt_num(double value) {
  std::string out;
  append_num(out, value);
  return out;
}

void append_num(std::string& out, double value) {
  // std::to_chars would write "inf" or "nan" here, which is not number text.
  if (!std::isfinite(value)) {
    out.push_back('0');
    return;
  }
  // The largest double has 309 integer digits in fixed notation; with a sign, a point and six
  // decimals that is 317 characters, so the result always fits and the error code needs no test.
  char buf[400];
  // Below 1e15 the cast to int64 is exact, and it also turns -0.0 into "0". Larger integral values
  // take the branch below, so 1e15 is written as "1000000000000000.0".
  if (value == std::trunc(value) && std::fabs(value) < 1e15) {
    const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<std::int64_t>(value));
    out.append(buf, r.ptr);
    return;
  }
  // Six decimals are written first and then trimmed: 2.5 becomes "2.500000" and ends as "2.5",
  // while 0.1234567 is rounded to "0.123457".
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6);
  char* end = r.ptr;
  while (end > buf && end[-1] == '0') --end;
  // When all six decimals were zeros the trim stops at the point. One zero is put back, so
  // 0.0000001 gives "0.0" rather than "0.".
  if (end > buf && end[-1] == '.') *end++ = '0';
  out.append(buf, end);
}

// Both comparisons are strict and false for NaN, so zero-width, swapped and NaN rectangles all
// count as empty.
bool rect_non_empty(const Rect& r) { return r.x0 < r.x1 && r.y0 < r.y1; }

void rect_union_into(Rect& acc, const Rect& r) {
  if (!rect_non_empty(r)) return;
  // An empty accumulator is replaced, not widened; otherwise a box starting at (0,0,0,0) would
  // always reach back to the origin.
  if (!rect_non_empty(acc)) {
    acc = r;
    return;
  }
  acc.x0 = std::min(acc.x0, r.x0);
  acc.y0 = std::min(acc.y0, r.y0);
  acc.x1 = std::max(acc.x1, r.x1);
  acc.y1 = std::max(acc.y1, r.y1);
}

std::vector<OutputBlock> collect_output_blocks(const TextPage& page, bool include_images,
                                               const TextImageSource* source) {
  std::vector<OutputBlock> out;
  out.reserve(page.blocks.size());
  for (const TextBlock& b : page.blocks) {
    const Rect bbox = core::normalized(b.bbox);
    if (b.type != kImageBlock) {
      OutputTextBlock t;
      // Points into the page, so the page must stay alive and unmoved until filter_output_blocks
      // has read the lines through it.
      t.source = &b;
      t.bbox = bbox;
      t.seq = b.seq;
      t.number = b.number;
      out.emplace_back(std::move(t));
      continue;
    }
    if (!include_images) continue;
    OutputImageBlock im;
    // Stays empty when the block has no image or the image has no key; the source is still asked
    // in both cases.
    std::optional<std::string_view> key;
    std::uint32_t desc_w = 0, desc_h = 0;
    if (b.image) {
      if (b.image->key) key = *b.image->key;
      desc_w = b.image->width.value_or(0);
      desc_h = b.image->height.value_or(0);
    }
    im.width = to_i32(desc_w);
    im.height = to_i32(desc_h);
    if (source) {
      if (auto data = source->image_data(key)) {
        im.ext = std::move(data->ext);
        im.image = std::move(data->image);
        im.colorspace = to_i32(data->n);
        im.xres = to_i32(data->xres);
        im.yres = to_i32(data->yres);
        im.bpc = to_i32(data->bpc);
        // The source's pixel size wins over the one stored in the block; a zero leaves the stored
        // one in place.
        if (data->width > 0) im.width = to_i32(data->width);
        if (data->height > 0) im.height = to_i32(data->height);
        im.size = size_i32(im.image.size());
      }
    }
    std::optional<Matrix> placed;
    if (source) placed = source->image_transform(key);
    // Without a placement from the source, the matrix maps the unit square onto the box: (10, 20,
    // 110, 70) gives {100, 0, 0, 50, 10, 20}.
    im.transform = placed ? *placed : Matrix{bbox.x1 - bbox.x0, 0.0, 0.0, bbox.y1 - bbox.y0, bbox.x0, bbox.y0};
    im.bbox = bbox;
    im.number = static_cast<std::int32_t>(b.number);
    out.emplace_back(std::move(im));
  }
  return out;
}

namespace {

// Position, font, matrices and quad come from the run; ascender, descender, direction, flags,
// colour and declared size are shared by all runs of the span.
OutputSpan make_span(const TextSpan& span, const font_display::FontRun& run, bool raw) {
  OutputSpan o;
  o.text_matrix = run.text_matrix;
  o.ctm = run.ctm;
  o.font = run.font;
  if (!raw) o.text = run.text();
  o.size = run.rendered_size;
  o.rendered_size = run.rendered_size;
  o.ascender = span.ascender;
  o.descender = span.descender;
  o.origin = run.origin;
  o.bbox = core::normalized(run.bbox);
  o.declared_size = span.declared_size;
  o.matrix = run.matrix;
  o.dir = span.dir;
  o.quad = run.quad;
  o.seq = run.seq;
  o.flags = span.flags;
  o.color = span.color;
  if (raw) {
    o.chars.reserve(run.chars.size());
    for (const TextChar& ch : run.chars) {
      o.chars.push_back(OutputChar{ch.c, ch.origin, core::normalized(ch.bbox), ch.matrix(), ch.quad(),
                                   ch.rendered_size(), ch.seq, ch.synthetic});
    }
  }
  return o;
}

}  // namespace

std::vector<OutputBlock> filter_output_blocks(std::vector<OutputBlock> blocks, bool raw, bool subset_names) {
  for (OutputBlock& block : blocks) {
    auto* t = std::get_if<OutputTextBlock>(&block);
    // A block with no source has already been detailed, or never came from a page, and keeps the
    // lines it has.
    if (!t || !t->source) continue;
    const TextBlock& src = *t->source;
    t->lines.clear();
    t->lines.reserve(src.lines.size());
    for (const TextLine& line : src.lines) {
      OutputLine ol;
      ol.bbox = core::normalized(line.bbox);
      ol.dir = line.dir;
      ol.number = line.number;
      ol.seq = line.seq;
      ol.wmode = line.wmode;
      ol.spans.reserve(line.spans.size());
      for (const font_display::FontRun& run : font_display::font_runs(line.spans, subset_names)) {
        ol.spans.push_back(make_span(*run.span, run, raw));
      }
      t->lines.push_back(std::move(ol));
    }
    t->bbox = core::normalized(src.bbox);
    t->seq = src.seq;
    t->number = src.number;
    // The records now hold their own data and no longer need the page; the null also makes a
    // second pass skip this block.
    t->source = nullptr;
  }
  return blocks;
}

namespace {

// Appends the text of `lines` as block_text gives it, straight into `out`.
void append_block_text(std::string& out, std::span<const TextLine> lines, bool dehyphenate) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const bool last = i + 1 == lines.size();
    // Marks where this line's text begins, so that hyphen trimming cannot eat into the text of
    // earlier lines or blocks already in `out`.
    const std::size_t start = out.size();
    for (const TextSpan& s : lines[i].spans) out += s.text;
    // "exam--" followed by "ple" becomes "example". A non-last line made only of hyphens vanishes
    // without leaving a line feed, and the last line keeps its hyphens.
    if (dehyphenate && !last && out.size() > start && out.back() == '-') {
      std::size_t n = out.size();
      while (n > start && out[n - 1] == '-') --n;
      out.resize(n);
      continue;
    }
    if (!last) out.push_back('\n');
  }
}

}  // namespace

std::string block_text(std::span<const TextLine> lines, bool dehyphenate) {
  std::string out;
  append_block_text(out, lines, dehyphenate);
  return out;
}

std::string blocks_text_lines(const TextPage& page, std::uint32_t flags) {
  const bool dehyphenate = (flags & TEXT_DEHYPHENATE) != 0;
  // The most the text can take: every span's text, a line feed per line.
  std::size_t room = 0;
  for (const TextBlock& b : page.blocks) {
    if (b.type == kImageBlock) continue;
    room += 1;
    for (const TextLine& l : b.lines) {
      room += 1;
      for (const TextSpan& s : l.spans) room += s.text.size();
    }
  }
  std::string out;
  out.reserve(room);
  for (const TextBlock& b : page.blocks) {
    if (b.type == kImageBlock) continue;
    append_block_text(out, b.lines, dehyphenate);
    out.push_back('\n');
  }
  return out;
}

std::vector<BlockTuple> blocks_tuples(const TextPage& page, std::uint32_t flags) {
  const bool dehyphenate = (flags & TEXT_DEHYPHENATE) != 0;
  const bool images = (flags & TEXT_PRESERVE_IMAGES) != 0;
  std::vector<BlockTuple> out;
  for (const TextBlock& b : page.blocks) {
    BlockTuple t;
    if (b.type == kImageBlock) {
      if (!images) continue;
      const std::uint32_t w = b.image ? b.image->width.value_or(0) : 0;
      const std::uint32_t h = b.image ? b.image->height.value_or(0) : 0;
      // A 640 by 480 image reads "<image: 640x480>" and a line feed; a missing image or size
      // counts as 0.
      t.text = "<image: " + std::to_string(w) + "x" + std::to_string(h) + ">\n";
      t.type = kImageBlock;
    } else {
      t.text = block_text(b.lines, dehyphenate);
      t.text.push_back('\n');
      t.type = kTextBlock;
    }
    const Rect r = core::normalized(b.bbox);
    t.x0 = r.x0;
    t.y0 = r.y0;
    t.x1 = r.x1;
    t.y1 = r.y1;
    t.number = static_cast<std::int32_t>(b.number);
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace pagewren::text::serialize
