# Usage: cmake -D SOURCE_DIR=... -D PYTHON=... -D PACKING_DIR=<the real packing folder>
#        -D WORK_DIR=... -P check-packing-rules.cmake
# What the packing (pack.py) refuses, tried on a stand-in platform (suite-fixture) in a stand-in
# packing folder whose cache points to stand-in sources (their table, changelog, package lists),
# so that the real suites
# need not fail: a program whose suite fails, a release tag other than v<version> or on another
# commit than the one packed (a snapshot after the release), a program
# linked with a file that no Debian package owns, one linked with a file under a licence that
# the licence policy does not allow, a version that the changelog has no section for, one
# linked with a package that the package lists do not install, and a
# release linking a package that Debian's archive (here a stand-in archive) has a newer version
# of, which a packing without a tag only reports. Each
# refusal must say why and leave no archive and no SHA256SUMS, not even an earlier packing's;
# the suite must run again when the program changes, and only then. The stand-in links a library
# after -o, as CMake writes a target's libraries; the LGPL offer in its notices is checked as the
# Debian packages' is (check-deb.py), and so are two offers that have lost part of that line.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/Run.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/Cases.cmake)
load_cache(${PACKING_DIR} READ_WITH_PREFIX real_ CMAKE_PROJECT_VERSION)
set(version ${real_CMAKE_PROJECT_VERSION})
set(python ${PYTHON})
file(REMOVE_RECURSE ${WORK_DIR})
set(output ${WORK_DIR}/output)
set(build ${output}/fixture)
set(source ${WORK_DIR}/source)
set(name matrix-printer-${version}-fixture)
set(sources_archive matrix-printer-${version}-lgpl-sources.tar)
# The stand-in sources: the project's licence, licence table and changelog, a table of the one
# stand-in platform, whose suite runs with the options of its test preset, and which looks for
# newer versions in a stand-in archive.
file(MAKE_DIRECTORY ${source}/cmake/packing ${source}/scripts/packages)
file(COPY_FILE ${SOURCE_DIR}/LICENSE ${source}/LICENSE)
file(COPY ${SOURCE_DIR}/cmake/packing/licence-policy.json ${SOURCE_DIR}/cmake/packing/licences
  DESTINATION ${source}/cmake/packing)
file(WRITE ${source}/cmake/platforms.json "{\"maintainer\": \"Stand-in <stand-in@localhost>\",
  \"debian-revision\": \"1\", \"apt-sources\": \"${WORK_DIR}/archive/sources.list\",
  \"platforms\": [{\"name\": \"fixture\", \"preset\": \"fixture\", \"kind\": \"tar.gz\"}]}\n")
file(WRITE ${source}/CMakePresets.json "{\"version\": 6, \"testPresets\": [{\"name\": \"fixture\",
  \"output\": {\"outputOnFailure\": true, \"outputJUnitFile\": \"junit.xml\"},
  \"execution\": {\"noTestsAction\": \"error\", \"timeout\": 60}}]}\n")
# The stand-in packing folder, as the packing reads its build; it shares the real one's cache of
# Debian's sources, which the packing fills under the cache's lock (ctest's RESOURCE_LOCK
# sources-cache keeps the two apart in time too).
file(MAKE_DIRECTORY ${output})
file(MAKE_DIRECTORY ${PACKING_DIR}/sources-cache)
file(CREATE_LINK ${PACKING_DIR}/sources-cache ${output}/sources-cache SYMBOLIC)
set(changelog ${source}/CHANGELOG.md)
# A changelog whose only section is another version's.
set(other_changelog "# Changelog\n\n## [0.0.1] - 2026-01-01\n\n- Not this version.\n")
file(READ ${SOURCE_DIR}/CHANGELOG.md project_changelog)
# A file of Debian's C library, which a packing host has, and one that no package owns.
set(owned /usr/lib/x86_64-linux-gnu/crt1.o)
set(unowned ${WORK_DIR}/unowned.o)
file(WRITE ${unowned} "")
# A file of the C library for ARM64, whose package scripts/packages/maintainer names, and package
# lists that name nothing, which only the essential packages and build-essential install.
set(foreign /usr/lib/aarch64-linux-gnu/crt1.o)
set(lists "${source}/scripts/packages/program, ${source}/scripts/packages/maintainer")
# A member of MinGW-w64's library whose source file nothing tells: the licence Debian declares
# for all of MinGW-w64, GPL among them, stands for it, and the policy allows no GPL.
set(gpl "/usr/x86_64-w64-mingw32/lib/libmingwex.a(unidentified.o)")
# The stand-in archive that says which versions Debian has published: of the C library that owns
# crt1.o, the installed version ("same") or a later one ("newer").
execute_process(COMMAND dpkg-query -W -f=\${Version} libc6-dev:amd64 OUTPUT_VARIABLE libc
  RESULT_VARIABLE failed TIMEOUT 60)
