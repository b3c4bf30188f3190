# render_manual(OUT PAGE): the manual page as plain text, as `man` shows it on a terminal, without
# bold or underline. Stops at any warning groff gives of the page: a warning means the reader gets
# something other than what was written.
function(render_manual out page)
  find_program(GROFF_EXECUTABLE groff)
  if(NOT GROFF_EXECUTABLE)
    message(FATAL_ERROR "The manual page is rendered and checked with groff: install Debian's "
      "package groff-base")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C
      ${GROFF_EXECUTABLE} -ww -man -Tascii -P-cbou ${page}
    OUTPUT_VARIABLE text ERROR_VARIABLE warnings RESULT_VARIABLE failed TIMEOUT 60)
  if(failed OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "groff -ww -man (${failed}) on ${page}:\n${warnings}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
