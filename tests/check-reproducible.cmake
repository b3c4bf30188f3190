# Configures and builds (Release) twice more, from copies of the checkout's tracked files in other
# folders, and requires FILES (paths in a build folder) to be byte-identical to those in
# REFERENCE_DIR, the build folder that ships them. Only configure and build: the copies run no
# tests.
#
# cmake -D SOURCE_DIR=... -D WORK_DIR=... -D REFERENCE_DIR=... -D "CONFIGURE=arg;arg;..."
#       -D "FILES=path;path;..." -P check-reproducible.cmake

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/SameBytes.cmake)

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

function(build_copy copy varied)
  foreach(file IN LISTS tracked)
    # A tracked file deleted in the working tree is not part of what is built.
    if(EXISTS ${SOURCE_DIR}/${file})
      get_filename_component(folder ${copy}/${file} DIRECTORY)
      file(COPY ${SOURCE_DIR}/${file} DESTINATION ${folder})
    endif()
  endforeach()
  foreach(step "-S;${copy};-B;${copy}/build;${CONFIGURE}" "--build;${copy}/build;--config;Release")
    run(COMMAND ${varied} ${CMAKE_COMMAND} ${step} WORKING_DIRECTORY ${copy} TIMEOUT 1500)
  endforeach()
  set(made ${copy}/build PARENT_SCOPE)
endfunction()

require_same_bytes(build_copy ${REFERENCE_DIR} ${WORK_DIR} ${FILES})
