# find_versioned_program(VARIABLE NAME...): find_program for tools that Debian may install under
# their version only (clang-cl-14, lld-link-14): each NAME, else the newest NAME-<version> in
# /usr/bin.
function(find_versioned_program variable)
  set(names "")
  foreach(name IN LISTS ARGN)
    file(GLOB versioned /usr/bin/${name}-[0-9]*)
    list(SORT versioned COMPARE NATURAL ORDER DESCENDING)
    list(APPEND names ${name} ${versioned})
  endforeach()
  find_program(${variable} NAMES ${names} NAMES_PER_DIR)
endfunction()
