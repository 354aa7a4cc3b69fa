#include "edit/text_insert.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <utility>

#include "core/line_break.h"
#include "core/pagetree.h"
#include "edit/edit_util.h"
#include "edit/font_insert.h"
#include "edit/fontfile.h"
#include "edit/shared_fonts.h"
#include "fonts/opentype_subset.h"
#include "core/utf8.h"
#include "fonts/standard_fonts.h"

namespace pagewren::edit::text_insert {

namespace {

using core::CoreError;
using core::PdfObject;

struct Alias {
  std::string_view alias;
  std::string_view standard;
};

constexpr std::array<Alias, 18> kAliases = {{
    {"helv", "Helvetica"},
    {"hebo", "Helvetica-Bold"},
    {"heit", "Helvetica-Oblique"},
    {"hebi", "Helvetica-BoldOblique"},
    {"tiro", "Times-Roman"},
    {"tibo", "Times-Bold"},
    {"tiit", "Times-Italic"},
    {"tibi", "Times-BoldItalic"},
    {"cour", "Courier"},
    {"cobo", "Courier-Bold"},
    {"coit", "Courier-Oblique"},
    {"cobi", "Courier-BoldOblique"},
    {"symb", "Symbol"},
    {"zadb", "ZapfDingbats"},
    {"zapf", "ZapfDingbats"},
    {"times", "Times-Roman"},
    {"symbol", "Symbol"},
    {"zapfdingbats", "ZapfDingbats"},
}};

bool symbolic(std::string_view standard) { return standard == "Symbol" || standard == "ZapfDingbats"; }

void hex4(std::string& out, std::uint32_t v) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kDigits[(v >> shift) & 0xF]);
}

// One line of a text box: the pieces between its break opportunities, each
// after a space or not, and the line's width.
struct WrappedLine {
  struct Piece {
    std::string text;
    bool after_space = false;
  };
  std::vector<Piece> pieces;
  double width = 0.0;
  bool last = false;  // the last line of its paragraph

  std::string text() const {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (i > 0 && pieces[i].after_space) out.push_back(' ');
      out += pieces[i].text;
    }
    return out;
  }
};

// Room a font's glyphs take beyond the baseline grid of a text box: above
// the first line, below the last, and whether lines must fit whole.
struct VerticalFit {
  double above = 0.0;
  double below = 0.0;
  bool whole_lines = false;
};

// The font a call writes with, chosen before anything is written.
class ChosenFont {
 public:
  // A page font of the name, else the program of `fontfile`, else a
  // standard font. `caller` names the operation in refusals.
  static core::Result<ChosenFont> choose(core::DocumentStore& store, core::ObjectRef page,
                                         const TextInsertOptions& options, std::string_view caller) {
    ChosenFont f;
    f.caller_ = caller;
    std::string_view lookup = options.fontname;
    if (lookup.starts_with('/')) lookup.remove_prefix(1);
    auto named = font_insert::named_font_mapping(store, page, lookup);
    if (!named) return core::fail(std::move(named.error()));
    if (*named) {
      f.named_ = std::move(**named);
      f.resource_.assign(lookup);
      return f;
    }
    if (options.fontfile) {
      // The options keep the bytes for the whole call: they are not copied.
      f.program_ = *options.fontfile;
      auto file = fontfile::parse_font(f.program_, 0, false);
      if (!file) return core::fail(std::move(file.error()));
      if (fonts::opentype_subset::outlines_of(f.program_, 0) == fonts::opentype_subset::Outlines::None)
        return core::fail(CoreError::unsupported(std::string(caller) + ": font has no TrueType or CFF outlines"));
      f.file_ = std::make_unique<FontFile>(std::move(*file));
      f.glyphs_ = std::make_unique<fontfile::GlyphLookup>(f.program_, 0);
      return f;
    }
    f.standard_ = base14_name(options.fontname).value_or("Helvetica");
    return f;
  }

