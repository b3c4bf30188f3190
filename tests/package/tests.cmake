# The release archives tested as a user receives them: unpacked into a fresh folder, each program
# run there (under Wine or QEMU when it is not for this machine), SHA256SUMS checked, and the
# whole set rebuilt twice elsewhere to show it is reproducible. Included by cmake/Packages.cmake.
include(${PROJECT_SOURCE_DIR}/cmake/Wine.cmake)
if(NOT WINE_EMULATOR)
  message(FATAL_ERROR "The Windows archive is tested under Wine (Debian packages wine, wine64)")
endif()
find_program(QEMU_AARCH64 qemu-aarch64 REQUIRED)
find_program(SHA256SUM sha256sum REQUIRED)

# Wine's first start in a new prefix takes seconds and talks on stderr: once, up front.
add_test(NAME package.wineprefix COMMAND ${WINE_EMULATOR} wineboot --init)
set_tests_properties(package.wineprefix PROPERTIES FIXTURES_SETUP package-wine TIMEOUT 300)

set(doc share/doc/matrix-printer)
set(linux_entries bin/matrix-printer ${doc}/LICENSE ${doc}/README)
set(linux_texts ${doc}/README=${PROJECT_SOURCE_DIR}/doc/README.txt
                ${doc}/LICENSE=${PROJECT_SOURCE_DIR}/LICENSE)
foreach(platform IN LISTS package_platforms)
  set(archive ${package_${platform}})
  string(REGEX REPLACE "\\.(zip|tar\\.gz)$" "" top ${archive})
  set(launcher "")
  set(wineserver "")
  if(platform MATCHES "^windows")
    set(program matrix-printer.exe)
    set(entries LICENSE.txt README.txt matrix-printer.exe)
    set(texts README.txt=${PROJECT_SOURCE_DIR}/doc/README.txt LICENSE.txt=${PROJECT_SOURCE_DIR}/LICENSE)
    set(newline CRLF)
    string(REPLACE ";" "|" launcher "${WINE_EMULATOR}")
    string(REPLACE ";" "|" wineserver "${WINESERVER_COMMAND}")
  else()
    set(program ${top}/bin/matrix-printer)
    list(TRANSFORM linux_entries PREPEND ${top}/ OUTPUT_VARIABLE entries)
    list(TRANSFORM linux_texts PREPEND ${top}/ OUTPUT_VARIABLE texts)
    set(newline LF)
    if(platform MATCHES "aarch64")
      set(launcher ${QEMU_AARCH64})
    endif()
  endif()
  string(REPLACE ";" "|" entries "${entries}")
  string(REPLACE ";" "|" texts "${texts}")
  add_test(NAME package.${platform}
    COMMAND ${CMAKE_COMMAND} -DARCHIVE=${package_dir}/${archive}
            -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/unpacked/${platform} -DENTRIES=${entries}
            -DPROGRAM=${program} -DLAUNCHER=${launcher} -DWINESERVER=${wineserver}
            -DNEWLINE=${newline} -DTEXTS=${texts}
            -P ${CMAKE_CURRENT_LIST_DIR}/check-archive.cmake)
  if(platform MATCHES "^windows")
    set_tests_properties(package.${platform} PROPERTIES FIXTURES_REQUIRED package-wine)
  endif()
endforeach()

string(REPLACE ";" "|" archives "${package_archives}")
add_test(NAME package.sha256sums
  COMMAND ${CMAKE_COMMAND} -DPACKAGE_DIR=${package_dir} -DARCHIVES=${archives}
          -P ${CMAKE_CURRENT_LIST_DIR}/check-sums.cmake)

add_test(NAME package.reproducible
  COMMAND ${CMAKE_COMMAND} -D SOURCE_DIR=${PROJECT_SOURCE_DIR} -D CONFIGURE=--preset=package
          -D WORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/reproducible "-D FILES=${archives}|SHA256SUMS"
          -D REFERENCE_DIR=${package_dir} -P ${PROJECT_SOURCE_DIR}/tests/check-reproducible.cmake)
set_tests_properties(package.reproducible PROPERTIES TIMEOUT 1800)
