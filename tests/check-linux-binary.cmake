# The static Linux program must be hardened as far as a static binary can be: no interpreter and no
# dynamic section (nothing for a loader to resolve), a stack that is not executable, and the
# relocated data read-only after start-up (RELRO).
#
# cmake -D PROGRAM=<program> -D READELF=<readelf> -P check-linux-binary.cmake

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/Run.cmake)

run(COMMAND ${READELF} --file-header --program-headers --wide ${PROGRAM})
set(headers "${run_output}")
set(failures "")
foreach(rule
    "Type:[ \t]+EXEC;not a static executable"
    "\n  GNU_RELRO ;no RELRO segment"
    "\n  GNU_STACK [^\n]* RW  ;no GNU_STACK segment, or an executable stack")
  list(GET rule 0 pattern)
  list(GET rule 1 why)
  if(NOT headers MATCHES "${pattern}")
    list(APPEND failures ${why})
  endif()
endforeach()
foreach(segment INTERP DYNAMIC)
  if(headers MATCHES "\n  ${segment} ")
    list(APPEND failures "a ${segment} segment: the program is not static")
  endif()
endforeach()
if(failures)
  list(JOIN failures "; " failures)
  message(FATAL_ERROR "${PROGRAM}: ${failures}\n${headers}")
endif()
message(STATUS "${PROGRAM}: static, no interpreter, non-executable stack, RELRO")
