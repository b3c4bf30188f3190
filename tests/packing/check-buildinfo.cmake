# Usage: cmake -D SOURCE_DIR=... -D TABLE=<packing.cmake> -D PACKING_DIR=... -D WORK_DIR=...
#        -D GENBUILDINFO=<dpkg-genbuildinfo> -P check-buildinfo.cmake
# Checks the .buildinfo (check-buildinfo.py) against the release files beside it, dpkg's records,
# and what the programs link, read again from their linker maps.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/Run.cmake)
include(${TABLE})
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/packing/Common.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
record_every_link(records ${WORK_DIR})
set(built ${release_files})
list(REMOVE_ITEM built ${buildinfo})
list(TRANSFORM built PREPEND "--file;")
run(COMMAND ${python} ${CMAKE_CURRENT_LIST_DIR}/check-buildinfo.py
  --buildinfo ${PACKING_DIR}/${buildinfo} --folder ${PACKING_DIR} ${built} ${records}
  --packages ${SOURCE_DIR}/scripts/packages/program
  --packages ${SOURCE_DIR}/scripts/packages/maintainer --version ${debian_version}
  --genbuildinfo ${GENBUILDINFO} --work ${WORK_DIR})
message(STATUS "${run_output}")
file(REMOVE_RECURSE ${WORK_DIR})
