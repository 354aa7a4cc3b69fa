/*
 * Turns a PDF font dictionary into a FontMapper that splits strings into codes and gives each code
 * its CID, glyph index, text and metrics. from_font_dict reads the dictionary through an
 * ObjectReader, taking separate paths for Type0 and simple fonts, and ends by calling finish,
 * which builds the code splitter, the CMap index and the 256-entry tables of simple fonts. Queries
 * then work from those tables, with composite fonts going through cid_of_code first. Malformed
 * values mostly become zero, a default or a missing entry, so a damaged font still gives a usable
 * mapper.
 */
#include "fonts/mapper.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "fonts/builtin_encoding.h"
#include "fonts/glyph_list.h"
#include "fonts/predefined_cmaps.h"
#include "fonts/program_widths.h"

namespace pagewren::fonts {
namespace {

using core::Array;
using core::Dictionary;
using core::PdfObject;

// Metrics beyond this limit are replaced by 0, not cut down to it.
constexpr double kMaxWidth = 100000.0;
// A /ToUnicode map with at least this many runs gets a dense code table.
constexpr std::size_t kDenseToUnicodeRuns = 2048;

// Decodes each sequence and checks the value, not just the byte pattern. C3 A9 gives 3 << 6 | 0x29
// = 0xE9 and passes; C0 80 decodes to 0, below the two-byte minimum of 0x80, and fails as an
// overlong form. Surrogates and values above U+10FFFF fail too. An empty string is valid.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < s.size()) {
    const unsigned char c = b(i);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t v;
    std::uint32_t min;
    if ((c & 0xE0) == 0xC0) { len = 2; v = c & 0x1F; min = 0x80; }
    else if ((c & 0xF0) == 0xE0) { len = 3; v = c & 0x0F; min = 0x800; }
    else if ((c & 0xF8) == 0xF0) { len = 4; v = c & 0x07; min = 0x10000; }
    else return false;
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((b(i + k) & 0xC0) != 0x80) return false;
      v = v << 6 | (b(i + k) & 0x3F);
    }
    if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

bool is_scalar(std::uint64_t v) { return v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF); }

// A value read from the document together with whatever keeps it alive.
struct Held {
  // Null for values that sit directly in the font dictionary, which the caller keeps alive during
  // the reading.
  std::shared_ptr<const PdfObject> owner;
  const PdfObject* obj = nullptr;

  explicit operator bool() const { return obj != nullptr; }
  const PdfObject* operator->() const { return obj; }
  const PdfObject& operator*() const { return *obj; }
};

// A direct value resolved through the reader when it is a reference. An
// unresolvable reference gives nothing (which callers treat like null).
Held resolved(const PdfObject* value, const std::shared_ptr<const PdfObject>& owner, const ObjectReader& reader) {
  if (value == nullptr) return {};
  if (const auto r = value->as_ref()) {
    auto target = reader.resolve(*r);
    // Just one step is followed: a reference that leads to another reference counts as
    // unresolvable, which also rules out endless chains.
    if (!target || target->is_ref()) return {};
    // The pointer is taken before target is moved into the result, because target is null after
    // the move.
    const PdfObject* p = target.get();
    return Held{std::move(target), p};
  }
  return Held{owner, value};
}

Held dict_get(const Dictionary& dict, std::string_view key, const std::shared_ptr<const PdfObject>& owner,
              const ObjectReader& reader) {
  return resolved(dict.get(key), owner, reader);
}

// The fully decoded bytes of a stream value, or nothing.
std::optional<core::SharedBytes> stream_bytes(const Held& value, const ObjectReader& reader) {
  if (!value) return std::nullopt;
  const core::PdfStream* s = value->as_stream();
  if (s == nullptr) return std::nullopt;
  auto data = reader.stream_data(*s);
  // Both the optional and the pointer inside it are tested, so callers may dereference twice once
  // they have a result.
  if (!data || !*data) return std::nullopt;
  return data;
}

std::span<const std::uint8_t> as_span(const core::Bytes& b) {
  return {reinterpret_cast<const std::uint8_t*>(b.data()), b.size()};
}

