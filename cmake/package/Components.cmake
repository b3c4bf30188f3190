# link_components(PREFIX MAP BUILD_DIR): what the linker put into a program, read from its map
# (-Wl,-Map), with the Debian package that owns each file. Sets in the caller:
# - PREFIX_packages: the owning packages (as dpkg names them, e.g. libc6-dev:amd64), sorted;
# - for each package P: PREFIX_P_linked (its files, an archive's members as archive(member)),
#   PREFIX_P_name, _version, _arch, _source, _source_version, _maintainer, _copyright (the file
#   its notices are in), _licence (an SPDX expression) and _purl.
# Files in BUILD_DIR are the program's own. Any other file that no package owns, and a package
# whose licence cannot be told, stop the packing with its name: a component the archive would
# carry without its notices is worse than no archive.
#
# The licence comes from the package's copyright file where that is machine-readable (Debian's
# copyright format 1.0): the licences of all its paragraphs, each Debian short name turned into
# its SPDX identifier, or a LicenseRef- of it where SPDX has none. Debian declares that for the
# whole source package, which can be more than what the program links; the notices carry the
# file whole. The copyright files of glibc and GCC are free text: their licences, as those files
# state them for the libraries that a static link takes, are in the table below.
set(free_text_licences
  # The C library: LGPL, with the BSD (4.4BSD, Sun RPC) and ISC (resolver) parts its copyright
  # file names. cross-toolchain-base builds the cross targets' glibc from the same sources.
  "glibc=LGPL-2.1-or-later AND BSD-3-Clause AND ISC"
  "cross-toolchain-base=LGPL-2.1-or-later AND BSD-3-Clause AND ISC"
  # libgcc, libgcc_eh and the crt*.o start-up files: the GCC runtime library exception.
  "gcc-12=GPL-3.0-or-later WITH GCC-exception-3.1"
  "gcc-12-cross=GPL-3.0-or-later WITH GCC-exception-3.1"
  "gcc-mingw-w64=GPL-3.0-or-later WITH GCC-exception-3.1")

# Debian's short names whose SPDX identifier is not the same name (after -N+ -> -N-or-later).
set(debian_spdx_names "expat=MIT" "BSD-2-clause=BSD-2-Clause" "BSD-3-clause=BSD-3-Clause"
  "BSD-4-clause=BSD-4-Clause" "Zope-2.1=ZPL-2.1" "zlib=Zlib" "public-domain=LicenseRef-public-domain")
# The SPDX identifiers a Debian name may be as it is; any other name becomes LicenseRef-NAME.
set(spdx_as_is ZPL-2.1 Zlib ISC MIT Apache-2.0 CC0-1.0 MPL-2.0 BSL-1.0 Unlicense X11 HPND)

# debian_to_spdx(OUT NAME): one Debian short name ("GPL-2+", "expat", "Lucent") as SPDX.
function(debian_to_spdx out name)
  foreach(pair IN LISTS debian_spdx_names)
    string(REGEX REPLACE "=.*" "" debian "${pair}")
    if(name STREQUAL debian)
      string(REGEX REPLACE "^[^=]*=" "" spdx "${pair}")
      set(${out} ${spdx} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  if(name MATCHES "^(L?GPL|AGPL|GFDL)-([0-9])(\\.[0-9])?(\\+?)$")
    set(number "${CMAKE_MATCH_2}${CMAKE_MATCH_3}")
    if(NOT CMAKE_MATCH_3)
      string(APPEND number ".0")
    endif()
    if(CMAKE_MATCH_4)
      set(${out} "${CMAKE_MATCH_1}-${number}-or-later" PARENT_SCOPE)
    else()
      set(${out} "${CMAKE_MATCH_1}-${number}-only" PARENT_SCOPE)
    endif()
    return()
  endif()
  if(name IN_LIST spdx_as_is)
    set(${out} ${name} PARENT_SCOPE)
    return()
  endif()
  string(REGEX REPLACE "[^A-Za-z0-9.-]" "-" name "${name}")
  set(${out} LicenseRef-${name} PARENT_SCOPE)
endfunction()

# copyright_licence(OUT FILE): the SPDX expression of a machine-readable copyright file, or ""
# when the file is free text.
function(copyright_licence out file)
  file(STRINGS ${file} lines)
  list(GET lines 0 first)
  if(NOT first MATCHES "^Format: https?://www\\.debian\\.org/doc/packaging-manuals/copyright-format/1\\.0/?$")
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  set(names "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^License: *(.+)$")
      string(REGEX REPLACE " +(and|or|,) +" ";" parts "${CMAKE_MATCH_1}")
      foreach(part IN LISTS parts)
        string(STRIP "${part}" part)
        debian_to_spdx(spdx "${part}")
        list(APPEND names ${spdx})
      endforeach()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES names)
  list(SORT names)
  list(JOIN names " AND " expression)
  set(${out} "${expression}" PARENT_SCOPE)
