#pragma once
// Reading and changing the entries of an annotation dictionary.
//
// Getters never fail: a missing, mistyped or indirect value, or an
// annotation that cannot be read, gives the default noted. Setters copy the
// dictionary, change the entries named and write it back whole; they fail
// with the lookup's errors ("annotation is not a dictionary", store errors)
// or "non-finite number" for a NaN or infinite rectangle, width or opacity,
// before anything is written. No setter regenerates the appearance.
//
// Locking: setters hold the store's edit mutex.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/geometry.h"
#include "edit/annot.h"

namespace pagewren::edit::annot {

// The /LE styles, by code.
enum class LineEnding : std::uint8_t {
  None = 0,
  Square,
  Circle,
  Diamond,
  OpenArrow,
  ClosedArrow,
  Butt,
  ROpenArrow,
  RClosedArrow,
  Slash,
};

// Exact match; None for every other name.
LineEnding line_ending_from_name(std::string_view name);

struct AnnotBorder {
  double width = 1.0;
  std::string style = "S";
  std::vector<double> dashes;
};

// ---- getters ----
AnnotKind annot_kind(const AnnotRef& target);                       // Other
core::Rect rect(const AnnotRef& target);                             // zeros
std::optional<core::Rect> rect_delta(const AnnotRef& target);       // /RD as (a, b, -c, -d)
std::optional<Rgb> stroke_color(const AnnotRef& target);            // /C
std::optional<Rgb> fill_color(const AnnotRef& target);              // /IC
double border_width(const AnnotRef& target);                         // 1.0
AnnotBorder border_tuple(const AnnotRef& target);                    // (1.0, "S", [])
std::int64_t flags(const AnnotRef& target);                          // 0
double opacity(const AnnotRef& target);                              // 1.0
std::optional<std::string> blendmode(const AnnotRef& target);       // none
std::pair<std::int64_t, std::int64_t> line_ends(const AnnotRef& target);  // (0, 0)
std::string language(const AnnotRef& target);                        // ""
std::string icon_name(const AnnotRef& target);                       // ""
bool is_open(const AnnotRef& target);                                // false
std::vector<core::Point> vertices(const AnnotRef& target);          // []

// ---- setters ----
// /Rect normalised, four reals.
core::Status set_rect(const AnnotRef& target, core::Rect r);
// /C and /IC, clamped into 0..1; an absent side leaves its key.
core::Status set_colors(const AnnotRef& target, const std::optional<Rgb>& stroke, const std::optional<Rgb>& fill);
// One side of set_colors: left as it is, removed, or set.
struct ColorEdit {
  enum class Kind : std::uint8_t { Keep, Remove, Set };
  Kind kind = Kind::Keep;
  Rgb color;
};
// The same with removal: a removed stroke colour is written as an empty /C
// (no colour, so nothing is stroked; an absent /C would draw some kinds in
// black), a removed fill takes /IC away.
core::Status set_colors(const AnnotRef& target, const ColorEdit& stroke, const ColorEdit& fill);
// /BS << /Type /Border /W width /S /S >> and /Border [0 0 width].
core::Status set_border(const AnnotRef& target, double width);
core::Status set_flags(const AnnotRef& target, std::int64_t flags);
// /CA clamped into 0..1.
core::Status set_opacity(const AnnotRef& target, double opacity);
core::Status set_blendmode(const AnnotRef& target, std::string_view mode);
// /LE [start end] by name; a code outside 1..9 is /None.
core::Status set_line_ends(const AnnotRef& target, std::int64_t start, std::int64_t end);
// /Lang as a literal string of the UTF-8 bytes; "" removes it.
core::Status set_language(const AnnotRef& target, std::string_view language);
// /Rotate reduced into 0..359.
core::Status set_rotation(const AnnotRef& target, std::int64_t rotate);
// /Contents, /T and /NM as text strings, each when given.
core::Status set_info(const AnnotRef& target, const std::optional<std::string>& content,
                      const std::optional<std::string>& title, const std::optional<std::string>& name);
core::Status set_name(const AnnotRef& target, std::string_view name);
core::Status set_open(const AnnotRef& target, bool open);

}  // namespace pagewren::edit::annot
