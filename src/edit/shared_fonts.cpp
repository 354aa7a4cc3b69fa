/*
 * Keeps one Type0 font per font file and face in a document and adds to it as text is drawn. The
 * use() functions look the face up in a registry attached to the store, build its objects on a
 * miss, and widen the widths array and ToUnicode map with the new glyphs. Those two objects are
 * also the record of what has been drawn: they are read back from the store each time, so undo and
 * redo need no bookkeeping here. Before a save, finish() cuts each program down to the glyphs the
 * widths array lists. A later use() that adds glyphs puts the whole face back.
 */
#include "edit/shared_fonts.h"

#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/filters.h"
#include "fonts/opentype_subset.h"
#include "fonts/sfnt.h"
#include "fonts/subset.h"

namespace pagewren::edit::shared_fonts {

namespace {

using core::CoreError;
using core::Dictionary;
using core::ObjectRef;
using core::PdfObject;
namespace sfnt = fonts::sfnt;
using fonts::opentype_subset::Outlines;

// registry_of() casts the attachment from void without a check, so nothing but a Registry may be
// stored under this key.
constexpr std::string_view kAttachment = "edit.shared_fonts";

// One font file face of the document.
struct Entry {
  // Compared together with file_size and face to recognise a font file that is already embedded.
  std::size_t key = 0;          // hash of the whole file as given
  std::size_t file_size = 0;
  std::uint32_t face = 0;
  // Stays whole for the life of the entry. Each subset is cut from these bytes and not from the
  // stream in the store, so glyphs dropped at one save are available again at the next.
  core::SharedBytes program;    // the face as a font file of its own
  FontFile file;                // parsed from `program` (its own `program` left empty)
  Outlines outlines = Outlines::None;
  // Decides how finish() subsets a CFF face: a CID-keyed one can be renumbered because its charset
  // still names the CIDs, any other keeps its glyph ids.
  bool cid_keyed = false;       // CFF with a charset of CIDs
  // The objects as first added. Later changes update them in place under the same numbers, so
  // pages that refer to type0 need no edit.
  ObjectRef type0, descendant, descriptor, font_file, to_unicode;
};

// The mutex guards the entries. It is taken after the store's edit mutex, which callers of use()
// already hold and finish() locks first; the opposite order could deadlock.
struct Registry {
  std::mutex mutex;
  std::vector<std::shared_ptr<Entry>> entries;
};

// With `make` false a document that never used a shared font gives null, and no registry is
// created just by saving.
std::shared_ptr<Registry> registry_of(core::DocumentStore& store, bool make) {
  std::shared_ptr<void> found =
      make ? store.attachment(kAttachment, [] { return std::make_shared<Registry>(); }) : store.find_attachment(kAttachment);
  return std::static_pointer_cast<Registry>(found);
}

CoreError refused(std::string_view caller, std::string_view why) {
  return CoreError::unsupported(std::string(caller) + ": " + std::string(why));
}

PdfObject name(std::string_view n) { return PdfObject::name(n); }

// A dictionary object of the change set or the file; nothing when it is
// gone or of another kind.
std::optional<Dictionary> dict_at(core::DocumentStore& store, ObjectRef r) {
  // A load error and a missing object both come back as nothing. The dictionary returned is a
  // copy, so a change to it reaches the document only through update_object().
  auto obj = store.load_object(r.num);
  if (!obj || !*obj) return std::nullopt;
  const Dictionary* d = (*obj)->as_dict();
  if (d == nullptr) return std::nullopt;
  return *d;
}

// Compares object numbers only; a value written directly in the dictionary does not count as a
// reference.
bool refers_to(const Dictionary& d, std::string_view key, ObjectRef r) {
  const PdfObject* v = d.get(key);
  const auto got = v != nullptr ? v->as_ref() : std::nullopt;
  return got && got->num == r.num;
}

// Whether the entry's objects are still the ones it made.
bool still_there(core::DocumentStore& store, const Entry& e) {
  // Follows the links from the Type0 font to its ToUnicode map, its single descendant, the
  // descriptor and the font file. An undo can remove these objects while the registry still holds
  // the entry, and another edit can point a link elsewhere; either makes the entry unusable.
  const auto type0 = dict_at(store, e.type0);
  if (!type0 || !refers_to(*type0, "ToUnicode", e.to_unicode)) return false;
  const PdfObject* kids = type0->get("DescendantFonts");
  const core::Array* list = kids != nullptr ? kids->as_array() : nullptr;
  if (list == nullptr || list->size() != 1 || !list->front().as_ref() || list->front().as_ref()->num != e.descendant.num)
    return false;
  const auto descendant = dict_at(store, e.descendant);
  if (!descendant || !refers_to(*descendant, "FontDescriptor", e.descriptor)) return false;
  const auto descriptor = dict_at(store, e.descriptor);
  const bool cff = e.outlines != Outlines::TrueType;
  return descriptor && refers_to(*descriptor, cff ? "FontFile3" : "FontFile2", e.font_file);
}

// The font program stream: an OpenType file, or with `bare_cff` the CFF
// table alone (/CIDFontType0C).
PdfObject program_stream(const Entry& e, core::SharedBytes bytes, bool compress, bool bare_cff = false) {
  // Length1 is the size of the unpacked program even when the stream is compressed, while Length
  // is the size of the bytes as stored. use() and make_entry() write without compression because
  // finish() normally replaces the stream.
  Dictionary dict;
  const bool cff = e.outlines != Outlines::TrueType;
  if (cff) dict.set("Subtype", name(bare_cff ? "CIDFontType0C" : "OpenType"));
  else dict.set("Length1", PdfObject(static_cast<std::int64_t>(bytes->size())));
  if (compress) {
    std::string packed = core::filters::deflate_encode(*bytes);
    dict.set("Filter", name("FlateDecode"));
    dict.set("Length", PdfObject(static_cast<std::int64_t>(packed.size())));
    return PdfObject(core::PdfStream{core::StreamEncoded{core::make_shared_bytes(std::move(packed))}, std::move(dict)});
  }
  dict.set("Length", PdfObject(static_cast<std::int64_t>(bytes->size())));
  return PdfObject(core::PdfStream{core::StreamEncoded{std::move(bytes)}, std::move(dict)});
}

PdfObject flate_stream(std::string_view data) {
  std::string packed = core::filters::deflate_encode(data);
  Dictionary dict;
  dict.set("Filter", name("FlateDecode"));
  dict.set("Length", PdfObject(static_cast<std::int64_t>(packed.size())));
  return PdfObject(core::PdfStream{core::StreamEncoded{core::make_shared_bytes(std::move(packed))}, std::move(dict)});
}

// The ToUnicode map as this module writes it: "<CID> <UTF-16BE>" lines.
CidMap read_to_unicode(core::DocumentStore& store, ObjectRef r) {
  // Reads back only the line layout that to_unicode_cmap() writes, with upper-case hex digits;
  // other lines, such as the CMap's header, are skipped. A change to that layout has to be made
  // here too, or characters recorded earlier are lost at the next update. A missing or unreadable
  // stream gives an empty map.
  CidMap out;
  auto obj = store.load_object(r.num);
  const core::PdfStream* s = obj && *obj ? (*obj)->as_stream() : nullptr;
  if (s == nullptr) return out;
  auto data = store.stream_data(*s);
  if (!data) return out;
  const std::string_view text = data->data;
  const auto hex = [](std::string_view h) -> std::optional<std::uint32_t> {
    std::uint32_t v = 0;
    for (char c : h) {
      const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return std::nullopt;
      v = v << 4 | static_cast<std::uint32_t>(d);
    }
    return v;
  };
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    // "<XXXX> <YYYY>" or "<XXXX> <YYYYZZZZ>"
    if (line.size() != 13 && line.size() != 17) continue;
    if (line[0] != '<' || line[5] != '>' || line[6] != ' ' || line[7] != '<' || line.back() != '>') continue;
    const auto cid = hex(line.substr(1, 4));
    const auto unit = hex(line.substr(8, 4));
    if (!cid || !unit) continue;
    std::uint32_t cp = *unit;
    if (line.size() == 17) {
      const auto low = hex(line.substr(12, 4));
      if (!low) continue;
      // Joins a UTF-16 surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      cp = 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
    }
    out.emplace(static_cast<std::uint16_t>(*cid), cp);
  }
  return out;
}

// The CIDs the widths array lists.
std::set<std::uint16_t> width_cids(const Dictionary& descendant) {
  // Expects the form widths_of() writes, a CID followed by an array with its one width, hence the
  // step of two: [3 [250] 36 [667]] gives 3 and 36. The PDF range form "first last width" is not
  // understood here.
  std::set<std::uint16_t> out;
  const PdfObject* w = descendant.get("W");
  const core::Array* list = w != nullptr ? w->as_array() : nullptr;
  if (list == nullptr) return out;
  for (std::size_t i = 0; i + 1 < list->size(); i += 2) {
    const auto cid = (*list)[i].as_int();
    if (cid && *cid >= 0 && *cid <= 0xFFFF) out.insert(static_cast<std::uint16_t>(*cid));
  }
  return out;
}

// The set is ordered, so the CIDs come out ascending, each with an array of its own. width_cids()
// depends on this pairing.
core::Array widths_of(const Entry& e, const std::set<std::uint16_t>& cids) {
  core::Array w;
  w.reserve(2 * cids.size());
  for (std::uint16_t cid : cids) {
    if (cid >= e.file.widths.size()) continue;
    w.emplace_back(static_cast<std::int64_t>(cid));
    w.emplace_back(core::Array{PdfObject(e.file.widths[cid])});
  }
  return w;
}

// The objects of a new shared font, carrying the whole face for now.
core::Result<std::shared_ptr<Entry>> make_entry(core::DocumentStore& store, const FontFile& font,
                                                std::string_view program, std::size_t key, std::string_view caller) {
  // Objects are added from the leaves up, since each dictionary needs the reference of the one it
  // points to: program, descriptor, ToUnicode, descendant, Type0.
  auto e = std::make_shared<Entry>();
  e->key = key;
  e->file_size = program.size();
  e->face = font.face_index;
  if (sfnt::is_collection(program)) {
    // The face is taken out of the collection into a file of its own, which is why later calls on
    // e->program pass face 0 while the entry remembers the caller's index for lookups.
    auto face = fonts::subset::single_face(program, font.face_index);
    if (!face) return core::fail(refused(caller, "font program could not be subset"));
    e->program = core::make_shared_bytes(std::move(*face));
  } else {
    // Copied because the entry outlives this call, while the caller's bytes need not.
    e->program = core::make_shared_bytes(core::Bytes(program));
  }
  auto parsed = fontfile::parse_font(*e->program, 0, false);  // the entry keeps the bytes
  if (!parsed) return core::fail(std::move(parsed.error()));
  e->file = std::move(*parsed);
  e->file.base_name = font.base_name;
  e->outlines = fonts::opentype_subset::outlines_of(*e->program, 0);
  if (e->outlines == Outlines::None) return core::fail(refused(caller, "font has no TrueType or CFF outlines"));
  const bool cff = e->outlines != Outlines::TrueType;
  e->cid_keyed = cff && fonts::opentype_subset::is_cid_keyed(*e->program);

  auto file = store.add_object(program_stream(*e, e->program, false));
  if (!file) return core::fail(std::move(file.error()));
  e->font_file = *file;

  const FontFile& f = e->file;
  auto descriptor = store.add_object(PdfObject(fontfile::font_descriptor(f, f.base_name, cff, *file)));
  if (!descriptor) return core::fail(std::move(descriptor.error()));
  e->descriptor = *descriptor;

  // Starts empty, like the W array below; use() fills both once it has the entry.
  auto to_unicode = store.add_object(flate_stream(fontfile::to_unicode_cmap({})));
  if (!to_unicode) return core::fail(std::move(to_unicode.error()));
  e->to_unicode = *to_unicode;

  Dictionary system;
  system.set("Registry", PdfObject::string("Adobe"));
  system.set("Ordering", PdfObject::string("Identity"));
  system.set("Supplement", PdfObject(std::int64_t{0}));
  Dictionary cid_font;
  cid_font.set("Type", name("Font"));
  cid_font.set("Subtype", name(cff ? "CIDFontType0" : "CIDFontType2"));
  cid_font.set("BaseFont", name(f.base_name));
  cid_font.set("CIDSystemInfo", PdfObject(std::move(system)));
  // Only CIDFontType2 fonts have this key. Identity holds while the whole face is embedded, as the
  // CIDs are then its glyph ids.
  if (!cff) cid_font.set("CIDToGIDMap", name("Identity"));
  cid_font.set("FontDescriptor", PdfObject(*descriptor));
  cid_font.set("DW", PdfObject(std::int64_t{1000}));
  cid_font.set("W", PdfObject(core::Array{}));
  auto descendant = store.add_object(PdfObject(std::move(cid_font)));
  if (!descendant) return core::fail(std::move(descendant.error()));
  e->descendant = *descendant;

  Dictionary type0;
  type0.set("Type", name("Font"));
  type0.set("Subtype", name("Type0"));
  type0.set("BaseFont", name(f.base_name));
  // Identity-H reads each two-byte code as the CID itself, so text can be written as four hex
  // digits per glyph.
  type0.set("Encoding", name("Identity-H"));
  type0.set("DescendantFonts", PdfObject(core::Array{PdfObject(*descendant)}));
  type0.set("ToUnicode", PdfObject(*to_unicode));
  auto font_ref = store.add_object(PdfObject(std::move(type0)));
  if (!font_ref) return core::fail(std::move(font_ref.error()));
  e->type0 = *font_ref;
  return e;
}

// Sets the base font name (with or without a subset tag) in the three
// dictionaries that carry it.
core::Status set_names(core::DocumentStore& store, const Entry& e, const std::string& base) {
  // The three names have to agree, so they are always changed together. A dictionary that cannot
  // be loaded is passed over without an error.
  for (const auto& [ref, key] : {std::pair{e.type0, "BaseFont"}, std::pair{e.descendant, "BaseFont"},
                                 std::pair{e.descriptor, "FontName"}}) {
    auto d = dict_at(store, ref);
    if (!d) continue;
    d->set(key, name(base));
    if (auto ok = store.update_object(ref.num, PdfObject(std::move(*d))); !ok) return ok;
  }
  return {};
}

}  // namespace

