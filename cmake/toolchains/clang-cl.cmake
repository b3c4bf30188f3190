# The MSVC side of the build, configured on Linux with clang-cl and lld-link (Debian packages
# clang, lld and llvm) so that its compile lines can be checked. Nothing links with it: there is no
# Windows SDK here.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

include(${CMAKE_CURRENT_LIST_DIR}/../VersionedProgram.cmake)
foreach(tool clang-cl lld-link llvm-rc llvm-mt)
  string(MAKE_C_IDENTIFIER ${tool} variable)
  string(TOUPPER ${variable} variable)
  find_versioned_program(${variable} ${tool})
  if(NOT ${variable})
    message(FATAL_ERROR "No ${tool} found: install Debian's packages clang, lld and llvm")
  endif()
endforeach()
set(CMAKE_C_COMPILER ${CLANG_CL})
set(CMAKE_CXX_COMPILER ${CLANG_CL})
set(CMAKE_C_COMPILER_TARGET x86_64-pc-windows-msvc)
set(CMAKE_CXX_COMPILER_TARGET x86_64-pc-windows-msvc)
set(CMAKE_LINKER ${LLD_LINK})
set(CMAKE_RC_COMPILER ${LLVM_RC})
set(CMAKE_MT ${LLVM_MT})

# CMake's compiler checks would link a program, which needs the SDK's libraries; a static
# library needs none.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# What it builds is a Windows program, which would run under Wine.
include(${CMAKE_CURRENT_LIST_DIR}/../Wine.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR ${WINE_EMULATOR})
