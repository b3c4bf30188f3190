# Usage: cmake -D TABLE=<packing.cmake> -D PLATFORM=... -P suite.cmake
# A platform's whole suite as one test of the packing folder: ctest in the platform's own folder,
# which leaves its results there (Testing/Temporary) for scripts/test's summary.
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
set(failed_list ${build}/Testing/Temporary/LastTestsFailed.log)
file(REMOVE ${failed_list})
# Not `ctest --preset`: a test preset runs the preset's own folder, whatever folder it is given.
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${build} --output-on-failure
    --no-tests=error --parallel 2 --timeout 300
  RESULT_VARIABLE failed TIMEOUT 5400)
if(failed)
  set(cases "(no case named; ctest: ${failed})")
  if(EXISTS ${failed_list})
    file(STRINGS ${failed_list} cases)
    list(TRANSFORM cases REPLACE "^[0-9]+:" "")
    list(JOIN cases "\n  " cases)
  endif()
  message(FATAL_ERROR "The ${PLATFORM} suite (${build}) failed, so nothing was "
    "packed. Failing cases:\n  ${cases}")
endif()
file(WRITE ${record} ${hash})
message(STATUS "${PLATFORM}: the suite passed for ${program} (SHA-256 ${hash})")
