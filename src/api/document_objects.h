#pragma once
// Facade operations on the document as a whole: the information dictionary,
// the trailer text and the replacement of objects and stream bodies.
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/document.h"

namespace pagewren::api {

struct DocMetadata {
  std::string format;  // "PDF {}.{}"
  std::optional<std::string> title, author, subject, keywords, creator, producer, creation_date,
      mod_date, trapped;
  std::string encryption;  // empty when not encrypted

  // The 11 pairs, always all of them and in a fixed order; absent fields
  // become empty strings.
  std::vector<std::pair<std::string, std::string>> to_pairs() const;
};

// Reads the information dictionary; never fails (unreadable parts stay empty).
DocMetadata metadata(const Document& doc);

// The parsed trailer (not its overrides) in PDF syntax.
std::string pdf_trailer(const Document& doc);

// Replaces object `xref` by the first object parsed from `text`; a
// dictionary replacing a stream keeps the stream's body. Unsupported
// "update_object: text is not a parseable PDF object".
Status update_object(const Document& doc, std::uint32_t xref, core::BytesView text);

// Replaces the body of stream `xref` by `data` (held decoded). Unsupported
// "update_stream: object is not a stream (pass new=True to create one)".
// Without `compress` the filter entries are removed; with it, general filters
// that no longer describe the held bytes are dropped too, so /Filter always
// matches the body (the writer compresses on a deflating save).
Status update_stream(const Document& doc, std::uint32_t xref, core::Bytes data, bool is_new,
                     bool compress);

}  // namespace pagewren::api

namespace pagewren::api {

// For each information key (title, author, subject, keywords, creator,
// producer, creationDate, modDate, trapped) the first pair with that key: an
// empty value removes the /Info entry, any other is written as a text string.
// Other keys are ignored. An /Info reached through a trailer reference is
// rewritten; otherwise a new one is added and set on the trailer.
Status set_metadata(const Document& doc, const std::vector<std::pair<std::string, std::string>>& pairs);

// The language tag for /Lang, or none (see set_language).
std::optional<std::string> normalize_lang(std::string_view lang);
// The catalog /Lang string read as UTF-8; none when absent or not a string.
std::optional<std::string> language(const Document& doc);
// Writes the normalised tag as the catalog /Lang; no tag removes /Lang.
// Errors: "document has no /Root", "/Root is not a dictionary".
Status set_language(const Document& doc, std::string_view lang);

}  // namespace pagewren::api

namespace pagewren::api {

// A catalog name entry as text, or `fallback` when absent or not a name.
std::string catalog_name(const Document& doc, std::string_view key, std::string_view fallback);
// Writes the catalog entry as the name made of `value`'s bytes.
Status set_catalog_name(const Document& doc, std::string_view key, std::string_view value);

struct MarkInfo {
  bool marked = false;
  bool user_properties = false;
  bool suspects = false;
};
// The catalog /MarkInfo; none when absent or not a dictionary.
std::optional<MarkInfo> markinfo(const Document& doc);
// Replaces /MarkInfo by a dictionary of exactly the three booleans.
Status set_markinfo(const Document& doc, MarkInfo info);

}  // namespace pagewren::api

namespace pagewren::api {

// The object number of the catalog /Metadata stream, 0 when none.
std::uint32_t xref_xml_metadata(const Document& doc);
// The decoded /Metadata stream as text ("" when none).
std::string get_xml_metadata(const Document& doc);
// Creates or replaces the /Metadata stream (/Type /Metadata /Subtype /XML).
Status set_xml_metadata(const Document& doc, core::Bytes xml);
// Removes /Metadata from the catalog and deletes its stream; nothing to
// remove is no error.
Status del_xml_metadata(const Document& doc);

}  // namespace pagewren::api

namespace pagewren::api {

// Numbered-object access. Each is one store query with its core error
// converted (ApiError::from_core); the texts are PDF syntax.
//
// The number of object slots.
std::uint64_t xref_length(const Document& doc);
// The object in PDF syntax ("null" for a missing one).
Result<std::string> xref_object(const Document& doc, std::uint32_t num);
// The value under `key` (no slash) in PDF syntax, or none.
Result<std::optional<std::string>> xref_get_key(const Document& doc, std::uint32_t num, core::BytesView key);
// The key names of a dictionary or stream.
Result<std::vector<std::string>> xref_get_keys(const Document& doc, std::uint32_t num);
Result<bool> xref_is_stream(const Document& doc, std::uint32_t num);
// The decoded stream body, and the body as held.
Result<core::Bytes> xref_stream(const Document& doc, std::uint32_t num);
Result<core::Bytes> xref_stream_raw(const Document& doc, std::uint32_t num);
// /Subtype /Form; /Type /Font; an image stream.
Result<bool> xref_is_xobject(const Document& doc, std::uint32_t num);
bool xref_is_font(const Document& doc, std::uint32_t num);
Result<bool> xref_is_image(const Document& doc, std::uint32_t num);
// Stores the PDF-syntax value under `key`; "null" removes the key.
Status xref_set_key(const Document& doc, std::uint32_t num, core::BytesView key, core::BytesView value);
// Makes object `target` a copy of object `source`.
Status xref_copy(const Document& doc, std::uint32_t source, std::uint32_t target);
// The object number of the catalog, 0 when there is none.
std::uint32_t catalog_xref(const Document& doc);
// A new object number holding null.
Result<std::uint32_t> new_xref(const Document& doc);

}  // namespace pagewren::api
