# Usage: cmake -D TABLE=<packing.cmake> -D PACKING_DIR=... -D WORK_DIR=... -P check-sources.cmake
# The LGPL sources archive beside the release archives holds exactly the Debian sources of the
# LGPL code that each program links, as the programs' own linker maps say, and each .dsc in it
# unpacks with dpkg-source, its files matching it. What is linked is read here from the maps
# again, not from the documents that name the same sources.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/Run.cmake)
include(${TABLE})
set(scripts ${CMAKE_CURRENT_LIST_DIR}/../../cmake/packing)
include(${scripts}/Common.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
record_every_link(records ${WORK_DIR})
run(COMMAND ${python} ${scripts}/sources.py check ${records}
  --archive ${PACKING_DIR}/${sources_archive} --work ${WORK_DIR})
message(STATUS "${run_output}")
file(REMOVE_RECURSE ${WORK_DIR})
