# Usage: cmake -D SOURCE_DIR=... -D VERSION=... -D RELEASE_VERSION=...
#        -D "MANUALS=platform=page;..." -D WORK_DIR=... -P check-manual-page.cmake
# The page that each platform's build made, which its archive and Debian package carry, is the
# page of these sources as made now: the version that the packing gives the release files (from
# project()'s VERSION, RELEASE_VERSION) and the day of the packing's time,
# where a reader sees them (the page's last line, as man shows it). It renders, as the packing
# renders it, with no warning from groff -ww.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/packing/SourceDateEpoch.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/packing/Manual.cmake)
set(version ${RELEASE_VERSION})
file(REMOVE_RECURSE ${WORK_DIR})
set(page ${WORK_DIR}/matrix-printer.1)
execute_process(COMMAND ${CMAKE_COMMAND} -D SOURCE_DIR=${SOURCE_DIR} -D VERSION=${VERSION}
    -D OUTPUT=${page} -P ${SOURCE_DIR}/cmake/ManualPage.cmake
  RESULT_VARIABLE failed ERROR_VARIABLE said TIMEOUT 120)
if(failed)
  message(FATAL_ERROR "The manual page could not be made: ${said}")
endif()
render_manual(text ${page})
source_date_epoch(epoch ${SOURCE_DIR})
set(ENV{SOURCE_DATE_EPOCH} ${epoch})
string(TIMESTAMP date "%Y-%m-%d" UTC)
string(STRIP "${text}" footer)
string(REGEX MATCH "[^\n]+$" footer "${footer}")
string(REGEX REPLACE "[.+]" "[\\0]" version_pattern "${version}")
if(NOT footer MATCHES "^matrix-printer ${version_pattern} +${date} +MATRIX-PRINTER\\(1\\)$")
  message(FATAL_ERROR "The manual page ends '${footer}', which does not give the version "
    "${version} and the date ${date}")
endif()
file(READ ${page} expected)
set(platforms "")
foreach(entry IN LISTS MANUALS)
  string(REGEX MATCH "^([^=]+)=(.+)$" entry "${entry}")
  set(platform ${CMAKE_MATCH_1})
  set(manual ${CMAKE_MATCH_2})
  list(APPEND platforms ${platform})
  file(READ ${manual} made)
  if(NOT made STREQUAL expected)
    get_filename_component(build ${manual} DIRECTORY)
    message(FATAL_ERROR "${manual}, the page of ${platform}'s archive, is not the one "
      "these sources make now (${page}): build ${build} again")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
message(STATUS "The manual page of ${platforms} gives version ${version} and date ${date}, and "
  "renders without warnings")
