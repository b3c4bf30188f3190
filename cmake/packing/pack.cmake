# Usage: cmake -D SOURCE_DIR=... -D TABLE=<packing.cmake> -D OUTPUT_DIR=... -P pack.cmake
# Packs each platform's program, installed from its build folder, into OUTPUT_DIR, byte for byte
# the same whoever runs it, wherever, whenever, with whatever umask and time zone; then writes
# beside each archive its bill of materials (a CycloneDX document, ARCHIVE-NAME.cdx.json, of the
# program and of the Debian packages linked into it), a Debian package of each Linux program, the
# exact Debian sources of the LGPL code linked into the programs as one archive, a .buildinfo of
# what built them, and SHA256SUMS of exactly those files.
#
# A program is packed only once its platform's suite has passed for those very bytes: the
# platform's folder records the SHA-256 of the program its suite passed for (suite.cmake, a test
# of the packing folder that runs before this one), and a program without that record is refused.
# This script runs no test itself. With
# MATRIX_PRINTER_RELEASE_TAG in the environment (a release), that tag must be v<version>, and no
# linked Debian package may have a newer version in the archives apt uses; with
# MATRIX_PRINTER_REPOSITORY (OWNER/NAME on GitHub, which the release workflow gives), the notices
# and the documents give the release's address and the program's purl. Any stop leaves no archive
# and no SHA256SUMS in OUTPUT_DIR, not even an earlier packing's.
#
# Not CPack, nor file(ARCHIVE_CREATE): CPack's tar stores the owner names (root/root) and its zip
# stores DOS times in local time; file(ARCHIVE_CREATE) keeps the files' uid/gid and writes the
# current time into the gzip header. GNU tar, gzip -n and Info-ZIP with TZ=UTC can be told to
# store nothing but names, fixed modes, owner 0 and one time.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../Run.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/SourceDateEpoch.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/Manual.cmake)
include(${TABLE})
include(${CMAKE_CURRENT_LIST_DIR}/Common.cmake)
set(components_py ${CMAKE_CURRENT_LIST_DIR}/components.py)
set(sources_py ${CMAKE_CURRENT_LIST_DIR}/sources.py)
set(repository "$ENV{MATRIX_PRINTER_REPOSITORY}")
if(NOT repository MATCHES "^([A-Za-z0-9_.-]+/[A-Za-z0-9_.-]+)?$")
  message(FATAL_ERROR "MATRIX_PRINTER_REPOSITORY is '${repository}', not OWNER/NAME on GitHub")
endif()

foreach(tool tar gzip zip touch)
  find_program(${tool}_EXECUTABLE ${tool})
  if(NOT ${tool}_EXECUTABLE)
    message(FATAL_ERROR "Packing needs ${tool}: install Debian's package of it")
  endif()
endforeach()

set(stage_root ${OUTPUT_DIR}/stage)
# What each program links, as components.py records it from the link; gone with the stage.
set(records ${stage_root}/records)
remove_release_files(${OUTPUT_DIR})
file(REMOVE_RECURSE ${stage_root})
set(behind_list ${OUTPUT_DIR}/behind.txt)
file(REMOVE ${behind_list})

# The version is written once, in project(); a release's tag has to follow it, not the reverse.
if(DEFINED ENV{MATRIX_PRINTER_RELEASE_TAG} AND
   NOT "$ENV{MATRIX_PRINTER_RELEASE_TAG}" STREQUAL "v${version}")
  message(FATAL_ERROR "The release tag '$ENV{MATRIX_PRINTER_RELEASE_TAG}' is not v${version}, "
    "the version in project() of CMakeLists.txt: nothing was packed. Tag the release "
    "v${version}, or set that version in project() and tag again.")
endif()

# What this version brings, for the Debian packages' changelog: a version without its section in
# the changelog is not packed.
execute_process(COMMAND ${python} ${CMAKE_CURRENT_LIST_DIR}/changelog.py check
    --changelog ${changelog} --version ${version}
  RESULT_VARIABLE failed ERROR_VARIABLE said TIMEOUT 60)
if(failed)
  message(FATAL_ERROR "${said}Nothing was packed.")
endif()

