# Usage: cmake -D TABLE=<packing.cmake> -D PACKING_DIR=... -D PLATFORM=... -D WORK_DIR=...
#        -D PROGRAM=<entry in the archive> -P check-deb.cmake
# Checks a platform's Debian package (check-deb.py) against its archive and against what the
# program links, read again from its linker map, and its offer against the build's link.txt.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/Run.cmake)
include(${TABLE})
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/packing/Common.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
record_links(${PLATFORM} ${WORK_DIR}/record.json)
if(record_links_failed)
  message(FATAL_ERROR "${record_links_said}")
endif()
# The packing's own reading of what is under the LGPL.
run(COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${CMAKE_CURRENT_LIST_DIR}/../../cmake/packing
  ${python} ${CMAKE_CURRENT_LIST_DIR}/check-deb.py --deb ${PACKING_DIR}/${${PLATFORM}_deb}
  --archive ${PACKING_DIR}/${${PLATFORM}_name}.${${PLATFORM}_kind}
  --program-in-archive ${PROGRAM} --record ${WORK_DIR}/record.json --sources ${sources_archive}
  --link-line ${${PLATFORM}_link} --changelog ${changelog} --version ${version}
  --maintainer ${maintainer} --homepage ${homepage} --licences ${licence_policy})
message(STATUS "${run_output}")
file(REMOVE_RECURSE ${WORK_DIR})
