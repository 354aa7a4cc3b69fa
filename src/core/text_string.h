#pragma once
// PDF text strings (titles, labels, names, metadata): the one codec between
// their bytes and UTF-8 text. Never fails: ill-formed input decodes to
// U+FFFD where it breaks.
#include <optional>
#include <string>
#include <string_view>

#include "core/object.h"

namespace pagewren::core {

class DocumentStore;

// The text of a PDF text string as UTF-8: UTF-16BE after the FE FF mark (an
// odd last byte dropped, an unpaired surrogate as U+FFFD), UTF-8 after the
// EF BB BF mark (ill-formed bytes as U+FFFD each), otherwise one character
// per byte in PDFDocEncoding (ISO 8859-1 but for the accents at 0x18..0x1F
// and the punctuation, ligatures and euro at 0x80..0xA0; the undefined codes
// 0x7F, 0x9F and 0xAD read as their ISO 8859-1 characters).
std::string decode_text_string(BytesView bytes);

// The text of a dictionary entry that is a string, held in the dictionary
// or in an object of its own (some writers keep outline titles and metadata
// values as separate objects, often inside object streams); none when the
// entry is missing, cannot be read or is not a string, and for a locked
// document, whose strings are still encrypted.
std::optional<std::string> text_string_entry(DocumentStore& store, const Dictionary& dict, BytesView key);

// The bytes written for UTF-8 text: the text itself when every character is
// ASCII that reads back as itself (not NUL, and not the control codes
// 0x18..0x1F, which are accents in PDFDocEncoding), else UTF-16BE with the
// FE FF mark. Ill-formed UTF-8 is read as
// U+FFFD.
Bytes encode_text_string(std::string_view utf8);
// The same bytes as a string object: literal form for ASCII text,
// hexadecimal form for the UTF-16 encoding.
PdfString text_string_object(std::string_view utf8);

// UTF-8 text with each ill-formed byte replaced by U+FFFD (decode_utf8's
// rule; utf8_lossy replaces a whole ill-formed sequence instead).
std::string sanitize_utf8(BytesView bytes);

}  // namespace pagewren::core