core::Result<ObjectRef> use(core::DocumentStore& store, const FontFile& font, const CidMap& used,
                            std::string_view caller) {
  // The FontFile here carries its own program bytes; the other overload does the work.
  return use(store, font, font.program, used, caller);
}

core::Result<ObjectRef> use(core::DocumentStore& store, const FontFile& font, std::string_view program,
                            const CidMap& used, std::string_view caller) {
  const auto registry = registry_of(store, true);
  std::lock_guard lock(registry->mutex);
  const std::size_t key = std::hash<std::string_view>{}(program);
  std::shared_ptr<Entry> entry;
  for (auto it = registry->entries.begin(); it != registry->entries.end();) {
    const Entry& e = **it;
    if (e.key == key && e.file_size == program.size() && e.face == font.face_index) {
      // A match whose objects are gone is dropped from the registry and the search goes on; if no
      // other entry fits, the font is built anew below.
      if (still_there(store, e)) {
        entry = *it;
        break;
      }
      it = registry->entries.erase(it);
      continue;
    }
    ++it;
  }
  const bool cff_check = fonts::opentype_subset::outlines_of(program, font.face_index) > Outlines::TrueType;
  if (!entry) {
    auto made = make_entry(store, font, program, key, caller);
    if (!made) return core::fail(std::move(made.error()));
    entry = std::move(*made);
    registry->entries.push_back(entry);
  }
  if (cff_check && !fonts::opentype_subset::cids_are_glyph_ids(*entry->program, used))
    return core::fail(refused(caller, "CID-keyed font whose CIDs differ from its glyph ids is not supported"));

  // What the font already covers, and what this call adds: the first
  // character drawn with a glyph stands for it in the ToUnicode map.
  auto descendant = dict_at(store, entry->descendant);
  if (!descendant) return core::fail(refused(caller, "embedded font lost its descendant"));
  // Coverage comes from the document and not from the entry, so after an undo the glyphs it took
  // back count as new again.
  std::set<std::uint16_t> cids = width_cids(*descendant);
  CidMap chars = read_to_unicode(store, entry->to_unicode);
  bool grown = false;
  for (const auto& [cid, cp] : used) {
    if (cid >= entry->file.glyph_count) continue;
    // A glyph counts as new if either its width or its character is missing. try_emplace keeps the
    // character already recorded, so a glyph drawn first for one character and later for another
    // still maps to the first. Glyph 0 stands for missing characters and gets a width but no
    // character.
    grown |= cids.insert(cid).second;
    if (cid != 0) grown |= chars.try_emplace(cid, cp).second;
  }
  // Nothing new to cover: even a subset left by an earlier save already holds these glyphs, so the
  // objects stay untouched.
  if (!grown) return entry->type0;

  // From here all that finish() changed is undone together: the glyph map, the program and the
  // tagged name. Whole program and subset map must not be mixed, because the map holds the
  // subset's renumbered glyph ids.
  descendant->set("W", PdfObject(widths_of(*entry, cids)));
  // The whole face again until the next save cuts it down to what is drawn.
  if (entry->outlines == Outlines::TrueType) descendant->set("CIDToGIDMap", name("Identity"));
  if (auto ok = store.update_object(entry->descendant.num, PdfObject(std::move(*descendant))); !ok)
    return core::fail(std::move(ok.error()));
  if (auto ok = store.update_object(entry->to_unicode.num, flate_stream(fontfile::to_unicode_cmap(chars))); !ok)
    return core::fail(std::move(ok.error()));
  if (auto ok = store.update_object(entry->font_file.num, program_stream(*entry, entry->program, false)); !ok)
    return core::fail(std::move(ok.error()));
  if (auto ok = set_names(store, *entry, entry->file.base_name); !ok) return core::fail(std::move(ok.error()));
  return entry->type0;
}

