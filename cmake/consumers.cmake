# SPDX-License-Identifier: MIT
# What a program that uses the library builds against: rudovad.pc for pkg-config and the CMake
# package (rudovadConfig.cmake, target rudovad::rudovad). Both find the prefix from their own
# place, so an installed tree still works after it was moved or unpacked elsewhere; a .pc under
# /usr names /usr itself, which pkg-config knows as the system's.
include(CMakePackageConfigHelpers)

set(RUDOVAD_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/rudovad)

# The prefix seen from the .pc file's own directory, e.g. ../../.. for lib/<multiarch>/pkgconfig.
file(RELATIVE_PATH RUDOVAD_PC_PREFIX_FROM_PCFILEDIR "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig"
     "/prefix")
# The prefix line is chosen when installing, by install_pc_file.cmake, once the prefix is known:
# configuring keeps its placeholder.
set(RUDOVAD_PC_PREFIX "%RUDOVAD_PC_PREFIX%")
configure_file(${CMAKE_CURRENT_LIST_DIR}/rudovad.pc.in ${PROJECT_BINARY_DIR}/rudovad.pc.in @ONLY)
install(CODE "set(RUDOVAD_PC_TEMPLATE \"${PROJECT_BINARY_DIR}/rudovad.pc.in\")
              set(RUDOVAD_PC_DESTINATION \"${CMAKE_INSTALL_LIBDIR}/pkgconfig\")
              set(RUDOVAD_PC_PREFIX_FROM_PCFILEDIR \"${RUDOVAD_PC_PREFIX_FROM_PCFILEDIR}\")
              include(\"${CMAKE_CURRENT_LIST_DIR}/install_pc_file.cmake\")"
        COMPONENT development)

install(EXPORT rudovadTargets NAMESPACE rudovad:: DESTINATION ${RUDOVAD_CMAKE_PACKAGE_DIR}
        COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/rudovadConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/rudovadConfig.cmake
                              INSTALL_DESTINATION ${RUDOVAD_CMAKE_PACKAGE_DIR})
# The soname carries the major version; a program built for 1.x works with any later 1.y.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/rudovadConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/rudovadConfig.cmake
              ${PROJECT_BINARY_DIR}/rudovadConfigVersion.cmake
        DESTINATION ${RUDOVAD_CMAKE_PACKAGE_DIR} COMPONENT development)
