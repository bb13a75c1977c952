# Test registration: GoogleTest cross-compiled from Debian's sources, and a way to register test
# programs that CTest runs under Wine, each in a prefix of its own (tests/wine/wine-run.sh).

set(LMB_WINE_ROOT ${CMAKE_BINARY_DIR}/wine CACHE PATH "Folder for the Wine runs' prefixes")
set(LMB_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources (Debian package googletest)")

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${LMB_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# Under code page 932 Wine names files in the Linux locale's character set: without a compiled
# ja_JP.UTF-8 locale it falls back to ASCII and no file can have a Japanese name. The locale is
# compiled into the build folder (from Debian's locales package) and given to the 932 runs.
find_program(LMB_LOCALEDEF localedef REQUIRED)
set(LMB_LOCALE_DIR ${CMAKE_BINARY_DIR}/locale)
add_custom_command(OUTPUT ${LMB_LOCALE_DIR}/ja_JP.UTF-8/LC_CTYPE
    COMMAND ${CMAKE_COMMAND} -E make_directory ${LMB_LOCALE_DIR}
    COMMAND ${LMB_LOCALEDEF} -i ja_JP -f UTF-8 ${LMB_LOCALE_DIR}/ja_JP.UTF-8
    COMMENT "Compiling the ja_JP.UTF-8 locale for the code page 932 runs")
add_custom_target(lmb_ja_locale ALL DEPENDS ${LMB_LOCALE_DIR}/ja_JP.UTF-8/LC_CTYPE)

# Every Wine run is registered twice: NAME in a 32-bit prefix, as the DLL runs on 32-bit Windows,
# and NAME.wow64 in a 64-bit one, where the DLL runs under WoW64 as on nearly every machine today
# (its HKLM\Software is WOW6432Node, its system folder SysWOW64, its programs' folder Program Files (x86)).
set(LMB_WINE_ARCHES win32 win64)
function(lmb_arch_suffix arch out)
    if(arch STREQUAL win64)
        set(${out} .wow64 PARENT_SCOPE)
    else()
        set(${out} "" PARENT_SCOPE)
    endif()
endfunction()

# Every run is also a line of the machine list (build/tests.list), in the order registered: what
# one machine runs one after another (tests/machine). The line's kind says how the machine runs
# take it:
#   program   they run it, with the run's arguments or MACHINE_ARGS
#   script    a shell test that drives Wine itself: the one-machine runs under Wine only
#   ctest     a second run of a program listed already, with another setting: CTest's alone
#   wine      needs what only a Wine prefix of its own gives: CTest's alone, the reason says why
#   part      one of the CTest runs a long program is split into (PARTS, SHARDS below), named
#             after the entry it belongs to: the machine runs run that entry whole, once
function(lmb_machine_entry kind name text)
    set_property(GLOBAL APPEND PROPERTY LMB_MACHINE_LIST "${kind} ${name} ${text}")
endfunction()

# lmb_split_runs(NAME PARTS_LIST SHARDS OUT_NAMES OUT_ARGS OUT_ENVS): the CTest runs of one
# registration. Without PARTS and SHARDS, one run called NAME. Otherwise every part's filter is
# a run of its own, then the other cases (every case no part's filter names) in SHARDS runs, cut
# by GoogleTest's own sharding (case i to shard i mod SHARDS): a case added later falls into
# these by itself, and none is ever left out. The runs are NAME.1ofN to NAME.NofN; the lists
# that come back hold per run one argument ("" for none) and one environment ("-" for none).
function(lmb_split_runs name parts shards out_names out_args out_envs)
    list(LENGTH parts part_count)
    if(part_count EQUAL 0 AND shards EQUAL 1)
        set(${out_names} ${name} PARENT_SCOPE)
        set(${out_args} "-" PARENT_SCOPE)
        set(${out_envs} "-" PARENT_SCOPE)
        return()
    endif()
    math(EXPR total "${part_count} + ${shards}")
    set(names "")
    set(args "")
    set(envs "")
    set(k 0)
    foreach(filter ${parts})
        if(filter MATCHES "-")
            message(FATAL_ERROR "lmb_split_runs(${name}): a part's filter names cases, it excludes none: ${filter}")
        endif()
        math(EXPR k "${k} + 1")
        list(APPEND names ${name}.${k}of${total})
        list(APPEND args --gtest_filter=${filter})
        list(APPEND envs "-")
    endforeach()
    set(rest "--gtest_filter=*")
    if(part_count GREATER 0)
        string(JOIN ":" excluded ${parts})
        set(rest "--gtest_filter=-${excluded}")
    endif()
    foreach(shard RANGE 1 ${shards})
        math(EXPR k "${k} + 1")
        math(EXPR index "${shard} - 1")
        list(APPEND names ${name}.${k}of${total})
        list(APPEND args ${rest})
        if(shards EQUAL 1)
            list(APPEND envs "-")
        else()
            list(APPEND envs "GTEST_TOTAL_SHARDS=${shards}|GTEST_SHARD_INDEX=${index}")
        endif()
    endforeach()
    set(${out_names} ${names} PARENT_SCOPE)
    set(${out_args} ${args} PARENT_SCOPE)
    set(${out_envs} ${envs} PARENT_SCOPE)
endfunction()

# lmb_register_run(NAME PROGRAM LOCALE [ARGS arg...] [ENVIRONMENT var=value...] [WRAPPER command...]
#                  [CTEST_ONLY reason | WINE_ONLY reason] [MACHINE_ARGS arg...] [MACHINE_NOTE text]
#                  [PARTS filter...] [SHARDS n] [COST seconds])
# The CTest runs of a program target under Wine; NAME (and NAME.wow64) is the test's name and its
# Wine prefix's name. WRAPPER runs Wine itself under a command (setpriv, for a run without root's
# file capabilities). The wrapper ends the program, and every process it started, after
# LMB_RUN_TIMEOUT seconds, before CTest's own limit.
# A long program is split into CTest runs of its own that run side by side, each in a prefix of
# its own: PARTS gives each case filter (GoogleTest's, without exclusions: "Suite.Case*") a run,
# SHARDS cuts the other cases into that many runs (see lmb_split_runs). COST, the seconds one run
# takes, lets CTest start the longest first before it has timed them. A GoogleTest run that runs
# no case fails (a filter that matches nothing is no pass).
function(lmb_register_run name program locale)
    cmake_parse_arguments(R "" "CTEST_ONLY;WINE_ONLY;MACHINE_NOTE;SHARDS;COST" "ARGS;ENVIRONMENT;WRAPPER;MACHINE_ARGS;PARTS" ${ARGN})
    if(R_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "lmb_register_run(${name}): unknown arguments ${R_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT R_SHARDS)
        set(R_SHARDS 1)
    endif()
    if(R_PARTS AND "${R_ARGS}" MATCHES "--gtest_filter")
        message(FATAL_ERROR "lmb_register_run(${name}): PARTS and a --gtest_filter of its own")
    endif()
    lmb_split_runs(${name} "${R_PARTS}" ${R_SHARDS} runs run_args run_envs)
    foreach(run run_arg run_env IN ZIP_LISTS runs run_args run_envs)
        set(args ${R_ARGS})
        if(NOT run_arg STREQUAL "-")
            list(APPEND args ${run_arg})
        endif()
        foreach(arch ${LMB_WINE_ARCHES})
            lmb_arch_suffix(${arch} suffix)
            if(R_WRAPPER)
                add_test(NAME ${run}${suffix} COMMAND ${R_WRAPPER} ${CMAKE_CROSSCOMPILING_EMULATOR}
                         $<TARGET_FILE:${program}> ${args})
            else()
                add_test(NAME ${run}${suffix} COMMAND ${program} ${args})
            endif()
            set_tests_properties(${run}${suffix} PROPERTIES
                ENVIRONMENT "LMB_WINE_ROOT=${LMB_WINE_ROOT};LMB_RUN_NAME=${run}${suffix};LC_ALL=${locale};LMB_WINE_ARCH=${arch};LMB_RUN_TIMEOUT=240"
                FAIL_REGULAR_EXPRESSION "\\[==========\\] Running 0 tests|\\[  PASSED  \\] 0 tests"
                TIMEOUT 300)
            if(R_ENVIRONMENT)
                set_property(TEST ${run}${suffix} APPEND PROPERTY ENVIRONMENT ${R_ENVIRONMENT})
            endif()
            if(NOT run_env STREQUAL "-")
                string(REPLACE "|" ";" env "${run_env}")
                set_property(TEST ${run}${suffix} APPEND PROPERTY ENVIRONMENT ${env})
            endif()
            if(R_COST)
                set_property(TEST ${run}${suffix} PROPERTY COST ${R_COST})
            endif()
        endforeach()
    endforeach()
    if(R_WINE_ONLY)
        lmb_machine_entry(wine ${name} "${R_WINE_ONLY}")
    elseif(R_CTEST_ONLY)
        lmb_machine_entry(ctest ${name} "${R_CTEST_ONLY}")
    else()
        if(NOT DEFINED R_MACHINE_ARGS)
            set(R_MACHINE_ARGS ${R_ARGS})
        endif()
        string(JOIN " " line $<TARGET_FILE_NAME:${program}> ${R_MACHINE_ARGS})
        if(R_MACHINE_NOTE)
            set_property(GLOBAL APPEND PROPERTY LMB_MACHINE_LIST "# ${name}: ${R_MACHINE_NOTE}")
        endif()
        lmb_machine_entry(program ${name} "${line}")
    endif()
    if(NOT runs STREQUAL name)
        foreach(run run_arg run_env IN ZIP_LISTS runs run_args run_envs)
            string(REPLACE "|" " " how "${run_arg} ${run_env}")
            string(REPLACE " -" "" how "${how}")
            lmb_machine_entry(part ${run} "of ${name}: ${how}")
        endforeach()
    endif()
endfunction()

# lmb_register_script(NAME SCRIPT [ARG...] [WINE_ONLY reason] [COST seconds]): a shell test that drives Wine
# itself (through tests/wine/wine-prefix.sh), as NAME and NAME.wow64. The bound
# (tests/wine/bounded.sh) ends the script and every Wine process of its prefix when it runs too
# long. The machine list has it with {source} and {build} for the two folders, or, with
# WINE_ONLY, as a run that needs a prefix of its own, for the reason given.
function(lmb_register_script name script)
    cmake_parse_arguments(S "" "WINE_ONLY;COST" "" ${ARGN})
    foreach(arch ${LMB_WINE_ARCHES})
        lmb_arch_suffix(${arch} suffix)
        add_test(NAME ${name}${suffix} COMMAND ${CMAKE_SOURCE_DIR}/tests/wine/bounded.sh 240 ${script} ${S_UNPARSED_ARGUMENTS})
        set_tests_properties(${name}${suffix} PROPERTIES
            ENVIRONMENT "LMB_WINE_ROOT=${LMB_WINE_ROOT};LMB_RUN_NAME=${name}${suffix};LMB_WINE_ARCH=${arch}"
            TIMEOUT 300)
        if(S_COST)
            set_property(TEST ${name}${suffix} PROPERTY COST ${S_COST})
        endif()
    endforeach()
    if(S_WINE_ONLY)
        lmb_machine_entry(wine ${name} "${S_WINE_ONLY}")
        return()
    endif()
    string(JOIN " " line ${script} ${S_UNPARSED_ARGUMENTS})
    string(REPLACE "${CMAKE_BINARY_DIR}" "{build}" line "${line}")
    string(REPLACE "${CMAKE_SOURCE_DIR}/" "" line "${line}")
    string(REPLACE "${CMAKE_SOURCE_DIR}" "{source}" line "${line}")
    lmb_machine_entry(script ${name} "${line}")
endfunction()

# lmb_register_host_check(NAME COMMAND...): a check that runs on the build machine alone, without
# Wine (label host): no machine list has it.
function(lmb_register_host_check name)
    # The command's lists (a target's objects) are expanded into arguments of their own.
    add_test(NAME ${name} COMMAND ${ARGN} COMMAND_EXPAND_LISTS)
    set_tests_properties(${name} PROPERTIES LABELS host TIMEOUT 300)
endfunction()

# lmb_add_test(NAME SOURCES src... [LIBRARIES lib...] [DEPENDS target...] [ARGS arg...]
#              [MACHINE_ARGS arg...] [MACHINE_NOTE text] [PARTS filter...] [SHARDS n] [COST seconds]
#              [CP932] [WIN98])
# Builds a GoogleTest program linked with the DLL's core library and registers it. CP932 registers
# a second run under code page 932 (Japanese, double-byte) as NAME.cp932; the first run is on
# code page 1252. Wine takes the code page from the process's locale, so the 932 runs need a Wine
# prefix of their own like every run; on Windows the system code page is the whole machine's (set
# with a restart), so the machine runs leave them out. WIN98 runs the program in a prefix that
# reports Windows 98 (the 9x platform): that is a 32-bit Windows, so it has no .wow64 run.
# MACHINE_ARGS, MACHINE_NOTE, and the split of a long program (PARTS, SHARDS, COST): see
# lmb_register_run; every run of the program (the 932 one too) is split alike.
function(lmb_add_test name)
    cmake_parse_arguments(T "CP932;WIN98" "MACHINE_NOTE;SHARDS;COST" "SOURCES;LIBRARIES;DEPENDS;ARGS;MACHINE_ARGS;PARTS" ${ARGN})
    # Every program takes the product's marker and waits for its lock around its run.
    add_executable(${name} ${T_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/product_objects_guard.cpp)
    target_link_libraries(${name} PRIVATE lmbcore lmb_test_support GTest::gtest_main GTest::gmock
                          lmb_warnings ${T_LIBRARIES})
    # Tests start the DLL and the host as real processes and modules: build them first.
    add_dependencies(${name} lmbinst lmbhost lmbtest_marker ${T_DEPENDS})
    set(machine "")
    if(DEFINED T_MACHINE_ARGS)
        list(APPEND machine MACHINE_ARGS ${T_MACHINE_ARGS})
    endif()
    if(T_MACHINE_NOTE)
        list(APPEND machine MACHINE_NOTE "${T_MACHINE_NOTE}")
    endif()
    set(split "")
    if(T_PARTS)
        list(APPEND split PARTS ${T_PARTS})
    endif()
    foreach(option SHARDS COST)
        if(T_${option})
            list(APPEND split ${option} ${T_${option}})
        endif()
    endforeach()
    if(T_WIN98)
        set(LMB_WINE_ARCHES win32)
        lmb_register_run(${name} ${name} C.UTF-8 ARGS ${T_ARGS} ENVIRONMENT LMB_WINE_VERSION=win98 ${split}
            WINE_ONLY "reports Windows 98, a setting of the whole prefix that every later program would see (Windows itself cannot report 4.10)")
        return()
    endif()
    lmb_register_run(${name} ${name} C.UTF-8 ARGS ${T_ARGS} ${machine} ${split})
    if(T_CP932)
        lmb_register_run(${name}.cp932 ${name} ja_JP.UTF-8 ARGS ${T_ARGS} ENVIRONMENT LOCPATH=${LMB_LOCALE_DIR} ${split}
            WINE_ONLY "code page 932 as the system code page: Wine gives it to one process, Windows only to the whole machine after a restart")
        add_dependencies(${name} lmb_ja_locale)
    endif()
endfunction()
