# What an archive says of the code in its program that is not ours (see Components.cmake for
# where that comes from): the notices inside the archive, and the CycloneDX document beside it.
include(${CMAKE_CURRENT_LIST_DIR}/Components.cmake)

# notices_text(OUT PREFIX VERSION PLATFORM PROGRAM LINK_LINE BOM_NAME): the third-party notices
# of the components link_components(PREFIX ...) found: each component, the offer of source and
# relinking that the LGPL asks of a static link, then each package's copyright file and the
# licence texts it refers to, whole, as Debian ships them.
function(notices_text out prefix version platform program link_line bom_name)
  set(text "Third-party notices for matrix-printer ${version} (${platform})

The program, ${program}, is linked statically: it
also holds code of the Debian packages below, those that own the files which
the linker's map of this very build names. Each is given with its version, the Debian source
package it is built from, the licence Debian gives it (an SPDX expression; for
a package in Debian's machine-readable copyright format, that of the whole
source package) and what was linked. Their copyright files, and the licence
texts those refer to, follow whole. The same is listed, as a CycloneDX bill
of materials, in ${bom_name}, published beside this archive.
")
  set(lgpl "")
  set(texts "")
  foreach(package IN LISTS ${prefix}_packages)
    set(p ${prefix}_${package})
    string(APPEND text "\n* ${${p}_name} ${${p}_version} (${${p}_arch})\n"
      "  Debian source package: ${${p}_source} ${${p}_source_version}\n"
      "  Licence: ${${p}_licence}\n  Linked:\n")
    # An archive's members counted, its name once; objects by name.
    set(linked ${${p}_linked})
    set(archives ${linked})
    list(FILTER archives INCLUDE REGEX "\\)$")
    list(TRANSFORM archives REPLACE "\\([^()]+\\)$" "")
    list(FILTER linked EXCLUDE REGEX "\\)$")
    set(seen "")
    foreach(archive IN LISTS archives)
      if(NOT archive IN_LIST seen)
        list(APPEND seen ${archive})
        set(count 0)
        foreach(member_of IN LISTS archives)
          if(member_of STREQUAL archive)
            math(EXPR count "${count} + 1")
          endif()
        endforeach()
        set(members members)
        if(count EQUAL 1)
          set(members member)
        endif()
        string(APPEND text "    ${archive}: ${count} ${members}\n")
      endif()
    endforeach()
    foreach(object IN LISTS linked)
      string(APPEND text "    ${object}\n")
    endforeach()
    if(${p}_licence MATCHES "LGPL")
      list(APPEND lgpl ${package})
    endif()
    list(APPEND texts ${${p}_copyright})
  endforeach()

  if(lgpl)
    string(APPEND text "
Source code and relinking (GNU Lesser General Public License)

The LGPL lets you have the complete corresponding source of a library under it,
and change the library and relink the program with it. For each package above
under the LGPL:
")
    foreach(package IN LISTS lgpl)
      set(p ${prefix}_${package})
      string(APPEND text "
* ${${p}_name}: its exact source is Debian's source package ${${p}_source},
  version ${${p}_source_version}. The GitHub release v${version} of matrix-printer,
  which published this archive, carries it among its assets: the files that
  `apt-get source --download-only ${${p}_source}=${${p}_source_version}` fetches.
")
    endforeach()
    string(APPEND text "
To relink: take matrix-printer's sources at its tag v${version}, build them as
its README says (the preset that makes this program), which compiles
src/main.cpp and links the program in the build folder with:

    ${link_line}

and run that link again with your changed library found first, e.g. with
-L<the folder of your changed library> before the other options.
")
  endif()

  # The licence texts the copyright files point to, each once.
  set(licences "")
  foreach(copyright IN LISTS texts)
    file(STRINGS ${copyright} refers REGEX "/usr/share/common-licenses/")
    string(REGEX MATCHALL "/usr/share/common-licenses/[A-Za-z0-9._+-]*[A-Za-z0-9+]" refers
      "${refers}")
    foreach(licence IN LISTS refers)
      if(EXISTS ${licence})
        file(REAL_PATH ${licence} licence)
        list(APPEND licences ${licence})
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES licences)
  list(SORT licences)
  foreach(package IN LISTS ${prefix}_packages)
    set(p ${prefix}_${package})
    file(READ ${${p}_copyright} copyright)
    string(APPEND text "\n\n== ${${p}_name}: ${${p}_copyright} ==\n\n${copyright}")
  endforeach()
  foreach(licence IN LISTS licences)
    file(READ ${licence} licence_text)
    string(APPEND text "\n\n== ${licence} ==\n\n${licence_text}")
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# json(OUT VALUE): VALUE as a JSON string.
function(json out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  string(REPLACE "\t" "\\t" value "${value}")
  string(REPLACE "\n" "\\n" value "${value}")
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

# bom_text(OUT PREFIX VERSION PROGRAM PROGRAM_SHA256 ARCHIVE ARCHIVE_SHA256 LICENCE): a CycloneDX
# 1.6 document of the program in ARCHIVE and the components link_components(PREFIX ...) found.
# Nothing in it depends on when or where it is made: no time, and its serial number derived from
# the rest of it.
function(bom_text out prefix version program program_sha256 archive archive_sha256 licence)
  json(program_path "${program}")
  json(archive_name "${archive}")
  set(body "  \"metadata\": {
    \"component\": {
      \"type\": \"application\",
      \"bom-ref\": \"matrix-printer\",
      \"name\": \"matrix-printer\",
      \"version\": \"${version}\",
      \"description\": \"Prints a fixed 3x3 matrix\",
      \"licenses\": [{\"license\": {\"id\": \"${licence}\"}}],
      \"hashes\": [{\"alg\": \"SHA-256\", \"content\": \"${program_sha256}\"}],
      \"properties\": [{\"name\": \"matrix-printer:path\", \"value\": ${program_path}}],
      \"externalReferences\": [
        {
          \"type\": \"distribution\",
          \"url\": ${archive_name},
          \"comment\": \"The archive that holds the program\",
          \"hashes\": [{\"alg\": \"SHA-256\", \"content\": \"${archive_sha256}\"}]
        }
      ]
    }
  },
  \"components\": [")
  set(refs "")
  set(separator "")
  foreach(package IN LISTS ${prefix}_packages)
    set(p ${prefix}_${package})
    json(purl "${${p}_purl}")
    json(maintainer "${${p}_maintainer}")
    json(expression "${${p}_licence}")
    set(occurrences "")
    set(comma "")
    foreach(location IN LISTS ${p}_linked)
      json(location "${location}")
      string(APPEND occurrences "${comma}\n            {\"location\": ${location}}")
      set(comma ",")
    endforeach()
    string(APPEND body "${separator}
    {
      \"type\": \"library\",
      \"bom-ref\": ${purl},
      \"supplier\": {\"name\": \"Debian\", \"url\": [\"https://www.debian.org\"]},
      \"publisher\": ${maintainer},
      \"name\": \"${${p}_name}\",
      \"version\": \"${${p}_version}\",
      \"licenses\": [{\"expression\": ${expression}, \"acknowledgement\": \"declared\"}],
      \"purl\": ${purl},
      \"properties\": [
        {\"name\": \"debian:source\", \"value\": \"${${p}_source}\"},
        {\"name\": \"debian:source-version\", \"value\": \"${${p}_source_version}\"},
        {\"name\": \"debian:copyright\", \"value\": \"${${p}_copyright}\"}
      ],
      \"evidence\": {
        \"occurrences\": [${occurrences}
        ]
      }
    }")
    list(APPEND refs ${purl})
    set(separator ",")
  endforeach()
  list(JOIN refs ", " refs)
  string(APPEND body "
  ],
  \"dependencies\": [{\"ref\": \"matrix-printer\", \"dependsOn\": [${refs}]}]
")
  string(UUID serial NAMESPACE 6ba7b811-9dad-11d1-80b4-00c04fd430c8 NAME "${body}" TYPE SHA1)
  set(${out} "{
  \"bomFormat\": \"CycloneDX\",
  \"specVersion\": \"1.6\",
  \"serialNumber\": \"urn:uuid:${serial}\",
  \"version\": 1,
${body}}
" PARENT_SCOPE)
endfunction()
