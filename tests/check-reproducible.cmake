# Builds the release program twice, from copies of the sources in two different folders, and
# requires the two binaries to be byte-identical.
#
# cmake -D SOURCE_DIR=... -D PROGRAM=<file name> [-D GENERATOR=...] [-D TOOLCHAIN_FILE=...]
#       [-D STATIC=ON|OFF] -P check-reproducible.cmake

cmake_minimum_required(VERSION 3.25)

set(work ${CMAKE_CURRENT_BINARY_DIR}/reproducible)
file(REMOVE_RECURSE ${work})

set(options -D CMAKE_BUILD_TYPE=Release -D BUILD_TESTING=OFF)
if(GENERATOR)
  list(APPEND options -G ${GENERATOR})
endif()
if(TOOLCHAIN_FILE)
  list(APPEND options -D CMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE})
endif()
if(DEFINED STATIC AND NOT STATIC STREQUAL "")
  list(APPEND options -D MATRIX_PRINTER_STATIC=${STATIC})
endif()

foreach(copy a another/deeper/folder)
  set(source ${work}/${copy})
  file(MAKE_DIRECTORY ${source})
  file(COPY ${SOURCE_DIR}/CMakeLists.txt ${SOURCE_DIR}/LICENSE ${SOURCE_DIR}/cmake ${SOURCE_DIR}/doc
    ${SOURCE_DIR}/src DESTINATION ${source})
  foreach(step
      "${CMAKE_COMMAND};-S;${source};-B;${source}/build;${options}"
      "${CMAKE_COMMAND};--build;${source}/build;--config;Release"
      "${CMAKE_COMMAND};--install;${source}/build;--config;Release;--prefix;${source}/installed")
    execute_process(COMMAND ${step} RESULT_VARIABLE failed OUTPUT_VARIABLE log ERROR_VARIABLE log
      TIMEOUT 600)
    if(failed)
      message(FATAL_ERROR "${log}\n${step}: ${failed}")
    endif()
  endforeach()
endforeach()

set(first ${work}/a/installed/bin/${PROGRAM})
set(second ${work}/another/deeper/folder/installed/bin/${PROGRAM})
file(SHA256 ${first} first_hash)
file(SHA256 ${second} second_hash)
if(NOT first_hash STREQUAL second_hash)
  message(FATAL_ERROR "two clean builds of ${PROGRAM} differ")
endif()
file(SIZE ${first} size)
message(STATUS "two clean builds of ${PROGRAM} are identical (${size} bytes)")
file(REMOVE_RECURSE ${work})
