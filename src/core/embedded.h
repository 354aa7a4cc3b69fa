#pragma once
// Access to binary data compiled into the library (fonts, CMaps, tables).
// The CMake function pagewren_embed(<target> <symbol> <file>) defines the
// symbols; PAGEWREN_EMBEDDED(symbol) yields the bytes as a span.
#include <cstdint>
#include <span>

#define PAGEWREN_DECLARE_EMBEDDED(sym)                 \
  extern "C" const std::uint8_t pw_embed_##sym[];       \
  extern "C" const std::uint8_t pw_embed_##sym##_end[];

#define PAGEWREN_EMBEDDED(sym)                                              \
  (std::span<const std::uint8_t>(pw_embed_##sym,                           \
                                 static_cast<std::size_t>(pw_embed_##sym##_end - pw_embed_##sym)))
