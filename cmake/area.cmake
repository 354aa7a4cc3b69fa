# pagewren_area(<area> [DEPS <targets>...])
# One static library per area, named pagewren_<area>, from every .cpp and .c file
# below src/<area>/. Include paths are rooted at src/ ("core/object.h"). DEPS
# names every lower area the files include and none above; tests/layers.py
# (run by make test) checks both the includes and these declarations.
function(pagewren_area area)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  set(lib pagewren_${area})
  if(sources)
    add_library(${lib} STATIC ${sources})
    target_include_directories(${lib} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${lib} PUBLIC ${ARG_DEPS})
    pagewren_pch(${lib})
  else()
    add_library(${lib} INTERFACE)
    target_include_directories(${lib} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${lib} INTERFACE ${ARG_DEPS})
  endif()
endfunction()
