# The MSVC branch of the build, configured on Linux with clang-cl and lld-link (Debian packages
# clang and lld) so that its flags can be checked. Nothing links with it: there is no Windows SDK.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

# Debian names some of these after their LLVM version only.
foreach(tool clang-cl lld-link llvm-rc llvm-mt)
  string(MAKE_C_IDENTIFIER ${tool} variable)
  string(TOUPPER ${variable} variable)
  find_program(${variable} NAMES ${tool} ${tool}-16 ${tool}-15 ${tool}-14 REQUIRED)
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
