# Usage: cmake -D SOURCE_DIR=... -D TABLE=<packages.cmake> -D OUTPUT_DIR=... [-D BUILD=ON]
#        -P pack.cmake
# Packs each platform's program, installed from its build folder, into OUTPUT_DIR, byte for byte
# the same whoever runs it, wherever, whenever, with whatever umask and time zone; then writes
# SHA256SUMS of exactly the archives there, removing those of other versions. With BUILD, first
# builds each program, configuring its folder from its preset when that folder is not there.
#
# Not CPack, nor file(ARCHIVE_CREATE): CPack's tar stores the owner names (root/root) and its zip
# stores DOS times in local time; file(ARCHIVE_CREATE) keeps the files' uid/gid and writes the
# current time into the gzip header. GNU tar, gzip -n and Info-ZIP with TZ=UTC can be told to
# store nothing but names, fixed modes, owner 0 and one time.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../Run.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/SourceDateEpoch.cmake)
include(${TABLE})

foreach(tool tar gzip zip touch)
  find_program(${tool}_EXECUTABLE ${tool})
  if(NOT ${tool}_EXECUTABLE)
    message(FATAL_ERROR "Packing needs ${tool}: install Debian's package of it")
  endif()
endforeach()

source_date_epoch(epoch ${SOURCE_DIR})
# These variables would add options to tar, gzip and zip behind our back.
set(clean_env ${CMAKE_COMMAND} -E env --unset=TAR_OPTIONS --unset=GZIP --unset=ZIPOPT
  LC_ALL=C TZ=UTC)
set(stage_root ${OUTPUT_DIR}/stage)
set(archives "")

foreach(platform IN LISTS platforms)
  set(build ${${platform}_build})
  if(BUILD)
    if(NOT EXISTS ${build}/CMakeCache.txt)
      run(COMMAND ${CMAKE_COMMAND} --preset ${${platform}_preset} -B ${build}
        WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_QUIET)
    endif()
    run(COMMAND ${CMAKE_COMMAND} --build ${build} --target matrix-printer OUTPUT_QUIET)
  endif()

  set(name ${${platform}_name})
  set(archive ${name}.${${platform}_kind})
  # A zip is flat, as Windows' "Extract all" makes the folder; a tarball has one top folder.
  set(stage ${stage_root}/${platform})
  set(top ${stage}/${name})
  if(${platform}_kind STREQUAL "zip")
    set(top ${stage})
  endif()
  file(REMOVE_RECURSE ${stage})
  run(COMMAND ${CMAKE_COMMAND} --install ${build} --prefix ${top} OUTPUT_QUIET)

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
  list(APPEND archives ${archive})
endforeach()
file(REMOVE_RECURSE ${stage_root})

# Archives of another version would sit beside these without a checksum.
file(GLOB present RELATIVE ${OUTPUT_DIR} ${OUTPUT_DIR}/matrix-printer-*.zip
  ${OUTPUT_DIR}/matrix-printer-*.tar.gz)
list(REMOVE_ITEM present ${archives})
if(present)
  list(TRANSFORM present PREPEND ${OUTPUT_DIR}/)
  file(REMOVE ${present})
endif()

list(SORT archives)
set(sums "")
foreach(archive IN LISTS archives)
  file(SHA256 ${OUTPUT_DIR}/${archive} hash)
  string(APPEND sums "${hash}  ${archive}\n")
endforeach()
file(WRITE ${OUTPUT_DIR}/SHA256SUMS.tmp "${sums}")
file(RENAME ${OUTPUT_DIR}/SHA256SUMS.tmp ${OUTPUT_DIR}/SHA256SUMS)
list(JOIN archives ", " archives)
message(STATUS "${OUTPUT_DIR}: ${archives}, SHA256SUMS")
