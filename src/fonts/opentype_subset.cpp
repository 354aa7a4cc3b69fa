/*
 * Cuts an OpenType face down to the glyphs a text uses by calling HarfBuzz's subsetter through a
 * table of bound function pointers. The two subsetting entry points share start_subset, which
 * opens the font and fills the input sets, and finish_subset, which copies the bytes out and
 * checks them; they differ in whether glyph ids are kept or renumbered. A Call owns the HarfBuzz
 * objects made on the way, so every early error return releases what exists so far. The last two
 * functions ask FreeType whether CIDs and glyph ids agree in a program.
 */
#include "fonts/opentype_subset.h"

#include <limits>
#include <span>
#include <utility>

#include "fonts/ft_library.h"
#include "fonts/harfbuzz_calls.h"
#include "platform/shared_library.h"

namespace pagewren::fonts {

namespace harfbuzz {

// The chain stops at the first entry that does not bind and gives false, so a table counts as
// bound only when every call below is present.
bool SubsetCalls::bind(platform::SharedLibrary& lib) {
// The macro uses the member's name as the symbol name too, so each member must be spelled exactly
// as the library exports it.
#define PW_BIND(entry) lib.bind(entry, #entry)
  return PW_BIND(hb_blob_create) && PW_BIND(hb_blob_destroy) && PW_BIND(hb_blob_get_data) &&
         PW_BIND(hb_face_create) && PW_BIND(hb_face_destroy) && PW_BIND(hb_face_reference_blob) &&
         PW_BIND(hb_set_add) && PW_BIND(hb_subset_input_create_or_fail) && PW_BIND(hb_subset_input_destroy) &&
         PW_BIND(hb_subset_input_set) && PW_BIND(hb_subset_input_set_flags) && PW_BIND(hb_subset_or_fail) &&
         PW_BIND(hb_subset_plan_create_or_fail) && PW_BIND(hb_subset_plan_execute_or_fail) &&
         PW_BIND(hb_subset_plan_destroy) && PW_BIND(hb_subset_plan_old_to_new_glyph_mapping) && PW_BIND(hb_map_get);
#undef PW_BIND
}

// The static table is built once, on the first call, and C++ makes that initialisation
// thread-safe. The pointer stays valid until the process ends; `why` is written only when the
// result is null.
const SubsetCalls* subset_calls(std::string* why) {
  static const platform::LibraryTable<SubsetCalls> lib(PAGEWREN_HARFBUZZ_SUBSET_SONAME);
  if (lib.get() == nullptr && why != nullptr) *why = lib.error();
  return lib.get();
}

}  // namespace harfbuzz

namespace opentype_subset {

namespace {

using sfnt::tag;

// Tables a PDF viewer does not read from an embedded program.
constexpr std::uint32_t kDropped[] = {
    tag("GSUB"), tag("GPOS"), tag("GDEF"), tag("BASE"), tag("JSTF"), tag("MATH"), tag("kern"), tag("vhea"),
    tag("vmtx"), tag("VORG"), tag("DSIG"), tag("COLR"), tag("CPAL"), tag("SVG "), tag("sbix"), tag("CBDT"),
    tag("CBLC"), tag("EBDT"), tag("EBLC"), tag("EBSC"), tag("meta"), tag("LTSH"), tag("PCLT"), tag("VDMX"),
    tag("hdmx"), tag("morx"), tag("mort"), tag("kerx"), tag("gasp"),
};

// The HarfBuzz objects of one call, released together.
class Call {
 public:
  // Keeps a reference, so the table must outlive the call; the one from subset_calls is static and
  // does.
  explicit Call(const harfbuzz::SubsetCalls& hb) : hb_(hb) {}
  // A copy would release the same objects a second time.
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  // Each pointer is null until its step has run, so this works after a failure at any point.
  // Dependents go before what they were made from: the plan before the input and face, the faces
  // before the blobs.
  ~Call() {
    if (plan) hb_.hb_subset_plan_destroy(plan);
    if (input) hb_.hb_subset_input_destroy(input);
    if (result) hb_.hb_face_destroy(result);
    if (face) hb_.hb_face_destroy(face);
    if (out) hb_.hb_blob_destroy(out);
    if (source) hb_.hb_blob_destroy(source);
  }

