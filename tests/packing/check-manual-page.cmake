# Usage: cmake -D PAGE=<manual page> -P check-manual-page.cmake
# The page renders, as the packing renders it, with no warning from groff -ww.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/packing/Manual.cmake)
render_manual(text ${PAGE})
message(STATUS "${PAGE} renders without warnings")
