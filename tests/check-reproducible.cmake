# Configures and builds (Release) twice more, from copies of the checkout's tracked files in two
# other folders, one after the other, with another time zone and umask each time, and requires
# FILES (paths in a build folder) to be byte-identical in both copies and in REFERENCE_DIR, the
# build folder that ships them. Only configure and build: the copies run no tests.
#
# cmake -D SOURCE_DIR=... -D WORK_DIR=... -D REFERENCE_DIR=... -D "CONFIGURE=arg;arg;..."
#       -D "FILES=path;path;..." -P check-reproducible.cmake

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/Run.cmake)

# The tracked files, not a listing of the folder: a build folder inside it, whatever its name,
# and anything else lying there is not part of the sources.
find_program(GIT_EXECUTABLE git)
if(NOT GIT_EXECUTABLE OR NOT EXISTS ${SOURCE_DIR}/.git)
  message(FATAL_ERROR "${SOURCE_DIR}: copies are made of a git checkout's tracked files; this "
    "needs git and a checkout")
endif()
# Names as they are, not quoted octal escapes; CMake strings cannot hold the NULs of -z.
run(COMMAND ${GIT_EXECUTABLE} -c core.quotePath=off -C ${SOURCE_DIR} ls-files)
string(REGEX REPLACE "\n$" "" tracked "${run_output}")
string(REPLACE "\n" ";" tracked "${tracked}")

file(REMOVE_RECURSE ${WORK_DIR})
set(folders ${REFERENCE_DIR})
foreach(copy "first;UTC;022" "another/deeper/second;Asia/Tokyo;077")
  list(GET copy 1 tz)
  list(GET copy 2 umask)
  list(GET copy 0 copy)
  set(copy ${WORK_DIR}/${copy})
  foreach(file IN LISTS tracked)
    # A tracked file deleted in the working tree is not part of what is built.
    if(EXISTS ${SOURCE_DIR}/${file})
      get_filename_component(folder ${copy}/${file} DIRECTORY)
      file(COPY ${SOURCE_DIR}/${file} DESTINATION ${folder})
    endif()
  endforeach()
  set(shell "")
  if(CMAKE_HOST_UNIX)
    # The umask is the shell's to set.
    set(shell sh -c "umask ${umask} && exec \"$0\" \"$@\"")
  endif()
  foreach(step "-S;${copy};-B;${copy}/build;${CONFIGURE}" "--build;${copy}/build;--config;Release")
    run(COMMAND ${CMAKE_COMMAND} -E env TZ=${tz} ${shell} ${CMAKE_COMMAND} ${step}
      WORKING_DIRECTORY ${copy} TIMEOUT 1500)
  endforeach()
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
