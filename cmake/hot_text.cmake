# The linker's default script for the program's link, with the functions of
# cmake/hot_text.ld first in its .text section. Everything else is the
# linker's own layout; a linker whose script has no such .text statement
# keeps its default (the order is only a matter of memory and page faults).
set(QUIB_HOT_TEXT ${CMAKE_SOURCE_DIR}/cmake/hot_text.ld)
set(probe ${CMAKE_BINARY_DIR}/CMakeFiles/ld_probe)
file(WRITE ${probe}.c "int main(void) { return 0; }\n")
execute_process(
  COMMAND ${CMAKE_CXX_COMPILER} -x c ${probe}.c -o ${probe} -Wl,-z,pack-relative-relocs -Wl,--verbose
  OUTPUT_VARIABLE probe_out ERROR_QUIET RESULT_VARIABLE probe_status)
set(rule "==================================================\n")
string(FIND "${probe_out}" "${rule}" first)
string(FIND "${probe_out}" "${rule}" last REVERSE)
set(text_head "  .text           :\n  {\n")
if(probe_status EQUAL 0 AND first GREATER -1 AND last GREATER first)
  string(LENGTH "${rule}" rule_length)
  math(EXPR start "${first} + ${rule_length}")
  math(EXPR length "${last} - ${start}")
  string(SUBSTRING "${probe_out}" ${start} ${length} script)
  string(FIND "${script}" "${text_head}" at)
  if(at GREATER -1)
    string(REPLACE "${text_head}" "${text_head}    INCLUDE ${QUIB_HOT_TEXT}\n" script "${script}")
    # The code the exit runs (.fini) goes before .text, beside the code the
    # start runs, not after all the cold code: a page fault less per run.
    set(fini "  .fini           :\n  {\n    KEEP (*(SORT_NONE(.fini)))\n  }\n")
    string(FIND "${script}" "${fini}" fini_at)
    if(fini_at GREATER -1)
      string(REPLACE "${fini}" "" script "${script}")
      string(REPLACE "${text_head}" "${fini}${text_head}" script "${script}")
    endif()
    file(WRITE ${CMAKE_BINARY_DIR}/quib.ld "${script}")
    target_link_options(quib PRIVATE -Wl,-T,${CMAKE_BINARY_DIR}/quib.ld)
    set_target_properties(quib PROPERTIES LINK_DEPENDS "${QUIB_HOT_TEXT};${CMAKE_BINARY_DIR}/quib.ld")
  endif()
endif()
if(NOT TARGET quib OR NOT EXISTS ${CMAKE_BINARY_DIR}/quib.ld)
  message(STATUS "quib: the linker's script has no .text statement to order; default layout")
endif()