  // The PDF string of a line; an embedded font records the glyphs drawn.
  core::Result<std::string> encode(std::string_view line) {
    if (named_) return named_->encode(line);
    if (file_) {
      std::string out;
      out.reserve(2 + 4 * line.size());
      out.push_back('<');
      std::size_t i = 0;
      while (i < line.size()) {
        const char32_t c = core::next_code_point(line, i);
        const std::uint16_t g = glyphs_->glyph(c);
        used_[g] = c;  // the last character drawn with a glyph stands for it
        hex4(out, g);
      }
      out.push_back('>');
      return out;
    }
    std::string out = "(";
    resources::append_escaped(out, standard_font_bytes(standard_, line));
    out.push_back(')');
    return out;
  }

  // Width of a text in points.
  core::Result<double> width(std::string_view text, double size) const {
    if (named_) return named_->text_width(text, size);
    if (file_) {
      double w = 0.0;
      std::size_t i = 0;
      while (i < text.size()) {
        const std::uint16_t g = glyphs_->glyph(core::next_code_point(text, i));
        if (g < file_->widths.size()) w += file_->widths[g] * size / 1000.0;
      }
      return w;
    }
    return fonts::std_widths::text_width(standard_, text, size);
  }

  bool named() const { return named_.has_value(); }

  VerticalFit vertical_fit(double size, double line_height) const {
    if (!file_) return {};
    const double ascent = file_->ascent / 1000.0;
    const double descent = -file_->descent / 1000.0;
    const double below_room = (line_height - size) / size;
    return {std::max(0.0, ascent - 1.0) * size, std::max(0.0, descent - below_room) * size, true};
  }

  // A line set out to the box width by TJ adjustments at its spaces (at
  // its break opportunities when it has no space, as in text written
  // without spaces); a line that cannot stretch is written as it is.
  core::Result<std::string> encode_justified(const WrappedLine& l, double box_width, double size) {
    std::size_t gaps = 0;
    for (std::size_t i = 1; i < l.pieces.size(); ++i) gaps += l.pieces[i].after_space ? 1 : 0;
    const bool at_spaces = gaps > 0;
    if (!at_spaces) gaps = l.pieces.empty() ? 0 : l.pieces.size() - 1;
    const double extra = box_width - l.width;
    if (gaps == 0 || !(extra > 0.0) || !(size > 0.0)) return encode(l.text());
    std::string adjust;
    resources::append_num(adjust, -extra / static_cast<double>(gaps) * 1000.0 / size);
    std::string out = "[";
    for (std::size_t i = 0; i < l.pieces.size(); ++i) {
      const WrappedLine::Piece& p = l.pieces[i];
      if (i > 0 && (!at_spaces || p.after_space)) {
        out.push_back(' ');
        out += adjust;
        out.push_back(' ');
      }
      auto e = encode(i > 0 && p.after_space ? " " + p.text : p.text);
      if (!e) return e;
      out += *e;
    }
    out.push_back(']');
    return out;
  }

  // Registers the font in the page dictionary being edited and returns its
  // resource name: the page font's own name, or a fresh "F<n>".
  core::Result<std::string> register_on(const resources::PageTarget& target, core::Dictionary& page) {
    if (named_) return resource_;
    if (file_) {
      auto font = shared_fonts::use(target.store, *file_, program_, used_, caller_);
      if (!font) return core::fail(std::move(font.error()));
      return resources::add_named_resource_in(target, page, "Font", "F", PdfObject(*font));
    }
    // An object of its own: readers that list fonts by object expect one.
    auto font = target.store.add_object(base14_font_dict(standard_));
    if (!font) return core::fail(std::move(font.error()));
    return resources::add_named_resource_in(target, page, "Font", "F", PdfObject(*font));
  }

 private:
  std::optional<NamedFontMapping> named_;
  std::string resource_;
  std::unique_ptr<FontFile> file_;  // parsed without its program: program_ views the options' bytes
  std::string_view program_;
  std::unique_ptr<fontfile::GlyphLookup> glyphs_;
  CidMap used_;
  std::string_view standard_;
  std::string_view caller_;
};

