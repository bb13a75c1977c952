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
#   script    a shell test that drives Wine itself: the shared-machine runs under Wine only
#   ctest     a second run of a program listed already, with another setting: CTest's alone
#   wine      needs what only a Wine prefix of its own gives: CTest's alone, the reason says why
function(lmb_machine_entry kind name text)
    set_property(GLOBAL APPEND PROPERTY LMB_MACHINE_LIST "${kind} ${name} ${text}")
endfunction()

# lmb_register_run(NAME PROGRAM LOCALE [ARGS arg...] [ENVIRONMENT var=value...] [WRAPPER command...]
#                  [CTEST_ONLY reason | WINE_ONLY reason] [MACHINE_ARGS arg...] [MACHINE_NOTE text])
# The CTest runs of a program target under Wine; NAME (and NAME.wow64) is the test's name and its
# Wine prefix's name. WRAPPER runs Wine itself under a command (setpriv, for a run without root's
# file capabilities). The wrapper ends the program, and every process it started, after
# LMB_RUN_TIMEOUT seconds, before CTest's own limit.
function(lmb_register_run name program locale)
    cmake_parse_arguments(R "" "CTEST_ONLY;WINE_ONLY;MACHINE_NOTE" "ARGS;ENVIRONMENT;WRAPPER;MACHINE_ARGS" ${ARGN})
    if(R_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "lmb_register_run(${name}): unknown arguments ${R_UNPARSED_ARGUMENTS}")
    endif()
    foreach(arch ${LMB_WINE_ARCHES})
        lmb_arch_suffix(${arch} suffix)
        if(R_WRAPPER)
            add_test(NAME ${name}${suffix} COMMAND ${R_WRAPPER} ${CMAKE_CROSSCOMPILING_EMULATOR}
                     $<TARGET_FILE:${program}> ${R_ARGS})
        else()
            add_test(NAME ${name}${suffix} COMMAND ${program} ${R_ARGS})
        endif()
        set_tests_properties(${name}${suffix} PROPERTIES
            ENVIRONMENT "LMB_WINE_ROOT=${LMB_WINE_ROOT};LMB_RUN_NAME=${name}${suffix};LC_ALL=${locale};LMB_WINE_ARCH=${arch};LMB_RUN_TIMEOUT=240"
            TIMEOUT 300)
        if(R_ENVIRONMENT)
            set_property(TEST ${name}${suffix} APPEND PROPERTY ENVIRONMENT ${R_ENVIRONMENT})
        endif()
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
endfunction()

# lmb_register_script(NAME SCRIPT [ARG...]): a shell test that drives Wine itself (through
# tests/wine/wine-prefix.sh), as NAME and NAME.wow64. The bound (tests/wine/bounded.sh) ends
# the script and every Wine process of its prefix when it runs too long. The machine list has it
# with {source} and {build} for the two folders.
function(lmb_register_script name script)
    foreach(arch ${LMB_WINE_ARCHES})
        lmb_arch_suffix(${arch} suffix)
        add_test(NAME ${name}${suffix} COMMAND ${CMAKE_SOURCE_DIR}/tests/wine/bounded.sh 240 ${script} ${ARGN})
        set_tests_properties(${name}${suffix} PROPERTIES
            ENVIRONMENT "LMB_WINE_ROOT=${LMB_WINE_ROOT};LMB_RUN_NAME=${name}${suffix};LMB_WINE_ARCH=${arch}"
            TIMEOUT 300)
    endforeach()
    string(JOIN " " line ${script} ${ARGN})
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
#              [MACHINE_ARGS arg...] [MACHINE_NOTE text] [CP932] [WIN98])
# Builds a GoogleTest program linked with the DLL's core library and registers it. CP932 registers
# a second run under code page 932 (Japanese, double-byte) as NAME.cp932; the first run is on
# code page 1252. Wine takes the code page from the process's locale, so the 932 runs need a Wine
# prefix of their own like every run; on Windows the system code page is the whole machine's (set
# with a restart), so the machine runs leave them out. WIN98 runs the program in a prefix that
# reports Windows 98 (the 9x platform): that is a 32-bit Windows, so it has no .wow64 run.
# MACHINE_ARGS and MACHINE_NOTE: see lmb_register_run.
function(lmb_add_test name)
    cmake_parse_arguments(T "CP932;WIN98" "MACHINE_NOTE" "SOURCES;LIBRARIES;DEPENDS;ARGS;MACHINE_ARGS" ${ARGN})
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
    if(T_WIN98)
        set(LMB_WINE_ARCHES win32)
        lmb_register_run(${name} ${name} C.UTF-8 ARGS ${T_ARGS} ENVIRONMENT LMB_WINE_VERSION=win98
            WINE_ONLY "reports Windows 98, a setting of the whole prefix that every later program would see (Windows itself cannot report 4.10)")
        return()
    endif()
    lmb_register_run(${name} ${name} C.UTF-8 ARGS ${T_ARGS} ${machine})
    if(T_CP932)
        lmb_register_run(${name}.cp932 ${name} ja_JP.UTF-8 ARGS ${T_ARGS} ENVIRONMENT LOCPATH=${LMB_LOCALE_DIR}
            WINE_ONLY "code page 932 as the system code page: Wine gives it to one process, Windows only to the whole machine after a restart")
        add_dependencies(${name} lmb_ja_locale)
    endif()
endfunction()
