# Install rules: the plug-in, the support layer's static library, the public
# headers, a pkg-config file and a CMake package (targets lcjelly::lcjelly and
# lcjelly::korvane_support), the host documents, and the lcjelly tool with its
# manual page (installed from tools/).
#
# Every rule names its component, and each component is one Debian package
# (debian/rules): runtime - the plug-in; dev - what hosts build against;
# tools - the lcjelly tool. A rule without one of these fails the package
# build.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(LCJELLY_INSTALL_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}/lcjelly")
set(LCJELLY_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/lcjelly")

# The project's warning flags are a build-time matter: keep them out of what
# consumers of the installed static library see.
get_target_property(_support_links korvane_support INTERFACE_LINK_LIBRARIES)
if(_support_links)
  list(REMOVE_ITEM _support_links "$<LINK_ONLY:lcjelly_flags>")
  set_target_properties(korvane_support PROPERTIES INTERFACE_LINK_LIBRARIES "${_support_links}")
endif()

install(TARGETS lcjelly korvane_support EXPORT lcjellyTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
        INCLUDES DESTINATION ${LCJELLY_INSTALL_INCLUDEDIR})
file(GLOB _public_headers ${PROJECT_SOURCE_DIR}/include/*.h)
install(FILES ${_public_headers} DESTINATION ${LCJELLY_INSTALL_INCLUDEDIR} COMPONENT dev)

install(EXPORT lcjellyTargets NAMESPACE lcjelly:: DESTINATION ${LCJELLY_INSTALL_CMAKEDIR}
        COMPONENT dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/lcjellyConfig.cmake.in
  ${PROJECT_BINARY_DIR}/lcjellyConfig.cmake INSTALL_DESTINATION ${LCJELLY_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/lcjellyConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/lcjellyConfig.cmake ${PROJECT_BINARY_DIR}/lcjellyConfigVersion.cmake
        DESTINATION ${LCJELLY_INSTALL_CMAKEDIR} COMPONENT dev)

# pkg-config, relocatable: the prefix is found from the file's own place.
set(_pcdir "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
file(RELATIVE_PATH _pc_to_prefix "/prefix/${_pcdir}" "/prefix")
string(REGEX REPLACE "/$" "" _pc_to_prefix "${_pc_to_prefix}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/lcjelly.pc.in ${PROJECT_BINARY_DIR}/lcjelly.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/lcjelly.pc DESTINATION ${_pcdir} COMPONENT dev)

# The documents a host developer reads, with the development files.
file(GLOB _host_docs ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${_host_docs}
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT dev)