  // start_subset fills source, face and input, the two subset functions fill result (and plan when
  // renumbering), and finish_subset fills out.
  hb_blob_t* source = nullptr;
  hb_face_t* face = nullptr;
  hb_subset_input_t* input = nullptr;
  hb_subset_plan_t* plan = nullptr;
  hb_face_t* result = nullptr;
  hb_blob_t* out = nullptr;

 private:
  const harfbuzz::SubsetCalls& hb_;
};

}  // namespace

// The tables are tested in a fixed order, so a face with both glyf and CFF counts as TrueType.
// finish_subset relies on this giving comparable answers for the source and for its subset.
Outlines outlines_of(sfnt::BytesView font, std::uint32_t face_index) {
  const auto dir = sfnt::Directory::open(font, face_index);
  if (!dir) return Outlines::None;
  if (dir->table(tag("glyf"))) return Outlines::TrueType;
  if (dir->table(tag("CFF "))) return Outlines::Cff;
  if (dir->table(tag("CFF2"))) return Outlines::Cff2;
  return Outlines::None;
}

namespace {

// Opens the font in `call` and makes its subset input with `flags`: glyph 0
// and the glyph ids `add` puts in the set kept (glyph ids only: a code point
// would also pull in the glyphs of its variation sequences, which the text
// does not draw), the tables no viewer reads dropped.
template <class AddGlyphs>
std::expected<void, std::string> start_subset(const harfbuzz::SubsetCalls& hb, Call& call, sfnt::BytesView font,
                                              std::uint32_t face_index, unsigned flags, AddGlyphs add) {
  // HarfBuzz takes the length as an unsigned int; a larger size would be cut by the cast below and
  // describe only part of the font.
  if (font.size() > std::numeric_limits<unsigned>::max()) return std::unexpected("font program too large");
  // Read-only mode without a destroy callback means the blob borrows the caller's bytes, so `font`
  // must stay alive until `call` is gone.
  call.source = hb.hb_blob_create(font.data(), static_cast<unsigned>(font.size()), harfbuzz::kMemoryModeReadonly,
                                  nullptr, nullptr);
  call.face = hb.hb_face_create(call.source, face_index);
  call.input = hb.hb_subset_input_create_or_fail();
  if (call.input == nullptr) return std::unexpected("subset input could not be made");
  hb.hb_subset_input_set_flags(call.input, flags);
  // Both sets belong to the input: they are filled in place and released with it, which is why
  // Call does not hold them.
  hb_set_t* keep = hb.hb_subset_input_set(call.input, harfbuzz::kSetGlyphIndex);
  hb_set_t* dropped = hb.hb_subset_input_set(call.input, harfbuzz::kSetDropTableTag);
  // Glyph 0 is the missing-glyph shape in OpenType, so it is kept even when the caller does not
  // ask for it.
  hb.hb_set_add(keep, 0);
  add(keep);
  for (std::uint32_t t : kDropped) hb.hb_set_add(dropped, t);
  return {};
}

// The program of the subset face in `call.result` (none: the subsetter
// refused the font). A table the subsetter cannot read it leaves out: a
// program whose outlines went that way is no subset of the font.
std::expected<std::string, std::string> finish_subset(const harfbuzz::SubsetCalls& hb, Call& call,
                                                      Outlines outlines) {
  if (call.result == nullptr) return std::unexpected("the subsetter refused the font");
  call.out = hb.hb_face_reference_blob(call.result);
  unsigned length = 0;
  const char* data = hb.hb_blob_get_data(call.out, &length);
  if (data == nullptr || length == 0) return std::unexpected("the subsetter wrote nothing");
  // Copied because `data` points into call.out, which is released when the caller's Call ends.
  std::string out(data, length);
  // The subset is a single font, so it is opened as face 0 whatever index the source face had.
  if (outlines_of(out, 0) != outlines) return std::unexpected("the subsetter dropped the outlines");
  return out;
}

}  // namespace

std::expected<std::string, std::string> subset(sfnt::BytesView font, std::uint32_t face_index,
                                               const sfnt::CidMap& map) {
  std::string why;
  const harfbuzz::SubsetCalls* hb = harfbuzz::subset_calls(&why);
  if (hb == nullptr) return std::unexpected(why);
  Call call(*hb);
  // With ids retained, glyph 40 is still glyph 40 in the result. Only the keys of the map, the
  // glyph ids, go into the set; the code points are not passed on.
  auto started = start_subset(*hb, call, font, face_index, harfbuzz::kFlagRetainGids, [&](hb_set_t* keep) {
    for (const auto& entry : map) hb->hb_set_add(keep, entry.first);
  });
  if (!started) return std::unexpected(std::move(started.error()));
  call.result = hb->hb_subset_or_fail(call.face, call.input);
  return finish_subset(*hb, call, outlines_of(font, face_index));
}

std::expected<Renumbered, std::string> subset_renumbered(sfnt::BytesView font, std::uint32_t face_index,
                                                        const std::set<std::uint16_t>& glyphs) {
  std::string why;
  const harfbuzz::SubsetCalls* hb = harfbuzz::subset_calls(&why);
  if (hb == nullptr) return std::unexpected(why);
  if (font.size() > std::numeric_limits<unsigned>::max()) return std::unexpected("font program too large");
  const Outlines outlines = outlines_of(font, face_index);
  // Without this, finish_subset would compare None with None and accept a program with nothing to
  // draw.
  if (outlines == Outlines::None) return std::unexpected("the font has no outlines");
  Call call(*hb);
  // No flags: the ids are not retained, so keeping 5 and 9, with no components pulled in, gives
  // them ids 1 and 2.
  auto started = start_subset(*hb, call, font, face_index, 0, [&](hb_set_t* keep) {
    for (std::uint16_t g : glyphs) hb->hb_set_add(keep, g);
  });
  if (!started) return std::unexpected(std::move(started.error()));
  // An explicit plan is made because it can tell where each glyph goes; running that same plan
  // below keeps the mapping and the program in step.
  call.plan = hb->hb_subset_plan_create_or_fail(call.face, call.input);
  if (call.plan == nullptr) return std::unexpected("the subsetter refused the font");
  Renumbered out;
  // The map belongs to the plan and is read before the plan is released.
  const hb_map_t* moved = hb->hb_subset_plan_old_to_new_glyph_mapping(call.plan);
  for (std::uint16_t g : glyphs) {
    const std::uint32_t to = moved != nullptr ? hb->hb_map_get(moved, g) : harfbuzz::kMapValueInvalid;
    // One test covers two cases: the invalid marker is 0xFFFFFFFF, and a real id must fit in 16
    // bits. Either one fails the whole call, so out.glyph has an entry for each requested glyph on
    // success. Glyph 0 is listed only if requested.
    if (to > 0xFFFF) return std::unexpected("the subsetter left out a glyph");
    out.glyph[g] = static_cast<std::uint16_t>(to);
  }
  call.result = hb->hb_subset_plan_execute_or_fail(call.plan);
  auto program = finish_subset(*hb, call, outlines);
  if (!program) return std::unexpected(std::move(program.error()));
  out.program = std::move(*program);
  return out;
}

// A program FreeType cannot open gives false. So does a nonzero return code, which FreeType gives
// for formats without CID data, such as TrueType.
bool is_cid_keyed(sfnt::BytesView program) {
  const FtMemoryFace face(std::span(reinterpret_cast<const std::uint8_t*>(program.data()), program.size()));
  if (face.get() == nullptr) return false;
  FT_Bool cid_keyed = 0;
  return ft().FT_Get_CID_Is_Internally_CID_Keyed(face.get(), &cid_keyed) == 0 && cid_keyed;
}

// Unlike is_cid_keyed, an unopened face gives true here, so "cannot tell" reads as agreement.
bool cids_are_glyph_ids(sfnt::BytesView program, const sfnt::CidMap& map) {
  const FtMemoryFace face(std::span(reinterpret_cast<const std::uint8_t*>(program.data()), program.size()));
  if (face.get() == nullptr) return true;
  FT_Bool cid_keyed = 0;
  if (ft().FT_Get_CID_Is_Internally_CID_Keyed(face.get(), &cid_keyed) != 0 || !cid_keyed) return true;
  for (const auto& [gid, cp] : map) {
    FT_UInt cid = 0;
    // The first disagreement decides: if glyph 7 has CID 120 in the charset, a viewer asked for
    // CID 7 would not find glyph 7.
    if (ft().FT_Get_CID_From_Glyph_Index(face.get(), gid, &cid) != 0 || cid != gid) return false;
  }
  return true;
}

}  // namespace opentype_subset

}  // namespace pagewren::fonts
