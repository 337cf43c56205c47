# Debian wants manual pages and changelogs compressed with gzip -9n: no name
# and no time stamp inside, so that the same source gives the same package.
find_program(KELOMR_GZIP_PROGRAM gzip REQUIRED)

# Installs SOURCE compressed as NAME.gz into DESTINATION.
function(kelomr_install_gzipped source destination)
    get_filename_component(name ${source} NAME)
    set(copy ${CMAKE_CURRENT_BINARY_DIR}/gzipped/${name})
    set(compressed ${copy}.gz)
    add_custom_command(OUTPUT ${compressed}
        COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
        COMMAND ${KELOMR_GZIP_PROGRAM} -9nf ${copy}
        DEPENDS ${source}
        VERBATIM)
    add_custom_target(kelomr_gzip_${name} ALL DEPENDS ${compressed})
    install(FILES ${compressed} DESTINATION ${destination})
endfunction()
