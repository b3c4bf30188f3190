# source_date_epoch(OUT SOURCE_DIR [WITHOUT_GIT]): the one time, in seconds since 1970, that every
# packaged file carries and the manual page's date, so that both depend on the sources alone:
# - SOURCE_DATE_EPOCH when the environment sets it (the reproducible-builds convention);
# - else, in a git checkout, the time of its last commit; when git cannot tell it, the build stops
#   rather than pack another time. With WITHOUT_GIT, a checkout where git is not installed gives
#   OUT empty instead: building the program needs no git, and its page then goes undated;
# - else (sources that are not a checkout) 1980-01-01 00:00:00 UTC.
# Rounded down to an even second, since a zip stores times in 2-second steps and every archive
# must carry the same time; one that a zip cannot store (before 1980, after 2107) is refused.
function(source_date_epoch out source_dir)
  cmake_parse_arguments(PARSE_ARGV 2 arg "WITHOUT_GIT" "" "")
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
  set(origin "SOURCE_DATE_EPOCH")
  if(epoch STREQUAL "" AND EXISTS ${source_dir}/.git)
    set(origin "the last commit's time")
    set(go_on "set SOURCE_DATE_EPOCH to the time to pack with")
    find_program(GIT_EXECUTABLE git)
    if(NOT GIT_EXECUTABLE AND arg_WITHOUT_GIT)
      set(${out} "" PARENT_SCOPE)
      return()
    elseif(NOT GIT_EXECUTABLE)
      message(FATAL_ERROR "${source_dir} is a git checkout, and git, which tells the time of its "
        "last commit, is not installed: install git, or ${go_on}")
    endif()
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${source_dir} log -1 --format=%ct
      OUTPUT_VARIABLE epoch ERROR_VARIABLE error OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE failed TIMEOUT 60)
    if(failed OR NOT epoch MATCHES "^[0-9]+$")
      message(FATAL_ERROR "git cannot tell the time of the last commit in ${source_dir}:\n"
        "${error}\nIf git calls the folder's ownership dubious, mark it safe "
        "(git config --global --add safe.directory ${source_dir}); or ${go_on}")
    endif()
  elseif(epoch STREQUAL "")
    set(origin "the time for sources that are not a git checkout")
    set(epoch 315532800)
  endif()
  # 1980-01-01 00:00:00 and 2107-12-31 23:59:58 UTC: the first and last times a zip can hold.
  if(epoch MATCHES "^[0-9]+$")
    math(EXPR even "${epoch} - ${epoch} % 2")
  endif()
  if(NOT epoch MATCHES "^[0-9]+$" OR even LESS 315532800 OR even GREATER 4354819198)
    message(FATAL_ERROR "${origin}, '${epoch}', is not a time that a zip can store: seconds "
      "since 1970, from 315532800 (1980-01-01) to 4354819199 (2107-12-31)")
  endif()
  set(${out} ${even} PARENT_SCOPE)
endfunction()
