# The one time stamp every packaged file carries, so an archive depends on the sources alone:
# SOURCE_DATE_EPOCH when the environment sets it (the reproducible-builds convention), else the
# time of the sources' last commit, else 1980-01-01 00:00:00 UTC (315532800), the earliest time
# a zip entry can hold, for sources that are not a git checkout.
function(source_date_epoch out source_dir)
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
  if(epoch STREQUAL "")
    set(epoch 315532800)
    find_program(GIT_EXECUTABLE git)
    if(GIT_EXECUTABLE)
      # Only when source_dir is the checkout's top: sources unpacked inside some other
      # repository must not take that repository's time.
      execute_process(COMMAND ${GIT_EXECUTABLE} -C ${source_dir} rev-parse --show-toplevel
        OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
        RESULT_VARIABLE failed TIMEOUT 60)
      file(REAL_PATH "${source_dir}" source_real)
      if(NOT failed AND top STREQUAL source_real)
        execute_process(COMMAND ${GIT_EXECUTABLE} -C ${source_dir} log -1 --format=%ct
          OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
          RESULT_VARIABLE failed TIMEOUT 60)
        if(NOT failed AND commit_time MATCHES "^[0-9]+$")
          set(epoch ${commit_time})
        endif()
      endif()
    endif()
  endif()
  if(NOT epoch MATCHES "^[0-9]+$" OR epoch LESS 315532800)
    message(FATAL_ERROR "SOURCE_DATE_EPOCH must be a time from 1980 on, in seconds: '${epoch}'")
  endif()
  set(${out} ${epoch} PARENT_SCOPE)
endfunction()
