# Install rules and packaging: the plug-in, the support layer's static
# library, the libcurl transport's static library, the public headers,
# pkg-config files (lcjelly, lcjelly-curl) and a CMake package (targets
# lcjelly::lcjelly, lcjelly::korvane_support, lcjelly::korvane_http_curl), the
# lcjelly tool (installed from tools/), and a Debian package through CPack.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(LCJELLY_INSTALL_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}/lcjelly")
set(LCJELLY_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/lcjelly")

# The libcurl transport for hosts (lcjelly::korvane_http_curl, lcjelly-curl.pc)
# comes along when it is built.
set(_installed korvane_support)
set(LCJELLY_WITH_HTTP_CURL OFF)
if(TARGET korvane_http_curl)
  list(APPEND _installed korvane_http_curl)
  set(LCJELLY_WITH_HTTP_CURL ON)
endif()

# The project's warning flags are a build-time matter: keep them out of what
# consumers of the installed static libraries see.
foreach(_lib IN LISTS _installed)
  get_target_property(_links ${_lib} INTERFACE_LINK_LIBRARIES)
  if(_links)
    list(REMOVE_ITEM _links "$<LINK_ONLY:lcjelly_flags>")
    set_target_properties(${_lib} PROPERTIES INTERFACE_LINK_LIBRARIES "${_links}")
  endif()
endforeach()

install(TARGETS lcjelly ${_installed} EXPORT lcjellyTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
        INCLUDES DESTINATION ${LCJELLY_INSTALL_INCLUDEDIR})
file(GLOB _public_headers ${PROJECT_SOURCE_DIR}/include/*.h)
if(NOT LCJELLY_WITH_HTTP_CURL)
  list(REMOVE_ITEM _public_headers ${PROJECT_SOURCE_DIR}/include/korvane-http-curl.h)
endif()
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
if(LCJELLY_WITH_HTTP_CURL)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/lcjelly-curl.pc.in ${PROJECT_BINARY_DIR}/lcjelly-curl.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/lcjelly-curl.pc DESTINATION ${_pcdir} COMPONENT dev)
endif()

set(CPACK_PACKAGE_NAME "libkorvane-lumacast-jellyfin-client")
set(CPACK_PACKAGE_VENDOR "Korvane")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}, its transport support layer and the lcjelly tool")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Korvane Lumacast developers <lumacast-dev@korvane.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION "libs")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_GENERATOR "DEB")
include(CPack)