// A number of a width array as a CID: truncated toward zero, NaN as 0,
// saturating at the signed 64-bit range.
std::int64_t cid_number(const PdfObject& v) {
  // Callers must have checked is_number: a value that is not an integer is dereferenced as a real
  // without a test.
  if (const auto i = v.as_int()) return *i;
  const double d = *v.as_real();
  if (std::isnan(d)) return 0;
  // The literal rounds to 2^63 as a double, the first value that does not fit, so the test has to
  // be >= to keep the cast below defined.
  if (d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

// An out-of-range value becomes 0 instead of the nearest limit: -5 and 100001 both give 0, as do
// NaN and infinity.
double clamp_width(double v) { return std::isfinite(v) && v >= 0.0 && v <= kMaxWidth ? v : 0.0; }
// Unlike a width, a vertical metric may be negative, since vertical writing advances downwards.
double clamp_vertical(double v) { return std::isfinite(v) && std::fabs(v) <= kMaxWidth ? v : 0.0; }

// Members of an array value, each resolved (unresolvable references as null).
std::vector<Held> resolved_members(const Held& array, const ObjectReader& reader) {
  // Unresolvable members stay in the list as empty values. Dropping them would shift the positions
  // that the /W and /W2 readers count by.
  std::vector<Held> out;
  const Array* a = array ? array->as_array() : nullptr;
  if (a == nullptr) return out;
  out.reserve(a->size());
  for (const PdfObject& m : *a) out.push_back(resolved(&m, array.owner, reader));
  return out;
}

bool is_number(const Held& h) { return h && h->is_number(); }
const Array* as_array(const Held& h) { return h ? h->as_array() : nullptr; }

// Reads /W, which mixes two forms: a first CID with a list of widths, and a first CID, last CID
// and one width. [1 [500 600] 10 20 700] gives CID 1 width 500, CID 2 width 600, and CIDs 10 to 20
// width 700. Lists go to singles and triples to ranges.
CidWidths read_cid_widths(const Dictionary& descendant, const std::shared_ptr<const PdfObject>& owner,
                          const ObjectReader& reader) {
  CidWidths out;
  if (const PdfObject* dw = descendant.get("DW"); dw != nullptr && dw->is_number())
    out.default_width = mapper::sanitize_width(*dw);
  const std::vector<Held> w = resolved_members(dict_get(descendant, "W", owner, reader), reader);
  std::size_t i = 0;
  while (i < w.size()) {
    // A stray member is stepped over alone, so reading picks up again at the next number.
    if (!is_number(w[i])) {
      ++i;
      continue;
    }
    const std::int64_t first = cid_number(*w[i]);
    if (i + 1 >= w.size()) break;
    if (const Array* list = as_array(w[i + 1])) {
      // A list with a negative first CID is dropped but still consumed, so the entries after it
      // keep their alignment.
      if (first >= 0) {
        auto cid = static_cast<std::uint32_t>(first);
        for (const PdfObject& m : *list) {
          const Held v = resolved(&m, w[i + 1].owner, reader);
          // A width that cannot be resolved counts as 0 and still uses up its CID. When a CID is
          // listed twice, the later width replaces the earlier one.
          out.singles.insert_or_assign(cid, v ? mapper::sanitize_width(*v) : 0.0);
          ++cid;
        }
      }
      i += 2;
    } else if (is_number(w[i + 1]) && i + 2 < w.size() && is_number(w[i + 2])) {
      const std::int64_t last = cid_number(*w[i + 1]);
      if (first >= 0 && last >= first)
        out.ranges.push_back({static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last),
                              mapper::sanitize_width(*w[i + 2])});
      i += 3;
    } else {
      // A number that starts neither form is skipped by itself, and the next member gets its
      // chance as a first CID.
      ++i;
    }
  }
  // Must follow the last push_back: lookup uses the index's answers as positions in ranges, so a
  // range added later would not be found through an existing index.
  out.index_ranges();
  return out;
}

// Reads /DW2 and /W2 with the same recovery rules as read_cid_widths. Here a list holds three
// numbers per CID, and the range form takes five members: first CID, last CID and three metrics.
VerticalMetrics read_vertical(const Dictionary& descendant, const std::shared_ptr<const PdfObject>& owner,
                              const ObjectReader& reader) {
  VerticalMetrics out;
  if (const PdfObject* dw2 = descendant.get("DW2")) {
    const Array* a = dw2->as_array();
    // The two defaults are replaced together or not at all; a /DW2 of another length or with a
    // non-number leaves both as they were.
    if (a != nullptr && a->size() == 2 && (*a)[0].is_number() && (*a)[1].is_number()) {
      out.default_vy = mapper::sanitize_vertical((*a)[0]);
      out.default_w1y = mapper::sanitize_vertical((*a)[1]);
    }
  }
  const std::vector<Held> w = resolved_members(dict_get(descendant, "W2", owner, reader), reader);
  const auto value = [](const Held& h) { return h ? mapper::sanitize_vertical(*h) : 0.0; };
  std::size_t i = 0;
  while (i < w.size()) {
    if (!is_number(w[i])) {
      ++i;
      continue;
    }
    const std::int64_t first = cid_number(*w[i]);
    if (i + 1 >= w.size()) break;
    if (const Array* list = as_array(w[i + 1])) {
      if (first >= 0) {
        auto cid = static_cast<std::uint32_t>(first);
        // Takes complete triples only: a list of 7 numbers gives two metrics, and the seventh is
        // ignored.
        for (std::size_t k = 0; k + 3 <= list->size(); k += 3) {
          const Held a = resolved(&(*list)[k], w[i + 1].owner, reader);
          const Held b = resolved(&(*list)[k + 1], w[i + 1].owner, reader);
          const Held c = resolved(&(*list)[k + 2], w[i + 1].owner, reader);
          out.singles.insert_or_assign(cid, VerticalMetric{value(a), value(b), value(c)});
          ++cid;
        }
      }
      i += 2;
    } else if (i + 4 < w.size() && is_number(w[i + 1]) && is_number(w[i + 2]) && is_number(w[i + 3]) &&
               is_number(w[i + 4])) {
      const std::int64_t last = cid_number(*w[i + 1]);
      if (first >= 0 && last >= first)
        out.ranges.push_back({value(w[i + 2]), value(w[i + 3]), static_cast<std::uint32_t>(first),
                              static_cast<std::uint32_t>(last), value(w[i + 4])});
      i += 5;
    } else {
      ++i;
    }
  }
  out.index_ranges();
  return out;
}

// Name lookup handed to the CMap parser for embedded encodings. It knows the identity names alone;
// any other name gives null.
const CMap* identity_resolver(std::string_view name) {
  if (name == "Identity" || name == "Identity-H" || name == "Identity-V") return &fontdata::identity_cmap();
  return nullptr;
}

// The glyph index of a code of a simple font through the glyph names;
// the built-in encoding chosen by the font's name.
std::optional<EncodingId> builtin_encoding(std::string_view base_font) {
  // Drops a subset prefix such as "ABCDEF+" by cutting after the last plus sign, so letters of the
  // prefix cannot match the words searched for below. The search ignores ASCII case.
  const std::size_t plus = base_font.rfind('+');
  if (plus != std::string_view::npos) base_font.remove_prefix(plus + 1);
  std::string l(base_font);
  for (char& c : l) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (l.find("zapf") != std::string::npos || l.find("dingbat") != std::string::npos)
    return EncodingId::ZapfDingbatsBuiltin;
  if (l.find("symbol") != std::string::npos) return EncodingId::SymbolBuiltin;
  return std::nullopt;
}

// The collection a descendant's /CIDSystemInfo names (strings, or names
// as some writers put them).
std::optional<CidCollection> cid_system_collection(const Dictionary& descendant,
                                                   const std::shared_ptr<const PdfObject>& owner,
                                                   const ObjectReader& reader) {
  const Held info = dict_get(descendant, "CIDSystemInfo", owner, reader);
  const Dictionary* d = info ? info->as_dict() : nullptr;
  if (d == nullptr) return std::nullopt;
  const auto text = [&](std::string_view key) -> std::string {
    // Missing entries and values of other types become empty text, so the lookup below is made in
    // any case.
    const Held v = dict_get(*d, key, info.owner, reader);
    if (!v) return {};
    if (const auto* s = v->as_string()) return std::string(s->bytes);
    if (const core::Name* n = v->as_name()) return *n;
    return {};
  };
  return fontdata::collection_for_ordering(text("Registry"), text("Ordering"));
}

// The text the descendant's embedded program gives its glyphs (/FontFile2,
// else /FontFile3), for a font without /ToUnicode.
std::shared_ptr<const program::ProgramUnicode> descendant_program_unicode(
    const Dictionary& descendant, const std::shared_ptr<const PdfObject>& owner, const ObjectReader& reader) {
  const Held descriptor = dict_get(descendant, "FontDescriptor", owner, reader);
  const Dictionary* dd = descriptor ? descriptor->dict_or_stream_dict() : nullptr;
  if (dd == nullptr) return nullptr;
  std::optional<core::SharedBytes> bytes = stream_bytes(dict_get(*dd, "FontFile2", descriptor.owner, reader), reader);
  // /FontFile3 is also tried when /FontFile2 exists but its bytes cannot be read.
  if (!bytes) bytes = stream_bytes(dict_get(*dd, "FontFile3", descriptor.owner, reader), reader);
  if (!bytes) return nullptr;
  auto text = program::ProgramUnicode::read(as_span(**bytes));
  if (!text) return nullptr;
  return std::make_shared<const program::ProgramUnicode>(std::move(*text));
}

// ---- built-in encodings of embedded programs ----

using BuiltinEncodingPtr = std::shared_ptr<const std::optional<program::BuiltinEncoding>>;

// The built-in encoding of the descriptor's Type 1 (/FontFile) or CFF
// (/FontFile3 /Type1C) program, read once per program and document.
std::optional<program::BuiltinEncoding> program_builtin_encoding(const Dictionary& descriptor,
                                                                 const std::shared_ptr<const PdfObject>& owner,
                                                                 const ObjectReader& reader) {
  enum class Kind { Type1, Cff };
  // An entry that is missing, is no stream or has another subtype passes the turn to the next key.
  // Once a suitable stream is found its result is final, even when no encoding could be read from
  // it.
  for (const auto& [key, kind] : {std::pair{"FontFile", Kind::Type1}, std::pair{"FontFile3", Kind::Cff}}) {
    const PdfObject* entry = descriptor.get(key);
    if (entry == nullptr) continue;
    const Held file = resolved(entry, owner, reader);
    if (!file || !file->is_stream()) continue;
    if (kind == Kind::Cff) {
      const PdfObject* sub = file->as_stream()->dict.get("Subtype");
      if (sub == nullptr || !sub->is_name("Type1C")) continue;
    }
    const auto ref = entry->as_ref();
    if (ref) {
      // The kept object is itself an optional, so a failed reading is remembered too: a non-null
      // pointer to an empty optional means the program was tried and gave nothing. The cast relies
      // on keep_derived below storing exactly this type under the same kind.
      if (auto kept = std::static_pointer_cast<const std::optional<program::BuiltinEncoding>>(
              reader.derived(*ref, core::DerivedKind::FontBuiltinEncoding)))
        return *kept;
    }
    std::optional<program::BuiltinEncoding> found;
    if (const auto bytes = stream_bytes(file, reader)) {
      found = kind == Kind::Type1 ? program::type1_builtin_encoding(as_span(**bytes))
                                  : program::cff_builtin_encoding(as_span(**bytes));
    }
    if (ref) reader.keep_derived(*ref, core::DerivedKind::FontBuiltinEncoding, std::make_shared<const std::optional<program::BuiltinEncoding>>(found));
    return found;
  }
  return std::nullopt;
}

// ---- numbered glyph names ----

bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The form shared by every name of the list, when there is one: decimal
// when each name is a prefix of one to three letters and one to three
// decimal digits (at most 255), hex when each is one letter and two hex
// digits, with the same prefix throughout. When both fit, the form whose
// numbers match the codes the names stand at more often wins; decimal on a
// tie.
std::optional<NumberedGlyphNames> numbered_form(std::span<const std::pair<std::uint32_t, std::string_view>> names) {
  if (names.empty()) return std::nullopt;
  NumberedGlyphNames dec{{}, false};
  NumberedGlyphNames hex{{}, true};
  {
    // The first name alone proposes both prefixes: all its leading letters for decimal, its first
    // letter for hex. The loop below then drops a form as soon as one name does not fit it.
    const std::string_view n = names.front().second;
    std::size_t letters = 0;
    while (letters < n.size() && ascii_letter(n[letters])) ++letters;
    dec.prefix = std::string(n.substr(0, letters));
    hex.prefix = std::string(n.substr(0, std::min<std::size_t>(1, n.size())));
  }
  bool dec_ok = !dec.prefix.empty() && dec.prefix.size() <= 3;
  bool hex_ok = !hex.prefix.empty() && ascii_letter(hex.prefix[0]);
  std::size_t dec_hits = 0, hex_hits = 0;
  for (const auto& [code, name] : names) {
    const auto d = dec_ok ? dec.number_of(name) : std::nullopt;
    const auto h = hex_ok ? hex.number_of(name) : std::nullopt;
    dec_ok = dec_ok && d.has_value();
    hex_ok = hex_ok && h.has_value();
    dec_hits += d && *d == code;
    hex_hits += h && *h == code;
  }
  // Take "G41" at code 65. Read as decimal it is 41, no match; read as hex it is 0x41 = 65, a
  // match, so hex wins by 1 to 0. With "a65" at code 65 decimal matches, hex gives 101, and
  // decimal wins.
  if (hex_ok && (!dec_ok || hex_hits > dec_hits)) return hex;
  if (dec_ok) return dec;
  return std::nullopt;
}

// The text a numbered name stands for: the character of its number, unless
// that is a control character.
std::optional<char32_t> numbered_text(std::uint32_t number) {
  if (number < 0x20 || (number >= 0x7F && number <= 0x9F) || number > 0xFF) return std::nullopt;
  return static_cast<char32_t>(number);
}

// The standard font whose widths stand in for a simple font without
// /Widths and without a usable program.
std::string_view substitute_standard_font(std::string_view base_font, const Dictionary* descriptor) {
  // A font name that is recognised decides by itself. A result that is not among
  // kStandardFontNames falls through to the guess from flags and name.
  if (const auto s = fontsubst::standard_font_for(base_font)) {
    for (std::string_view n : kStandardFontNames) {
      if (n == *s) return n;
    }
  }
  const std::uint32_t flags = mapper::descriptor_flags(descriptor);
  std::string name(base_font);
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const double stem_v = descriptor ? mapper::dict_number(*descriptor, "StemV") : 0.0;
  const double italic_angle = descriptor ? mapper::dict_number(*descriptor, "ItalicAngle") : 0.0;
  // Any one sign is enough: the descriptor flag, the stem width or a word in the name. A missing
  // descriptor counts as zeros, leaving the name to decide.
  const bool bold = (flags & 0x40000) != 0 || stem_v >= 120.0 || name.find("bold") != std::string::npos;
  const bool italic = (flags & 0x40) != 0 || italic_angle != 0.0 || name.find("italic") != std::string::npos ||
                      name.find("oblique") != std::string::npos;
  // Index into kStandardFontNames: Times 0, Helvetica 4, Courier 8; then
  // regular, bold, italic, bold italic.
  const std::size_t family = (flags & 1) != 0 ? 8 : (flags & 2) != 0 ? 0 : 4;
  // Flags 0x42 with no sign of bold: bit 0x2 picks family 0 and bit 0x40 makes it italic, so the
  // index is 0 + 2. Bit 1 is tested before bit 2, so a font with both set gets family 8.
  const std::size_t style = bold && italic ? 3 : italic ? 2 : bold ? 1 : 0;
  return kStandardFontNames[family + style];
}

}  // namespace

