# Configures and builds (Release) twice more, under reprotest's variations, from copies of the
# checkout's tracked files in folders of reprotest's, and requires FILES (paths in a build folder)
# to be byte-identical to those in REFERENCE_DIR, the build folder that ships them, showing how any
# differs by diffoscope. Only configure and build: the copies run no tests.
#
# cmake -D SOURCE_DIR=... -D WORK_DIR=... -D REFERENCE_DIR=... -D "CONFIGURE=arg;arg;..."
#       -D "FILES=path;path;..." -D DIFFOSCOPE=... [-D "DIFFOSCOPE_OPTIONS=arg;..."]
#       [-D REPROTEST=... -D FAKETIME=... -D DISORDERFS=...] -P check-reproducible.cmake

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/SameBytes.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
run(COMMAND ${CMAKE_COMMAND} -D SOURCE_DIR=${SOURCE_DIR} -D DESTINATION=${WORK_DIR}/checkout
  -D GIT_EXECUTABLE=${GIT_EXECUTABLE} -P ${CMAKE_CURRENT_LIST_DIR}/copy-checkout.cmake)

# The words of a shell command, each quoted.
set(build "")
foreach(word ${CMAKE_COMMAND} -S . -B build ${CONFIGURE} && ${CMAKE_COMMAND} --build build
    --config Release)
  if(word STREQUAL "&&")
    string(APPEND build " &&")
  else()
    string(REPLACE "'" "'\\''" word "${word}")
    string(APPEND build " '${word}'")
  endif()
endforeach()
require_same_bytes("${build}" ${WORK_DIR}/checkout build ${REFERENCE_DIR} ${WORK_DIR} ${FILES})
