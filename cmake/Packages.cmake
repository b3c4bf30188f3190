# The release archives: the program built for each platform we ship, with its README and
# LICENSE, packed reproducibly, and SHA256SUMS beside them, all in this build folder
# (build/package with the `package` preset). Made and tested on a Linux x86-64 host.
include(ExternalProject)

if(NOT CMAKE_HOST_SYSTEM_NAME STREQUAL "Linux" OR NOT CMAKE_HOST_SYSTEM_PROCESSOR STREQUAL "x86_64")
  message(FATAL_ERROR "The packages are made on an x86-64 Linux host")
endif()
if(NOT CMAKE_BUILD_TYPE STREQUAL "Release")
  message(FATAL_ERROR "The packages hold this folder's own program: configure it as Release")
endif()

set(package_dir ${CMAKE_BINARY_DIR})
set(package_platforms linux-x86_64 linux-aarch64 windows-x86_64)
# linux-x86_64 is this build folder's own program; the others are cross-built in folders of their own.
set(package_linux-aarch64_args
  -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/toolchains/aarch64-linux-gnu.cmake)
# Flat, beside the .exe, as Windows programs are unpacked.
set(package_windows-x86_64_args
  -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/toolchains/x86_64-w64-mingw32.cmake
  -DCMAKE_INSTALL_BINDIR=. -DCMAKE_INSTALL_DOCDIR=.)

set(package_archives "")
set(package_commands "")
foreach(platform IN LISTS package_platforms)
  if(platform MATCHES "^windows")
    set(package_${platform} matrix-printer-${PROJECT_VERSION}-${platform}.zip)
  else()
    set(package_${platform} matrix-printer-${PROJECT_VERSION}-${platform}.tar.gz)
  endif()
  list(APPEND package_archives ${package_${platform}})

  set(platform_dir ${CMAKE_BINARY_DIR}/platforms/${platform})
  if(platform STREQUAL "linux-x86_64")
    set(build_dir ${CMAKE_BINARY_DIR})
    set(package_target_${platform} matrix-printer)
  else()
    set(build_dir ${platform_dir}/build)
    set(package_target_${platform} package-${platform})
    ExternalProject_Add(package-${platform}
      SOURCE_DIR ${PROJECT_SOURCE_DIR}
      PREFIX ${platform_dir}
      BINARY_DIR ${build_dir}
      CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF ${package_${platform}_args}
      BUILD_ALWAYS ON
      INSTALL_COMMAND "")
  endif()
  list(APPEND package_commands
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DBUILD_DIR=${build_dir}
            -DSTAGE_DIR=${platform_dir}/stage -DARCHIVE=${package_dir}/${package_${platform}}
            -P ${PROJECT_SOURCE_DIR}/cmake/package/archive.cmake)
endforeach()

# "|" between the names: a ";" would split the argument in two.
string(REPLACE ";" "|" package_archive_args "${package_archives}")
list(JOIN package_archives ", " package_archive_names)
add_custom_target(packages ALL
  ${package_commands}
  COMMAND ${CMAKE_COMMAND} -DPACKAGE_DIR=${package_dir} -DARCHIVES=${package_archive_args}
          -P ${PROJECT_SOURCE_DIR}/cmake/package/sha256sums.cmake
  COMMENT "Packing ${package_archive_names} and SHA256SUMS"
  VERBATIM)
foreach(platform IN LISTS package_platforms)
  add_dependencies(packages ${package_target_${platform}})
endforeach()

if(BUILD_TESTING)
  include(${PROJECT_SOURCE_DIR}/tests/package/tests.cmake)
endif()