// ---- helpers ----

std::optional<std::uint32_t> NumberedGlyphNames::number_of(std::string_view name) const {
  // The prefix match is case-sensitive, and everything after it must be digits, so a name with a
  // suffix gives nothing.
  if (!name.starts_with(prefix)) return std::nullopt;
  const std::string_view digits = name.substr(prefix.size());
  if (hex) {
    if (digits.size() != 2) return std::nullopt;
    std::uint32_t v = 0;
    for (char c : digits) {
      const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (d < 0) return std::nullopt;
      v = v << 4 | static_cast<std::uint32_t>(d);
    }
    return v;
  }
  // Leading zeros are allowed within the three digits: with prefix "g", "g007" is 7. "g256" fails
  // the limit below because the number has to fit a one-byte code.
  if (digits.empty() || digits.size() > 3) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (v > 255) return std::nullopt;
  return v;
}

namespace mapper {

std::optional<EncodingId> base_encoding_for_name(std::string_view name) {
  if (name == "StandardEncoding") return EncodingId::StandardEncoding;
  if (name == "WinAnsiEncoding") return EncodingId::WinAnsiEncoding;
  if (name == "MacRomanEncoding") return EncodingId::MacRomanEncoding;
  if (name == "PDFDocEncoding") return EncodingId::PDFDocEncoding;
  return std::nullopt;
}

// References are not followed here: anything but a direct finite number reads as 0.
double dict_number(const Dictionary& dict, std::string_view key) {
  const PdfObject* v = dict.get(key);
  if (v == nullptr) return 0.0;
  const auto n = v->as_number();
  return n && std::isfinite(*n) ? *n : 0.0;
}

// The result views the name inside dict, so dict must outlive it. A name that is not valid UTF-8
// counts as absent.
std::optional<std::string_view> dict_name(const Dictionary& dict, std::string_view key) {
  const PdfObject* v = dict.get(key);
  const core::Name* n = v ? v->as_name() : nullptr;
  if (n == nullptr || !valid_utf8(*n)) return std::nullopt;
  return std::string_view(*n);
}

// Negative values and values over 32 bits give 0, that is, no flags set, instead of being cut to
// their low bits.
std::uint32_t descriptor_flags(const Dictionary* descriptor) {
  if (descriptor == nullptr) return 0;
  const PdfObject* v = descriptor->get("Flags");
  const auto i = v ? v->as_int() : std::nullopt;
  if (!i || *i < 0 || *i > 0xFFFFFFFFLL) return 0;
  return static_cast<std::uint32_t>(*i);
}

std::optional<CMap> to_unicode_cmap(const Dictionary& font, const ObjectReader& reader) {
  const auto bytes = stream_bytes(dict_get(font, "ToUnicode", nullptr, reader), reader);
  if (!bytes) return std::nullopt;
  return cmap::parse_cmap(as_span(**bytes));
}

// The descendant's /CIDSystemInfo is asked first and the encoding's name only when that gives
// nothing. The identity names are sorted out before the predefined CMap lookup, as they imply no
// collection.
std::optional<CidCollection> cid_collection(const Dictionary& font, const ObjectReader& reader) {
  const std::shared_ptr<const PdfObject> none;
  const Held descendants = dict_get(font, "DescendantFonts", none, reader);
  if (const Array* a = as_array(descendants); a != nullptr && !a->empty()) {
    const Held descendant = resolved(&a->front(), descendants.owner, reader);
    if (const Dictionary* dd = descendant ? descendant->dict_or_stream_dict() : nullptr) {
      if (auto c = cid_system_collection(*dd, descendant.owner, reader)) return c;
    }
  }
  const Held enc = dict_get(font, "Encoding", none, reader);
  const core::Name* name = enc ? enc->as_name() : nullptr;
  if (name == nullptr) return std::nullopt;
  if (auto c = fontdata::ucs2_collection_for_name(*name)) return c;
  if (fontdata::predefined_cmap_kind(*name) == CMapNameKind::Identity) return std::nullopt;
  if (auto pre = fontdata::predefined_cmap(*name)) return pre->collection;
  return std::nullopt;
}

double sanitize_width(const PdfObject& value) {
  const auto n = value.as_number();
  return n ? clamp_width(*n) : 0.0;
}

double sanitize_vertical(const PdfObject& value) {
  const auto n = value.as_number();
  return n ? clamp_vertical(*n) : 0.0;
}

}  // namespace mapper

