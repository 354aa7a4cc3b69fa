#pragma once
// Base64 (the standard alphabet with '=' padding) beside the other byte
// codecs of the core. Pure functions, no state.
#include <string>
#include <string_view>

namespace pagewren::core {

// Standard base64 with padding, no line breaks.
std::string base64_encode(std::string_view bytes);

}  // namespace pagewren::core
