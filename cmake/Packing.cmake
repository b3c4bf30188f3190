# The release files: the program of each platform we ship, built in a folder of this folder's
# own (build/packing/<preset> with the `packing` preset) from the platform's preset, with this
# folder's choice of the maintainers' checks; installed with its manual page or README and
# LICENSE, packed reproducibly only once its suite has passed for it, and SHA256SUMS beside them.
# This folder's build configures and builds the platforms' folders; its tests run each platform's
# suite, then pack, then check what was packed. Made and tested on a Linux x86-64 host, which can
# build and run every platform.
if(NOT CMAKE_HOST_SYSTEM_NAME STREQUAL "Linux" OR NOT CMAKE_HOST_SYSTEM_PROCESSOR STREQUAL "x86_64")
  message(FATAL_ERROR "The release files are packed on an x86-64 Linux host")
endif()
# Debian's Python, whose python3-debian and python3-license-expression read dpkg's records, the
# copyright files and the licences of what each program links, and whose python3-markdown-it
# reads CHANGELOG.md; not another python3 on PATH.
find_program(MATRIX_PRINTER_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(MATRIX_PRINTER_PYTHON)
  execute_process(COMMAND ${MATRIX_PRINTER_PYTHON} -c
      "import debian.copyright, license_expression, markdown_it"
    RESULT_VARIABLE missing OUTPUT_QUIET ERROR_QUIET)
endif()
if(NOT MATRIX_PRINTER_PYTHON OR missing)
  message(FATAL_ERROR "The packing reads what each program links, and CHANGELOG.md, with "
    "Debian's python3 and its packages python3-debian, python3-license-expression and "
    "python3-markdown-it: install them")
endif()
find_program(DPKG_SOURCE dpkg-source)
if(NOT DPKG_SOURCE)
  message(FATAL_ERROR "The LGPL sources are checked with dpkg-source: install Debian's dpkg-dev")
endif()

# Each platform: the preset whose build folder makes its program, and its archive's kind. A zip is
# what Windows users unpack; elsewhere a tarball, which keeps the program's mode.
set(platforms linux-x86_64 linux-aarch64 windows-x86_64)
set(linux-x86_64_preset release)
set(linux-aarch64_preset aarch64)
set(windows-x86_64_preset windows)
foreach(platform IN LISTS platforms)
  set(${platform}_kind tar.gz)
  set(${platform}_name matrix-printer-${PROJECT_VERSION}-${platform})
  # Its bill of materials, published beside its archive.
  set(${platform}_bom ${${platform}_name}.cdx.json)
  # The folder that holds everything in the archive, where the install tree begins.
  set(${platform}_top ${${platform}_name})
  set(${platform}_newline LF)
  set(${platform}_notices share/doc/matrix-printer/THIRD-PARTY-NOTICES)
endforeach()
# Linux users also get a Debian package of each Linux program, by Debian's name of the
# architecture, at the first Debian revision of this version.
set(linux-x86_64_deb_arch amd64)
set(linux-aarch64_deb_arch arm64)
set(debian_version ${PROJECT_VERSION}-1)
# Who maintains the Debian packages and signs their changelog: the project, whoever commits.
set(maintainer "matrix-printer maintainers <maintainers@matrix-printer.example>")
# A zip is flat, as Windows' "Extract all" makes the folder, and its texts have CR LF line ends.
set(windows-x86_64_kind zip)
set(windows-x86_64_top "")
set(windows-x86_64_newline CRLF)
set(windows-x86_64_notices THIRD-PARTY-NOTICES.txt)
# Windows has no man: its zip carries the manual page as text.
set(windows-x86_64_readme README.txt)

# Each platform's preset must be there, with its build and test presets: a platform added to the
# table alone would otherwise fail only once its folder is configured.
file(READ ${PROJECT_SOURCE_DIR}/CMakePresets.json presets)
foreach(kind configurePresets buildPresets testPresets)
  set(${kind} "")
  string(JSON count LENGTH "${presets}" ${kind})
  math(EXPR last "${count} - 1")
  foreach(index RANGE ${last})
    string(JSON name GET "${presets}" ${kind} ${index} name)
    list(APPEND ${kind} ${name})
  endforeach()
endforeach()
foreach(platform IN LISTS platforms)
  set(missing "")
  foreach(kind configurePresets buildPresets testPresets)
    if(NOT ${platform}_preset IN_LIST ${kind})
      list(APPEND missing ${kind})
    endif()
  endforeach()
  if(missing)
    list(JOIN missing ", " missing)
    message(FATAL_ERROR "The platform ${platform} packs the program of the preset "
      "'${${platform}_preset}', which CMakePresets.json lacks (${missing}): add its presets and "
      "its toolchain in cmake/toolchains/, as the README says under How to add a platform")
  endif()
endforeach()

# The table above, for the scripts that pack and check the archives. Each platform's link writes
# a map of what went into its program (CMakeLists.txt), from which the notices and the bill of
# materials (a CycloneDX document beside the archive) are made.
# The licences that a shipped program's linked code may be under.
set(licence_policy ${PROJECT_SOURCE_DIR}/cmake/packing/licence-policy.json)
set(table "set(version ${PROJECT_VERSION})\nset(platforms ${platforms})
set(python ${MATRIX_PRINTER_PYTHON})\nset(licence_policy ${licence_policy})
set(debian_version ${debian_version})
set(maintainer \"${maintainer}\")\nset(homepage ${PROJECT_HOMEPAGE_URL})
set(changelog ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
set(sources_cache ${CMAKE_BINARY_DIR}/sources-cache)\n")
foreach(platform IN LISTS platforms)
  set(build ${CMAKE_BINARY_DIR}/${${platform}_preset})
  # The manual page that the platform's build makes, which its archive carries.
  set(${platform}_manual ${build}/matrix-printer.1)
  string(APPEND table "set(${platform}_preset ${${platform}_preset})\n"
    "set(${platform}_build ${build})\n"
    "set(${platform}_map ${build}/matrix-printer.map)\n"
    "set(${platform}_manual ${${platform}_manual})\n"
    "set(${platform}_link ${build}/CMakeFiles/matrix-printer.dir/link.txt)\n"
    "set(${platform}_kind ${${platform}_kind})\n"
    "set(${platform}_readme ${${platform}_readme})\n"
    "set(${platform}_name ${${platform}_name})\n"
    "set(${platform}_top \"${${platform}_top}\")\n"
    "set(${platform}_newline ${${platform}_newline})\n"
    "set(${platform}_notices ${${platform}_notices})\n"
    "set(${platform}_bom ${${platform}_bom})\n")
  if(${platform}_deb_arch)
    set(${platform}_deb matrix-printer_${debian_version}_${${platform}_deb_arch}.deb)
    string(APPEND table "set(${platform}_deb ${${platform}_deb})\n"
      "set(${platform}_deb_arch ${${platform}_deb_arch})\n")
  endif()
endforeach()
# Everything a release publishes beside SHA256SUMS, by name. What built them, by Debian's name of
# a .buildinfo: the build's architecture is that of this host, the linux-x86_64 row's.
set(sources_archive matrix-printer-${PROJECT_VERSION}-lgpl-sources.tar)
set(buildinfo matrix-printer_${debian_version}_${linux-x86_64_deb_arch}.buildinfo)
set(release_files ${sources_archive} ${buildinfo})
foreach(platform IN LISTS platforms)
  list(APPEND release_files ${${platform}_name}.${${platform}_kind} ${${platform}_bom}
    ${${platform}_deb})
endforeach()
list(SORT release_files)
string(APPEND table "set(sources_archive ${sources_archive})\nset(buildinfo ${buildinfo})\n"
  "set(release_files ${release_files})\n")
set(packing_table ${CMAKE_BINARY_DIR}/packing.cmake)
file(CONFIGURE OUTPUT ${packing_table} CONTENT "${table}")

# The same platforms for the hosted workflows, which attest and publish what they list.
set(listed "[]")
foreach(platform IN LISTS platforms)
  set(entry "{}")
  string(JSON entry SET "${entry}" platform "\"${platform}\"")
  string(JSON entry SET "${entry}" archive "\"${${platform}_name}.${${platform}_kind}\"")
  string(JSON entry SET "${entry}" bom "\"${${platform}_bom}\"")
  string(JSON index LENGTH "${listed}")
  string(JSON listed SET "${listed}" ${index} "${entry}")
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/platforms.json CONTENT "${listed}\n")

set(folders "")
foreach(platform IN LISTS platforms)
  list(APPEND folders ${${platform}_preset})
endforeach()
list(JOIN folders "," folders)
add_custom_target(platforms ALL
  COMMAND ${CMAKE_COMMAND} -D SOURCE_DIR=${PROJECT_SOURCE_DIR} -D TABLE=${packing_table}
    -D OUTPUT_DIR=${CMAKE_BINARY_DIR}
    -D MAINTAINER_CHECKS=$<BOOL:${MATRIX_PRINTER_MAINTAINER_CHECKS}>
    -P ${PROJECT_SOURCE_DIR}/cmake/packing/platforms.cmake
  COMMENT "Configuring and building ${CMAKE_BINARY_DIR}/{${folders}}"
  VERBATIM)

include(CTest)
if(BUILD_TESTING)
  include(${PROJECT_SOURCE_DIR}/tests/packing/tests.cmake)
endif()
