# Usage: cmake -DSOURCE_DIR=... -DPACKAGE_DIR=... -DWORK_DIR=... -DFILES=name1|name2|...
#        -P check-reproducible.cmake
# Configures and builds the `package` preset twice more, from copies of the sources in two
# different folders, one after the other, with another time zone and umask each time, and
# requires FILES (the archives and SHA256SUMS) to be byte-identical in all three build folders.
# Only configure and build: the copies do not run their own tests.
cmake_minimum_required(VERSION 3.25)
include(${SOURCE_DIR}/cmake/package/SourceDateEpoch.cmake)
string(REPLACE "|" ";" FILES "${FILES}")

# The copies are no git checkouts: they get the time this checkout has.
source_date_epoch(epoch ${SOURCE_DIR})

file(GLOB sources LIST_DIRECTORIES true ${SOURCE_DIR}/* ${SOURCE_DIR}/.*)
list(FILTER sources EXCLUDE REGEX "/(build|\\.git|\\.|\\.\\.)$")

file(REMOVE_RECURSE ${WORK_DIR})
set(folders ${PACKAGE_DIR})
foreach(run "first;UTC;022" "another/deeper/second;Asia/Tokyo;077")
  list(GET run 0 copy)
  list(GET run 1 tz)
  list(GET run 2 umask)
  set(copy ${WORK_DIR}/${copy})
  file(MAKE_DIRECTORY ${copy})
  file(COPY ${sources} DESTINATION ${copy})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${epoch} TZ=${tz}
      sh -c "umask $1 && \"$0\" --preset package && \"$0\" --build --preset package"
      ${CMAKE_COMMAND} ${umask}
    WORKING_DIRECTORY ${copy}
    OUTPUT_FILE ${copy}.log ERROR_FILE ${copy}.log
    RESULT_VARIABLE failed TIMEOUT 1500)
  if(failed)
    file(READ ${copy}.log log)
    message(FATAL_ERROR "the package build in ${copy} failed (${failed}):\n${log}")
  endif()
  list(APPEND folders ${copy}/build/package)
endforeach()

set(differ "")
foreach(name IN LISTS FILES)
  set(hashes "")
  foreach(folder IN LISTS folders)
    file(SHA256 ${folder}/${name} hash)
    list(APPEND hashes ${hash})
  endforeach()
  list(REMOVE_DUPLICATES hashes)
  list(LENGTH hashes count)
  if(count GREATER 1)
    list(APPEND differ ${name})
  endif()
endforeach()
list(JOIN folders "\n  " folders)
if(differ)
  list(JOIN differ ", " differ)
  message(FATAL_ERROR "not reproducible: ${differ} differ between\n  ${folders}\n"
    "(the copies are kept in ${WORK_DIR} to compare)")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
list(JOIN FILES ", " FILES)
message(STATUS "${FILES} are identical in\n  ${folders}")
