# The Debian package: the driver and the libraries it needs, the headers a
# host of its own needs, kelomr with its manual page and the examples of
# kelomr mqtt as a service, and finsim.
set(kelomr_debian_dir ${CMAKE_CURRENT_LIST_DIR}/debian)
set(kelomr_doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/kelomr)

# The changelog's newest entry names the version the package carries.
file(STRINGS ${kelomr_debian_dir}/changelog kelomr_changelog_top LIMIT_COUNT 1)
if(NOT kelomr_changelog_top MATCHES "^kelomr \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "cmake/debian/changelog begins with '${kelomr_changelog_top}', but the project's version "
                        "is ${PROJECT_VERSION}: add an entry 'kelomr (${PROJECT_VERSION}) ...' at its top")
endif()
install(FILES ${kelomr_debian_dir}/copyright DESTINATION ${kelomr_doc_dir})
kelomr_install_gzipped(${kelomr_debian_dir}/changelog ${kelomr_doc_dir})
install(FILES ${kelomr_debian_dir}/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME kelomr)

set(CPACK_GENERATOR "DEB" CACHE STRING "Package generators")
set(CPACK_PACKAGE_NAME "kelomr")
set(CPACK_PACKAGE_VENDOR "KelOMR")
set(CPACK_PACKAGE_CONTACT "KelOMR developers <kelomr@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "FINS communication driver for OMRON PLCs, with a command-line host")
# Lines of at most 80 columns, as a package manager shows them.
set(CPACK_PACKAGE_DESCRIPTION "\
libkelomr.so is a communication driver for OMRON programmable controllers
that a supervisory host loads and drives through KelMain. It reaches the
controllers over FINS/UDP and FINS/TCP through the gateway library
libfinsgw.so, and logs through the host runtime libkelhost.so.

The package holds the three libraries and the headers a host builds
against (with pkg-config and CMake files), the command-line host kelomr,
which checks, reads, writes and polls tags and publishes them to an MQTT
broker, and the FINS controller simulator finsim.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "devel")
# Depends comes from what the programs and libraries link, with the
# versions their symbols need, and the shlibs file tells programs built
# against the libraries to need this version or a later one. Both need
# dpkg-dev and file; without them CPack would leave Depends empty.
find_program(KELOMR_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(KELOMR_FILE_PROGRAM file)
if(KELOMR_DPKG_SHLIBDEPS AND KELOMR_FILE_PROGRAM)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
    set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
else()
    message(STATUS "dpkg-shlibdeps or file not found: the Debian package gets a fixed Depends and no shlibs "
                   "(scripts/setup-debian installs both)")
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libstdc++6 (>= 12), libgcc-s1, libmosquitto1")
endif()
# The loader's cache learns of the libraries through dpkg's trigger.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${kelomr_debian_dir}/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
