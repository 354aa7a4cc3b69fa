#include "markdown/fonts.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "fonts/simple_encode.h"

namespace pagewren::markdown {

namespace {

constexpr std::array<std::string_view, 5> kStandardFaces = {"Helvetica", "Helvetica-Bold", "Helvetica-Oblique",
                                                            "Helvetica-BoldOblique", "Courier"};

// The standard faces are written with /WinAnsiEncoding.
bool winansi_shows(char32_t c) { return fonts::encode_char(fonts::EncodingId::WinAnsiEncoding, c).has_value(); }

bool has(const std::optional<CachedFont>& f, char32_t c) { return f && cached_glyph(*f, c) != 0; }

// A covering face of the system, read and parsed once per process (the
// files do not change while it runs); null when the file is not there or
// is no font. The parsed record is immutable and shared by conversions.
std::shared_ptr<const edit::FontFile> system_font_file(std::string_view path) {
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<const edit::FontFile>, std::less<>> loaded;
  std::lock_guard lock(mutex);
  if (const auto it = loaded.find(path); it != loaded.end()) return it->second;
  std::shared_ptr<const edit::FontFile> file;
  if (std::FILE* f = std::fopen(std::string(path).c_str(), "rb")) {
    std::string bytes;
    char buffer[1 << 16];
    std::size_t got = 0;
    // Bounded: the faces named here are about a megabyte.
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0 && bytes.size() < (std::size_t{64} << 20))
      bytes.append(buffer, got);
    std::fclose(f);
    if (auto parsed = edit::fontfile::parse_font(bytes, 0)) file = std::make_shared<const edit::FontFile>(std::move(*parsed));
  }
  loaded.emplace(std::string(path), file);
  return file;
}

// The system face of a role (7 or 8) for this conversion, with its own
// glyph memo; null without the file.
const CachedFont* system_font(const FontSet& set, FontRole role) {
  SystemFont& s = set.system[role == FontRole::SystemMono ? 1 : 0];
  if (!s.tried) {
    s.tried = true;
    if (auto file = system_font_file(s.path)) s.font.emplace(std::move(file));
  }
  return s.font ? &*s.font : nullptr;
}

// Where a character goes that the face of `role` lacks: `font`, `cjk_font`,
// the covering system face; `fallback` with '?' when none has it.
std::pair<FontRole, char32_t> fall_back(const FontSet& set, FontRole role, FontRole fallback, char32_t c) {
  // Control characters are no text to look for.
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return {fallback, fallback == FontRole::Body ? c : U'?'};
  if (role != FontRole::Body && has(set.body, c)) return {FontRole::Body, c};
  if (has(set.cjk, c)) return {FontRole::Cjk, c};
  const FontRole system = role == FontRole::Courier ? FontRole::SystemMono : FontRole::SystemSans;
  for (FontRole r : {system, system == FontRole::SystemMono ? FontRole::SystemSans : FontRole::SystemMono}) {
    const CachedFont* f = system_font(set, r);
    if (f != nullptr && cached_glyph(*f, c) != 0) return {r, c};
  }
  if (std::find(set.missing.begin(), set.missing.end(), c) == set.missing.end()) set.missing.push_back(c);
  return {fallback, fallback == FontRole::Body ? c : U'?'};
}

// A standard role's answer: the character itself when WinAnsi shows it,
// else the next face that has it.
std::pair<FontRole, char32_t> standard_rule(const FontSet& set, FontRole role, char32_t c) {
  if (winansi_shows(c)) return {role, c};
  return fall_back(set, role, role, c);
}

double font_width(const CachedFont& font, char32_t c, double size) {
  const std::uint16_t g = cached_glyph(font, c);
  const auto& widths = font.file().widths;
  if (g >= widths.size()) return 0.0;
  return size * widths[g] / 1000.0;
}

}  // namespace

CachedFont::CachedFont(edit::FontFile file)
    : file_(std::make_shared<const edit::FontFile>(std::move(file))), lookup_(*file_) {}

CachedFont::CachedFont(std::shared_ptr<const edit::FontFile> file) : file_(std::move(file)), lookup_(*file_) {}

core::Result<FontSet> build_font_set(const Options& options) {
  FontSet set;
  for (std::size_t i = 0; i < kStandardFaces.size(); ++i) set.standard[i] = fonts::std_widths::table_for(kStandardFaces[i]);
  if (options.font) {
    auto parsed = edit::fontfile::parse_font(*options.font, 0);
    if (!parsed) return core::fail(std::move(parsed.error()));
    set.body.emplace(std::move(*parsed));
  }
  if (options.cjk_font) {
    auto parsed = edit::fontfile::parse_font(*options.cjk_font, 0);
    if (!parsed) return core::fail(std::move(parsed.error()));
    set.cjk.emplace(std::move(*parsed));
  }
  return set;
}

std::string_view standard_face(FontRole role) { return kStandardFaces[role_index(role) % kStandardFaces.size()]; }

const CachedFont* role_font(const FontSet& set, FontRole role) {
  switch (role) {
    case FontRole::Body: return set.body ? &*set.body : nullptr;
    case FontRole::Cjk: return set.cjk ? &*set.cjk : nullptr;
    case FontRole::SystemSans:
    case FontRole::SystemMono: return system_font(set, role);
    default: return nullptr;
  }
}

double glyph_width(const FontSet& set, FontRole role, char32_t c, double size) {
  if (embedded_role(role)) {
    const CachedFont* f = role_font(set, role);
    return f != nullptr ? font_width(*f, c, size) : 0.0;
  }
  switch (role) {
    default: {
      // As std_widths::text_width measures one character.
      const fonts::WidthTable* table = set.standard[role_index(role)];
      const double w = table ? fonts::std_widths::char_width(*table, c) : 500.0;
      return size / 1000.0 * w;
    }
  }
}

std::pair<FontRole, char32_t> resolve_role(const FontSet& set, FontRole role, char32_t c) {
  switch (role) {
    case FontRole::Body:
      if (!set.body) return standard_rule(set, FontRole::Helvetica, c);
      if (cached_glyph(*set.body, c) != 0) return {FontRole::Body, c};
      return fall_back(set, FontRole::Body, FontRole::Body, c);
    case FontRole::Cjk:
      if (set.cjk) {
        cached_glyph(*set.cjk, c);  // the lookup fills the memo all the same
        return {FontRole::Cjk, c};
      }
      return standard_rule(set, FontRole::Helvetica, c);
    case FontRole::SystemSans:
    case FontRole::SystemMono: return {role, c};
    default: return standard_rule(set, role, c);
  }
}

}  // namespace pagewren::markdown
