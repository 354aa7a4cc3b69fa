/*
 * Swaps an image object for another one under the same object number, so pages that refer to it
 * need no edit. Both public edits go through replace_target, which takes the edit lock, finds the
 * page, has image_target turn the argument into an object number, builds the new object through a
 * callback and writes it. An argument that parse_xref accepts is an object number; anything else
 * is looked up as a name in the page's resources.
 */
#include "edit/page_images.h"

#include <charconv>
#include <optional>
#include <utility>

#include "edit/image.h"
#include "edit/page_properties.h"

namespace pagewren::edit::page_images {

namespace {

using core::CoreError;
using core::Dictionary;
using core::PdfObject;

// An unsigned 32-bit decimal number: an optional "+", then digits only.
std::optional<std::uint32_t> parse_xref(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  // Text with any other character is no number, so "12a" or "++5" ends up as a resource name in
  // image_target.
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // A value past 32 bits, such as 4294967296, makes from_chars report out of range and is then
  // treated as a name too.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// The dictionary `value` stands for (resolved; a stream's dictionary
// counts), or none.
std::optional<Dictionary> dictionary_of(core::DocumentStore& store, const PdfObject* value) {
  if (value == nullptr) return std::nullopt;
  if (auto r = value->as_ref()) {
    auto obj = store.resolve(*r);
    if (!obj || !*obj) return std::nullopt;
    const Dictionary* d = (*obj)->dict_or_stream_dict();
    if (d == nullptr) return std::nullopt;
    // Returned as a copy, because the handle that holds the resolved object ends with this block.
    return *d;
  }
  const Dictionary* d = value->dict_or_stream_dict();
  if (d == nullptr) return std::nullopt;
  return *d;
}

// The callback runs only once the target is known, and the write comes last, so a failure in any
// earlier step leaves the image object as it was.
template <class Replace>
core::Status replace_target(core::DocumentStore& store, std::uint64_t index, std::string_view name_or_xref,
                            std::string_view op, Replace&& replacement) {
  auto edits = store.lock_edits();
  auto page = page_properties::page_dict(store, index);
  if (!page) return core::fail(std::move(page.error()));
  auto target = image_target(store, *page, name_or_xref, op);
  if (!target) return core::fail(std::move(target.error()));
  auto object = replacement();
  if (!object) return core::fail(std::move(object.error()));
  return store.update_object(*target, std::move(*object));
}

}  // namespace

core::Result<std::uint32_t> image_target(core::DocumentStore& store, const Dictionary& page,
                                         std::string_view name_or_xref, std::string_view op) {
  // A number wins over a name: an XObject resource called "12" cannot be reached by that name
  // here.
  if (auto number = parse_xref(name_or_xref)) {
    // With an xref length of 10, numbers 1 to 9 pass and 10 is refused.
    if (*number == 0 || *number >= store.xref_length()) return core::fail(CoreError::invalid_argument("bad xref"));
    auto obj = store.resolve(*number, 0);
    if (!obj) return core::fail(std::move(obj.error()));
    const core::PdfStream* s = *obj ? (*obj)->as_stream() : nullptr;
    const PdfObject* subtype = s ? s->dict.get("Subtype") : nullptr;
    if (subtype == nullptr || !subtype->is_name("Image"))
      return core::fail(CoreError::unsupported(std::string(op) + ": xref is not an image XObject"));
    return *number;
  }
  auto resources = dictionary_of(store, page.get("Resources"));
  if (!resources) return core::fail(CoreError::unsupported("page has no /Resources"));
  auto xobjects = dictionary_of(store, resources->get("XObject"));
  if (!xobjects) return core::fail(CoreError::unsupported("page has no /XObject resources"));
  const PdfObject* entry = xobjects->get(name_or_xref);
  // The entry has to be a reference, since the replacement is written to an object number; a
  // direct value gets the same error as a missing name.
  auto r = entry ? entry->as_ref() : std::nullopt;
  if (!r) return core::fail(CoreError::unsupported("image name not found in /XObject"));
  return r->num;
}

core::Status delete_image(core::DocumentStore& store, std::uint64_t index, std::string_view name_or_xref) {
  return replace_target(store, index, name_or_xref, "delete_image", []() -> core::Result<PdfObject> {
    Dictionary dict;
    dict.set("Type", PdfObject::name("XObject"));
    dict.set("Subtype", PdfObject::name("Image"));
    dict.set("Width", PdfObject(1));
    dict.set("Height", PdfObject(1));
    dict.set("ColorSpace", PdfObject::name("DeviceGray"));
    dict.set("BitsPerComponent", PdfObject(8));
    // One pixel of one 8-bit component takes exactly one byte, and with no /Filter the byte 0xFF
    // is the sample itself: 255 of 255, white in /DeviceGray.
    dict.set("Length", PdfObject(1));
    return PdfObject(core::PdfStream{core::StreamEncoded{core::make_shared_bytes(std::string(1, '\xFF'))}, std::move(dict)});
  });
}

core::Status replace_image(core::DocumentStore& store, std::uint64_t index, std::string_view name_or_xref,
                           std::string jpeg) {
  // Capturing by reference works because replace_target calls the lambda before it returns; the
  // header is read before the bytes are moved out.
  return replace_target(store, index, name_or_xref, "replace_image", [&]() -> core::Result<PdfObject> {
    auto header = image::read_jpeg_header(jpeg, "replace_image");
    if (!header) return core::fail(std::move(header.error()));
    return image::jpeg_image_object(*header, std::move(jpeg));
  });
}

}  // namespace pagewren::edit::page_images
