#!/bin/sh
# Compiler and linker launcher for the MinGW-w64 toolchain: runs the posix-thread flavour of the
# compiler that CMake was configured with (x86_64-w64-mingw32-g++-win32 becomes ...-g++-posix).
compiler=$1
shift
exec "${compiler%-win32}-posix" "$@"
