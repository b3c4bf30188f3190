# Configures and builds (Release) twice more, from copies of the checkout's tracked files in other
# folders, and requires FILES (paths in a build folder) to be byte-identical to those in
# REFERENCE_DIR, the build folder that ships them, showing how any differs by diffoscope. Only
# configure and build: the copies run no tests.
#
# cmake -D SOURCE_DIR=... -D WORK_DIR=... -D REFERENCE_DIR=... -D "CONFIGURE=arg;arg;..."
#       -D "FILES=path;path;..." -D DIFFOSCOPE=... [-D "DIFFOSCOPE_OPTIONS=arg;..."]
#       -P check-reproducible.cmake

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/SameBytes.cmake)

function(build_copy copy varied)
  run(COMMAND ${CMAKE_COMMAND} -D SOURCE_DIR=${SOURCE_DIR} -D DESTINATION=${copy}
    -D GIT_EXECUTABLE=${GIT_EXECUTABLE} -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/copy-checkout.cmake)
  foreach(step "-S;${copy};-B;${copy}/build;${CONFIGURE}" "--build;${copy}/build;--config;Release")
    run(COMMAND ${varied} ${CMAKE_COMMAND} ${step} WORKING_DIRECTORY ${copy} TIMEOUT 1500)
  endforeach()
  set(made ${copy}/build PARENT_SCOPE)
endfunction()

require_same_bytes(build_copy ${REFERENCE_DIR} ${WORK_DIR} ${FILES})
