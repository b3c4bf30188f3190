# Cross-compiles for 64-bit ARM Linux with Debian's cross compiler (package g++-aarch64-linux-gnu).
# MATRIX_PRINTER_STATIC (ON by default) links it statically, as on x86-64, so the one binary runs
# on any ARM64 Linux whatever its C library.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# The C library linked is Debian's own ARM64 glibc (libc6-dev:arm64, through multiarch), the same
# version as the x86-64 program's, with its security fixes: the cross compiler's own copy
# (libc6-dev-arm64-cross) is an older build, whose exact source Debian's archive no longer
# carries, so its LGPL source could not be offered. Its start files and libraries come first.
set(multiarch_libraries /usr/lib/aarch64-linux-gnu)
if(NOT EXISTS ${multiarch_libraries}/libc.a)
  message(FATAL_ERROR "The ARM64 program links Debian's ARM64 C library, ${multiarch_libraries}/"
    "libc.a, and it is missing: dpkg --add-architecture arm64, apt-get update, and install "
    "libc6-dev:arm64 at the version of libc6-dev (scripts/install-missing does)")
endif()
set(CMAKE_EXE_LINKER_FLAGS_INIT "-B${multiarch_libraries}/ -L${multiarch_libraries}")

set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Lets CTest run the ARM64 programs on this machine (package qemu-user). A static binary needs no
# ARM64 loader or libraries, so no QEMU_LD_PREFIX either.
find_program(QEMU_AARCH64 qemu-aarch64)
if(QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_AARCH64})
endif()
