/*
 * Chooses the font a field value is drawn with, measures text in it and writes the operators that
 * show it, falling back character by character to font files on disk. A font is set up either as a
 * standard one written in WinAnsi or its built-in encoding, or as a simple font read through its
 * own encoding. Measuring and drawing both ask the same cached per-character choice of face, so
 * widths agree with what is drawn. Drawing records the glyphs used from each system face, and
 * building the resources embeds those glyphs, so it must come after the last text is shown. Parsed
 * system faces are shared by the process; lookups and used glyphs belong to one font object.
 */
#include "edit/form_font.h"

#include <array>
#include <fstream>
#include <iterator>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "core/line_break.h"
#include "core/utf8.h"
#include "edit/fontfile.h"
#include "edit/form.h"
#include "edit/resources.h"
#include "fonts/mapper.h"
#include "fonts/simple_encode.h"
#include "fonts/standard_fonts.h"

namespace pagewren::edit::form {

namespace {

using core::Dictionary;
using core::PdfObject;

// ---- the system faces ----

struct SystemFace {
  const char* path;
  // Index of the font inside the file, which matters for a .ttc collection.
  std::uint32_t face;
};

// The order is the order of preference, as face_for takes the first face with the character. The
// position here is also the face's index in Impl::faces and the number in its resource name.
constexpr std::array<SystemFace, 5> kSystemFaces = {{
    {"/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf", 0},
    {"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 0},
    {"/usr/share/fonts/truetype/noto/NotoSansSymbols2-Regular.ttf", 0},
    {"/usr/share/fonts/truetype/noto/NotoSansMath-Regular.ttf", 0},
    {"/usr/share/fonts/truetype/noto/NotoSansSymbols-Regular.ttf", 0},
}};

// The face of kSystemFaces[i], read on first use and kept for the process;
// null when the file is missing or does not parse.
const FontFile* system_face(std::size_t i) {
  static std::mutex lock;
  static std::array<std::unique_ptr<FontFile>, kSystemFaces.size()> faces;
  static std::array<bool, kSystemFaces.size()> tried{};
  std::lock_guard held(lock);
  if (!tried[i]) {
    // Set before the read, so a missing or unusable file is not opened again for each character
    // that asks for it.
    tried[i] = true;
    std::ifstream in(kSystemFaces[i].path, std::ios::binary);
    if (in) {
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      auto file = fontfile::parse_font(bytes, kSystemFaces[i].face);
      if (file && fontfile::has_outlines(*file)) faces[i] = std::make_unique<FontFile>(std::move(*file));
    }
  }
  // The pointer stays valid after the lock is released, because a slot is filled once and not
  // reset afterwards.
  return faces[i].get();
}

// These two have their own built-in encodings, so WinAnsi can neither test nor write their
// characters.
bool symbolic(std::string_view standard) { return standard == "Symbol" || standard == "ZapfDingbats"; }

// Appends four hex digits, high digit first: glyph 0x1A3 gives "01A3". Bits above the low 16 are
// dropped.
void hex4(std::string& out, std::uint32_t v) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kDigits[(v >> shift) & 0xF]);
}

// Whether a font dictionary carries its program.
bool is_embedded(core::DocumentStore& store, const Dictionary& font) {
  auto descriptor = store.dict_get(font, "FontDescriptor");
  if (!descriptor || !*descriptor) return false;
  const Dictionary* d = (*descriptor)->dict_or_stream_dict();
  return d != nullptr && (d->contains("FontFile") || d->contains("FontFile2") || d->contains("FontFile3"));
}

// The view points into `font` and must not outlive it. It is empty when /BaseFont is absent or not
// a direct name.
std::string_view base_font_name(const Dictionary& font) {
  const PdfObject* base = font.get("BaseFont");
  return base != nullptr && base->as_name() ? std::string_view(*base->as_name()) : std::string_view();
}

// An exact standard 14 name, after a subset prefix ("ABCDEF+").
std::optional<std::string_view> exact_standard(std::string_view base) {
  // "ABCDEF+Helvetica" becomes "Helvetica". Just the length and the plus sign are tested, not that
  // the six characters are letters.
  if (base.size() > 7 && base[6] == '+') base.remove_prefix(7);
  for (std::string_view name : fonts::kStandardFontNames)
    if (name == base) return name;
  return std::nullopt;
}

}  // namespace

