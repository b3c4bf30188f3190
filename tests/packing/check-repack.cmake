# Usage: cmake -D SOURCE_DIR=... -D PYTHON=... -D "RELEASE_FILES=file;..." -D PACKING_DIR=...
#        -D WORK_DIR=... -D DIFFOSCOPE=... -P check-repack.cmake
# Packs the same programs twice more under reprotest's variations, into folders of reprotest's,
# and requires every release file and SHA256SUMS to be byte-identical to PACKING_DIR's, showing
# how any differs by diffoscope.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../SameBytes.cmake)
set(files SHA256SUMS ${RELEASE_FILES})

# The packing reads only the programs and the checkout, by the paths it is given: what reprotest
# copies is an empty folder, into which it packs.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/empty)
set(repack "")
foreach(word ${PYTHON} ${SOURCE_DIR}/cmake/packing/pack.py --packing ${PACKING_DIR})
  string(REPLACE "'" "'\\''" word "${word}")
  string(APPEND repack "'${word}' ")
endforeach()
string(APPEND repack "--out \"$PWD/out\"")
require_same_bytes("${repack}" ${WORK_DIR}/empty out ${PACKING_DIR} ${WORK_DIR} ${files})
