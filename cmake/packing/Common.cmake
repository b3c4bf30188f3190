# What the packing's scripts and the checks of what they packed share. Include after the table.

# remove_release_files(FOLDER): takes away every release file and SHA256SUMS in FOLDER, of this
# version or an earlier one: what a packing replaces, and what a refused one must not leave.
function(remove_release_files folder)
  file(GLOB earlier ${folder}/matrix-printer-*.zip ${folder}/matrix-printer-*.tar.gz
    ${folder}/matrix-printer-*.cdx.json ${folder}/matrix-printer-*.tar
    ${folder}/matrix-printer_*.deb ${folder}/matrix-printer_*.buildinfo ${folder}/SHA256SUMS)
  if(earlier)
    file(REMOVE ${earlier})
  endif()
endfunction()

# record_links(PLATFORM RECORD): what the table's PLATFORM program links, read from its linker map
# by components.py into RECORD, the platform's own objdump reading the members' debug
# information. Sets record_links_failed (its exit status) and record_links_said (its stderr: why
# it refused, or what it could not tell).
function(record_links platform record)
  set(build ${${platform}_build})
  file(STRINGS ${build}/CMakeCache.txt objdump REGEX "^CMAKE_OBJDUMP:")
  string(REGEX REPLACE "^[^=]*=" "" objdump "${objdump}")
  if(NOT objdump)
    message(FATAL_ERROR "${build} names no CMAKE_OBJDUMP, which reads what its program links")
  endif()
  execute_process(COMMAND ${python} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/components.py record
      --map ${${platform}_map} --build ${build} --objdump ${objdump} --policy ${licence_policy}
      --out ${record} --sources-cache ${sources_cache}
    RESULT_VARIABLE failed ERROR_VARIABLE said TIMEOUT 600)
  set(record_links_failed "${failed}" PARENT_SCOPE)
  set(record_links_said "${said}" PARENT_SCOPE)
endfunction()

# record_every_link(OUT FOLDER): each platform's record_links into FOLDER/PLATFORM.json, for the
# checks that read all of them again; OUT gets the `--record FILE` arguments that name them.
# Stops at the first that fails, with what it said.
function(record_every_link out folder)
  set(records "")
  foreach(platform IN LISTS platforms)
    record_links(${platform} ${folder}/${platform}.json)
    if(record_links_failed)
      message(FATAL_ERROR "${record_links_said}")
    endif()
    list(APPEND records --record ${folder}/${platform}.json)
  endforeach()
  set(${out} ${records} PARENT_SCOPE)
endfunction()
