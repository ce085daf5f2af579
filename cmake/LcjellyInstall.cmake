# SPDX-License-Identifier: MIT
# Install rules: the plug-in, the support layer's static library, the libcurl
# transport's static library, the public headers, pkg-config files (lcjelly,
# lcjelly-curl) and a CMake package (targets lcjelly::lcjelly,
# lcjelly::korvane_support, lcjelly::korvane_http_curl), the host documents,
# the worked hosts of examples/ with the CMakeLists.txt that builds them
# against the installed package, and the lcjelly tool with its manual page
# (installed from tools/).
#
# Every rule names its component, and each component is one Debian package
# (debian/rules): runtime - the plug-in; dev - what hosts build against;
# tools - the lcjelly tool. A rule without one of these fails the package
# build.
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

# The installed package's target names, for what this tree builds the way a
# consumer of the package would (examples/).
add_library(lcjelly::lcjelly ALIAS lcjelly)
foreach(_lib IN LISTS _installed)
  add_library(lcjelly::${_lib} ALIAS ${_lib})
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

# The documents a host developer reads, with the development files.
file(GLOB _host_docs ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${_host_docs}
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT dev)

# The worked hosts, with the CMakeLists.txt that builds them against the
# installed package.
install(FILES ${PROJECT_SOURCE_DIR}/examples/CMakeLists.txt ${PROJECT_SOURCE_DIR}/examples/c_host.c
              ${PROJECT_SOURCE_DIR}/examples/curl_host.c
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT dev)
