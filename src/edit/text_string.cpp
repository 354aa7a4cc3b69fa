/*
 * Converts PDF text string bytes to UTF-8 and back. Reading starts at text_string_to_utf8, which
 * looks for the FE FF mark and sends the bytes either through utf16be_units and utf16_to_string or
 * through latin1_to_string. Writing goes the other way in text_string_bytes, and
 * text_string_object wraps its result with the flag for the written form.
 */
#include "edit/text_string.h"

#include "core/utf8.h"

namespace pagewren::edit::edit_util {

std::string utf16_to_string(std::span<const std::uint16_t> units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const std::uint16_t u = units[i];
    if (u < 0xD800 || u > 0xDFFF) {
      core::append_utf8(out, u);
    } else if (u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      // The high unit gives the upper ten bits and the low unit the lower ten: D83D DE00 gives
      // 0x10000 + 0xF400 + 0x200 = U+1F600.
      const char32_t cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      core::append_utf8(out, cp);
      ++i;
    } else {
      core::append_utf8(out, 0xFFFD);
    }
  }
  return out;
}

std::string latin1_to_string(core::BytesView bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char b : bytes) core::append_utf8(out, b);
  return out;
}

}  // namespace pagewren::edit::edit_util

namespace pagewren::edit::toc {

std::vector<std::uint16_t> utf16be_units(core::BytesView bytes) {
  std::vector<std::uint16_t> units;
  units.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    units.push_back(static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[i]) << 8) |
                                               static_cast<unsigned char>(bytes[i + 1])));
  }
  return units;
}

std::string text_string_to_utf8(core::BytesView bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
      static_cast<unsigned char>(bytes[1]) == 0xFF) {
    return edit_util::utf16_to_string(utf16be_units(bytes.substr(2)));
  }
  return edit_util::latin1_to_string(bytes);
}

core::Bytes text_string_bytes(std::string_view utf8) {
  bool ascii = true;
  for (char c : utf8) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  // Empty text also leaves here, as an empty string without the mark. ASCII bytes cannot start
  // with FE FF, so they read back unchanged.
  if (ascii) return core::Bytes(utf8);
  // Well-formed after this, so the decoding below needs no checks.
  const std::string text = core::utf8_lossy(utf8);
  core::Bytes out("\xFE\xFF", 2);
  out.reserve(2 + text.size() * 2);
  auto unit = [&out](char32_t u) {
    out.push_back(static_cast<char>((u >> 8) & 0xFF));
    out.push_back(static_cast<char>(u & 0xFF));
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    // The length comes from the lead byte alone, which holds only for well-formed input. E2 82 AC
    // has length 3 and builds up 0x02, 0x82, then 0x20AC.
    std::size_t len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t k = 1; k < len && i + k < text.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += len;
    if (cp >= 0x10000) {
      // U+1F600 less 0x10000 is 0xF600, which splits into D83D and DE00.
      unit(0xD800 + ((cp - 0x10000) >> 10));
      unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

core::PdfString text_string_object(std::string_view utf8) {
  bool ascii = true;
  // This test must stay the same as the one in text_string_bytes, or the flag would no longer
  // match the encoding chosen there.
  for (char c : utf8) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  return core::PdfString{text_string_bytes(utf8), !ascii};
}

}  // namespace pagewren::edit::toc
