#include "core/serialize.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace pagewren::core::serialize {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Bytes a name writes as #XX.
constexpr std::array<bool, 256> make_name_escape_table() {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = c <= 0x20 || c >= 0x7F;
  for (unsigned char c : BytesView("#%()/<>[]{}")) t[c] = true;
  return t;
}
constexpr auto kNameEscape = make_name_escape_table();

// Literal-string escape class: 0 plain, 1 backslash + letter, 2 backslash +
// the byte itself, 3 octal.
constexpr std::array<char, 256> make_literal_table() {
  std::array<char, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = (c < 0x20 || c > 0x7E) ? 3 : 0;
  t['\b'] = 1;
  t['\t'] = 1;
  t['\n'] = 1;
  t['\f'] = 1;
  t['\r'] = 1;
  t['('] = 2;
  t[')'] = 2;
  t['\\'] = 2;
  return t;
}
constexpr auto kLiteral = make_literal_table();

char escape_letter(unsigned char c) {
  switch (c) {
    case '\b': return 'b';
    case '\t': return 't';
    case '\n': return 'n';
    case '\f': return 'f';
    default: return 'r';
  }
}

void write_entries(Bytes& out, const Dictionary& dict, const std::int64_t* length) {
  constexpr BytesView kLength = "Length";
  out += "<<";
  bool length_done = length == nullptr;
  auto write_length = [&] {
    write_name(out, kLength);
    out += ' ';
    write_integer(out, *length);
    length_done = true;
  };
  for (const auto& [key, value] : dict) {
    if (!length_done) {
      if (key == kLength) {
        write_length();
        continue;
      }
      if (BytesView(key) > kLength) write_length();
    }
    write_name(out, key);
    out += ' ';
    write_object(out, value);
  }
  if (!length_done) write_length();
  out += ">>";
}

}  // namespace

void write_integer(Bytes& out, std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void write_real(Bytes& out, double v) {
  // No PDF reader takes NaN or infinity: they are written as zero, a
  // backstop only, since every editing call refuses non-finite numbers.
  if (!std::isfinite(v) || v == 0.0) {
    out += "0.0";
    return;
  }
  // The largest double has 309 integer digits; sign, point and six decimals.
  char buf[330];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
  char* end = r.ptr;
  // Trim trailing zeros, keeping one digit after the point.
  while (end - buf >= 2 && end[-1] == '0' && end[-2] != '.') --end;
  out.append(buf, end);
}

void write_string(Bytes& out, const PdfString& s) {
  if (s.hex) {
    out.reserve(out.size() + s.bytes.size() * 2 + 2);
    out += '<';
    for (unsigned char c : s.bytes) {
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
    out += '>';
    return;
  }
  out.reserve(out.size() + s.bytes.size() + 2);
  out += '(';
  const char* p = s.bytes.data();
  const char* end = p + s.bytes.size();
  while (p < end) {
    // Copy the run of plain bytes at once.
    const char* run = p;
    while (p < end && kLiteral[static_cast<unsigned char>(*p)] == 0) ++p;
    out.append(run, p);
    if (p == end) break;
    auto c = static_cast<unsigned char>(*p++);
    out += '\\';
    switch (kLiteral[c]) {
      case 1: out += escape_letter(c); break;
      case 2: out += static_cast<char>(c); break;
      default:
        out += static_cast<char>('0' + (c >> 6));
        out += static_cast<char>('0' + ((c >> 3) & 7));
        out += static_cast<char>('0' + (c & 7));
        break;
    }
  }
  out += ')';
}

void write_name(Bytes& out, BytesView name) {
  out += '/';
  const char* p = name.data();
  const char* end = p + name.size();
  while (p < end) {
    const char* run = p;
    while (p < end && !kNameEscape[static_cast<unsigned char>(*p)]) ++p;
    out.append(run, p);
    if (p == end) break;
    auto c = static_cast<unsigned char>(*p++);
    out += '#';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
}

void write_reference(Bytes& out, ObjectRef r) {
  write_integer(out, r.num);
  out += ' ';
  write_integer(out, r.gen);
  out += " R";
}

void write_dict(Bytes& out, const Dictionary& dict) { write_entries(out, dict, nullptr); }

void write_dict_with_length(Bytes& out, const Dictionary& dict, std::int64_t length) {
  write_entries(out, dict, &length);
}

Bytes dict_with_length(const Dictionary& dict, std::int64_t length) {
  Bytes out;
  write_dict_with_length(out, dict, length);
  return out;
}

void write_object(Bytes& out, const PdfObject& obj) {
  const auto& v = obj.storage();
  switch (obj.kind()) {
    case ObjectKind::Null: out += "null"; return;
    case ObjectKind::Bool: out += std::get<bool>(v) ? "true" : "false"; return;
    case ObjectKind::Integer: write_integer(out, std::get<std::int64_t>(v)); return;
    case ObjectKind::Real: write_real(out, std::get<double>(v)); return;
    case ObjectKind::String: write_string(out, std::get<PdfString>(v)); return;
    case ObjectKind::Name: write_name(out, *obj.as_name()); return;
    case ObjectKind::Array: {
      out += '[';
      bool first = true;
      for (const auto& item : std::get<Array>(v)) {
        if (!first) out += ' ';
        first = false;
        write_object(out, item);
      }
      out += ']';
      return;
    }
    case ObjectKind::Dictionary: write_dict(out, std::get<Dictionary>(v)); return;
    case ObjectKind::Stream: {
      const auto& s = std::get<PdfStream>(v);
      const Bytes* data = s.held_bytes();
      BytesView bytes = data != nullptr ? BytesView(*data) : BytesView();
      write_dict_with_length(out, s.dict, static_cast<std::int64_t>(bytes.size()));
      out += "\nstream\n";
      out += bytes;
      out += "\nendstream";
      return;
    }
    case ObjectKind::Reference: write_reference(out, std::get<ObjectRef>(v)); return;
  }
}

Bytes to_bytes(const PdfObject& obj) {
  Bytes out;
  write_object(out, obj);
  return out;
}

}  // namespace pagewren::core::serialize
