# The DLL, on top of every subsystem: included last by src/CMakeLists.txt, once every subsystem has
# added its sources to lmbcore. The frame's own files make it: the entry point, the export table
# and the resources, linked with the core library.
# lmbcore is linked as an ordinary archive: the .def's exports pull in the members they need, so
# code that no export reaches (and its imports, which --gc-sections would keep) stays out.
set(frame ${CMAKE_CURRENT_LIST_DIR})
add_library(lmbinst SHARED ${frame}/dllmain.cpp ${frame}/lmbinst.rc ${frame}/_LMBINST.def)
set_target_properties(lmbinst PROPERTIES OUTPUT_NAME _LMBINST PREFIX "" SUFFIX ".DLL")
target_link_libraries(lmbinst PRIVATE lmbcore lmb_dll_code)
# Undecorated names only; ordinals come from the .def.
# No C runtime start-up code: DllMain is the entry point, and the DLL has no static constructors,
# exit handlers or thread-local data (check_core_symbols.sh guards that).
target_link_options(lmbinst PRIVATE -Wl,--kill-at -Wl,--enable-stdcall-fixup
    -nostartfiles -Wl,-e,_DllMain@12 -Wl,--gc-sections
    -Wl,-Map,${CMAKE_BINARY_DIR}/lib/_LMBINST.map)
set_property(SOURCE ${frame}/lmbinst.rc APPEND PROPERTY OBJECT_DEPENDS ${frame}/lmbinst.ico ${frame}/product_strings.rc)

# Shipped stripped, its debug information kept beside it in _LMBINST.DLL.debug. No debug link is
# added: that would cost the DLL a section. The strip leaves the layout as it is and writes the
# header's checksum anew; SOURCE_DATE_EPOCH=0 keeps objcopy and strip from stamping the time.
# Then an import library that serves stdcall callers (ld's own --out-implib does not), with fixed
# member and symbol names and no time stamps.
add_custom_command(TARGET lmbinst POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:lmbinst> $<TARGET_FILE:lmbinst>.debug
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${CMAKE_STRIP} --strip-all $<TARGET_FILE:lmbinst>
    COMMAND ${CMAKE_DLLTOOL} -d ${frame}/_LMBINST.def -D _LMBINST.dll -k
            --deterministic-libraries -t _LMBINST -l lib_LMBINST.a
    COMMAND ${CMAKE_COMMAND} -E echo "import library: ${CMAKE_BINARY_DIR}/lib/lib_LMBINST.a"
    # Run in lib/ with a bare output name: dlltool names its symbols after the output path.
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/lib
    VERBATIM)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