// Text broken into the lines of a box `width` wide: paragraphs at line
// feeds, words at white space (runs of it count as one space, leading and
// trailing ones as none), and words further at the break opportunities of
// the Unicode line-breaking rules (after a hyphen or a slash, between
// ideographs). Lines are filled greedily; a piece wider than the box is cut
// between characters, so no line is wider than the box unless one
// character is.
core::Result<std::vector<WrappedLine>> wrap_paragraphs(const ChosenFont& font, std::string_view text, double size,
                                                       double width, std::optional<double>& space) {
  std::vector<WrappedLine> lines;
  for (std::string_view paragraph : edit_util::split_char_vec(text)) {
    WrappedLine current;
    const auto close = [&] {
      lines.push_back(std::move(current));
      current = WrappedLine{};
    };
    const auto add = [&](std::string_view piece, bool after_space, double w) {
      current.pieces.push_back({std::string(piece), after_space && !current.pieces.empty()});
      current.width += w;
    };
    for (std::string_view word : edit_util::split_whitespace_vec(paragraph)) {
      bool first_of_word = true;
      for (std::string_view piece : core::break_segments(word)) {
        auto pw = font.width(piece, size);
        if (!pw) return core::fail(std::move(pw.error()));
        double gap = 0.0;
        if (first_of_word && !current.pieces.empty()) {
          if (!space) {
            auto s = font.width(" ", size);
            if (!s) return core::fail(std::move(s.error()));
            space = *s;
          }
          gap = *space;
        }
        if (!current.pieces.empty() && current.width + gap + *pw > width) {
          close();
          gap = 0.0;
        }
        if (current.pieces.empty() && *pw > width) {
          // Nothing else fits on the line: break inside the piece.
          std::size_t i = 0;
          while (i < piece.size()) {
            const std::size_t from = i;
            core::next_code_point(piece, i);
            const std::string_view ch = piece.substr(from, i - from);
            auto cw = font.width(ch, size);
            if (!cw) return core::fail(std::move(cw.error()));
            if (!current.pieces.empty() && current.width + *cw > width) close();
            if (!current.pieces.empty()) {
              current.pieces.back().text += ch;
              current.width += *cw;
            } else {
              add(ch, false, *cw);
            }
          }
        } else {
          add(piece, first_of_word, gap + *pw);
        }
        first_of_word = false;
      }
    }
    current.last = true;
    close();
  }
  return lines;
}

// The page at `index`, after the optional-content check that precedes every
// write.
core::Result<core::ObjectRef> checked_page(core::DocumentStore& store, std::uint64_t index, std::uint32_t oc) {
  auto page = resources::page_at(store, index);
  if (!page) return page;
  if (oc != 0) {
    if (auto ok = resources::check_oc_xref(store, oc); !ok) return core::fail(std::move(ok.error()));
  }
  return page;
}

// Registers the font and appends the content that `body` builds from the
// font's resource name and the property name of `oc` (none for 0): the
// property entry first, then the font's objects, then one copy of the page
// with the font entry and the content, written once.
template <class Body>
core::Status write_text(const resources::PageTarget& target, ChosenFont& font, std::uint32_t oc, Body&& body) {
  std::optional<std::string> property;
  if (oc != 0) {
    auto name = resources::oc_property_name(target, oc);
    if (!name) return core::fail(std::move(name.error()));
    property = std::move(*name);
  }
  auto page = resources::page_dictionary(target);
  if (!page) return core::fail(std::move(page.error()));
  auto resource = font.register_on(target, *page);
  if (!resource) return core::fail(std::move(resource.error()));
  if (auto ok = resources::append_contents_in(target, *page, body(*resource, property)); !ok) return ok;
  return resources::write_page(target, std::move(*page));
}

void line(std::string& out, std::string_view text) {
  out += text;
  out.push_back('\n');
}