namespace font {

// All six members must be finite direct numbers; one bad member discards the whole matrix. The
// fallback is the usual glyph space of 1000 units to one text unit.
core::Matrix font_matrix(const Dictionary& font, const ObjectReader& reader) {
  const Held m = dict_get(font, "FontMatrix", nullptr, reader);
  const Array* a = as_array(m);
  if (a != nullptr && a->size() == 6) {
    double v[6];
    bool ok = true;
    for (std::size_t i = 0; i < 6 && ok; ++i) {
      const auto n = (*a)[i].as_number();
      ok = n && std::isfinite(*n);
      if (ok) v[i] = *n;
    }
    if (ok) return core::Matrix{v[0], v[1], v[2], v[3], v[4], v[5]};
  }
  return core::Matrix{0.001, 0.0, 0.0, 0.001, 0.0, 0.0};
}

core::Matrix font_matrix(const Dictionary& font, core::DocumentStore& store) {
  return font_matrix(font, core::colorspace::StoreReader(store));
}

}  // namespace font

// ---- metric tables ----

namespace {

// Ranges above this count are looked up through a CodeRangeIndex.
constexpr std::size_t kIndexedRanges = 32;

template <class R>
std::shared_ptr<const CodeRangeIndex> index_of(const std::vector<R>& ranges) {
  // Short lists get no index, and last_range then scans them directly.
  if (ranges.size() <= kIndexedRanges) return nullptr;
  std::vector<CidEntry> entries;
  entries.reserve(ranges.size());
  // The entries keep the order of ranges, so a position found in the index is also a position in
  // ranges. The CID field is unused here and set to 0.
  for (const R& r : ranges) entries.push_back({r.first, r.last, 0});
  return std::make_shared<const CodeRangeIndex>(CodeRangeIndex::build(entries));
}

// Position of the last range holding the CID.
template <class R>
std::optional<std::size_t> last_range(const std::vector<R>& ranges, const CodeRangeIndex* index, std::uint32_t cid) {
  if (index != nullptr) return index->find(cid);
  // Scans backwards so that the later of two overlapping ranges wins. The test and decrement are
  // one expression, which ends the loop at 0 without wrapping the unsigned index.
  for (std::size_t i = ranges.size(); i-- > 0;) {
    if (ranges[i].first <= cid && cid <= ranges[i].last) return i;
  }
  return std::nullopt;
}

}  // namespace

void CidWidths::index_ranges() { range_index_ = index_of(ranges); }
void VerticalMetrics::index_ranges() { range_index_ = index_of(ranges); }

