# Precompiled standard headers. Nearly every file includes most of these (the
# object model and the error type pull in the containers, <expected> and
# <variant>). With clang (the sanitizer and fuzz build) the precompiled
# header takes about a fifth off a cold build; with gcc it saves nothing
# measurable (its header files are large to load), so it is off there and
# the gcc build keeps checking that every file names its own includes.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(pagewren_pch_default ON)
else()
  set(pagewren_pch_default OFF)
endif()
option(PAGEWREN_PCH "Precompile the common standard headers" ${pagewren_pch_default})
set(PAGEWREN_PCH_HEADERS
  <algorithm> <array> <cmath> <cstddef> <cstdint> <cstring> <expected> <functional> <limits> <map>
  <memory> <optional> <span> <string> <string_view> <unordered_map> <utility> <variant> <vector>)

# pagewren_pch(<target> [<extra header>...]): the common headers (and the
# extra ones) precompiled for the target's C++ files.
function(pagewren_pch target)
  if(NOT PAGEWREN_PCH)
    return()
  endif()
  set(headers)
  foreach(h IN LISTS PAGEWREN_PCH_HEADERS ARGN)
    # Only for C++ (the image area has C files); the closing angle bracket
    # is escaped so that it does not end the expression.
    string(REPLACE ">" "$<ANGLE-R>" h "${h}")
    list(APPEND headers "$<$<COMPILE_LANGUAGE:CXX>:${h}>")
  endforeach()
  target_precompile_headers(${target} PRIVATE ${headers})
  # clang stamps the header with its build time unless told not to, and a
  # stamped header is never found in ccache.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${target} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
  endif()
endfunction()
