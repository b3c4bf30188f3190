# Usage: cmake -D SOURCE_DIR=... -D PYTHON=... -D "RELEASE_FILES=file;..." -D PACKING_DIR=...
#        -D WORK_DIR=... -D DIFFOSCOPE=... -P check-repack.cmake
# Packs the same programs twice more, into other folders, and requires every release file and
# SHA256SUMS to be byte-identical to PACKING_DIR's, showing how any differs by diffoscope.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../SameBytes.cmake)
set(files SHA256SUMS ${RELEASE_FILES})

function(repack folder varied)
  run(COMMAND ${varied} ${PYTHON} ${SOURCE_DIR}/cmake/packing/pack.py --packing ${PACKING_DIR}
    --out ${folder})
  set(made ${folder} PARENT_SCOPE)
endfunction()

require_same_bytes(repack ${PACKING_DIR} ${WORK_DIR} ${files})
