# Configures the build for MSVC (with clang-cl, which takes cl's options) and checks the
# program's compile and link lines: warnings, reproducible output, the static runtime, and
# AddressSanitizer in the developer configuration.
#
# cmake -D SOURCE_DIR=... -P check-msvc-configure.cmake

cmake_minimum_required(VERSION 3.25)

set(work ${CMAKE_CURRENT_BINARY_DIR}/msvc-configure)
file(REMOVE_RECURSE ${work})

# Each configuration: its cache settings, then the flags its compile line must have and must not.
set(release_settings -D CMAKE_BUILD_TYPE=Release)
set(release_wanted /W4 /permissive- /Brepro -MT -D_CRT_SECURE_NO_WARNINGS)
set(release_unwanted -MTd -MD /fsanitize=address)
set(dev_settings -D CMAKE_BUILD_TYPE=Debug -D MATRIX_PRINTER_SANITIZE=ON)
set(dev_wanted /W4 /permissive- /Brepro -MTd /fsanitize=address)
set(dev_unwanted -MDd /RTC1)

foreach(configuration release dev)
  set(build ${work}/${configuration})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} -G "Unix Makefiles"
      -D CMAKE_TOOLCHAIN_FILE=${SOURCE_DIR}/cmake/toolchains/clang-cl.cmake
      -D CMAKE_EXPORT_COMPILE_COMMANDS=ON -D CMAKE_COMPILE_WARNING_AS_ERROR=ON
      # Nothing built here could run: there is no emulator for the tests.
      -D BUILD_TESTING=OFF
      ${${configuration}_settings}
    RESULT_VARIABLE failed OUTPUT_VARIABLE log ERROR_VARIABLE log TIMEOUT 300)
  if(failed)
    message(FATAL_ERROR "${configuration}: configuring with clang-cl failed:\n${log}")
  endif()

  file(READ ${build}/compile_commands.json commands)
  string(JSON count LENGTH "${commands}")
  math(EXPR last "${count} - 1")
  set(line "")
  foreach(i RANGE ${last})
    string(JSON file GET "${commands}" ${i} file)
    if(file MATCHES "/src/main\\.cpp$")
      string(JSON line GET "${commands}" ${i} command)
    endif()
  endforeach()
  if(line STREQUAL "")
    message(FATAL_ERROR "${configuration}: no compile line for src/main.cpp")
  endif()
  separate_arguments(words UNIX_COMMAND "${line}")

  foreach(flag IN LISTS ${configuration}_wanted)
    if(NOT flag IN_LIST words)
      message(FATAL_ERROR "${configuration}: ${flag} missing from the compile line:\n${line}")
    endif()
  endforeach()
  foreach(flag IN LISTS ${configuration}_unwanted)
    if(flag IN_LIST words)
      message(FATAL_ERROR "${configuration}: ${flag} on the compile line:\n${line}")
    endif()
  endforeach()

  file(READ ${build}/CMakeFiles/matrix-printer.dir/link.txt link)
  if(NOT link MATCHES "/Brepro" OR NOT link MATCHES "matrix-printer\\.manifest")
    message(FATAL_ERROR "${configuration}: the link line lacks /Brepro or the manifest:\n${link}")
  endif()
  message(STATUS "${configuration}: ${line}")
endforeach()
file(REMOVE_RECURSE ${work})