// Works in one of two modes. With `standard` set, characters go through WinAnsi or the built-in
// encoding and `table` gives the widths; with it empty, `codes` and `widths` do both jobs.
struct FieldFont::Impl {
  std::string name;
  PdfObject value;                 // the font as the appearance's resources list it
  std::string_view standard;       // set: a standard 14 font written with our own dictionary
  const fonts::WidthTable* table = nullptr;
  // A simple font of /DR, drawn through its own encoding.
  std::unordered_map<char32_t, std::uint8_t> codes;
  // Indexed by character code, not by character, in thousandths of an em.
  std::array<double, 256> widths{};

  struct Face {
    const FontFile* file = nullptr;
    std::unique_ptr<fontfile::GlyphLookup> lookup;
    // Glyph to the character it stands for, filled by show and handed to the embedding as the
    // subset to keep.
    CidMap used;
    std::string resource;
    // Kept apart from `used`: a run of nothing but missing-glyph boxes leaves `used` empty, yet
    // its font must still be in the resources.
    bool shown = false;
  };
  std::array<Face, kSystemFaces.size()> faces;
  // The face that draws each character met so far: -1 the font itself.
  std::unordered_map<char32_t, int> face_of;
  bool any_face_checked = false;
  int first_face = -1;  // the first system face present

  bool main_has(char32_t c) const {
    if (!standard.empty()) {
      // The character's number is taken as the font's code as it stands, so it has to lie in one
      // of the two printable byte ranges.
      if (symbolic(standard)) return (c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF);
      return fonts::encode_char(fonts::EncodingId::WinAnsiEncoding, c).has_value();
    }
    return codes.contains(c);
  }

  double main_advance(char32_t c) const {
    if (!standard.empty()) {
      if (table == nullptr) return 500.0;
      return fonts::std_widths::char_width(*table, c);
    }
    auto it = codes.find(c);
    // An unmapped character measures as a question mark because main_bytes writes one for it; the
    // two must stay in step.
    return it != codes.end() ? widths[it->second] : widths[static_cast<unsigned char>('?')];
  }

  // Call this only for an index whose system_face is not null, since the file is dereferenced
  // here. face_for checks that before it hands out an index.
  Face& face(int i) {
    Face& f = faces[static_cast<std::size_t>(i)];
    if (f.lookup == nullptr) {
      f.file = system_face(static_cast<std::size_t>(i));
      f.lookup = std::make_unique<fontfile::GlyphLookup>(*f.file);
      f.resource = "Fb" + std::to_string(i);
      // Both names are keys of one /Font dictionary. If the field's own font is called "Fb0", face
      // 0 becomes "Fb0x" instead of overwriting it.
      if (f.resource == name) f.resource += "x";
    }
    return f;
  }

  // -1: the font itself; else the system face (its missing-glyph box when
  // no face has the character). -1 also when no face is present.
  int face_for(char32_t c) {
    if (auto it = face_of.find(c); it != face_of.end()) return it->second;
    int chosen = -1;
    // Control characters stay with the font itself, so they do not pull in a system face just to
    // draw a box.
    if (!main_has(c) && !core::line_break::is_control(c)) {
      for (std::size_t i = 0; i < kSystemFaces.size(); ++i) {
        if (system_face(i) == nullptr) continue;
        if (first_face < 0) first_face = static_cast<int>(i);
        // Glyph 0 is the missing-glyph box, so it means the face lacks the character.
        if (face(static_cast<int>(i)).lookup->glyph(c) != 0) {
          chosen = static_cast<int>(i);
          break;
        }
      }
      if (chosen < 0) chosen = first_face;
    }
    face_of.emplace(c, chosen);
    return chosen;
  }

  double advance(char32_t c) {
    const int f = face_for(c);
    if (f < 0) return main_advance(c);
    Face& fc = face(f);
    const std::uint16_t g = fc.lookup->glyph(c);
    // A glyph past the end of the width list counts as having no width.
    return g < fc.file->widths.size() ? fc.file->widths[g] : 0.0;
  }

