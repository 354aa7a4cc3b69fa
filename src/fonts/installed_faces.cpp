/*
 * Finds the installed Noto CJK face for a character collection and answers which glyph replaces
 * another in vertical writing. cjk_face_for picks one of eight slots (two families, four
 * collections) and fills it once from a mapped collection file, which the faces of one family
 * share. A face reads its substitution map on the first vertical_form call, through
 * read_vertical_forms and the HarfBuzz table that layout_calls loads. Each stage sits behind its
 * own once-guard, and a failed stage leaves a null pointer or an empty map that callers must
 * expect.
 */
#include "fonts/installed_faces.h"

#include <array>
#include <string>

#include "fonts/harfbuzz_layout_calls.h"
#include "platform/shared_library.h"

#ifndef PAGEWREN_CJK_FONT_DIR
#define PAGEWREN_CJK_FONT_DIR "/usr/share/fonts/opentype/noto"
#endif

namespace pagewren::fonts {

namespace harfbuzz {

// The macro passes each member together with its own name as text, so a member must be spelled
// exactly like the library's symbol. The chain stops at the first entry that fails, leaving the
// later members null.
bool LayoutCalls::bind(platform::SharedLibrary& lib) {
#define PW_BIND(entry) lib.bind(entry, #entry)
  return PW_BIND(hb_blob_create) && PW_BIND(hb_blob_destroy) && PW_BIND(hb_face_create) &&
         PW_BIND(hb_face_destroy) && PW_BIND(hb_set_create) && PW_BIND(hb_set_destroy) && PW_BIND(hb_set_add) &&
         PW_BIND(hb_set_clear) && PW_BIND(hb_set_next) && PW_BIND(hb_ot_layout_collect_lookups) &&
         PW_BIND(hb_ot_layout_lookup_collect_glyphs) && PW_BIND(hb_ot_layout_lookup_substitute_closure);
#undef PW_BIND
}

// The static table is built on the first call and its outcome is kept, so a failed load gives null
// and the same error text on later calls.
const LayoutCalls* layout_calls(std::string* why) {
  static const platform::LibraryTable<LayoutCalls> lib(PAGEWREN_HARFBUZZ_SUBSET_SONAME);
  if (lib.get() == nullptr && why != nullptr) *why = lib.error();
  return lib.get();
}

}  // namespace harfbuzz

namespace {

using harfbuzz::kMemoryModeReadonly;

enum class Family : std::uint8_t { Sans = 0, Serif = 1 };

const char* file_name(Family family) {
  return family == Family::Serif ? "NotoSerifCJK-Regular.ttc" : "NotoSansCJK-Regular.ttc";
}

// The face of each collection in the Noto CJK collection files: JP, KR,
// SC, TC, HK, in that order.
std::int64_t face_index(CidCollection collection) {
  switch (collection) {
    case CidCollection::Japan1: return 0;
    case CidCollection::Korea1: return 1;
    case CidCollection::Gb1: return 2;
    case CidCollection::Cns1: return 3;
  }
  return 0;
}

std::shared_ptr<const platform::MappedFile> collection_file(Family family) {
  // Never destroyed: drawing threads may read the files while the process
  // ends.
  struct Files {
    std::once_flag once[2];
    std::shared_ptr<const platform::MappedFile> file[2];
  };
  static Files* const files = new Files;
  const auto i = static_cast<std::size_t>(family);
  // A null result is kept as well: a file absent at the first request is not looked for again in
  // this process.
  std::call_once(files->once[i], [&] {
    files->file[i] = platform::MappedFile::open(std::string(PAGEWREN_CJK_FONT_DIR) + "/" + file_name(family));
  });
  return files->file[i];
}

// The HarfBuzz objects of one reading, released together.
struct LayoutFace {
  const harfbuzz::LayoutCalls& hb;
  hb_blob_t* blob = nullptr;
  hb_face_t* face = nullptr;
  hb_set_t* lookups = nullptr;
  hb_set_t* glyphs = nullptr;
  hb_set_t* closure = nullptr;
  // Releases in reverse order of creation, the face before the blob it reads from. The null tests
  // let it run after a partial setup.
  ~LayoutFace() {
    if (closure) hb.hb_set_destroy(closure);
    if (glyphs) hb.hb_set_destroy(glyphs);
    if (lookups) hb.hb_set_destroy(lookups);
    if (face) hb.hb_face_destroy(face);
    if (blob) hb.hb_blob_destroy(blob);
  }
};

}  // namespace

std::optional<std::uint16_t> InstalledFace::vertical_form(std::uint16_t glyph) const {
  // The map is empty when nothing could be read, and it is not read again.
  std::call_once(vertical_once_, [this] { vertical_ = fontsubst::read_vertical_forms(bytes(), face_index_); });
  const auto it = vertical_.find(glyph);
  if (it == vertical_.end()) return std::nullopt;
  return it->second;
}

namespace fontsubst {

std::unordered_map<std::uint16_t, std::uint16_t> read_vertical_forms(std::span<const std::uint8_t> bytes,
                                                                     std::int64_t face_index) {
  std::unordered_map<std::uint16_t, std::uint16_t> out;
  const harfbuzz::LayoutCalls* hb = harfbuzz::layout_calls();
  // HarfBuzz takes the length as a 32-bit unsigned, so larger input is refused before the cast
  // below could cut it short.
  if (hb == nullptr || bytes.empty() || bytes.size() > 0xFFFFFFFFu || face_index < 0 || face_index > 0xFFFF)
    return out;
  LayoutFace l{*hb};
  l.blob = hb->hb_blob_create(reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned>(bytes.size()),
                              kMemoryModeReadonly, nullptr, nullptr);
  l.face = hb->hb_face_create(l.blob, static_cast<unsigned>(face_index));
  l.lookups = hb->hb_set_create();
  l.glyphs = hb->hb_set_create();
  l.closure = hb->hb_set_create();
  const std::uint32_t gsub = harfbuzz::hb_tag('G', 'S', 'U', 'B');
  // The tag list ends with a zero, which is how HarfBuzz finds its end.
  const std::uint32_t features[] = {harfbuzz::hb_tag('v', 'e', 'r', 't'), 0};
  hb->hb_ot_layout_collect_lookups(l.face, gsub, nullptr, nullptr, features, l.lookups);
  // Starting from the invalid value makes hb_set_next deliver the smallest member first.
  std::uint32_t lookup = harfbuzz::kSetValueInvalid;
  while (hb->hb_set_next(l.lookups, &lookup)) {
    hb->hb_set_clear(l.glyphs);
    hb->hb_ot_layout_lookup_collect_glyphs(l.face, gsub, lookup, nullptr, l.glyphs, nullptr, nullptr);
    std::uint32_t glyph = harfbuzz::kSetValueInvalid;
    while (hb->hb_set_next(l.glyphs, &glyph)) {
      // Members come in ascending order, so once one exceeds 16 bits the rest do too.
      if (glyph > 0xFFFF) break;
      // The glyphs the lookup can make of this one: for a single
      // substitution, the glyph and its substitute.
      hb->hb_set_clear(l.closure);
      hb->hb_set_add(l.closure, glyph);
      hb->hb_ot_layout_lookup_substitute_closure(l.face, lookup, l.closure);
      std::uint32_t made = harfbuzz::kSetValueInvalid;
      std::optional<std::uint32_t> substitute;
      int count = 0;
      // If glyph 100 becomes 900, the closure is {100, 900}: count is 2 and the substitute 900. A
      // lookup offering 900 and 901 gives three members and is passed over.
      while (hb->hb_set_next(l.closure, &made)) {
        if (made != glyph) substitute = made;
        ++count;
      }
      // Only a lookup that makes exactly one other glyph of it is a single
      // substitution; the first lookup of the feature that does decides.
      if (count == 2 && substitute && *substitute <= 0xFFFF)
        out.emplace(static_cast<std::uint16_t>(glyph), static_cast<std::uint16_t>(*substitute));
    }
  }
  return out;
}

const InstalledFace* cjk_face_for(std::optional<CidCollection> collection, bool serif) {
  struct Faces {
    std::once_flag once[2][4];
    const InstalledFace* face[2][4] = {};
  };
  static Faces* const faces = new Faces;  // never destroyed, as the files
  const std::size_t f = serif ? 1 : 0;
  const auto c = static_cast<std::size_t>(collection.value_or(CidCollection::Japan1));
  std::call_once(faces->once[f][c], [&] {
    auto file = collection_file(serif ? Family::Serif : Family::Sans);
    // The face is never freed, so callers may keep the pointer. Without a file the slot stays
    // null.
    if (file) faces->face[f][c] = new InstalledFace(std::move(file), face_index(static_cast<CidCollection>(c)));
  });
  return faces->face[f][c];
}

}  // namespace fontsubst
}  // namespace pagewren::fonts
