# require_same_bytes(MAKE REFERENCE_DIR WORK_DIR FILE...): makes the FILEs twice more, in two
# folders of WORK_DIR, one after the other, with another time zone and umask each time, and
# requires them byte-identical to those in REFERENCE_DIR. MAKE names a function that is called
# with the folder and the words that run a command in that time zone and umask, and sets `made`
# to the folder that then holds the FILEs. Copies that differ are kept to compare, and each
# difference is shown by diffoscope's report of it: DIFFOSCOPE names the program, and
# DIFFOSCOPE_OPTIONS (optional) adds options, such as the binutils of another processor.
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/Run.cmake)

if(NOT DIFFOSCOPE)
  message(FATAL_ERROR "No DIFFOSCOPE given: the reproducibility checks show each difference by "
    "diffoscope (Debian package diffoscope-minimal)")
endif()

# diffoscope's text report of how MADE differs from REFERENCE, and the first byte that differs,
# in `report`: bounded in time and size, since a build that differs throughout gives pages of it.
function(diffoscope_report reference made)
  execute_process(COMMAND ${DIFFOSCOPE} --text - --text-color never --no-progress
      --max-text-report-size 30000 --max-diff-block-lines 40 --timeout 60 ${DIFFOSCOPE_OPTIONS}
      ${reference} ${made}
    TIMEOUT 120 OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE result)
  # 1: it found differences; 0 would be none it could see, anything else that it could not tell.
  if(result STREQUAL "1")
    set(report "diffoscope's report:\n${output}")
  else()
    set(report "diffoscope could not compare them (${result}):\n${output}${errors}")
  endif()
  # diffoscope shows a program's change as its code, without the place in the file: cmp names
  # the first byte that differs.
  execute_process(COMMAND cmp ${reference} ${made} TIMEOUT 60
    OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  set(report "${report}${output}${errors}" PARENT_SCOPE)
endfunction()

function(require_same_bytes make reference_dir work_dir)
  file(REMOVE_RECURSE ${work_dir})
  set(differ "")
  set(reports "")
  set(reported "")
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
        # Once for each file: the second copy most often differs as the first does.
        if(NOT file IN_LIST reported)
          list(APPEND reported ${file})
          diffoscope_report(${reference_dir}/${file} ${made}/${file})
          string(APPEND reports "${made}/${file} against ${reference_dir}/${file}, ${report}\n")
        endif()
      endif()
    endforeach()
  endforeach()
  if(differ)
    # As diffoscope wrote them: an error's message would be reflowed.
    message(NOTICE "${reports}")
    list(JOIN differ "\n  " differ)
    message(FATAL_ERROR "not reproducible: these differ from ${reference_dir}:\n  ${differ}\n"
      "(kept to compare; diffoscope's reports above)")
  endif()
  file(REMOVE_RECURSE ${work_dir})
  list(JOIN ARGN ", " files)
  message(STATUS "${files}: made again with other folders, time zones and umasks: the same bytes")
endfunction()
