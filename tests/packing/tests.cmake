# Each platform's suite, in its folder of this folder's; then the packing, of the programs whose
# suites passed; then the release files tested as a user receives them: each archive unpacked into
# a fresh folder and its program run there (under Wine or QEMU when it is not for this machine),
# each bill of materials validated and held against its archive, its notices and its program's
# link, each Debian package checked by lintian and against its archive, the LGPL sources unpacked,
# the .buildinfo held against dpkg's records, SHA256SUMS checked, the packing repeated elsewhere
# to show it is reproducible; and the archive time's rules, the manual page, and what the packing
# refuses. Included by cmake/Packing.cmake, which has read the table of the platforms
# (cmake/platforms.json).
include(${PROJECT_SOURCE_DIR}/cmake/Wine.cmake)
if(NOT WINE_EMULATOR)
  message(FATAL_ERROR "The Windows archive is tested under Wine (Debian packages wine, wine64)")
endif()
find_program(SHA256SUM sha256sum REQUIRED)
find_program(LINTIAN lintian)
if(NOT LINTIAN)
  message(FATAL_ERROR "The Debian packages are checked by lintian (Debian package lintian): "
    "install it")
endif()
find_program(DPKG_GENBUILDINFO dpkg-genbuildinfo)
if(NOT DPKG_GENBUILDINFO)
  message(FATAL_ERROR "The .buildinfo is written by dpkg-genbuildinfo (Debian package dpkg-dev): "
    "install it")
endif()
# Where a packing again gives other bytes, diffoscope shows how.
find_program(DIFFOSCOPE diffoscope)
if(NOT DIFFOSCOPE)
  message(FATAL_ERROR "The reproducibility check shows each difference by diffoscope (Debian "
    "package diffoscope-minimal): install it")
endif()
find_program(JQ jq)
if(NOT JQ)
  message(FATAL_ERROR "The release's own check of what it publishes reads the bills of materials "
    "with jq (Debian package jq): install it")
endif()
find_program(NODE NAMES node nodejs)
find_program(NPM npm)
if(NOT NODE OR NOT NPM)
  message(FATAL_ERROR "The bills of materials are validated with Node.js and npm (Debian "
    "packages nodejs and npm): install them")
endif()
set(checks ${CMAKE_CURRENT_LIST_DIR})
set(python ${MATRIX_PRINTER_PYTHON})
set(scripts ${PROJECT_SOURCE_DIR}/cmake/packing)
# What every release file is called, from the table as this file reads it (cmake/Packing.cmake),
# not as the packing names them: the checks hold the two to each other. The .buildinfo is named by
# this host's Debian architecture, where everything is built.
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE build_architecture
  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed TIMEOUT 60)
if(failed OR build_architecture STREQUAL "")
  message(FATAL_ERROR "dpkg --print-architecture says nothing: the packing runs on Debian")
endif()
set(sources_archive matrix-printer-${release_version}-lgpl-sources.tar)
set(release_files ${sources_archive}
  matrix-printer_${debian_version}_${build_architecture}.buildinfo)
set(records "")
foreach(platform IN LISTS platforms)
  list(APPEND release_files ${${platform}_name}.${${platform}_kind} ${${platform}_name}.cdx.json)
  if(${platform}_deb_arch)
    list(APPEND release_files matrix-printer_${debian_version}_${${platform}_deb_arch}.deb)
  endif()
  list(APPEND records --record ${CMAKE_BINARY_DIR}/records/${platform}.json)
endforeach()
list(SORT release_files)

# One at a time: each runs its own tests two at a time, and Wine and qemu are slow to start.
set(suites "")
foreach(platform IN LISTS platforms)
  add_test(NAME platform.${platform}
    COMMAND ${python} ${scripts}/suite.py --packing ${CMAKE_BINARY_DIR} --platform ${platform})
  set_tests_properties(platform.${platform} PROPERTIES RUN_SERIAL ON TIMEOUT 5400
    FIXTURES_SETUP suite-${platform})
  list(APPEND suites suite-${platform})
endforeach()
# The packing, which requires each program's suite to have passed for it.
add_test(NAME packing.pack COMMAND ${python} ${scripts}/pack.py --packing ${CMAKE_BINARY_DIR})
set_tests_properties(packing.pack PROPERTIES TIMEOUT 1800 FIXTURES_REQUIRED "${suites}"
  FIXTURES_SETUP packed)

# The link records that the packing made once and the other checks read: against the maps, dpkg
# and the copyright files, by code of their own.
add_test(NAME packing.records
  COMMAND ${python} ${checks}/check-records.py --packing ${CMAKE_BINARY_DIR})
set_tests_properties(packing.records PROPERTIES TIMEOUT 600)

# Wine's first start in a new prefix takes seconds and talks on stderr: once, up front.
add_test(NAME packing.wineprefix COMMAND ${WINE_EMULATOR} wineboot --init)
set_tests_properties(packing.wineprefix PROPERTIES FIXTURES_SETUP packing-wine TIMEOUT 300)

