#include "fonts/glyph_list.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "core/embedded.h"
#include "fonts/detail/font_tables_data.h"
#include "fonts/detail/tex_math_names_data.h"

PAGEWREN_DECLARE_EMBEDDED(adobe_glyph_list)

namespace pagewren::fonts::agl {
namespace {

bool is_scalar(std::uint64_t v) { return v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// ASCII white space; the lists are ASCII, and the trim treats the other
// Unicode spaces the same way only if they appear, which they do not.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Length in bytes of a Unicode white-space character at the start of s (0 if none).
std::size_t leading_space(std::string_view s) {
  if (s.empty()) return 0;
  if (is_space(s[0])) return 1;
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (b(0) == 0xC2 && s.size() >= 2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (b(0) == 0xE1 && s.size() >= 3 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
  if (b(0) == 0xE2 && s.size() >= 3) {
    if (b(1) == 0x80 && ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF)) return 3;
    if (b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
  }
  if (b(0) == 0xE3 && s.size() >= 3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

std::size_t trailing_space(std::string_view s) {
  if (s.empty()) return 0;
  if (is_space(s.back())) return 1;
  for (std::size_t len : {2, 3}) {
    if (s.size() >= len && leading_space(s.substr(s.size() - len)) == len) return len;
  }
  return 0;
}

std::string_view trim(std::string_view s) {
  while (std::size_t n = leading_space(s)) s.remove_prefix(n);
  while (std::size_t n = trailing_space(s)) s.remove_suffix(n);
  return s;
}

std::optional<std::uint32_t> parse_hex_token(std::string_view t) {
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : t) {
    const int d = hex_value(c);
    if (d < 0) return std::nullopt;
    v = v << 4 | static_cast<unsigned>(d);
    if (v > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

// Resolves one component of a glyph name against the Adobe list and the
// uniXXXX / uXXXX[XX] forms. Appends to out; false when it has no text.
bool resolve_component(std::string_view c, std::u32string& out) {
  const GlyphNameMap& list = glyph_list();
  if (auto it = list.find(c); it != list.end()) {
    out += it->second;
    return true;
  }
  if (c.starts_with("uni")) {
    const std::string_view digits = c.substr(3);
    if (digits.size() < 4 || digits.size() % 4 != 0) return false;
    const std::size_t mark = out.size();
    for (std::size_t i = 0; i < digits.size(); i += 4) {
      std::uint32_t v = 0;
      for (std::size_t k = 0; k < 4; ++k) {
        const int d = hex_value(digits[i + k]);
        if (d < 0) {
          out.resize(mark);
          return false;
        }
        v = v << 4 | static_cast<unsigned>(d);
      }
      if (v >= 0xD800 && v <= 0xDFFF) {
        out.resize(mark);
        return false;
      }
      out.push_back(static_cast<char32_t>(v));
    }
    return true;
  }
  if (c.starts_with('u') && c.size() >= 5 && c.size() <= 7) {
    std::uint32_t v = 0;
    for (char ch : c.substr(1)) {
      const int d = hex_value(ch);
      if (d < 0) return false;
      v = v << 4 | static_cast<unsigned>(d);
    }
    if (!is_scalar(v)) return false;
    out.push_back(static_cast<char32_t>(v));
    return true;
  }
  return false;
}

// The symbol a glyph of the TeX math fonts draws (the extension font's
// summationdisplay, parenleftBigg, bracelefttp, ...; the symbol font's
// prime, floorleft, ...): these fonts carry no ToUnicode and their names
// are in no Adobe list.
std::optional<char32_t> tex_math_symbol(std::string_view name) {
  const auto* begin = std::begin(detail::kTexMathNames);
  const auto* end = std::end(detail::kTexMathNames);
  const auto* it = std::lower_bound(begin, end, name, [](const detail::TexMathName& e, std::string_view n) {
    return std::string_view(e.name) < n;
  });
  if (it == end || std::string_view(it->name) != name) return std::nullopt;
  return it->code_point;
}

// The Adobe list gives the pieces of extensible delimiters (parenlefttp,
// bracelefttp, braceex, arrowvertex, ...) as private-use code points of
// Adobe's Symbol font; outside that font, where the TeX list names the same
// glyph, its standard bracket piece is the text instead.
std::optional<char32_t> tex_math_override(const std::u32string& listed, std::string_view name) {
  if (listed.size() != 1 || listed[0] < 0xE000 || listed[0] > 0xF8FF) return std::nullopt;
  return tex_math_symbol(name);
}

// Looks a name up and returns a pointer to its stored text when it is
// listed whole in the Adobe or (when used) the Dingbats list; nullptr
// otherwise.
const std::u32string* listed_text(std::string_view name, DingbatsNames use = DingbatsNames::Use) {
  const GlyphNameMap& list = glyph_list();
  if (auto it = list.find(name); it != list.end()) return &it->second;
  if (use == DingbatsNames::Skip) return nullptr;
  const GlyphNameMap& dingbats = dingbats_list();
  if (auto it = dingbats.find(name); it != dingbats.end()) return &it->second;
  return nullptr;
}

// Resolves a name that is not listed whole (steps after the whole-name lookup).
bool resolve_unlisted(std::string_view name, std::u32string& out) {
  std::string_view base = name.substr(0, name.find('.'));
  if (base.empty() || base == "notdef") return false;
  if (base.find('_') == std::string_view::npos) return resolve_component(base, out);
  bool any = false;
  while (!base.empty()) {
    const std::size_t cut = base.find('_');
    const std::string_view part = base.substr(0, cut);
    base = cut == std::string_view::npos ? std::string_view{} : base.substr(cut + 1);
    if (part.empty()) continue;
    if (!resolve_component(part, out)) return false;
    any = true;
  }
  return any;
}

}  // namespace

GlyphNameMap parse_glyph_list(std::string_view text) {
  GlyphNameMap map;
  map.reserve(text.size() / 16);
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    const std::size_t semi = line.find(';');
    if (semi == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, semi);
    std::string_view rest = line.substr(semi + 1);
    std::u32string value;
    while (!rest.empty()) {
      while (std::size_t n = leading_space(rest)) rest.remove_prefix(n);
      std::size_t end = 0;
      while (end < rest.size() && leading_space(rest.substr(end)) == 0) ++end;
      if (end == 0) break;
      if (auto v = parse_hex_token(rest.substr(0, end)); v && is_scalar(*v)) {
        value.push_back(static_cast<char32_t>(*v));
      }
      rest.remove_prefix(end);
    }
    if (value.empty()) continue;
    map.insert_or_assign(name, std::move(value));
  }
  return map;
}

const GlyphNameMap& glyph_list() {
  static const GlyphNameMap map = [] {
    const auto bytes = PAGEWREN_EMBEDDED(adobe_glyph_list);
    return parse_glyph_list(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }();
  return map;
}

const GlyphNameMap& dingbats_list() {
  static const GlyphNameMap map =
      parse_glyph_list(std::string_view(detail::kDingbatsListText, detail::kDingbatsListSize));
  return map;
}

const std::unordered_map<std::uint32_t, std::string_view>& reverse_glyph_list() {
  static const std::unordered_map<std::uint32_t, std::string_view> map = [] {
    std::unordered_map<std::uint32_t, std::string_view> m;
    const GlyphNameMap& list = glyph_list();
    m.reserve(list.size());
    for (const auto& [name, text] : list) {
      if (text.size() != 1) continue;
      auto [it, inserted] = m.try_emplace(static_cast<std::uint32_t>(text[0]), name);
      if (inserted) continue;
      const std::string_view old = it->second;
      if (name.size() < old.size() || (name.size() == old.size() && name < old)) it->second = name;
    }
    return m;
  }();
  return map;
}

std::optional<std::u32string> glyph_name_to_text(std::string_view name) {
  return glyph_name_to_text(name, DingbatsNames::Use);
}

std::optional<std::u32string> glyph_name_to_text(std::string_view name, DingbatsNames dingbats,
                                                 DelimiterPieces pieces) {
  if (name.empty()) return std::nullopt;
  if (const std::u32string* t = listed_text(name, dingbats)) {
    if (pieces == DelimiterPieces::Standard) {
      if (const auto c = tex_math_override(*t, name)) return std::u32string(1, *c);
    }
    return *t;
  }
  if (const auto c = tex_math_symbol(name)) return std::u32string(1, *c);
  std::u32string out;
  if (!resolve_unlisted(name, out)) return std::nullopt;
  return out;
}

std::optional<char32_t> glyph_name_first_char(std::string_view name) {
  if (name.empty()) return std::nullopt;
  if (const std::u32string* t = listed_text(name)) return tex_math_override(*t, name).value_or((*t)[0]);
  if (const auto c = tex_math_symbol(name)) return *c;
  std::u32string out;
  if (!resolve_unlisted(name, out)) return std::nullopt;
  return out[0];
}

std::uint32_t glyph_name_to_unicode(std::string_view name) {
  return glyph_name_first_char(name).value_or(U'\uFFFD');
}

std::optional<std::string_view> listed_glyph_name(std::uint32_t code_point) {
  const auto& map = reverse_glyph_list();
  if (auto it = map.find(code_point); it != map.end()) return it->second;
  return std::nullopt;
}

std::optional<std::string> unicode_to_glyph_name(std::uint32_t code_point) {
  if (!is_scalar(code_point)) return std::nullopt;
  if (auto n = listed_glyph_name(code_point)) return std::string(*n);
  char buf[16];
  std::snprintf(buf, sizeof buf, "uni%04X", static_cast<unsigned>(code_point));
  return std::string(buf);
}

}  // namespace pagewren::fonts::agl