  // Appends raw string bytes; parentheses and backslashes are escaped later, when show flushes the
  // run.
  void main_bytes(std::string& out, char32_t c) const {
    if (!standard.empty()) {
      std::string utf8;
      core::append_utf8(utf8, c);
      if (symbolic(standard)) {
        out += main_has(c) ? static_cast<char>(c) : '?';
      } else {
        out += fonts::encode_text(fonts::EncodingId::WinAnsiEncoding, utf8);
      }
      return;
    }
    auto it = codes.find(c);
    out += it != codes.end() ? static_cast<char>(it->second) : '?';
  }
};

FieldFont::FieldFont(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FieldFont::FieldFont(FieldFont&&) noexcept = default;
FieldFont& FieldFont::operator=(FieldFont&&) noexcept = default;
// The destructor and moves are defined here because unique_ptr needs the complete Impl to delete
// it. A moved-from object holds no Impl and may just be assigned to or destroyed.
FieldFont::~FieldFont() = default;

namespace {

std::unique_ptr<FieldFont::Impl> standard_impl(std::string name, std::string_view standard) {
  auto impl = std::make_unique<FieldFont::Impl>();
  impl->name = std::move(name);
  impl->standard = standard;
  impl->table = fonts::std_widths::table_for(standard);
  Dictionary d;
  d.set("Type", PdfObject::name("Font"));
  d.set("Subtype", PdfObject::name("Type1"));
  d.set("BaseFont", PdfObject::name(standard));
  // Names the encoding main_bytes writes in, so a viewer reads the same characters back. The
  // symbolic fonts keep their built-in one.
  if (!symbolic(standard)) d.set("Encoding", PdfObject::name("WinAnsiEncoding"));
  impl->value = PdfObject(std::move(d));
  return impl;
}

// A simple font of /DR, drawn as it is: its codes are those its encoding
// maps to one character each (of an embedded font, those it gives a width,
// as a subset may lack the others' glyphs).
std::unique_ptr<FieldFont::Impl> simple_impl(core::DocumentStore& store, std::string name, const PdfObject& value,
                                             const Dictionary& font) {
  auto impl = std::make_unique<FieldFont::Impl>();
  impl->name = std::move(name);
  // Kept as the resources list it, so an entry that is a reference still points at the document's
  // own font object.
  impl->value = value;
  const fonts::FontMapper mapper = fonts::FontMapper::from_font_dict(font, store);
  const bool embedded = is_embedded(store, font);
  const std::string_view stand_in = fonts::fontsubst::canonical_standard_name(base_font_name(font));
  const fonts::WidthTable* table = fonts::std_widths::table_for(stand_in);
  std::u32string text;
  for (std::uint32_t code = 0; code < 256; ++code) {
    double w = mapper.width(code);
    // A code that stands for several characters, such as a ligature mapped to "fi", is not used,
    // as text is encoded one character at a time.
    const bool mapped = mapper.to_unicode(code, text) && text.size() == 1;
    if (mapped && !(w > 0.0) && !embedded && table != nullptr) w = fonts::std_widths::char_width(*table, text[0]);
    impl->widths[code] = w;
    // A space is exempt from the width test, since it needs no visible glyph.
    if (!mapped || (embedded && !(w > 0.0) && text[0] != U' ')) continue;
    // The lowest code wins when several map to one character: with 32 and 160 both giving a space,
    // 32 is written.
    impl->codes.try_emplace(text[0], static_cast<std::uint8_t>(code));
  }
  return impl;
}

}  // namespace

FieldFont FieldFont::helvetica() { return FieldFont(standard_impl("Helv", "Helvetica")); }

FieldFont FieldFont::resolve(core::DocumentStore& store, const Dictionary* widget_dr, std::string_view name) {
  const std::string resource(name.empty() ? std::string_view("Helv") : name);
  std::optional<PdfObject> entry;
  auto look_in = [&](const Dictionary& dr) {
    auto fonts = store.dict_get(dr, "Font");
    if (!fonts || !*fonts) return;
    const Dictionary* fd = (*fonts)->dict_or_stream_dict();
    if (fd == nullptr) return;
    // Copied, because the form's /DR it comes from is gone once the lookup ends.
    if (const PdfObject* v = fd->get(resource)) entry = *v;
  };
  if (widget_dr != nullptr) look_in(*widget_dr);
  // The form's /DR is read just when the widget's lacks the name. An entry found but not a
  // dictionary does not lead here; the font is then chosen by the resource name.
  if (!entry) {
    if (auto dr = default_resources(store)) look_in(*dr);
  }
  std::optional<Dictionary> font;
  if (entry) font = dict_value(store, *entry);
  if (font) {
    const PdfObject* subtype = font->get("Subtype");
    const bool simple = subtype != nullptr && (subtype->is_name("Type1") || subtype->is_name("MMType1") ||
                                               subtype->is_name("TrueType"));
    const std::string_view base = base_font_name(*font);
    if (simple) {
      // A standard font the document does not carry is written with our
      // own dictionary, so that all of WinAnsi is at hand whatever encoding
      // its dictionary names.
      const auto standard = exact_standard(base);
      // An embedded font with a standard name goes on to simple_impl, as its program may be a
      // subset with its own encoding.
      if (standard && !is_embedded(store, *font)) return FieldFont(standard_impl(resource, *standard));
      return FieldFont(simple_impl(store, resource, *entry, *font));
    }
    return FieldFont(standard_impl(resource, fonts::fontsubst::canonical_standard_name(base)));
  }
  return FieldFont(standard_impl(resource, fonts::fontsubst::canonical_standard_name(resource)));
}

const std::string& FieldFont::resource_name() const { return impl_->name; }

double FieldFont::advance(char32_t c) const { return impl_->advance(c); }

double FieldFont::text_width(std::string_view text, double size) const {
  double sum = 0.0;
  core::for_each_code_point(text, [&](char32_t c) { sum += impl_->advance(c); });
  // Advances of 500 and 700 at size 12 give 1200 * 12 / 1000 = 14.4.
  return sum * size / 1000.0;
}

void FieldFont::show(std::string& out, std::string_view text, double size) {
  Impl& f = *impl_;
  // Starts at -1 because the caller has already selected the field's font, so text drawn wholly in
  // it needs no Tf.
  int current = -1;
  std::string run;
  auto select = [&](int face) {
    out += face < 0 ? resources::name_token(f.name) : resources::name_token(f.faces[static_cast<std::size_t>(face)].resource);
    out += ' ';
    resources::append_num(out, size);
    out += " Tf\n";
  };
  auto flush = [&] {
    // Chooses the string form by `current`, so a run must be flushed before `current` moves to the
    // next face.
    if (current < 0) {
      out += '(';
      resources::append_escaped(out, run);
      out += ") Tj\n";
    } else {
      out += '<';
      out += run;
      out += "> Tj\n";
    }
    run.clear();
  };
  bool any = false;
  core::for_each_code_point(text, [&](char32_t c) {
    const int face = f.face_for(c);
    // With a, b in Helv and a middle character in face 0, size 12, the output is (a) Tj, /Fb0 12
    // Tf, <....> Tj, /Helv 12 Tf, (b) Tj. `any` keeps an empty run from being written when the
    // first character already needs another face.
    if (face != current && any) {
      flush();
      select(face);
    } else if (face != current) {
      select(face);
    }
    current = face;
    any = true;
    if (face < 0) {
      f.main_bytes(run, c);
    } else {
      Impl::Face& fc = f.face(face);
      fc.shown = true;
      const std::uint16_t g = fc.lookup->glyph(c);
      // Glyph 0 is left out, since characters that no face has would share it and it stands for
      // none of them.
      if (g != 0) fc.used[g] = c;
      hex4(run, g);
    }
  });
  if (!any) {
    out += "() Tj\n";
    return;
  }
  flush();
  // Restores the font the caller selected, which the next call to show relies on.
  if (current >= 0) select(-1);
}

core::Result<Dictionary> FieldFont::font_resources(core::DocumentStore& store) {
  Dictionary out;
  out.set(impl_->name, impl_->value);
  for (Impl::Face& f : impl_->faces) {
    // Faces that were merely measured or searched are skipped, so text that was never drawn embeds
    // nothing.
    if (!f.shown) continue;
    auto font = fontfile::embed_type0(*f.file, store, f.used, nullptr, "form fill");
    if (!font) return core::fail(std::move(font.error()));
    out.set(f.resource, PdfObject(*font));
  }
  return out;
}

}  // namespace pagewren::edit::form
