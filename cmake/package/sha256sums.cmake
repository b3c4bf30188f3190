# Usage: cmake -DPACKAGE_DIR=... -DARCHIVES=name1|name2|... -P sha256sums.cmake
# Writes PACKAGE_DIR/SHA256SUMS in the format `sha256sum -c` reads.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" ARCHIVES "${ARCHIVES}")
list(SORT ARCHIVES)
set(sums "")
foreach(archive IN LISTS ARCHIVES)
  file(SHA256 ${PACKAGE_DIR}/${archive} hash)
  string(APPEND sums "${hash}  ${archive}\n")
endforeach()
file(WRITE ${PACKAGE_DIR}/SHA256SUMS.tmp "${sums}")
file(RENAME ${PACKAGE_DIR}/SHA256SUMS.tmp ${PACKAGE_DIR}/SHA256SUMS)