source_date_epoch(epoch ${SOURCE_DIR})
# Our own licence, as the bill of materials names it.
file(STRINGS ${SOURCE_DIR}/LICENSE licence LIMIT_COUNT 1)
if(NOT licence STREQUAL "MIT License")
  message(FATAL_ERROR "LICENSE begins '${licence}', not 'MIT License': give its SPDX identifier "
    "in ${CMAKE_CURRENT_LIST_FILE}")
endif()
set(licence MIT)
# These variables would add options to tar, gzip and zip behind our back.
set(clean_env ${CMAKE_COMMAND} -E env --unset=TAR_OPTIONS --unset=GZIP --unset=ZIPOPT
  LC_ALL=C TZ=UTC)

# program_hash(OUT STAGE): the SHA-256 of the program installed in STAGE; its path there in
# OUT_path.
function(program_hash out stage)
  file(GLOB_RECURSE program ${stage}/*matrix-printer ${stage}/*matrix-printer.exe)
  list(LENGTH program found)
  if(NOT found EQUAL 1)
    message(FATAL_ERROR "${stage} holds ${found} programs, not one: ${program}")
  endif()
  file(SHA256 ${program} hash)
  set(${out} ${hash} PARENT_SCOPE)
  file(RELATIVE_PATH path ${stage} ${program})
  set(${out}_path ${path} PARENT_SCOPE)
endfunction()

# require_tested(PLATFORM HASH): returns when the platform's suite has passed for the program with
# that SHA-256, by its folder's record; else stops, packing nothing.
function(require_tested platform hash)
  set(record ${${platform}_build}/suite-passed.sha256)
  set(passed "")
  if(EXISTS ${record})
    file(READ ${record} passed)
  endif()
  if(NOT passed STREQUAL hash)
    file(REMOVE_RECURSE ${stage_root})
    message(FATAL_ERROR "The ${platform} suite has not passed for its program (SHA-256 ${hash}; "
      "${record} says '${passed}'), so nothing was packed: run the suite first, as the packing "
      "folder's tests do (ctest --preset packing)")
  endif()
  message(STATUS "${platform}: the suite has passed for this program (${record})")
endfunction()

# Every platform's link read, then its program installed and its suite's record checked, all
# before anything is packed: one that fails packs nothing.
foreach(platform IN LISTS platforms)
  set(build ${${platform}_build})
  # What else the program is made of, by the record of its own link, and whether the licence
  # policy lets it ship; before anything is staged, as a refusal here must leave nothing behind.
  file(MAKE_DIRECTORY ${records})
  record_links(${platform} ${records}/${platform}.json)
  if(record_links_failed)
    file(REMOVE_RECURSE ${stage_root})
    message(FATAL_ERROR "${platform}: ${record_links_said}")
  endif()
  if(record_links_said)
    message(STATUS "${platform}: ${record_links_said}")
  endif()
  # The link line that the notices give for relinking with a changed library.
  if(NOT EXISTS ${${platform}_link})
    message(FATAL_ERROR "${${platform}_link}, the link line of ${platform}'s program that its "
      "notices give for relinking, is missing: build ${build} again with a Makefile generator")
  endif()
endforeach()

file(GLOB platform_records ${records}/*.json)
list(TRANSFORM platform_records PREPEND "--record;")

# Every package linked must be one that our package lists install, or a fresh machine set up by
# them could not build what is packed. The refusals' stand-in table gives lists of its own.
if(NOT DEFINED package_lists)
  set(package_lists ${SOURCE_DIR}/scripts/packages/program ${SOURCE_DIR}/scripts/packages/maintainer)
endif()
set(listed_arguments ${package_lists})
list(TRANSFORM listed_arguments PREPEND "--packages;")
execute_process(COMMAND ${python} ${CMAKE_CURRENT_LIST_DIR}/listed.py ${platform_records}
    ${listed_arguments}
  RESULT_VARIABLE failed ERROR_VARIABLE said TIMEOUT 600)
if(failed)
  file(REMOVE_RECURSE ${stage_root})
  message(FATAL_ERROR "${said}Nothing was packed.")
endif()

# A release carries the newest fixes Debian has published for what it links: a linked package
# with a newer version in the archives apt uses stops it. Another packing says which are behind,
# here and in behind.txt, which scripts/test's summary shows.
set(given_sources "")
if(apt_sources)
  set(given_sources --sources-list ${apt_sources})
endif()
execute_process(COMMAND ${python} ${sources_py} newer ${platform_records} --cache ${sources_cache}
    ${given_sources} --out ${behind_list}
  RESULT_VARIABLE failed OUTPUT_VARIABLE behind ERROR_VARIABLE said TIMEOUT 1800)
if(failed)
  file(REMOVE_RECURSE ${stage_root})
  message(FATAL_ERROR "Which linked packages have newer versions in Debian's archives cannot be "
    "told, so nothing was packed:\n${said}")
endif()
if(behind AND DEFINED ENV{MATRIX_PRINTER_RELEASE_TAG})
  file(REMOVE_RECURSE ${stage_root})
  message(FATAL_ERROR "The release $ENV{MATRIX_PRINTER_RELEASE_TAG} would link packages that "
    "Debian has published fixes for, so nothing was packed:\n${behind}Bring the machine up to "
    "date (apt-get update && apt-get upgrade), build again and pack.")
elseif(behind)
  message(WARNING "Linked packages that Debian has newer versions of (not for a release):\n"
    "${behind}")
endif()

# The exact source of every LGPL library linked, from Debian, as the LGPL asks of a static link.
execute_process(COMMAND ${python} ${sources_py} fetch ${platform_records} --cache ${sources_cache}
    --epoch ${epoch} --out ${stage_root}/${sources_archive}
  RESULT_VARIABLE failed OUTPUT_VARIABLE said ERROR_VARIABLE said TIMEOUT 3600)
if(failed)
  file(REMOVE_RECURSE ${stage_root})
  message(FATAL_ERROR "${said}")
endif()

foreach(platform IN LISTS platforms)
  set(build ${${platform}_build})
  set(stage ${stage_root}/${platform})
  set(top ${stage}/${${platform}_top})
  run(COMMAND ${CMAKE_COMMAND} --install ${build} --prefix ${top} OUTPUT_QUIET)
  program_hash(${platform}_hash ${stage})
  require_tested(${platform} ${${platform}_hash})
  set(newline "\n")
  if(${platform}_newline STREQUAL "CRLF")
    set(newline "\r\n")
  endif()
  if(${platform}_readme)
    # The page that the platform's build made, as the other archives hold it.
    render_manual(manual ${${platform}_manual})
    string(REPLACE "\n" "${newline}" text "${manual}")
    file(WRITE ${top}/${${platform}_readme} "${text}")
  endif()

  run(COMMAND ${python} ${components_py} notices --record ${records}/${platform}.json
    --platform ${platform} --version ${version} --program ${${platform}_hash_path}
    --bom ${${platform}_bom} --link-line ${${platform}_link} --sources ${sources_archive}
    --newline ${${platform}_newline} "--repository=${repository}"
    --out ${top}/${${platform}_notices})
  if(${platform}_deb)
    # The Debian package of the very program whose suite passed, as the archive holds it.
    execute_process(COMMAND ${python} ${CMAKE_CURRENT_LIST_DIR}/deb.py
      --record ${records}/${platform}.json
      --program ${stage}/${${platform}_hash_path} --program-sha256 ${${platform}_hash}
      --manual ${${platform}_manual} --licence-file ${SOURCE_DIR}/LICENSE
      --licences ${licence_policy}
      --version ${version} --debian-version ${debian_version}
      --architecture ${${platform}_deb_arch} --epoch ${epoch} --changelog ${changelog}
      --maintainer ${maintainer} --homepage ${homepage}
      --link-line ${${platform}_link} --sources ${sources_archive}
      "--repository=${repository}" --work ${stage_root}/deb-${platform}
      --out ${stage_root}/${${platform}_deb}
      RESULT_VARIABLE refused ERROR_VARIABLE said TIMEOUT 600)
    if(refused)
      file(REMOVE_RECURSE ${stage_root})
      message(FATAL_ERROR "${platform}: ${said}")
    endif()
  endif()
endforeach()

foreach(platform IN LISTS platforms)
  set(name ${${platform}_name})
  set(archive ${name}.${${platform}_kind})
  set(stage ${stage_root}/${platform})

  file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE ${stage} ${stage}/*)
  list(SORT entries)
  set(files "")
  foreach(entry IN LISTS entries)
    if(IS_DIRECTORY ${stage}/${entry} OR entry MATCHES "(^|/)matrix-printer(\\.exe)?$")
      file(CHMOD ${stage}/${entry} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
        GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    else()
      file(CHMOD ${stage}/${entry} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()
    if(NOT IS_DIRECTORY ${stage}/${entry})
      list(APPEND files ${entry})
    endif()
  endforeach()
  run(COMMAND ${touch_EXECUTABLE} -h -d @${epoch} ${entries} WORKING_DIRECTORY ${stage})

  set(partial ${OUTPUT_DIR}/${archive}.tmp)
  file(REMOVE ${partial})
  if(${platform}_kind STREQUAL "zip")
    # -X: no extra fields (uid/gid, extended times); -D: no directory entries.
    run(COMMAND ${clean_env} ${zip_EXECUTABLE} -q -X -D -9 ${partial} ${files}
      WORKING_DIRECTORY ${stage})
  else()
    run(COMMAND ${clean_env} ${tar_EXECUTABLE} --sort=name --format=gnu --owner=0 --group=0
        --numeric-owner --mtime=@${epoch} -cf - ${name}
      COMMAND ${clean_env} ${gzip_EXECUTABLE} -n -9
      WORKING_DIRECTORY ${stage} OUTPUT_FILE ${partial})
  endif()
  file(RENAME ${partial} ${OUTPUT_DIR}/${archive})

  file(SHA256 ${OUTPUT_DIR}/${archive} archive_hash)
  set(notices_in_archive ${${platform}_notices})
  if(${platform}_top)
    set(notices_in_archive ${${platform}_top}/${notices_in_archive})
  endif()
  run(COMMAND ${python} ${components_py} bom --record ${records}/${platform}.json
    --version ${version} --program ${${platform}_hash_path} --program-sha256 ${${platform}_hash}
    --archive ${archive} --archive-sha256 ${archive_hash} --epoch ${epoch}
    --notices ${notices_in_archive} --licence ${licence}
    "--repository=${repository}"
    --out ${OUTPUT_DIR}/${${platform}_bom}.tmp)
  file(RENAME ${OUTPUT_DIR}/${${platform}_bom}.tmp ${OUTPUT_DIR}/${${platform}_bom})
endforeach()
file(RENAME ${stage_root}/${sources_archive} ${OUTPUT_DIR}/${sources_archive})
foreach(platform IN LISTS platforms)
  if(${platform}_deb)
    file(RENAME ${stage_root}/${${platform}_deb} ${OUTPUT_DIR}/${${platform}_deb})
  endif()
endforeach()
# What built them, from the link records and the package lists, for whoever rebuilds the release;
# the refusals' stand-in platform, which makes no Debian package, has none.
if(buildinfo)
  set(built ${release_files})
  list(REMOVE_ITEM built ${buildinfo})
  list(TRANSFORM built PREPEND "--file;")
  execute_process(COMMAND ${python} ${CMAKE_CURRENT_LIST_DIR}/buildinfo.py ${platform_records}
      ${listed_arguments} --version ${debian_version}
      --folder ${OUTPUT_DIR} ${built} --out ${OUTPUT_DIR}/${buildinfo}
    RESULT_VARIABLE failed ERROR_VARIABLE said TIMEOUT 600)
  if(failed)
    file(REMOVE_RECURSE ${stage_root})
    remove_release_files(${OUTPUT_DIR})
    message(FATAL_ERROR "${said}")
  endif()
endif()
file(REMOVE_RECURSE ${stage_root})

set(sums "")
foreach(file IN LISTS release_files)
  file(SHA256 ${OUTPUT_DIR}/${file} hash)
  string(APPEND sums "${hash}  ${file}\n")
endforeach()
file(WRITE ${OUTPUT_DIR}/SHA256SUMS.tmp "${sums}")
file(RENAME ${OUTPUT_DIR}/SHA256SUMS.tmp ${OUTPUT_DIR}/SHA256SUMS)
list(JOIN release_files ", " made)
message(STATUS "${OUTPUT_DIR}: ${made}, SHA256SUMS")
