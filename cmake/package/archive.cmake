# Usage: cmake -DSOURCE_DIR=... -DBUILD_DIR=... -DSTAGE_DIR=... -DARCHIVE=NAME.zip|NAME.tar.gz
#        -P archive.cmake
# Installs the program built in BUILD_DIR into a clean STAGE_DIR and packs it into ARCHIVE, byte
# for byte the same whoever runs it, wherever, whenever, with whatever umask and time zone.
#
# Not CPack, nor file(ARCHIVE_CREATE): CPack's tar stores the owner names (root/root) and its zip
# stores DOS times in local time; file(ARCHIVE_CREATE) keeps the files' uid/gid and writes the
# current time into the gzip header. GNU tar, gzip -n and Info-ZIP with TZ=UTC can be told to
# store nothing but names, fixed modes, owner 0 and one time. The packages are made on Linux only.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/SourceDateEpoch.cmake)

foreach(tool tar gzip zip touch)
  find_program(${tool}_EXECUTABLE ${tool} REQUIRED)
endforeach()

function(run)
  execute_process(COMMAND ${ARGV} RESULTS_VARIABLE results TIMEOUT 300)
  foreach(result IN LISTS results)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "failed (${results}): ${ARGV}")
    endif()
  endforeach()
endfunction()

source_date_epoch(epoch ${SOURCE_DIR})

get_filename_component(archive_name ${ARCHIVE} NAME)
string(REGEX REPLACE "\\.(zip|tar\\.gz)$" "" name ${archive_name})
# A zip is flat, as Windows' "Extract all" makes the folder; a tarball has one top folder.
if(archive_name MATCHES "\\.zip$")
  set(root ${STAGE_DIR})
else()
  set(root ${STAGE_DIR}/${name})
endif()

file(REMOVE_RECURSE ${STAGE_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${root} OUTPUT_QUIET)

file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE ${STAGE_DIR} ${STAGE_DIR}/*)
list(SORT entries)
set(files "")
foreach(entry IN LISTS entries)
  if(IS_DIRECTORY ${STAGE_DIR}/${entry})
    file(CHMOD ${STAGE_DIR}/${entry} PERMISSIONS
      OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  elseif(entry MATCHES "(^|/)matrix-printer(\\.exe)?$")
    file(CHMOD ${STAGE_DIR}/${entry} PERMISSIONS
      OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    list(APPEND files ${entry})
  else()
    file(CHMOD ${STAGE_DIR}/${entry} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    list(APPEND files ${entry})
  endif()
endforeach()
run(${touch_EXECUTABLE} -h -d @${epoch} ${entries} WORKING_DIRECTORY ${STAGE_DIR})

# These variables would add options to tar, gzip and zip behind our back.
set(clean_env ${CMAKE_COMMAND} -E env --unset=TAR_OPTIONS --unset=GZIP --unset=ZIPOPT
  LC_ALL=C TZ=UTC)
file(REMOVE ${ARCHIVE} ${ARCHIVE}.tmp)
if(archive_name MATCHES "\\.zip$")
  # -X: no extra fields (uid/gid, extended times); -D: no directory entries.
  run(${clean_env} ${zip_EXECUTABLE} -q -X -D -9 ${ARCHIVE}.tmp ${files}
    WORKING_DIRECTORY ${STAGE_DIR})
else()
  run(${clean_env} ${tar_EXECUTABLE} --sort=name --format=gnu --owner=0 --group=0
      --numeric-owner --mtime=@${epoch} -cf - ${name}
    COMMAND ${clean_env} ${gzip_EXECUTABLE} -n -9
    WORKING_DIRECTORY ${STAGE_DIR} OUTPUT_FILE ${ARCHIVE}.tmp)
endif()
file(RENAME ${ARCHIVE}.tmp ${ARCHIVE})
