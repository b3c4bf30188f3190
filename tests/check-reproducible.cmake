# Configures and builds (Release) twice more, from copies of the sources in two different folders,
# one after the other, with another time zone and umask each time, and requires FILES (paths in
# the build folder) to be byte-identical in both copies, and in REFERENCE_DIR when it is given.
# Only configure and build: the copies run no tests.
#
# cmake -D SOURCE_DIR=... -D WORK_DIR=... -D "CONFIGURE=arg|arg|..." -D "FILES=path|path|..."
#       [-D REFERENCE_DIR=...] -P check-reproducible.cmake

cmake_minimum_required(VERSION 3.25)
include(${SOURCE_DIR}/cmake/package/SourceDateEpoch.cmake)
string(REPLACE "|" ";" CONFIGURE "${CONFIGURE}")
string(REPLACE "|" ";" FILES "${FILES}")

# The copies are no git checkouts: they get the time this checkout has.
source_date_epoch(epoch ${SOURCE_DIR})

# Runs one step of a copy's build with its time zone and umask; stops with its output if it fails.
function(run_step copy tz umask)
  set(command ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${epoch} TZ=${tz})
  if(CMAKE_HOST_UNIX)
    # The umask is the shell's to set.
    list(APPEND command sh -c "umask ${umask} && exec \"$0\" \"$@\"")
  endif()
  execute_process(COMMAND ${command} ${ARGN} WORKING_DIRECTORY ${copy}
    OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE failed TIMEOUT 1500)
  if(failed)
    message(FATAL_ERROR "${log}\nin ${copy} (${failed}): ${ARGN}")
  endif()
endfunction()

file(GLOB sources LIST_DIRECTORIES true ${SOURCE_DIR}/* ${SOURCE_DIR}/.*)
list(FILTER sources EXCLUDE REGEX "/(build|\\.git|\\.|\\.\\.)$")

file(REMOVE_RECURSE ${WORK_DIR})
set(folders ${REFERENCE_DIR})
foreach(run "first;UTC;022" "another/deeper/second;Asia/Tokyo;077")
  list(GET run 0 copy)
  list(GET run 1 tz)
  list(GET run 2 umask)
  set(copy ${WORK_DIR}/${copy})
  file(MAKE_DIRECTORY ${copy})
  file(COPY ${sources} DESTINATION ${copy})
  run_step(${copy} ${tz} ${umask} ${CMAKE_COMMAND} -S ${copy} -B ${copy}/build ${CONFIGURE})
  run_step(${copy} ${tz} ${umask} ${CMAKE_COMMAND} --build ${copy}/build --config Release)
  list(APPEND folders ${copy}/build)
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
message(STATUS "${FILES}: identical in\n  ${folders}")
