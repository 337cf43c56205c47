# What a host of its own builds against: pkg-config's kelomr and CMake's
# find_package(KelOMR) with KelOMR::headers, KelOMR::kelhost and
# KelOMR::finsgw. Both find the prefix from where they are installed, so
# cmake --install --prefix and the Debian package give working files alike.
include(CMakePackageConfigHelpers)

set(kelomr_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/KelOMR)
install(TARGETS kelomr_headers EXPORT KelOMRTargets)
install(EXPORT KelOMRTargets NAMESPACE KelOMR:: DESTINATION ${kelomr_cmake_dir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/KelOMRConfig.cmake.in
    ${PROJECT_BINARY_DIR}/KelOMRConfig.cmake
    INSTALL_DESTINATION ${kelomr_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/KelOMRConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/KelOMRConfig.cmake ${PROJECT_BINARY_DIR}/KelOMRConfigVersion.cmake
    DESTINATION ${kelomr_cmake_dir})

set(kelomr_pkgconfig_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH kelomr_prefix_from_pkgconfig ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" kelomr_prefix_from_pkgconfig "${kelomr_prefix_from_pkgconfig}")
file(RELATIVE_PATH kelomr_libdir_from_prefix ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_LIBDIR})
file(RELATIVE_PATH kelomr_includedir_from_prefix ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_INCLUDEDIR})
configure_file(${CMAKE_CURRENT_LIST_DIR}/kelomr.pc.in ${PROJECT_BINARY_DIR}/kelomr.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kelomr.pc DESTINATION ${kelomr_pkgconfig_dir})
