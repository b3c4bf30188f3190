# Usage: cmake -D SOURCE_DIR=... -D VERSION=... -D OUTPUT=... -P ManualPage.cmake
# The manual page from doc/matrix-printer.1.in, with the version that the release files go by
# (ReleaseVersion.cmake, from project()'s VERSION) and, as its date,
# the day of the time that the release archives' files carry (SourceDateEpoch.cmake), so that a
# version bump or a new commit leaves no stale page behind. Run at every build rather than at
# configure time, since a commit changes the date without configuring again; the page is rewritten
# only when its text changes.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/packing/SourceDateEpoch.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/ReleaseVersion.cmake)
source_date_epoch(epoch ${SOURCE_DIR} UNDATED_REASON why)
if(epoch STREQUAL "")
  set(date "")
  message(STATUS "${OUTPUT} goes undated: ${why}")
else()
  # string(TIMESTAMP) gives the time of SOURCE_DATE_EPOCH when that is set.
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
  string(TIMESTAMP date "%Y-%m-%d" UTC)
endif()
release_version(version ${SOURCE_DIR} ${VERSION} UNKNOWN_REASON unknown)
if(unknown)
  message(STATUS "${OUTPUT} gives version ${VERSION}, whatever came after it: ${unknown}")
endif()
configure_file(${SOURCE_DIR}/doc/matrix-printer.1.in ${OUTPUT} @ONLY)
