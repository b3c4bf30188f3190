# require_same_bytes(BUILD SOURCE OUTPUT REFERENCE_DIR WORK_DIR FILE...): reprotest copies the
# folder SOURCE twice into folders of its own and runs the shell command BUILD in each copy, under
# the variations below; each FILE that BUILD leaves in the copy's folder OUTPUT must be
# byte-identical to REFERENCE_DIR/FILE. reprotest holds the builds against REFERENCE_DIR's files
# (--control-build), so that what is compared is what ships, and diffoscope's report of each
# build that differs is kept in WORK_DIR/store, which the failure names. DIFFOSCOPE names the
# program and DIFFOSCOPE_OPTIONS (optional) adds options, such as the binutils of another
# processor; REPROTEST, FAKETIME and DISORDERFS are found when not given.
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/Run.cmake)

if(NOT DIFFOSCOPE)
  message(FATAL_ERROR "No DIFFOSCOPE given: the reproducibility checks show each difference by "
    "diffoscope (Debian package diffoscope-minimal)")
endif()
# reprotest only warns of a variation's missing tool, and the build then fails for another reason.
foreach(tool "REPROTEST;reprotest;reprotest" "FAKETIME;faketime;faketime"
    "DISORDERFS;disorderfs;disorderfs")
  list(GET tool 0 variable)
  list(GET tool 1 name)
  list(GET tool 2 package)
  if(NOT ${variable})
    find_program(${variable} ${name})
  endif()
  if(NOT ${variable})
    message(FATAL_ERROR "The reproducibility checks vary the build with reprotest, which needs "
      "${name} (Debian package ${package}): install it")
  endif()
endforeach()
if(NOT EXISTS /dev/fuse)
  message(FATAL_ERROR "reprotest's fileordering variation mounts the build's copy with disorderfs, "
    "which needs FUSE: there is no /dev/fuse here (a container needs --device /dev/fuse "
    "--cap-add SYS_ADMIN, or --privileged)")
endif()

# Every variation of reprotest 0.7.23 but two: domain_host needs a user namespace (unshare -r) or
# sudo's -h, and user_group runs the build by `sudo -h localhost`, which Debian 12's sudo refuses
# ("a remote host may only be specified when listing privileges"). The locale varied is
# et_EE.UTF-8, whose ASCII collation differs from C's.
set(reprotest_variations "+all,-domain_host,-user_group")

# diffoscope's options: bounded in time and size, since a build that differs throughout gives
# pages of it.
set(diffoscope_options --text-color never --no-progress --max-text-report-size 30000
  --max-diff-block-lines 40 --timeout 60 ${DIFFOSCOPE_OPTIONS})

function(require_same_bytes build source output reference_dir work_dir)
  set(control ${work_dir}/control)
  set(store ${work_dir}/store)
  set(log ${work_dir}/reprotest.log)
  file(REMOVE_RECURSE ${control} ${store} ${log})
  # The reference, laid out as reprotest lays out a build's files.
  set(artifacts "")
  foreach(file IN LISTS ARGN)
    if(NOT EXISTS ${reference_dir}/${file})
      message(FATAL_ERROR "${reference_dir}/${file}: no such file to build again")
    endif()
    get_filename_component(folder ${control}/source-root/${output}/${file} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    file(COPY_FILE ${reference_dir}/${file} ${control}/source-root/${output}/${file})
    list(APPEND artifacts ${output}/${file})
  endforeach()
  list(JOIN artifacts " " pattern)
  set(arguments "")
  foreach(option IN LISTS diffoscope_options)
    list(APPEND arguments "--diffoscope-arg=${option}")
  endforeach()
  # Two builds: each in a folder of reprotest's, with the same variations (some of them, the CPUs,
  # the kernel's name and the faked time, drawn anew).
  execute_process(COMMAND ${REPROTEST} --store-dir ${store} --control-build ${control}
      --variations=${reprotest_variations} --extra-build= --min-cpus=1 --verbosity=1
      --diffoscope ${DIFFOSCOPE} ${arguments} -c "${build}" ${source} ${pattern} -- null
    TIMEOUT 1100 OUTPUT_FILE ${log} ERROR_FILE ${log} RESULT_VARIABLE result)
  if(result STREQUAL "0")
    file(REMOVE_RECURSE ${work_dir})
    list(JOIN ARGN ", " files)
    message(STATUS "${files}: built twice more by reprotest, varying ${reprotest_variations}: "
      "the same bytes")
    return()
  endif()
  # 1: diffoscope found a difference; anything else (125) is a build or reprotest that failed.
  if(NOT result STREQUAL "1")
    file(READ ${log} said)
    string(LENGTH "${said}" length)
    if(length GREATER 20000)
      math(EXPR start "${length} - 20000")
      string(SUBSTRING "${said}" ${start} -1 said)
      set(said "...${said}")
    endif()
    message(FATAL_ERROR "reprotest could not build ${source} (${result}); its log is ${log}, "
      "which ends:\n${said}")
  endif()
  set(differ "")
  set(reports "")
  set(kept "")
  file(GLOB outputs ${store}/*.diffoscope.out)
  foreach(report IN LISTS outputs)
    get_filename_component(experiment ${report} NAME)
    string(REPLACE ".diffoscope.out" "" experiment ${experiment})
    # reprotest leaves in place of a build that matched a link to the reference.
    if(IS_SYMLINK ${store}/${experiment})
      continue()
    endif()
    list(APPEND kept ${report})
    file(READ ${report} text)
    # diffoscope shows a program's change as its code, without the place in the file: cmp names
    # the first byte that differs.
    set(first "")
    foreach(file IN LISTS ARGN)
      set(made ${store}/${experiment}/source-root/${output}/${file})
      if(NOT EXISTS ${made})
        list(APPEND differ "${made} (not made)")
        continue()
      endif()
      file(SHA256 ${made} hash)
      file(SHA256 ${reference_dir}/${file} reference)
      if(NOT hash STREQUAL reference)
        list(APPEND differ ${made})
        execute_process(COMMAND cmp ${reference_dir}/${file} ${made} TIMEOUT 60
          OUTPUT_VARIABLE compared ERROR_VARIABLE compared)
        string(APPEND first "${compared}")
      endif()
    endforeach()
    # The first build's report alone: the second most often differs as the first does.
    if((text OR first) AND NOT reports)
      string(APPEND reports "${experiment} against ${reference_dir}, ${report}:\n${text}${first}\n")
    endif()
  endforeach()
  # As diffoscope wrote them: an error's message would be reflowed.
  message(NOTICE "${reports}")
  list(JOIN differ "\n  " differ)
  list(JOIN kept "\n  " kept)
  message(FATAL_ERROR "not reproducible under reprotest's variations (${reprotest_variations}): "
    "these differ from ${reference_dir}:\n  ${differ}\ndiffoscope's report of each build that "
    "differs (the first above) is kept in\n  ${kept}\nand reprotest's log, with what each build "
    "varied, in ${log}")
endfunction()