if(failed OR libc STREQUAL "")
  message(FATAL_ERROR "libc6-dev:amd64, which owns ${owned}, is not installed")
endif()
string(REGEX REPLACE "([.+])" "[\\1]" libc_pattern "${libc}")
string(REGEX REPLACE "([.+])" "[\\1]" version_pattern "${version}")
# A commit after the release, whose snapshot the stand-in is in a case that gives it.
set(commit 0123456789abcdef0123456789abcdef01234567)
file(WRITE ${WORK_DIR}/archive/sources.list "deb [trusted=yes] file:${WORK_DIR}/archive ./\n")

# check_offers(): the LGPL offer in the notices of the stand-in's archive, as packed and with its
# link lines changed, checked against the stand-in's link.txt by check-deb.py's check of an offer,
# with the record that the packing wrote.
set(link_file ${build}/CMakeFiles/matrix-printer.dir/link.txt)
function(check_offers)
  set(work ${WORK_DIR}/offer)
  file(REMOVE_RECURSE ${work})
  file(MAKE_DIRECTORY ${work})
  set(notices ${name}/share/doc/matrix-printer/THIRD-PARTY-NOTICES)
  run(COMMAND ${CMAKE_COMMAND} -E tar xf ${output}/${name}.tar.gz ${notices}
    WORKING_DIRECTORY ${work})
  file(READ ${work}/${notices} packed)
  file(STRINGS ${link_file} link)
  if(NOT link MATCHES " -o matrix-printer -l[^ ]+$")
    case_failed("the stand-in's link line names no library after -o: ${link}")
  endif()
  string(REPLACE " -B<folder>/ " " " no_b "${packed}")
  string(REPLACE " -o matrix-printer -lstdc++\n" " -o matrix-printer\n" cut "${packed}")
  # The offer as packed, then what must be refused, each with what the refusal must say.
  foreach(offer
      "packed;"
      "no_b;does not say how to relink with the library's files from one folder [(]-B<folder>/ -L<folder>[)]: no line"
      "cut;does not say the build's link line: no line .* -o matrix-printer -lstdc[+][+]")
    list(GET offer 0 variant)
    list(GET offer 1 expected)
    file(WRITE ${work}/${variant} "${${variant}}")
    run_script(COMMAND ${python} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/check-deb.py offer
      --text ${work}/${variant} --record ${output}/records/fixture.json
      --sources ${sources_archive} --link-line ${link_file})
    if(expected STREQUAL "" AND status)
      case_failed("the stand-in's offer (${variant}) is refused (${status}): ${said}")
    elseif(NOT expected STREQUAL "" AND (NOT status OR NOT said MATCHES "${expected}"))
      case_failed("the stand-in's offer (${variant}): wanted '${expected}', got (${status}): "
        "${said}")
    endif()
  endforeach()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

