# The static Linux program must be hardened as far as a static binary can be: no interpreter and no
# library to load (nothing for a loader to resolve), a stack that is not executable, and the
# relocated data read-only after start-up (RELRO). It is linked either without PIE, an ELF
# executable with no dynamic section at all, or as a static PIE, a position-independent
# executable whose dynamic section serves only to relocate itself: no DT_NEEDED in it.
#
# cmake -D PROGRAM=<program> -D READELF=<readelf> -P check-linux-binary.cmake

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/Run.cmake)

run(COMMAND ${READELF} --file-header --program-headers --dynamic --wide ${PROGRAM})
set(headers "${run_output}")
set(failures "")
foreach(rule
    "\n  GNU_RELRO ;no RELRO segment"
    "\n  GNU_STACK [^\n]* RW  ;no GNU_STACK segment, or an executable stack")
  list(GET rule 0 pattern)
  list(GET rule 1 why)
  if(NOT headers MATCHES "${pattern}")
    list(APPEND failures ${why})
  endif()
endforeach()
if(headers MATCHES "\n  INTERP ")
  list(APPEND failures "an INTERP segment: the program needs a dynamic loader")
endif()
if(headers MATCHES "\\(NEEDED\\)")
  list(APPEND failures "DT_NEEDED entries: the program loads shared libraries")
endif()
if(headers MATCHES "Type:[ \t]+EXEC")
  set(kind "static, not PIE")
  if(headers MATCHES "\n  DYNAMIC ")
    list(APPEND failures "a DYNAMIC segment in an executable without PIE: the program is not static")
  endif()
elseif(headers MATCHES "Type:[ \t]+DYN")
  set(kind "static PIE")
  # What marks an executable, not a shared library, among position-independent files.
  if(NOT headers MATCHES "\\(FLAGS_1\\)[^\n]*Flags:[^\n]* PIE")
    list(APPEND failures "ELF type DYN without the PIE flag (DT_FLAGS_1): a shared library, not a program")
  endif()
else()
  set(kind "")
  list(APPEND failures "neither an executable (EXEC) nor a position-independent one (DYN)")
endif()
if(failures)
  list(JOIN failures "; " failures)
  message(FATAL_ERROR "${PROGRAM}: ${failures}\n${headers}")
endif()
message(STATUS "${PROGRAM}: ${kind}, no interpreter, no libraries, non-executable stack, RELRO")
