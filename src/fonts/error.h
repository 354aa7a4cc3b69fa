#pragma once
// The error of the fonts area. Almost every font operation degrades to a
// default instead of failing; the exceptions report one of these.
#include <cstdint>
#include <string>

namespace pagewren::fonts {

enum class FontErrorKind : std::uint8_t {
  UnsupportedProgram,  // bytes that are not a TrueType or OpenType font
};

struct FontError {
  FontErrorKind kind = FontErrorKind::UnsupportedProgram;
  std::string message;

  static FontError unsupported_program(std::string message) {
    return FontError{FontErrorKind::UnsupportedProgram, std::move(message)};
  }

  // The text the user sees, e.g. "unsupported font program: ...".
  std::string display() const { return "unsupported font program: " + message; }
};

}  // namespace pagewren::fonts
