# The MSVC branch of the build, configured on Linux with clang-cl and lld-link (Debian packages
# clang and lld) so that its flags can be checked. Nothing links with it: there is no Windows SDK.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

find_program(CLANG_CL NAMES clang-cl clang-cl-16 clang-cl-15 clang-cl-14 REQUIRED)
set(CMAKE_C_COMPILER ${CLANG_CL})
set(CMAKE_CXX_COMPILER ${CLANG_CL})
set(CMAKE_C_COMPILER_TARGET x86_64-pc-windows-msvc)
set(CMAKE_CXX_COMPILER_TARGET x86_64-pc-windows-msvc)
set(CMAKE_LINKER lld-link)
set(CMAKE_RC_COMPILER llvm-rc)
set(CMAKE_MT llvm-mt)

# CMake's compiler checks would link a program, which needs the SDK's libraries; a static
# library needs none.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