# CycloneDX's published schema and a validator, from npm by the lock file, into this folder.
set(validator ${CMAKE_BINARY_DIR}/bom-validator)
add_test(NAME packing.bom-validator
  COMMAND bash ${PROJECT_SOURCE_DIR}/tests/node/install.sh ${validator})
set_tests_properties(packing.bom-validator PROPERTIES FIXTURES_SETUP packing-bom TIMEOUT 600)

# What a user finds in each archive: its files, the program among them, and the texts that must
# be their sources with the platform's line ends. By the table alone: a zip is Windows', flat, its
# texts CR LF and the manual page as README.txt, run under Wine; a tarball's program runs here, or
# under qemu-user for another processor (linux-aarch64: qemu-aarch64).
set(manuals "")
foreach(platform IN LISTS platforms)
  set(archive ${CMAKE_BINARY_DIR}/${${platform}_name}.${${platform}_kind})
  set(build ${CMAKE_BINARY_DIR}/${${platform}_preset})
  set(manual ${build}/matrix-printer.1)
  list(APPEND manuals ${platform}=${manual})
  set(launcher "")
  set(wineserver "")
  set(readme "")
  if(${platform}_kind STREQUAL "zip")
    set(top "")
    set(program matrix-printer.exe)
    set(notices THIRD-PARTY-NOTICES.txt)
    set(newline CRLF)
    set(readme README.txt)
    set(texts LICENSE.txt=LICENSE)
    set(launcher ${WINE_EMULATOR})
    set(wineserver ${WINESERVER_COMMAND})
  else()
    set(top ${${platform}_name})
    set(program ${top}/bin/matrix-printer)
    set(notices ${top}/share/doc/matrix-printer/THIRD-PARTY-NOTICES)
    set(newline LF)
    set(texts ${top}/share/man/man1/matrix-printer.1=${manual}
      ${top}/share/doc/matrix-printer/LICENSE=LICENSE)
    string(REGEX REPLACE "^[a-z]+-" "" processor "${platform}")
    if(NOT processor STREQUAL CMAKE_HOST_SYSTEM_PROCESSOR)
      find_program(QEMU_${processor} qemu-${processor})
      if(NOT QEMU_${processor})
        message(FATAL_ERROR "The ${platform} archive's program is run under qemu-${processor} "
          "(Debian package qemu-user): install it")
      endif()
      set(launcher ${QEMU_${processor}})
    endif()
  endif()
  set(arguments "")
  foreach(list texts launcher wineserver)
    list(JOIN ${list} "$<SEMICOLON>" joined)
    list(APPEND arguments "-D${list}=${joined}")
  endforeach()
  add_test(NAME packing.${platform}
    COMMAND ${CMAKE_COMMAND} -D SOURCE_DIR=${PROJECT_SOURCE_DIR} -D ARCHIVE=${archive}
      -D WORK_DIR=${CMAKE_BINARY_DIR}/unpacked/${platform} -D PROGRAM=${program}
      -D NOTICES=${notices} -D README=${readme} -D MANUAL=${manual}
      -D NEWLINE=${newline} ${arguments} -P ${checks}/check-archive.cmake)
  set(fixtures packed)
  if(wineserver)
    list(APPEND fixtures packing-wine)
  endif()
  set_tests_properties(packing.${platform} PROPERTIES FIXTURES_REQUIRED "${fixtures}")
  add_test(NAME packing.${platform}.bom
    COMMAND ${CMAKE_COMMAND} -D ARCHIVE=${archive}
      -D BOM=${CMAKE_BINARY_DIR}/${${platform}_name}.cdx.json -D MAP=${build}/matrix-printer.map
      -D NOTICES=${notices} -D NEWLINE=${newline} -D SOURCES_ARCHIVE=${sources_archive}
      -D WORK_DIR=${CMAKE_BINARY_DIR}/bom/${platform} -D PROGRAM=${program} -D NODE=${NODE}
      -D VALIDATOR=${validator} -D POLICY=${PROJECT_SOURCE_DIR}/cmake/packing/licence-policy.json
      -P ${checks}/check-bom.cmake)
  set_tests_properties(packing.${platform}.bom PROPERTIES FIXTURES_REQUIRED "packed;packing-bom")
  if(${platform}_kind STREQUAL "tar.gz")
    # Its notices' advice for relinking with a changed C library, followed to the letter.
    add_test(NAME packing.${platform}.relink
      COMMAND ${python} ${checks}/check-relink.py --archive ${archive}
        --program-in-archive ${program} --notices-in-archive ${notices} --build ${build}
        --work ${CMAKE_BINARY_DIR}/relink/${platform})
    set_tests_properties(packing.${platform}.relink PROPERTIES FIXTURES_REQUIRED packed
      TIMEOUT 600)
  endif()
  if(${platform}_deb_arch)
    add_test(NAME packing.${platform}.deb
      COMMAND ${python} ${checks}/check-deb.py --packing ${CMAKE_BINARY_DIR}
        --platform ${platform})
    set_tests_properties(packing.${platform}.deb PROPERTIES FIXTURES_REQUIRED packed
      TIMEOUT 900)
  endif()
