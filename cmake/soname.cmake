# pagewren_soname(<var> <library file>)
# Sets <var> to the versioned name (the ELF SONAME, e.g. libpng16.so.16) of
# the shared library the build found, so that code which opens the library
# on first use asks the dynamic loader for exactly the library the build was
# checked against. Fails the configuration when the name cannot be read.
function(pagewren_soname var library)
  get_filename_component(real "${library}" REALPATH)
  set(objdump "${CMAKE_OBJDUMP}")
  if(NOT objdump)
    find_program(objdump NAMES objdump llvm-objdump REQUIRED)
  endif()
  execute_process(COMMAND "${objdump}" -p "${real}" OUTPUT_VARIABLE dump RESULT_VARIABLE rc ERROR_QUIET)
  if(rc EQUAL 0 AND dump MATCHES "SONAME +([^ \t\r\n]+)")
    set(${var} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  else()
    message(FATAL_ERROR "cannot read the SONAME of ${library} (${real})")
  endif()
endfunction()
