/*
 * Loads a font program from memory and answers two questions about it: which glyph a code, name or
 * CID means, and what that glyph's outline is. load_glyph_font tries FreeType's TrueType driver,
 * then its CFF driver, then the Type 1 parser, and the resulting kind decides which lookups
 * answer. FreeType fonts live in impl_ and Type 1 fonts in type1_, so a method must check the kind
 * before using either. Outlines come out in font units, and glyph_transform supplies the matrix
 * that takes them to the device. Lookups change the face's selected character map even in const
 * methods, so one font must not be used from two threads at once.
 */
#include "render/glyph_font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_CID_H
#include FT_MODULE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <limits>

#include "fonts/ft_library.h"
#include "fonts/program_widths.h"
#include "render/agg_driver.h"
#include "render/type1_charstring.h"

namespace pagewren::render {

namespace {

constexpr FT_UShort kPlatformUnicode = 0;
constexpr FT_UShort kPlatformMac = 1;
constexpr FT_UShort kPlatformWindows = 3;
constexpr FT_UShort kPlatformAdobe = 7;  // FreeType's synthesised CFF encodings

struct FaceDeleter {
  void operator()(FT_Face f) const {
    if (f) fonts::ft().FT_Done_Face(f);
  }
};
using FacePtr = std::unique_ptr<FT_FaceRec_, FaceDeleter>;

// Opens the bytes with one FreeType driver only ("truetype" or "cff").
FacePtr open_with(std::span<const std::uint8_t> bytes, std::int64_t face_index, const char* driver_name) {
  FT_Library lib = fonts::thread_ft_library();
  // The size must fit FT_Long, which is 32 bits on some platforms. FreeType reads a negative face
  // index as a query and the bits above 16 as a named instance, so both are refused.
  if (lib == nullptr || bytes.empty() ||
      bytes.size() > static_cast<std::size_t>(std::numeric_limits<FT_Long>::max()) || face_index < 0 ||
      face_index > 0xFFFF) {
    return nullptr;
  }
  FT_Module driver = fonts::ft().FT_Get_Module(lib, driver_name);
  if (driver == nullptr) return nullptr;
  FT_Open_Args args{};
  // FT_OPEN_DRIVER stops FreeType from trying its other drivers. FT_OPEN_MEMORY does not copy, so
  // the caller's bytes must outlive the face.
  args.flags = FT_OPEN_MEMORY | FT_OPEN_DRIVER;
  args.memory_base = bytes.data();
  args.memory_size = static_cast<FT_Long>(bytes.size());
  args.driver = driver;
  FT_Face face = nullptr;
  if (fonts::ft().FT_Open_Face(lib, &args, static_cast<FT_Long>(face_index), &face) != 0) return nullptr;
  return FacePtr(face);
}

// Outline callbacks: contours are closed before the next one starts and at
// the end.
struct Decomposer {
  GlyphOutlineSink* sink;
  bool open = false;
  static float x(const FT_Vector* v) { return static_cast<float>(v->x); }
  static float y(const FT_Vector* v) { return static_cast<float>(v->y); }
  static int move(const FT_Vector* to, void* user) {
    auto* d = static_cast<Decomposer*>(user);
    // FreeType has no callback for the end of a contour, so the start of the next one closes the
    // last. The final contour is closed by outline_into.
    if (d->open) d->sink->close();
    d->sink->move(x(to), y(to));
    d->open = true;
    return 0;
  }
  static int line(const FT_Vector* to, void* user) {
    static_cast<Decomposer*>(user)->sink->line(x(to), y(to));
    return 0;
  }
  static int conic(const FT_Vector* c, const FT_Vector* to, void* user) {
    static_cast<Decomposer*>(user)->sink->quad(x(c), y(c), x(to), y(to));
    return 0;
  }
  static int cubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
    static_cast<Decomposer*>(user)->sink->curve(x(c1), y(c1), x(c2), y(c2), x(to), y(to));
    return 0;
  }
};

std::uint16_t round_units(double inv) {
  const double r = std::round(inv);
  // Written as a negated test so that NaN also gives 1. The result is never 0 and can be used as a
  // divisor.
  if (!(r >= 1.0)) return 1;
  return r >= 65535.0 ? 65535 : static_cast<std::uint16_t>(r);
}

// Units per em of a bare CFF program from its Top DICT FontMatrix.
std::uint16_t cff_units_per_em(std::span<const std::uint8_t> bytes) {
  const auto top = fonts::program::read_cff_top_dict(bytes);
  if (!top) return 1000;
  // The absolute value accepts mirrored matrices. A scale of 0.001 gives 1000 units and
  // 0.00048828125 gives 2048; a missing, tiny or non-finite one falls back to 1000.
  const double s = std::fabs(top->font_matrix[0]);
  if (!(std::isfinite(s) && s > 1.1920929e-7)) return 1000;
  return round_units(1.0 / s);
}

std::optional<std::uint16_t> gid(FT_UInt g) {
  // Glyph 0 is the missing-glyph shape, so it counts as not found and lets callers try their next
  // map.
  if (g == 0 || g > 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(g);
}

}  // namespace

struct GlyphFont::Impl {
  FacePtr face;
  std::vector<FT_CharMap> unicode_maps;  // in table order
  FT_CharMap windows_symbol = nullptr;
  FT_CharMap mac_roman = nullptr;
  FT_CharMap builtin = nullptr;  // a CFF program's own encoding
  mutable std::optional<std::unordered_map<std::string, std::uint16_t>> names;

