/*
 * Chooses the font programs a run of text draws from and registers them in the DrawContext.
 * resolve_run_fonts reads the descriptor, then sends a composite font without a font file to the
 * installed faces and other fonts to primary_program, with fallback_program after it if the
 * primary is usable. Bytes found on either path go through register_program, which reuses a known
 * program or appends a new one, and usable then drops indexes whose program has no font. The
 * lookup maps store positions in ctx.programs, so that list may only grow: removing or reordering
 * entries would redirect them.
 */
#include "render/font_programs.h"

#include <cstring>

#include "core/utf8.h"
#include "fonts/installed_faces.h"
#include "fonts/mapper.h"
#include "fonts/standard_fonts.h"

namespace pagewren::render {

namespace {

using core::Dictionary;
using core::PdfObject;

// The order is the priority: embedded_program takes the first entry that decodes, and
// primary_program takes the first that is a reference as its cache key.
constexpr std::string_view kFontFileKeys[] = {"FontFile2", "FontFile3", "FontFile"};

// A failed lookup becomes null, so callers have one case to test.
core::SharedObject get(core::DocumentStore& store, const Dictionary& dict, std::string_view key) {
  auto v = store.dict_get(dict, key);
  return v ? *v : nullptr;
}

// Accepts a stream too, through its dictionary. The result is a copy, so it outlives the shared
// object it came from.
std::optional<Dictionary> dictionary_value(const core::SharedObject& v) {
  if (!v) return std::nullopt;
  if (const Dictionary* d = v->dict_or_stream_dict()) return *d;
  return std::nullopt;
}

// The owner is null, so the bytes must stay in place for as long as the program is registered. The
// true flag makes register_program key it by address.
ProgramBytes builtin(std::span<const std::uint8_t> bytes) { return ProgramBytes{nullptr, bytes, true}; }

std::optional<ProgramBytes> embedded_program(core::DocumentStore& store, const Dictionary& descriptor) {
  for (std::string_view key : kFontFileKeys) {
    core::SharedObject v = get(store, descriptor, key);
    const core::PdfStream* s = v ? v->as_stream() : nullptr;
    if (s == nullptr) continue;
    auto data = store.stream_data(*s);
    // A stream that fails to decode, holds an image or is empty does not end the search; the next
    // key still gets its turn.
    if (!data || data->is_image() || data->data.empty()) continue;
    // The bytes move to their final heap place before the span is taken. Moving the shared pointer
    // into the result afterwards leaves that address unchanged.
    auto owner = std::make_shared<const core::Bytes>(std::move(data->data));
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(owner->data()), owner->size());
    return ProgramBytes{std::move(owner), bytes, false};
  }
  return std::nullopt;
}

std::uint32_t descriptor_flags(const std::optional<Dictionary>& descriptor) {
  if (!descriptor) return 0;
  const PdfObject* f = descriptor->get("Flags");
  const auto v = f ? f->as_int() : std::nullopt;
  if (!v || *v < 1) return 0;
  // Capped rather than wrapped: 4294967300 becomes 4294967295, where a plain cast would give 4 and
  // so a different set of flags.
  return static_cast<std::uint32_t>(std::min<std::int64_t>(*v, 0xFFFFFFFF));
}

bool same_bytes(const ProgramBytes& a, std::span<const std::uint8_t> b) {
  // The empty case is tested first because memcmp must not be given a null pointer, even for zero
  // bytes.
  return a.bytes.size() == b.size() && (b.empty() || std::memcmp(a.bytes.data(), b.data(), b.size()) == 0);
}

// The index of the program with these bytes, tried and registered on
// first sight.
std::size_t register_program(DrawContext& ctx, ProgramBytes bytes) {
  // Taken before bytes is moved from below, since the key is needed again when the program is
  // stored. The face index is part of it because several faces can share one block of bytes.
  const std::pair<const std::uint8_t*, std::int64_t> builtin_key{bytes.bytes.data(), bytes.face_index};
  if (bytes.builtin) {
    if (auto it = ctx.builtin_programs.find(builtin_key); it != ctx.builtin_programs.end()) return it->second;
  }
  const std::uint64_t hash = bytes.builtin ? 0 : program_hash(bytes.bytes);
  if (!bytes.builtin) {
    if (auto it = ctx.programs_by_hash.find(hash); it != ctx.programs_by_hash.end()) {
      for (std::size_t i : it->second) {
        // Equal hashes are not proof of equal programs, so each candidate in the bucket is
        // compared byte by byte.
        if (same_bytes(ctx.programs[i]->bytes, bytes.bytes)) return i;
      }
    }
  }
  auto program = std::make_unique<LoadedProgram>();
  program->hash = hash;
  // The bytes are stored before loading because the loaded font keeps reading from them. If
  // loading fails the program is still registered, without a font, so the same bytes are not
  // parsed again and usable filters out the index.
  program->bytes = std::move(bytes);
  if (auto font = load_glyph_font(program->bytes.bytes, program->bytes.face_index)) program->font.emplace(std::move(*font));
  const std::size_t index = ctx.programs.size();
  if (program->bytes.builtin) {
    ctx.builtin_programs.emplace(builtin_key, index);
  } else {
    ctx.programs_by_hash[hash].push_back(index);
  }
  ctx.programs.push_back(std::move(program));
  return index;
}

std::optional<std::size_t> usable(const DrawContext& ctx, std::size_t index) {
  if (ctx.font_at(index) == nullptr) return std::nullopt;
  return index;
}

std::optional<std::size_t> primary_program(core::DocumentStore& store, const Dictionary& font,
                                           const std::optional<Dictionary>& descriptor, DrawContext& ctx) {
  std::optional<core::ObjectRef> key;
  if (descriptor) {
    for (std::string_view k : kFontFileKeys) {
      const PdfObject* v = descriptor->get(k);
      if (v == nullptr) continue;
      // An entry written directly has no reference to remember it by and is passed over.
      if (auto r = v->as_ref()) {
        key = *r;
        break;
      }
    }
  }
  if (key) {
    // Fonts that point to the same font file object stop here without decoding the stream again.
    // Equal bytes under another object number are still merged later, by hash in register_program.
    if (auto it = ctx.programs_by_ref.find(*key); it != ctx.programs_by_ref.end()) return usable(ctx, it->second);
    auto bytes = font_program_bytes(store, font);
    if (!bytes) {
      // Remembered as unusable: nothing to decode next time.
      auto program = std::make_unique<LoadedProgram>();
      // The size is read before the push, so it is the index the placeholder is about to get.
      ctx.programs_by_ref.emplace(*key, ctx.programs.size());
      ctx.programs.push_back(std::move(program));
      return std::nullopt;
    }
    const std::size_t index = register_program(ctx, std::move(*bytes));
    ctx.programs_by_ref.emplace(*key, index);
    return usable(ctx, index);
  }
  // With no reference to key on, the bytes are fetched on every call, but register_program still
  // returns the existing index for bytes it knows.
  auto bytes = font_program_bytes(store, font);
  if (!bytes) return std::nullopt;
  return usable(ctx, register_program(ctx, std::move(*bytes)));
}

std::optional<std::size_t> fallback_program(const Dictionary& font, const std::optional<Dictionary>& descriptor,
                                            DrawContext& ctx) {
  if (descriptor) {
    for (std::string_view k : kFontFileKeys) {
      // The mere presence of a font file entry rules out a fallback, whether or not its program
      // can be read.
      if (descriptor->contains(k)) return std::nullopt;
    }
  }
  const auto name = base_font_name(font);
  if (!name) return std::nullopt;
  const auto standard = fonts::fontsubst::standard_font_for(*name);
  if (!standard) return std::nullopt;
  using fonts::fontsubst::SymbolFace;
  // These faces differ from the ones font_program_bytes picks for the same two names, which is
  // what lets the fallback supply other glyphs. Change both places together.
  if (*standard == "ZapfDingbats") return usable(ctx, register_program(ctx, builtin(symbol_face(SymbolFace::Symbols))));
  if (*standard == "Symbol") return usable(ctx, register_program(ctx, builtin(symbol_face(SymbolFace::Symbols2))));
  return std::nullopt;
}

// Whether the descriptor names a program (of any type).
bool has_font_file(const std::optional<Dictionary>& descriptor) {
  if (!descriptor) return false;
  for (std::string_view k : kFontFileKeys) {
    if (descriptor->contains(k)) return true;
  }
  return false;
}

// The first descendant of a composite font.
std::optional<Dictionary> first_descendant(core::DocumentStore& store, const Dictionary& font) {
  core::SharedObject descendants = get(store, font, "DescendantFonts");
  const core::Array* list = descendants ? descendants->as_array() : nullptr;
  if (list == nullptr || list->empty()) return std::nullopt;
  core::SharedObject first;
  if (auto r = list->front().as_ref()) {
    auto resolved = store.resolve(*r);
    if (!resolved) return std::nullopt;
    first = *resolved;
  } else {
    // An array element may also be the dictionary itself; it is wrapped so that both forms leave
    // through the same conversion.
    first = std::make_shared<const PdfObject>(list->front());
  }
  return dictionary_value(first);
}

// A composite font that embeds no program is drawn from the installed face
// of its collection, through its glyphs' Unicode text.
RunFonts installed_run_fonts(core::DocumentStore& store, const Dictionary& font,
                             const std::optional<Dictionary>& descriptor, DrawContext& ctx) {
  RunFonts out;
  const std::optional<fonts::CidCollection> collection =
      fonts::mapper::cid_collection(font, core::colorspace::StoreReader(store));
  // The value 2 is the Serif bit of the PDF font flags: 6 & 2 is 2, so serif, while 4 & 2 is 0.
  const bool serif = (descriptor_flags(descriptor) & 2) != 0;
  const fonts::InstalledFace* face = fonts::fontsubst::cjk_face_for(collection, serif);
  if (face == nullptr) return out;
  // Marked as built in, so the face is found by address and face index and its bytes are never
  // hashed.
  ProgramBytes bytes{nullptr, face->bytes(), true, face->face_index()};
  out.primary = usable(ctx, register_program(ctx, std::move(bytes)));
  // The fields below are set only once the face is usable, so a non-null installed implies a
  // primary.
  if (!out.primary) return out;
  out.installed = face;
  out.collection = collection;
  // Glyph ids are the CIDs unless a /CIDToGIDMap stream maps them.
  const auto descendant = first_descendant(store, font);
  core::SharedObject map = descendant ? get(store, *descendant, "CIDToGIDMap") : nullptr;
  // A name such as Identity is not a stream, so it leaves the CIDs as the glyph ids.
  out.glyph_ids_are_cids = !(map && map->is_stream());
  return out;
}

}  // namespace