// A width from a list beats any range holding the same CID, whichever came first in /W. The
// default width applies when neither has the CID.
double CidWidths::lookup(std::uint32_t cid) const {
  if (!singles.empty()) {
    if (auto it = singles.find(cid); it != singles.end()) return it->second;
  }
  if (const auto i = last_range(ranges, range_index_.get(), cid)) return ranges[*i].width;
  return default_width;
}

// Returns nothing when the CID is not listed, instead of filling in defaults, because the default
// origin depends on the glyph's horizontal width, which this table does not have.
std::optional<VerticalMetric> VerticalMetrics::lookup(std::uint32_t cid) const {
  if (!singles.empty()) {
    if (auto it = singles.find(cid); it != singles.end()) return it->second;
  }
  if (const auto i = last_range(ranges, range_index_.get(), cid)) {
    const VerticalRange& r = ranges[*i];
    return VerticalMetric{r.w1y, r.vx, r.vy};
  }
  return std::nullopt;
}

// ---- code splitting ----

CodeSplitter::CodeSplitter(std::span<const CodespaceRange> ranges) {
  if (ranges.empty()) return;
  std::size_t smallest = 255;
  for (const CodespaceRange& r : ranges) smallest = std::min<std::size_t>(smallest, r.byte_length);
  smallest_ = smallest;
  // Groups the ranges by code length in ascending order. length_at depends on that order: it
  // extends one running value byte by byte and tries short codes first.
  for (unsigned n = 1; n <= 255; ++n) {
    const auto begin = static_cast<std::uint32_t>(ranges_.size());
    for (const CodespaceRange& r : ranges) {
      if (r.byte_length == n) ranges_.emplace_back(r.low, r.high);
    }
    const auto end = static_cast<std::uint32_t>(ranges_.size());
    if (end != begin) lengths_.push_back({static_cast<std::uint8_t>(n), begin, end});
  }
  // Ranges of length 0 never match but still count for the smallest length.
  if (lengths_.empty()) lengths_.push_back({0, 0, 0});
}

// With one-byte codes 00 to 80 and two-byte codes 8140 to 9FFC, the bytes 81 40 miss the first
// group and match the second as 0x8140, giving 2. The bytes FF FF match neither and give the
// smallest length, 1. A code is compared as one number, not byte by byte.
std::size_t CodeSplitter::length_at(std::span<const std::uint8_t> bytes) const {
  const std::size_t remaining = bytes.size();
  std::uint32_t value = 0;
  std::size_t have = 0;
  for (const Group& g : lengths_) {
    if (g.length == 0) continue;
    // Lengths ascend, so no later group can fit the remaining bytes either.
    if (g.length > remaining) break;
    while (have < g.length) value = value << 8 | bytes[have++];
    for (std::uint32_t k = g.begin; k < g.end; ++k) {
      if (ranges_[k].first <= value && value <= ranges_[k].second) return g.length;
    }
  }
  return smallest_;
}

// The reader borrows both the bytes and this mapper's splitter, so neither may go away while it is
// in use.
CodeReader FontMapper::reader(std::span<const std::uint8_t> bytes) const {
  return CodeReader{bytes, 0, splitter_.get(), !composite_};
}

std::optional<cmap::CharCode> FontMapper::next_code(CodeReader& r) {
  if (r.position >= r.bytes.size()) return std::nullopt;
  const auto rest = r.bytes.subspan(r.position);
  std::size_t length = 1;
  if (!r.one_byte) {
    // A composite font without codespace ranges reads two bytes per code.
    length = r.splitter == nullptr || r.splitter->empty() ? 2 : r.splitter->length_at(rest);
    // At least one byte is taken, so the position always moves on, and at most what is left: a
    // lone last byte of a two-byte font becomes a code of length 1.
    length = std::max<std::size_t>(1, std::min(length, rest.size()));
  }
  std::uint32_t code = 0;
  for (std::size_t k = 0; k < length; ++k) code = code << 8 | rest[k];
  r.position += length;
  return cmap::CharCode{code, static_cast<std::uint8_t>(length)};
}

// ---- CIDs, text, glyphs ----

const CMap* FontMapper::code_cmap() const {
  // Null for the identity and UCS2 encodings, and also for a predefined CMap whose data could not
  // be read. finish then builds no CMap index.
  if (const auto* e = std::get_if<cid_encoding::Embedded>(&encoding_)) return e->cmap.get();
  if (const auto* p = std::get_if<cid_encoding::OtherPredefined>(&encoding_)) return p->cmap.get();
  return nullptr;
}

// The index gives a position in the CMap's entry list, so it has to be built from that same CMap,
// as finish does. An entry for 0x20 to 0x7E starting at CID 1 maps code 0x41 to 1 + 0x21 = 34.
std::optional<std::uint32_t> FontMapper::embedded_cid(std::uint32_t code) const {
  if (!embedded_index_) return std::nullopt;
  const auto pos = embedded_index_->index.find(code);
  if (!pos) return std::nullopt;
  const CidEntry& entry = code_cmap()->cid_entries[*pos];
  return entry.first_cid + (code - entry.first);
}

std::uint32_t FontMapper::cid_of_code(std::uint32_t code) const {
  // The case numbers are positions of the alternatives in the type of encoding_, so reordering
  // those alternatives would send codes down the wrong branch. A code its CMap does not map stands
  // for itself as CID, just like under Identity.
  switch (encoding_.index()) {
    case 1:
    case 3:
      return embedded_cid(code).value_or(code);
    case 2:
      return fontdata::cid_for_code(std::get<cid_encoding::Ucs2Collection>(encoding_).collection, code)
          .value_or(code);
    default:
      return code;
  }
}

// Asks /ToUnicode first, then composite_text for a composite font or the prepared table for a
// simple one. The caller's string is cleared on entry and reused, which spares an allocation per
// code; it holds text only when the result is true.
bool FontMapper::to_unicode(std::uint32_t code, std::u32string& out) const {
  out.clear();
  if (to_unicode_) {
    if (const auto pos = to_unicode_->find(code)) {
      const TextEntry& e = to_unicode_->cmap.text_entries[*pos];
      bool has = true;
      if (e.first == e.last) {
        out.assign(e.text);
      } else if (e.text.empty()) {
        has = false;
      } else {
        out.assign(e.text);
        // In a range the last character advances with the code: for codes 0x20 to 0x7E starting at
        // "A", code 0x22 gives U+0041 + 2 = "C". The sum is made in 64 bits so it cannot wrap, and
        // when it is no scalar value the entry's own text stays unchanged.
        const std::uint64_t sum = static_cast<std::uint64_t>(out.back()) + (code - e.first);
        if (is_scalar(sum)) out.back() = static_cast<char32_t>(sum);
      }
      // U+0000 is no text: an entry that maps to it alone, or to nothing,
      // counts as no entry and the next source is asked.
      if (has) std::erase(out, U'\0');
      if (has && !out.empty()) return true;
      out.clear();
    }
  }
  if (composite_) return composite_text(code, out);
  if (!simple_ || code >= 256 || !simple_->has_text[code]) return false;
  out.assign(simple_->text_pool, simple_->text_begin[code], simple_->text_end[code] - simple_->text_begin[code]);
  return true;
}

