#include "core/text_string.h"

#include <cstdint>

#include "core/store.h"
#include "core/utf8.h"

namespace pagewren::core {

namespace {

bool starts_with(BytesView b, std::string_view mark) { return b.substr(0, mark.size()) == mark; }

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
  for (char c : b) append_utf8(out, static_cast<unsigned char>(c));
  return out;
}

Bytes encode_text_string(std::string_view utf8) {
  bool ascii = true;
  for (char c : utf8) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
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