endfunction()

# link_record(OUT MAP): every object and archive member in a GNU ld map, as the linker named them.
function(link_record out map)
  if(NOT EXISTS ${map})
    message(FATAL_ERROR "No linker map at ${map}, which names what went into the program: "
      "build that folder again (its link writes the map)")
  endif()
  # Archive members are listed at the start, one to a line, each with the reason it was taken;
  # objects named on the command line are LOADed, and archives LOADed too, whole or not.
  file(STRINGS ${map} lines REGEX "^([^ ]+\\([^ ()]+\\)|LOAD [^ ]+\\.(o|obj))$")
  list(TRANSFORM lines REPLACE "^LOAD " "")
  list(REMOVE_DUPLICATES lines)
  set(${out} ${lines} PARENT_SCOPE)
endfunction()

# owners(PATH...): sets owner_<C identifier of PATH> to the package that owns each PATH, or "",
# by the path as the linker gave it made normal, or by its real path (a path through a symbolic
# link, such as a merged /usr's). One dpkg-query for all: each reads dpkg's whole database.
function(owners)
  set(candidates "")
  foreach(path IN LISTS ARGN)
    cmake_path(NORMAL_PATH path OUTPUT_VARIABLE normal)
    file(REAL_PATH ${path} real)
    list(APPEND candidates ${normal} ${real})
  endforeach()
  list(REMOVE_DUPLICATES candidates)
  # Exits 1 when any path is no package's; says so on stderr, and the others' owners on stdout.
  execute_process(COMMAND ${DPKG_QUERY} -S ${candidates} OUTPUT_VARIABLE said ERROR_QUIET
    TIMEOUT 120)
  string(REPLACE "\n" ";" said "${said}")
  foreach(path IN LISTS ARGN)
    cmake_path(NORMAL_PATH path OUTPUT_VARIABLE normal)
    file(REAL_PATH ${path} real)
    set(found "")
    foreach(line IN LISTS said)
      # "package[:arch][, package...]: path"
      # Not one if(): it would compare the parenthesised paths before MATCHES sets CMAKE_MATCH_4.
      if(line MATCHES "^([^ ,:]+(:[^ ,:]+)?)(, [^:]+)*: (.+)$")
        if(CMAKE_MATCH_4 STREQUAL normal OR CMAKE_MATCH_4 STREQUAL real)
          set(found ${CMAKE_MATCH_1})
          break()
        endif()
      endif()
    endforeach()
    string(MAKE_C_IDENTIFIER "${path}" id)
    set(owner_${id} "${found}" PARENT_SCOPE)
  endforeach()
endfunction()