endforeach()

# The LGPL sources of what the records name, each .dsc unpacked by dpkg-source.
add_test(NAME packing.lgpl-sources
  COMMAND ${python} ${scripts}/sources.py check ${records}
    --archive ${CMAKE_BINARY_DIR}/${sources_archive} --work ${CMAKE_BINARY_DIR}/lgpl-sources)
set_tests_properties(packing.lgpl-sources PROPERTIES TIMEOUT 900)

# What the release workflow checks before it publishes, on what the Linux suite's job uploads: this
# folder's SHA256SUMS and the files it names, gathered as that job gathers them.
add_test(NAME packing.release-assets
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/gather-release-files ${CMAKE_BINARY_DIR}
    ${CMAKE_BINARY_DIR}/release-assets)

add_test(NAME packing.sha256sums
  COMMAND ${CMAKE_COMMAND} "-DRELEASE_FILES=${release_files}" -D PACKING_DIR=${CMAKE_BINARY_DIR}
    -P ${checks}/check-sums.cmake)

# What built the release files: every package at the version dpkg has installed, the closure
# whole, the machine's taints, every file's checksums, the environment as set.
add_test(NAME packing.buildinfo
  COMMAND ${python} ${checks}/check-buildinfo.py --packing ${CMAKE_BINARY_DIR}
    --work ${CMAKE_BINARY_DIR}/buildinfo)
set_tests_properties(packing.buildinfo PROPERTIES TIMEOUT 900)

add_test(NAME packing.reproducible
  COMMAND ${CMAKE_COMMAND} -D SOURCE_DIR=${PROJECT_SOURCE_DIR} -D PYTHON=${python}
    "-DRELEASE_FILES=${release_files}" -D PACKING_DIR=${CMAKE_BINARY_DIR}
    -D WORK_DIR=${CMAKE_BINARY_DIR}/repacked -D DIFFOSCOPE=${DIFFOSCOPE}
    -P ${checks}/check-repack.cmake)
# Two packings under reprotest's variations, each as long as the first.
set_tests_properties(packing.reproducible PROPERTIES TIMEOUT 900)

# The time rules, as SourceDateEpoch.cmake and pack.py each keep them.
add_test(NAME packing.archive-time
  COMMAND ${CMAKE_COMMAND} -D SOURCE_DIR=${PROJECT_SOURCE_DIR} -D PYTHON=${python}
    -D WORK_DIR=${CMAKE_BINARY_DIR}/archive-time -P ${checks}/check-archive-time.cmake)

# The manual page of every platform: of these sources, dated and versioned, and without a warning
# from groff.
add_test(NAME packing.manual-page
  COMMAND ${CMAKE_COMMAND} -D SOURCE_DIR=${PROJECT_SOURCE_DIR} -D VERSION=${PROJECT_VERSION}
    -D RELEASE_VERSION=${release_version} "-DMANUALS=${manuals}" -D WORK_DIR=${CMAKE_BINARY_DIR}/manual-page
    -P ${checks}/check-manual-page.cmake)

# The version the release files go by, before a release, on its tag and after it, as Debian sorts
# it: in a repository of the check's own.
add_test(NAME packing.release-version
  COMMAND ${CMAKE_COMMAND} -D WORK_DIR=${CMAKE_BINARY_DIR}/release-version
    -D DEBIAN_REVISION=${revision} -P ${checks}/check-release-version.cmake)

# The reader of CHANGELOG.md, whose section for the version is the Debian packages' changelog
# and the release's notes, on small changelogs.
add_test(NAME packing.changelog
  COMMAND ${python} ${checks}/check-changelog.py --reader ${PROJECT_SOURCE_DIR}/cmake/packing)
set_tests_properties(packing.changelog PROPERTIES TIMEOUT 60)

add_test(NAME packing.refusals
  COMMAND ${CMAKE_COMMAND} -D SOURCE_DIR=${PROJECT_SOURCE_DIR} -D PYTHON=${python}
    -D PACKING_DIR=${CMAKE_BINARY_DIR} -D WORK_DIR=${CMAKE_BINARY_DIR}/refusals
    -P ${checks}/check-packing-rules.cmake)

# The packing, the refusals' stand-in packing and the repacking share the cache of Debian's
# sources (sources-cache), which each fills under its lock; one at a time, so that none spends its
# own time limit waiting out another's download.
set_tests_properties(packing.pack packing.refusals packing.reproducible PROPERTIES
  RESOURCE_LOCK sources-cache)

# The checks of the whole of what was packed run once the packing has.
set_tests_properties(packing.records packing.lgpl-sources packing.release-assets
  packing.sha256sums packing.buildinfo packing.reproducible PROPERTIES FIXTURES_REQUIRED packed)
