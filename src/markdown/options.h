#pragma once
// The settings of one Markdown conversion and the seven font roles its text
// is set in. Plain values.
#include <cstdint>
#include <optional>
#include <string>

namespace pagewren::markdown {

struct Options {
  std::optional<std::string> font;      // TrueType/OpenType program (face 0) for body and heading text
  std::optional<std::string> cjk_font;  // fallback program (face 0) for characters the face in use lacks
  std::optional<std::string> base_dir;  // directory of relative image paths
  double page_width = 595.32;           // points
  double page_height = 841.92;
  double margin_top = 72.0;
  double margin_right = 72.0;
  double margin_bottom = 72.0;
  double margin_left = 72.0;
  double body_font_size = 11.0;  // paragraph text; every other size derives from it
  bool links = true;             // link annotations for Markdown links
  bool toc = true;               // the headings as the document outline
};

// The faces text is set in; the numbers name the page font resources F0 to
// F8. Roles 0 to 4 write WinAnsi single bytes, 5 to 8 two-byte glyph ids.
enum class FontRole : std::uint8_t {
  Helvetica = 0,
  HelveticaBold = 1,
  HelveticaOblique = 2,
  HelveticaBoldOblique = 3,
  Courier = 4,
  Body = 5,        // the `font` option
  Cjk = 6,         // the `cjk_font` option
  SystemSans = 7,  // the covering system face of text (DejaVu Sans)
  SystemMono = 8,  // the covering system face of code (DejaVu Sans Mono)
};

inline constexpr std::size_t kFontRoleCount = 9;

// Roles whose text is written as two-byte glyph ids of an embedded program.
constexpr bool embedded_role(FontRole r) { return r >= FontRole::Body; }

constexpr std::size_t role_index(FontRole r) { return static_cast<std::size_t>(r); }

}  // namespace pagewren::markdown