  std::optional<std::uint16_t> lookup(FT_CharMap map, std::uint32_t code) const {
    if (map == nullptr) return std::nullopt;
    // FT_Get_Char_Index reads the face's current map, so the map has to be selected before each
    // lookup.
    if (fonts::ft().FT_Set_Charmap(face.get(), map) != 0) return std::nullopt;
    return gid(fonts::ft().FT_Get_Char_Index(face.get(), code));
  }

  void classify_charmaps() {
    FT_Face f = face.get();
    for (FT_Int i = 0; i < f->num_charmaps; ++i) {
      FT_CharMap m = f->charmaps[i];
      // Character maps FreeType made up itself have no table format.
      const FT_Long format = fonts::ft().FT_Get_CMap_Format(m);
      // Tested before the format, because these synthesised maps have no table format and the next
      // test would drop them.
      if (m->platform_id == kPlatformAdobe) {
        if (builtin == nullptr) builtin = m;
        continue;
      }
      // Format 14 holds variation sequences and cannot be selected for plain character lookups.
      if (format < 0 || format == 8 || format == 14) continue;
      // On the Windows platform encoding 1 covers the Basic Multilingual Plane and encoding 10 all
      // of Unicode. Several maps may qualify, and each is kept as a further chance for a
      // character.
      if (m->platform_id == kPlatformUnicode || (m->platform_id == kPlatformWindows && m->encoding_id == 1) ||
          (m->platform_id == kPlatformWindows && m->encoding_id == 10 && (format == 12 || format == 13))) {
        unicode_maps.push_back(m);
      } else if (m->platform_id == kPlatformWindows && m->encoding_id == 0 && windows_symbol == nullptr) {
        windows_symbol = m;
      } else if (m->platform_id == kPlatformMac && m->encoding_id == 0 && mac_roman == nullptr) {
        mac_roman = m;
      }
    }
  }

