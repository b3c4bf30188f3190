# Usage: cmake -D SOURCE_DIR=... -D TABLE=<packages.cmake> -D PACKAGE_DIR=... -D WORK_DIR=...
#        -P check-repack.cmake
# Packs the same programs twice more, into other folders, with another time zone and umask each
# time, and requires every archive and SHA256SUMS to be byte-identical to PACKAGE_DIR's.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/Run.cmake)
include(${TABLE})
set(files SHA256SUMS)
foreach(platform IN LISTS platforms)
  list(APPEND files ${${platform}_name}.${${platform}_kind})
endforeach()

file(REMOVE_RECURSE ${WORK_DIR})
set(differ "")
foreach(copy "first;UTC;022" "another/deeper/second;Asia/Tokyo;077")
  list(GET copy 1 tz)
  list(GET copy 2 umask)
  list(GET copy 0 copy)
  set(copy ${WORK_DIR}/${copy})
  file(MAKE_DIRECTORY ${copy})
  run(COMMAND ${CMAKE_COMMAND} -E env TZ=${tz}
    sh -c "umask ${umask} && exec \"$0\" \"$@\"" ${CMAKE_COMMAND} -D SOURCE_DIR=${SOURCE_DIR}
      -D TABLE=${TABLE} -D OUTPUT_DIR=${copy} -P ${SOURCE_DIR}/cmake/package/pack.cmake)
  foreach(file IN LISTS files)
    file(SHA256 ${PACKAGE_DIR}/${file} reference)
    file(SHA256 ${copy}/${file} hash)
    if(NOT hash STREQUAL reference)
      list(APPEND differ ${copy}/${file})
    endif()
  endforeach()
endforeach()
if(differ)
  list(JOIN differ "\n  " differ)
  message(FATAL_ERROR "not as in ${PACKAGE_DIR}:\n  ${differ}\n(kept to compare)")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
list(JOIN files ", " files)
message(STATUS "${files}: identical when packed again with other time zones and umasks")
