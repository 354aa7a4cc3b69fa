// The JSON, HTML, XHTML and XML forms of a text page.
#include "text/output/forms.h"

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <variant>

#include "core/base64.h"
#include "core/utf8.h"
#include "text/subset_names.h"

namespace pagewren::text::serialize {

namespace {

// `text` when it is valid UTF-8, otherwise a repaired copy kept in `storage`.
std::string_view valid_utf8(std::string_view text, std::string& storage) {
  // A valid text comes back as a view of the caller's own bytes, with no copy. A repaired one is a
  // view into `storage`, so `storage` has to outlive the returned view; callers declare it as a
  // local just before the call.
  if (core::is_valid_utf8(text)) return text;
  storage = core::utf8_lossy(text);
  return storage;
}

// Bytes that start a character XML 1.0 cannot carry at all: the C0 controls
// other than tab, line feed and carriage return. (U+FFFE and U+FFFF are
// caught as three-byte sequences.)
bool xml_forbidden_byte(unsigned char b) { return b < 0x20 && b != 0x09 && b != 0x0A && b != 0x0D; }

// At `i`, the UTF-8 of U+FFFE or U+FFFF.
bool xml_forbidden_noncharacter(std::string_view s, std::size_t i) {
  // The length test comes first, so a sequence cut off at the end of `s` is never read past. The
  // last byte decides: EF BF BE and EF BF BF match, while EF BF BD (U+FFFD, the replacement
  // character) does not and is kept.
  return i + 2 < s.size() && static_cast<unsigned char>(s[i]) == 0xEF &&
         static_cast<unsigned char>(s[i + 1]) == 0xBF &&
         (static_cast<unsigned char>(s[i + 2]) == 0xBE || static_cast<unsigned char>(s[i + 2]) == 0xBF);
}

// Only the low 24 bits are written, as lower-case digits. std::to_chars gives no leading zeros, so
// they are added here: 0x0000FF yields "ff", which is padded with four zeros to "0000ff", and 0
// becomes "000000".
void append_hex6(std::string& out, std::uint32_t color) {
  char buf[16];
  const auto r = std::to_chars(buf, buf + sizeof buf, color & 0xFFFFFFu, 16);
  const auto len = static_cast<std::size_t>(r.ptr - buf);
  if (len < 6) out.append(6 - len, '0');
  out.append(buf, r.ptr);
}

// The longest 64-bit value in decimal takes 20 characters, sign included, so the 24-byte buffer
// cannot run out and the error code of std::to_chars is not examined.
template <class T>
void append_int(std::string& out, T value) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

// Writes the values with one space between neighbours and none at either end, which is the list
// form the XML attributes use.
void append_nums(std::string& out, std::initializer_list<double> values) {
  bool first = true;
  for (double v : values) {
    if (!first) out.push_back(' ');
    append_num(out, v);
    first = false;
  }
}

// ---- JSON helpers ----

void key(std::string& out, std::string_view k) {
  // The key is copied without escaping, so it must hold no quote, backslash or control character.
  // The keys written in this file are literals that meet this; text from the page goes through
  // json_string instead.
  out.push_back('"');
  out.append(k);
  out.append("\":");
}

void json_key_int(std::string& out, std::string_view k, std::int64_t v) {
  key(out, k);
  append_int(out, v);
}

// Separate from json_key_int because a value above 2^63 - 1 would turn negative on its way through
// std::int64_t.
void json_key_u64(std::string& out, std::string_view k, std::uint64_t v) {
  key(out, k);
  append_int(out, v);
}

void json_matrix(std::string& out, std::string_view k, const Matrix& m) {
  const double v[] = {m.a, m.b, m.c, m.d, m.e, m.f};
  json_number_array(out, k, v);
}

// An absent matrix is written as null rather than left out, so a reader finds the key in every
// span object.
void json_optional_matrix(std::string& out, std::string_view k, const std::optional<Matrix>& m) {
  if (m) {
    json_matrix(out, k, *m);
  } else {
    key(out, k);
    out.append("null");
  }
}

void json_point(std::string& out, std::string_view k, const Point& p) {
  const double v[] = {p.x, p.y};
  json_number_array(out, k, v);
}

// The corners go out row by row: upper left, upper right, lower left, lower right. This is not the
// order around the outline, so drawing it as a polygon requires swapping the last two points.
// xml_page uses the same order.
void json_quad(std::string& out, const Quad& q) {
  const double v[] = {q.ul.x, q.ul.y, q.ur.x, q.ur.y, q.ll.x, q.ll.y, q.lr.x, q.lr.y};
  json_number_array(out, "quad", v);
}

void json_char(std::string& out, const OutputChar& c) {
  out.push_back('{');
  json_point(out, "origin", c.origin);
  out.push_back(',');
  json_bbox(out, c.bbox.x0, c.bbox.y0, c.bbox.x1, c.bbox.y1);
  out.push_back(',');
  key(out, "c");
  // The character is turned into UTF-8 first so that json_string can escape it; a quote or a
  // control character would otherwise break the literal.
  std::string utf8;  // short enough to need no allocation
  core::append_utf8(utf8, c.c);
  json_string(out, utf8);
  out.push_back(',');
  json_matrix(out, "matrix", c.matrix);
  out.push_back(',');
  json_quad(out, c.quad);
  out.push_back(',');
  json_key_number(out, "rendered_size", c.rendered_size);
  out.push_back(',');
  json_key_u64(out, "seq", c.seq);
  out.push_back(',');
  key(out, "synthetic");
  out.append(c.synthetic ? "true" : "false");
  out.push_back('}');
}

// Both forms share the same members up to the last one: with `raw` it is the "chars" array,
// without it the "text" string, never both. The flag comes down unchanged from json_page through
// json_block and json_line.
void json_span(std::string& out, const OutputSpan& s, bool raw) {
  out.push_back('{');
  json_key_number(out, "size", s.size);
  out.push_back(',');
  json_key_int(out, "flags", static_cast<std::int32_t>(s.flags));
  out.push_back(',');
  key(out, "font");
  json_string(out, s.font);
  out.push_back(',');
  // Written as a signed 32-bit number, so a value with its top bit set comes out negative:
  // 0xFF000000 is printed as -16777216. The markup forms instead mask the colour to 24 bits and
  // write it in hex.
  json_key_int(out, "color", static_cast<std::int32_t>(s.color));
  out.push_back(',');
  json_key_number(out, "ascender", s.ascender);
  out.push_back(',');
  json_key_number(out, "descender", s.descender);
  out.push_back(',');
  json_point(out, "origin", s.origin);
  out.push_back(',');
  json_bbox(out, s.bbox.x0, s.bbox.y0, s.bbox.x1, s.bbox.y1);
  out.push_back(',');
  json_key_number(out, "declared_size", s.declared_size);
  out.push_back(',');
  json_key_number(out, "rendered_size", s.rendered_size);
  out.push_back(',');
  json_matrix(out, "matrix", s.matrix);
  out.push_back(',');
  json_optional_matrix(out, "text_matrix", s.text_matrix);
  out.push_back(',');
  json_optional_matrix(out, "ctm", s.ctm);
  out.push_back(',');
  json_point(out, "dir", s.dir);
  out.push_back(',');
  json_quad(out, s.quad);
  out.push_back(',');
  json_key_u64(out, "seq", s.seq);
  out.push_back(',');
  if (raw) {
    key(out, "chars");
    out.push_back('[');
    for (std::size_t i = 0; i < s.chars.size(); ++i) {
      // The comma goes before each element except the first, so an empty list gives [] and no
      // trailing comma can appear, which JSON would reject. The other array loops here work the
      // same way.
      if (i) out.push_back(',');
      json_char(out, s.chars[i]);
    }
    out.push_back(']');
  } else {
    key(out, "text");
    json_string(out, s.text);
  }
  out.push_back('}');
}

void json_line(std::string& out, const OutputLine& l, bool raw) {
  out.push_back('{');
  json_key_int(out, "wmode", l.wmode);
  out.push_back(',');
  json_point(out, "dir", l.dir);
  out.push_back(',');
  json_bbox(out, l.bbox.x0, l.bbox.y0, l.bbox.x1, l.bbox.y1);
  out.push_back(',');
  json_key_u64(out, "number", l.number);
  out.push_back(',');
  json_key_u64(out, "seq", l.seq);
  out.push_back(',');
  key(out, "spans");
  out.push_back('[');
  for (std::size_t i = 0; i < l.spans.size(); ++i) {
    if (i) out.push_back(',');
    json_span(out, l.spans[i], raw);
  }
  out.append("]}");
}

}  // namespace

// The text is made valid UTF-8 first and then escaped byte by byte. That is sound because every
// byte of a multi-byte character is 0x80 or higher: none can equal a quote, a backslash or a
// control character, so such characters pass through whole.
void json_string(std::string& out, std::string_view text) {
  std::string storage;
  const std::string_view s = valid_utf8(text, storage);
  out.push_back('"');
  for (const char ch : s) {
    // The unsigned copy is needed for the range test below. Where char is signed, a byte such as
    // 0xC3 is negative and would compare as less than 0x20.
    const auto b = static_cast<unsigned char>(ch);
    switch (ch) {
      case '\t':
        out.append("\\t");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      default:
        if (b < 0x20) {
          static constexpr char kHex[] = "0123456789abcdef";
          out.append("\\u00");
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 15]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

void json_bbox(std::string& out, double x0, double y0, double x1, double y1) {
  const double v[] = {x0, y0, x1, y1};
  json_number_array(out, "bbox", v);
}

void json_number_array(std::string& out, std::string_view k, std::span<const double> values) {
  key(out, k);
  out.push_back('[');
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out.push_back(',');
    append_num(out, values[i]);
  }
  out.push_back(']');
}

void json_key_number(std::string& out, std::string_view k, double value) {
  key(out, k);
  append_num(out, value);
}

// The "type" member tells readers which layout follows: 0 for a text block with its lines, 1 for
// an image block. `raw` has no effect on images.
void json_block(std::string& out, const OutputBlock& block, bool raw) {
  if (const auto* t = std::get_if<OutputTextBlock>(&block)) {
    out.push_back('{');
    json_key_int(out, "type", 0);
    out.push_back(',');
    json_bbox(out, t->bbox.x0, t->bbox.y0, t->bbox.x1, t->bbox.y1);
    out.push_back(',');
    json_key_int(out, "number", static_cast<std::int32_t>(t->number));
    out.push_back(',');
    json_key_u64(out, "seq", t->seq);
    out.push_back(',');
    key(out, "lines");
    out.push_back('[');
    for (std::size_t i = 0; i < t->lines.size(); ++i) {
      if (i) out.push_back(',');
      json_line(out, t->lines[i], raw);
    }
    out.append("]}");
    return;
  }
  // The text case has already returned, so the variant must hold an image here. With a further
  // alternative added to OutputBlock, std::get would throw for it, so that kind needs its own
  // branch first.
  const auto& im = std::get<OutputImageBlock>(block);
  out.push_back('{');
  json_key_int(out, "type", 1);
  out.push_back(',');
  json_bbox(out, im.bbox.x0, im.bbox.y0, im.bbox.x1, im.bbox.y1);
  out.push_back(',');
  json_key_int(out, "number", im.number);
  out.push_back(',');
  json_key_int(out, "width", im.width);
  out.push_back(',');
  json_key_int(out, "height", im.height);
  out.push_back(',');
  key(out, "ext");
  json_string(out, im.ext);
  out.push_back(',');
  json_key_int(out, "colorspace", im.colorspace);
  out.push_back(',');
  json_key_int(out, "xres", im.xres);
  out.push_back(',');
  json_key_int(out, "yres", im.yres);
  out.push_back(',');
  json_key_int(out, "bpc", im.bpc);
  out.push_back(',');
  json_matrix(out, "transform", im.transform);
  out.push_back(',');
  json_key_int(out, "size", im.size);
  out.push_back(',');
  key(out, "image");
  // The quotes are written by hand and json_string is skipped: the base64 alphabet has no
  // character that needs escaping, and scanning large image data again would be wasted work.
  out.push_back('"');
  out += core::base64_encode(im.image);
  out.append("\"}");
}

namespace {

// A length the JSON of `blocks` stays within (every number written at its
// longest), reserved before writing: a text grown by doubling copies itself
// and touches fresh memory at every step, which on a large page costs more
// than the writing. Room that goes unused is never touched.
std::size_t json_size_bound(const std::vector<OutputBlock>& blocks) {
  // The constants allow for the fixed keys, punctuation and numbers of each object; the variable
  // parts are added by length. A span with a 10-byte font name, 20 bytes of text and no characters
  // counts 1024 + 20 + 60 = 1104. A new member in the JSON writers calls for a look at the
  // matching constant.
  std::size_t n = 128;
  for (const OutputBlock& block : blocks) {
    if (const auto* t = std::get_if<OutputTextBlock>(&block)) {
      n += 192;
      for (const OutputLine& l : t->lines) {
        n += 320;
        for (const OutputSpan& s : l.spans) n += 1024 + 2 * s.font.size() + 3 * s.text.size() + 512 * s.chars.size();
      }
    } else {
      const auto& im = std::get<OutputImageBlock>(block);
      // Base64 writes four characters for every started group of three bytes, and the integer
      // division rounds up to that: 10 bytes give (10 + 2) / 3 = 4 groups, so 16 characters.
      n += 512 + 2 * im.ext.size() + (im.image.size() + 2) / 3 * 4;
    }
  }
  return n;
}

}  // namespace

std::string json_page(const TextPage& page, bool raw, std::uint32_t flags, const TextImageSource* source) {
  // The switch is read once per page, so all font names on it follow the same setting even if the
  // switch changes during the writing.
  const bool subset_names = subset_fontnames.load();
  const bool images = (flags & TEXT_PRESERVE_IMAGES) != 0;
  // The blocks are gathered and filtered in full before any output, because json_size_bound has to
  // walk them all to size the string.
  const std::vector<OutputBlock> blocks =
      filter_output_blocks(collect_output_blocks(page, images, source), raw, subset_names);
  std::string out;
  out.reserve(json_size_bound(blocks));
  out.push_back('{');
  json_key_number(out, "width", page.width);
  out.push_back(',');
  json_key_number(out, "height", page.height);
  out.push_back(',');
  key(out, "blocks");
  out.push_back('[');
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i) out.push_back(',');
    json_block(out, blocks[i], raw);
  }
  out.append("]}");
  return out;
}

// ---- HTML and XHTML ----

// Text for markup: invalid UTF-8 replaced, characters XML forbids dropped,
// & < > and a carriage return (which parsers read as a line feed) written as
// references. For attribute values also both quotes, and tab and line feed,
// which readers would turn into spaces.
namespace {

// The one routine behind html_escape and xml_escape. It makes a single pass, so the ampersand of a
// reference it has just written is not escaped again. As an example, a<"b" becomes a&lt;"b" for
// text content and a&lt;&quot;b&quot; for an attribute.
std::string escape_markup(std::string_view text, bool attribute) {
  std::string storage;
  const std::string_view s = valid_utf8(text, storage);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char ch = s[i];
    if (xml_forbidden_byte(static_cast<unsigned char>(ch))) continue;
    if (xml_forbidden_noncharacter(s, i)) {
      // Together with the loop's own increment this passes all three bytes of the sequence.
      // Skipping fewer would leave stray continuation bytes in the output.
      i += 2;
      continue;
    }
    // Stays null for a character that needs no reference in the current context; the byte itself
    // is then copied.
    const char* ref = nullptr;
    switch (ch) {
      case '&': ref = "&amp;"; break;
      case '<': ref = "&lt;"; break;
      case '>': ref = "&gt;"; break;
      case '\r': ref = "&#13;"; break;
      case '"': ref = attribute ? "&quot;" : nullptr; break;
      case '\'': ref = attribute ? "&apos;" : nullptr; break;
      case '\t': ref = attribute ? "&#9;" : nullptr; break;
      case '\n': ref = attribute ? "&#10;" : nullptr; break;
      default: break;
    }
    if (ref != nullptr) {
      out.append(ref);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

}  // namespace

// Quotes are left as they are, so the result fits between tags only. Attribute values need
// xml_escape.
std::string html_escape(std::string_view text) { return escape_markup(text, false); }

// html_lines puts the result unquoted into a style attribute, so the name is filtered rather than
// escaped: Arial;color:red comes out as Arialcolorred and cannot start a second declaration.
std::string css_font_family(std::string_view name) {
  std::string storage;
  const std::string_view s = valid_utf8(name, storage);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      const bool keep = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == ' ' ||
                        b == '-' || b == '_' || b == '+' || b == '.' || b == ',';
      if (keep) out.push_back(static_cast<char>(b));
      continue;
    }
    // A whole multi-byte character: kept unless it is a C1 control or a
    // noncharacter XML cannot carry.
    std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    // The lead byte gives the length (0xE2 means three bytes), and the clamp keeps it within what
    // is left of the string.
    len = std::min(len, s.size() - i);
    // The C1 controls U+0080 to U+009F are encoded as C2 80 to C2 9F. From C2 A0, the no-break
    // space, onwards the characters are kept.
    const bool c1 = b == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xA0;
    if (!c1 && !xml_forbidden_noncharacter(s, i)) out.append(s.substr(i, len));
    // Steps over the continuation bytes whether the character was kept or dropped; the loop's
    // increment accounts for the remaining byte.
    i += len - 1;
  }
  return out;
}

void html_lines(std::string& out, std::span<const TextLine> lines, bool xhtml) {
  for (const TextLine& line : lines) {
    if (xhtml) {
      out.append("<p>");
    } else {
      // The tallest declared size among the spans sets the height of the whole line: sizes 9, 12
      // and 10 give 12pt. A line without spans gets 0.
      double line_height = 0.0;
      for (const TextSpan& s : line.spans) {
        if (s.declared_size > line_height) line_height = s.declared_size;
      }
      out.append("<p style=\"top:");
      // The box is used as it comes, and its corners may be in either order, so the smaller
      // coordinate is taken as the top and, below, as the left edge.
      append_num(out, std::min(line.bbox.y0, line.bbox.y1));
      out.append("pt;left:");
      append_num(out, std::min(line.bbox.x0, line.bbox.x1));
      out.append("pt;line-height:");
      append_num(out, line_height);
      out.append("pt\">");
    }
    // From here on both forms are alike: XHTML drops the position of the paragraph but keeps the
    // font, size, colour, weight and slant of each span.
    for (const TextSpan& s : line.spans) {
      out.append("<span style=\"font-family:");
      out += css_font_family(s.font);
      out.append(";font-size:");
      append_num(out, s.declared_size);
      out.append("pt;color:#");
      append_hex6(out, s.color);
      if (s.flags & FLAG_BOLD) out.append(";font-weight:bold");
      if (s.flags & FLAG_ITALIC) out.append(";font-style:italic");
      out.append("\">");
      out += html_escape(s.text);
      out.append("</span>");
    }
    out.append("</p>\n");
  }
}

void html_image(std::string& out, const TextBlock& block) {
  // Normalized before the subtractions below, since swapped corners would give a negative size: x0
  // = 50 and x1 = 20 would yield a width of -30.
  const Rect r = core::normalized(block.bbox);
  out.append("<img style=\"top:");
  append_num(out, r.y0);
  out.append("pt;left:");
  append_num(out, r.x0);
  out.append("pt;width:");
  append_num(out, r.x1 - r.x0);
  out.append("pt;height:");
  append_num(out, r.y1 - r.y0);
  // The element has no source, it only marks the place. With pointer-events off, clicks and text
  // selection reach whatever lies beneath it.
  out.append("pt;pointer-events:none\"/>\n");
}

namespace {

// The shared walk for both forms, writing blocks in page order. Only the HTML form gives the div a
// size, which its positioned lines relate to.
std::string html_like_page(const TextPage& page, bool xhtml) {
  std::string out;
  if (xhtml) {
    out.append("<div id=\"page0\">\n");
  } else {
    out.append("<div id=\"page0\" style=\"width:");
    append_num(out, page.width);
    out.append("pt;height:");
    append_num(out, page.height);
    out.append("pt\">\n");
  }
  for (const TextBlock& b : page.blocks) {
    if (b.type == kImageBlock) {
      // Image placeholders carry their position and size in both forms, as html_image is not told
      // which one is being written.
      html_image(out, b);
    } else {
      html_lines(out, b.lines, xhtml);
    }
  }
  out.append("</div>\n");
  return out;
}

}  // namespace

std::string html_page(const TextPage& page) { return html_like_page(page, false); }

std::string xhtml_page(const TextPage& page) { return html_like_page(page, true); }

// ---- XML ----

std::string xml_escape(std::string_view text) { return escape_markup(text, true); }

namespace {

// What xml_page usually writes for the page: its elements with numbers of
// a dozen characters. The output is reserved at that size up front: growing
// it by doubling copies it and touches fresh memory at each step. A page of
// longer numbers outgrows it and grows as usual from there.
std::size_t xml_size_estimate(const TextPage& page) {
  std::size_t n = 256;
  for (const TextBlock& b : page.blocks) {
    n += 128;
    for (const TextLine& l : b.lines) {
      n += 192;
      for (const TextSpan& s : l.spans) {
        // Characters dominate: a span of 10 one-byte characters in a font with an 8-byte name
        // counts 64 + 16 + 20 + 2240 = 2340. This is only a reservation, so a poor estimate costs
        // time and leaves the output unchanged.
        n += 64 + 2 * s.font.size() + 2 * s.text.size() + 224 * s.chars.size();
      }
    }
  }
  return n;
}

}  // namespace

std::string xml_page(const TextPage& page) {
  std::string out;
  out.reserve(xml_size_estimate(page));
  out.append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<page id=\"page0\" width=\"");
  append_num(out, page.width);
  out.append("\" height=\"");
  append_num(out, page.height);
  out.append("\">\n");
  // Both buffers live outside the loops and are cleared for each use, which lets them keep their
  // memory from one line or character to the next.
  std::string line_text;
  std::string ch_text;
  for (const TextBlock& b : page.blocks) {
    const Rect br = core::normalized(b.bbox);
    // An image is reduced to its box; neither its data nor its dimensions in pixels are written.
    // The `continue` keeps it out of the block element below.
    if (b.type == kImageBlock) {
      out.append("<image bbox=\"");
      append_nums(out, {br.x0, br.y0, br.x1, br.y1});
      out.append("\"/>\n");
      continue;
    }
    out.append("<block bbox=\"");
    append_nums(out, {br.x0, br.y0, br.x1, br.y1});
    out.append("\" justify=\"unknown\">\n");
    for (const TextLine& l : b.lines) {
      const Rect lr = core::normalized(l.bbox);
      line_text.clear();
      // The line's full text is an attribute of its opening tag, so the spans have to be joined
      // before that tag is written and are then walked again for the fonts.
      for (const TextSpan& s : l.spans) line_text += s.text;
      out.append("<line bbox=\"");
      append_nums(out, {lr.x0, lr.y0, lr.x1, lr.y1});
      out.append("\" wmode=\"");
      append_int(out, static_cast<unsigned>(l.wmode));
      out.append("\" dir=\"");
      append_nums(out, {l.dir.x, l.dir.y});
      out.append("\" flags=\"0\" text=\"");
      out += xml_escape(line_text);
      out.append("\">\n");
      for (const TextSpan& s : l.spans) {
        out.append("<font name=\"");
        out += xml_escape(s.font);
        out.append("\" size=\"");
        append_num(out, s.declared_size);
        out.append("\">\n");
        for (const TextChar& ch : s.chars) {
          const Quad q = ch.quad();
          out.append("<char quad=\"");
          append_nums(out, {q.ul.x, q.ul.y, q.ur.x, q.ur.y, q.ll.x, q.ll.y, q.lr.x, q.lr.y});
          out.append("\" x=\"");
          append_num(out, ch.origin.x);
          out.append("\" y=\"");
          append_num(out, ch.origin.y);
          out.append("\" bidi=\"0\" color=\"#");
          // Colour and flags belong to the span but are repeated on each of its characters,
          // because the font element carries only name and size.
          append_hex6(out, s.color);
          out.append("\" alpha=\"#ff\" flags=\"");
          append_int(out, s.flags);
          out.append("\" c=\"");
          // core::append_utf8 adds to the string, so without the clear each character would carry
          // all those before it.
          ch_text.clear();
          core::append_utf8(ch_text, ch.c);
          // A character XML cannot carry, such as U+0001, leaves c="" here. Its element is still
          // written, so its quad and origin are not lost.
          out += xml_escape(ch_text);
          out.append("\"/>\n");
        }
        out.append("</font>\n");
      }
      out.append("</line>\n");
    }
    out.append("</block>\n");
  }
  out.append("</page>\n");
  return out;
}

}  // namespace pagewren::text::serialize
