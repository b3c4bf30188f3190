# The Windows program must be a 64-bit (PE32+) x86-64 console program with no time stamp in its
# header, that imports only DLLs that every Windows has (KERNEL32 and the C runtime), and that
# carries its version resource and its manifest.
#
# cmake -D PROGRAM=<.exe> -D VERSION=<x.y.z> -D OBJDUMP=<objdump> -D WINDRES=<windres>
#       -P check-windows-binary.cmake

cmake_minimum_required(VERSION 3.25)

function(run output)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE err
    TIMEOUT 60)
  if(failed)
    message(FATAL_ERROR "${ARGN}: ${failed}\n${err}")
  endif()
  set(${output} "${out}" PARENT_SCOPE)
endfunction()

function(require text pattern why)
  if(NOT text MATCHES "${pattern}")
    message(FATAL_ERROR "${PROGRAM}: ${why}")
  endif()
endfunction()

run(headers ${OBJDUMP} -p ${PROGRAM})
require("${headers}" "file format pei-x86-64" "not an x86-64 PE file")
require("${headers}" "\nMagic[ \t]+020b" "not PE32+")
require("${headers}" "\nSubsystem[ \t]+00000003" "not a console (CUI) program")
require("${headers}" "\nTime/Date[ \t]+Thu Jan  1 00:00:00 1970" "a time stamp in the PE header")

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
if(NOT imports)
  message(FATAL_ERROR "${PROGRAM}: imports no DLL at all: the import table was not read")
endif()
list(TRANSFORM imports REPLACE "DLL Name: " "")
foreach(dll IN LISTS imports)
  if(NOT dll MATCHES "^(KERNEL32\\.dll|msvcrt\\.dll|ucrtbase\\.dll|api-ms-win-crt-.*\\.dll)$")
    message(FATAL_ERROR "${PROGRAM}: imports ${dll}; only KERNEL32 and the C runtime may be")
  endif()
endforeach()

run(resources ${WINDRES} -i ${PROGRAM} -O rc)
require("${resources}" "VERSIONINFO" "no version resource")
foreach(field FileDescription FileVersion ProductVersion OriginalFilename InternalName ProductName)
  require("${resources}" "VALUE \"${field}\", \"[^\"]+\"" "no ${field} in the version resource")
endforeach()
require("${resources}" "OriginalFilename\", \"matrix-printer.exe\"" "wrong OriginalFilename")
require("${resources}" "FileVersion\", \"${VERSION}\"" "FileVersion is not ${VERSION}")
require("${resources}" "ProductVersion\", \"${VERSION}\"" "ProductVersion is not ${VERSION}")
require("${resources}" "\n1 24 /\\* RT_MANIFEST" "no manifest")
require("${resources}" "level=\"\"asInvoker\"\"" "the manifest asks for more than the caller's rights")
# Windows 10 and 11 share this id.
require("${resources}" "supportedOS Id=\"\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"\""
  "the manifest does not declare Windows 10 and 11")

string(REPLACE ";" " " imports "${imports}")
message(STATUS "${PROGRAM}: PE32+ x86-64 console program, no time stamp, importing only "
  "${imports}; version resource and manifest present")