std::optional<Dictionary> font_descriptor(core::DocumentStore& store, const Dictionary& font) {
  if (auto d = dictionary_value(get(store, font, "FontDescriptor"))) return d;
  const auto descendant = first_descendant(store, font);
  if (!descendant) return std::nullopt;
  return dictionary_value(get(store, *descendant, "FontDescriptor"));
}

bool has_subtype(const Dictionary& font, std::string_view name) {
  const PdfObject* v = font.get("Subtype");
  const core::Name* n = v ? v->as_name() : nullptr;
  // The length test limits this to five-character names such as Type0 and Type3; asking for
  // TrueType gives false for every font.
  return n != nullptr && n->size() == 5 && *n == name && core::is_valid_utf8(*n);
}

std::optional<std::string> base_font_name(const Dictionary& font) {
  if (has_subtype(font, "Type0") || has_subtype(font, "Type3")) return std::nullopt;
  const PdfObject* v = font.get("BaseFont");
  const core::Name* n = v ? v->as_name() : nullptr;
  // Empty differs from none: with an empty name font_program_bytes still asks for a substitute by
  // flags, with none it stops.
  if (n == nullptr || !core::is_valid_utf8(*n)) return std::string();
  return *n;
}

std::optional<Dictionary> entry_dictionary(core::DocumentStore& store, const Dictionary& dict, std::string_view key) {
  return dictionary_value(get(store, dict, key));
}