// The text of a composite font's code that /ToUnicode does not give: a
// code of a UCS2 CMap through that collection's index; otherwise the
// embedded program's text of the CID's glyph, then the collection's chart.
bool FontMapper::composite_text(std::uint32_t code, std::u32string& out) const {
  // A UCS2 encoding is answered here for good: if the collection has no character for the CID, the
  // embedded program is not asked.
  if (const auto* ucs2 = std::get_if<cid_encoding::Ucs2Collection>(&encoding_)) {
    const auto cid = fontdata::cid_for_code(ucs2->collection, code).value_or(code);
    const auto c = fontdata::cid_to_unicode_table(ucs2->collection).lookup(cid);
    if (!c) return false;
    out.push_back(*c);
    return true;
  }
  if (!program_unicode_ && !collection_) return false;
  const std::uint32_t cid = cid_of_code(code);
  if (program_unicode_) {
    // The program's text is keyed either by glyph index or by CID. For glyph keys the code must go
    // through /CIDToGIDMap, which glyph_id does.
    const bool by_glyph = program_unicode_->key() == program::ProgramUnicode::Key::GlyphId;
    if (program_unicode_->text(by_glyph ? glyph_id(code) : cid, out)) return true;
  }
  if (collection_) {
    if (const auto c = fontdata::collection_unicode_chart(*collection_).lookup(cid)) {
      out.push_back(*c);
      return true;
    }
  }
  return false;
}

std::optional<std::u32string> FontMapper::to_unicode(std::uint32_t code) const {
  std::u32string out;
  if (!to_unicode(code, out)) return std::nullopt;
  return out;
}

// For a simple font this is the code itself, not yet a glyph index. For a composite font a CID
// beyond the end of /CIDToGIDMap gives glyph 0; without a map the CID is the glyph index.
std::uint32_t FontMapper::glyph_id(std::uint32_t code) const {
  if (!composite_) return code;
  const std::uint32_t cid = cid_of_code(code);
  if (!cid_to_gid_) return cid;
  return cid < cid_to_gid_->size() ? (*cid_to_gid_)[cid] : 0;
}

// ---- metrics ----

double FontMapper::simple_width_uncached(std::uint32_t code) const {
  // Sources in order of preference: the embedded program's widths, the substitute standard font by
  // glyph name, /Widths, the missing width. The first two are set only for a font without a
  // /Widths array, so they do not override widths from the document.
  if (program_widths_ && code < 256 && (*program_widths_)[code]) return *(*program_widths_)[code];
  if (standard_font_ && code < 256 && glyph_names_ && (*glyph_names_)[code]) {
    if (const WidthTable* table = std_widths::table_for(*standard_font_)) {
      if (const auto w = std_widths::width_for_glyph_name(*table, *(*glyph_names_)[code])) return *w;
      if (*standard_font_ == "Symbol" || *standard_font_ == "ZapfDingbats") return table->default_width;
    }
  }
  // The first comparison must come before the subtraction, which would wrap for codes below
  // first_char_.
  if (code >= first_char_ && code - first_char_ < widths_.size()) return widths_[code - first_char_];
  return missing_width_;
}

// Composite fonts look up by CID, simple fonts by code in the table from finish. Codes from 256 up
// are not in that table and are worked out on the spot.
double FontMapper::width(std::uint32_t code) const {
  if (composite_) return cid_widths_->lookup(cid_of_code(code));
  if (simple_ && code < 256) return simple_->width[code];
  return simple_width_uncached(code);
}

double FontMapper::vertical_advance(std::uint32_t code) const {
  if (!composite_ || !vertical_writing_) return 0.0;
  const auto m = vertical_->lookup(cid_of_code(code));
  return m ? m->w1y : vertical_->default_w1y;
}

std::pair<double, double> FontMapper::vertical_origin(std::uint32_t code) const {
  if (!composite_ || !vertical_writing_) return {0.0, 0.0};
  const std::uint32_t cid = cid_of_code(code);
  if (const auto m = vertical_->lookup(cid)) return {m->vx, m->vy};
  // A glyph without its own entry has its origin centred: a width of 1000 puts it at 500
  // horizontally, with the default height.
  return {cid_widths_->lookup(cid) * 0.5, vertical_->default_vy};
}

// ---- construction ----

FontMapper::FontMapper()
    : cid_widths_(std::make_shared<const CidWidths>()), vertical_(std::make_shared<const VerticalMetrics>()) {
  auto names = std::make_shared<GlyphNameTable>();
  const EncodingTable& base = fontdata::encoding_table(EncodingId::StandardEncoding);
  for (std::size_t c = 0; c < 256; ++c) {
    if (!base[c].empty()) (*names)[c] = std::string(base[c]);
  }
  glyph_names_ = std::move(names);
  finish();
}

// Leaves the shared tables null, though width and the vertical queries dereference them. Whoever
// starts from this must call finish before handing the mapper out.
FontMapper::FontMapper(Blank) {}

