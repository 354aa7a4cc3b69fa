#include "edit/text_insert.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <utility>

#include "core/pagetree.h"
#include "edit/edit_util.h"
#include "edit/font_insert.h"
#include "edit/fontfile.h"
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
      auto file = fontfile::parse_font(*options.fontfile, 0);
      if (!file) return core::fail(std::move(file.error()));
      if (!fontfile::has_outlines(*file))
        return core::fail(CoreError::unsupported(std::string(caller) + ": font has no TrueType or CFF outlines"));
      f.file_ = std::make_unique<FontFile>(std::move(*file));
      f.glyphs_ = std::make_unique<fontfile::GlyphLookup>(*f.file_);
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

  // Registers the font in the page dictionary being edited and returns its
  // resource name: the page font's own name, or a fresh "F<n>".
  core::Result<std::string> register_on(const resources::PageTarget& target, core::Dictionary& page) {
    if (named_) return resource_;
    if (file_) {
      auto font = fontfile::embed_type0(*file_, target.store, used_, nullptr, caller_);
      if (!font) return core::fail(std::move(font.error()));
      return resources::add_named_resource_in(target, page, "Font", "F", PdfObject(*font));
    }
    return resources::add_named_resource_in(target, page, "Font", "F", base14_font_dict(standard_));
  }

 private:
  std::optional<NamedFontMapping> named_;
  std::string resource_;
  std::unique_ptr<FontFile> file_;
  std::unique_ptr<fontfile::GlyphLookup> glyphs_;
  CidMap used_;
  std::string_view standard_;
  std::string_view caller_;
};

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
  std::vector<std::string> wrapped;
  for (std::string_view paragraph : edit_util::split_char_vec(text)) {
    const std::vector<std::string_view> words = edit_util::split_whitespace_vec(paragraph);
    if (words.empty()) {
      wrapped.emplace_back();
      continue;
    }
    std::string current;
    double w = 0.0;
    for (std::string_view word : words) {
      auto ww = font->width(word, size);
      if (!ww) return core::fail(std::move(ww.error()));
      if (current.empty()) {
        current.assign(word);
        w = *ww;
        continue;
      }
      if (!space) {
        auto s = font->width(" ", size);
        if (!s) return core::fail(std::move(s.error()));
        space = *s;
      }
      if (w + *space + *ww <= width) {
        current.push_back(' ');
        current += word;
        w += *space + *ww;
      } else {
        wrapped.push_back(std::move(current));
        current.assign(word);
        w = *ww;
      }
    }
    wrapped.push_back(std::move(current));
  }

  // The lines whose baseline lies inside the box, from the top.
  struct Placed {
    double x, y;
    std::string encoded;
  };
  std::vector<Placed> placed;
  for (std::size_t i = 0; i < wrapped.size(); ++i) {
    const double y = top - size - static_cast<double>(i) * lh;
    if (!(y >= bottom)) break;
    auto lw = font->width(wrapped[i], size);
    if (!lw) return core::fail(std::move(lw.error()));
    double x = left;
    if (options.align == TextAlign::Center) x = left + (width - *lw) * 0.5;
    else if (options.align == TextAlign::Right) x = right - *lw;
    auto e = font->encode(wrapped[i]);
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
      line(content, " Tj");
    }
    close_content(content, property);
    return content;
  });
  if (!done) return core::fail(std::move(done.error()));
  return height - lh * static_cast<double>(wrapped.size());
}

}  // namespace pagewren::edit::text_insert
