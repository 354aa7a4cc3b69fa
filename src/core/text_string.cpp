#include "core/text_string.h"

#include <cstdint>

#include "core/store.h"
#include "core/utf8.h"

namespace pagewren::core {

namespace {

bool starts_with(BytesView b, std::string_view mark) { return b.substr(0, mark.size()) == mark; }

// PDFDocEncoding where it is not ISO 8859-1: codes 0x18..0x1F are spacing
// accents and 0x80..0xA0 typographic characters. Codes the encoding leaves
// undefined (0x7F, 0x9F, 0xAD) keep their ISO 8859-1 value, as they did
// before this table, so no byte is lost.
constexpr char32_t kAccents[8] = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};
constexpr char32_t kHigh[33] = {
    0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, 0x2039, 0x203A, 0x2212,
    0x2030, 0x201E, 0x201C, 0x201D, 0x2018, 0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141,
    0x0152, 0x0160, 0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E, 0x009F, 0x20AC,
};

char32_t pdfdoc_char(unsigned char b) {
  if (b >= 0x18 && b <= 0x1F) return kAccents[b - 0x18];
  if (b >= 0x80 && b <= 0xA0) return kHigh[b - 0x80];
  return b;
}

// Characters that a single byte carries unchanged through the decoder:
// written as themselves, anything else goes to UTF-16. A NUL goes too: many
// readers end a byte string at its first NUL.
bool kept_as_byte(char32_t cp) { return cp != 0 && cp < 0x80 && pdfdoc_char(static_cast<unsigned char>(cp)) == cp; }

}  // namespace

std::string sanitize_utf8(BytesView bytes) {
  std::string out;
  out.reserve(bytes.size());
  for_each_code_point(bytes, [&](char32_t cp) { append_utf8(out, cp); });
  return out;
}

std::string decode_text_string(BytesView b) {
  std::string out;
  if (starts_with(b, "\xFE\xFF")) return utf16be_to_utf8(b.substr(2));
  if (starts_with(b, "\xEF\xBB\xBF")) return sanitize_utf8(b.substr(3));
  out.reserve(b.size());
  for (char c : b) append_utf8(out, pdfdoc_char(static_cast<unsigned char>(c)));
  return out;
}

Bytes encode_text_string(std::string_view utf8) {
  bool ascii = true;
  for (char c : utf8) ascii = ascii && kept_as_byte(static_cast<unsigned char>(c));
  if (ascii) return Bytes(utf8);
  Bytes out("\xFE\xFF", 2);
  auto unit = [&](std::uint32_t u) {
    out.push_back(static_cast<char>((u >> 8) & 0xFF));
    out.push_back(static_cast<char>(u & 0xFF));
  };
  for_each_code_point(utf8, [&](char32_t cp) {
    if (cp >= 0x10000) {
      unit(0xD800 + ((cp - 0x10000) >> 10));
      unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      unit(cp);
    }
  });
  return out;
}

PdfString text_string_object(std::string_view utf8) {
  Bytes bytes = encode_text_string(utf8);
  const bool hex = bytes != utf8;
  return PdfString{std::move(bytes), hex};
}

std::optional<std::string> text_string_entry(DocumentStore& store, const Dictionary& dict, BytesView key) {
  const PdfObject* v = dict.get(key);
  if (v == nullptr) return std::nullopt;
  // Until a password is accepted the strings read are still ciphertext.
  if (store.lacks_file_key()) return std::nullopt;
  if (const PdfString* s = v->as_string()) return decode_text_string(s->bytes);
  const auto ref = v->as_ref();
  if (!ref) return std::nullopt;
  auto held = store.resolve(*ref);
  if (!held || !*held) return std::nullopt;
  if (const PdfString* s = (*held)->as_string()) return decode_text_string(s->bytes);
  return std::nullopt;
}

}  // namespace pagewren::core