// Builds everything derived from the fields set so far, so it has to run after the last of them is
// set. Later changes to names, widths or encoding are not seen until it runs again, and the resets
// here let it do so.
void FontMapper::finish() {
  if (!cid_widths_) cid_widths_ = std::make_shared<const CidWidths>();
  if (!vertical_) vertical_ = std::make_shared<const VerticalMetrics>();
  splitter_.reset();
  embedded_index_.reset();
  simple_.reset();
  if (const CMap* c = code_cmap()) {
    splitter_ = std::make_shared<const CodeSplitter>(c->codespace_ranges);
    embedded_index_ = std::make_shared<const EmbeddedIndex>(EmbeddedIndex{CodeRangeIndex::build(c->cid_entries)});
  } else if (const auto* u = std::get_if<cid_encoding::Ucs2Collection>(&encoding_)) {
    // A UCS2 encoding needs codespace ranges but no CMap index, since its CIDs come from the
    // collection tables.
    splitter_ = std::make_shared<const CodeSplitter>(fontdata::cid_collection_table(u->collection).codespace_ranges);
  }
  if (!composite_) {
    auto t = std::make_shared<SimpleTables>();
    for (std::uint32_t c = 0; c < 256; ++c) {
      t->width[c] = simple_width_uncached(c);
      // The texts of all codes share one string, each code holding a begin and an end. Begin equal
      // to end is the state of a code without text: if code 65 adds "A" at 0 to 1, a textless 66
      // becomes 1 to 1.
      t->text_begin[c] = t->text_end[c] = static_cast<std::uint32_t>(t->text_pool.size());
      if (glyph_names_ && (*glyph_names_)[c]) {
        const std::string& name = *(*glyph_names_)[c];
        std::optional<std::u32string> text =
            agl::glyph_name_to_text(name, dingbats_names_ ? agl::DingbatsNames::Use : agl::DingbatsNames::Skip,
                                    symbol_names_ ? agl::DelimiterPieces::SymbolPrivateUse
                                                  : agl::DelimiterPieces::Standard);
        // The numbered reading is a last resort, used when the name lists give the name no text.
        if (!text && numbered_names_) {
          if (const auto n = numbered_names_->number_of(name)) {
            if (const auto ch = numbered_text(*n)) text = std::u32string(1, *ch);
          }
        }
        if (text) std::erase(*text, U'\0');  // a name for U+0000 is no text
        if (text && !text->empty()) {
          t->text_pool += *text;
          t->text_end[c] = static_cast<std::uint32_t>(t->text_pool.size());
          t->has_text[c] = true;
        }
      }
    }
    simple_ = std::move(t);
  }
}

FontMapper FontMapper::from_font_dict(const Dictionary& font, core::DocumentStore& store) {
  return from_font_dict(font, core::colorspace::StoreReader(store));
}

