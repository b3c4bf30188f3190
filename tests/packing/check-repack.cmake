# Usage: cmake -D SOURCE_DIR=... -D TABLE=<packing.cmake> -D PACKING_DIR=... -D WORK_DIR=...
#        -D DIFFOSCOPE=... [-D REPROTEST=... -D FAKETIME=... -D DISORDERFS=...]
#        -P check-repack.cmake
# Packs the same programs twice more under reprotest's variations, into folders of reprotest's,
# and requires every release file and SHA256SUMS to be byte-identical to PACKING_DIR's, showing
# how any differs by diffoscope.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../SameBytes.cmake)
include(${TABLE})
set(files SHA256SUMS ${release_files})

# The packing reads only the programs and the checkout, by the paths it is given: what reprotest
# copies is an empty folder, into which it packs.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/empty)
set(repack "")
foreach(word ${CMAKE_COMMAND} -D SOURCE_DIR=${SOURCE_DIR} -D TABLE=${TABLE})
  string(REPLACE "'" "'\\''" word "${word}")
  string(APPEND repack "'${word}' ")
endforeach()
string(APPEND repack "-D \"OUTPUT_DIR=$PWD/out\" -P '${SOURCE_DIR}/cmake/packing/pack.cmake'")
require_same_bytes("${repack}" ${WORK_DIR}/empty out ${PACKING_DIR} ${WORK_DIR} ${files})