  const std::unordered_map<std::string, std::uint16_t>& name_index() const {
    if (names) return *names;
    // Created before the scan, so a font without glyph names is remembered as an empty index and
    // not examined again.
    names.emplace();
    FT_Face f = face.get();
    if (FT_HAS_GLYPH_NAMES(f)) {
      char buffer[256];
      // The cap keeps the largest index at 65535, which fits the 16-bit id.
      const FT_Long count = std::min<FT_Long>(f->num_glyphs, 0x10000);
      for (FT_Long g = 0; g < count; ++g) {
        if (fonts::ft().FT_Get_Glyph_Name(f, static_cast<FT_UInt>(g), buffer, sizeof buffer) != 0 || buffer[0] == 0) continue;
        names->emplace(buffer, static_cast<std::uint16_t>(g));  // the first glyph of a name wins
      }
    }
    return *names;
  }
};

// These are defaulted below Impl because code that may destroy an owned object needs its complete
// type.
GlyphFont::GlyphFont() = default;
GlyphFont::GlyphFont(GlyphFont&&) noexcept = default;
GlyphFont& GlyphFont::operator=(GlyphFont&&) noexcept = default;
GlyphFont::~GlyphFont() = default;

Result<GlyphFont> load_glyph_font(std::span<const std::uint8_t> bytes, std::int64_t face_index) {
  GlyphFont font;
  // TrueType comes first; the CFF driver then takes bare CFF programs and OpenType fonts with CFF
  // outlines.
  FacePtr face = open_with(bytes, face_index, "truetype");
  if (!face) face = open_with(bytes, face_index, "cff");
  if (face) {
    auto impl = std::make_unique<GlyphFont::Impl>();
    FT_Face f = face.get();
    font.glyph_count_ = static_cast<std::uint32_t>(std::clamp<FT_Long>(f->num_glyphs, 0, 0x10000));
    // An OpenType font with CFF outlines is also SFNT, so it becomes a Face and uses its character
    // map tables; Cff is left for bare programs.
    if (FT_IS_SFNT(f)) {
      font.kind_ = GlyphFont::Kind::Face;
      // At least 1, since glyph_transform divides by this and rejects 0.
      font.units_per_em_ = f->units_per_EM > 1 ? f->units_per_EM : 1;
    } else {
      font.kind_ = GlyphFont::Kind::Cff;
      font.units_per_em_ = cff_units_per_em(bytes);
      FT_Bool cid_keyed = 0;
      if (fonts::ft().FT_Get_CID_Is_Internally_CID_Keyed(f, &cid_keyed) == 0 && cid_keyed) {
        FT_UInt cid = 0;
        const bool first = fonts::ft().FT_Get_CID_From_Glyph_Index(f, 0, &cid) == 0;
        const bool second = f->num_glyphs >= 2 && fonts::ft().FT_Get_CID_From_Glyph_Index(f, 1, &cid) == 0;
        // If neither of the first two glyphs yields a CID, no map is made at all and glyph_for_cid
        // finds nothing.
        if (first || second) {
          // FreeType loads the glyphs of a bare CID-keyed CFF program by
          // CID (its glyph count is the largest CID + 1), so a CID the
          // charset holds is itself the id to load. Mapping it to the
          // charset position instead drew another CID's glyph, or none,
          // whenever a subset's CIDs are not 0, 1, 2, ...
          auto& map = font.cid_map_.emplace();
          for (std::uint32_t g = 0; g < font.glyph_count_; ++g) {
            // For a subset with CIDs 0, 34 and 1200 the count is 1201; position 1 yields CID 34,
            // stored as 34 to 34. CIDs outside the set stay absent. The bound also keeps the
            // narrowing to 16 bits exact.
            if (fonts::ft().FT_Get_CID_From_Glyph_Index(f, g, &cid) == 0 && cid < font.glyph_count_)
              map.emplace(static_cast<std::uint16_t>(cid), static_cast<std::uint16_t>(cid));
          }
        }
      }
    }
    // The face must be in place before classify_charmaps, which reads it from impl.
    impl->face = std::move(face);
    impl->classify_charmaps();
    font.impl_ = std::move(impl);
    return font;
  }
  if (auto program = type1::parse_program(bytes)) {
    font.kind_ = GlyphFont::Kind::Type1;
    font.units_per_em_ = program->units_per_em;
    font.glyph_count_ = static_cast<std::uint32_t>(std::min<std::size_t>(program->glyph_names.size(), 65535));
    // Comes last because it moves the parsed program away, after its units and names have been
    // read.
    font.type1_ = std::make_unique<type1::Type1Font>(std::move(*program));
    return font;
  }
  return fail(RenderError::unsupported(kGlyphFontError));
}

std::optional<std::uint16_t> GlyphFont::glyph_for_cid(std::uint32_t cid) const {
  // None can mean that the font has no CID map or that the map lacks this CID; the result does not
  // tell them apart.
  if (!cid_map_ || cid > 0xFFFF) return std::nullopt;
  auto it = cid_map_->find(static_cast<std::uint16_t>(cid));
  if (it == cid_map_->end()) return std::nullopt;
  return it->second;
}

bool GlyphFont::outline_into(std::uint16_t glyph, GlyphOutlineSink& sink) const {
  // Must come first, since a Type 1 font has no impl_ to read a face from.
  if (kind_ == Kind::Type1) return type1::outline_glyph(*type1_, glyph, sink);
  FT_Face f = impl_->face.get();
  if (glyph >= glyph_count_ || glyph == 0xFFFF) return false;
  // FT_LOAD_NO_SCALE returns coordinates in font units, so no size has to be set on the face.
  if (fonts::ft().FT_Load_Glyph(f, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return false;
  if (f->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return false;
  FT_Outline& outline = f->glyph->outline;
  // A glyph without contours, such as a space, gives false just like a failed load.
  if (outline.n_points <= 0 || outline.n_contours <= 0) return false;
  FT_Outline_Funcs funcs{};
  funcs.move_to = &Decomposer::move;
  funcs.line_to = &Decomposer::line;
  funcs.conic_to = &Decomposer::conic;
  funcs.cubic_to = &Decomposer::cubic;
  Decomposer d{&sink};
  // Segments may already have reached the sink when this fails, so a caller must discard the sink
  // on false, as outline_glyph does.
  if (fonts::ft().FT_Outline_Decompose(&outline, &funcs, &d) != 0) return false;
  if (d.open) sink.close();
  return d.open;
}

std::optional<std::uint16_t> GlyphFont::glyph_index_for_char(std::uint32_t scalar) const {
  // Also keeps out Type 1 fonts, whose impl_ is not set, and bare CFF programs, even if they have
  // Unicode maps.
  if (kind_ != Kind::Face) return std::nullopt;
  // A map that lacks the character does not end the search: U+1F600 is missing from a Basic
  // Multilingual Plane map but may be in a later full one.
  for (FT_CharMap m : impl_->unicode_maps) {
    if (auto g = impl_->lookup(m, scalar)) return g;
  }
  return std::nullopt;
}

std::optional<std::uint16_t> GlyphFont::glyph_index_by_name(std::string_view name) const {
  if (name.empty()) return std::nullopt;
  if (kind_ == Kind::Type1) {
    auto it = type1_->glyph_ids.find(std::string(name));
    if (it == type1_->glyph_ids.end()) return std::nullopt;
    return it->second;
  }
  const auto& index = impl_->name_index();
  // Unlike the character map lookups this can return glyph 0, when the name belongs to it.
  auto it = index.find(std::string(name));
  if (it == index.end()) return std::nullopt;
  return it->second;
}

std::optional<std::uint16_t> GlyphFont::glyph_for_symbol_code(std::uint32_t code) const {
  if (kind_ != Kind::Face) return std::nullopt;
  if (auto g = impl_->lookup(impl_->windows_symbol, code)) return g;
  if (code <= 0xFF) {
    // Symbol fonts often place their codes in the private range from 0xF000, so 0x41 is tried as
    // 0x41 and then as 0xF041. The Mac map comes last, with the plain code.
    if (auto g = impl_->lookup(impl_->windows_symbol, 0xF000 + code)) return g;
  }
  return impl_->lookup(impl_->mac_roman, code);
}

std::optional<std::uint16_t> GlyphFont::glyph_for_builtin_code(std::uint32_t code) const {
  // A built-in encoding maps single bytes, so larger codes cannot match.
  if (kind_ != Kind::Cff || code > 0xFF) return std::nullopt;
  return impl_->lookup(impl_->builtin, code);
}

std::optional<GlyphPath> outline_glyph(const GlyphFont& font, std::uint16_t glyph) {
  PathSink sink;
  if (!font.outline_into(glyph, sink)) return std::nullopt;
  return std::move(sink).finish();
}

std::optional<core::Matrix> glyph_transform(double units_per_em, const core::Matrix& m, const core::Matrix& device) {
  const double u = units_per_em;
  if (!std::isfinite(u) || u == 0.0) return std::nullopt;
  // Only the scaling part is divided: with 1000 units per em and m.a = 12, a 500-unit advance
  // becomes 6. The offsets e and f are not in glyph units and pass unchanged.
  const core::Matrix g{m.a / u, m.b / u, m.c / u, m.d / u, m.e, m.f};
  auto t = agg_driver::device_matrix(g, device);
  if (!t) return std::nullopt;
  const float det = static_cast<float>(t->a) * static_cast<float>(t->d) - static_cast<float>(t->b) * static_cast<float>(t->c);
  // A zero determinant flattens the glyph to a line or point, so there is no transform to return.
  // The products are taken as floats, so values that vanish or overflow at that precision are
  // rejected too.
  if (det == 0.0f || !std::isfinite(det)) return std::nullopt;
  return t;
}

}  // namespace pagewren::render
