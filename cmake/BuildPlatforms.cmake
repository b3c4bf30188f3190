# Usage: cmake -D SOURCE_DIR=... -D PRESETS=preset,... -D OUTPUT_DIR=...
#        -D MAINTAINER_CHECKS=ON|OFF -P BuildPlatforms.cmake
# The packing folder's build: configures each platform's folder of its own (OUTPUT_DIR/<preset>)
# from its preset, with MATRIX_PRINTER_MAINTAINER_CHECKS set to MAINTAINER_CHECKS, so that a
# folder first made without them cannot pass for one that ran them; and builds it. No developer's
# build folder is touched. First it takes away an earlier packing's release files and SHA256SUMS
# and each platform's earlier results, so that nothing of a run before passes for this one's: the
# suites and the packing are the packing folder's tests.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/Run.cmake)
file(GLOB earlier ${OUTPUT_DIR}/matrix-printer-*.zip ${OUTPUT_DIR}/matrix-printer-*.tar.gz
  ${OUTPUT_DIR}/matrix-printer-*.cdx.json ${OUTPUT_DIR}/matrix-printer-*.tar
  ${OUTPUT_DIR}/matrix-printer_*.deb ${OUTPUT_DIR}/matrix-printer_*.buildinfo
  ${OUTPUT_DIR}/SHA256SUMS)
if(earlier)
  file(REMOVE ${earlier})
endif()
string(REPLACE "," ";" presets "${PRESETS}")
foreach(preset IN LISTS presets)
  set(build ${OUTPUT_DIR}/${preset})
  file(REMOVE ${build}/junit.xml ${build}/suite-passed.sha256)
  run(COMMAND ${CMAKE_COMMAND} --preset ${preset} -B ${build}
      -D MATRIX_PRINTER_MAINTAINER_CHECKS=${MAINTAINER_CHECKS}
    WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_QUIET)
  run(COMMAND ${CMAKE_COMMAND} --build ${build} OUTPUT_QUIET TIMEOUT 3600)
endforeach()