void open_content(std::string& out, const std::optional<std::string>& property) {
  line(out, "q");
  if (property) {
    out += "/OC ";
    out += resources::name_token(*property);
    line(out, " BDC");
  }
  line(out, "BT");
}

void close_content(std::string& out, const std::optional<std::string>& property) {
  line(out, "ET");
  if (property) line(out, "EMC");
  line(out, "Q");
}

void font_and_colour(std::string& out, std::string_view font, const TextInsertOptions& options) {
  out += resources::name_token(font);
  out.push_back(' ');
  resources::append_num(out, options.fontsize);
  line(out, " Tf");
  line(out, resources::fill_rgb_op(options.color));
}

// "a b c d x y Tm" for a line starting at (x, y) of the page's upright
// frame: the text reads upright as the page is displayed.
void text_matrix(std::string& out, const core::PageSpace& space, double x, double y) {
  const core::Matrix m = space.from_upright({1, 0, 0, 1, x, y});
  for (double v : {m.a, m.b, m.c, m.d, m.e}) {
    resources::append_num(out, v);
    out.push_back(' ');
  }
  resources::append_num(out, m.f);
  line(out, " Tm");
}

}  // namespace

std::optional<std::string_view> base14_name(std::string_view name) {
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const Alias& a : kAliases)
    if (lower == a.alias) return a.standard;
  return fonts::fontsubst::standard_font_for(name);
}

PdfObject base14_font_dict(std::string_view standard_name) {
  core::Dictionary d;
  d.set("Type", PdfObject::name("Font"));
  d.set("Subtype", PdfObject::name("Type1"));
  d.set("BaseFont", PdfObject::name(standard_name));
  if (!symbolic(standard_name)) d.set("Encoding", PdfObject::name("WinAnsiEncoding"));
  return PdfObject(std::move(d));
}

std::string standard_font_bytes(std::string_view standard_name, std::string_view text) {
  return encode_simple(symbolic(standard_name) ? SimpleEncoding::Latin1Only : SimpleEncoding::WinAnsi, text);
}

std::vector<std::string> literal_lines(const std::vector<std::string_view>& lines, std::string_view standard_name) {
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (std::string_view l : lines) {
    std::string s = "(";
    resources::append_escaped(s, standard_font_bytes(standard_name, l));
    s.push_back(')');
    out.push_back(std::move(s));
  }
  return out;
}

std::string text_content(std::string_view font_resource, const TextInsertOptions& options,
                         const std::vector<std::string>& encoded_lines, double line_height,
                         const core::PageSpace& space, double x, double y,
                         std::optional<std::string_view> property) {
  std::size_t size = 96;
  for (const std::string& l : encoded_lines) size += l.size() + 8;
  std::string out;
  out.reserve(size);
  const std::optional<std::string> prop = property ? std::optional<std::string>(*property) : std::nullopt;
  open_content(out, prop);
  font_and_colour(out, font_resource, options);
  resources::append_num(out, line_height);
  line(out, " TL");
  text_matrix(out, space, x, y);
  for (std::size_t i = 0; i < encoded_lines.size(); ++i) {
    if (i > 0) line(out, "T*");
    out += encoded_lines[i];
    line(out, " Tj");
  }
  close_content(out, prop);
  return out;
}

core::Result<std::uint64_t> insert_text(core::DocumentStore& store, std::uint64_t page_index, std::string_view text,
                                        const TextInsertOptions& options, double x, double y) {
  if (auto ok = edit_util::require_finite({x, y, options.fontsize}); !ok) return core::fail(std::move(ok.error()));
  auto edits = store.lock_edits();
  auto page = checked_page(store, page_index, options.oc);
  if (!page) return core::fail(std::move(page.error()));
  const resources::PageTarget target{store, *page};
  const core::PageSpace space = core::pagetree::page_space(store, *page);
  const core::Point start = space.frame(core::Point{x, y});
  const std::vector<std::string_view> lines = edit_util::split_char_vec(text);

  auto font = ChosenFont::choose(store, *page, options, "insert_text");
  if (!font) return core::fail(std::move(font.error()));
  std::vector<std::string> encoded;
  encoded.reserve(lines.size());
  for (std::string_view l : lines) {
    auto e = font->encode(l);
    if (!e) return core::fail(std::move(e.error()));
    encoded.push_back(std::move(*e));
  }

  auto done = write_text(target, *font, options.oc, [&](std::string_view resource, const auto& property) {
    return text_content(resource, options, encoded, options.fontsize * 1.2, space, start.x, start.y,
                        property ? std::optional<std::string_view>(*property) : std::nullopt);
  });
  if (!done) return core::fail(std::move(done.error()));
  return static_cast<std::uint64_t>(lines.size());
}

