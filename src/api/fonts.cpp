/*
 * Reads font dictionaries from the document's object store and reports their program, their widths
 * or their number. extract_font loads one object, looks for a descriptor on the font and then on
 * its descendants, picks a program reference and reads that stream on request. get_char_widths
 * pairs the widths array with character codes, and subset_fonts walks the store's objects and
 * tests each font for a program key. A failed lookup or a wrong type ends in an early return or a
 * skipped entry, so a caller cannot tell damage from absence.
 */
#include "api/fonts.h"

#include <array>
#include <optional>
#include <string_view>

#include "core/store.h"
#include "core/utf8.h"

namespace pagewren::api {

namespace {

using core::Dictionary;
using core::DocumentStore;
using core::PdfObject;

// The value under `key`, resolved, as a dictionary (or a stream's
// dictionary); none otherwise.
std::optional<Dictionary> resolved_dict(DocumentStore& store, const Dictionary& d, std::string_view key) {
  // The result is tested twice below: once for a failed lookup, once for a lookup that gave no
  // object. The dictionary is then returned as a copy, because the pointer into the resolved
  // object is not kept past this function.
  auto v = store.dict_get(d, key);
  if (!v || !*v) return std::nullopt;
  const Dictionary* out = (*v)->dict_or_stream_dict();
  if (out == nullptr) return std::nullopt;
  return *out;
}

// Looks at the stored value as it is, so a name held through a reference gives empty text, just
// like a missing key.
std::string name_text(const Dictionary& d, std::string_view key) {
  const PdfObject* v = d.get(key);
  if (v == nullptr || !v->as_name()) return "";
  return core::utf8_lossy(*v->as_name());
}

// The font's own descriptor, else the first descendant font's one.
std::optional<Dictionary> font_descriptor(DocumentStore& store, const Dictionary& font) {
  if (auto fd = resolved_dict(store, font, "FontDescriptor")) return fd;
  auto desc = store.dict_get(font, "DescendantFonts");
  if (!desc || !*desc) return std::nullopt;
  const core::Array* arr = (*desc)->as_array();
  if (arr == nullptr) return std::nullopt;
  for (const PdfObject& item : *arr) {
    // Keeps a resolved descendant alive while element points into it; a descendant written
    // directly in the array needs no holder.
    core::SharedObject held;
    const PdfObject* element = &item;
    if (auto r = item.as_ref()) {
      auto obj = store.resolve(*r);
      // A reference that does not resolve ends the whole search, while an element of the wrong
      // type is merely skipped.
      if (!obj || !*obj) return std::nullopt;
      held = std::move(*obj);
      element = held.get();
    }
    const Dictionary* d = element->dict_or_stream_dict();
    // dict_or_stream_dict also accepts streams, so is_dict is what limits descendants to plain
    // dictionaries.
    if (d == nullptr || !element->is_dict()) continue;
    if (auto fd = resolved_dict(store, *d, "FontDescriptor")) return fd;
  }
  return std::nullopt;
}

// Tests for the key alone; the value behind it is not read or resolved.
bool has_program_key(const Dictionary& descriptor) {
  return descriptor.contains("FontFile") || descriptor.contains("FontFile2") || descriptor.contains("FontFile3");
}

// Unlike font_descriptor, this goes on to the descendants when the font's own descriptor has no
// program key, and passes over a descendant that does not resolve.
bool carries_program(DocumentStore& store, const Dictionary& font) {
  if (auto fd = resolved_dict(store, font, "FontDescriptor"); fd && has_program_key(*fd)) return true;
  auto desc = store.dict_get(font, "DescendantFonts");
  if (!desc || !*desc) return false;
  const core::Array* arr = (*desc)->as_array();
  if (arr == nullptr) return false;
  for (const PdfObject& item : *arr) {
    auto r = item.as_ref();
    if (!r) continue;
    auto obj = store.resolve(*r);
    if (!obj || !*obj || !(*obj)->is_dict()) continue;
    if (auto fd = resolved_dict(store, *(*obj)->as_dict(), "FontDescriptor"); fd && has_program_key(*fd))
      return true;
  }
  return false;
}

}  // namespace

ExtractedFont extract_font(const Document& doc, std::uint32_t xref, bool info_only) {
  DocumentStore& store = *doc.store;
  ExtractedFont out;
  auto obj = store.load_object(xref);
  if (!obj || !*obj) return out;
  const Dictionary* font = (*obj)->dict_or_stream_dict();
  if (font == nullptr) return out;
  const PdfObject* type = font->get("Type");
  if (type == nullptr || !type->is_name("Font")) return out;
  out.basefont = name_text(*font, "BaseFont");
  out.subtype = name_text(*font, "Subtype");
  // Set once the object is known to be a font: "n/a" means a font without a usable program
  // reference, while the returns above leave the text empty.
  out.ext = "n/a";
  auto descriptor = font_descriptor(store, *font);
  if (!descriptor) return out;

  std::optional<std::uint32_t> program;
  // The order decides when a descriptor has several keys: with references under both /FontFile2
  // and /FontFile the result is "ttf". A value that is not a reference is passed over, and the
  // next key is tried.
  static constexpr std::array<std::string_view, 3> kKeys = {"FontFile2", "FontFile3", "FontFile"};
  for (std::string_view key : kKeys) {
    const PdfObject* v = descriptor->get(key);
    auto r = v ? v->as_ref() : std::nullopt;
    if (!r) continue;
    program = r->num;
    if (key == "FontFile2") {
      out.ext = "ttf";
    } else if (key == "FontFile") {
      out.ext = "pfa";
    } else {
      // The default for /FontFile3, refined by the stream's own /Subtype; it stays "cff" when the
      // stream cannot be resolved or names another subtype.
      out.ext = "cff";
      auto file = store.resolve(*r);
      const Dictionary* fd = (file && *file) ? (*file)->dict_or_stream_dict() : nullptr;
      const PdfObject* sub = fd ? fd->get("Subtype") : nullptr;
      if (sub != nullptr && sub->is_name("OpenType")) out.ext = "otf";
      else if (sub != nullptr && sub->is_name("CIDFontType0C")) out.ext = "cid";
    }
    break;
  }
  if (!info_only && program) {
    // A stream that cannot be read leaves the buffer empty but keeps the names and extension found
    // above.
    if (auto data = store.xref_stream(*program)) out.buffer = std::move(*data);
  }
  return out;
}

std::vector<std::pair<std::int64_t, double>> get_char_widths(const Document& doc, std::uint32_t xref) {
  DocumentStore& store = *doc.store;
  std::vector<std::pair<std::int64_t, double>> out;
  auto obj = store.resolve(xref, 0);
  if (!obj || !*obj) return out;
  const Dictionary* font = (*obj)->dict_or_stream_dict();
  if (font == nullptr) return out;
  std::int64_t first = 0;
  if (const PdfObject* fc = font->get("FirstChar"); fc != nullptr && fc->as_int()) first = *fc->as_int();
  const PdfObject* w = font->get("Widths");
  if (w == nullptr) return out;
  // Owns the array when /Widths is a reference, so that widths stays valid through the loop below.
  core::SharedObject held;
  const core::Array* widths = w->as_array();
  if (widths == nullptr) {
    auto r = w->as_ref();
    if (!r) return out;
    auto resolved = store.resolve(*r);
    if (!resolved || !*resolved) return out;
    held = std::move(*resolved);
    widths = held->as_array();
    if (widths == nullptr) return out;
  }
  out.reserve(widths->size());
  for (std::size_t i = 0; i < widths->size(); ++i) {
    const PdfObject& item = (*widths)[i];
    // A skipped entry still uses up its code: /FirstChar 32 with widths 250, null, 500 gives (32,
    // 0.25) and (34, 0.5).
    if (!item.is_number()) continue;
    // Wrapping addition: a /FirstChar near the integer limit must not overflow.
    const auto code = static_cast<std::int64_t>(static_cast<std::uint64_t>(first) + i);
    out.emplace_back(code, *item.as_number() / 1000.0);
  }
  return out;
}

std::uint64_t subset_fonts(const Document& doc) {
  DocumentStore& store = *doc.store;
  std::uint64_t count = 0;
  // The objects present, not every slot up to /Size: a crafted /Size must
  // not make this walk long.
  for (std::uint32_t num : store.object_numbers()) {
    // Filters by number before the object is loaded and its dictionary examined.
    if (!store.xref_is_font(num)) continue;
    auto obj = store.load_object(num);
    if (!obj || !*obj) continue;
    const Dictionary* font = (*obj)->dict_or_stream_dict();
    if (font == nullptr) continue;
    if (carries_program(store, *font)) ++count;
  }
  return count;
}

}  // namespace pagewren::api
