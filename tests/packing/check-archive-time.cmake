# Usage: cmake -D SOURCE_DIR=... -D PYTHON=... -D WORK_DIR=... -P check-archive-time.cmake
# The rules of the archives' time, each tried in a fresh process: the environment's
# SOURCE_DATE_EPOCH rounded down to an even second, a time a zip cannot hold refused, a checkout
# whose last commit git cannot read refused (and left undated, with the reason, when the caller takes
# that), and the fixed time for sources that are not a checkout. The packing (pack.py) keeps the
# same rules as the manual page's build (SourceDateEpoch.cmake): each case is put to both.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/Run.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/Cases.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/sources)
# A checkout with no commit yet: git refuses to tell a last commit's time.
run(COMMAND git init -q ${WORK_DIR}/checkout)
file(WRITE ${WORK_DIR}/epoch.cmake "include(${SOURCE_DIR}/cmake/packing/SourceDateEpoch.cmake)
if(MODE)
  source_date_epoch(epoch \${DIR} UNDATED_REASON why)
  message(\"why=\${why}\")
else()
  source_date_epoch(epoch \${DIR})
endif()
message(\"epoch=\${epoch}\")\n")
file(WRITE ${WORK_DIR}/epoch.py "import sys
sys.path.insert(0, '${SOURCE_DIR}/cmake/packing')
import pack
try:
    print(f'epoch={pack.source_date_epoch(sys.argv[1])}')
except pack.Stop as stop:
    sys.exit(str(stop))
")

# SOURCE_DATE_EPOCH (- for unset), the folder, whether git is on PATH, and what must be said; then
# the same asked for the reason it would go undated, as the manual page of the program's own
# build asks it.
foreach(case
    "1700000001;sources;git;epoch=1700000000"
    "1700000000;sources;git;epoch=1700000000"
    "315532800;sources;git;epoch=315532800"
    "4354819199;sources;git;epoch=4354819198"
    "315532799;sources;git;not a time that a zip can store"
    "4354819200;sources;git;not a time that a zip can store"
    "1.5e9;sources;git;not a time that a zip can store"
    "-;sources;git;epoch=315532800"
    "-;checkout;git;git cannot tell the time of the last commit"
    "-;checkout;no git;git, which tells the time of its last commit, is not installed"
    "-;checkout;no git;UNDATED;why=.*git, which tells the time of its last commit, is not installed.* epoch=$"
    "-;checkout;git;UNDATED;why=git cannot tell the time of the last commit.*epoch=$"
    "1700000001;checkout;no git;UNDATED;why= epoch=1700000000")
  list(GET case 0 value)
  list(GET case 1 folder)
  list(GET case 2 git)
  list(GET case -1 expected)
  set(mode "")
  list(LENGTH case fields)
  if(fields EQUAL 5)
    list(GET case 3 mode)
  endif()
  set(environment --unset=SOURCE_DATE_EPOCH)
  if(NOT value STREQUAL "-")
    set(environment SOURCE_DATE_EPOCH=${value})
  endif()
  if(git STREQUAL "no git")
    list(APPEND environment PATH=/nonexistent)
  endif()
  run_script(ENVIRONMENT ${environment}
    COMMAND ${CMAKE_COMMAND} -D DIR=${WORK_DIR}/${folder} -D MODE=${mode}
      -P ${WORK_DIR}/epoch.cmake)
  if(NOT said MATCHES "${expected}" OR (status AND expected MATCHES "epoch="))
    case_failed("SOURCE_DATE_EPOCH ${value}, ${folder}, ${git} ${mode}: "
      "wanted '${expected}', got: ${said}")
  endif()
  if(NOT mode)
    run_script(ENVIRONMENT ${environment}
      COMMAND ${PYTHON} ${WORK_DIR}/epoch.py ${WORK_DIR}/${folder})
    if(NOT said MATCHES "${expected}" OR (status AND expected MATCHES "epoch="))
      case_failed("pack.py, SOURCE_DATE_EPOCH ${value}, ${folder}, ${git}: "
        "wanted '${expected}', got: ${said}")
    endif()
  endif()
endforeach()
end_cases("The archive time breaks its rules" "The archive time keeps its rules")
file(REMOVE_RECURSE ${WORK_DIR})