std::optional<ProgramBytes> font_program_bytes(core::DocumentStore& store, const Dictionary& font) {
  const std::optional<Dictionary> descriptor = font_descriptor(store, font);
  if (descriptor) {
    if (auto embedded = embedded_program(store, *descriptor)) return embedded;
  }
  const auto name = base_font_name(font);
  if (!name) return std::nullopt;
  using fonts::fontsubst::SymbolFace;
  const auto standard = fonts::fontsubst::standard_font_for(*name);
  if (standard && *standard == "ZapfDingbats") return builtin(fonts::fontsubst::symbol_face(SymbolFace::Symbols2));
  if (standard && *standard == "Symbol") return builtin(fonts::fontsubst::symbol_face(SymbolFace::Math));
  if (auto face = fonts::fontsubst::embedded_face_for(*name, descriptor_flags(descriptor))) return builtin(*face);
  return std::nullopt;
}

std::uint64_t program_hash(std::span<const std::uint8_t> bytes) {
  // Eight bytes at a time through a multiply-xorshift mix.
  constexpr std::uint64_t k = 0x9E3779B97F4A7C15ULL;
  // The size is in the seed because the tail is padded with zeros: the bytes {1} and {1, 0} both
  // give a tail of 1 and differ only through their length.
  std::uint64_t h = 0x6A09E667F3BCC909ULL ^ (bytes.size() * k);
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t v;
    // memcpy because the data need not be aligned for a 64-bit read. The value follows the
    // machine's byte order, so the hash is only meaningful within the process.
    std::memcpy(&v, bytes.data() + i, 8);
    h = (h ^ v) * k;
    h ^= h >> 29;
  }
  std::uint64_t tail = 0;
  // The first leftover byte lands lowest: 0x12, 0x34 gives 0x3412.
  for (std::size_t s = 0; i < bytes.size(); ++i, s += 8) tail |= std::uint64_t{bytes[i]} << s;
  h = (h ^ tail) * k;
  h ^= h >> 32;
  return h;
}

RunFonts resolve_run_fonts(core::DocumentStore& store, const Dictionary& font, DrawContext& ctx) {
  const std::optional<Dictionary> descriptor = font_descriptor(store, font);
  // A Type0 font with an unreadable font file entry does not come this way. It goes to
  // primary_program, where base_font_name gives none, so it gets no substitute.
  if (has_subtype(font, "Type0") && !has_font_file(descriptor)) return installed_run_fonts(store, font, descriptor, ctx);
  RunFonts out;
  out.primary = primary_program(store, font, descriptor, ctx);
  if (out.primary) out.fallback = fallback_program(font, descriptor, ctx);
  return out;
}

}  // namespace pagewren::render
