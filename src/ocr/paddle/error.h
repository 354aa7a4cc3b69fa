#pragma once
// The error of the in-process OCR engine (detection, model loading,
// orientation, recognition). The engine adaptor (engine.h) turns it into the
// OCR area's error through its display text.
//
// Display texts:
//   Unsupported      "unsupported: {}"
//   InvalidArgument  "invalid argument: {}"
//   Io               "io error: {}"
//   Decode           "decode error: {}"
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>

namespace pagewren::ocr::paddle {

enum class PaddleErrorKind : std::uint8_t { Unsupported, InvalidArgument, Io, Decode };

struct PaddleError {
  PaddleErrorKind kind = PaddleErrorKind::Unsupported;
  std::string message;

  static PaddleError unsupported(std::string_view message) { return {PaddleErrorKind::Unsupported, std::string(message)}; }
  static PaddleError invalid_argument(std::string_view message) {
    return {PaddleErrorKind::InvalidArgument, std::string(message)};
  }

  std::string display() const {
    switch (kind) {
      case PaddleErrorKind::Unsupported: return "unsupported: " + message;
      case PaddleErrorKind::InvalidArgument: return "invalid argument: " + message;
      case PaddleErrorKind::Io: return "io error: " + message;
      case PaddleErrorKind::Decode: return "decode error: " + message;
    }
    return message;
  }
};

// `pattern` with each "{}" replaced by the next of `args`, in order.
inline std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  auto arg = args.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && arg != args.end()) {
      out += *arg++;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

template <class T>
using Result = std::expected<T, PaddleError>;

inline std::unexpected<PaddleError> fail(PaddleError e) { return std::unexpected<PaddleError>(std::move(e)); }
inline std::unexpected<PaddleError> unsupported(std::string_view message) {
  return fail(PaddleError::unsupported(message));
}

}  // namespace pagewren::ocr::paddle
