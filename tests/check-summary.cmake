# scripts/test's summary, from a JUnit file that this ctest writes of a small suite: a GoogleTest
# skip keeps its reason, a case that ctest could not run (its fixture failed) is a failure and not
# a skip, as is a suite without results, a required check that did not run (named), and a folder
# configured without the maintainers' checks; the components behind Debian's newest come before
# the last line, and the exit status says whether anything failed. scripts/test's stages come
# first, each with its result: one that failed while its suites passed counts as a failure, and a
# suite that could not run says why. Then the results are forgotten, as scripts/test does before a
# run.
#
# cmake -D SOURCE_DIR=... -D PYTHON=<Debian's python3> -D WORK_DIR=... -P check-summary.cmake

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/Run.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
set(build ${WORK_DIR}/build)
# What a GoogleTest case prints when it skips, the line ctest's skip expression looks for last.
file(WRITE ${WORK_DIR}/skip.txt "[ RUN      ] Cases/ProgramRun.full/0\n"
  "/src/tests/blackbox_test.cpp:454: Skipped\nno device that fails every write here\n\n"
  "[  SKIPPED ] Cases/ProgramRun.full/0 (0 ms)\n")
file(WRITE ${WORK_DIR}/src/CMakeLists.txt "cmake_minimum_required(VERSION 3.25)
project(summary-fixture NONE)
enable_testing()
add_test(NAME passes COMMAND \${CMAKE_COMMAND} -E true)
add_test(NAME \"full  # GetParam() = full\" COMMAND \${CMAKE_COMMAND} -E cat ${WORK_DIR}/skip.txt)
set_tests_properties(\"full  # GetParam() = full\" PROPERTIES
  SKIP_REGULAR_EXPRESSION \"\\\\[  SKIPPED \\\\]\")
add_test(NAME setup COMMAND \${CMAKE_COMMAND} -E false)
set_tests_properties(setup PROPERTIES FIXTURES_SETUP ready)
add_test(NAME needs-setup COMMAND \${CMAKE_COMMAND} -E true)
set_tests_properties(needs-setup PROPERTIES FIXTURES_REQUIRED ready)
")
run(COMMAND ${CMAKE_COMMAND} -S ${WORK_DIR}/src -B ${build})
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${build} --output-junit junit.xml
  OUTPUT_QUIET ERROR_QUIET TIMEOUT 120)
# A table of one platform, "fixture", whose folder is ${build}; its required checks given once
# for every tarball's suite, once by its name.
file(WRITE ${WORK_DIR}/table.json
  "{\"platforms\": [{\"name\": \"fixture\", \"preset\": \"build\", \"kind\": \"tar.gz\"}]}\n")
file(WRITE ${WORK_DIR}/required.txt "# the fixture's\n{tarball-platform}: dropped\nfixture: passes\n")
file(WRITE ${WORK_DIR}/behind.txt "glibc 2.36-9+deb12u13 (Debian has 2.36-9+deb12u14)\n")

execute_process(COMMAND ${PYTHON} ${SOURCE_DIR}/scripts/summary.py --checked fixture
    --table ${WORK_DIR}/table.json --required ${WORK_DIR}/required.txt --behind ${WORK_DIR}/behind.txt
    fixture=${build} absent=${WORK_DIR}/absent
  OUTPUT_VARIABLE said ERROR_VARIABLE said RESULT_VARIABLE status TIMEOUT 300)
set(expected "What ran:
  fixture: 1 passed, 4 failed, 1 skipped
    skipped full: no device that fails every write here
    FAILED setup
    FAILED needs-setup (not run: Fixture dependency failed)
    FAILED: dropped did not run (${build}/junit.xml has no case of that name: is it still \
registered?), and ${WORK_DIR}/required.txt requires it of fixture
    FAILED: ${build} was configured without the maintainers' checks \
(MATRIX_PRINTER_MAINTAINER_CHECKS=), so they did not run
  absent: 0 passed, 1 failed, 0 skipped
    FAILED: did not run (no ${WORK_DIR}/absent/junit.xml)

Linked components behind Debian's newest:
  glibc 2.36-9+deb12u13 (Debian has 2.36-9+deb12u14)

summary: 1 passed, 5 failed, 1 skipped
")
if(NOT said STREQUAL expected OR NOT status EQUAL 1)
  message(FATAL_ERROR "The summary (exit status ${status}) said:\n${said}\nnot:\n${expected}")
endif()
# A suite that passed, in a stage that failed all the same (its configure, say), and a stage that
# could not run; and --passed, by which scripts/test asks whether the packing made its packages.
set(good ${WORK_DIR}/good)
file(WRITE ${WORK_DIR}/good-src/CMakeLists.txt "cmake_minimum_required(VERSION 3.25)
project(summary-good NONE)
enable_testing()
add_test(NAME passes COMMAND \${CMAKE_COMMAND} -E true)
")
run(COMMAND ${CMAKE_COMMAND} -S ${WORK_DIR}/good-src -B ${good})
run(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${good} --output-junit junit.xml)
set(why "it needs what configured makes, and that stage failed")
execute_process(COMMAND ${PYTHON} ${SOURCE_DIR}/scripts/summary.py --table ${WORK_DIR}/table.json
    --stage "built|0|good" --stage "configured|2|good" --stage "waited|not run: ${why}|later"
    --not-run "later=${why}" good=${good} later=${WORK_DIR}/absent
  OUTPUT_VARIABLE said ERROR_VARIABLE said RESULT_VARIABLE status TIMEOUT 300)
set(expected "Stages:
  built: passed
  configured: FAILED (exit status 2)
    no case of its suites failed, so the stage itself counts as one failure: its output above \
says why
  waited: FAILED (not run: ${why})

What ran:
  good: 1 passed, 0 failed, 0 skipped
  later: 0 passed, 1 failed, 0 skipped
    FAILED: did not run: ${why}

summary: 1 passed, 2 failed, 0 skipped
")
if(NOT said STREQUAL expected OR NOT status EQUAL 1)
  message(FATAL_ERROR "The summary of stages (exit status ${status}) said:\n${said}\nnot:\n${expected}")
endif()
foreach(case "${good};passes;0" "${build};setup;1" "${build};needs-setup;1" "${WORK_DIR}/absent;passes;1")
  list(GET case 0 folder)
  list(GET case 1 name)
  list(GET case 2 wanted)
  execute_process(COMMAND ${PYTHON} ${SOURCE_DIR}/scripts/summary.py --passed ${folder} ${name}
    RESULT_VARIABLE status TIMEOUT 60)
  if(NOT status EQUAL wanted)
    message(FATAL_ERROR "summary.py --passed ${folder} ${name} exited ${status}, not ${wanted}")
  endif()
endforeach()

# The next run starts without this one's results: the platforms' folders too, from their table.
run(COMMAND ${PYTHON} ${SOURCE_DIR}/scripts/summary.py --forget --table ${WORK_DIR}/table.json
  --packing ${WORK_DIR} platforms)
if(EXISTS ${build}/junit.xml)
  message(FATAL_ERROR "summary.py --forget left ${build}/junit.xml, the platform's earlier results")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
message(STATUS "The summary counts what ctest did not run as failed, keeps each skip's reason, "
  "reports each stage and counts a failed one whose cases passed, says why a suite did not run, "
  "and forgets a run's results, the platforms' too")