function(link_components prefix map build)
  find_program(DPKG_QUERY dpkg-query)
  if(NOT DPKG_QUERY)
    message(FATAL_ERROR "The archives name the Debian packages their programs are made of, "
      "which needs dpkg-query: pack on Debian")
  endif()
  link_record(record ${map})
  set(os_release /etc/os-release)
  file(STRINGS ${os_release} distribution REGEX "^ID=")
  file(STRINGS ${os_release} release REGEX "^VERSION_ID=")
  string(REGEX REPLACE "^[A-Z_]+=\"?([^\"]*)\"?$" "\\1" distribution "${distribution}")
  string(REGEX REPLACE "^[A-Z_]+=\"?([^\"]*)\"?$" "\\1" release "${release}")

  # The files, not the program's own, that the objects and members are in.
  set(files "")
  set(entries "")
  foreach(entry IN LISTS record)
    string(REGEX REPLACE "\\([^()]+\\)$" "" path "${entry}")
    get_filename_component(path ${path} ABSOLUTE BASE_DIR ${build})
    string(FIND "${path}" "${build}/" in_build)
    if(NOT in_build EQUAL 0)
      list(APPEND files ${path})
      list(APPEND entries ${entry})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES files)
  if(files)
    owners(${files})
  endif()

  set(packages "")
  set(unowned "")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "\\([^()]+\\)$" "" path "${entry}")
    get_filename_component(path ${path} ABSOLUTE BASE_DIR ${build})
    string(MAKE_C_IDENTIFIER "${path}" path_id)
    set(package "${owner_${path_id}}")
    if(package STREQUAL "")
      list(APPEND unowned ${path})
      continue()
    endif()
    string(MAKE_C_IDENTIFIER ${package} id)
    if(NOT package IN_LIST packages)
      list(APPEND packages ${package})
      set(linked_${id} "")
    endif()
    string(REGEX MATCH "\\([^()]+\\)$" member "${entry}")
    cmake_path(NORMAL_PATH path)
    list(APPEND linked_${id} "${path}${member}")
  endforeach()
  if(unowned)
    list(REMOVE_DUPLICATES unowned)
    list(JOIN unowned "\n  " unowned)
    message(FATAL_ERROR "The program (${map}) is linked with files that no Debian package owns, "
      "so nothing tells what they are or under which licence:\n  ${unowned}\nLink only "
      "libraries installed from Debian's packages.")
  endif()

  list(SORT packages)
  set(${prefix}_packages ${packages} PARENT_SCOPE)
  foreach(package IN LISTS packages)
    string(MAKE_C_IDENTIFIER ${package} id)
    set(p ${prefix}_${package})
    execute_process(COMMAND ${DPKG_QUERY} -W
        "-f=\${Package}\t\${Version}\t\${Architecture}\t\${source:Package}\t\${source:Version}\t\${Maintainer}"
        ${package}
      OUTPUT_VARIABLE facts RESULT_VARIABLE failed TIMEOUT 60)
    string(REPLACE "\t" ";" facts "${facts}")
    list(LENGTH facts count)
    if(failed OR NOT count EQUAL 6)
      message(FATAL_ERROR "dpkg-query cannot tell the version and source of ${package}")
    endif()
    list(GET facts 0 name)
    list(GET facts 1 version)
    list(GET facts 2 arch)
    list(GET facts 3 source)
    list(GET facts 4 source_version)
    list(GET facts 5 maintainer)
    set(copyright /usr/share/doc/${name}/copyright)
    if(NOT EXISTS ${copyright})
      message(FATAL_ERROR "${name} has no ${copyright}, whose notices the archive must carry")
    endif()
    copyright_licence(licence ${copyright})
    if(licence STREQUAL "")
      foreach(pair IN LISTS free_text_licences)
        if(pair MATCHES "^${source}=(.+)$")
          set(licence "${CMAKE_MATCH_1}")
        endif()
      endforeach()
    endif()
    if(licence STREQUAL "")
      message(FATAL_ERROR "The licence of ${name} (Debian source package ${source}), which the "
        "program links, is unknown: ${copyright} is not in Debian's machine-readable format. "
        "Read it, and add the licence that it gives the linked files, as an SPDX expression, to "
        "free_text_licences in ${CMAKE_CURRENT_FUNCTION_LIST_FILE}")
    endif()
    # A package URL percent-encodes a version's "+"; upstream names the source package.
    string(REPLACE "%" "%25" encoded "${version}")
    string(REPLACE "+" "%2B" encoded "${encoded}")
    set(purl "pkg:deb/${distribution}/${name}@${encoded}?arch=${arch}")
    string(APPEND purl "&distro=${distribution}-${release}&upstream=${source}")
    list(SORT linked_${id})
    set(${p}_linked ${linked_${id}} PARENT_SCOPE)
    foreach(fact name version arch source source_version maintainer copyright licence purl)
      set(${p}_${fact} "${${fact}}" PARENT_SCOPE)
    endforeach()
  endforeach()
endfunction()
