# The test bench: GoogleTest cross-compiled from Debian's sources, and a way to register test
# programs that CTest runs under Wine, each in a prefix of its own (tests/bench/wine-run.sh).

set(LMB_WINE_ROOT ${CMAKE_BINARY_DIR}/wine CACHE PATH "Folder for the test bench's Wine prefixes")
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

# Registers one CTest run of a program: NAME is the test's name and its Wine prefix's name.
function(lmb_register_run name program locale)
    add_test(NAME ${name} COMMAND ${program} ${ARGN})
    set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "LMB_WINE_ROOT=${LMB_WINE_ROOT};LMB_RUN_NAME=${name};LC_ALL=${locale}"
        TIMEOUT 600)
endfunction()

# lmb_add_test(NAME SOURCES src... [LIBRARIES lib...] [DEPENDS target...] [ARGS arg...] [CP932] [WIN98])
# Builds a GoogleTest program linked with the DLL's core library and registers it. CP932 registers
# a second run under code page 932 (Japanese, double-byte) as NAME.cp932; the first run is on
# code page 1252. WIN98 runs the program in a prefix that reports Windows 98 (the 9x platform).
function(lmb_add_test name)
    cmake_parse_arguments(T "CP932;WIN98" "" "SOURCES;LIBRARIES;DEPENDS;ARGS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE lmbcore lmb_test_support GTest::gtest_main GTest::gmock
                          lmb_warnings ${T_LIBRARIES})
    # Tests start the DLL and the host as real processes and modules: build them first.
    add_dependencies(${name} lmbinst lmbhost ${T_DEPENDS})
    lmb_register_run(${name} ${name} C.UTF-8 ${T_ARGS})
    if(T_WIN98)
        set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT "LMB_WINE_VERSION=win98")
    endif()
    if(T_CP932)
        lmb_register_run(${name}.cp932 ${name} ja_JP.UTF-8 ${T_ARGS})
        set_property(TEST ${name}.cp932 APPEND PROPERTY ENVIRONMENT "LOCPATH=${LMB_LOCALE_DIR}")
        add_dependencies(${name} lmb_ja_locale)
    endif()
endfunction()
