# pagewren_embed(<target> <symbol> <file>)
# Compiles <file> into <target> as read-only data through an assembler
# .incbin wrapper. C++ code reads it with PAGEWREN_EMBEDDED(<symbol>)
# from "core/embedded.h".
function(pagewren_embed target symbol file)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "embedded data file not found: ${file} (run scripts/install-deps)")
  endif()
  set(asm "${CMAKE_CURRENT_BINARY_DIR}/embed_${symbol}.S")
  file(WRITE "${asm}.in"
"    .section .rodata.pw_embed_${symbol},\"a\"
    .balign 16
    .globl pw_embed_${symbol}
    .hidden pw_embed_${symbol}
pw_embed_${symbol}:
    .incbin \"${file}\"
    .globl pw_embed_${symbol}_end
    .hidden pw_embed_${symbol}_end
pw_embed_${symbol}_end:
    .byte 0
    .section .note.GNU-stack,\"\",@progbits
")
  configure_file("${asm}.in" "${asm}" COPYONLY)
  set_source_files_properties("${asm}" PROPERTIES OBJECT_DEPENDS "${file}")
  target_sources(${target} PRIVATE "${asm}")
endfunction()
