# Usage: cmake -D "RELEASE_FILES=name;..." -D PACKING_DIR=... -P check-sums.cmake
# SHA256SUMS names exactly the release files of this version (RELEASE_FILES, as the tests' own
# reading of the table names them, not as the packing does: the
# archives, their bills of materials, the Debian packages, the LGPL sources and the .buildinfo),
# which are the only such files beside it, and `sha256sum -c` accepts it, as a user would run it.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/Run.cmake)
set(expected ${RELEASE_FILES})
file(GLOB present RELATIVE ${PACKING_DIR} ${PACKING_DIR}/*.zip ${PACKING_DIR}/*.tar.gz
  ${PACKING_DIR}/*.cdx.json ${PACKING_DIR}/*.tar ${PACKING_DIR}/*.deb ${PACKING_DIR}/*.buildinfo)
list(SORT present)
if(NOT present STREQUAL expected)
  message(FATAL_ERROR "${PACKING_DIR} holds ${present}, not ${expected}")
endif()

file(STRINGS ${PACKING_DIR}/SHA256SUMS lines)
set(names "")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^[0-9a-f]+  (.+)$")
    message(FATAL_ERROR "SHA256SUMS: not a sha256sum line: ${line}")
  endif()
  list(APPEND names ${CMAKE_MATCH_1})
endforeach()
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "SHA256SUMS names ${names}, not ${expected}")
endif()
run(COMMAND sha256sum --check --strict SHA256SUMS WORKING_DIRECTORY ${PACKING_DIR})
message(STATUS "SHA256SUMS: ${names}")
