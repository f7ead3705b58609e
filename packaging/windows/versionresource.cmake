# voltrim_version_resource(TARGET DESCRIPTION): gives a Windows program a
# version block (packaging/windows/version.rc.in) with the project's version,
# its file name and DESCRIPTION, so that every .exe the packages hold says
# what it is and which release it belongs to. Voltrim.exe keeps its own block
# (app/voltrim.rc). Does nothing on other systems.
function(voltrim_version_resource target description)
    if(NOT WIN32)
        return()
    endif()
    get_target_property(output_name ${target} OUTPUT_NAME)
    if(NOT output_name)
        set(output_name ${target})
    endif()
    set(VOLTRIM_RC_FILE_NAME ${output_name}.exe)
    set(VOLTRIM_RC_INTERNAL_NAME ${output_name})
    set(VOLTRIM_RC_DESCRIPTION "${description}")
    set(VOLTRIM_RC_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
    set(VOLTRIM_RC_VERSION_COMMAS ${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0)
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/version.rc.in ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
endfunction()
