# Configures every Windows-host configure preset, with the cache variables that CMakePresets.json
# gives it, using Debian's clang-cl in place of the preset's compiler (there is no Windows SDK
# here, so nothing is built), and runs every resulting compile command through the clang-cl
# driver, which refuses the flag combinations that cl and clang-cl refuse. A sanitized
# configuration's program must also link AddressSanitizer's runtime.
#
# cmake -D SOURCE_DIR=... -D WORK_DIR=... -P check-msvc-configure.cmake

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/Run.cmake)

file(READ ${SOURCE_DIR}/CMakePresets.json presets)
string(JSON count LENGTH "${presets}" configurePresets)
math(EXPR last "${count} - 1")
set(names "")
foreach(i RANGE ${last})
  string(JSON name GET "${presets}" configurePresets ${i} name)
  set(index_${name} ${i})
  list(APPEND names ${name})
endforeach()

# Appends to the global property `settings` what preset `name` sets, NAME=VALUE, with what it
# inherits before its own so that a later entry wins; the first parent listed wins over the others.
# A preset for Windows hosts adds `host=Windows`.
function(collect name)
  string(JSON preset GET "${presets}" configurePresets ${index_${name}})
  string(JSON type ERROR_VARIABLE none TYPE "${preset}" inherits)
  set(parents "")
  if(type STREQUAL "STRING")
    string(JSON parents GET "${preset}" inherits)
  elseif(type STREQUAL "ARRAY")
    string(JSON n LENGTH "${preset}" inherits)
    math(EXPR n "${n} - 1")
    foreach(i RANGE ${n})
      string(JSON parent GET "${preset}" inherits ${i})
      list(PREPEND parents ${parent})
    endforeach()
  endif()
  foreach(parent IN LISTS parents)
    collect(${parent})
  endforeach()

  string(JSON host ERROR_VARIABLE none GET "${preset}" condition rhs)
  if(host STREQUAL "Windows")
    set_property(GLOBAL APPEND PROPERTY settings host=Windows)
  endif()
  string(JSON n ERROR_VARIABLE none LENGTH "${preset}" cacheVariables)
  if(n GREATER 0)
    math(EXPR n "${n} - 1")
    foreach(i RANGE ${n})
      string(JSON variable MEMBER "${preset}" cacheVariables ${i})
      string(JSON value GET "${preset}" cacheVariables ${variable})
      set_property(GLOBAL APPEND PROPERTY settings ${variable}=${value})
    endforeach()
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(checked "")
foreach(name IN LISTS names)
  string(JSON hidden ERROR_VARIABLE none GET "${presets}" configurePresets ${index_${name}} hidden)
  set_property(GLOBAL PROPERTY settings "")
  collect(${name})
  get_property(settings GLOBAL PROPERTY settings)
  if(hidden OR NOT "host=Windows" IN_LIST settings)
    continue()
  endif()

  set(cache "")
  set(sanitized OFF)
  foreach(setting IN LISTS settings)
    # The compiler is Debian's clang-cl, whichever of cl and clang-cl the preset names.
    if(setting MATCHES "^(host|CMAKE_C_COMPILER|CMAKE_CXX_COMPILER)=")
      continue()
    endif()
    list(APPEND cache -D ${setting})
    if(setting STREQUAL "MATRIX_PRINTER_SANITIZE=ON")
      set(sanitized ON)
    endif()
  endforeach()

  set(build ${WORK_DIR}/${name})
  run(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} -G "Unix Makefiles" ${cache}
    -D CMAKE_TOOLCHAIN_FILE=${SOURCE_DIR}/cmake/toolchains/clang-cl.cmake
    -D CMAKE_EXPORT_COMPILE_COMMANDS=ON -D FETCHCONTENT_SOURCE_DIR_GOOGLETEST=/usr/src/googletest
    TIMEOUT 300)

  file(READ ${build}/compile_commands.json commands)
  string(JSON count LENGTH "${commands}")
  math(EXPR last "${count} - 1")
  set(compiled "")
  foreach(i RANGE ${last})
    string(JSON line GET "${commands}" ${i} command)
    string(JSON file GET "${commands}" ${i} file)
    separate_arguments(words UNIX_COMMAND "${line}")
    # -### makes the driver judge the command line without compiling; it reports a refused
    # combination as an error but still exits 0, so its words are read too.
    list(INSERT words 1 "-###")
    execute_process(COMMAND ${words} OUTPUT_VARIABLE said ERROR_VARIABLE said
      RESULT_VARIABLE failed TIMEOUT 60)
    if(failed OR said MATCHES "(error|warning):")
      message(FATAL_ERROR "${name}: clang-cl refuses the compile line of ${file}:\n${line}\n${said}")
    endif()
    get_filename_component(file ${file} NAME)
    list(APPEND compiled ${file})
  endforeach()
  if(NOT "main.cpp" IN_LIST compiled OR NOT "blackbox_test.cpp" IN_LIST compiled)
    message(FATAL_ERROR "${name}: the program and the test harness are not both compiled: ${compiled}")
  endif()

  file(READ ${build}/CMakeFiles/matrix-printer.dir/link.txt link)
  if(sanitized AND NOT link MATCHES "clang_rt\\.asan")
    message(FATAL_ERROR "${name}: the program is not linked with AddressSanitizer's runtime:\n${link}")
  endif()
  list(LENGTH compiled count)
  message(STATUS "${name}: ${count} compile commands accepted by clang-cl")
  list(APPEND checked ${name})
endforeach()

if(NOT checked)
  message(FATAL_ERROR "no Windows-host configure preset in ${SOURCE_DIR}/CMakePresets.json")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