// Reads the whole font in one pass. /ToUnicode comes first because a Type0 font's embedded program
// is read for text only when it is missing. Type0 fonts then return early, and the rest of the
// function handles simple fonts, Type3 included.
FontMapper FontMapper::from_font_dict(const Dictionary& font, const ObjectReader& reader) {
  FontMapper m{Blank{}};
  const std::shared_ptr<const PdfObject> none;

  if (auto tu = mapper::to_unicode_cmap(font, reader)) {
    auto data = std::make_shared<ToUnicodeData>();
    data->cmap = std::move(*tu);
    data->index = CodeRangeIndex::build(data->cmap.text_entries);
    if (data->index.run_count() >= kDenseToUnicodeRuns) {
      data->dense.assign(0x10000, 0);
      data->index.for_each_run([&](std::uint32_t first, std::uint32_t last, std::uint32_t entry) {
        // Stores the entry's position plus one, which keeps the initial 0 for codes that no run
        // covers; entry 0 is therefore stored as 1.
        for (std::uint32_t c = first; c <= last; ++c) data->dense[c] = entry + 1;
      });
    }
    m.to_unicode_ = std::move(data);
  }

  const auto subtype = mapper::dict_name(font, "Subtype");
  if (subtype && *subtype == "Type0") {
    m.composite_ = true;
    const Held enc = dict_get(font, "Encoding", none, reader);
    // Stands unless a usable encoding is found below, so a missing or unreadable /Encoding acts as
    // Identity.
    m.encoding_ = cid_encoding::Identity{};
    if (enc && enc->is_name()) {
      const std::string_view name = *enc->as_name();
      switch (fontdata::predefined_cmap_kind(name)) {
        case CMapNameKind::Ucs2:
          m.encoding_ = cid_encoding::Ucs2Collection{*fontdata::ucs2_collection_for_name(name)};
          break;
        case CMapNameKind::KnownPredefined:
        case CMapNameKind::Unknown:
          // A predefined CMap the library does not carry, read from the
          // installed ones; a known name that cannot be read still reads
          // two bytes per code, an unknown one counts as Identity.
          if (auto pre = fontdata::predefined_cmap(name)) {
            // The pointer aims at the CMap but shares ownership of the whole predefined record,
            // which keeps the record alive as long as the mapper uses it.
            m.encoding_ = cid_encoding::OtherPredefined{std::shared_ptr<const CMap>(pre, &pre->cmap)};
            m.collection_ = pre->collection;
          } else if (fontdata::predefined_cmap_kind(name) == CMapNameKind::KnownPredefined) {
            m.encoding_ = cid_encoding::OtherPredefined{};
          }
          break;
        default:
          break;
      }
      // For a named encoding the suffix decides the writing direction: "Identity-V" is vertical,
      // "Identity-H" is not. It is applied even when the CMap itself could not be loaded.
      m.vertical_writing_ = name.ends_with("-V");
    } else if (enc && enc->is_stream()) {
      if (const auto bytes = stream_bytes(enc, reader)) {
        m.encoding_ = cid_encoding::Embedded{
            std::make_shared<const CMap>(cmap::parse_cmap(as_span(**bytes), identity_resolver))};
      }
      // An embedded CMap gets its direction from the stream dictionary's /WMode, and only the
      // direct integer 1 means vertical. This is read even if the stream's data could not be.
      const PdfObject* wmode = enc->as_stream()->dict.get("WMode");
      m.vertical_writing_ = wmode != nullptr && wmode->as_int() == 1;
    }

    // The first descendant font.
    const Held descendants = dict_get(font, "DescendantFonts", none, reader);
    Held descendant;
    if (const Array* a = as_array(descendants); a != nullptr && !a->empty())
      descendant = resolved(&a->front(), descendants.owner, reader);
    const Dictionary* dd = descendant ? descendant->dict_or_stream_dict() : nullptr;
    if (dd != nullptr) {
      m.cid_widths_ = std::make_shared<const CidWidths>(read_cid_widths(*dd, descendant.owner, reader));
      // /W2 and /DW2 are read for vertical fonts alone, since the vertical queries return zeros
      // for the others.
      if (m.vertical_writing_)
        m.vertical_ = std::make_shared<const VerticalMetrics>(read_vertical(*dd, descendant.owner, reader));
      // The descendant's own collection replaces the one from a predefined CMap, but an unknown
      // one does not erase it.
      if (const auto c = cid_system_collection(*dd, descendant.owner, reader)) m.collection_ = c;
      const Held map = dict_get(*dd, "CIDToGIDMap", descendant.owner, reader);
      if (const auto bytes = stream_bytes(map, reader)) {
        const core::Bytes& b = **bytes;
        // One big-endian 16-bit glyph index per CID: the bytes 00 03 01 02 send CID 0 to glyph 3
        // and CID 1 to glyph 258. An odd last byte is ignored.
        auto gids = std::make_shared<std::vector<std::uint16_t>>(b.size() / 2);
        for (std::size_t i = 0; i + 1 < b.size(); i += 2)
          (*gids)[i / 2] = static_cast<std::uint16_t>(static_cast<unsigned char>(b[i]) << 8 |
                                                      static_cast<unsigned char>(b[i + 1]));
        m.cid_to_gid_ = std::move(gids);
      }
      if (!m.to_unicode_) m.program_unicode_ = descendant_program_unicode(*dd, descendant.owner, reader);
    }
    m.finish();
    return m;
  }

  // Simple font.
  const bool type3 = subtype && *subtype == "Type3";
  const std::string_view base_font = mapper::dict_name(font, "BaseFont").value_or(std::string_view());
  const std::optional<EncodingId> builtin = builtin_encoding(base_font);

  const Held enc = dict_get(font, "Encoding", none, reader);
  const Held descriptor_obj = dict_get(font, "FontDescriptor", none, reader);
  const Dictionary* descriptor = descriptor_obj ? descriptor_obj->dict_or_stream_dict() : nullptr;
  std::optional<EncodingId> base;
  if (enc && enc->is_name()) {
    base = mapper::base_encoding_for_name(*enc->as_name());
  } else if (enc && enc->is_dict()) {
    const PdfObject* be = enc->as_dict()->get("BaseEncoding");
    const core::Name* n = be ? be->as_name() : nullptr;
    // A name that base_encoding_for_name does not know leaves base empty, so the fallbacks below
    // get their turn as if none had been given.
    base = n ? mapper::base_encoding_for_name(*n) : std::nullopt;
  }
  // Without a base encoding from the file, an embedded Type 1 or CFF
  // program's own encoding is the base, as in every PDF reader; then the
  // encoding the font's name implies; then StandardEncoding.
  std::optional<program::BuiltinEncoding> own;
  if (!base && !type3 && descriptor != nullptr) own = program_builtin_encoding(*descriptor, descriptor_obj.owner, reader);
  // A program that declares the standard encoding carries no names of its own to copy, so it is
  // turned into a plain base and takes the table path below.
  if (own && own->standard) {
    base = EncodingId::StandardEncoding;
    own.reset();
  }
  if (!base) base = builtin;
  auto names = std::make_shared<GlyphNameTable>();
  if (own) {
    for (std::size_t c = 0; c < 256; ++c) {
      if (!own->names[c].empty()) (*names)[c] = std::move(own->names[c]);
    }
  } else {
    const EncodingTable& table = fontdata::encoding_table(base.value_or(EncodingId::StandardEncoding));
    for (std::size_t c = 0; c < 256; ++c) {
      if (!table[c].empty()) (*names)[c] = std::string(table[c]);
    }
  }
  // Both flags follow the font's name and not the encoding chosen above, so they hold even when
  // the file names a base encoding. finish uses them when it turns names into text.
  m.dingbats_names_ = builtin == EncodingId::ZapfDingbatsBuiltin;
  m.symbol_names_ = builtin == EncodingId::SymbolBuiltin;
  const agl::DingbatsNames dingbats = m.dingbats_names_ ? agl::DingbatsNames::Use : agl::DingbatsNames::Skip;
  std::vector<std::pair<std::uint32_t, std::string_view>> unknown;  // /Differences names no list knows
  if (const Dictionary* ed = enc ? enc->dict_or_stream_dict() : nullptr) {
    if (const PdfObject* diffs = ed->get("Differences"); diffs != nullptr && diffs->is_array()) {
      // An integer sets the code and each name after it takes the next one: [65 /A /B] puts "A" at
      // 65 and "B" at 66. Names before any integer start at 0.
      std::int64_t code = 0;
      for (const PdfObject& d : *diffs->as_array()) {
        if (const auto i = d.as_int()) {
          code = *i;
        } else if (const core::Name* n = d.as_name()) {
          if (code >= 0 && code <= 255 && valid_utf8(*n)) {
            (*names)[static_cast<std::size_t>(code)] = *n;
            // Names without known text are collected for numbered_form. ".notdef" is left out
            // because that function gives up when a single name does not fit the pattern.
            if (*n != ".notdef" && !agl::glyph_name_to_text(*n, dingbats))
              unknown.emplace_back(static_cast<std::uint32_t>(code), std::string_view(*n));
          }
          // The code advances even when the name was rejected, so the names after it keep their
          // places. The test prevents signed overflow after a huge integer.
          if (code < std::numeric_limits<std::int64_t>::max()) ++code;
        }
      }
    }
  }
  m.numbered_names_ = numbered_form(unknown);
  m.glyph_names_ = names;

  // Type3 widths are in the font's own glyph space. Scaling by the matrix and by 1000 brings them
  // to the thousandths used for other fonts: width 50 with a matrix scale of 0.01 becomes 500.
  const double type3_scale = type3 ? font::font_matrix(font, reader).a : 0.001;

  const Held widths = dict_get(font, "Widths", none, reader);
  const bool has_widths = as_array(widths) != nullptr;

  if (const PdfObject* fc = font.get("FirstChar")) {
    // A negative /FirstChar counts as 0; one that is not an integer leaves the default.
    if (const auto i = fc->as_int()) m.first_char_ = *i < 0 ? 0 : static_cast<std::uint32_t>(*i);
  }
  if (descriptor != nullptr) {
    if (const PdfObject* mw = descriptor->get("MissingWidth")) m.missing_width_ = mapper::sanitize_width(*mw);
    if (type3) m.missing_width_ = clamp_width(m.missing_width_ * type3_scale * 1000.0);
  }
  for (const Held& w : resolved_members(widths, reader)) {
    double v = 0.0;
    if (w) {
      if (const auto n = w->as_number()) v = clamp_width(type3 ? *n * type3_scale * 1000.0 : *n);
    }
    // A member that is no number is stored as 0, not skipped, because simple_width_uncached finds
    // widths by distance from first_char_.
    m.widths_.push_back(v);
  }

  // Without a /Widths array, widths come from the embedded program, or from a standard font when
  // no program can be used. Type3 fonts are left out and fall back to the missing width.
  if (!type3 && !has_widths) {
    if (descriptor != nullptr) {
      const bool has_encoding_key = font.contains("Encoding");
      std::optional<core::SharedBytes> program = stream_bytes(
          dict_get(*descriptor, "FontFile2", descriptor_obj.owner, reader), reader);
      if (!program)
        program = stream_bytes(dict_get(*descriptor, "FontFile3", descriptor_obj.owner, reader), reader);
      if (program) {
        const bool symbolic = (mapper::descriptor_flags(descriptor) & 4) != 0;
        // The names passed here already include the /Differences changes, so this has to come
        // after the encoding is settled.
        if (auto pw = program::program_widths(as_span(**program), *names, symbolic, has_encoding_key))
          m.program_widths_ = std::make_shared<const ProgramWidthTable>(*pw);
      }
    }
    if (!m.program_widths_) m.standard_font_ = substitute_standard_font(base_font, descriptor);
  }
  // Comes last because the simple tables take in the names, flags and widths set above.
  m.finish();
  return m;
}

}  // namespace pagewren::fonts
