# Copies the tracked files of the git checkout in SOURCE_DIR, as they are in its working tree, into
# DESTINATION: what a fresh clone of it would hold, without a build folder or anything else lying
# there. Symbolic links stay links, and files keep their modes.
#
# cmake -D SOURCE_DIR=... -D DESTINATION=... [-D GIT_EXECUTABLE=...] -P copy-checkout.cmake

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/Run.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/Checkout.cmake)

find_program(GIT_EXECUTABLE git)
if(NOT GIT_EXECUTABLE OR NOT EXISTS ${SOURCE_DIR}/.git)
  message(FATAL_ERROR "${SOURCE_DIR}: copies are made of a git checkout's tracked files; this "
    "needs git (Debian package git) and a checkout")
endif()
# Names as they are, not quoted octal escapes; CMake strings cannot hold the NULs of -z.
checkout_git(git ${GIT_EXECUTABLE} ${SOURCE_DIR})
run(COMMAND ${git} -c core.quotePath=off ls-files)
string(REGEX REPLACE "\n$" "" tracked "${run_output}")
string(REPLACE "\n" ";" tracked "${tracked}")

foreach(file IN LISTS tracked)
  # A tracked file deleted in the working tree is not part of what is built.
  if(EXISTS ${SOURCE_DIR}/${file} OR IS_SYMLINK ${SOURCE_DIR}/${file})
    get_filename_component(folder ${DESTINATION}/${file} DIRECTORY)
    file(COPY ${SOURCE_DIR}/${file} DESTINATION ${folder})
  endif()
endforeach()
