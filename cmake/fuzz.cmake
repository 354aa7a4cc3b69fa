# Settings for the libFuzzer build (PAGEWREN_FUZZ): every library is built
# with coverage instrumentation for libFuzzer plus AddressSanitizer and
# UndefinedBehaviorSanitizer; the fuzz targets link the libFuzzer driver.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "PAGEWREN_FUZZ needs clang (libFuzzer); configure with -DCMAKE_CXX_COMPILER=clang++-16")
endif()

# libstdc++ 12 only declares std::expected when __cpp_concepts >= 202002L.
# Clang up to 16 reports 201907L although clang 16 implements what <expected>
# needs (conditionally trivial special members, P0848); clang 14 and 15 do
# not and cannot compile it at all. Raise the macro when that is the only
# obstacle.
include(CheckCXXSourceCompiles)
set(_pagewren_expected_probe "
#include <expected>
#include <string>
std::expected<int, std::string> f(int x) { if (x) return x; return std::unexpected(std::string(\"no\")); }
int main() { auto r = f(1); auto c = r; return c.value() - 1; }
")
set(CMAKE_REQUIRED_FLAGS "-std=c++2b")
check_cxx_source_compiles("${_pagewren_expected_probe}" PAGEWREN_EXPECTED_NATIVE)
if(NOT PAGEWREN_EXPECTED_NATIVE)
  set(CMAKE_REQUIRED_FLAGS "-std=c++2b -U__cpp_concepts -D__cpp_concepts=202002L")
  check_cxx_source_compiles("${_pagewren_expected_probe}" PAGEWREN_EXPECTED_WITH_CONCEPTS)
  if(NOT PAGEWREN_EXPECTED_WITH_CONCEPTS)
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} (clang ${CMAKE_CXX_COMPILER_VERSION}) cannot compile "
                        "std::expected from this standard library; use clang 16 or newer (clang++-16)")
  endif()
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-U__cpp_concepts> $<$<COMPILE_LANGUAGE:CXX>:-D__cpp_concepts=202002L>)
endif()
unset(CMAKE_REQUIRED_FLAGS)

add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                    -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)
