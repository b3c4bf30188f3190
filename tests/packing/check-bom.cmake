# Usage: cmake -D ARCHIVE=... -D BOM=... -D MAP=<the platform's linker map> -D WORK_DIR=...
#        -D PROGRAM=<entry> -D NOTICES=<entry> -D NEWLINE=LF|CRLF -D SOURCES_ARCHIVE=<name>
#        -D NODE=... -D VALIDATOR=<folder that tests/node/install.sh filled>
#        -D POLICY=<licence-policy.json> -P check-bom.cmake
# Checks the bill of materials beside one archive, and the notices in it, against the archive and
# the link that made its program: the document is valid CycloneDX with SPDX licences, and each
# concluded licence is one the policy allows; it gives the SHA-256 of the archive and of the
# program in it; its components are exactly the Debian packages that own the files in the
# platform's linker map, each with exactly those files, and each named by a source that dpkg
# says the package was built from (its own, or one of its Built-Using); and the archive's notices
# list every component and carry its copyright file, with the platform's line ends, and the
# source offer of each LGPL component.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/Run.cmake)
set(archive ${ARCHIVE})
set(bom ${BOM})
set(sources_archive ${SOURCES_ARCHIVE})
set(failures "")
function(fail)
  string(JOIN "" what ${ARGV})
  set(failures "${failures}\n  ${what}" PARENT_SCOPE)
endfunction()

execute_process(COMMAND ${CMAKE_COMMAND} -E env NODE_PATH=${VALIDATOR}/node_modules
    ${NODE} ${CMAKE_CURRENT_LIST_DIR}/bom/validate.cjs --policy ${POLICY} ${bom}
  OUTPUT_VARIABLE said ERROR_VARIABLE said RESULT_VARIABLE invalid TIMEOUT 120)
if(invalid)
  message(FATAL_ERROR "${said}")
endif()
file(READ ${bom} document)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
run(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 ${CMAKE_COMMAND} -E tar xf ${archive}
  WORKING_DIRECTORY ${WORK_DIR})
file(SHA256 ${WORK_DIR}/${PROGRAM} program_hash)
file(SHA256 ${archive} archive_hash)
string(JSON said GET "${document}" metadata component hashes 0 content)
if(NOT said STREQUAL program_hash)
  fail("the document gives the program's SHA-256 as ${said}, but ${PROGRAM} has ${program_hash}")
endif()
string(JSON said GET "${document}" metadata component externalReferences 0 hashes 0 content)
if(NOT said STREQUAL archive_hash)
  fail("the document gives the archive's SHA-256 as ${said}, but it is ${archive_hash}")
endif()

# The link record, read here on its own terms: each archive member and each object file that is
# not the program's own, by its path made normal, and the package dpkg says owns it.
file(STRINGS ${MAP} record REGEX "^([^ ]+\\([^ ()]+\\)|LOAD [^ ]+\\.(o|obj))$")
list(TRANSFORM record REPLACE "^LOAD " "")
set(linked "")
foreach(entry IN LISTS record)
  string(REGEX MATCH "^([^()]+)(\\([^()]+\\))?$" entry "${entry}")
  set(path ${CMAKE_MATCH_1})
  set(member ${CMAKE_MATCH_2})
  if(NOT IS_ABSOLUTE ${path})
    continue()
  endif()
  cmake_path(NORMAL_PATH path)
  list(APPEND linked "${path}${member}")
endforeach()
list(REMOVE_DUPLICATES linked)
list(SORT linked)

# The document's components: each package's files, and the package that owns each of them.
string(JSON count LENGTH "${document}" components)
math(EXPR last "${count} - 1")
set(listed "")
set(notices_file ${WORK_DIR}/${NOTICES})
if(NOT EXISTS ${notices_file})
  fail("the archive has no ${NOTICES}")
  file(WRITE ${notices_file} "")
endif()
file(READ ${notices_file} notices HEX)
set(nl 0a)
if(NEWLINE STREQUAL "CRLF")
  set(nl 0d0a)
