# Makes the folder for a real Windows machine (build/windows-tests): the test programs, the DLL,
# the host, the stand-ins, the child programs and the fixtures, all as they lie in build/bin (the
# tests find each other beside themselves), with run-tests.cmd and the list it runs.
#
#   cmake -DBIN=build/bin -DOUT=build/windows-tests -DMACHINE=tests/machine -DLIST=build/tests.list
#         -P windows-tests.cmake
#
# Left out: debug information, the benchmarks, and what the list says needs Wine.
file(GLOB entries RELATIVE ${BIN} ${BIN}/*)
file(STRINGS ${LIST} wine_only REGEX "^wine ")
set(copied "")
foreach(entry ${entries})
    if(entry MATCHES "\\.debug$|_bench\\.exe$")
        continue()
    endif()
    string(REGEX REPLACE "\\.exe$" "" stem ${entry})
    set(needed_wine FALSE)
    foreach(line ${wine_only})
        if(line MATCHES "^wine +${stem} ")
            set(needed_wine TRUE)
        endif()
    endforeach()
    if(NOT needed_wine)
        list(APPEND copied ${BIN}/${entry})
    endif()
endforeach()
file(COPY ${copied} ${MACHINE}/run-tests.cmd ${LIST} DESTINATION ${OUT})
