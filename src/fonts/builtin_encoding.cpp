#include "fonts/builtin_encoding.h"

#include <cstring>
#include <string_view>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_FONT_FORMATS_H

#include "fonts/ft_library.h"

namespace pagewren::fonts::program {
namespace {

// ---- Type 1 cleartext ----

bool is_ps_space(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == 0; }
bool is_ps_delimiter(std::uint8_t c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' ||
         c == '%';
}

// Tokens of PostScript text, just enough for an encoding array: names
// ("/x"), numbers and operators as their bytes; braces and brackets as one
// byte each. String and hex-string bodies are skipped as one token.
class PsTokens {
 public:
  explicit PsTokens(std::string_view text) : t_(text) {}

  // The next token; empty at the end.
  std::string_view next() {
    for (;;) {
      while (pos_ < t_.size() && is_ps_space(byte(pos_))) ++pos_;
      if (pos_ >= t_.size()) return {};
      if (t_[pos_] != '%') break;
      while (pos_ < t_.size() && t_[pos_] != '\n' && t_[pos_] != '\r') ++pos_;
    }
    const std::size_t start = pos_;
    const char c = t_[pos_];
    if (c == '{' || c == '}' || c == '[' || c == ']') {
      ++pos_;
    } else if (c == '(') {
      int depth = 0;
      while (pos_ < t_.size()) {
        const char d = t_[pos_++];
        if (d == '\\') {
          ++pos_;
        } else if (d == '(') {
          ++depth;
        } else if (d == ')' && --depth == 0) {
          break;
        }
      }
    } else if (c == '<') {
      while (pos_ < t_.size() && t_[pos_] != '>') ++pos_;
      if (pos_ < t_.size()) ++pos_;
    } else {
      ++pos_;  // a leading '/' or any other first byte
      while (pos_ < t_.size() && !is_ps_space(byte(pos_)) && !is_ps_delimiter(byte(pos_))) ++pos_;
    }
    return t_.substr(start, std::min(pos_, t_.size()) - start);
  }

 private:
  std::uint8_t byte(std::size_t i) const { return static_cast<std::uint8_t>(t_[i]); }
  std::string_view t_;
  std::size_t pos_ = 0;
};

std::optional<int> small_integer(std::string_view t) {
  if (t.empty() || t.size() > 3) return std::nullopt;
  int v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// The cleartext part: the bytes before "eexec", at most kMaxCleartext.
std::string_view cleartext(std::span<const std::uint8_t> program) {
  std::string_view all(reinterpret_cast<const char*>(program.data()), std::min(program.size(), kMaxCleartext));
  const std::size_t eexec = all.find("eexec");
  return eexec == std::string_view::npos ? all : all.substr(0, eexec);
}

}  // namespace

std::optional<BuiltinEncoding> type1_builtin_encoding(std::span<const std::uint8_t> program) {
  const std::string_view text = cleartext(program);
  std::size_t at = 0;
  // The entry is "/Encoding" followed by a value; the same bytes inside a
  // longer name (/EncodingX) do not count.
  for (;;) {
    at = text.find("/Encoding", at);
    if (at == std::string_view::npos) return std::nullopt;
    const std::size_t after = at + 9;
    if (after >= text.size() || is_ps_space(static_cast<std::uint8_t>(text[after])) ||
        is_ps_delimiter(static_cast<std::uint8_t>(text[after])))
      break;
    at = after;
  }
  PsTokens tokens(text.substr(at + 9));
  const std::string_view first = tokens.next();
  BuiltinEncoding out;
  if (first == "StandardEncoding") {
    out.standard = true;
    return out;
  }
  if (!small_integer(first) || tokens.next() != "array") return std::nullopt;

  // Fill the array: "dup <code> /<name> put", until the "def" that stores
  // it (outside the procedure that clears the array to /.notdef).
  std::string_view prev2, prev1;
  int depth = 0;
  for (std::string_view t = tokens.next(); !t.empty(); t = tokens.next()) {
    if (t == "{") {
      ++depth;
    } else if (t == "}") {
      depth = depth > 0 ? depth - 1 : 0;
    } else if (depth == 0 && (t == "def" || t == "readonly" || t == "eexec")) {
      break;
    } else if (t == "put" && depth == 0 && prev1.size() > 1 && prev1[0] == '/') {
      const auto code = small_integer(prev2);
      const std::string_view name = prev1.substr(1);
      if (code && *code <= 255 && name.size() <= kMaxNameLength && name != ".notdef") {
        out.names[static_cast<std::size_t>(*code)] = std::string(name);
      }
    }
    prev2 = prev1;
    prev1 = t;
  }
  return out;
}

std::optional<BuiltinEncoding> cff_builtin_encoding(std::span<const std::uint8_t> program) {
  // A bare CFF program starts with major version 1 and a header of at
  // least four bytes; anything else is not ours to read here.
  if (program.size() < 4 || program[0] != 1 || program[2] < 4) return std::nullopt;
  FtMemoryFace face(program);
  FT_Face f = face.get();
  if (f == nullptr) return std::nullopt;
  const char* format = ft().FT_Get_Font_Format(f);
  if (format == nullptr || std::strcmp(format, "CFF") != 0 || !FT_HAS_GLYPH_NAMES(f)) return std::nullopt;
  FT_CharMap own = nullptr;
  for (FT_Int i = 0; i < f->num_charmaps; ++i) {
    const FT_Encoding e = f->charmaps[i]->encoding;
    if (e == FT_ENCODING_ADOBE_STANDARD) {
      BuiltinEncoding out;
      out.standard = true;
      return out;
    }
    if (e == FT_ENCODING_ADOBE_CUSTOM || e == FT_ENCODING_ADOBE_EXPERT) own = f->charmaps[i];
  }
  if (own == nullptr || ft().FT_Set_Charmap(f, own) != 0) return std::nullopt;
  BuiltinEncoding out;
  char name[kMaxNameLength + 1];
  for (FT_ULong code = 0; code < 256; ++code) {
    const FT_UInt gid = ft().FT_Get_Char_Index(f, code);
    if (gid == 0 || ft().FT_Get_Glyph_Name(f, gid, name, sizeof name) != 0) continue;
    const std::string_view n(name, strnlen(name, sizeof name));
    if (!n.empty() && n != ".notdef") out.names[code] = std::string(n);
  }
  return out;
}

}  // namespace pagewren::fonts::program