endif()
# contains(OUT TEXT): whether the notices hold TEXT, with the platform's line ends.
function(contains out text)
  string(HEX "${text}" hex)
  string(REGEX REPLACE "(..)" "\\1 " hex "${hex}")
  string(REPLACE "0a " "${nl} " hex "${hex}")
  string(REPLACE " " "" hex "${hex}")
  string(FIND "${notices}" "${hex}" at)
  # A match must start on a byte, not between the two digits of one.
  set(${out} OFF PARENT_SCOPE)
  if(at GREATER_EQUAL 0)
    math(EXPR odd "${at} % 2")
    if(NOT odd)
      set(${out} ON PARENT_SCOPE)
    endif()
  endif()
endfunction()

foreach(index RANGE ${last})
  string(JSON source GET "${document}" components ${index} name)
  string(JSON source_version GET "${document}" components ${index} version)
  string(JSON properties LENGTH "${document}" components ${index} properties)
  math(EXPR last_property "${properties} - 1")
  foreach(property RANGE ${last_property})
    string(JSON key GET "${document}" components ${index} properties ${property} name)
    string(JSON value GET "${document}" components ${index} properties ${property} value)
    string(MAKE_C_IDENTIFIER "${key}" key)
    set(${key} "${value}")
  endforeach()
  set(name ${debian_package})
  set(package_version ${debian_package_version})
  # The source a component is named by is one its package was built from, as dpkg records it.
  execute_process(COMMAND dpkg-query -W "-f=\${source:Package} \${source:Version}, \${Built-Using}\\n"
      ${debian_package} OUTPUT_VARIABLE built_from ERROR_QUIET TIMEOUT 60)
  string(REGEX REPLACE " \\(= ([^)]+)\\)" " \\1" built_from "${built_from}")
  string(REGEX REPLACE ", |\n" ";" built_from "${built_from}")
  if(NOT "${source} ${source_version}" IN_LIST built_from)
    fail("${name}: the document names its code's source ${source} ${source_version}, which is "
      "not one it was built from (${built_from})")
  endif()
  string(JSON occurrences LENGTH "${document}" components ${index} evidence occurrences)
  math(EXPR last_occurrence "${occurrences} - 1")
  set(owners "")
  foreach(occurrence RANGE ${last_occurrence})
    string(JSON location GET "${document}" components ${index} evidence occurrences
      ${occurrence} location)
    list(APPEND listed "${location}")
    string(REGEX REPLACE "\\([^()]+\\)$" "" path "${location}")
    list(APPEND owners ${path})
  endforeach()
  list(REMOVE_DUPLICATES owners)
  foreach(path IN LISTS owners)
    file(REAL_PATH ${path} real)
    execute_process(COMMAND dpkg-query -S ${path} ${real} OUTPUT_VARIABLE owner ERROR_QUIET
      TIMEOUT 60)
    if(NOT owner MATCHES "(^|\n)${name}(:[^ :]+)?: ")
      fail("${name}: ${path} is not of that package (dpkg-query -S: ${owner})")
    endif()
  endforeach()

  contains(found "\n* ${name} ${package_version} (")
  if(NOT found)
    fail("the notices do not list ${name} ${package_version}")
  endif()
  set(copyright /usr/share/doc/${name}/copyright)
  file(READ ${copyright} text)
  contains(found "== ${name}: ${copyright} ==\n\n${text}")
  if(NOT found)
    fail("the notices do not carry ${copyright} whole, with ${NEWLINE} line ends")
  endif()
  string(JSON expression GET "${document}" components ${index} licenses 0 expression)
  if(expression MATCHES "LGPL")
    contains(found "https://snapshot.debian.org/package/${source}/${source_version}/")
    if(found)
      contains(found "${sources_archive},")
    endif()
    if(NOT found)
      fail("${name} is under the LGPL, and the notices do not say where its source, "
        "${source} ${source_version}, is")
    endif()
  endif()
endforeach()
list(SORT listed)
if(NOT listed STREQUAL linked)
  set(extra ${listed})
  list(REMOVE_ITEM extra ${linked})
  set(missing ${linked})
  list(REMOVE_ITEM missing ${listed})
  fail("the document's components are not those of the link (${MAP}):\n"
    "    linked, not in the document: ${missing}\n    in the document, not linked: ${extra}")
endif()

if(failures)
  message(FATAL_ERROR "${bom}:${failures}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
message(STATUS "${bom}: valid, its hashes those of ${archive} and its program, its ${count} "
  "components those of the link, each in the archive's notices")
