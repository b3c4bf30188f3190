# Usage: cmake -D TABLE=<packages.cmake> -D PACKAGE_DIR=... -P check-sums.cmake
# SHA256SUMS names exactly the archives of this version, their bills of materials and the LGPL
# sources, which are
# the only such files beside it, and `sha256sum -c` accepts it, as a user would run it.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/Run.cmake)
include(${TABLE})
set(expected "")
foreach(platform IN LISTS platforms)
  list(APPEND expected ${${platform}_name}.${${platform}_kind} ${${platform}_bom})
endforeach()
list(APPEND expected matrix-printer-${version}-lgpl-sources.tar)
list(SORT expected)
file(GLOB present RELATIVE ${PACKAGE_DIR} ${PACKAGE_DIR}/*.zip ${PACKAGE_DIR}/*.tar.gz
  ${PACKAGE_DIR}/*.json ${PACKAGE_DIR}/*.tar)
list(SORT present)
if(NOT present STREQUAL expected)
  message(FATAL_ERROR "${PACKAGE_DIR} holds ${present}, not ${expected}")
endif()

file(STRINGS ${PACKAGE_DIR}/SHA256SUMS lines)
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
run(COMMAND sha256sum --check --strict SHA256SUMS WORKING_DIRECTORY ${PACKAGE_DIR})
message(STATUS "SHA256SUMS: ${names}")