# MATRIX_PRINTER_RELEASE_TAG (- for unset), whether the suite fails, the program's bytes, whether
# the suite runs (as the packing folder's test of it) before the packing, what must be said
# ("packed" for success), how many times the suite has run by then, the file the map says was
# linked, the stand-in archive's version of the C library, the changelog ("-" the project's) and
# the package lists (the project's unless given), and, where given, that the stand-in is a
# snapshot of a commit after its release. The packing itself never runs the suite: a program it has not passed for is refused.
foreach(case
    "-;ON;first;run;The fixture suite .* failed, so nothing was packed. Failing cases: write-error.* The fixture suite has not passed for its program;1;${owned};same"
    "-;OFF;first;run;packed;2;${owned};same"
    "-;OFF;first;-;packed;2;${owned};same"
    "v${version};OFF;first;-;packed;2;${owned};same"
    "v${version};OFF;first;-;The release v${version} would link packages that Debian has published fixes for, so nothing was packed: glibc ${libc_pattern} [(]Debian package libc6-dev:amd64 ${libc_pattern}[)] is linked. ${libc_pattern}[+]fixture1 is in file:${WORK_DIR}/archive [.]/;2;${owned};newer"
    "-;OFF;first;-;packed;2;${owned};newer"
    "v9.9.9;OFF;first;-;The release tag 'v9.9.9' is not v${version};2;${owned};same"
    "${version};OFF;first;-;The release tag '${version}' is not v${version};2;${owned};same"
    "v${version}-rc1;OFF;first;-;The release tag 'v${version}-rc1' is not v${version};2;${owned};same"
    "v${version};OFF;first;-;The release tag 'v${version}' names another commit than the one packed, ${commit}, which comes after it [(]${version_pattern}[+]1[.]g0123456[)]: nothing was packed;2;${owned};same;project;project;snapshot"
    ";OFF;first;-;The release tag '' is not v${version};2;${owned};same"
    "-;OFF;first;-;linked with files that no Debian package owns.* ${unowned} Link only;2;${unowned};same"
    "-;OFF;first;-;links files under licences that .*licence-policy.json does not allow.*libmingwex.a[(]unidentified.o[)] [(]package mingw-w64-x86-64-dev[)]: GPL-2.0-or-later, GPL-3.0-or-later, .* cannot be ruled out, as its source cannot be told;2;${gpl};same"
    "-;OFF;first;-;${changelog} has no section for version ${version}.* Nothing was packed;2;${owned};same;other"
    "-;OFF;first;-;link Debian packages that the package lists [(]${lists}[)] do not install.* libc6-dev:arm64 [(]which owns ${foreign}[)] Name each in scripts/packages/program;2;${foreign};same;-;none"
    "-;OFF;second;-;The fixture suite has not passed for its program;2;${owned};same"
    "-;ON;second;run;Failing cases: write-error;3;${owned};same")
  list(GET case 0 tag)
  list(GET case 1 fail)
  list(GET case 2 program)
  list(GET case 3 suite)
  list(GET case 4 expected)
  list(GET case 5 runs)
  list(GET case 6 linked)
  list(GET case 7 archive)
  set(published ${libc})
  if(archive STREQUAL "newer")
    set(published ${libc}+fixture1)
  endif()
  file(WRITE ${WORK_DIR}/archive/Packages "Package: libc6-dev\nVersion: ${published}
Architecture: amd64\nFilename: pool/libc6-dev.deb\nSize: 1\n")
  set(case_changelog project)
  set(case_lists project)
  set(case_version ${version})
  set(case_snapshot "")
  list(LENGTH case fields)
  if(fields GREATER 8)
    list(GET case 8 case_changelog)
  endif()
  if(fields GREATER 9)
    list(GET case 9 case_lists)
  endif()
  if(fields GREATER 10)
    set(case_version ${version}+1.g0123456)
    set(case_snapshot ${commit})
  endif()
  file(WRITE ${output}/CMakeCache.txt "CMAKE_HOME_DIRECTORY:INTERNAL=${source}
CMAKE_PROJECT_VERSION:STATIC=${version}\nCMAKE_PROJECT_HOMEPAGE_URL:STATIC=https://localhost/
MATRIX_PRINTER_RELEASE_VERSION:INTERNAL=${case_version}
MATRIX_PRINTER_SNAPSHOT_OF:INTERNAL=${case_snapshot}\n")
  if(case_changelog STREQUAL "other")
    file(WRITE ${changelog} "${other_changelog}")
  else()
    file(WRITE ${changelog} "${project_changelog}")
  endif()
  foreach(list program maintainer)
    if(case_lists STREQUAL "none")
      file(WRITE ${source}/scripts/packages/${list} "")
    else()
      file(COPY_FILE ${SOURCE_DIR}/scripts/packages/${list} ${source}/scripts/packages/${list})
    endif()
  endforeach()
  run(COMMAND ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/suite-fixture -B ${build}
    -D FAIL=${fail} -D PROGRAM=${program} -D LINKED=${linked})
  # An earlier packing's files, which no refusal may leave behind.
  file(WRITE ${output}/matrix-printer-0.9.0-fixture.tar.gz "")
  file(WRITE ${output}/SHA256SUMS "")
  file(WRITE ${output}/matrix-printer-0.9.0-fixture.cdx.json "")
  file(WRITE ${output}/matrix-printer-0.9.0-lgpl-sources.tar "")
  file(WRITE ${output}/matrix-printer_0.9.0-1_amd64.buildinfo "")
  set(environment --unset=MATRIX_PRINTER_RELEASE_TAG)
  if(NOT tag STREQUAL "-")
    set(environment MATRIX_PRINTER_RELEASE_TAG=${tag})
  endif()
  set(suite_said "")
  if(suite STREQUAL "run")
    run_script(COMMAND ${python} ${SOURCE_DIR}/cmake/packing/suite.py --packing ${output}
      --platform fixture)
    set(suite_said "${said} ")
  endif()
  run_script(ENVIRONMENT ${environment}
    COMMAND ${python} ${SOURCE_DIR}/cmake/packing/pack.py --packing ${output})
  string(PREPEND said "${suite_said}")
  file(GLOB left RELATIVE ${output} ${output}/*)
  # The stand-in folder's own, and what the packing writes beside the release files.
  list(REMOVE_ITEM left CMakeCache.txt fixture sources-cache records platforms.json)
  # What the packing reports, beside what it packs.
  set(behind "")
  if(EXISTS ${output}/behind.txt)
    file(READ ${output}/behind.txt behind)
    list(REMOVE_ITEM left behind.txt)
  endif()
  set(ran "")
  if(EXISTS ${build}/runs.log)
    file(STRINGS ${build}/runs.log ran)
  endif()
  list(LENGTH ran ran)
  string(CONCAT what "tag ${tag}, suite failing ${fail}, program '${program}', suite ${suite}, "
    "linked ${linked}, archive ${archive}, changelog ${case_changelog}, lists ${case_lists}, "
    "version ${case_version}")
  if(expected STREQUAL "packed")
    if(status OR NOT left STREQUAL "SHA256SUMS;${name}.cdx.json;${name}.tar.gz;${sources_archive}")
      case_failed("${what}: not packed (${status}, left ${left}): ${said}")
    elseif(NOT offer_checked)
      check_offers()
      set(offer_checked ON)
    endif()
    if(archive STREQUAL "newer" AND NOT behind MATCHES "^glibc ${libc_pattern} .* ${libc_pattern}[+]fixture1 is in ")
      case_failed("${what}: behind.txt does not name the newer C library: '${behind}'")
    elseif(archive STREQUAL "same" AND NOT behind STREQUAL "")
      case_failed("${what}: behind.txt names what is not behind: '${behind}'")
    endif()
  elseif(NOT status OR NOT said MATCHES "${expected}")
    case_failed("${what}: wanted '${expected}', got (${status}): ${said}")
  elseif(left)
    case_failed("${what}: refused, but left ${left}")
  endif()
  if(NOT ran EQUAL runs)
    case_failed("${what}: the suite has run ${ran} times, not ${runs}")
  endif()
endforeach()
if(NOT offer_checked)
  case_failed("no case packed, so the stand-in's LGPL offer was not checked")
endif()
end_cases("The packing breaks its rules" "The packing refuses untested programs, wrong tags, "
  "files no package owns, licences outside the policy, versions the changelog lacks, packages "
  "the lists do not install and releases that Debian has newer fixes for, and leaves nothing "
  "behind. The stand-in's LGPL offer gives its link line, library after -o and all.")
file(REMOVE_RECURSE ${WORK_DIR})
