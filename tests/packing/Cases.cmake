# For the checks that try a script's cases one by one, each in a fresh process, and report every
# case that breaks a rule at the end rather than stop at the first.

# run_script(ENVIRONMENT change... COMMAND command...): runs the command with the environment
# changed as `cmake -E env` takes it (NAME=VALUE, --unset=NAME). Leaves what it printed on stdout
# and stderr, each run of white space one space, in `said`, and its exit status in `status`.
function(run_script)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "" "ENVIRONMENT;COMMAND")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${arg_ENVIRONMENT} ${arg_COMMAND}
    OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result TIMEOUT 300)
  string(REGEX REPLACE "[\n ]+" " " output "${output}")
  string(STRIP "${output}" output)
  set(said "${output}" PARENT_SCOPE)
  set(status "${result}" PARENT_SCOPE)
endfunction()

# case_failed(TEXT...): records that the case at hand broke a rule, saying how.
macro(case_failed)
  string(APPEND failures "\n  " ${ARGN})
endmacro()

# end_cases(BROKEN KEPT...): stops with BROKEN and every recorded failure, or says KEPT.
function(end_cases broken)
  if(failures)
    message(FATAL_ERROR "${broken}:${failures}")
  endif()
  message(STATUS ${ARGN})
endfunction()
