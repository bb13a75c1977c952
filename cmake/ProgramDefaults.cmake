# What every program of the build carries, given to each executable target once every target is
# known (so that a program added anywhere later gets it without a line of its own):
# - the application manifest (cmake/manifest): asInvoker and the supported Windows versions;
# - in the programs of tests/ and standins/ (test programs, stand-ins, child programs), the error
#   mode that keeps Windows from opening a crash or error dialog (tests/support/no_error_dialogs.cpp).
# DLLs get neither: a DLL has no manifest of its own to run by, and the product's DLL keeps its size.
set(LMB_PROGRAM_MANIFEST ${CMAKE_CURRENT_LIST_DIR}/manifest/program.manifest)
configure_file(${CMAKE_CURRENT_LIST_DIR}/manifest/program_manifest.rc.in ${CMAKE_BINARY_DIR}/program_manifest.rc @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${LMB_PROGRAM_MANIFEST})

# LMB_PROGRAM_MANIFEST is read again when the deferred call runs.
function(lmb_program_defaults dir)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t ${targets})
        get_target_property(type ${t} TYPE)
        get_target_property(imported ${t} IMPORTED)
        if(NOT type STREQUAL EXECUTABLE OR imported)
            continue()
        endif()
        target_sources(${t} PRIVATE ${CMAKE_BINARY_DIR}/program_manifest.rc)
        set_source_files_properties(${CMAKE_BINARY_DIR}/program_manifest.rc TARGET_DIRECTORY ${t}
                                    PROPERTIES OBJECT_DEPENDS ${LMB_PROGRAM_MANIFEST})
        get_target_property(source ${t} SOURCE_DIR)
        if(source MATCHES "^${CMAKE_SOURCE_DIR}/(tests|standins)(/|$)")
            target_sources(${t} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/no_error_dialogs.cpp)
        endif()
    endforeach()
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(sub ${subdirs})
        lmb_program_defaults(${sub})
    endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL lmb_program_defaults ${CMAKE_SOURCE_DIR})