core::Status finish(core::DocumentStore& store) {
  // Without a registry no shared font was ever made, so there is nothing to cut.
  const auto registry = registry_of(store, false);
  if (!registry) return {};
  auto edits = store.lock_edits();
  std::lock_guard lock(registry->mutex);
  bool cff_written = false;
  for (const std::shared_ptr<Entry>& entry : registry->entries) {
    const Entry& e = *entry;
    // Skipped but not erased, since a redo may bring the objects back.
    if (!still_there(store, e)) continue;
    auto descendant = dict_at(store, e.descendant);
    if (!descendant) continue;
    std::set<std::uint16_t> cids = width_cids(*descendant);
    const CidMap chars = read_to_unicode(store, e.to_unicode);
    const bool cff = e.outlines != Outlines::TrueType;

    // Left empty when the subsetter gives no result or the CFF table cannot be found; the whole
    // face then stays, with its plain name.
    std::optional<std::string> program;
    std::optional<std::string> cid_to_gid;
    bool bare_cff = false;
    if (cff && !e.cid_keyed) {
      // Glyphs are found by CID = glyph id: the ids stay.
      CidMap keep;
      // Only the CIDs are known here, so the character side of the map is filled with 0.
      for (std::uint16_t cid : cids) keep.emplace(cid, 0);
      if (auto cut = fonts::opentype_subset::subset(*e.program, 0, keep)) program = std::move(*cut);
    } else if (auto cut = fonts::opentype_subset::subset_renumbered(*e.program, 0, cids)) {
      if (cff) {
        // A CID-keyed program: renumbered, its charset still names each
        // glyph's CID. Readers find glyphs through that charset in a bare
        // CFF program (in an OpenType file some take CIDs for glyph ids),
        // so the CFF table goes in alone.
        const auto dir = sfnt::Directory::open(cut->program, 0);
        const auto table = dir ? dir->table(sfnt::tag("CFF ")) : std::nullopt;
        if (table) {
          program.emplace(*table);
          bare_cff = true;
        }
      } else {
        program = std::move(cut->program);
      }
      if (!cff) {
        // Two bytes per CID up to the highest one drawn, high byte first. With CIDs 3 and 36 the
        // table has 2 * 37 = 74 bytes, and if glyph 36 became 2, bytes 72 and 73 hold 00 02. CIDs
        // not drawn keep zero, which is glyph 0. With no CIDs, two bytes map CID 0 alone.
        const std::size_t size = cids.empty() ? 2 : 2 * (std::size_t{*cids.rbegin()} + 1);
        std::string table(size, '\0');
        for (const auto& [from, to] : cut->glyph) {
          table[2 * std::size_t{from}] = static_cast<char>(to >> 8);
          table[2 * std::size_t{from} + 1] = static_cast<char>(to & 0xFF);
        }
        cid_to_gid = std::move(table);
      }
    }
    if (!program) {  // the whole face stays
      cff_written |= cff;
      continue;
    }

    // A bare CFF program is not an OpenType file, so it does not call for the higher version
    // below.
    cff_written |= cff && !bare_cff;
    if (auto ok = store.update_object(e.font_file.num,
                                      program_stream(e, core::make_shared_bytes(std::move(*program)), true, bare_cff));
        !ok)
      return ok;
    if (cid_to_gid) {
      // The map of an earlier save is written over.
      const PdfObject* had = descendant->get("CIDToGIDMap");
      if (const auto old = had != nullptr ? had->as_ref() : std::nullopt) {
        if (auto ok = store.update_object(old->num, flate_stream(*cid_to_gid)); !ok) return ok;
      } else {
        // Reached while the entry is still the name Identity, as make_entry() and a growing use()
        // write it. The descendant must then be updated to point to the new stream.
        auto map = store.add_object(flate_stream(*cid_to_gid));
        if (!map) return core::fail(std::move(map.error()));
        descendant->set("CIDToGIDMap", PdfObject(*map));
        if (auto ok = store.update_object(e.descendant.num, PdfObject(std::move(*descendant))); !ok) return ok;
      }
    }
    // The entry's base name never carries a tag, so repeated saves replace the tag and do not
    // stack a second one.
    if (auto ok = set_names(store, e, fontfile::subset_tag(chars) + "+" + e.file.base_name); !ok) return ok;
  }
  if (cff_written) {
    // OpenType programs in /FontFile3 came with PDF 1.6.
    const auto root = store.root_ref();
    const auto v = store.version();
    // A 1.4 document goes on to the catalog check; 1.6, 1.7 and 2.0 need no change.
    if (root && (v.major < 1 || (v.major == 1 && v.minor < 6))) {
      if (auto catalog = dict_at(store, *root)) {
        const PdfObject* have = catalog->get("Version");
        const core::Name* n = have != nullptr ? have->as_name() : nullptr;
        // Names are compared as text: an absent entry or "1.5" becomes 1.6, while "1.7" is kept,
        // so the version is never lowered.
        if (n == nullptr || std::string_view(*n) < std::string_view("1.6")) {
          catalog->set("Version", name("1.6"));
          if (auto ok = store.update_object(root->num, PdfObject(std::move(*catalog))); !ok) return ok;
        }
      }
    }
  }
  return {};
}

}  // namespace pagewren::edit::shared_fonts