core::Result<double> insert_textbox(core::DocumentStore& store, std::uint64_t page_index, core::Rect rect,
                                    std::string_view text, const TextInsertOptions& options) {
  if (auto ok = edit_util::require_finite({rect.x0, rect.y0, rect.x1, rect.y1, options.fontsize}); !ok)
    return core::fail(std::move(ok.error()));
  auto edits = store.lock_edits();
  auto page = checked_page(store, page_index, options.oc);
  if (!page) return core::fail(std::move(page.error()));
  const resources::PageTarget target{store, *page};
  // Laid out in the page's upright frame (y upwards), mapped when written.
  const core::PageSpace page_space = core::pagetree::page_space(store, *page);
  const core::Rect box = page_space.frame(rect);
  const double left = box.x0;
  const double right = box.x1;
  const double width = std::abs(right - left);
  const double top = box.y1;
  const double bottom = box.y0;
  const double height = std::abs(top - bottom);
  const double size = options.fontsize;
  const double lh = size * 1.2;

  auto font = ChosenFont::choose(store, *page, options, "insert_textbox");
  if (!font) return core::fail(std::move(font.error()));
  std::optional<double> space;
  if (!font->named()) {
    auto s = font->width(" ", size);
    if (!s) return core::fail(std::move(s.error()));
    space = *s;
  }

  // Wrap every paragraph; every word is measured, also words of lines that
  // will not be written.
  auto wrapped = wrap_paragraphs(*font, text, size, width, space);
  if (!wrapped) return core::fail(std::move(wrapped.error()));

  // An embedded program whose glyphs reach above one em or further below
  // the baseline than the leading leaves room takes that room inside the
  // box, and a line is written only when it lies inside the box whole. The
  // other fonts keep their lines by the baseline alone.
  const VerticalFit fit = font->vertical_fit(size, lh);
  struct Placed {
    double x, y;
    std::string encoded;
  };
  std::vector<Placed> placed;
  for (std::size_t i = 0; i < wrapped->size(); ++i) {
    const double y = top - size - fit.above - static_cast<double>(i) * lh;
    if (fit.whole_lines ? fit.above + static_cast<double>(i + 1) * lh + fit.below > height + 1e-9 : !(y >= bottom))
      break;
    const WrappedLine& l = (*wrapped)[i];
    double x = left;
    if (options.align == TextAlign::Center) x = left + (width - l.width) * 0.5;
    else if (options.align == TextAlign::Right) x = right - l.width;
    auto e = options.align == TextAlign::Justify && !l.last ? font->encode_justified(l, width, size)
                                                            : font->encode(l.text());
    if (!e) return core::fail(std::move(e.error()));
    placed.push_back({x, y, std::move(*e)});
  }

  auto done = write_text(target, *font, options.oc, [&](std::string_view resource, const auto& property) {
    std::string content;
    open_content(content, property);
    font_and_colour(content, resource, options);
    for (const Placed& p : placed) {
      text_matrix(content, page_space, p.x, p.y);
      content += p.encoded;
      line(content, p.encoded.starts_with('[') ? " TJ" : " Tj");
    }
    close_content(content, property);
    return content;
  });
  if (!done) return core::fail(std::move(done.error()));
  return height - fit.above - fit.below - lh * static_cast<double>(wrapped->size());
}

}  // namespace pagewren::edit::text_insert
