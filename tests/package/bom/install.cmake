# Usage: cmake -D NPM=... -D DIR=... -P install.cmake
# Installs the document validator (validate.cjs and exactly the packages package-lock.json
# records, their integrity hashes checked, no install scripts run) into DIR, npm's cache too.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../../cmake/Run.cmake)
file(MAKE_DIRECTORY ${DIR})
file(COPY ${CMAKE_CURRENT_LIST_DIR}/package.json ${CMAKE_CURRENT_LIST_DIR}/package-lock.json
  ${CMAKE_CURRENT_LIST_DIR}/validate.cjs DESTINATION ${DIR})
run(COMMAND ${NPM} ci --ignore-scripts --no-audit --no-fund --loglevel=error --cache ${DIR}/npm-cache
  WORKING_DIRECTORY ${DIR} OUTPUT_QUIET TIMEOUT 600)
message(STATUS "The CycloneDX validator is installed in ${DIR}")
