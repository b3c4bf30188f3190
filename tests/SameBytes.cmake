# require_same_bytes(MAKE REFERENCE_DIR WORK_DIR FILE...): makes the FILEs twice more, in two
# folders of WORK_DIR, one after the other, with another time zone and umask each time, and
# requires them byte-identical to those in REFERENCE_DIR. MAKE names a function that is called
# with the folder and the words that run a command in that time zone and umask, and sets `made`
# to the folder that then holds the FILEs. Copies that differ are kept to compare.
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/Run.cmake)

function(require_same_bytes make reference_dir work_dir)
  file(REMOVE_RECURSE ${work_dir})
  set(differ "")
  foreach(variation "first;UTC;022" "another/deeper/second;Asia/Tokyo;077")
    list(GET variation 0 folder)
    list(GET variation 1 tz)
    list(GET variation 2 umask)
    set(varied ${CMAKE_COMMAND} -E env TZ=${tz})
    if(CMAKE_HOST_UNIX)
      # The umask is the shell's to set.
      list(APPEND varied sh -c "umask ${umask} && exec \"$0\" \"$@\"")
    endif()
    file(MAKE_DIRECTORY ${work_dir}/${folder})
    cmake_language(CALL ${make} ${work_dir}/${folder} "${varied}")
    foreach(file IN LISTS ARGN)
      file(SHA256 ${reference_dir}/${file} reference)
      file(SHA256 ${made}/${file} hash)
      if(NOT hash STREQUAL reference)
        list(APPEND differ ${made}/${file})
      endif()
    endforeach()
  endforeach()
  if(differ)
    list(JOIN differ "\n  " differ)
    message(FATAL_ERROR "not reproducible: these differ from ${reference_dir}:\n  ${differ}\n"
      "(kept to compare)")
  endif()
  file(REMOVE_RECURSE ${work_dir})
  list(JOIN ARGN ", " files)
  message(STATUS "${files}: made again with other folders, time zones and umasks: the same bytes")
endfunction()
