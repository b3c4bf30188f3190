# Usage: cmake -D TABLE=<packing.cmake> -D PLATFORM=... -P suite.cmake
# A platform's whole suite as one test of the packing folder: ctest in the platform's own folder,
# its results kept there as JUnit (junit.xml) for scripts/test's summary.
# When it passes, the folder records the SHA-256 of the program it passed for
# (suite-passed.sha256), which the packing requires of the program it packs; when it fails, it
# names the failing cases, and the record is gone.
cmake_minimum_required(VERSION 3.25)
include(${TABLE})
set(build ${${PLATFORM}_build})
set(record ${build}/suite-passed.sha256)
file(REMOVE ${record})
file(GLOB program ${build}/matrix-printer ${build}/matrix-printer.exe)
list(LENGTH program found)
if(NOT found EQUAL 1)
  message(FATAL_ERROR "${build} holds ${found} programs, not one: ${program}")
endif()
file(SHA256 ${program} hash)
file(REMOVE ${build}/junit.xml)
# Not `ctest --preset`: a test preset runs the preset's own folder, whatever folder it is given.
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${build} --output-on-failure
    --no-tests=error --parallel 2 --timeout 300 --output-junit junit.xml
  RESULT_VARIABLE failed TIMEOUT 5400)
if(failed)
  # The summary's reader names them, from the JUnit file.
  execute_process(COMMAND ${python} ${CMAKE_CURRENT_LIST_DIR}/../../scripts/summary.py
      --failed-cases ${build}
    OUTPUT_VARIABLE cases ERROR_VARIABLE unnamed RESULT_VARIABLE unread TIMEOUT 120)
  string(STRIP "${cases}" cases)
  string(REPLACE "\n" "\n  " cases "${cases}")
  if(unread OR cases STREQUAL "")
    string(STRIP "${unnamed}" unnamed)
    set(cases "(no case named; ctest: ${failed}) ${unnamed}")
  endif()
  message(FATAL_ERROR "The ${PLATFORM} suite (${build}) failed, so nothing was "
    "packed. Failing cases:\n  ${cases}")
endif()
file(WRITE ${record} ${hash})
message(STATUS "${PLATFORM}: the suite passed for ${program} (SHA-256 ${hash})")
